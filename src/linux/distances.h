/*
 * The distances between NUMA nodes as the kernel gives them, one row a node:
 *
 *   sys/devices/system/node/nodeK/distance    "10 21 21 10 ..."
 *
 * Each row holds one value for each online node, in the order of their
 * numbers. Library-internal.
 */
#ifndef PLIX_LINUX_DISTANCES_H
#define PLIX_LINUX_DISTANCES_H

#include "linux/sysfs.h"

/*
 * Parses one row of n distances: 0 with row[0..n) filled, or -1 when the
 * text holds anything but n decimal numbers from 1 to INT_MAX separated by
 * blanks (white space after them allowed).
 */
int plix__linux_parse_distance_row(const char *text, size_t len, unsigned n, int *row);

/*
 * Reads the row of every node of nodes (the kernel's online nodes) with
 * buf, a scratch buffer of PLIX_SYSFS_FILE_MAX bytes, and gives the context
 * the matrix; a row that is missing or garbage leaves the context without
 * one. Nothing is read with PLIX_FLAGS_PROCESSORS_ONLY.
 */
void plix__linux_read_distances(plix_topology_t topology, const struct plix_sysfs_source_s *source, char *buf,
                                const plix_cpuset_t *nodes);

#endif /* PLIX_LINUX_DISTANCES_H */
