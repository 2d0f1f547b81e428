/*
 * Memory placement on Windows. The system has no policy of a process,
 * thread or range to set: an allocation can only prefer a node
 * (VirtualAllocExNuma), and where pages are is told by QueryWorkingSetEx.
 * The services are looked up at run time, so that tests put doubles in
 * their place. Windows only; library-internal.
 */
#ifndef PLIX_WINDOWS_MEMBIND_H
#define PLIX_WINDOWS_MEMBIND_H

#include <windows.h>

#include "core/internal.h"

/* A null member is a service the system lacks. */
struct plix__win_membind_services {
  LPVOID(WINAPI *virtual_alloc_ex_numa)
  (HANDLE process, LPVOID address, SIZE_T size, DWORD type, DWORD protect, DWORD preferred);
  BOOL(WINAPI *query_working_set_ex)(HANDLE process, PVOID information, DWORD size);
};

void plix__win_find_membind_services(struct plix__win_membind_services *services);

/*
 * len bytes (whole pages) preferring the lowest node of nodes, for BIND and
 * PREFERRED; DEFAULT as the system likes. NULL with errno: ENOSYS for
 * INTERLEAVE, for STRICT with any policy but DEFAULT (a preference is not
 * a promise), and without the service; ENOMEM when the system refuses.
 */
void *plix__win_alloc_membind(const struct plix__win_membind_services *services, size_t len,
                              const plix_nodeset_t *nodes, plix_membind_policy_t policy, int flags);

/*
 * The nodes of the pages of [start, start + len) (whole pages) that are in
 * the working set; the others count for nothing. 0, or -1 with errno
 * (ENOSYS without the service).
 */
int plix__win_memlocation(const struct plix__win_membind_services *services, void *start, size_t len,
                          plix_nodeset_t *nodes);

#endif /* PLIX_WINDOWS_MEMBIND_H */
