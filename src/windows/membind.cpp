// Memory placement on Windows (windows/membind.h).
#include "windows/membind.h"

#include <cerrno>
#include <type_traits>

#include <psapi.h>

#include "core/os.h"
#include "windows/services.h"

namespace {

// Pages asked of the working set at once: the array stays on the stack.
constexpr size_t kPagesPerCall = 256;

// Returns -1 so that a caller can set errno and give up in one return statement.
int fail(int error)
{
  errno = error;
  return -1;
}

// Looked up afresh on each call, so no state is shared between threads and no set-up call has to
// come first.
plix__win_membind_services system_services()
{
  plix__win_membind_services services;
  plix__win_find_membind_services(&services);
  return services;
}

int win_set(plix_topology_t, const plix_nodeset_t *, plix_membind_policy_t policy, int)
{
  // The system's own placement is the only one a process or thread has.
  return policy == PLIX_MEMBIND_DEFAULT ? 0 : fail(ENOSYS);
}

int win_get(plix_topology_t topology, plix_nodeset_t *nodes, plix_membind_policy_t *policy, int)
{
  *nodes = plix__membind_usable_nodes(topology);
  *policy = PLIX_MEMBIND_DEFAULT;
  return 0;
}

int win_set_area(plix_topology_t, void *, size_t, const plix_nodeset_t *, plix_membind_policy_t, int)
{
  return fail(ENOSYS);
}

int win_get_area(plix_topology_t, void *, size_t, plix_nodeset_t *, plix_membind_policy_t *, int)
{
  return fail(ENOSYS);
}

int win_get_location(plix_topology_t, void *start, size_t len, plix_nodeset_t *nodes, int)
{
  const plix__win_membind_services services = system_services();
  return plix__win_memlocation(&services, start, len, nodes);
}

void *win_alloc(plix_topology_t, size_t len, const plix_nodeset_t *nodes, plix_membind_policy_t policy,
                int flags)
{
  const plix__win_membind_services services = system_services();
  return plix__win_alloc_membind(&services, len, nodes, policy, flags);
}

int win_free(plix_topology_t, void *start, size_t len)
{
  return plix__os_free_pages(start, len);
}

// Filled by position: the entries must stay in the order of the members of plix__membind_ops.
const plix__membind_ops kWindowsOps = {
    win_set, win_get, win_set_area, win_get_area, win_get_location, win_alloc, win_free,
};

} // namespace

void plix__win_find_membind_services(plix__win_membind_services *services)
{
  *services = {};
  plix__win_find(services->virtual_alloc_ex_numa, "VirtualAllocExNuma");
  plix__win_find(services->query_working_set_ex, "K32QueryWorkingSetEx");
}

void *plix__win_alloc_membind(const plix__win_membind_services *services, size_t len,
                              const plix_nodeset_t *nodes, plix_membind_policy_t policy, int flags)
{
  // Tested before the strict flag, so DEFAULT succeeds even with PLIX_MEMBIND_STRICT, and nodes is
  // not read on this path.
  if (policy == PLIX_MEMBIND_DEFAULT)
    return plix__os_alloc_pages(len);
  if (policy == PLIX_MEMBIND_INTERLEAVE || (flags & PLIX_MEMBIND_STRICT) ||
      !services->virtual_alloc_ex_numa) {
    errno = ENOSYS;
    return nullptr;
  }
  // A copy, because singlify changes its argument and the caller's set is const.
  plix_nodeset_t lowest = *nodes;
  plix_cpuset_singlify(&lowest);
  DWORD node = 0;
  // Turns the one node left into its number: from nodes 2 and 5, singlify leaves 2 and the loop
  // stops at 2. An empty set ends at PLIX_CPUSET_MAX_CPUS, and that number is what the system is
  // then asked for.
  while (node < PLIX_CPUSET_MAX_CPUS && !plix_cpuset_isset(&lowest, node))
    node++;
  void *addr = services->virtual_alloc_ex_numa(GetCurrentProcess(), nullptr, len, MEM_RESERVE | MEM_COMMIT,
                                               PAGE_READWRITE, node);
  if (!addr)
    errno = GetLastError() == ERROR_INVALID_PARAMETER ? EINVAL : ENOMEM;
  return addr;
}

int plix__win_memlocation(const plix__win_membind_services *services, void *start, size_t len,
                          plix_nodeset_t *nodes)
{
  // Cleared before anything can fail. A query that fails in a later round leaves the nodes of the
  // earlier rounds in the set.
  plix_cpuset_zero(nodes);
  if (!services->query_working_set_ex)
    return fail(ENOSYS);
  const size_t page = plix__os_page_size();
  // Rounds down: with pages of 4096, a len of 10000 covers 2 pages and the last 1808 bytes are not
  // looked at. Less than a page gives 0 and an empty set.
  const size_t nb_pages = len / page;
  // 600 pages take three rounds, of 256, 256 and 88.
  for (size_t done = 0; done < nb_pages;) {
    const size_t count = nb_pages - done < kPagesPerCall ? nb_pages - done : kPagesPerCall;
    PSAPI_WORKING_SET_EX_INFORMATION info[kPagesPerCall] = {};
    for (size_t i = 0; i < count; i++)
      info[i].VirtualAddress = static_cast<char *>(start) + (done + i) * page;
    if (!services->query_working_set_ex(GetCurrentProcess(), info, (DWORD)(count * sizeof(info[0]))))
      return fail(GetLastError() == ERROR_ACCESS_DENIED ? EPERM : EINVAL);
    // Node has a meaning only where Valid is set, so it must be tested first.
    for (size_t i = 0; i < count; i++)
      if (info[i].VirtualAttributes.Valid)
        plix_cpuset_set(nodes, (unsigned)info[i].VirtualAttributes.Node);
    done += count;
  }
  return 0;
}

extern "C" {

const struct plix__membind_ops *plix__os_membind_ops(void)
{
  return &kWindowsOps;
}

size_t plix__os_page_size(void)
{
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  // The fallback keeps the result above zero, since plix__win_memlocation divides by it.
  return info.dwPageSize ? info.dwPageSize : 4096;
}

void *plix__os_alloc_pages(size_t len)
{
  void *addr = VirtualAlloc(nullptr, len, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!addr)
    errno = ENOMEM;
  return addr;
}

// Serves both paths of plix__win_alloc_membind, as VirtualFree releases what either allocation
// call returned. The length is not needed.
int plix__os_free_pages(void *start, size_t)
{
  // A release takes the whole allocation, by its first address.
  return VirtualFree(start, 0, MEM_RELEASE) ? 0 : fail(EINVAL);
}

} // extern "C"
