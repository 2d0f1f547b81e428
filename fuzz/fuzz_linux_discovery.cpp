// The Linux discovery on kernel files made of arbitrary bytes, served from
// memory through the file seam.
//
// The input is a captured tree (MemorySysfs::from_capture), a list of files
// each a line ">path" followed by the file's content:
//
//   >cpu/online
//   0-3
//   >cpu/cpu0/topology/thread_siblings
//   3
//
// The loaded tree is checked from the raw fields, by the library's checker
// when it is regular, and queried.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz-checks.h"

#ifdef __linux__
#include "../src/linux-sysfs.h"
#include "memory_sysfs.h"

namespace {

struct Discovery {
  plix_sysfs_source_s source;

  static void look(plix_topology_t topology, void* data)
  {
    plix_linux_look_sysfs(topology, &static_cast<Discovery*>(data)->source);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  plix_test::MemorySysfs tree =
      plix_test::MemorySysfs::from_capture(std::string_view(reinterpret_cast<const char*>(data), size));
  Discovery discovery{tree.source()};

  plix_topology_t topology;
  FUZZ_CHECK(plix_topology_init(&topology) == 0);
  plix_topology_set_test_discovery(topology, Discovery::look, &discovery);
  {
    // Objects that insertion refuses are reported on standard error.
    fuzz::QuietStderr quiet;
    FUZZ_CHECK(plix_topology_load(topology) == 0);
  }
  bool regular = fuzz::check_loaded(topology);
  if (regular)
    plix_topology_check(topology);

  // The processors are the online list's; without a list or cpuN
  // directories the machine's own count stands in.
  plix_obj_t root = plix_get_top_obj(topology);
  FUZZ_CHECK(fuzz::weight(root->cpuset) >= 1);
  const std::string* online = tree.file("sys/devices/system/cpu/online");
  plix_cpuset_t listed;
  if (online && online->size() < PLIX_SYSFS_FILE_MAX &&
      plix_linux_parse_list(online->data(), online->size(), &listed) == 0 &&
      !plix_cpuset_iszero(&listed))
    FUZZ_CHECK(plix_cpuset_isequal(&listed, &root->cpuset));

  fuzz::exercise_queries(topology, static_cast<unsigned>(size));

  // Loading again reads the same files into the same tree.
  const std::string first = fuzz::levels_text(topology);
  {
    fuzz::QuietStderr quiet;
    FUZZ_CHECK(plix_topology_load(topology) == 0);
  }
  FUZZ_CHECK(fuzz::levels_text(topology) == first);
  plix_topology_destroy(topology);
  return 0;
}

#else

extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t)
{
  return 0;
}

#endif
