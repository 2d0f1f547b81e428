/*
 * The NUMA nodes without processors of a Windows machine, which the
 * processor records do not name: from the node services. Built on every
 * platform, so that tests feed it anywhere. Library-internal.
 */
#ifndef PLIX_WINDOWS_MEMORY_NODES_H
#define PLIX_WINDOWS_MEMORY_NODES_H

#include "core/internal.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * During discovery, once the records are in: each node from 0 to highest
 * (GetNumaHighestNodeNumber; at most the node sets' last number) that is
 * neither a Node object nor outside the tree yet, and whose memory
 * node_memory (GetNumaAvailableMemoryNodeEx: 0 and bytes, or -1) reports,
 * is added outside the tree with that memory. With the Node type ignored,
 * or under PLIX_FLAGS_PROCESSORS_ONLY, nothing is added.
 */
void plix__win_add_memory_nodes(plix_topology_t topology, unsigned highest,
                                int (*node_memory)(unsigned node, unsigned long long *bytes));

#ifdef __cplusplus
}
#endif

#endif /* PLIX_WINDOWS_MEMORY_NODES_H */
