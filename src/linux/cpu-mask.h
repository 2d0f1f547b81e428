/*
 * The kernel's affinity masks as plix sets: shared by binding and by the
 * process table. Library-internal, C++ only.
 */
#ifndef PLIX_LINUX_CPU_MASK_H
#define PLIX_LINUX_CPU_MASK_H

#include <sched.h>
#include <stddef.h>

#include "topology.h"

/* Into set, the processors of a kernel mask of size bytes that a set can hold. */
inline void plix__linux_from_cpu_set(const cpu_set_t *mask, size_t size, plix_cpuset_t *set)
{
  plix_cpuset_zero(set);
  size_t cpus = size * 8 < PLIX_CPUSET_MAX_CPUS ? size * 8 : PLIX_CPUSET_MAX_CPUS;
  for (size_t cpu = 0; cpu < cpus; cpu++)
    if (CPU_ISSET_S(cpu, size, mask))
      plix_cpuset_set(set, (unsigned)cpu);
}

#endif /* PLIX_LINUX_CPU_MASK_H */
