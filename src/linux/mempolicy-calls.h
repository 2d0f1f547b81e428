/*
 * The kernel's memory-policy calls, as a table of function pointers: the
 * system's own wrappers over syscall(2) by default, a recording double in
 * tests (plix_topology's mempolicy_calls), so that a test sees exactly the
 * mode, node mask and mask size asked of the kernel on machines this one is
 * not. Each returns what the system call returns: -1 with errno on failure.
 * Library-internal; never installed.
 */
#ifndef PLIX_LINUX_MEMPOLICY_CALLS_H
#define PLIX_LINUX_MEMPOLICY_CALLS_H

#include <stddef.h>

#include "core/internal.h"

struct plix__mempolicy_calls {
  long (*set_mempolicy)(int mode, const unsigned long *nodemask, unsigned long maxnode);
  long (*get_mempolicy)(int *mode, unsigned long *nodemask, unsigned long maxnode, void *addr,
                        unsigned long flags);
  long (*mbind)(void *addr, unsigned long len, int mode, const unsigned long *nodemask, unsigned long maxnode,
                unsigned flags);
  long (*migrate_pages)(int pid, unsigned long maxnode, const unsigned long *old_nodes,
                        const unsigned long *new_nodes);
  long (*move_pages)(int pid, unsigned long count, void **pages, const int *nodes, int *status, int flags);
};

/* The kernel's own. */
extern const struct plix__mempolicy_calls plix__mempolicy_system_calls;

/* The calls that the topology's placement makes: its double, else the kernel's. */
static inline const struct plix__mempolicy_calls *plix__mempolicy_calls_of(plix_topology_t topology)
{
  return topology->mempolicy_calls ? topology->mempolicy_calls : &plix__mempolicy_system_calls;
}

/*
 * Node masks as the calls take them: 1024 bits in unsigned longs. The
 * kernel reads maxnode - 1 bits of a mask (it drops one from the count
 * before it reads), so a mask of all 1024 bits goes with a maxnode of 1025;
 * 1024 would lose node 1023.
 */
#define PLIX_MEMPOLICY_MASK_LONGS (PLIX_CPUSET_MAX_CPUS / (8 * sizeof(unsigned long)))
#define PLIX_MEMPOLICY_MAXNODE (PLIX_CPUSET_MAX_CPUS + 1)

#endif /* PLIX_LINUX_MEMPOLICY_CALLS_H */
