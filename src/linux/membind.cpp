// Linux memory placement over the kernel's memory-policy calls
// (linux/mempolicy-calls.h). A policy belongs to a thread on Linux: the
// process's is the calling thread's, which the threads it starts and the
// programs it executes inherit. Ranges get a policy of their own with mbind,
// and where their pages are is asked page by page of move_pages.
#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <linux/mempolicy.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/os.h"
#include "linux/mempolicy-calls.h"

namespace {

// Newer kernels than <linux/mempolicy.h> knows may report this mode.
constexpr int kWeightedInterleave = 6;

// Pages asked of the kernel at once where a range is walked: the arrays stay
// on the stack, and each call still covers 2 MiB of 4 KiB pages.
constexpr size_t kPagesPerCall = 512;

constexpr unsigned kLongBits = 8 * sizeof(unsigned long);

struct NodeMask {
  unsigned long bits[PLIX_MEMPOLICY_MASK_LONGS] = {};
};

NodeMask to_mask(const plix_nodeset_t &nodes)
{
  NodeMask mask;
  for (unsigned node = 0; node < PLIX_CPUSET_MAX_CPUS; node++)
    if (plix_cpuset_isset(&nodes, node))
      mask.bits[node / kLongBits] |= 1UL << (node % kLongBits);
  return mask;
}

plix_nodeset_t from_mask(const NodeMask &mask)
{
  plix_nodeset_t nodes;
  plix_cpuset_zero(&nodes);
  for (unsigned node = 0; node < PLIX_CPUSET_MAX_CPUS; node++)
    if (mask.bits[node / kLongBits] & (1UL << (node % kLongBits)))
      plix_cpuset_set(&nodes, node);
  return nodes;
}

int fail(int error)
{
  errno = error;
  return -1;
}

// The nodes the kernel gets for a policy: a preferred node is the lowest of the set.
plix_nodeset_t kernel_nodes(const plix_nodeset_t *nodes, plix_membind_policy_t policy)
{
  plix_nodeset_t kernel = *nodes;
  if (policy == PLIX_MEMBIND_PREFERRED)
    plix_cpuset_singlify(&kernel);
  return kernel;
}

int kernel_mode(plix_membind_policy_t policy)
{
  switch (policy) {
  case PLIX_MEMBIND_BIND:
    return MPOL_BIND;
  case PLIX_MEMBIND_INTERLEAVE:
    return MPOL_INTERLEAVE;
  case PLIX_MEMBIND_PREFERRED:
    return MPOL_PREFERRED;
  default:
    return MPOL_DEFAULT;
  }
}

// A policy as the kernel reports it. Local allocation, however the kernel
// says it, is DEFAULT over the nodes this process may use.
int from_kernel(plix_topology_t topology, int mode, const NodeMask &mask, plix_nodeset_t *nodes,
                plix_membind_policy_t *policy)
{
  *nodes = from_mask(mask);
  switch (mode & ~MPOL_MODE_FLAGS) {
  case MPOL_BIND:
    *policy = PLIX_MEMBIND_BIND;
    return 0;
  case MPOL_INTERLEAVE:
  case kWeightedInterleave:
    *policy = PLIX_MEMBIND_INTERLEAVE;
    return 0;
  case MPOL_PREFERRED:
  case MPOL_PREFERRED_MANY:
    if (!plix_cpuset_iszero(nodes)) {
      *policy = PLIX_MEMBIND_PREFERRED;
      return 0;
    }
    [[fallthrough]]; // a preferred policy without a node is local allocation
  case MPOL_DEFAULT:
  case MPOL_LOCAL:
    *policy = PLIX_MEMBIND_DEFAULT;
    *nodes = plix__membind_usable_nodes(topology);
    return 0;
  default:
    return fail(ENOSYS); // a policy that has no name here
  }
}

// Moves the process's pages onto the policy's nodes: only those on the other
// nodes it may use, as the kernel maps each old node onto a new one and
// would move pages between two nodes of the set.
int migrate_process(plix_topology_t topology, const plix_nodeset_t &target, int flags)
{
  plix_nodeset_t old = plix__membind_usable_nodes(topology);
  plix_cpuset_clearset(&old, &target);
  if (plix_cpuset_iszero(&old))
    return 0;
  const NodeMask old_mask = to_mask(old), new_mask = to_mask(target);
  long left = plix__mempolicy_calls_of(topology)->migrate_pages(0, PLIX_MEMPOLICY_MAXNODE, old_mask.bits,
                                                                new_mask.bits);
  if (left < 0)
    return -1;
  if (left > 0 && (flags & PLIX_MEMBIND_STRICT))
    return fail(EIO); // some pages stayed where they were
  return 0;
}

int linux_set(plix_topology_t topology, const plix_nodeset_t *nodes, plix_membind_policy_t policy, int flags)
{
  // Pages belong to the process, not to one of its threads.
  if ((flags & PLIX_MEMBIND_MIGRATE) && (flags & PLIX_MEMBIND_THREAD) && !(flags & PLIX_MEMBIND_PROCESS))
    return fail(ENOSYS);
  const plix__mempolicy_calls *calls = plix__mempolicy_calls_of(topology);
  if (policy == PLIX_MEMBIND_DEFAULT)
    return calls->set_mempolicy(MPOL_DEFAULT, nullptr, 0) < 0 ? -1 : 0;
  const plix_nodeset_t target = kernel_nodes(nodes, policy);
  const NodeMask mask = to_mask(target);
  if (calls->set_mempolicy(kernel_mode(policy), mask.bits, PLIX_MEMPOLICY_MAXNODE) < 0)
    return -1;
  if (flags & PLIX_MEMBIND_MIGRATE)
    return migrate_process(topology, target, flags);
  return 0;
}

int linux_get(plix_topology_t topology, plix_nodeset_t *nodes, plix_membind_policy_t *policy, int)
{
  int mode = 0;
  NodeMask mask;
  if (plix__mempolicy_calls_of(topology)->get_mempolicy(&mode, mask.bits, PLIX_MEMPOLICY_MAXNODE, nullptr,
                                                        0) < 0)
    return -1;
  return from_kernel(topology, mode, mask, nodes, policy);
}

unsigned mbind_flags(int flags)
{
  unsigned kernel = 0;
  if (flags & PLIX_MEMBIND_STRICT)
    kernel |= MPOL_MF_STRICT;
  if (flags & PLIX_MEMBIND_MIGRATE)
    kernel |= MPOL_MF_MOVE;
  return kernel;
}

// DEFAULT on a range is local allocation, whatever the thread's policy.
int linux_set_area(plix_topology_t topology, void *start, size_t len, const plix_nodeset_t *nodes,
                   plix_membind_policy_t policy, int flags)
{
  const plix__mempolicy_calls *calls = plix__mempolicy_calls_of(topology);
  if (policy == PLIX_MEMBIND_DEFAULT)
    return calls->mbind(start, len, MPOL_LOCAL, nullptr, 0, mbind_flags(flags)) < 0 ? -1 : 0;
  const NodeMask mask = to_mask(kernel_nodes(nodes, policy));
  return calls->mbind(start, len, kernel_mode(policy), mask.bits, PLIX_MEMPOLICY_MAXNODE,
                      mbind_flags(flags)) < 0
             ? -1
             : 0;
}

// Every page of the range must have the same policy: a range over several
// gives EXDEV. Each page is asked, as a range may cross mappings; an
// unmapped page ends the walk with the kernel's EFAULT.
int linux_get_area(plix_topology_t topology, void *start, size_t len, plix_nodeset_t *nodes,
                   plix_membind_policy_t *policy, int)
{
  const plix__mempolicy_calls *calls = plix__mempolicy_calls_of(topology);
  const size_t page = plix__os_page_size();
  int first_mode = 0;
  NodeMask first;
  for (size_t offset = 0; offset < len; offset += page) {
    int mode = 0;
    NodeMask mask;
    void *addr = static_cast<char *>(start) + offset;
    if (calls->get_mempolicy(&mode, mask.bits, PLIX_MEMPOLICY_MAXNODE, addr, MPOL_F_ADDR) < 0)
      return -1;
    if (offset == 0) {
      first_mode = mode;
      first = mask;
    } else if (mode != first_mode ||
               !std::equal(mask.bits, mask.bits + PLIX_MEMPOLICY_MASK_LONGS, first.bits)) {
      return fail(EXDEV);
    }
  }
  return from_kernel(topology, first_mode, first, nodes, policy);
}

// Pages that are not in memory (never touched, or swapped out) are on no
// node; mincore tells them apart at once, so move_pages is asked only about
// the others. A range with an unmapped page gives EFAULT, as mbind does.
int linux_get_location(plix_topology_t topology, void *start, size_t len, plix_nodeset_t *nodes, int)
{
  const plix__mempolicy_calls *calls = plix__mempolicy_calls_of(topology);
  const size_t page = plix__os_page_size();
  plix_cpuset_zero(nodes);
  const size_t nb_pages = len / page;
  for (size_t done = 0; done < nb_pages;) {
    const size_t count = nb_pages - done < kPagesPerCall ? nb_pages - done : kPagesPerCall;
    char *chunk = static_cast<char *>(start) + done * page;
    unsigned char resident[kPagesPerCall];
    if (mincore(chunk, count * page, resident) < 0)
      return fail(errno == ENOMEM ? EFAULT : errno);
    void *pages[kPagesPerCall];
    int status[kPagesPerCall];
    unsigned long asked = 0;
    for (size_t i = 0; i < count; i++)
      if (resident[i] & 1)
        pages[asked++] = chunk + i * page;
    if (asked && calls->move_pages(0, asked, pages, nullptr, status, 0) < 0)
      return -1;
    for (unsigned long i = 0; i < asked; i++)
      if (status[i] >= 0 && status[i] < PLIX_CPUSET_MAX_CPUS)
        plix_cpuset_set(nodes, (unsigned)status[i]);
    done += count;
  }
  return 0;
}

// The kernel may place pages of these policies elsewhere when their nodes
// are full, so that no allocation of theirs is ever strict.
bool can_be_strict(plix_membind_policy_t policy)
{
  return policy == PLIX_MEMBIND_BIND || policy == PLIX_MEMBIND_DEFAULT;
}

void *linux_alloc(plix_topology_t topology, size_t len, const plix_nodeset_t *nodes,
                  plix_membind_policy_t policy, int flags)
{
  if ((flags & PLIX_MEMBIND_STRICT) && !can_be_strict(policy)) {
    errno = ENOSYS;
    return nullptr;
  }
  void *addr = plix__os_alloc_pages(len);
  if (!addr)
    return nullptr;
  // Nothing is there yet to move.
  if (linux_set_area(topology, addr, len, nodes, policy, flags & ~PLIX_MEMBIND_MIGRATE) < 0) {
    const int error = errno;
    munmap(addr, len);
    errno = error;
    return nullptr;
  }
  return addr;
}

int linux_free(plix_topology_t, void *start, size_t len)
{
  return plix__os_free_pages(start, len);
}

const plix__membind_ops kLinuxOps = {
    linux_set, linux_get, linux_set_area, linux_get_area, linux_get_location, linux_alloc, linux_free,
};

} // namespace

extern "C" {

const struct plix__membind_ops *plix__os_membind_ops(void)
{
  return &kLinuxOps;
}

size_t plix__os_page_size(void)
{
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? (size_t)size : 4096;
}

void *plix__os_alloc_pages(size_t len)
{
  void *addr = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return addr == MAP_FAILED ? nullptr : addr;
}

int plix__os_free_pages(void *start, size_t len)
{
  return munmap(start, len);
}

} // extern "C"
