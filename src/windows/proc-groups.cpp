// Between plix's one row of processors and the system's groups of them.
#include "windows/proc-groups.h"

#include <new>

#include "core/os.h"

namespace {

// The context's platform state on Windows: the groups alone.
struct GroupsState {
  plix__os_state base; // first, so that the core's pointer is this record's
  plix__proc_groups groups;
};

void release_groups(plix__os_state *state)
{
  delete reinterpret_cast<GroupsState *>(state);
}

const plix__proc_groups kNoGroups = {};

// The group that holds processor cpu, or nb_groups when none does. Groups are
// in processor order, so the search halves the range each step.
unsigned group_of(const plix__proc_groups *groups, unsigned cpu)
{
  unsigned low = 0, high = groups->nb_groups;
  while (low < high) {
    unsigned mid = low + (high - low) / 2;
    if (cpu < groups->first[mid])
      high = mid;
    else if (cpu >= groups->first[mid + 1])
      low = mid + 1;
    else
      return mid;
  }
  return groups->nb_groups;
}

} // namespace

const plix__proc_groups *plix__proc_groups_of(plix_topology_t topology)
{
  const plix__os_state *state = topology->os_state;
  return state ? &reinterpret_cast<const GroupsState *>(state)->groups : &kNoGroups;
}

int plix__proc_groups_set(plix_topology_t topology, const plix__proc_groups *groups)
{
  plix__os_state_clear(topology);
  if (!groups->nb_groups)
    return 0;
  GroupsState *state = new (std::nothrow) GroupsState;
  if (!state)
    return -1;
  state->base.release = release_groups;
  state->groups = *groups;
  topology->os_state = &state->base;
  return 0;
}

plix__group_place_e plix__group_mask_of(const plix__proc_groups *groups, const plix_cpuset_t *set,
                                        unsigned *group, uint64_t *mask)
{
  unsigned found = 0;
  uint64_t bits = 0;
  bool any = false, several = false;
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++) {
    if (!set->s[cpu / PLIX_CPUSET_WORD_BITS]) {
      cpu += PLIX_CPUSET_WORD_BITS - 1; // a word without processors
      continue;
    }
    if (!plix_cpuset_isset(set, cpu))
      continue;
    unsigned g = group_of(groups, cpu);
    unsigned bit = cpu - groups->first[g];
    if (g == groups->nb_groups || bit >= 64)
      return PLIX__GROUPS_OUTSIDE; /* no mask of a group names it */
    if (any && g != found)
      several = true;
    found = g;
    any = true;
    bits |= uint64_t{1} << bit;
  }
  if (!any)
    return PLIX__GROUPS_NONE;
  if (several)
    return PLIX__GROUPS_SEVERAL;
  *group = found;
  *mask = bits;
  return PLIX__GROUPS_ONE;
}

void plix__group_mask_to_set(const plix__proc_groups *groups, unsigned group, uint64_t mask,
                             plix_cpuset_t *set)
{
  if (group >= groups->nb_groups)
    return;
  unsigned size = (unsigned)(groups->first[group + 1] - groups->first[group]);
  for (unsigned b = 0; b < size && b < 64; b++)
    if (mask >> b & 1)
      plix_cpuset_set(set, groups->first[group] + b);
}
