// Insertion of objects by CPU-set inclusion, the type order that places
// objects over the same processors, and the processor level.
#include <cstdio>
#include <cstdlib>

#include "internal.h"
#include "os.h"
#include "util.h"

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

// How obj1 relates to obj2. With use_bounds, the CPU bounds that insertion
// records reject disjoint pairs without reading the sets.
plix_obj_cmp_e plix_obj_cmp(plix_obj_t obj1, plix_obj_t obj2, bool use_bounds)
{
  int lo = 0, hi = PLIX_CPUSET_WORDS - 1;
  if (use_bounds) {
    const plix__obj_record *r1 = plix__record(obj1), *r2 = plix__record(obj2);
    if (r1->first_cpu < 0 || r2->first_cpu < 0 || r1->last_cpu < r2->first_cpu ||
        r2->last_cpu < r1->first_cpu)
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
  void end()
  {
    *tail = nullptr;
  }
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
    for (plix_obj_t child = cur->first_child; child && !(use_bounds && container);
         child = child->next_sibling) {
      switch (plix_obj_cmp(obj, child, use_bounds)) {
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

void plix_add_object(plix_topology_t topology, plix_obj_t obj)
{
  if (plix__valid_type(obj->type) && topology->ignored_types[obj->type] == PLIX_IGNORE_TYPE_ALWAYS) {
    plix__free_object(obj);
    return;
  }
  plix__obj_record *rec = plix__record(obj);
  plix__cpuset_bounds(&obj->cpuset, &rec->first_cpu, &rec->last_cpu);
  rec->children_last_cpu = -1;
  rec->last_nonempty_child = nullptr;
  // A loaded tree has been reshaped since its bookkeeping was kept.
  add_object(topology, plix__root(topology), obj, !topology->is_loaded);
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
