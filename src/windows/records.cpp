/*
 * Windows logical-processor records turned into processor-relationship
 * records (records.h). Built on every platform, so that tests can feed it
 * records; topology.cpp asks the system for them.
 */
#include <stdlib.h>

#include "windows/records.h"

static_assert(sizeof(struct plix_win_slpi_s) == (sizeof(void *) == 8 ? 32 : 24),
              "the record has the platform's layout");
static_assert(offsetof(struct plix_win_slpi_s, Relationship) == sizeof(uintptr_t), "record layout");
static_assert(offsetof(struct plix_win_slpi_s, u) == (sizeof(void *) == 8 ? 16 : 8), "record layout");
static_assert(offsetof(struct plix_win_cache_descriptor_s, Size) == 4 &&
                  offsetof(struct plix_win_cache_descriptor_s, Type) == 8 &&
                  sizeof(struct plix_win_cache_descriptor_s) == 12,
              "cache descriptor layout");

namespace {

// The record of any source that a Windows record stands for.
plix_proc_record_s proc_record_of(const plix_win_slpi_s &win)
{
  plix_proc_record_s rec = {};
  unsigned long long mask = win.ProcessorMask;
  rec.relationship = static_cast<unsigned>(win.Relationship);
  // KAFFINITY is as wide as a pointer: processors 0-63 in a 64-bit build.
  rec.cpuset.s[0] = static_cast<plix_cpuset_word_t>(mask);
  rec.cpuset.s[1] = static_cast<plix_cpuset_word_t>(mask >> 32);
  if (win.Relationship == PLIX_WIN_RELATION_NUMA_NODE) {
    rec.node_number = win.u.NumaNode.NodeNumber;
  } else if (win.Relationship == PLIX_WIN_RELATION_CACHE) {
    rec.cache_level = win.u.Cache.Level;
    rec.cache_size = win.u.Cache.Size;
    rec.cache_type = static_cast<unsigned>(win.u.Cache.Type);
  }
  return rec;
}

// The records come in no particular order, so each is checked against every
// earlier one; their number is what the caller holds in memory.
bool collides_with_earlier(const plix_win_slpi_s *records, size_t i, const plix_proc_record_s &rec)
{
  for (size_t j = 0; j < i; j++) {
    plix_proc_record_s earlier = proc_record_of(records[j]);
    if (plix__records_collide(&earlier, &rec))
      return true;
  }
  return false;
}

} // namespace

void plix_win_insert_records(plix_topology_t topology, const struct plix_win_slpi_s *records,
                             size_t nb_records)
{
  for (size_t i = 0; i < nb_records; i++) {
    plix_proc_record_s rec = proc_record_of(records[i]);
    if (collides_with_earlier(records, i, rec))
      continue; // the first of them stands
    plix_insert_proc_records(topology, &rec, 1);
  }
}

void plix_win_insert_machine_records(plix_topology_t topology, const struct plix_win_slpi_s *records,
                                     size_t nb_records, unsigned nb_processors)
{
  plix_proc_record_s *recs =
      static_cast<plix_proc_record_s *>(malloc((nb_records ? nb_records : 1) * sizeof(*recs)));
  if (!recs)
    nb_records = 0; // the processors alone
  for (size_t i = 0; i < nb_records; i++)
    recs[i] = proc_record_of(records[i]);
  plix_cpuset_t processors;
  plix_cpuset_zero(&processors);
  for (unsigned cpu = 0; cpu < nb_processors && cpu < PLIX_CPUSET_MAX_CPUS; cpu++)
    plix_cpuset_set(&processors, cpu);
  plix__insert_discovered_records(topology, recs, nb_records, &processors);
  free(recs);
}
