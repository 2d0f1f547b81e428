/*
 * The memory nodes beside the tree (plix_get_nbmemory_nodes): what a back
 * end found of each NUMA node, and the list the load makes of them once the
 * tree is built. Like the devices they own no object; the list belongs to
 * the topology and is released with its tree. Library-internal.
 */
#ifndef PLIX_CORE_MEMORY_NODES_H
#define PLIX_CORE_MEMORY_NODES_H

#include "topology.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The values an access class gives, in this order; index by plix__memory_value. */
enum plix__memory_value_e {
  PLIX__READ_BANDWIDTH = 0,
  PLIX__WRITE_BANDWIDTH = 1,
  PLIX__READ_LATENCY = 2,
  PLIX__WRITE_LATENCY = 3,
  PLIX__NB_MEMORY_VALUES = 4
};

/* The best initiators of a node of one class and what they see of it. */
struct plix__memory_access {
  plix_nodeset_t initiators; /* node numbers; empty when the system names none */
  unsigned has;              /* bit v: value[v] is given */
  unsigned long long value[PLIX__NB_MEMORY_VALUES];
};

/* Access classes: 0 any initiator, 1 processors only. */
#define PLIX__NB_ACCESS 2

/* One node as the system describes it, before the tree is known. */
struct plix__memory_node_found {
  unsigned os_index;
  plix_memory_kind_t kind;
  int tier; /* -1 when unknown */
  int has_memory;
  unsigned long long memory_kB;
  plix_cpuset_t cpus; /* its own processors, empty for none */
  int listed;         /* has memory to place: a node with no memory only lends its processors to others */
  struct plix__memory_access access[PLIX__NB_ACCESS];
};

/* Adds a node during discovery (a node given twice keeps its first
 * description); 0, or -1 when memory ran out. */
int plix__memory_nodes_add(plix_topology_t topology, const struct plix__memory_node_found *found);

/*
 * After the tree is built: lists the listed nodes in number order, those
 * this process may not use left out unless the whole system is loaded;
 * gives each its set (its processors within the tree, else those of its
 * best initiators, else the whole tree) and the smallest object covering
 * it. A back end that added none gets the tree's Node objects (DRAM) and
 * the nodes outside it (UNKNOWN), or node 0 over the whole tree when there
 * are neither, so that every load has its memory in the list. Not under
 * PLIX_FLAGS_PROCESSORS_ONLY.
 */
void plix__memory_nodes_settle(plix_topology_t topology);

/*
 * After plix_topology_restrict has cut the tree: a node whose set meets the
 * tree keeps its set within it; one without processors whose set does not
 * is dropped, or with keep given the whole tree; one with processors that
 * the tree no longer holds is dropped. Each is placed near again.
 */
void plix__memory_nodes_restrict(plix_topology_t topology, int keep);

void plix__memory_nodes_clear(plix_topology_t topology);

#ifdef __cplusplus
}
#endif

#endif /* PLIX_CORE_MEMORY_NODES_H */
