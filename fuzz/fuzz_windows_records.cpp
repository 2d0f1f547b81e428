// The walkers of the Windows extended logical-processor records and of the
// CPU-set records on arbitrary bytes, and the discovery from them.
//
// The input is one buffer as GetLogicalProcessorInformationEx(RelationAll)
// fills it: records of a 4-byte relationship, a 4-byte size and a body. The
// same bytes are then read as CPU-set records with the groups they gave.
// The loaded tree is checked from the raw fields and by the library's
// checker, and queried; records that number no processor fail the load.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "windows/cpu-sets.h"
#include "windows/records-ex.h"
#include "fuzz-checks.h"

namespace {

struct Input {
  const uint8_t *data;
  size_t size;
  int result;

  static void look(plix_topology_t topology, void *arg)
  {
    Input *in = static_cast<Input *>(arg);
    in->result = plix__win_insert_records_ex(topology, in->data, in->size);
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // A copy of exactly the input's size, so that a read past it is caught.
  std::vector<uint8_t> bytes(data, data + size);
  Input in{bytes.data(), bytes.size(), -2};

  plix_topology_t topology;
  FUZZ_CHECK(plix_topology_init(&topology) == 0);
  plix_topology_set_test_discovery(topology, Input::look, &in);
  int loaded, error;
  {
    fuzz::QuietStderr quiet;
    loaded = plix_topology_load(topology);
    error = errno;
  }
  FUZZ_CHECK(in.result == 0 || in.result == -1);

  plix__win_machine machine;
  int walked = plix__win_walk_records_ex(bytes.data(), bytes.size(), &machine);
  FUZZ_CHECK(walked == in.result);
  const plix__proc_groups &groups = machine.groups;
  if (walked != 0)
    FUZZ_CHECK(machine.records.empty() && groups.nb_groups == 0);
  // Records that number no processor load nothing.
  const bool no_processor = walked != 0 || groups.first[groups.nb_groups] == 0;
  FUZZ_CHECK((loaded != 0) == no_processor);
  if (loaded != 0) {
    fuzz::check_failed_load(topology, error);
    plix_topology_destroy(topology);
    return 0;
  }
  FUZZ_CHECK(fuzz::check_loaded(topology));
  plix_topology_check(topology);
  plix_obj_t root = plix_get_top_obj(topology);
  if (walked == 0) {
    // The groups number the processors 0 to first[nb_groups] - 1, in order.
    FUZZ_CHECK(groups.nb_groups >= 1 && groups.nb_groups <= PLIX__MAX_PROC_GROUPS);
    for (unsigned g = 0; g < groups.nb_groups; g++)
      FUZZ_CHECK(groups.first[g] <= groups.first[g + 1] && groups.first[g + 1] - groups.first[g] <= 64);
    FUZZ_CHECK(fuzz::weight(root->cpuset) == groups.first[groups.nb_groups]);
    FUZZ_CHECK(groups.first[groups.nb_groups] == 0 || fuzz::first_cpu(root->cpuset) == 0);
    for (const plix_proc_record_s &rec : machine.records)
      FUZZ_CHECK(plix_cpuset_isincluded(&rec.cpuset, &root->cpuset));

    // The same bytes as CPU-set records: every id found names one processor.
    plix__win_cpu_set_ids ids;
    plix__win_read_cpu_set_ids(bytes.data(), bytes.size(), &groups, &ids);
    FUZZ_CHECK(plix_cpuset_isincluded(&ids.known, &root->cpuset));
    for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++) {
      if (!plix_cpuset_isset(&ids.known, cpu))
        continue;
      plix_cpuset_t back;
      FUZZ_CHECK(plix__win_cpu_set_ids_to_set(&ids, &ids.id[cpu], 1, &back) == 0);
      FUZZ_CHECK(fuzz::weight(back) == 1);
    }

    // Each processor maps to its group and back.
    for (unsigned cpu = 0; cpu < groups.first[groups.nb_groups]; cpu++) {
      plix_cpuset_t one;
      plix_cpuset_cpu(&one, cpu);
      unsigned group = 0;
      uint64_t mask = 0;
      FUZZ_CHECK(plix__group_mask_of(&groups, &one, &group, &mask) == PLIX__GROUPS_ONE);
      plix_cpuset_t back;
      plix_cpuset_zero(&back);
      plix__group_mask_to_set(&groups, group, mask, &back);
      FUZZ_CHECK(plix_cpuset_isequal(&back, &one));
    }
  }

  fuzz::exercise_queries(topology, static_cast<unsigned>(size));
  plix_topology_destroy(topology);
  return 0;
}
