// The records of a Windows machine, made of arbitrary bytes, through the
// mapping that every platform's discovery shares.
//
// The first byte is the number of processors counted (0-255), the second
// chooses the ignored types (bit t: type t in keep-structure mode, bit 7:
// caches ignored always); the rest is read as processor-information records
// (a trailing part of one is dropped), their enumerations cut to the
// platform's 31 bits. The loaded tree is checked from the raw fields and by
// the library's checker: whatever the records say, each type has one level,
// and the processors are those counted.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "windows/records.h"
#include "fuzz-checks.h"

namespace {

struct Input {
  std::vector<plix_win_slpi_s> records;
  unsigned processors;

  static void look(plix_topology_t topology, void *data)
  {
    const Input *input = static_cast<const Input *>(data);
    plix_win_insert_machine_records(topology, input->records.data(), input->records.size(),
                                    input->processors);
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 2)
    return 0;
  Input input;
  input.processors = data[0];
  const unsigned ignore = data[1];
  input.records.resize((size - 2) / sizeof(plix_win_slpi_s));
  if (!input.records.empty())
    std::memcpy(input.records.data(), data + 2, input.records.size() * sizeof(plix_win_slpi_s));
  // The system writes its enumerations' values, never negative ones: any
  // other value of 31 bits is a kind of record this build does not know.
  for (plix_win_slpi_s &record : input.records) {
    for (void *field :
         {static_cast<void *>(&record.Relationship), static_cast<void *>(&record.u.Cache.Type)}) {
      uint32_t value;
      std::memcpy(&value, field, sizeof value);
      value &= 0x7fffffffu;
      std::memcpy(field, &value, sizeof value);
    }
  }

  plix_topology_t topology;
  FUZZ_CHECK(plix_topology_init(&topology) == 0);
  for (int t = 0; t < 7; t++)
    if (ignore & (1u << t))
      plix_topology_ignore_type_keep_structure(topology, static_cast<plix_obj_type_t>(t));
  if (ignore & 0x80)
    plix_topology_ignore_type(topology, PLIX_OBJ_CACHE);
  plix_topology_set_test_discovery(topology, Input::look, &input);
  int loaded, error;
  {
    fuzz::QuietStderr quiet;
    loaded = plix_topology_load(topology);
    error = errno;
  }
  // None counted: nothing to load.
  FUZZ_CHECK((loaded == 0) == (input.processors != 0));
  if (loaded != 0) {
    fuzz::check_failed_load(topology, error);
    plix_topology_destroy(topology);
    return 0;
  }
  FUZZ_CHECK(fuzz::check_loaded(topology));
  plix_topology_check(topology);
  plix_obj_t root = plix_get_top_obj(topology);
  FUZZ_CHECK(fuzz::weight(root->cpuset) == input.processors);
  fuzz::exercise_queries(topology, static_cast<unsigned>(size));
  plix_topology_destroy(topology);
  return 0;
}
