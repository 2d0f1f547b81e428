// The memory nodes beside the tree.
#include <cerrno>

#include "core/internal.h"

extern "C" {

int plix_get_nbmemory_nodes(plix_topology_t)
{
  return 0;
}

int plix_get_memory_node(plix_topology_t, unsigned, struct plix_memory_node_info *)
{
  errno = ENOSYS;
  return -1;
}

int plix_get_memattr(plix_topology_t, unsigned, plix_memattr_t, const plix_cpuset_t *, unsigned long long *)
{
  errno = ENOSYS;
  return -1;
}

int plix_get_local_memory_nodes(plix_topology_t, const plix_cpuset_t *, int, plix_nodeset_t *)
{
  errno = ENOSYS;
  return -1;
}

int plix_get_best_memory_node(plix_topology_t, plix_memattr_t, const plix_cpuset_t *, unsigned *,
                              unsigned long long *)
{
  errno = ENOSYS;
  return -1;
}

} // extern "C"
