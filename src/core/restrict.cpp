// Restriction: the loaded tree cut down to a set of processors, for a job
// that owns part of the machine. Everything that can refuse is checked, and
// the one allocation that may be needed is made, before the tree is
// touched: a refusal leaves the topology as it was, and once the cut starts
// nothing fails.
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/devices.h"
#include "core/memory-nodes.h"
#include "core/internal.h"

namespace {

// A node without processors: memory alone. The walks below recurse as deep
// as the tree, which PLIX_DEPTH_MAX bounds.
bool memory_only(plix_obj_t obj)
{
  return obj->type == PLIX_OBJ_NODE && plix_cpuset_iszero(&obj->cpuset);
}

unsigned count_memory_only(plix_obj_t obj)
{
  unsigned n = memory_only(obj) ? 1 : 0;
  for (plix_obj_t child = obj->first_child; child; child = child->next_sibling)
    n += count_memory_only(child);
  return n;
}

struct Cut {
  plix_topology_t topology;
  const plix_cpuset_t *cpus;
  bool keep_io;
};

// The nodes without processors of a subtree that goes, kept outside the tree
// (room for them was made before the cut began).
void move_outside(const Cut &cut, plix_obj_t obj)
{
  if (memory_only(obj)) {
    plix_topology_t topology = cut.topology;
    topology->nodes_outside[topology->nb_nodes_outside++] = {obj->os_index, obj->attr->node};
  }
  for (plix_obj_t child = obj->first_child; child; child = child->next_sibling)
    move_outside(cut, child);
}

// Siblings in the order of their first processors, as insertion leaves
// them (a cut may change which comes first); nodes without processors after
// them, by number. The old children array, which has room for them all,
// is the scratch.
void order_children(plix_obj_t obj)
{
  unsigned n = 0;
  for (plix_obj_t child = obj->first_child; child; child = child->next_sibling)
    obj->children[n++] = child;
  if (n < 2)
    return;
  std::sort(obj->children, obj->children + n, [](plix_obj_t a, plix_obj_t b) {
    const int fa = plix__record(a)->first_cpu, fb = plix__record(b)->first_cpu;
    if ((fa < 0) != (fb < 0))
      return fb < 0;
    return fa != fb ? fa < fb : a->os_index < b->os_index;
  });
  obj->first_child = obj->children[0];
  for (unsigned i = 0; i + 1 < n; i++)
    obj->children[i]->next_sibling = obj->children[i + 1];
  obj->children[n - 1]->next_sibling = nullptr;
}

// Cuts the children of obj, whose own set is already cut: a child that loses
// every processor goes with its subtree, a node that had none stays where it
// is. Then forgets obj's children array, which lives in the block that the
// layout replaces.
void cut_children(const Cut &cut, plix_obj_t obj)
{
  plix_obj_t *slot = &obj->first_child;
  while (plix_obj_t child = *slot) {
    const bool had_none = memory_only(child);
    plix_cpuset_andset(&child->cpuset, cut.cpus);
    if (!had_none && plix_cpuset_iszero(&child->cpuset)) {
      *slot = child->next_sibling;
      // Its own set is cut already: only those below it can be memory alone.
      if (cut.keep_io)
        for (plix_obj_t below = child->first_child; below; below = below->next_sibling)
          move_outside(cut, below);
      plix__free_subtree(child);
      continue;
    }
    plix__cpuset_bounds(&child->cpuset, &plix__record(child)->first_cpu, &plix__record(child)->last_cpu);
    cut_children(cut, child);
    slot = &child->next_sibling;
  }
  order_children(obj);
  obj->children = nullptr;
}

// Every object's children array lived in the block that is replaced (the
// cut forgot them): none is its own to free. The level arrays below the root
// go too, for the layout to start as after setup.
void forget_layout(plix_topology_t topology)
{
  for (unsigned i = 1; i < topology->nb_levels && i < PLIX_DEPTH_MAX; i++) {
    free(topology->levels[i]);
    topology->levels[i] = nullptr;
    topology->level_nbobjects[i] = 0;
  }
  topology->nb_levels = 1;
  for (int t = 0; t < PLIX_OBJ_TYPE_NONE; t++)
    topology->type_depth[t] = PLIX_TYPE_DEPTH_UNKNOWN;
  topology->type_depth[PLIX_OBJ_SYSTEM] = 0;
  free(topology->children_block);
  topology->children_block = nullptr;
}

// The numbers of the NUMA nodes of the tree and of those outside it; whether
// there are any at all.
bool nodes_of(plix_topology_t topology, plix_cpuset_t *nodes)
{
  plix_cpuset_zero(nodes);
  bool any = false;
  for (unsigned d = 0; d < topology->nb_levels; d++)
    for (unsigned i = 0; i < topology->level_nbobjects[d]; i++) {
      plix_obj_t obj = topology->levels[d][i];
      if (obj->type != PLIX_OBJ_NODE)
        break;
      any = true;
      if (obj->os_index >= 0)
        plix_cpuset_set(nodes, static_cast<unsigned>(obj->os_index));
    }
  for (unsigned i = 0; i < topology->nb_nodes_outside; i++) {
    any = true;
    if (topology->nodes_outside[i].os_index >= 0)
      plix_cpuset_set(nodes, static_cast<unsigned>(topology->nodes_outside[i].os_index));
  }
  return any;
}

// Keeps the rows and columns of the nodes in kept, in place: the values
// first, while the node numbers still say which column is which.
void cut_distances(plix_topology_t topology, const plix_cpuset_t *kept)
{
  const unsigned n = topology->nb_distance_nodes;
  unsigned *nodes = topology->distance_nodes;
  int *matrix = topology->distances;
  size_t out = 0;
  for (unsigned r = 0; r < n; r++)
    if (plix_cpuset_isset(kept, nodes[r]))
      for (unsigned c = 0; c < n; c++)
        if (plix_cpuset_isset(kept, nodes[c]))
          matrix[out++] = matrix[static_cast<size_t>(r) * n + c];
  unsigned m = 0;
  for (unsigned r = 0; r < n; r++)
    if (plix_cpuset_isset(kept, nodes[r]))
      nodes[m++] = nodes[r];
  if (!m) {
    plix__distances_clear(topology);
    return;
  }
  topology->nb_distance_nodes = m;
}

} // namespace

extern "C" {

int plix_topology_restrict(plix_topology_t topology, const plix_cpuset_t *cpus, unsigned long flags)
{
  if (!topology || !cpus || (flags & ~static_cast<unsigned long>(PLIX_RESTRICT_KEEP_IO)) ||
      !topology->is_loaded) {
    errno = EINVAL;
    return -1;
  }
  plix_obj_t root = plix__root(topology);
  plix_cpuset_t kept = root->cpuset;
  plix_cpuset_andset(&kept, cpus);
  if (plix_cpuset_iszero(&kept)) {
    errno = EINVAL;
    return -1;
  }
  const bool keep_io = flags & PLIX_RESTRICT_KEEP_IO;
  if (keep_io) {
    // Room for every node without processors to move outside the tree.
    const size_t room = static_cast<size_t>(topology->nb_nodes_outside) + count_memory_only(root);
    void *grown = realloc(topology->nodes_outside, (room ? room : 1) * sizeof(plix__node_outside));
    if (!grown) {
      errno = ENOMEM;
      return -1;
    }
    topology->nodes_outside = static_cast<plix__node_outside *>(grown);
  }
  plix_cpuset_t nodes;
  const bool had_nodes = nodes_of(topology, &nodes);

  root->cpuset = kept;
  plix__cpuset_bounds(&root->cpuset, &plix__record(root)->first_cpu, &plix__record(root)->last_cpu);
  const Cut cut{topology, &kept, keep_io};
  cut_children(cut, root);
  forget_layout(topology);
  // No object merges: a cut leaves some objects of a type with one child and
  // others with more, and merging those alone would put objects of two
  // types side by side on one level.
  plix__topology_shape(topology, 0);

  plix_cpuset_andset(&topology->allowed_cpuset, &kept);
  plix_cpuset_andset(&topology->isolated_cpuset, &kept);
  plix_cpuset_andset(&topology->offline_cpuset, &kept);
  plix__cpukinds_settle(topology, &kept);
  plix__devices_restrict(topology, keep_io);
  plix__memory_nodes_restrict(topology, keep_io);
  // Where the tree shows no node, which nodes its processors are on is not
  // known: the allowed nodes and the distances then stay.
  if (had_nodes && nodes_of(topology, &nodes)) {
    plix_cpuset_andset(&topology->allowed_nodeset, &nodes);
    if (topology->distances)
      cut_distances(topology, &nodes);
  }

  if (getenv("PLIX_DEBUG_CHECK"))
    plix_topology_check(topology);
  return 0;
}

} // extern "C"
