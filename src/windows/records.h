/*
 * The Windows logical-processor records, declared with the platform's layout
 * under names of our own so that nothing clashes with the system headers,
 * and the entry points of the Windows discovery and binding that tests reach
 * directly. Library-internal; never installed.
 */
#ifndef PLIX_WINDOWS_RECORDS_H
#define PLIX_WINDOWS_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "core/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* LOGICAL_PROCESSOR_RELATIONSHIP; other values may occur. */
typedef enum plix_win_relationship_e {
  PLIX_WIN_RELATION_PROCESSOR_CORE = 0,
  PLIX_WIN_RELATION_NUMA_NODE = 1,
  PLIX_WIN_RELATION_CACHE = 2,
  PLIX_WIN_RELATION_PROCESSOR_PACKAGE = 3,
  PLIX_WIN_RELATION_GROUP = 4,
  PLIX_WIN_RELATION_FORCE_INT = 0x7fffffff /* keeps the enumeration int-sized, as the platform's is */
} plix_win_relationship_t;

/* PROCESSOR_CACHE_TYPE. */
typedef enum plix_win_cache_type_e {
  PLIX_WIN_CACHE_UNIFIED = 0,
  PLIX_WIN_CACHE_INSTRUCTION = 1,
  PLIX_WIN_CACHE_DATA = 2,
  PLIX_WIN_CACHE_TRACE = 3,
  PLIX_WIN_CACHE_FORCE_INT = 0x7fffffff
} plix_win_cache_type_t;

/* CACHE_DESCRIPTOR. */
struct plix_win_cache_descriptor_s {
  uint8_t Level;
  uint8_t Associativity;
  uint16_t LineSize;
  uint32_t Size; /* bytes */
  plix_win_cache_type_t Type;
};

/* SYSTEM_LOGICAL_PROCESSOR_INFORMATION: 24 bytes in a 32-bit build, 32 in a 64-bit one. */
struct plix_win_slpi_s {
  uintptr_t ProcessorMask; /* KAFFINITY: bit i for processor i */
  plix_win_relationship_t Relationship;
  union {
    struct {
      uint8_t Flags;
    } ProcessorCore;
    struct {
      uint32_t NodeNumber;
    } NumaNode;
    struct plix_win_cache_descriptor_s Cache;
    unsigned long long Reserved[2];
  } u;
};

/*
 * Turns Windows records into objects, in the records' order (any platform).
 * Of records that collide (plix__records_collide) only the first goes in.
 */
void plix_win_insert_records(plix_topology_t topology, const struct plix_win_slpi_s *records,
                             size_t nb_records);

/*
 * What the discovery makes of the records of a machine of nb_processors
 * processors (any platform): the records that give every branch the same
 * levels, then processors 0 to nb_processors - 1.
 */
void plix_win_insert_machine_records(plix_topology_t topology, const struct plix_win_slpi_s *records,
                                     size_t nb_records, unsigned nb_processors);

#ifdef _WIN32
/* GetLogicalProcessorInformation: BOOL WINAPI (buffer, PDWORD length). */
typedef int(__stdcall *plix_win_glpi_fn)(struct plix_win_slpi_s *buffer, unsigned long *length);

/*
 * Discovery with a given service (NULL when the system has none): the
 * records it gives, then one processor per processor GetSystemInfo counts.
 * plix__os_look calls it with the system's own service.
 */
void plix_win_look_with(plix_topology_t topology, plix_win_glpi_fn glpi);

/* The binding hooks that plix__os_install_hooks installs (windows/bind.cpp). */
int plix_win_set_thread_cpubind(plix_topology_t topology, plix_thread_t thread, const plix_cpuset_t *set,
                                int strict);
int plix_win_set_thisthread_cpubind(plix_topology_t topology, const plix_cpuset_t *set, int strict);
int plix_win_set_proc_cpubind(plix_topology_t topology, plix_pid_t proc, const plix_cpuset_t *set,
                              int strict);
int plix_win_set_thisproc_cpubind(plix_topology_t topology, const plix_cpuset_t *set, int strict);
int plix_win_set_cpubind(plix_topology_t topology, const plix_cpuset_t *set, int strict);
/* The hooks that read a binding, beside them. */
int plix_win_get_thread_cpubind(plix_topology_t topology, plix_thread_t thread, plix_cpuset_t *set);
int plix_win_get_thisthread_cpubind(plix_topology_t topology, plix_cpuset_t *set);
int plix_win_get_proc_cpubind(plix_topology_t topology, plix_pid_t proc, plix_cpuset_t *set);
int plix_win_get_thisproc_cpubind(plix_topology_t topology, plix_cpuset_t *set);
int plix_win_get_cpubind(plix_topology_t topology, plix_cpuset_t *set);
#endif

#ifdef __cplusplus
}
#endif

#endif /* PLIX_WINDOWS_RECORDS_H */
