// The nodes without processors of a Windows machine (windows/memory-nodes.h).
#include "windows/memory-nodes.h"

#include "core/record-kinds.h"

namespace {

// The Node objects below obj, along the insertion links (the levels are not
// built yet).
void mark_nodes(plix_obj_t obj, plix_cpuset_t *known)
{
  for (plix_obj_t child = obj->first_child; child; child = child->next_sibling) {
    if (child->type == PLIX_OBJ_NODE && child->os_index >= 0 && child->os_index < PLIX_CPUSET_MAX_CPUS)
      plix_cpuset_set(known, static_cast<unsigned>(child->os_index));
    mark_nodes(child, known);
  }
}

} // namespace

void plix__win_add_memory_nodes(plix_topology_t topology, unsigned highest,
                                int (*node_memory)(unsigned node, unsigned long long *bytes))
{
  if (!node_memory || (topology->flags & PLIX_FLAGS_PROCESSORS_ONLY) ||
      !plix__type_kept(topology, PLIX_OBJ_NODE))
    return;
  plix_cpuset_t known;
  plix_cpuset_zero(&known);
  mark_nodes(plix__root(topology), &known);
  for (unsigned i = 0; i < topology->nb_nodes_outside; i++)
    if (topology->nodes_outside[i].os_index >= 0 &&
        topology->nodes_outside[i].os_index < PLIX_CPUSET_MAX_CPUS)
      plix_cpuset_set(&known, static_cast<unsigned>(topology->nodes_outside[i].os_index));
  // Node numbers past the sets' last cannot be bound to: the bound also
  // keeps a wrong highest number from making a long walk.
  if (highest >= PLIX_CPUSET_MAX_CPUS)
    highest = PLIX_CPUSET_MAX_CPUS - 1;
  for (unsigned n = 0; n <= highest; n++) {
    unsigned long long bytes;
    if (plix_cpuset_isset(&known, n) || node_memory(n, &bytes) != 0)
      continue;
    plix_memory_attr_u memory{};
    memory.memory_kB = bytes >> 10;
    plix__add_node_outside(topology, static_cast<int>(n), &memory);
    plix_cpuset_set(&topology->discovered_nodes, n);
    topology->has_discovered_nodes = 1;
  }
}
