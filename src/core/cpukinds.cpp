// Processor kinds: the sets of processors that differ in performance, which
// a back end registers while it discovers and the load then settles, ordered
// from the least to the most powerful.
#include <cstdlib>

#include "core/internal.h"

namespace {

// Stable: kinds of equal rank keep the order the back end gave them.
void sort_by_efficiency(plix__cpukind *kinds, unsigned nb)
{
  for (unsigned i = 1; i < nb; i++) {
    plix__cpukind moving = kinds[i];
    unsigned j = i;
    for (; j > 0 && kinds[j - 1].efficiency > moving.efficiency; j--)
      kinds[j] = kinds[j - 1];
    kinds[j] = moving;
  }
}

} // namespace

void plix__cpukinds_clear(plix_topology_t topology)
{
  free(topology->cpukinds);
  topology->cpukinds = nullptr;
  topology->nb_cpukinds = 0;
}

void plix__cpukinds_add(plix_topology_t topology, const plix_cpuset_t *set, int efficiency)
{
  if (topology->flags & PLIX_FLAGS_PROCESSORS_ONLY)
    return;
  plix_cpuset_t fresh = *set;
  for (unsigned i = 0; i < topology->nb_cpukinds; i++)
    plix_cpuset_clearset(&fresh, &topology->cpukinds[i].cpuset);
  if (plix_cpuset_iszero(&fresh))
    return;
  if (efficiency < 0)
    efficiency = -1;
  else
    for (unsigned i = 0; i < topology->nb_cpukinds; i++)
      if (topology->cpukinds[i].efficiency == efficiency) {
        plix_cpuset_orset(&topology->cpukinds[i].cpuset, &fresh);
        return;
      }
  // Kinds are disjoint and not empty, so there are never more than processors.
  plix__cpukind *grown = static_cast<plix__cpukind *>(
      realloc(topology->cpukinds, (topology->nb_cpukinds + 1) * sizeof(plix__cpukind)));
  if (!grown) {
    // Kinds that miss processors would misname them: rather none.
    plix__cpukinds_clear(topology);
    return;
  }
  topology->cpukinds = grown;
  grown[topology->nb_cpukinds].cpuset = fresh;
  grown[topology->nb_cpukinds].efficiency = efficiency;
  topology->nb_cpukinds++;
}

unsigned plix__cpukinds_registered(plix_topology_t topology)
{
  return topology->nb_cpukinds;
}

int plix__cpukind_of(plix_topology_t topology, unsigned cpu)
{
  for (unsigned i = 0; i < topology->nb_cpukinds; i++)
    if (plix_cpuset_isset(&topology->cpukinds[i].cpuset, cpu))
      return (int)i;
  return -1;
}

void plix__cpukinds_settle(plix_topology_t topology, const plix_cpuset_t *processors)
{
  unsigned kept = 0;
  bool ranked = true;
  for (unsigned i = 0; i < topology->nb_cpukinds; i++) {
    plix__cpukind kind = topology->cpukinds[i];
    plix_cpuset_andset(&kind.cpuset, processors);
    if (plix_cpuset_iszero(&kind.cpuset))
      continue;
    ranked = ranked && kind.efficiency >= 0;
    topology->cpukinds[kept++] = kind;
  }
  topology->nb_cpukinds = kept;
  // One kind alone distinguishes nothing.
  if (kept < 2) {
    plix__cpukinds_clear(topology);
    return;
  }
  // Without a rank for every kind, the back end's order is the only one known.
  if (ranked)
    sort_by_efficiency(topology->cpukinds, kept);
}

extern "C" {

int plix_get_nbcpukinds(plix_topology_t topology)
{
  return topology->is_loaded ? static_cast<int>(topology->nb_cpukinds) : 0;
}

int plix_get_cpukind(plix_topology_t topology, unsigned kind, plix_cpuset_t *set, int *efficiency)
{
  if (kind >= static_cast<unsigned>(plix_get_nbcpukinds(topology)))
    return -1;
  if (set)
    *set = topology->cpukinds[kind].cpuset;
  if (efficiency)
    *efficiency = topology->cpukinds[kind].efficiency;
  return 0;
}

} // extern "C"
