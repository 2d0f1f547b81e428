/*
 * The devices of a Linux machine: the PCI functions that work is placed
 * near, with the system's names for them. Library-internal.
 */
#ifndef PLIX_LINUX_PCI_H
#define PLIX_LINUX_PCI_H

#include "linux/sysfs.h"

/*
 * With PLIX_FLAGS_IO_DEVICES and without PLIX_FLAGS_PROCESSORS_ONLY, adds
 * the devices that the files describe (core/devices.h); else reads nothing.
 * buf is the discovery's scratch buffer of PLIX_SYSFS_FILE_MAX bytes.
 */
void plix__linux_read_devices(plix_topology_t topology, const struct plix_sysfs_source_s *source, char *buf);

/*
 * The nodes (numbers as bits, into nodes) that the GPUs among the PCI
 * functions name as their numa_node: two small files a function, read
 * whatever the flags, for the kinds of the memory nodes.
 */
void plix__linux_read_gpu_nodes(const struct plix_sysfs_source_s *source, char *buf, plix_cpuset_t *nodes);

#endif /* PLIX_LINUX_PCI_H */
