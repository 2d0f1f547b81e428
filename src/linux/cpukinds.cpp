/*
 * The processor kinds of a Linux machine. Hybrid x86 processors have one
 * PMU per kind of core, each listing its processors:
 *
 *   sys/devices/cpu_atom/cpus, sys/devices/cpu_core/cpus
 *
 * Elsewhere (big.LITTLE and its kin) the scheduler's capacity of each
 * processor tells the kinds apart:
 *
 *   sys/devices/system/cpu/cpuN/cpu_capacity
 *
 * The PMUs give no rank of their own: their kinds have efficiency -1, the
 * efficient cores first. A capacity is its kind's efficiency.
 */
#include <limits.h>
#include <stdio.h>

#include "linux/facts.h"
#include "linux/text.h"

namespace {

bool read_list(const struct plix_sysfs_source_s *source, const char *path, char *buf, plix_cpuset_t *set)
{
  long len = plix__linux_read(source, path, buf);
  return len >= 0 && plix_linux_parse_list(buf, (size_t)len, set) == 0 && !plix_cpuset_iszero(set);
}

bool read_pmus(plix_topology_t topology, const struct plix_sysfs_source_s *source, char *buf)
{
  plix_cpuset_t atom, core;
  bool has_atom = read_list(source, "sys/devices/cpu_atom/cpus", buf, &atom);
  bool has_core = read_list(source, "sys/devices/cpu_core/cpus", buf, &core);
  if (has_atom)
    plix__cpukinds_add(topology, &atom, -1);
  if (has_core)
    plix__cpukinds_add(topology, &core, -1);
  return has_atom || has_core;
}

void read_capacities(plix_topology_t topology, const struct plix_sysfs_source_s *source, char *buf,
                     const plix_cpuset_t *online)
{
  bool first = true;
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++) {
    if (!plix_cpuset_isset(online, cpu))
      continue;
    char path[64];
    snprintf(path, sizeof(path), "sys/devices/system/cpu/cpu%u/cpu_capacity", cpu);
    long len = plix__linux_read(source, path, buf);
    // The kernel gives every processor a capacity or none: without one on
    // the first, there is nothing to look for on the others.
    if (first && len < 0)
      return;
    first = false;
    unsigned long long capacity;
    // Garbage, and a negative capacity, leave the processor out of every kind.
    if (len < 0 || !plix__parse_decimal(buf, (size_t)len, &capacity) || capacity > INT_MAX)
      continue;
    plix_cpuset_t one;
    plix_cpuset_cpu(&one, cpu);
    plix__cpukinds_add(topology, &one, (int)capacity);
  }
}

} // namespace

void plix__linux_read_cpukinds(plix_topology_t topology, const struct plix_sysfs_source_s *source, char *buf,
                               const plix_cpuset_t *online)
{
  if (!read_pmus(topology, source, buf))
    read_capacities(topology, source, buf, online);
}
