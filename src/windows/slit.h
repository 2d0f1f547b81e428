/*
 * The firmware's table of distances between system localities (ACPI SLIT),
 * as GetSystemFirmwareTable hands it over, and the node distances made of
 * it. Built on every platform so that tests and fuzz targets feed it any
 * bytes. Library-internal; never installed.
 *
 * The table: the 36-byte ACPI header (signature "SLIT", the table's length
 * at offset 4), the number of localities N as 8 bytes at offset 36, then
 * N x N one-byte distances row by row. 10 is a locality to itself, 255 one
 * that cannot be reached, and values below 10 are reserved.
 */
#ifndef PLIX_WINDOWS_SLIT_H
#define PLIX_WINDOWS_SLIT_H

#include <stddef.h>

#include "core/internal.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PLIX__SLIT_HEADER 44 /* the ACPI header and the count of localities */

/*
 * Checks a table of size bytes: 0 with *localities (1 to 1024) and *entries
 * at its first distance, or -1 when it is no SLIT: too short for its header
 * or for its own length, more localities than 1024 or than its length holds,
 * a distance to itself that is not 10, or a reserved value.
 */
int plix__slit_parse(const unsigned char *table, size_t size, unsigned *localities,
                     const unsigned char **entries);

/*
 * Gives the context the distances of the nodes that the localities are, as
 * node_of maps them (0 with the node's number, -1 for a locality that is no
 * node): rows and columns of nodes in the order of their numbers. A table
 * that is no SLIT, one whose localities map to no node, or two localities
 * on one node, leave the context without distances. Returns 0 when it gave
 * some, else -1.
 */
int plix__slit_set_distances(plix_topology_t topology, const unsigned char *table, size_t size,
                             int (*node_of)(void *data, unsigned locality, unsigned *node), void *data);

#ifdef _WIN32
/* The system's own table, through GetSystemFirmwareTable, its localities
 * mapped by GetNumaProximityNodeEx; nothing with PLIX_FLAGS_PROCESSORS_ONLY. */
void plix__win_read_distances(plix_topology_t topology);
#endif

#ifdef __cplusplus
}
#endif

#endif /* PLIX_WINDOWS_SLIT_H */
