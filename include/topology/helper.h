/*
 * Convenience functions over the level queries, compiled into each caller.
 * They only read the topology, except plix_distribute, which writes the
 * caller's array of sets.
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
 * Node sets and CPU sets. plix_cpuset_to_nodeset gives in nodes the NUMA
 * nodes (by os_index) whose processors meet cpus; on a machine without node
 * objects, node 0 when cpus is not empty. plix_cpuset_from_nodeset gives in
 * cpus the processors of the nodes of nodes; on a machine without node
 * objects, every processor when nodes holds node 0. Nodes without
 * processors meet no CPU set.
 */
static inline void plix_cpuset_to_nodeset(plix_topology_t topology, const plix_cpuset_t *cpus,
                                          plix_nodeset_t *nodes)
{
  struct plix_topology_info info;
  unsigned d;
  int found = 0;

  plix_cpuset_zero(nodes);
  plix_topology_get_info(topology, &info);
  for (d = 0; d < info.depth; d++) {
    plix_obj_t obj;
    if (plix_get_depth_type(topology, d) != PLIX_OBJ_NODE)
      continue;
    found = 1;
    for (obj = plix_get_obj_by_depth(topology, d, 0); obj; obj = obj->next_cousin)
      if (obj->os_index >= 0 && plix_cpuset_intersects(&obj->cpuset, cpus))
        plix_cpuset_set(nodes, (unsigned)obj->os_index);
  }
  if (!found && !plix_cpuset_iszero(cpus))
    plix_cpuset_set(nodes, 0);
}

static inline void plix_cpuset_from_nodeset(plix_topology_t topology, plix_cpuset_t *cpus,
                                            const plix_nodeset_t *nodes)
{
  struct plix_topology_info info;
  unsigned d;
  int found = 0;

  plix_cpuset_zero(cpus);
  plix_topology_get_info(topology, &info);
  for (d = 0; d < info.depth; d++) {
    plix_obj_t obj;
    if (plix_get_depth_type(topology, d) != PLIX_OBJ_NODE)
      continue;
    found = 1;
    for (obj = plix_get_obj_by_depth(topology, d, 0); obj; obj = obj->next_cousin)
      if (obj->os_index >= 0 && plix_cpuset_isset(nodes, (unsigned)obj->os_index))
        plix_cpuset_orset(cpus, &obj->cpuset);
  }
  if (!found && plix_cpuset_isset(nodes, 0))
    *cpus = plix_get_top_obj(topology)->cpuset;
}

#ifdef __cplusplus
}
#endif

#endif /* PLIX_HELPER_H */
