/*
 * What Windows tells of the machine beyond its processor records: the
 * physical memory, the large-page size, the memory of each NUMA node and
 * the board of the firmware's SMBIOS table. Reached through a table of
 * services so that tests can stand in for the system's. Windows only;
 * library-internal.
 */
#ifndef PLIX_FIRMWARE_WINDOWS_H
#define PLIX_FIRMWARE_WINDOWS_H

#include <stddef.h>

#include "core/internal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Each service may be NULL where the system has none. */
struct plix_win_machine_services_s {
  /* GlobalMemoryStatusEx: 0 and the physical memory in bytes, or -1. */
  int (*total_memory)(unsigned long long *bytes);
  /* GetLargePageMinimum: bytes, 0 without large pages. */
  unsigned long long (*large_page_minimum)(void);
  /* GetNumaAvailableMemoryNodeEx: 0 and the node's memory in bytes, or -1. */
  int (*node_memory)(unsigned node, unsigned long long *bytes);
  /*
   * GetSystemFirmwareTable('RSMB', 0, buffer, size): the bytes the raw SMBIOS
   * data needs, written into buffer when size is enough; 0 on failure.
   */
  unsigned (*smbios)(void *buffer, unsigned size);
};

/*
 * Gives the System object its memory, huge-page size and board, and each
 * NUMA node object inserted so far its memory, from these services.
 */
void plix__win_read_machine_with(plix_topology_t topology,
                                 const struct plix_win_machine_services_s *services);

/* The same from the system's own services. */
void plix__win_read_machine(plix_topology_t topology);

/* GetNumaAvailableMemoryNodeEx, as node_memory above. */
int plix__win_node_memory(unsigned node, unsigned long long *bytes);

#ifdef __cplusplus
}
#endif

#endif /* PLIX_FIRMWARE_WINDOWS_H */
