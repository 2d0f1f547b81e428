/*
 * Memory nodes of every kind beside the tree, their attributes, and the
 * best node for a set of processors.
 * Part of the public interface; included by topology.h.
 */
#ifndef PLIX_MEMORY_NODES_H
#define PLIX_MEMORY_NODES_H

#include "../topology.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Memory nodes: every NUMA node with memory that the last load found, with
 * or without processors, in a list beside the tree (node-number order).
 * A node with processors is also a Node object of the tree; one without is
 * no object of it (plix_topology_get_node_outside lists it), but every
 * memory call and node set takes it all the same. Loaded with the memory
 * facts: never with PLIX_FLAGS_PROCESSORS_ONLY, nor while the Node type is
 * ignored; without PLIX_FLAGS_WHOLE_SYSTEM only the nodes this process may
 * use. A node whose memory the system says is 0 is not listed; one whose
 * size cannot be read is, with memory_kB 0.
 *
 * Kinds (Linux), from what the kernel's files say:
 *   - first the clues that name a kind: GPU when a GPU among the PCI
 *     functions names the node as its numa_node and the node has no
 *     processors (the functions' class and numa_node files are read for
 *     this whatever the flags, only on a machine with a node without
 *     processors); NVM when an nd region (sys/bus/nd/devices/region*), or
 *     a dax device below an nd bus, targets it (target_node); CXL when a
 *     CXL region (sys/bus/cxl/devices/region*), or a dax device below one,
 *     targets it. Two clues of different kinds make it UNKNOWN;
 *   - else a node with processors is DRAM;
 *   - else HBM when, for its best initiators (access1, else access0), its
 *     read bandwidth exceeds that of each initiator's own node;
 *   - else CXL, a guess, when it sits in a slower (higher) memory tier than
 *     every node with processors; both this and HBM make it UNKNOWN;
 *   - else DRAM when the system gives it a tier or an attribute, and
 *     UNKNOWN when it gives neither (files missing or garbage).
 * A dax device elsewhere (soft-reserved memory, which may be of any kind)
 * names nothing. Attribute values of 0 are the kernel's "not given".
 * Windows: the nodes come from the node services; those without
 * processors have kind UNKNOWN, tier -1 and no attribute but capacity and
 * locality; those with processors are DRAM. A synthetic topology has one
 * DRAM node per Node object (node 0 over the whole tree when it has none),
 * without tier or attributes.
 */
typedef enum plix_memory_kind_e PLIX_ENUM_BASE {
  PLIX_MEMORY_UNKNOWN = 0,
  PLIX_MEMORY_DRAM = 1, /* ordinary memory */
  PLIX_MEMORY_HBM = 2,  /* high-bandwidth memory beside a socket */
  PLIX_MEMORY_CXL = 3,  /* a memory expander behind CXL */
  PLIX_MEMORY_NVM = 4,  /* persistent memory */
  PLIX_MEMORY_GPU = 5   /* a GPU's own memory */
} plix_memory_kind_t;

#if defined(_WIN32) && defined(near)
#pragma push_macro("near")
#undef near
#define PLIX_NEAR_PUSHED
#endif
struct plix_memory_node_info {
  unsigned os_index; /* the node's number */
  plix_memory_kind_t kind;
  int tier;                     /* the kernel's memory tier, -1 when unknown */
  unsigned long long memory_kB; /* 0 when unknown */
  int has_processors;           /* nonzero when the system gives it processors of its own */
  /* Its own processors; without any, those of its best initiators; the
   * whole tree when nothing says. */
  plix_cpuset_t cpuset;
  plix_obj_t near; /* the smallest object of the tree that covers cpuset */
  /* The nodes of its best initiators, those plix_get_memattr reads with a
   * NULL initiator (Linux: access1, else access0); empty when the system
   * names none. */
  plix_nodeset_t initiators;
};
#ifdef PLIX_NEAR_PUSHED
#pragma pop_macro("near")
#undef PLIX_NEAR_PUSHED
#endif

/*
 * plix_get_nbmemory_nodes: how many, 0 before a load.
 * plix_get_memory_node: fills *info with node index (0 to the count - 1);
 *   0, or -1 with EINVAL for an index past the list or a NULL info. near
 *   stays valid until the topology is loaded again or destroyed.
 */
PLIX_EXPORT int plix_get_nbmemory_nodes(plix_topology_t topology);
PLIX_EXPORT int plix_get_memory_node(plix_topology_t topology, unsigned index,
                                     struct plix_memory_node_info *info);

/* Memory attributes. */
typedef enum plix_memattr_e PLIX_ENUM_BASE {
  PLIX_MEMATTR_CAPACITY = 0,        /* kB */
  PLIX_MEMATTR_LOCALITY = 1,        /* processors in the node's cpuset */
  PLIX_MEMATTR_BANDWIDTH = 2,       /* read bandwidth, MB/s */
  PLIX_MEMATTR_WRITE_BANDWIDTH = 3, /* MB/s */
  PLIX_MEMATTR_LATENCY = 4,         /* read latency, ns */
  PLIX_MEMATTR_WRITE_LATENCY = 5    /* ns */
} plix_memattr_t;

/*
 * The value of attr for node (by number) into *value: 0, or -1 with errno.
 * CAPACITY and LOCALITY do not depend on the initiator. The others are what
 * the system gives for the node's best initiators (Linux: access1, the best
 * processor initiators, else access0, the best initiators of any kind),
 * when those initiators' processors cover initiator; NULL asks for the best
 * initiators whichever they are. Distances never stand in for them.
 * EINVAL: a NULL topology or value, an unknown attr, a node that is not in
 * the list, or an empty initiator. ENOENT: the system does not give the
 * value (no size known, no attribute file, initiators that do not cover
 * initiator).
 */
PLIX_EXPORT int plix_get_memattr(plix_topology_t topology, unsigned node, plix_memattr_t attr,
                                 const plix_cpuset_t *initiator, unsigned long long *value);

/* Flags of plix_get_local_memory_nodes, or-ed. */
enum plix_local_memory_flags_e {
  PLIX_LOCAL_MEMORY_ALL = 1 /* every node of the list, local or not */
};

/*
 * plix_get_local_memory_nodes: into *nodes (node numbers as bits) the nodes
 *   whose cpuset covers cpus or lies within it; PLIX_LOCAL_MEMORY_ALL adds
 *   every node. 0, or -1 with EINVAL for a NULL argument, an unknown flag or
 *   an empty cpus. A set that meets no node's set gives an empty *nodes.
 * plix_get_best_memory_node: among the local nodes of initiator (NULL: of
 *   the whole tree, every node), the one with the highest bandwidth or
 *   capacity or the lowest latency (LOCALITY: the most processors) for
 *   initiator, as plix_get_memattr gives it; the lower number wins a tie.
 *   0 with *node (and *value when not NULL), or -1 with errno: EINVAL as
 *   above, ENOENT when no local node has the attribute.
 */
PLIX_EXPORT int plix_get_local_memory_nodes(plix_topology_t topology, const plix_cpuset_t *cpus, int flags,
                                            plix_nodeset_t *nodes);
PLIX_EXPORT int plix_get_best_memory_node(plix_topology_t topology, plix_memattr_t attr,
                                          const plix_cpuset_t *initiator, unsigned *node,
                                          unsigned long long *value);

#ifdef __cplusplus
}
#endif

#endif /* PLIX_MEMORY_NODES_H */
