// The load pipeline: discovery, then the normalisation of the tree that it
// built (sets restricted to the processors found, and by default to those
// this process may use, empty objects dropped, ignored types merged), the
// children arrays and the levels.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/devices.h"
#include "core/document.h"
#include "core/memory-nodes.h"
#include "core/internal.h"
#include "core/os.h"

namespace {

using traverse_cb = void (*)(plix_topology_t topology, plix_obj_t *slot, void *data);

// Walks the subtree held by the slot. A callback may replace what its slot
// holds; the walk then carries on with whatever the slot holds.
void traverse(plix_topology_t topology, plix_obj_t *father, traverse_cb node_before, traverse_cb leaf,
              traverse_cb node_after, void *data)
{
  if (!(*father)->first_child) {
    if (leaf)
      leaf(topology, father, data);
    return;
  }
  if (node_before) {
    node_before(topology, father, data);
    if (!*father)
      return;
  }
  plix_obj_t *slot = &(*father)->first_child;
  while (*slot) {
    plix_obj_t obj = *slot;
    traverse(topology, slot, node_before, leaf, node_after, data);
    if (*slot == obj)
      slot = &obj->next_sibling;
  }
  if (node_after)
    node_after(topology, father, data);
}

// What discovery found: the processors of its PROC objects and the numbers
// of its NUMA nodes, those outside the tree included.
struct Found {
  plix_cpuset_t *cpus;
  plix_cpuset_t nodes;
};

void find_machine(plix_topology_t, plix_obj_t *slot, void *data)
{
  Found *found = static_cast<Found *>(data);
  plix_obj_t obj = *slot;
  if (obj->type == PLIX_OBJ_PROC)
    plix_cpuset_orset(found->cpus, &obj->cpuset);
  else if (obj->type == PLIX_OBJ_NODE && obj->os_index >= 0)
    plix_cpuset_set(&found->nodes, static_cast<unsigned>(obj->os_index));
}

// What the tree is cut to.
struct Restriction {
  const plix_cpuset_t *cpus; // the processors every set keeps
  // Null for the whole machine. Else the nodes whose memory this process may
  // use: they keep a place without processors, the other nodes do not.
  const plix_cpuset_t *nodes;
};

// Discovered records are already chosen for the processors that this
// process may use (plix__insert_discovered_records), so that a node whose
// processors it may not use is a node without processors: on the nodes'
// level, or outside the tree. What is left to cut is the processors and the
// nodes whose memory it may not use either.
void remove_empty(plix_topology_t topology, plix_obj_t *slot, const Restriction *restriction)
{
  plix_obj_t obj = *slot;
  // The root stays even when no processor was found: level 0 always has it.
  if (obj == plix__root(topology) || !plix_cpuset_iszero(&obj->cpuset))
    return;
  if (obj->type == PLIX_OBJ_NODE &&
      (!restriction->nodes ||
       (obj->os_index >= 0 && plix_cpuset_isset(restriction->nodes, static_cast<unsigned>(obj->os_index)))))
    return;
  *slot = obj->next_sibling;
  plix__free_subtree(obj);
}

// Restricts the object's set to the processors kept, then drops it if that
// leaves it empty: one walk does both, as the subtree of a dropped object
// needs neither.
void restrict_to_processors(plix_topology_t topology, plix_obj_t *slot, void *data)
{
  const Restriction *restriction = static_cast<const Restriction *>(data);
  plix_cpuset_andset(&(*slot)->cpuset, restriction->cpus);
  remove_empty(topology, slot, restriction);
}

// Keeps what this process may use within the machine that discovery found.
// A part that would leave nothing of it restricts nothing: a cgroup or job
// that names only processors or nodes we do not see is not ours to trust.
void settle_allowed(plix_topology_t topology, Found &found)
{
  for (unsigned i = 0; i < topology->nb_nodes_outside; i++)
    if (topology->nodes_outside[i].os_index >= 0)
      plix_cpuset_set(&found.nodes, static_cast<unsigned>(topology->nodes_outside[i].os_index));
  // The nodes that the records name, whether or not their kind was kept.
  if (topology->has_discovered_nodes)
    plix_cpuset_orset(&found.nodes, &topology->discovered_nodes);
  plix_cpuset_andset(&topology->allowed_cpuset, found.cpus);
  if (plix_cpuset_iszero(&topology->allowed_cpuset))
    topology->allowed_cpuset = *found.cpus;
  plix_cpuset_andset(&topology->allowed_nodeset, &found.nodes);
  if (plix_cpuset_iszero(&topology->allowed_nodeset))
    topology->allowed_nodeset = found.nodes;
  if (!(topology->cpu_quota > 0))
    topology->cpu_quota = -1;
}

// Of the nodes outside the tree, those whose memory this process may not use
// leave too.
void restrict_nodes_outside(plix_topology_t topology, const plix_cpuset_t *nodes)
{
  unsigned kept = 0;
  for (unsigned i = 0; i < topology->nb_nodes_outside; i++) {
    const plix__node_outside node = topology->nodes_outside[i];
    if (node.os_index >= 0 && plix_cpuset_isset(nodes, static_cast<unsigned>(node.os_index)))
      topology->nodes_outside[kept++] = node;
  }
  topology->nb_nodes_outside = kept;
}

// Cuts the tree to what this process may use, unless the whole machine is
// asked for; where this process may use the whole machine, the tree is the
// same either way.
void restrict_to_allowed(plix_topology_t topology, plix_obj_t *root_slot)
{
  plix_cpuset_t *root_set = &(*root_slot)->cpuset;
  plix_cpuset_zero(root_set);
  Found found{root_set, {}};
  traverse(topology, root_slot, find_machine, find_machine, nullptr, &found);
  settle_allowed(topology, found);
  Restriction restriction{root_set, nullptr};
  if (!(topology->flags & PLIX_FLAGS_WHOLE_SYSTEM) &&
      (!plix_cpuset_isequal(&topology->allowed_cpuset, root_set) ||
       !plix_cpuset_isequal(&topology->allowed_nodeset, &found.nodes))) {
    *root_set = topology->allowed_cpuset;
    restriction.nodes = &topology->allowed_nodeset;
    restrict_nodes_outside(topology, restriction.nodes);
  }
  traverse(topology, root_slot, restrict_to_processors, restrict_to_processors, nullptr, &restriction);
}

void merge_useless_child(plix_topology_t topology, plix_obj_t *pfather, void *)
{
  plix_obj_t father = *pfather;
  plix_obj_t child = father->first_child;
  if (!child || child->next_sibling)
    return;
  if (topology->ignored_types[father->type] == PLIX_IGNORE_TYPE_KEEP_STRUCTURE) {
    *pfather = child;
    child->next_sibling = father->next_sibling;
    plix__free_object(father);
  } else if (topology->ignored_types[child->type] == PLIX_IGNORE_TYPE_KEEP_STRUCTURE) {
    father->first_child = child->first_child;
    plix__free_object(child);
  }
}

// Links the subtree of father; its children arrays are carved from *block.
void plix_connect(plix_obj_t father, plix_obj_t **block)
{
  unsigned n = 0;
  plix_obj_t prev = nullptr;
  for (plix_obj_t child = father->first_child; child; child = child->next_sibling) {
    child->sibling_rank = n++;
    child->prev_sibling = prev;
    child->father = father;
    prev = child;
  }
  father->last_child = prev;
  father->arity = n;
  father->children = nullptr;
  if (!n)
    return;
  father->children = *block;
  plix__record(father)->children_in_block = 1;
  *block += n;
  n = 0;
  for (plix_obj_t child = father->first_child; child; child = child->next_sibling)
    father->children[n++] = child;
  for (unsigned i = 0; i < n; i++)
    plix_connect(father->children[i], block);
}

int find_same_type(plix_obj_t root, plix_obj_t obj)
{
  if (plix__type_cmp(root, obj) == PLIX_TYPE_EQUAL)
    return 1;
  for (unsigned i = 0; i < root->arity; i++)
    if (find_same_type(root->children[i], obj))
      return 1;
  return 0;
}

// Takes a connected object out of its father's lists.
void unlink_from_father(plix_obj_t obj)
{
  plix_obj_t father = obj->father;
  unsigned k = 0;
  for (unsigned i = 0; i < father->arity; i++)
    if (father->children[i] != obj)
      father->children[k++] = father->children[i];
  father->arity = k;
  for (unsigned i = 0; i < k; i++) {
    plix_obj_t c = father->children[i];
    c->sibling_rank = i;
    c->prev_sibling = i ? father->children[i - 1] : nullptr;
    c->next_sibling = i + 1 < k ? father->children[i + 1] : nullptr;
  }
  father->first_child = k ? father->children[0] : nullptr;
  father->last_child = k ? father->children[k - 1] : nullptr;
  if (!k)
    father->children = nullptr;
}

void free_connected_subtree(plix_obj_t obj)
{
  for (unsigned i = 0; i < obj->arity; i++)
    free_connected_subtree(obj->children[i]);
  plix__free_object(obj);
}

// Lays out the levels below the root, from the state that setup_defaults
// leaves: level 0 holding the root, every other type at an unknown depth.
void build_levels(plix_topology_t topology)
{
  plix_obj_t root = plix__root(topology);
  unsigned n_objs = root->arity;
  plix_obj_t *objs = static_cast<plix_obj_t *>(malloc((n_objs ? n_objs : 1) * sizeof(plix_obj_t)));
  PLIX_ASSERT(objs);
  for (unsigned i = 0; i < n_objs; i++)
    objs[i] = root->children[i];

  while (n_objs) {
    if (topology->nb_levels == PLIX_DEPTH_MAX) {
      // No room for another level: what is left cannot be reached by depth,
      // so it leaves the tree rather than stay half-described.
      for (unsigned i = 0; i < n_objs; i++) {
        unlink_from_father(objs[i]);
        free_connected_subtree(objs[i]);
      }
      break;
    }

    plix_obj_t top_obj = objs[0];
    for (unsigned i = 1; i < n_objs; i++)
      if (plix__type_cmp(top_obj, objs[i]) != PLIX_TYPE_EQUAL && find_same_type(top_obj, objs[i]))
        top_obj = objs[i];

    unsigned n_taken_objs = 0, n_new_objs = 0;
    for (unsigned i = 0; i < n_objs; i++) {
      if (plix__type_cmp(top_obj, objs[i]) == PLIX_TYPE_EQUAL) {
        n_taken_objs++;
        n_new_objs += objs[i]->arity;
      }
    }
    unsigned n_next = n_objs - n_taken_objs + n_new_objs;
    plix_obj_t *taken_objs = static_cast<plix_obj_t *>(malloc((n_taken_objs + 1) * sizeof(plix_obj_t)));
    plix_obj_t *new_objs = static_cast<plix_obj_t *>(malloc((n_next ? n_next : 1) * sizeof(plix_obj_t)));
    PLIX_ASSERT(taken_objs);
    PLIX_ASSERT(new_objs);

    unsigned taken_i = 0, new_i = 0;
    for (unsigned i = 0; i < n_objs; i++) {
      if (plix__type_cmp(top_obj, objs[i]) == PLIX_TYPE_EQUAL) {
        taken_objs[taken_i++] = objs[i];
        for (unsigned j = 0; j < objs[i]->arity; j++)
          new_objs[new_i++] = objs[i]->children[j];
      } else {
        new_objs[new_i++] = objs[i];
      }
    }
    PLIX_ASSERT(taken_i == n_taken_objs);
    PLIX_ASSERT(new_i == n_next);

    for (unsigned k = 0; k < n_taken_objs; k++) {
      plix_obj_t obj = taken_objs[k];
      obj->depth = topology->nb_levels;
      obj->logical_index = k;
      obj->prev_cousin = k ? taken_objs[k - 1] : nullptr;
      obj->next_cousin = nullptr;
      if (k)
        taken_objs[k - 1]->next_cousin = obj;
    }
    int &depth = topology->type_depth[top_obj->type];
    depth =
        depth == PLIX_TYPE_DEPTH_UNKNOWN ? static_cast<int>(topology->nb_levels) : PLIX_TYPE_DEPTH_MULTIPLE;

    topology->level_nbobjects[topology->nb_levels] = n_taken_objs;
    topology->levels[topology->nb_levels] = taken_objs;
    taken_objs[n_taken_objs] = nullptr;
    topology->nb_levels++;

    free(objs);
    objs = new_objs;
    n_objs = n_next;
  }
  free(objs);
}

void clear_hooks(plix_topology_t topology)
{
  topology->set_cpubind = nullptr;
  topology->set_thisproc_cpubind = nullptr;
  topology->set_thisthread_cpubind = nullptr;
  topology->set_proc_cpubind = nullptr;
  topology->set_thread_cpubind = nullptr;
  topology->get_cpubind = nullptr;
  topology->get_thisproc_cpubind = nullptr;
  topology->get_thisthread_cpubind = nullptr;
  topology->get_proc_cpubind = nullptr;
  topology->get_thread_cpubind = nullptr;
  topology->membind_ops = nullptr;
}

// A document describes a machine; only PLIX_FLAGS_THIS_SYSTEM makes it this
// process's, binding by its numbers. Otherwise no hook is there to bind,
// and every binding and placement call fails with ENOSYS.
int look_document(plix_topology_t topology, const char *path, const char *buffer, size_t length)
{
  clear_hooks(topology);
  if (topology->flags & PLIX_FLAGS_THIS_SYSTEM) {
    plix__os_install_hooks(topology);
    topology->membind_ops = plix__os_membind_ops();
  }
  return path ? plix__document_read_file(topology, path) : plix__document_read(topology, buffer, length);
}

// A load that found no processor leaves nothing behind: the context holds
// again what a new one holds, answers every query as one never loaded (the
// binding hooks that discovery installed included), and a later load starts
// clean.
int fail_without_processors(plix_topology_t topology, int error = ENOENT)
{
  plix__topology_clear(topology);
  plix__topology_setup_defaults(topology);
  clear_hooks(topology);
  // What a capture of it gave is not told: a machine of no processor is the
  // failure that matters.
  topology->capture_error = 0;
  topology->is_loaded = 0;
  errno = error;
  return -1;
}

// Whether every processor is on the last level, as a discovery leaves them
// (each kind on one level on every branch): a document may describe a tree
// whose processors the level builder puts on several levels, or past the
// last level there is room for.
bool regular_levels(plix_topology_t topology)
{
  const unsigned last = topology->nb_levels - 1;
  const plix_obj_t root = plix__root(topology);
  if (!last || topology->levels[last][0]->type != PLIX_OBJ_PROC)
    return false;
  for (unsigned i = 0; i < topology->level_nbobjects[last]; i++)
    if (topology->levels[last][i]->type != PLIX_OBJ_PROC)
      return false;
  return topology->level_nbobjects[last] == static_cast<unsigned>(plix__cpuset_weight(&root->cpuset));
}

// The document of PLIX_TOPOLOGY_FILE, for a load that names no source, or
// null.
const char *environment_document(plix_topology_t topology)
{
  if (topology->test_look || topology->backend_type != PLIX_BACKEND_NONE || topology->fsys_root_named)
    return nullptr;
  const char *path = getenv("PLIX_TOPOLOGY_FILE");
  return path && *path ? path : nullptr;
}

} // namespace

extern "C" {

void plix__topology_shape(plix_topology_t topology, int merge)
{
  plix_obj_t *root_slot = &topology->levels[0][0];
  if (merge)
    traverse(topology, root_slot, nullptr, nullptr, merge_useless_child, nullptr);
  // Every child is an object that insertion linked, so that many slots do.
  topology->children_block =
      static_cast<plix_obj_t *>(malloc((topology->nb_linked ? topology->nb_linked : 1) * sizeof(plix_obj_t)));
  PLIX_ASSERT(topology->children_block);
  plix_obj_t *block = topology->children_block;
  plix_connect(*root_slot, &block);
  build_levels(topology);
}

// The system's discovery has one exported name on every platform.
void plix_look_windows(plix_topology_t topology)
{
  // The binding hooks come first, whatever discovery finds.
  plix__os_install_hooks(topology);
  topology->membind_ops = plix__os_membind_ops();
  plix__os_look(topology);
}

int plix_topology_load(plix_topology_t topology)
{
  PLIX_ASSERT(topology);
  if (topology->is_loaded) {
    plix__topology_clear(topology);
    plix__topology_setup_defaults(topology);
    topology->is_loaded = 0;
  }

  free(topology->document_error);
  topology->document_error = nullptr;
  const char *env_document = environment_document(topology);
  // A document's topology is what the document says, as a description's is.
  topology->is_fake = topology->backend_type == PLIX_BACKEND_SYNTHETIC;
  if (topology->test_look) {
    topology->test_look(topology, topology->test_look_data);
  } else if (topology->backend_type == PLIX_BACKEND_SYNTHETIC) {
    plix_look_synthetic(topology);
  } else if (topology->backend_type == PLIX_BACKEND_DOCUMENT || env_document) {
    const char *path = env_document ? env_document : topology->document_path;
    if (look_document(topology, path, topology->document, topology->document_length) < 0) {
      const int error = errno;
      return fail_without_processors(topology, error);
    }
  } else {
    plix_look_windows(topology);
  }
  // The tree is reshaped from here on: the owners would no longer hold.
  free(topology->cpu_owner);
  topology->cpu_owner = nullptr;

  plix_obj_t *root_slot = &topology->levels[0][0];
  restrict_to_allowed(topology, root_slot);
  // The root's set is what the processor objects cover, so an empty one
  // means that discovery found none: such a tree would describe no machine.
  if (plix_cpuset_iszero(&(*root_slot)->cpuset))
    return fail_without_processors(topology);
  plix__cpukinds_settle(topology, &(*root_slot)->cpuset);
  plix__topology_shape(topology, 1);
  if (topology->backend_type == PLIX_BACKEND_DOCUMENT || env_document) {
    if (!regular_levels(topology)) {
      topology->document_error = strdup("the tree does not make one level of processors below the others");
      return fail_without_processors(topology, EINVAL);
    }
  }
  plix__devices_settle(topology);
  // Isolated processors that the tree lacks are none that work can go to.
  plix_cpuset_andset(&topology->isolated_cpuset, &(*root_slot)->cpuset);
  plix__memory_nodes_settle(topology);

  if (getenv("PLIX_DEBUG_CHECK"))
    plix_topology_check(topology);
  topology->is_loaded = 1;
  if (topology->capture_error) {
    errno = topology->capture_error;
    topology->capture_error = 0;
    return -1;
  }
  return 0;
}

} // extern "C"
