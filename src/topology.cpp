// The topology context: type order, lifecycle and configuration, insertion of
// objects by CPU-set inclusion, the load pipeline that normalises the tree and
// lays it out in levels, and the consistency checker.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "os.h"
#include "record-kinds.h"

namespace {

// Order rank of each type, and the type at each rank: inverse permutations.
const int obj_type_order[PLIX_OBJ_TYPE_NONE] = {0, 1, 3, 4, 5, 6, 7, 2};
const plix_obj_type_t obj_order_type[PLIX_OBJ_TYPE_NONE] = {
    PLIX_OBJ_SYSTEM, PLIX_OBJ_MACHINE, PLIX_OBJ_MISC, PLIX_OBJ_NODE,
    PLIX_OBJ_SOCKET, PLIX_OBJ_CACHE,   PLIX_OBJ_CORE, PLIX_OBJ_PROC,
};

enum plix_type_cmp_e { PLIX_TYPE_HIGHER = 0, PLIX_TYPE_DEEPER = 1, PLIX_TYPE_EQUAL = 2 };

enum plix_obj_cmp_e {
  PLIX_OBJ_EQUAL = 0,
  PLIX_OBJ_INCLUDED = 1,
  PLIX_OBJ_CONTAINS = 2,
  PLIX_OBJ_INTERSECTS = 3,
  PLIX_OBJ_DIFFERENT = 4
};

bool valid_type(plix_obj_type_t type)
{
  return static_cast<unsigned>(type) < PLIX_OBJ_TYPE_NONE;
}

plix_obj_t root_of(plix_topology_t topology)
{
  return topology->levels[0][0];
}

// Releases one object and what it owns; never its children nor userdata.
void free_object(plix_obj_t obj)
{
  if (obj->attr && (obj->type == PLIX_OBJ_SYSTEM || obj->type == PLIX_OBJ_MACHINE)) {
    free(obj->attr->machine.dmi_board_vendor);
    free(obj->attr->machine.dmi_board_name);
  }
  // A creator may have given the object an attribute record of its own.
  if (obj->attr != &plix__record(obj)->attr_storage)
    free(obj->attr);
  if (!plix__record(obj)->children_in_block)
    free(obj->children);
  if (!plix__record(obj)->in_pool)
    free(plix__record(obj));
}

// Releases obj and every object below it, following the insertion links.
void free_subtree(plix_obj_t obj)
{
  plix_obj_t child = obj->first_child;
  while (child) {
    plix_obj_t next = child->next_sibling;
    free_subtree(child);
    child = next;
  }
  free_object(obj);
}

// Lowest and highest CPU of a set, -1 for both when it is empty.
void cpuset_bounds(const plix_cpuset_t *set, int *first, int *last)
{
  // Scanned as pairs of words, from each end up to the first that is not
  // zero: most sets that insertion sees are small.
  auto pair = [set](int i) { return static_cast<uint64_t>(set->s[2 * i + 1]) << 32 | set->s[2 * i]; };
  int lo = 0, hi = PLIX_CPUSET_WORDS / 2 - 1;
  while (lo <= hi && !pair(lo))
    lo++;
  if (lo > hi) {
    *first = *last = -1;
    return;
  }
  while (!pair(hi))
    hi--;
  *first = lo * 64 + __builtin_ctzll(pair(lo));
  *last = hi * 64 + 63 - __builtin_clzll(pair(hi));
}

int word_of(int cpu)
{
  return cpu / PLIX_CPUSET_WORD_BITS;
}

// plix_cpuset_isincluded, reading only the words where obj has CPUs.
bool set_included(plix_obj_t obj, plix_obj_t super)
{
  const plix__obj_record *r = plix__record(obj);
  if (r->first_cpu < 0)
    return true;
  plix_cpuset_word_t outside = 0;
  for (int i = word_of(r->first_cpu); i <= word_of(r->last_cpu); i++)
    outside |= obj->cpuset.s[i] & ~super->cpuset.s[i];
  return !outside;
}

// plix_get_type_order without the call through the exported symbol: the
// level builder asks it several times for every object.
int type_order(plix_obj_type_t type)
{
  return valid_type(type) ? obj_type_order[type] : -1;
}

plix_type_cmp_e plix_type_cmp(plix_obj_t obj1, plix_obj_t obj2)
{
  int r1 = type_order(obj1->type);
  int r2 = type_order(obj2->type);
  if (r1 > r2)
    return PLIX_TYPE_DEEPER;
  if (r1 < r2)
    return PLIX_TYPE_HIGHER;
  unsigned d1, d2;
  if (obj1->type == PLIX_OBJ_CACHE) {
    d1 = obj1->attr->cache.depth;
    d2 = obj2->attr->cache.depth;
  } else if (obj1->type == PLIX_OBJ_MISC) {
    d1 = obj1->attr->misc.depth;
    d2 = obj2->attr->misc.depth;
  } else {
    return PLIX_TYPE_EQUAL;
  }
  if (d1 < d2)
    return PLIX_TYPE_DEEPER;
  if (d1 > d2)
    return PLIX_TYPE_HIGHER;
  return PLIX_TYPE_EQUAL;
}

// How obj1 relates to obj2. With use_bounds, the CPU bounds that insertion
// records reject disjoint pairs without reading the sets.
plix_obj_cmp_e plix_obj_cmp(plix_obj_t obj1, plix_obj_t obj2, bool use_bounds)
{
  int lo = 0, hi = PLIX_CPUSET_WORDS - 1;
  if (use_bounds) {
    const plix__obj_record *r1 = plix__record(obj1), *r2 = plix__record(obj2);
    if (r1->first_cpu < 0 || r2->first_cpu < 0 || r1->last_cpu < r2->first_cpu || r2->last_cpu < r1->first_cpu)
      return PLIX_OBJ_DIFFERENT;
    // Outside the two sets' bounds every word of both is zero.
    lo = word_of(r1->first_cpu < r2->first_cpu ? r1->first_cpu : r2->first_cpu);
    hi = word_of(r1->last_cpu > r2->last_cpu ? r1->last_cpu : r2->last_cpu);
  }
  // One pass over the words gives every relation at once.
  plix_cpuset_word_t any1 = 0, any2 = 0, only1 = 0, only2 = 0, both = 0;
  for (int i = lo; i <= hi; i++) {
    plix_cpuset_word_t a = obj1->cpuset.s[i], b = obj2->cpuset.s[i];
    any1 |= a;
    any2 |= b;
    only1 |= a & ~b;
    only2 |= b & ~a;
    both |= a & b;
  }
  if (!any1 || !any2)
    return PLIX_OBJ_DIFFERENT;
  if (!only1 && !only2) {
    switch (plix_type_cmp(obj1, obj2)) {
    case PLIX_TYPE_HIGHER:
      return PLIX_OBJ_CONTAINS;
    case PLIX_TYPE_DEEPER:
      return PLIX_OBJ_INCLUDED;
    default:
      return PLIX_OBJ_EQUAL;
    }
  }
  if (!only1)
    return PLIX_OBJ_INCLUDED;
  if (!only2)
    return PLIX_OBJ_CONTAINS;
  if (both)
    return PLIX_OBJ_INTERSECTS;
  return PLIX_OBJ_DIFFERENT;
}

// plix_cpuset_compar_first(obj, child) < 0: obj's lowest CPU is below
// child's, an empty set counting as above every CPU.
bool first_cpu_below(plix_obj_t obj, plix_obj_t child, bool use_bounds)
{
  if (!use_bounds)
    return plix_cpuset_compar_first(&obj->cpuset, &child->cpuset) < 0;
  int a = plix__record(obj)->first_cpu, b = plix__record(child)->first_cpu;
  if (a < 0)
    return false;
  return b < 0 || a < b;
}

// plix_obj_cmp(obj, child) for a child of the object that obj settles
// under: the descent has compared obj with each of them and found none that
// holds, equals or overlaps it, so each lies inside obj or apart from it.
// With the bounds the child's lowest CPU alone tells which.
plix_obj_cmp_e placement_cmp(plix_obj_t obj, plix_obj_t child, bool use_bounds)
{
  if (!use_bounds)
    return plix_obj_cmp(obj, child, false);
  int first = plix__record(child)->first_cpu;
  return first >= 0 && plix_cpuset_isset(&obj->cpuset, static_cast<unsigned>(first)) ? PLIX_OBJ_CONTAINS
                                                                                     : PLIX_OBJ_DIFFERENT;
}

// Builds an object's child list anew, keeping its append bookkeeping.
struct child_list {
  plix_obj_t owner;
  plix_obj_t *tail;
  plix__obj_record *rec;

  explicit child_list(plix_obj_t o) : owner(o), tail(&o->first_child), rec(plix__record(o))
  {
    rec->children_last_cpu = -1;
    rec->last_nonempty_child = nullptr;
  }
  void append(plix_obj_t child)
  {
    *tail = child;
    tail = &child->next_sibling;
    const plix__obj_record *c = plix__record(child);
    if (c->first_cpu >= 0) {
      rec->last_nonempty_child = child;
      if (c->last_cpu > rec->children_last_cpu)
        rec->children_last_cpu = c->last_cpu;
    }
  }
  void end() { *tail = nullptr; }
};

// Inserts obj somewhere below cur. The bookkeeping (bounds) is only trusted
// while the tree has been changed by insertion alone, i.e. before a load
// normalises it.
void add_object(plix_topology_t topology, plix_obj_t cur, plix_obj_t obj, bool use_bounds)
{
  plix__obj_record *orec = plix__record(obj);

  for (;;) {
    PLIX_ASSERT(use_bounds ? set_included(obj, cur) : plix_cpuset_isincluded(&obj->cpuset, &cur->cpuset));
    plix__obj_record *crec = plix__record(cur);

    // Every child lies below obj's lowest CPU: obj is disjoint from all of
    // them and goes after the last non-empty one, which is where the full
    // scan below would put it.
    if (use_bounds && orec->first_cpu > crec->children_last_cpu) {
      plix_obj_t after = crec->last_nonempty_child;
      if (after) {
        obj->next_sibling = after->next_sibling;
        after->next_sibling = obj;
      } else {
        obj->next_sibling = cur->first_child;
        cur->first_child = obj;
      }
      crec->last_nonempty_child = obj;
      crec->children_last_cpu = orec->last_cpu;
      topology->nb_linked++;
      return;
    }

    // Before a load the tree has been shaped by insertion alone, which keeps
    // siblings disjoint: past the child that holds obj no sibling can hold,
    // equal or overlap it, so the rest of the list need not be read.
    plix_obj_t container = nullptr;
    for (plix_obj_t child = cur->first_child; child && !(use_bounds && container); child = child->next_sibling) {
      switch (plix_obj_cmp(obj, child, use_bounds)) {
      case PLIX_OBJ_INCLUDED:
        if (container) {
          fprintf(stderr, "object included in several different objects!\n");
          free_object(obj);
          return;
        }
        container = child;
        break;
      case PLIX_OBJ_EQUAL:
        PLIX_ASSERT(plix_cpuset_isequal(&obj->cpuset, &child->cpuset));
        PLIX_ASSERT(obj->os_index == child->os_index);
        if (obj->type == PLIX_OBJ_CACHE && obj->attr->cache.memory_kB && child->attr->cache.memory_kB)
          PLIX_ASSERT(obj->attr->cache.memory_kB == child->attr->cache.memory_kB);
        free_object(obj);
        return;
      case PLIX_OBJ_INTERSECTS:
        fprintf(stderr, "object intersection without inclusion!\n");
        free_object(obj);
        return;
      default:
        break;
      }
    }
    if (!container)
      break;
    cur = container;
  }

  // Place obj below cur: it takes over the children it contains and stands
  // before the first remaining child whose lowest CPU is above its own.
  child_list cur_list(cur), obj_list(obj);
  bool put = false;
  plix_obj_t child = cur->first_child;
  while (child) {
    plix_obj_t next = child->next_sibling;
    switch (placement_cmp(obj, child, use_bounds)) {
    case PLIX_OBJ_CONTAINS:
      obj_list.append(child);
      break;
    case PLIX_OBJ_DIFFERENT:
      if (!put && first_cpu_below(obj, child, use_bounds)) {
        cur_list.append(obj);
        put = true;
      }
      cur_list.append(child);
      break;
    default:
      PLIX_ASSERT(!"unexpected object comparison after descent");
    }
    child = next;
  }
  if (!put)
    cur_list.append(obj);
  cur_list.end();
  obj_list.end();
  topology->nb_linked++;
}

// --- Load pipeline -----------------------------------------------------------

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

void get_proc_cpuset(plix_topology_t, plix_obj_t *slot, void *data)
{
  if ((*slot)->type == PLIX_OBJ_PROC)
    plix_cpuset_orset(static_cast<plix_cpuset_t *>(data), &(*slot)->cpuset);
}

void apply_cpuset(plix_topology_t, plix_obj_t *slot, void *data)
{
  plix_cpuset_andset(&(*slot)->cpuset, static_cast<const plix_cpuset_t *>(data));
}

void remove_empty(plix_topology_t topology, plix_obj_t *slot, void *)
{
  plix_obj_t obj = *slot;
  // The root stays even when no processor was found: level 0 always has it.
  if (obj == root_of(topology) || obj->type == PLIX_OBJ_NODE || !plix_cpuset_iszero(&obj->cpuset))
    return;
  *slot = obj->next_sibling;
  free_subtree(obj);
}

// Restricts the object's set to the processors found, then drops it if that
// leaves it empty: one walk does both, as the subtree of a dropped object
// needs neither.
void restrict_to_processors(plix_topology_t topology, plix_obj_t *slot, void *data)
{
  apply_cpuset(topology, slot, data);
  remove_empty(topology, slot, data);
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
    free_object(father);
  } else if (topology->ignored_types[child->type] == PLIX_IGNORE_TYPE_KEEP_STRUCTURE) {
    father->first_child = child->first_child;
    free_object(child);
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
  if (plix_type_cmp(root, obj) == PLIX_TYPE_EQUAL)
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
  free_object(obj);
}

// Lays out the levels below the root, from the state that setup_defaults
// leaves: level 0 holding the root, every other type at an unknown depth.
void build_levels(plix_topology_t topology)
{
  plix_obj_t root = root_of(topology);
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
      if (plix_type_cmp(top_obj, objs[i]) != PLIX_TYPE_EQUAL && find_same_type(top_obj, objs[i]))
        top_obj = objs[i];

    unsigned n_taken_objs = 0, n_new_objs = 0;
    for (unsigned i = 0; i < n_objs; i++) {
      if (plix_type_cmp(top_obj, objs[i]) == PLIX_TYPE_EQUAL) {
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
      if (plix_type_cmp(top_obj, objs[i]) == PLIX_TYPE_EQUAL) {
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
    depth = depth == PLIX_TYPE_DEPTH_UNKNOWN ? static_cast<int>(topology->nb_levels) : PLIX_TYPE_DEPTH_MULTIPLE;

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

void plix_topology_setup_defaults(plix_topology_t topology)
{
  for (unsigned i = 0; i < PLIX_DEPTH_MAX; i++) {
    topology->level_nbobjects[i] = 0;
    topology->levels[i] = nullptr;
  }
  for (int t = 0; t < PLIX_OBJ_TYPE_NONE; t++)
    topology->type_depth[t] = PLIX_TYPE_DEPTH_UNKNOWN;

  topology->nb_linked = 0;
  topology->children_block = nullptr;
  topology->nb_levels = 1;
  topology->levels[0] = static_cast<plix_obj_t *>(malloc(2 * sizeof(plix_obj_t)));
  PLIX_ASSERT(topology->levels[0]);
  topology->level_nbobjects[0] = 1;
  topology->type_depth[PLIX_OBJ_SYSTEM] = 0;

  // At depth 0, index 0, rank 0 and with cleared attributes, as allocated.
  plix_obj_t root = plix_alloc_object(PLIX_OBJ_SYSTEM, 0);
  plix_cpuset_fill(&root->cpuset);
  cpuset_bounds(&root->cpuset, &plix__record(root)->first_cpu, &plix__record(root)->last_cpu);
  topology->levels[0][0] = root;
  topology->levels[0][1] = nullptr;
}

void plix_backend_exit(plix_topology_t topology)
{
  if (topology->backend_type == PLIX_BACKEND_SYNTHETIC)
    plix_backend_synthetic_exit(topology);
  PLIX_ASSERT(topology->backend_type == PLIX_BACKEND_NONE);
}

// Releases every object and level array. The tree is walked through its
// insertion links, which hold every object whether or not levels were built.
void plix_topology_clear(plix_topology_t topology)
{
  if (topology->levels[0] && topology->levels[0][0])
    free_subtree(topology->levels[0][0]);
  for (unsigned i = 0; i < topology->nb_levels && i < PLIX_DEPTH_MAX; i++) {
    free(topology->levels[i]);
    topology->levels[i] = nullptr;
  }
  free(topology->children_block);
  topology->children_block = nullptr;
  // Last: the objects freed above may live in it.
  free(topology->object_pool);
  topology->object_pool = nullptr;
  topology->object_pool_size = topology->object_pool_used = 0;
  plix__clear_record_choice(topology);
}

bool settable_ignore_type(plix_obj_type_t type)
{
  return valid_type(type) && type != PLIX_OBJ_SYSTEM && type != PLIX_OBJ_PROC;
}

} // namespace

extern "C" {

int plix_get_type_order(plix_obj_type_t type)
{
  return type_order(type);
}

plix_obj_type_t plix_get_order_type(int order)
{
  if (order < 0 || order >= PLIX_OBJ_TYPE_NONE)
    return static_cast<plix_obj_type_t>(PLIX_OBJ_TYPE_NONE);
  return obj_order_type[order];
}

unsigned plix_get_api_version(void)
{
  return PLIX_API_VERSION;
}

int plix_topology_init(plix_topology_t *topologyp)
{
  plix_topology_t topology = static_cast<plix_topology_t>(calloc(1, sizeof(struct plix_topology)));
  if (!topology)
    return -1;
  // calloc leaves a context that is not loaded, has no flags, no back end
  // (PLIX_BACKEND_NONE), no binding hooks and ignores no type
  // (PLIX_IGNORE_TYPE_NEVER); only Misc objects differ, merged by default.
  topology->ignored_types[PLIX_OBJ_MISC] = PLIX_IGNORE_TYPE_KEEP_STRUCTURE;
  plix_topology_setup_defaults(topology);
  *topologyp = topology;
  return 0;
}

void plix_topology_destroy(plix_topology_t topology)
{
  if (!topology)
    return;
  plix_topology_clear(topology);
  plix_backend_exit(topology);
  free(topology->fsys_root);
  free(topology);
}

int plix_topology_set_flags(plix_topology_t topology, unsigned long flags)
{
  topology->flags = static_cast<unsigned>(flags);
  return 0;
}

int plix_topology_set_xml(plix_topology_t, const char *)
{
  return -1;
}

int plix_topology_set_fsys_root(plix_topology_t topology, const char *fsys_root_path)
{
  // A root that cannot be read would load a machine of no processor: refused
  // now, the context unchanged.
  if (fsys_root_path && plix__os_check_fsys_root(fsys_root_path) < 0)
    return -1;
  char *copy = nullptr;
  if (fsys_root_path) {
    copy = strdup(fsys_root_path);
    if (!copy) {
      errno = ENOMEM;
      return -1;
    }
  }
  free(topology->fsys_root);
  topology->fsys_root = copy;
  plix_backend_exit(topology);
  return 0;
}

int plix_topology_set_synthetic(plix_topology_t topology, const char *description)
{
  plix_backend_exit(topology);
  return plix_backend_synthetic_init(topology, description);
}

int plix_topology_ignore_type(plix_topology_t topology, plix_obj_type_t type)
{
  if (!settable_ignore_type(type))
    return -1;
  topology->ignored_types[type] = PLIX_IGNORE_TYPE_ALWAYS;
  return 0;
}

int plix_topology_ignore_type_keep_structure(plix_topology_t topology, plix_obj_type_t type)
{
  if (!settable_ignore_type(type))
    return -1;
  topology->ignored_types[type] = PLIX_IGNORE_TYPE_KEEP_STRUCTURE;
  return 0;
}

int plix_topology_ignore_all_keep_structure(plix_topology_t topology)
{
  for (int t = 0; t < PLIX_OBJ_TYPE_NONE; t++)
    if (settable_ignore_type(static_cast<plix_obj_type_t>(t)))
      topology->ignored_types[t] = PLIX_IGNORE_TYPE_KEEP_STRUCTURE;
  return 0;
}

int plix_topology_get_info(plix_topology_t topology, struct plix_topology_info *info)
{
  info->depth = topology->nb_levels;
  info->is_fake = topology->is_fake;
  return 0;
}

void plix_topology_set_test_discovery(plix_topology_t topology, void (*look)(plix_topology_t, void *), void *data)
{
  topology->test_look = look;
  topology->test_look_data = data;
}

void plix_add_object(plix_topology_t topology, plix_obj_t obj)
{
  if (valid_type(obj->type) && topology->ignored_types[obj->type] == PLIX_IGNORE_TYPE_ALWAYS) {
    free_object(obj);
    return;
  }
  plix__obj_record *rec = plix__record(obj);
  cpuset_bounds(&obj->cpuset, &rec->first_cpu, &rec->last_cpu);
  rec->children_last_cpu = -1;
  rec->last_nonempty_child = nullptr;
  // A loaded tree has been reshaped since its bookkeeping was kept.
  add_object(topology, root_of(topology), obj, !topology->is_loaded);
}

void plix_setup_proc_level(plix_topology_t topology, unsigned nb_processors, plix_cpuset_t *online_cpuset)
{
  unsigned count = 0;
  for (unsigned cpu = 0; count < nb_processors && cpu < PLIX_CPUSET_MAX_CPUS; cpu++) {
    if (online_cpuset && !plix_cpuset_isset(online_cpuset, cpu))
      continue;
    plix_obj_t obj = plix_alloc_object(PLIX_OBJ_PROC, static_cast<int>(cpu));
    plix_cpuset_cpu(&obj->cpuset, cpu);
    plix_add_object(topology, obj);
    count++;
  }
}

unsigned plix_fallback_nbprocessors(void)
{
  return plix__os_nbprocessors();
}

// The system's discovery has one exported name on every platform.
void plix_look_windows(plix_topology_t topology)
{
  // The binding hooks come first, whatever discovery finds.
  plix__os_install_hooks(topology);
  plix__os_look(topology);
}

int plix_topology_load(plix_topology_t topology)
{
  PLIX_ASSERT(topology);
  if (topology->is_loaded) {
    plix_topology_clear(topology);
    plix_topology_setup_defaults(topology);
    topology->is_loaded = 0;
  }

  if (topology->test_look)
    topology->test_look(topology, topology->test_look_data);
  else if (topology->backend_type == PLIX_BACKEND_SYNTHETIC)
    plix_look_synthetic(topology);
  else
    plix_look_windows(topology);

  plix_obj_t *root_slot = &topology->levels[0][0];
  plix_cpuset_t *root_set = &(*root_slot)->cpuset;
  plix_cpuset_zero(root_set);
  traverse(topology, root_slot, nullptr, get_proc_cpuset, nullptr, root_set);
  traverse(topology, root_slot, restrict_to_processors, restrict_to_processors, nullptr, root_set);
  traverse(topology, root_slot, nullptr, nullptr, merge_useless_child, nullptr);
  // Every child is an object that insertion linked, so that many slots do.
  topology->children_block =
      static_cast<plix_obj_t *>(malloc((topology->nb_linked ? topology->nb_linked : 1) * sizeof(plix_obj_t)));
  PLIX_ASSERT(topology->children_block);
  plix_obj_t *block = topology->children_block;
  plix_connect(*root_slot, &block);
  build_levels(topology);

  if (getenv("PLIX_DEBUG_CHECK"))
    plix_topology_check(topology);
  topology->is_loaded = 1;
  return 0;
}

void plix_topology_check(plix_topology_t topology)
{
  for (int t = 0; t < PLIX_OBJ_TYPE_NONE; t++)
    PLIX_ASSERT(plix_get_order_type(plix_get_type_order(static_cast<plix_obj_type_t>(t))) == t);
  for (int r = 0; r < PLIX_OBJ_TYPE_NONE; r++)
    PLIX_ASSERT(plix_get_type_order(plix_get_order_type(r)) == r);

  struct plix_topology_info info;
  PLIX_ASSERT(plix_topology_get_info(topology, &info) >= 0);
  PLIX_ASSERT(plix_get_depth_nbobjs(topology, 0) == 1);
  plix_obj_t root = plix_get_obj_by_depth(topology, 0, 0);
  PLIX_ASSERT(root);
  PLIX_ASSERT(root->type == PLIX_OBJ_SYSTEM);

  for (unsigned i = 0; i < info.depth; i++) {
    unsigned width = plix_get_depth_nbobjs(topology, i);
    for (unsigned j = 0; j < width; j++) {
      plix_obj_t obj = plix_get_obj_by_depth(topology, i, j);
      PLIX_ASSERT(obj);
      PLIX_ASSERT(obj->depth == i);
      PLIX_ASSERT(obj->logical_index == j);
      if (j > 0) {
        plix_obj_t prev = plix_get_obj_by_depth(topology, i, j - 1);
        PLIX_ASSERT(plix_type_cmp(obj, prev) == PLIX_TYPE_EQUAL);
        PLIX_ASSERT(prev->next_cousin == obj);
        PLIX_ASSERT(obj->prev_cousin == prev);
      }
      if (obj->arity) {
        PLIX_ASSERT(obj->first_child->sibling_rank == 0);
        PLIX_ASSERT(obj->first_child == obj->children[0]);
        PLIX_ASSERT(obj->first_child->prev_sibling == NULL);
        PLIX_ASSERT(obj->last_child->sibling_rank == obj->arity - 1);
        PLIX_ASSERT(obj->last_child == obj->children[obj->arity - 1]);
        PLIX_ASSERT(obj->last_child->next_sibling == NULL);
        for (unsigned k = 1; k < obj->arity; k++) {
          PLIX_ASSERT(obj->children[k]->sibling_rank == k);
          PLIX_ASSERT(obj->children[k - 1]->next_sibling == obj->children[k]);
          PLIX_ASSERT(obj->children[k]->prev_sibling == obj->children[k - 1]);
          PLIX_ASSERT(obj->children[k - 1]->next_cousin == obj->children[k]);
          PLIX_ASSERT(obj->children[k]->prev_cousin == obj->children[k - 1]);
        }
      } else {
        PLIX_ASSERT(obj->children == NULL);
        PLIX_ASSERT(obj->first_child == NULL);
        PLIX_ASSERT(obj->last_child == NULL);
      }
    }
    plix_obj_t first = plix_get_obj_by_depth(topology, i, 0);
    PLIX_ASSERT(first);
    PLIX_ASSERT(first->prev_cousin == NULL);
    PLIX_ASSERT(plix_get_depth_type(topology, i) == first->type);
    int type_depth = static_cast<int>(plix_get_type_depth(topology, first->type));
    PLIX_ASSERT(type_depth == static_cast<int>(i) || type_depth == PLIX_TYPE_DEPTH_MULTIPLE);
    plix_obj_t last = plix_get_obj_by_depth(topology, i, width - 1);
    PLIX_ASSERT(last);
    PLIX_ASSERT(last->next_cousin == NULL);
    PLIX_ASSERT(plix_get_obj_by_depth(topology, i, width) == NULL);
  }

  unsigned last_width = plix_get_depth_nbobjs(topology, info.depth - 1);
  PLIX_ASSERT(last_width > 0);
  for (unsigned j = 0; j < last_width; j++) {
    plix_obj_t obj = plix_get_obj_by_depth(topology, info.depth - 1, j);
    PLIX_ASSERT(obj);
    PLIX_ASSERT(obj->type == PLIX_OBJ_PROC);
    PLIX_ASSERT(obj->arity == 0);
    PLIX_ASSERT(obj->children == NULL);
  }
}

} // extern "C"
