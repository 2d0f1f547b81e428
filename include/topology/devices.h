/*
 * The devices that work is placed near, in a list beside the tree.
 * Part of the public interface; included by topology.h.
 */
#ifndef PLIX_DEVICES_H
#define PLIX_DEVICES_H

#include "../topology.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Devices that work is placed near (PCI functions), in a list beside the
 * tree, loaded only with PLIX_FLAGS_IO_DEVICES (and never with
 * PLIX_FLAGS_PROCESSORS_ONLY); without it the list is empty and no device
 * file is read.
 *
 * On Linux they are the functions of sys/bus/pci/devices below the fsys
 * root whose class is a kind below, each named by the entries of
 * sys/class/{net,block,drm,infiniband} that lead to it (whole disks only).
 * A device's cpuset is its local_cpulist within the loaded processors; with
 * only a numa_node, that node's processors; with neither, or nothing of
 * them loaded, the whole tree. On Windows no device is found yet: the
 * functions answer as for an empty list. A synthetic topology has none.
 *
 * plix_get_nbdevices: how many, 0 when not loaded.
 * plix_get_device: fills *info with device index (0 to the count - 1, in
 *   PCI address order: domain, bus, device, function); 0, or -1 with errno
 *   EINVAL for an index past the list or a NULL info. The names and near
 *   stay valid until the topology is loaded again or destroyed.
 * plix_get_device_by_name: the index of the first device that has name
 *   among its names, or else whose PCI address it is ("0000:3b:00.0", or
 *   "3b:00.0" for domain 0, hex digits in either case); -1 when none does.
 */
typedef enum plix_device_kind_e PLIX_ENUM_BASE {
  PLIX_DEVICE_GPU = 1,        /* display and 3D controllers */
  PLIX_DEVICE_NETWORK = 2,    /* network controllers */
  PLIX_DEVICE_STORAGE = 3,    /* mass storage: NVMe, SATA, SAS, virtio block */
  PLIX_DEVICE_FABRIC = 4,     /* InfiniBand and other fabric adapters */
  PLIX_DEVICE_ACCELERATOR = 5 /* processing accelerators and co-processors */
} plix_device_kind_t;

#define PLIX_DEVICE_MAX_NAMES 8

/* <windows.h> defines near as nothing; a program that includes it and reads
 * the member undefines it first. */
#if defined(_WIN32) && defined(near)
#pragma push_macro("near")
#undef near
#define PLIX_NEAR_PUSHED
#endif
struct plix_device_info {
  plix_device_kind_t kind;
  unsigned pci_domain;
  unsigned pci_bus;
  unsigned pci_device;
  unsigned pci_function;
  unsigned vendor_id;
  unsigned device_id;
  unsigned class_id; /* class and subclass, as 0x0302 */
  int numa_node;     /* -1 when unknown */
  plix_cpuset_t cpuset;
  plix_obj_t near; /* the smallest object of the tree that covers cpuset */
  unsigned nb_names;
  const char *names[PLIX_DEVICE_MAX_NAMES]; /* the system's names, owned by the topology */
};
#ifdef PLIX_NEAR_PUSHED
#pragma pop_macro("near")
#undef PLIX_NEAR_PUSHED
#endif

PLIX_EXPORT int plix_get_nbdevices(plix_topology_t topology);
PLIX_EXPORT int plix_get_device(plix_topology_t topology, unsigned index, struct plix_device_info *info);
PLIX_EXPORT int plix_get_device_by_name(plix_topology_t topology, const char *name);

#ifdef __cplusplus
}
#endif

#endif /* PLIX_DEVICES_H */
