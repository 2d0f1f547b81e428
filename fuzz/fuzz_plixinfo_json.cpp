// plixinfo's JSON document of trees discovered from kernel files of arbitrary
// bytes, board texts among them: whatever the files say, the document is
// JSON, matches the schema of docs/, and says the tree's own sets.
//
// The input is a captured tree (MemorySysfs::from_capture), as for
// fuzz_linux_discovery: ">path" lines, each followed by the file's content.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz-checks.h"

#ifdef __linux__
#include "linux/sysfs.h"
#include "json.h"
#include "memory_sysfs.h"
#include "plixinfo/format.h"

namespace {

struct Discovery {
  plix_sysfs_source_s source;

  static void look(plix_topology_t topology, void *data)
  {
    plix_linux_look_sysfs(topology, &static_cast<Discovery *>(data)->source);
  }
};

const plix_test::JsonSchema &schema()
{
  static const plix_test::JsonSchema *loaded = [] {
    std::ifstream in(PLIX_SCHEMA_PATH, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    auto *s = new plix_test::JsonSchema;
    std::string error;
    if (!s->load(text.str(), &error)) {
      std::fprintf(stderr, "%s: %s\n", PLIX_SCHEMA_PATH, error.c_str());
      std::abort();
    }
    return s;
  }();
  return *loaded;
}

// The object's set and children, as the document says them.
void check_object(const plix_test::Json &doc, plix_obj_t obj)
{
  FUZZ_CHECK(doc.find("cpuset") && doc.find("cpuset")->text == plixinfo::set_text(obj->cpuset));
  const plix_test::Json *children = doc.find("children");
  FUZZ_CHECK(children && children->items.size() == obj->arity);
  for (unsigned i = 0; i < obj->arity; i++)
    check_object(children->items[i], obj->children[i]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  plix_test::MemorySysfs tree =
      plix_test::MemorySysfs::from_capture(std::string_view(reinterpret_cast<const char *>(data), size));
  Discovery discovery{tree.source()};
  plix_topology_t topology;
  FUZZ_CHECK(plix_topology_init(&topology) == 0);
  plix_topology_set_test_discovery(topology, Discovery::look, &discovery);
  int loaded, load_error;
  // As plixinfo loads: with the devices, whose array the schema checks too.
  plix_topology_set_flags(topology, PLIX_FLAGS_IO_DEVICES);
  {
    fuzz::QuietStderr quiet;
    loaded = plix_topology_load(topology);
    load_error = errno;
  }
  // Files that name no processor load nothing, and have no document.
  if (loaded != 0) {
    fuzz::check_failed_load(topology, load_error);
    plix_topology_destroy(topology);
    return 0;
  }
  plix_obj_t root = plix_get_top_obj(topology);
  const std::string text = plixinfo::json_document(topology);
  plix_test::Json doc;
  std::string error;
  if (!plix_test::parse_json(text, &doc, &error) || !schema().validate(doc, &error)) {
    std::fprintf(stderr, "%s\n%s\n", error.c_str(), text.c_str());
    std::abort();
  }
  check_object(*doc.find("root"), root);
  plix_topology_destroy(topology);
  return 0;
}

#else

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t)
{
  return 0;
}

#endif
