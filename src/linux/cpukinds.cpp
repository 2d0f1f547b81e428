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
 * which the processors' pass reads below each core's first processor
 * (cpus.cpp): the threads of a core share the kernel's value.
 *
 * The PMUs give no rank of their own: their kinds have efficiency -1, the
 * efficient cores first. A capacity is its kind's efficiency.
 */
#include <limits.h>

#include "linux/facts.h"
#include "linux/text.h"

namespace {

bool read_list(const struct plix_sysfs_source_s *source, const char *path, char *buf, plix_cpuset_t *set)
{
  long len = plix__linux_read(source, path, buf);
  return len >= 0 && plix_linux_parse_list(buf, (size_t)len, set) == 0 && !plix_cpuset_iszero(set);
}

} // namespace

int plix__linux_read_pmu_kinds(plix_topology_t topology, const struct plix_sysfs_source_s *source, char *buf)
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

void plix__linux_add_capacity(plix_topology_t topology, const char *buf, long len, const plix_cpuset_t *set)
{
  unsigned long long capacity;
  // Garbage, and a negative capacity, leave the processors out of every kind.
  if (len < 0 || !plix__parse_decimal(buf, (size_t)len, &capacity) || capacity > INT_MAX)
    return;
  plix__cpukinds_add(topology, set, (int)capacity);
}
