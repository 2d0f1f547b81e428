// Loads any bytes as a JSON document. A load either fails with EINVAL,
// leaving the context as never loaded and ready for another source, or
// gives a tree that passes the checker and whose document reads back into
// the same document. The first byte chooses the load flags.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/document.h"
#include "fuzz-checks.h"

namespace {

std::string document_of(plix_topology_t topology)
{
  std::string out;
  FUZZ_CHECK(plix__document_write(topology, out) == 0);
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (!size)
    return 0;
  static const unsigned long kFlags[] = {0, PLIX_FLAGS_WHOLE_SYSTEM, PLIX_FLAGS_IO_DEVICES | PLIX_FLAGS_WHOLE_SYSTEM,
                                         PLIX_FLAGS_PROCESSORS_ONLY, PLIX_FLAGS_IO_DEVICES};
  const unsigned long flags = kFlags[data[0] % (sizeof kFlags / sizeof kFlags[0])];
  const char *text = reinterpret_cast<const char *>(data + 1);
  const size_t length = size - 1;

  plix_topology_t topology = nullptr;
  FUZZ_CHECK(plix_topology_init(&topology) == 0);
  plix_topology_set_flags(topology, flags);
  FUZZ_CHECK(plix_topology_set_json_buffer(topology, text, length) == 0);
  errno = 0;
  const int loaded = plix_topology_load(topology);
  if (loaded != 0) {
    FUZZ_CHECK(errno == EINVAL);
    FUZZ_CHECK(plix_topology_get_json_error(topology) != nullptr);
    FUZZ_CHECK(!topology->is_loaded);
    FUZZ_CHECK(topology->nb_levels == 1 && !plix__root(topology)->first_child);
    FUZZ_CHECK(plix_topology_set_synthetic(topology, "2 2") == 0);
    FUZZ_CHECK(plix_topology_load(topology) == 0);
    plix_topology_check(topology);
    plix_topology_destroy(topology);
    return 0;
  }
  FUZZ_CHECK(fuzz::check_loaded(topology));
  plix_topology_check(topology);
  fuzz::exercise_queries(topology, data[0]);
  // What was read writes a document that reads back into itself.
  const std::string first = document_of(topology);
  plix_topology_t again = nullptr;
  FUZZ_CHECK(plix_topology_init(&again) == 0);
  plix_topology_set_flags(again, flags);
  FUZZ_CHECK(plix_topology_set_json_buffer(again, first.data(), first.size()) == 0);
  FUZZ_CHECK(plix_topology_load(again) == 0);
  plix_topology_check(again);
  FUZZ_CHECK(document_of(again) == first);
  plix_topology_destroy(again);
  plix_topology_destroy(topology);
  return 0;
}
