// Memory placement entry points: every argument is checked here, on every
// platform alike, before the back end's services (core/os.h) are asked; a
// refusal of ours never reaches the system. The synthetic back end places
// nothing and answers with what it was last asked.
#include <cerrno>
#include <cstdint>

#include "core/os.h"

namespace {

// A bit outside this mask makes the entry points that take flags fail with EINVAL.
constexpr int kKnownFlags =
    PLIX_MEMBIND_PROCESS | PLIX_MEMBIND_THREAD | PLIX_MEMBIND_STRICT | PLIX_MEMBIND_MIGRATE;

// Lets a check set errno and return -1 in one statement.
int fail(int error)
{
  errno = error;
  return -1;
}

// The range test holds only while the policies between DEFAULT and PREFERRED are numbered without
// gaps.
bool known_policy(plix_membind_policy_t policy)
{
  const int value = static_cast<int>(policy);
  return value >= PLIX_MEMBIND_DEFAULT && value <= PLIX_MEMBIND_PREFERRED;
}

// Checks the policy, the flags and the nodes of a placement; *resolved is
// what the services get: NULL for DEFAULT (its nodes are not read), the
// usable nodes for a full set, else nodes. 0, or -1 with EINVAL.
int check_placement(plix_topology_t topology, const plix_nodeset_t *nodes, plix_membind_policy_t policy,
                    int flags, plix_nodeset_t *resolved, const plix_nodeset_t **pass)
{
  // The topology is tested before anything reads it, as plix__membind_usable_nodes is given it
  // further down.
  if (!topology || !known_policy(policy) || (flags & ~kKnownFlags))
    return fail(EINVAL);
  // Leaves before nodes is looked at, so a null or empty set is accepted with this policy;
  // *resolved stays unwritten.
  if (policy == PLIX_MEMBIND_DEFAULT) {
    *pass = nullptr;
    return 0;
  }
  if (!nodes || plix_cpuset_iszero(nodes))
    return fail(EINVAL);
  // A full set means every usable node, so it is replaced before the inclusion test, which it
  // could otherwise fail by naming nodes that are not usable. With nodes 0 and 1 usable, a full
  // set becomes {0,1}, {1} is kept, and {1,2} is refused.
  const plix_nodeset_t usable = plix__membind_usable_nodes(topology);
  *resolved = plix_cpuset_isfull(nodes) ? usable : *nodes;
  if (!plix_cpuset_isincluded(resolved, &usable))
    return fail(EINVAL);
  *pass = resolved;
  return 0;
}

// The part of the checks that queries need, as they bring no policy or nodes of their own to
// validate.
int check_flags(plix_topology_t topology, int flags)
{
  if (!topology || (flags & ~kKnownFlags))
    return fail(EINVAL);
  return 0;
}

// The whole pages over [addr, addr + len): -1 with EINVAL for a NULL
// address, an empty range, or one that runs past the address space.
int widen_to_pages(const void *addr, size_t len, void **start, size_t *pages_len)
{
  if (!addr || !len)
    return fail(EINVAL);
  // The masks below need the page size to be a power of two.
  const uintptr_t page = plix__os_page_size();
  const uintptr_t first = reinterpret_cast<uintptr_t>(addr);
  // Compared by subtraction, since first + len could wrap around and look like a small, valid end.
  if (len > UINTPTR_MAX - first)
    return fail(EINVAL);
  const uintptr_t end = first + len;
  // Rounding the end up adds page - 1, which must not wrap either.
  if (end > UINTPTR_MAX - (page - 1))
    return fail(EINVAL);
  // The start goes down and the end goes up to a page boundary. With 4096-byte pages, address 5000
  // and length 4000 end at 9000; the start becomes 4096, the end 12288, and the length 8192.
  const uintptr_t aligned = first & ~(page - 1);
  *start = reinterpret_cast<void *>(aligned);
  *pages_len = static_cast<size_t>(((end + page - 1) & ~(page - 1)) - aligned);
  return 0;
}

// Reads the topology, so callers must have refused a null one first. On a null result errno is
// already set, and the callers just return their failure value. As they check arguments before
// calling this, a bad argument gives EINVAL even where there are no services.
const plix__membind_ops *ops_of(plix_topology_t topology)
{
  if (!topology->membind_ops)
    errno = ENOSYS; // never loaded, or loaded by a test's own discovery
  return topology->membind_ops;
}

// The synthetic back end: it remembers, and answers with what it remembers.
int synthetic_set(plix_topology_t topology, const plix_nodeset_t *nodes, plix_membind_policy_t policy, int)
{
  topology->synthetic_membind_policy = policy;
  // A null set comes with the DEFAULT policy; the usable nodes are stored, so that a later query
  // has a set to report.
  topology->synthetic_membind_nodes = nodes ? *nodes : plix__membind_usable_nodes(topology);
  topology->has_synthetic_membind = 1;
  return 0;
}

int synthetic_get(plix_topology_t topology, plix_nodeset_t *nodes, plix_membind_policy_t *policy, int)
{
  // Until something is set, the answer is the DEFAULT policy over the usable nodes.
  if (topology->has_synthetic_membind) {
    *nodes = topology->synthetic_membind_nodes;
    *policy = topology->synthetic_membind_policy;
  } else {
    *nodes = plix__membind_usable_nodes(topology);
    *policy = PLIX_MEMBIND_DEFAULT;
  }
  return 0;
}

// The range is dropped: areas and the process share one record in the topology, so setting one
// area changes what every later query answers.
int synthetic_set_area(plix_topology_t topology, void *, size_t, const plix_nodeset_t *nodes,
                       plix_membind_policy_t policy, int flags)
{
  return synthetic_set(topology, nodes, policy, flags);
}

int synthetic_get_area(plix_topology_t topology, void *, size_t, plix_nodeset_t *nodes,
                       plix_membind_policy_t *policy, int flags)
{
  return synthetic_get(topology, nodes, policy, flags);
}

int synthetic_get_location(plix_topology_t topology, void *, size_t, plix_nodeset_t *nodes, int flags)
{
  // synthetic_get writes through its policy pointer unconditionally, so it needs somewhere to put
  // a value that is not reported here.
  plix_membind_policy_t policy;
  return synthetic_get(topology, nodes, &policy, flags);
}

// Hands out real pages, but neither applies nor remembers the nodes and the policy, so later
// queries are unaffected.
void *synthetic_alloc(plix_topology_t, size_t len, const plix_nodeset_t *, plix_membind_policy_t, int)
{
  return plix__os_alloc_pages(len);
}

int synthetic_free(plix_topology_t, void *start, size_t len)
{
  return plix__os_free_pages(start, len);
}

} // namespace

extern "C" {

// The initialisers are positional: their order must match the members of plix__membind_ops.
const struct plix__membind_ops plix__synthetic_membind_ops = {
    synthetic_set,          synthetic_get,   synthetic_set_area, synthetic_get_area,
    synthetic_get_location, synthetic_alloc, synthetic_free,
};

int plix_set_membind(plix_topology_t topology, const plix_nodeset_t *nodes, plix_membind_policy_t policy,
                     int flags)
{
  // pass may point at resolved, which therefore has to stay alive until the service returns.
  plix_nodeset_t resolved;
  const plix_nodeset_t *pass;
  if (check_placement(topology, nodes, policy, flags, &resolved, &pass) < 0)
    return -1;
  const plix__membind_ops *ops = ops_of(topology);
  return ops ? ops->set(topology, pass, policy, flags) : -1;
}

int plix_get_membind(plix_topology_t topology, plix_nodeset_t *nodes, plix_membind_policy_t *policy,
                     int flags)
{
  // The output pointers are required, and are checked before a service could write through them.
  if (check_flags(topology, flags) < 0 || !nodes || !policy)
    return fail(EINVAL);
  const plix__membind_ops *ops = ops_of(topology);
  return ops ? ops->get(topology, nodes, policy, flags) : -1;
}

int plix_set_area_membind(plix_topology_t topology, const void *addr, size_t len, const plix_nodeset_t *nodes,
                          plix_membind_policy_t policy, int flags)
{
  plix_nodeset_t resolved;
  const plix_nodeset_t *pass;
  void *start;
  size_t pages_len;
  // The placement is checked first, then the range; either one sets errno itself. start and
  // pages_len are read only after both succeed.
  if (check_placement(topology, nodes, policy, flags, &resolved, &pass) < 0 ||
      widen_to_pages(addr, len, &start, &pages_len) < 0)
    return -1;
  const plix__membind_ops *ops = ops_of(topology);
  return ops ? ops->set_area(topology, start, pages_len, pass, policy, flags) : -1;
}

int plix_get_area_membind(plix_topology_t topology, const void *addr, size_t len, plix_nodeset_t *nodes,
                          plix_membind_policy_t *policy, int flags)
{
  void *start;
  size_t pages_len;
  if (check_flags(topology, flags) < 0 || !nodes || !policy)
    return fail(EINVAL);
  // The service is asked about whole pages, so the answer covers the pages around the range and
  // not just its bytes.
  if (widen_to_pages(addr, len, &start, &pages_len) < 0)
    return -1;
  const plix__membind_ops *ops = ops_of(topology);
  return ops ? ops->get_area(topology, start, pages_len, nodes, policy, flags) : -1;
}

int plix_get_area_memlocation(plix_topology_t topology, const void *addr, size_t len, plix_nodeset_t *nodes,
                              int flags)
{
  void *start;
  size_t pages_len;
  // Only the nodes are reported, so there is no policy pointer to check.
  if (check_flags(topology, flags) < 0 || !nodes)
    return fail(EINVAL);
  if (widen_to_pages(addr, len, &start, &pages_len) < 0)
    return -1;
  const plix__membind_ops *ops = ops_of(topology);
  return ops ? ops->get_location(topology, start, pages_len, nodes, flags) : -1;
}

void *plix_alloc_membind(plix_topology_t topology, size_t len, const plix_nodeset_t *nodes,
                         plix_membind_policy_t policy, int flags)
{
  plix_nodeset_t resolved;
  const plix_nodeset_t *pass;
  if (check_placement(topology, nodes, policy, flags, &resolved, &pass) < 0)
    return nullptr;
  const size_t page = plix__os_page_size();
  // Refuses a length that would wrap when rounded up, which could otherwise turn a huge request
  // into a tiny one.
  if (!len || len > SIZE_MAX - (page - 1)) {
    errno = EINVAL;
    return nullptr;
  }
  const plix__membind_ops *ops = ops_of(topology);
  // Rounds up to whole pages: with 4096-byte pages 5000 becomes 8192, while 4096 stays as it is.
  return ops ? ops->alloc(topology, (len + page - 1) & ~(page - 1), pass, policy, flags) : nullptr;
}

int plix_free_membind(plix_topology_t topology, void *addr, size_t len)
{
  void *start;
  size_t pages_len;
  // The null test has to come first, because widen_to_pages does not look at the topology and
  // ops_of reads it.
  if (!topology || widen_to_pages(addr, len, &start, &pages_len) < 0)
    return fail(EINVAL);
  if (start != addr) // not what plix_alloc_membind gave
    return fail(EINVAL);
  // The length was rounded up just as the allocation rounds it, so passing the length first asked
  // for releases the same whole pages.
  const plix__membind_ops *ops = ops_of(topology);
  return ops ? ops->free(topology, start, pages_len) : -1;
}

} // extern "C"
