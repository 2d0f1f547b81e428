// Insertion of objects by CPU-set inclusion, the type order that places
// objects over the same processors, and the processor level.
#include <cstdio>
#include <cstdlib>

#include "core/internal.h"
#include "core/os.h"
#include "core/util.h"

namespace {

// The type at each order rank: the inverse of plix__obj_type_order.
const plix_obj_type_t obj_order_type[PLIX_OBJ_TYPE_NONE] = {
    PLIX_OBJ_SYSTEM, PLIX_OBJ_MACHINE, PLIX_OBJ_MISC, PLIX_OBJ_NODE,
    PLIX_OBJ_SOCKET, PLIX_OBJ_CACHE,   PLIX_OBJ_CORE, PLIX_OBJ_PROC,
};

enum plix_obj_cmp_e {
  PLIX_OBJ_EQUAL = 0,
  PLIX_OBJ_INCLUDED = 1,
  PLIX_OBJ_CONTAINS = 2,
  PLIX_OBJ_INTERSECTS = 3,
  PLIX_OBJ_DIFFERENT = 4
};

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

// Calls fn(cpu) for each CPU of the object's set, in increasing order.
template <typename Fn>
void for_each_cpu(plix_obj_t obj, Fn fn)
{
  const plix__obj_record *r = plix__record(obj);
  if (r->first_cpu < 0)
    return;
  for (int w = word_of(r->first_cpu); w <= word_of(r->last_cpu); w++)
    for (plix_cpuset_word_t bits = obj->cpuset.s[w]; bits; bits &= bits - 1)
      fn(w * PLIX_CPUSET_WORD_BITS + __builtin_ctz(bits));
}

// --- Insertion into a loaded tree --------------------------------------------
//
// A load reshapes the tree (sets restricted, objects merged), so what
// discovery's insertion keeps no longer holds there: each list of children
// is read whole.

// How obj1 relates to obj2.
plix_obj_cmp_e plix_obj_cmp(plix_obj_t obj1, plix_obj_t obj2)
{
  // One pass over the words gives every relation at once.
  plix_cpuset_word_t any1 = 0, any2 = 0, only1 = 0, only2 = 0, both = 0;
  for (int i = 0; i < PLIX_CPUSET_WORDS; i++) {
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
    switch (plix__type_cmp(obj1, obj2)) {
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

// Builds an object's child list anew.
struct child_list {
  plix_obj_t *tail;

  explicit child_list(plix_obj_t o) : tail(&o->first_child) {}
  void append(plix_obj_t child)
  {
    *tail = child;
    tail = &child->next_sibling;
  }
  void end()
  {
    *tail = nullptr;
  }
};

// Inserts obj somewhere below cur, in a loaded tree.
void add_object(plix_topology_t topology, plix_obj_t cur, plix_obj_t obj)
{
  for (;;) {
    PLIX_ASSERT(plix_cpuset_isincluded(&obj->cpuset, &cur->cpuset));
    plix_obj_t container = nullptr;
    for (plix_obj_t child = cur->first_child; child; child = child->next_sibling) {
      switch (plix_obj_cmp(obj, child)) {
      case PLIX_OBJ_INCLUDED:
        if (container) {
          fprintf(stderr, "object included in several different objects!\n");
          plix__free_object(obj);
          return;
        }
        container = child;
        break;
      case PLIX_OBJ_EQUAL:
        PLIX_ASSERT(plix_cpuset_isequal(&obj->cpuset, &child->cpuset));
        PLIX_ASSERT(obj->os_index == child->os_index);
        if (obj->type == PLIX_OBJ_CACHE && obj->attr->cache.memory_kB && child->attr->cache.memory_kB)
          PLIX_ASSERT(obj->attr->cache.memory_kB == child->attr->cache.memory_kB);
        plix__free_object(obj);
        return;
      case PLIX_OBJ_INTERSECTS:
        fprintf(stderr, "object intersection without inclusion!\n");
        plix__free_object(obj);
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
    switch (plix_obj_cmp(obj, child)) {
    case PLIX_OBJ_CONTAINS:
      obj_list.append(child);
      break;
    case PLIX_OBJ_DIFFERENT:
      if (!put && plix_cpuset_compar_first(&obj->cpuset, &child->cpuset) < 0) {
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

// --- Insertion during discovery ----------------------------------------------
//
// Until the load, the tree has been shaped by insertion alone: siblings are
// disjoint, ordered by their lowest CPU with the empty ones last, and
// insertion keeps father, prev_sibling and last_child besides the links that
// the load reads (it links them all anew).

// Unlinks child from its father's list.
void unlink_child(plix_obj_t father, plix_obj_t child)
{
  if (child->prev_sibling)
    child->prev_sibling->next_sibling = child->next_sibling;
  else
    father->first_child = child->next_sibling;
  if (child->next_sibling)
    child->next_sibling->prev_sibling = child->prev_sibling;
  else
    father->last_child = child->prev_sibling;
  child->prev_sibling = child->next_sibling = nullptr;
}

// Links child into father's list after the sibling after, first when NULL.
void link_after(plix_obj_t father, plix_obj_t after, plix_obj_t child)
{
  child->father = father;
  child->prev_sibling = after;
  child->next_sibling = after ? after->next_sibling : father->first_child;
  if (child->next_sibling)
    child->next_sibling->prev_sibling = child;
  else
    father->last_child = child;
  if (after)
    after->next_sibling = child;
  else
    father->first_child = child;
}

// Inserts obj during discovery, finding its place from its processors: the
// objects over one processor form a chain from the root down to the deepest
// one, so obj's father is on the chain of its lowest processor, and the
// children it takes over are those over its processors. The cost follows
// the number of obj's processors and the depth, whatever the numbering;
// only the place among the father's children is searched, from the end,
// where objects inserted in the order of their processors go.
void add_object_by_cpus(plix_topology_t topology, plix_obj_t obj)
{
  plix_obj_t root = plix__root(topology);
  const plix__obj_record *orec = plix__record(obj);
  plix_obj_t *owner = topology->cpu_owner;
  auto deepest = [&](int cpu) { return owner[cpu] ? owner[cpu] : root; };

  if (orec->first_cpu < 0) {
    // Apart from every object: after all of the root's children.
    link_after(root, root->last_child, obj);
    topology->nb_linked++;
    return;
  }

  // The father: the deepest object on the chain that holds obj, an equal set
  // going to the higher type.
  plix_obj_t father = deepest(orec->first_cpu);
  while (father != root) {
    if (set_included(obj, father)) {
      if (!plix_cpuset_isequal(&obj->cpuset, &father->cpuset))
        break;
      plix__type_cmp_e cmp = plix__type_cmp(obj, father);
      if (cmp == PLIX_TYPE_DEEPER)
        break;
      if (cmp == PLIX_TYPE_EQUAL) {
        PLIX_ASSERT(obj->os_index == father->os_index);
        if (obj->type == PLIX_OBJ_CACHE && obj->attr->cache.memory_kB && father->attr->cache.memory_kB)
          PLIX_ASSERT(obj->attr->cache.memory_kB == father->attr->cache.memory_kB);
        plix__free_object(obj);
        return;
      }
    }
    father = father->father;
  }

  // The father's children over obj's processors must lie inside obj: obj
  // takes them over, in their order, which is that of their lowest CPUs.
  plix_cpuset_t taken_cpus;
  plix_cpuset_zero(&taken_cpus);
  plix_obj_t taken_first = nullptr, taken_last = nullptr;
  bool intersects = false;
  for_each_cpu(obj, [&](int cpu) {
    if (intersects || plix_cpuset_isset(&taken_cpus, static_cast<unsigned>(cpu)))
      return;
    plix_obj_t child = deepest(cpu);
    if (child == father)
      return;
    while (child->father != father)
      child = child->father;
    if (!set_included(child, obj)) {
      intersects = true;
      return;
    }
    plix_cpuset_orset(&taken_cpus, &child->cpuset);
    // Chained through next_cousin until they move below obj.
    child->next_cousin = nullptr;
    if (taken_last)
      taken_last->next_cousin = child;
    else
      taken_first = child;
    taken_last = child;
  });
  if (intersects) {
    fprintf(stderr, "object intersection without inclusion!\n");
    plix__free_object(obj);
    return;
  }
  for (plix_obj_t c = taken_first, next; c; c = next) {
    next = c->next_cousin;
    c->next_cousin = nullptr;
    unlink_child(father, c);
    link_after(obj, obj->last_child, c);
  }

  // Before the first remaining child whose lowest CPU is above obj's, an
  // empty set counting as above every CPU.
  plix_obj_t after = father->last_child;
  while (after && (plix__record(after)->first_cpu < 0 || plix__record(after)->first_cpu > orec->first_cpu))
    after = after->prev_sibling;
  link_after(father, after, obj);

  // obj is now the deepest object over the processors that no child of it holds.
  for_each_cpu(obj, [&](int cpu) {
    if (!plix_cpuset_isset(&taken_cpus, static_cast<unsigned>(cpu)))
      owner[cpu] = obj;
  });
  topology->nb_linked++;
}

} // namespace

extern "C" {

int plix_get_type_order(plix_obj_type_t type)
{
  return plix__type_order(type);
}

plix_obj_type_t plix_get_order_type(int order)
{
  if (order < 0 || order >= PLIX_OBJ_TYPE_NONE)
    return static_cast<plix_obj_type_t>(PLIX_OBJ_TYPE_NONE);
  return obj_order_type[order];
}

int plix__type_kept(plix_topology_t topology, plix_obj_type_t type)
{
  if (topology->ignored_types[type] == PLIX_IGNORE_TYPE_ALWAYS)
    return 0;
  return !(topology->flags & PLIX_FLAGS_PROCESSORS_ONLY) || type == PLIX_OBJ_SYSTEM || type == PLIX_OBJ_PROC;
}

void plix_add_object(plix_topology_t topology, plix_obj_t obj)
{
  if (plix__valid_type(obj->type) && !plix__type_kept(topology, obj->type)) {
    plix__free_object(obj);
    return;
  }
  plix__obj_record *rec = plix__record(obj);
  plix__cpuset_bounds(&obj->cpuset, &rec->first_cpu, &rec->last_cpu);
  if (topology->is_loaded) {
    add_object(topology, plix__root(topology), obj);
    return;
  }
  if (!topology->cpu_owner) {
    // Until the load: the tree holds no object yet, or only objects that
    // this path placed, which set their owners.
    topology->cpu_owner = static_cast<plix_obj_t *>(calloc(PLIX_CPUSET_MAX_CPUS, sizeof(plix_obj_t)));
    PLIX_ASSERT(topology->cpu_owner);
  }
  add_object_by_cpus(topology, obj);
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

} // extern "C"
