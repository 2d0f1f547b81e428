/*
 * Binding on Windows over processor groups. A set inside one group binds a
 * thread with its group affinity and a process with its affinity mask when
 * that group is the process's own; a process is bound across groups (or to
 * another group) through its default CPU sets where the system has them.
 * The system services are looked up at run time, so that the library loads
 * on systems without the newer ones and tests can put doubles in their place.
 * Library-internal; never installed.
 */
#ifndef PLIX_BIND_WINDOWS_H
#define PLIX_BIND_WINDOWS_H

#include <windows.h>

#include "core/internal.h"

/* The services binding uses; a null member is a service the system lacks. */
struct plix__win_services {
  DWORD_PTR(WINAPI *set_thread_affinity_mask)(HANDLE thread, DWORD_PTR mask);
  BOOL(WINAPI *set_thread_group_affinity)
  (HANDLE thread, const GROUP_AFFINITY *affinity, PGROUP_AFFINITY previous);
  BOOL(WINAPI *get_thread_group_affinity)(HANDLE thread, PGROUP_AFFINITY affinity);
  BOOL(WINAPI *set_process_affinity_mask)(HANDLE process, DWORD_PTR mask);
  BOOL(WINAPI *get_process_affinity_mask)(HANDLE process, PDWORD_PTR mask, PDWORD_PTR system_mask);
  BOOL(WINAPI *get_process_group_affinity)(HANDLE process, PUSHORT count, PUSHORT groups);
  BOOL(WINAPI *get_system_cpu_set_information)
  (void *information, ULONG length, PULONG returned, HANDLE process, ULONG flags);
  BOOL(WINAPI *set_process_default_cpu_sets)(HANDLE process, const ULONG *ids, ULONG count);
  BOOL(WINAPI *get_process_default_cpu_sets)(HANDLE process, PULONG ids, ULONG count, PULONG needed);
};

/* The system's own services, those it lacks left null. */
void plix__win_find_services(struct plix__win_services *services);

/*
 * Bind a thread or a process to set, or read the binding into set, with the
 * processor groups that the topology was discovered with; without groups
 * (the machine was described by the service that sees one group) the set's
 * first mask goes to the affinity services as it is. 0 on success; -1 with
 * errno: EINVAL for an empty set, EXDEV for a set that the services cannot
 * name (across groups for a thread, or for a process without the CPU-set
 * services), else the code of the system's error.
 */
int plix__win_bind_thread(const struct plix__win_services *services, plix_topology_t topology, HANDLE thread,
                          const plix_cpuset_t *set);
int plix__win_bind_process(const struct plix__win_services *services, plix_topology_t topology,
                           HANDLE process, const plix_cpuset_t *set);
int plix__win_get_thread_binding(const struct plix__win_services *services, plix_topology_t topology,
                                 HANDLE thread, plix_cpuset_t *set);
int plix__win_get_process_binding(const struct plix__win_services *services, plix_topology_t topology,
                                  HANDLE process, plix_cpuset_t *set);

#endif /* PLIX_BIND_WINDOWS_H */
