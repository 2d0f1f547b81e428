/*
 * The records sorted into kinds, and each kind as a map from processor to
 * the record holding it (record-choice.h).
 */
#include "core/record-choice.h"
#include "core/util.h"

namespace plix__records {

namespace {

template <typename Fn>
void for_each_cpu(const plix_cpuset_t &set, Fn fn)
{
  for (int i = 0; i < PLIX_CPUSET_WORDS; i++)
    for (plix_cpuset_word_t w = set.s[i]; w; w &= w - 1)
      fn((unsigned)(i * PLIX_CPUSET_WORD_BITS + __builtin_ctz(w)));
}

} // namespace

Choice::Choice(plix_topology_t topology_, plix_proc_record_s *records_, size_t nb_records_,
               const plix_cpuset_t &processors_, unsigned char *fates_)
    : topology(topology_), records(records_), nb_records(nb_records_), processors(processors_), fates(fates_)
{
  for_each_cpu(processors, [this](unsigned cpu) {
    position[cpu] = (int)cpus.size();
    cpus.push_back(cpu);
  });
}

void sort_into_kinds(Choice &choice)
{
  for (size_t r = 0; r < choice.nb_records; r++) {
    plix_proc_record_s &rec = choice.records[r];
    plix_obj_type_t type;
    unsigned depth;
    choice.fates[r] = PLIX__RECORD_DROP;
    if (!plix__record_kind(&rec, &type, &depth) || !plix__type_kept(choice.topology, type))
      continue;
    // A node that has no processors at all is memory beside the tree (the
    // memory nodes' list); one whose processors this process may not use
    // keeps its place on the nodes' level when it has one.
    if (type == PLIX_OBJ_NODE && plix_cpuset_iszero(&rec.cpuset)) {
      choice.fates[r] = PLIX__RECORD_OUTSIDE;
      continue;
    }
    plix_cpuset_andset(&rec.cpuset, &choice.processors);
    if (plix_cpuset_iszero(&rec.cpuset)) {
      if (type == PLIX_OBJ_NODE)
        choice.without_processors.push_back(r);
      continue;
    }
    choice.fates[r] = PLIX__RECORD_INSERT;
    Kind *kind = nullptr;
    for (Kind &k : choice.kinds)
      if (k.type == type && k.depth == depth)
        kind = &k;
    if (!kind) {
      choice.kinds.push_back(Kind{type, depth, {}, {}, false});
      kind = &choice.kinds.back();
    }
    kind->members.push_back(r);
  }
}

bool partition(Choice &choice, Kind &kind)
{
  const plix_proc_record_s *records = choice.records;
  kind.owner.assign(choice.cpus.size(), -1);
  plix_cpuset_t shared;
  plix_cpuset_zero(&shared);
  for (size_t r : kind.members) {
    const plix_cpuset_t &set = records[r].cpuset;
    /* A record over the very set of an earlier one is that object again. */
    int earlier = kind.owner[(size_t)choice.position[plix__cpuset_first(&set)]];
    if (earlier >= 0 && plix__records_collide(&records[earlier], &records[r])) {
      choice.fates[r] = PLIX__RECORD_DROP;
      continue;
    }
    for_each_cpu(set, [&](unsigned cpu) {
      int &owner = kind.owner[(size_t)choice.position[cpu]];
      if (owner >= 0)
        plix_cpuset_set(&shared, cpu);
      else
        owner = (int)r;
    });
  }
  if (!plix_cpuset_iszero(&shared)) {
    drop_kind(choice.topology, kind, PLIX_DROPPED_OVERLAP, shared, nullptr);
    return false;
  }
  plix_cpuset_t missing;
  plix_cpuset_zero(&missing);
  for (size_t p = 0; p < choice.cpus.size(); p++)
    if (kind.owner[p] < 0)
      plix_cpuset_set(&missing, choice.cpus[p]);
  if (!plix_cpuset_iszero(&missing)) {
    drop_kind(choice.topology, kind, PLIX_DROPPED_UNCOVERED, missing, nullptr);
    return false;
  }
  return true;
}

} // namespace plix__records
