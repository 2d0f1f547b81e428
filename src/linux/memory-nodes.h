/*
 * The memory nodes of a Linux machine (core/memory-nodes.h): every node the
 * node pass read, with what the kernel says of its memory's speed for its
 * best initiators, its tier and its kind. Library-internal, C++ only.
 */
#ifndef PLIX_LINUX_MEMORY_NODES_H
#define PLIX_LINUX_MEMORY_NODES_H

#include <vector>

#include "linux/reader.h"
#include "core/memory-nodes.h"

namespace plix__linux {

/* One node as the node pass read it (nodes.cpp). */
struct NodeRead {
  unsigned node;
  plix_cpuset_t cpus; /* its online processors */
  bool has_memory;
  unsigned long long memory_kB;
};

/*
 * Reads the initiators and attributes of each node, the memory tiers and
 * the kinds, and adds the nodes to the topology's memory nodes. numbers are
 * the nodes that the node list names, read or not.
 */
void read_memory_nodes(plix_topology_t topology, Reader &reader, const std::vector<NodeRead> &nodes,
                       const plix_cpuset_t &numbers);

/*
 * The kind of every node (memory-kinds.cpp), by the rules that
 * include/topology.h gives: from the devices (GPU), the regions of
 * sys/bus/{nd,dax,cxl} (NVM, CXL), the attributes (HBM) and the tiers.
 */
void set_memory_kinds(plix_topology_t topology, const plix_sysfs_source_s *source, char *buf,
                      std::vector<plix__memory_node_found> &nodes);

} // namespace plix__linux

#endif /* PLIX_LINUX_MEMORY_NODES_H */
