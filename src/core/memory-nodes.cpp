// The memory nodes beside the tree (core/memory-nodes.h): a back end adds
// what it found of each node while it discovers; once the tree is built the
// load lists them and places each near the smallest object that covers its
// processors, or those of its best initiators. The queries answer from the
// list alone: distances never stand in for an attribute the system did not
// give.
#include "core/memory-nodes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "core/internal.h"

// Raw descriptions gather in found, and plix__memory_nodes_settle derives list from them. The
// queries read list only once settled is true, which happens when the list is complete. Each Entry
// keeps the raw record beside the set it was placed by, since the two can differ and
// plix__memory_nodes_restrict needs both.
struct plix__memory_nodes {
  struct Entry {
    plix__memory_node_found found;
    plix_cpuset_t cpuset;
    plix_obj_t near;
    // The processors of each access class's initiators, as the system gives them.
    plix_cpuset_t initiator_cpus[PLIX__NB_ACCESS];
  };
  std::vector<plix__memory_node_found> found;
  std::vector<Entry> list;
  bool settled = false;
};

namespace {

// Node numbers as the node sets hold them.
constexpr unsigned kMaxNodes = PLIX_CPUSET_MAX_CPUS;

// False for a null topology too, so entry_by_number and the node count need no check of their own.
bool ready(plix_topology_t topology)
{
  return topology && topology->is_loaded && topology->memory_nodes && topology->memory_nodes->settled;
}

const plix__memory_nodes::Entry *entry_by_number(plix_topology_t topology, unsigned node)
{
  if (!ready(topology))
    return nullptr;
  for (const plix__memory_nodes::Entry &e : topology->memory_nodes->list)
    if (e.found.os_index == node)
      return &e;
  return nullptr;
}

// The nodes a back end that names none still has: the Node objects of the
// tree, those outside it, or node 0 holding the machine's memory.
void found_from_tree(plix_topology_t topology, std::vector<plix__memory_node_found> &found)
{
  const int depth = topology->type_depth[PLIX_OBJ_NODE];
  // One record serves the whole function. Its access classes stay zeroed, so value_of answers
  // ENOENT for the bandwidths and latencies of these nodes.
  plix__memory_node_found f{};
  f.tier = -1;
  f.listed = 1;
  if (depth >= 0)
    for (unsigned i = 0; i < topology->level_nbobjects[depth]; i++) {
      plix_obj_t node = topology->levels[depth][i];
      // plix__memory_nodes_settle uses the number as an index into a table of kMaxNodes sets, so a
      // negative or larger one must not get in.
      if (node->os_index < 0 || static_cast<unsigned>(node->os_index) >= kMaxNodes)
        continue;
      f.os_index = static_cast<unsigned>(node->os_index);
      f.kind = PLIX_MEMORY_DRAM;
      f.memory_kB = node->attr->node.memory_kB;
      f.has_memory = f.memory_kB != 0;
      f.cpus = node->cpuset;
      found.push_back(f);
    }
  for (unsigned i = 0; i < topology->nb_nodes_outside; i++) {
    const plix__node_outside &node = topology->nodes_outside[i];
    if (node.os_index < 0 || static_cast<unsigned>(node.os_index) >= kMaxNodes)
      continue;
    f.os_index = static_cast<unsigned>(node.os_index);
    f.kind = PLIX_MEMORY_UNKNOWN;
    f.memory_kB = node.memory.memory_kB;
    f.has_memory = f.memory_kB != 0;
    // f may still hold the processors of the last tree node, so they have to be emptied.
    plix_cpuset_zero(&f.cpus);
    found.push_back(f);
  }
  // With the nodes ignored nothing says where memory is.
  if (found.empty() && topology->ignored_types[PLIX_OBJ_NODE] != PLIX_IGNORE_TYPE_ALWAYS) {
    f.os_index = 0;
    f.kind = PLIX_MEMORY_DRAM;
    f.memory_kB = plix__root(topology)->attr->system.memory_kB;
    f.has_memory = f.memory_kB != 0;
    f.cpus = plix__root(topology)->cpuset;
    found.push_back(f);
  }
}

// The best initiators' class that a query reads: processors first.
const plix__memory_access *best_access(const plix__memory_nodes::Entry &e, const plix_cpuset_t *initiator,
                                       unsigned value)
{
  for (int a = PLIX__NB_ACCESS - 1; a >= 0; a--) {
    const plix__memory_access &access = e.found.access[a];
    if (!(access.has & (1u << value)))
      continue;
    // With an initiator, all of its processors must lie in the class's set. If class 1 covers 0-3
    // and class 0 covers 0-7, and both have the value, {2} reads class 1, {5} reads class 0 and
    // {2,9} finds nothing.
    if (!initiator || (!plix_cpuset_iszero(&e.initiator_cpus[a]) &&
                       plix_cpuset_isincluded(initiator, &e.initiator_cpus[a])))
      return &access;
  }
  return nullptr;
}

int fail(int error)
{
  errno = error;
  return -1;
}

// The attribute's value, or the errno that says why there is none.
int value_of(const plix__memory_nodes::Entry &e, plix_memattr_t attr, const plix_cpuset_t *initiator,
             unsigned long long *value)
{
  unsigned index;
  switch (attr) {
  case PLIX_MEMATTR_CAPACITY:
    // A capacity of 0 kB counts as not given, so such a node takes no part in a comparison.
    if (!e.found.has_memory || !e.found.memory_kB)
      return ENOENT;
    *value = e.found.memory_kB;
    return 0;
  // Counts the processors of the placed set, which may be borrowed: a node without processors that
  // was placed by initiators on 0-3 answers 4.
  case PLIX_MEMATTR_LOCALITY:
    *value = static_cast<unsigned long long>(plix__cpuset_weight(&e.cpuset));
    return 0;
  case PLIX_MEMATTR_BANDWIDTH:
    index = PLIX__READ_BANDWIDTH;
    break;
  case PLIX_MEMATTR_WRITE_BANDWIDTH:
    index = PLIX__WRITE_BANDWIDTH;
    break;
  case PLIX_MEMATTR_LATENCY:
    index = PLIX__READ_LATENCY;
    break;
  case PLIX_MEMATTR_WRITE_LATENCY:
    index = PLIX__WRITE_LATENCY;
    break;
  default:
    return EINVAL;
  }
  // Only the four access values get here, and index now serves both as the bit in has and as the
  // place in value.
  const plix__memory_access *access = best_access(e, initiator, index);
  if (!access)
    return ENOENT;
  *value = access->value[index];
  return 0;
}

// Relies on the attributes standing in one run from capacity to write latency. One outside that
// run is refused before value_of sees it.
bool known_attr(plix_memattr_t attr)
{
  return attr >= PLIX_MEMATTR_CAPACITY && attr <= PLIX_MEMATTR_WRITE_LATENCY;
}

// Lower is better for latencies, higher for the rest.
bool better(plix_memattr_t attr, unsigned long long a, unsigned long long b)
{
  // Both comparisons are strict, so a tie is not better and the node found first stays.
  if (attr == PLIX_MEMATTR_LATENCY || attr == PLIX_MEMATTR_WRITE_LATENCY)
    return a < b;
  return a > b;
}

// Containment either way counts, mere overlap does not: for a node on 0-3, {1} and 0-7 are local,
// while 2-5 is not.
bool local(const plix__memory_nodes::Entry &e, const plix_cpuset_t &cpus)
{
  return plix_cpuset_isincluded(&cpus, &e.cpuset) || plix_cpuset_isincluded(&e.cpuset, &cpus);
}

} // namespace

int plix__memory_nodes_add(plix_topology_t topology, const struct plix__memory_node_found *found)
{
  // A number out of range gives -1, just as a failed allocation does.
  if (found->os_index >= kMaxNodes)
    return -1;
  try {
    if (!topology->memory_nodes)
      topology->memory_nodes = new plix__memory_nodes;
    std::vector<plix__memory_node_found> &list = topology->memory_nodes->found;
    for (const plix__memory_node_found &f : list)
      if (f.os_index == found->os_index)
        return 0;
    list.push_back(*found);
    return 0;
  } catch (const std::bad_alloc &) {
    // The exception must not pass into C callers. Nodes added earlier stay.
    return -1;
  }
}

void plix__memory_nodes_settle(plix_topology_t topology)
{
  // This also drops what the back end has added, so the queries find no node at all.
  if (topology->flags & PLIX_FLAGS_PROCESSORS_ONLY) {
    plix__memory_nodes_clear(topology);
    return;
  }
  try {
    if (!topology->memory_nodes)
      topology->memory_nodes = new plix__memory_nodes;
    plix__memory_nodes &nodes = *topology->memory_nodes;
    // The tree is consulted only when the back end gave nothing; a partial description is not
    // filled up from it.
    if (nodes.found.empty())
      found_from_tree(topology, nodes.found);
    // The list inherits this order, which gives plix_get_memory_node its indexes and lets ties in
    // plix_get_best_memory_node go to the lowest number.
    std::stable_sort(nodes.found.begin(), nodes.found.end(),
                     [](const plix__memory_node_found &a, const plix__memory_node_found &b) {
                       return a.os_index < b.os_index;
                     });
    // Every node's own processors, those of nodes without memory included,
    // for the initiators that name them.
    std::vector<plix_cpuset_t> cpus_of(kMaxNodes, plix_cpuset_t{});
    // Done for all nodes before the first entry is built, because an initiator may have a higher
    // number than the node it serves, or be unlisted.
    for (const plix__memory_node_found &f : nodes.found)
      cpus_of[f.os_index] = f.cpus;
    const plix_obj_t root = plix__root(topology);
    const bool whole = topology->flags & PLIX_FLAGS_WHOLE_SYSTEM;
    // A second call builds the list anew instead of adding to it.
    nodes.list.clear();
    for (const plix__memory_node_found &f : nodes.found) {
      if (!f.listed || (!whole && !plix_cpuset_isset(&topology->allowed_nodeset, f.os_index)))
        continue;
      plix__memory_nodes::Entry e{f, {}, nullptr, {}};
      // Turns the initiators' node numbers into processors: initiators {0,1} with nodes on 0-3 and
      // 4-7 give 0-7. A number that nobody described adds nothing, as its set in cpus_of is empty.
      for (unsigned a = 0; a < PLIX__NB_ACCESS; a++)
        for (unsigned n = 0; n < kMaxNodes; n++)
          if (plix_cpuset_isset(&f.access[a].initiators, n))
            plix_cpuset_orset(&e.initiator_cpus[a], &cpus_of[n]);
      // Only this copy is cut to the tree. found.cpus keeps the full set, which later tells
      // whether the node had processors of its own.
      e.cpuset = f.cpus;
      plix_cpuset_andset(&e.cpuset, &root->cpuset);
      // Without processors of its own the node is nearest to its best
      // initiators: processors first, as memory is placed for them.
      for (int a = PLIX__NB_ACCESS - 1; a >= 0 && plix_cpuset_iszero(&e.cpuset); a--) {
        // A class whose processors all lie outside the tree leaves the set empty again, and the
        // loop goes on to the next class.
        e.cpuset = e.initiator_cpus[a];
        plix_cpuset_andset(&e.cpuset, &root->cpuset);
      }
      // An empty set is included in every child, so plix__covering_object would run down to a leaf
      // that has nothing to do with the node.
      if (plix_cpuset_iszero(&e.cpuset))
        e.cpuset = root->cpuset;
      e.near = plix__covering_object(root, &e.cpuset);
      nodes.list.push_back(e);
    }
    // Set last, so that the queries see either the finished list or none.
    nodes.settled = true;
  } catch (const std::bad_alloc &) {
    // Without memory for the list the load goes on with none.
    plix__memory_nodes_clear(topology);
  }
}

void plix__memory_nodes_restrict(plix_topology_t topology, int keep)
{
  if (!ready(topology))
    return;
  std::vector<plix__memory_nodes::Entry> &list = topology->memory_nodes->list;
  const plix_obj_t root = plix__root(topology);
  for (plix__memory_nodes::Entry &e : list) {
    // initiator_cpus is not cut, so the attribute queries still match initiators against the full
    // sets.
    plix_cpuset_andset(&e.cpuset, &root->cpuset);
    // found.cpus tells the two cases apart. With the tree cut to 0-3 and keep set, a node without
    // processors that was placed on 4-7 moves to 0-3, but one whose own processors are 4-7 stays
    // empty and is erased below.
    if (plix_cpuset_iszero(&e.cpuset) && keep && plix_cpuset_iszero(&e.found.cpus))
      e.cpuset = root->cpuset;
  }
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](const plix__memory_nodes::Entry &e) { return plix_cpuset_iszero(&e.cpuset); }),
             list.end());
  // Every near pointer is looked up again, since the cut may have removed the object it named. The
  // empty sets have to be gone by now, as they would be placed at a leaf.
  for (plix__memory_nodes::Entry &e : list)
    e.near = plix__covering_object(root, &e.cpuset);
}

void plix__memory_nodes_clear(plix_topology_t topology)
{
  // Deleting null does nothing. The null pointer afterwards makes ready false and has the next
  // plix__memory_nodes_add start afresh.
  delete topology->memory_nodes;
  topology->memory_nodes = nullptr;
}

extern "C" {

int plix_get_nbmemory_nodes(plix_topology_t topology)
{
  return ready(topology) ? static_cast<int>(topology->memory_nodes->list.size()) : 0;
}

int plix_get_memory_node(plix_topology_t topology, unsigned index, struct plix_memory_node_info *info)
{
  // Without a settled list the count is 0, so every index fails here before memory_nodes is read.
  if (!info || index >= static_cast<unsigned>(plix_get_nbmemory_nodes(topology)))
    return fail(EINVAL);
  const plix__memory_nodes::Entry &e = topology->memory_nodes->list[index];
  // The loop over the initiators below needs the zeroed set, as it runs only while that is empty.
  std::memset(info, 0, sizeof(*info));
  info->os_index = e.found.os_index;
  info->kind = e.found.kind;
  info->tier = e.found.tier;
  info->memory_kB = e.found.has_memory ? e.found.memory_kB : 0;
  // Taken from the raw record, because info->cpuset may hold borrowed processors and cannot tell
  // this.
  info->has_processors = !plix_cpuset_iszero(&e.found.cpus);
  info->cpuset = e.cpuset;
  info->near = e.near;
  // The processors-only class wins when it names initiators. These are node numbers, not
  // processors.
  for (int a = PLIX__NB_ACCESS - 1; a >= 0 && plix_cpuset_iszero(&info->initiators); a--)
    info->initiators = e.found.access[a].initiators;
  return 0;
}

int plix_get_memattr(plix_topology_t topology, unsigned node, plix_memattr_t attr,
                     const plix_cpuset_t *initiator, unsigned long long *value)
{
  const plix__memory_nodes::Entry *e = entry_by_number(topology, node);
  // A node that is not in the list is an invalid argument, whereas a listed one that lacks the
  // value gives ENOENT through value_of. An empty initiator is refused because it would fit any
  // class that names processors.
  if (!e || !value || !known_attr(attr) || (initiator && plix_cpuset_iszero(initiator)))
    return fail(EINVAL);
  const int error = value_of(*e, attr, initiator, value);
  return error ? fail(error) : 0;
}

int plix_get_local_memory_nodes(plix_topology_t topology, const plix_cpuset_t *cpus, int flags,
                                plix_nodeset_t *nodes)
{
  if (!topology || !cpus || !nodes || (flags & ~PLIX_LOCAL_MEMORY_ALL) || plix_cpuset_iszero(cpus))
    return fail(EINVAL);
  plix_cpuset_zero(nodes);
  // A missing list is no error here: the call succeeds with the set just emptied.
  if (!ready(topology))
    return 0;
  for (const plix__memory_nodes::Entry &e : topology->memory_nodes->list)
    if ((flags & PLIX_LOCAL_MEMORY_ALL) || local(e, *cpus))
      plix_cpuset_set(nodes, e.found.os_index);
  return 0;
}

int plix_get_best_memory_node(plix_topology_t topology, plix_memattr_t attr, const plix_cpuset_t *initiator,
                              unsigned *node, unsigned long long *value)
{
  if (!topology || !node || !known_attr(attr) || (initiator && plix_cpuset_iszero(initiator)))
    return fail(EINVAL);
  if (!ready(topology))
    return fail(ENOENT);
  // Without an initiator every node passes local, because settling and restricting keep each
  // placed set within the root's.
  const plix_cpuset_t &cpus = initiator ? *initiator : plix__root(topology)->cpuset;
  const plix__memory_nodes::Entry *best = nullptr;
  unsigned long long best_value = 0;
  for (const plix__memory_nodes::Entry &e : topology->memory_nodes->list) {
    unsigned long long v;
    // value_of gets the caller's initiator, not cpus: null has to keep meaning the best class that
    // has the value, whatever that class covers.
    if (!local(e, cpus) || value_of(e, attr, initiator, &v) != 0)
      continue;
    // best_value means nothing until best is set. With bandwidths of 100, 200 and 200 the second
    // node is the answer.
    if (!best || better(attr, v, best_value)) {
      best = &e;
      best_value = v;
    }
  }
  if (!best)
    return fail(ENOENT);
  *node = best->found.os_index;
  if (value)
    *value = best_value;
  return 0;
}

} // extern "C"
