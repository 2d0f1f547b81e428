/*
 * The devices beside the tree: what a back end found of each PCI function
 * that work is placed near, and the list the load makes of them. Like the
 * processor kinds they own no object; the list belongs to the topology and
 * is released with its tree. Library-internal.
 */
#ifndef PLIX_CORE_DEVICES_H
#define PLIX_CORE_DEVICES_H

#include "topology.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One PCI function as the system describes it, before the tree is known. */
struct plix__device_found {
  unsigned domain, bus, device, function;
  unsigned vendor_id, device_id;
  unsigned class_id; /* class and subclass, 0x0302 */
  int numa_node;     /* -1 when unknown */
  int has_local;     /* local is the system's set of processors near it */
  plix_cpuset_t local;
};

/* The kind of device a PCI class and subclass make, or 0 for a function
 * that makes none (bridges, host bridges, anything not listed). */
plix_device_kind_t plix__device_kind_of_class(unsigned class_id);

/*
 * Adds a device during discovery; returns its handle for plix__devices_name
 * (0 or more), or -1 when its class makes no device or memory ran out.
 */
int plix__devices_add(plix_topology_t topology, const struct plix__device_found *found);

/* Gives device `handle` one more system name (copied); past
 * PLIX_DEVICE_MAX_NAMES, or for a name it already has, nothing changes. */
void plix__devices_name(plix_topology_t topology, int handle, const char *name);

/*
 * After the tree is built: orders the devices by PCI address, gives each its
 * set (its processors within the tree, else those of its node, else the
 * whole tree) and the smallest object covering it.
 */
void plix__devices_settle(plix_topology_t topology);

/*
 * After a restriction has laid the tree out again: cuts each device's set
 * to the tree's processors and places it near the smallest object covering
 * that. A device left with none is dropped, or with keep gets the whole
 * tree. Allocates nothing.
 */
void plix__devices_restrict(plix_topology_t topology, int keep);

void plix__devices_clear(plix_topology_t topology);

/* During discovery: the nodes (numbers as bits) that the devices of kind
 * added so far name as their numa_node. */
void plix__devices_numa_nodes(plix_topology_t topology, plix_device_kind_t kind, plix_nodeset_t *nodes);

#ifdef __cplusplus
}
#endif

#endif /* PLIX_CORE_DEVICES_H */
