// Memory placement entry points. Not implemented yet: every call fails with
// ENOSYS, so that nothing reports a placement it did not make.
#include <cerrno>

#include "core/internal.h"

extern "C" {

int plix_set_membind(plix_topology_t, const plix_nodeset_t *, plix_membind_policy_t, int)
{
  errno = ENOSYS;
  return -1;
}

int plix_get_membind(plix_topology_t, plix_nodeset_t *, plix_membind_policy_t *, int)
{
  errno = ENOSYS;
  return -1;
}

int plix_set_area_membind(plix_topology_t, const void *, size_t, const plix_nodeset_t *, plix_membind_policy_t, int)
{
  errno = ENOSYS;
  return -1;
}

int plix_get_area_membind(plix_topology_t, const void *, size_t, plix_nodeset_t *, plix_membind_policy_t *, int)
{
  errno = ENOSYS;
  return -1;
}

int plix_get_area_memlocation(plix_topology_t, const void *, size_t, plix_nodeset_t *, int)
{
  errno = ENOSYS;
  return -1;
}

void *plix_alloc_membind(plix_topology_t, size_t, const plix_nodeset_t *, plix_membind_policy_t, int)
{
  errno = ENOSYS;
  return nullptr;
}

int plix_free_membind(plix_topology_t, void *, size_t)
{
  errno = ENOSYS;
  return -1;
}

int plix_get_node_distance(plix_topology_t, unsigned, unsigned)
{
  return -1;
}

} // extern "C"
