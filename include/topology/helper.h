/*
 * Convenience functions over the level queries, compiled into each caller.
 * They only read the topology, except plix_distribute and plix_partition,
 * which write the caller's array of sets.
 */
#ifndef PLIX_HELPER_H
#define PLIX_HELPER_H

#include "../topology.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The depth of type, or for an absent type the deepest level, from the root
 * down, whose type is not ordered below it. A type on several levels gives
 * the image of PLIX_TYPE_DEPTH_MULTIPLE, which is never a valid depth.
 */
static inline unsigned plix_get_type_depth_or_higher(plix_topology_t topology, plix_obj_type_t type)
{
  int depth = (int)plix_get_type_depth(topology, type);
  int maxorder = plix_get_type_order(type);
  struct plix_topology_info info;
  unsigned d;

  if (depth != PLIX_TYPE_DEPTH_UNKNOWN)
    return (unsigned)depth;
  plix_topology_get_info(topology, &info);
  for (d = 0; d < info.depth; d++) {
    plix_obj_type_t t = plix_get_depth_type(topology, d);
    if (t < PLIX_OBJ_TYPE_NONE && plix_get_type_order(t) > maxorder)
      return d - 1;
  }
  /* No level is ordered below the type: the deepest level is the closest. */
  return info.depth - 1;
}

static inline plix_obj_t plix_get_top_obj(plix_topology_t topology)
{
  return plix_get_obj_by_depth(topology, 0, 0);
}

static inline plix_obj_t plix_get_next_at_depth(plix_topology_t topology, unsigned depth, plix_obj_t prev)
{
  if (!prev)
    return plix_get_obj_by_depth(topology, depth, 0);
  if (prev->depth != depth)
    return NULL;
  return prev->next_cousin;
}

/* The index-th object of level depth among those wholly inside set. */
static inline plix_obj_t plix_get_nth_obj_in_cpuset_at_depth(plix_topology_t topology,
                                                             const plix_cpuset_t *set, unsigned depth,
                                                             unsigned index)
{
  unsigned count = 0;
  plix_obj_t obj = plix_get_obj_by_depth(topology, depth, 0);
  while (obj) {
    if (plix_cpuset_isincluded(&obj->cpuset, set)) {
      if (count == index)
        return obj;
      count++;
    }
    obj = obj->next_cousin;
  }
  return NULL;
}

static inline plix_obj_t plix_get_next_intersecting_at_depth(plix_topology_t topology,
                                                             const plix_cpuset_t *set, unsigned depth,
                                                             plix_obj_t prev)
{
  plix_obj_t next = plix_get_next_at_depth(topology, depth, prev);
  while (next && !plix_cpuset_intersects(set, &next->cpuset))
    next = next->next_cousin;
  return next;
}

static inline plix_obj_t plix_get_next_intersecting_of_type(plix_topology_t topology,
                                                            const plix_cpuset_t *set, plix_obj_type_t type,
                                                            plix_obj_t prev)
{
  int depth = (int)plix_get_type_depth(topology, type);
  if (depth == PLIX_TYPE_DEPTH_UNKNOWN || depth == PLIX_TYPE_DEPTH_MULTIPLE)
    return NULL;
  return plix_get_next_intersecting_at_depth(topology, set, (unsigned)depth, prev);
}

/*
 * Spreads n items over the subtree of root: sibling subtrees get counts that
 * differ by at most one, the larger ones first, and each item receives the
 * set of the object it lands on. cpuset must have room for n sets; a
 * negative n writes nothing.
 */
static inline void plix_distribute(plix_topology_t topology, plix_obj_t root, plix_cpuset_t *cpuset, int n)
{
  unsigned chunk, complete_chunks, i;
  plix_cpuset_t *cpusetp;

  if (n <= 0)
    return;
  if (!root->arity || n == 1) {
    int k;
    for (k = 0; k < n; k++)
      cpuset[k] = root->cpuset;
    return;
  }
  chunk = ((unsigned)n + root->arity - 1) / root->arity;
  complete_chunks = (unsigned)n % root->arity;
  if (!complete_chunks)
    complete_chunks = root->arity;
  cpusetp = cpuset;
  for (i = 0; i < complete_chunks; i++) {
    plix_distribute(topology, root->children[i], cpusetp, (int)chunk);
    cpusetp += chunk;
  }
  for (i = complete_chunks; i < root->arity; i++) {
    plix_distribute(topology, root->children[i], cpusetp, (int)(chunk - 1));
    cpusetp += chunk - 1;
  }
}

/*
 * plix_partition's count of what lies below obj: *units gets one for each
 * Core with processors and for each processor outside any Core, *procs one
 * for each processor (Proc object with a set). Recursion follows the tree,
 * whose depth the library bounds.
 */
static inline void plix__partition_count(plix_obj_t obj, int under_core, unsigned *units, unsigned *procs)
{
  unsigned i;

  if (plix_cpuset_iszero(&obj->cpuset))
    return;
  if (obj->type == PLIX_OBJ_CORE && !under_core) {
    (*units)++;
    under_core = 1;
  }
  if (obj->type == PLIX_OBJ_PROC) {
    (*procs)++;
    if (!under_core)
      (*units)++;
  }
  for (i = 0; i < obj->arity; i++)
    plix__partition_count(obj->children[i], under_core, units, procs);
}

/* The walk of plix_partition that hands out the units, or the processors, in tree order. */
struct plix__partition_s {
  int by_core;     /* the pieces are the units of plix__partition_count, else the processors */
  unsigned pieces; /* how many there are */
  unsigned n;      /* the sets */
  unsigned next;   /* the pieces handed out so far */
  plix_cpuset_t *sets;
};

static inline void plix__partition_give(struct plix__partition_s *walk, const plix_cpuset_t *piece)
{
  unsigned base = walk->pieces / walk->n, larger = walk->pieces % walk->n;
  unsigned k = walk->next++;
  unsigned long long r;

  if (walk->n > walk->pieces) {
    /* More sets than processors: processor k takes sets k, k + count, ... */
    for (r = k; r < walk->n; r += walk->pieces)
      walk->sets[r] = *piece;
    return;
  }
  /* The first `larger` runs hold base + 1 pieces, the others base (at least 1). */
  if (k < larger * (base + 1))
    r = k / (base + 1);
  else
    r = larger + (k - larger * (base + 1)) / base;
  plix_cpuset_orset(&walk->sets[r], piece);
}

static inline void plix__partition_walk(struct plix__partition_s *walk, plix_obj_t obj, int under_core)
{
  unsigned i;

  if (plix_cpuset_iszero(&obj->cpuset))
    return;
  if (walk->by_core && obj->type == PLIX_OBJ_CORE && !under_core) {
    plix__partition_give(walk, &obj->cpuset);
    under_core = 1;
  }
  if (obj->type == PLIX_OBJ_PROC && (!walk->by_core || !under_core))
    plix__partition_give(walk, &obj->cpuset);
  for (i = 0; i < obj->arity; i++)
    plix__partition_walk(walk, obj->children[i], under_core);
}

/*
 * Splits the processors below root into n sets that cover them, in tree
 * order, writing sets[0] to sets[n-1]. The unit is the core (a processor
 * outside any core is a unit of its own); with n at most the units, the
 * units are cut into n contiguous runs whose sizes differ by at most one
 * unit, the larger runs first, and each set is the processors of its run,
 * so that no core is split. With more sets than units but not more than
 * processors, the processors are cut the same way. With more sets than
 * processors, set r is processor r mod their count, in tree order. The sets
 * are disjoint while n is at most the processors. n = 0 writes nothing.
 * Returns 0, or -1 without writing when root is NULL or holds no processor.
 */
static inline int plix_partition(plix_topology_t topology, plix_obj_t root, plix_cpuset_t *sets, unsigned n)
{
  struct plix__partition_s walk;
  unsigned units = 0, procs = 0, i;

  (void)topology;
  if (!root)
    return -1;
  plix__partition_count(root, 0, &units, &procs);
  if (procs == 0)
    return -1;
  if (n == 0)
    return 0;
  walk.by_core = n <= units;
  walk.pieces = walk.by_core ? units : procs;
  walk.n = n;
  walk.next = 0;
  walk.sets = sets;
  if (n <= procs)
    for (i = 0; i < n; i++)
      plix_cpuset_zero(&sets[i]);
  plix__partition_walk(&walk, root, 0);
  return 0;
}

/*
 * Node sets and CPU sets. plix_cpuset_to_nodeset gives in nodes the NUMA
 * nodes (by os_index) whose processors meet cpus; on a machine without node
 * objects, node 0 when cpus is not empty. plix_cpuset_from_nodeset gives in
 * cpus the processors of the nodes of nodes; on a machine without node
 * objects, every processor when nodes holds node 0. Nodes without
 * processors meet no CPU set.
 */
/*
 * The NUMA node objects of the tree, level after level: the first for NULL,
 * else the one after obj; NULL after the last, and on a machine without
 * node objects or a topology never loaded.
 */
static inline plix_obj_t plix__next_node(plix_topology_t topology, plix_obj_t obj)
{
  struct plix_topology_info info;
  unsigned d;

  if (obj && obj->next_cousin)
    return obj->next_cousin;
  if (plix_topology_get_info(topology, &info) != 0)
    return NULL;
  for (d = obj ? obj->depth + 1 : 0; d < info.depth; d++)
    if (plix_get_depth_type(topology, d) == PLIX_OBJ_NODE)
      return plix_get_obj_by_depth(topology, d, 0);
  return NULL;
}

static inline void plix_cpuset_to_nodeset(plix_topology_t topology, const plix_cpuset_t *cpus,
                                          plix_nodeset_t *nodes)
{
  plix_obj_t obj = plix__next_node(topology, NULL);

  plix_cpuset_zero(nodes);
  if (!obj) {
    if (!plix_cpuset_iszero(cpus))
      plix_cpuset_set(nodes, 0);
    return;
  }
  for (; obj; obj = plix__next_node(topology, obj))
    if (obj->os_index >= 0 && plix_cpuset_intersects(&obj->cpuset, cpus))
      plix_cpuset_set(nodes, (unsigned)obj->os_index);
}

static inline void plix_cpuset_from_nodeset(plix_topology_t topology, plix_cpuset_t *cpus,
                                            const plix_nodeset_t *nodes)
{
  plix_obj_t obj = plix__next_node(topology, NULL);

  plix_cpuset_zero(cpus);
  if (!obj) {
    if (plix_cpuset_isset(nodes, 0) && plix_get_top_obj(topology))
      *cpus = plix_get_top_obj(topology)->cpuset;
    return;
  }
  for (; obj; obj = plix__next_node(topology, obj))
    if (obj->os_index >= 0 && plix_cpuset_isset(nodes, (unsigned)obj->os_index))
      plix_cpuset_orset(cpus, &obj->cpuset);
}

#ifdef __cplusplus
}
#endif

#endif /* PLIX_HELPER_H */
