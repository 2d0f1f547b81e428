/*
 * What the Linux control groups of this process let it use: the processors
 * and memory nodes of its cpuset, and its share of CPU time. Read through the
 * discovery's file seam, so that a captured machine carries its own
 * proc/self/cgroup, proc/self/mountinfo and cgroup files below its root.
 * Library-internal; never installed.
 */
#ifndef PLIX_CGROUP_LINUX_H
#define PLIX_CGROUP_LINUX_H

#include "linux/sysfs.h"

#ifdef __cplusplus
extern "C" {
#endif

struct plix__cgroup_limits {
  int has_cpus; /* cpus holds the processors of the cpuset */
  plix_cpuset_t cpus;
  int has_mems; /* mems holds the memory nodes of the cpuset, as bits */
  plix_cpuset_t mems;
  double cpu_quota; /* the CPU bandwidth limit in processors, -1 without one */
};

/*
 * Finds the process's cgroups in proc/self/cgroup and their mount points:
 * a hierarchy's usual one (sys/fs/cgroup for v2, sys/fs/cgroup/CONTROLLERS
 * for v1) where the source's fs_type finds a cgroup file system of that
 * version holding the cgroup's directory, else the one proc/self/mountinfo
 * gives (mount points are looked up below the source's root); and reads:
 *   the cpuset's processors and memory nodes: cgroup v2 cpuset.cpus.effective
 *   and cpuset.mems.effective, v1 cpuset.effective_cpus and
 *   cpuset.effective_mems (older kernels: cpuset.cpus, cpuset.mems), from the
 *   process's cgroup or, where it has no such file (a v2 cgroup whose parent
 *   does not enable the controller), from its nearest ancestor that has one;
 *   the bandwidth limit: v2 cpu.max, v1 cpu.cfs_quota_us over
 *   cpu.cfs_period_us, the tightest of the process's cgroup and its ancestors.
 * A part that no readable, well-formed file gives is left unrestricted
 * (has_cpus or has_mems 0, cpu_quota -1); an empty or garbage file counts as
 * no file. Never fails, never blocks beyond the source's reads.
 */
void plix__cgroup_read(const struct plix_sysfs_source_s *source, struct plix__cgroup_limits *limits);

#ifdef __cplusplus
}
#endif

#endif /* PLIX_CGROUP_LINUX_H */
