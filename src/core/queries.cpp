// Level queries and CPU-set searches on a loaded topology. Nothing here
// allocates or changes the topology, so any number of threads may call it on
// a topology that nobody reloads meanwhile.
#include "core/internal.h"
#include "core/util.h"

namespace {

// Covers set with the largest objects that match parts of it exactly. With packages 0-3 and 4-7
// and cores of two processors, 0-5 gives the first package and then core 4-5. The whole recursion
// shares res and max; set must be non-empty and within current, with room for at least one object.
int get_cpuset_objs(plix_obj_t current, const plix_cpuset_t *set, plix_obj_t **res, int *max)
{
  PLIX_ASSERT(*max > 0);
  if (plix_cpuset_isequal(&current->cpuset, set)) {
    **res = current;
    (*res)++;
    (*max)--;
    return 1;
  }
  int gotten = 0;
  for (unsigned i = 0; i < current->arity; i++) {
    // Each child is asked only for its own share, so the equality test can succeed further down.
    plix_cpuset_t sub = *set;
    plix_cpuset_andset(&sub, &current->children[i]->cpuset);
    if (plix_cpuset_iszero(&sub))
      continue;
    gotten += get_cpuset_objs(current->children[i], &sub, res, max);
    // Once the array is full, going on to the next child would break the assertion at the top.
    if (!*max)
      break;
  }
  return gotten;
}

} // namespace

extern "C" {

unsigned plix_get_type_depth(plix_topology_t topology, plix_obj_type_t type)
{
  if (!plix__valid_type(type))
    return static_cast<unsigned>(PLIX_TYPE_DEPTH_UNKNOWN);
  // A negative depth becomes a huge unsigned number, which the depth queries refuse as out of
  // range.
  return static_cast<unsigned>(topology->type_depth[type]);
}

plix_obj_type_t plix_get_depth_type(plix_topology_t topology, unsigned depth)
{
  // An empty level has no first object to take the type from.
  if (depth >= topology->nb_levels || !topology->level_nbobjects[depth])
    return static_cast<plix_obj_type_t>(PLIX_OBJ_TYPE_NONE);
  return topology->levels[depth][0]->type;
}

unsigned plix_get_depth_nbobjs(plix_topology_t topology, unsigned depth)
{
  if (depth >= topology->nb_levels)
    return 0;
  return topology->level_nbobjects[depth];
}

plix_obj_t plix_get_obj_by_depth(plix_topology_t topology, unsigned depth, unsigned index)
{
  if (depth >= topology->nb_levels || index >= topology->level_nbobjects[depth])
    return nullptr;
  return topology->levels[depth][index];
}

// Climbs from src and stores the objects of its level ring by ring. For core 0 in packages with
// cores {0,1} and {2,3} the order is 1, 2, 3. src itself is not stored, being included in parent
// from the start.
int plix_get_closest_objs(plix_topology_t topology, plix_obj_t src, plix_obj_t *objs, int max)
{
  if (!src || max <= 0 || src->depth >= topology->nb_levels)
    return 0;
  plix_obj_t *candidates = topology->levels[src->depth];
  unsigned n = topology->level_nbobjects[src->depth];
  int stored = 0;
  plix_obj_t parent = src;
  while (stored < max) {
    plix_obj_t next = parent->father;
    if (!next)
      break;
    // A father over the same processors adds no ring, so the climb goes on without a scan.
    if (plix_cpuset_isequal(&next->cpuset, &parent->cpuset)) {
      parent = next;
      continue;
    }
    // The ring of objects inside next but not inside the smaller parent.
    for (unsigned i = 0; i < n; i++) {
      plix_obj_t obj = candidates[i];
      if (plix_cpuset_isincluded(&obj->cpuset, &next->cpuset) &&
          !plix_cpuset_isincluded(&obj->cpuset, &parent->cpuset)) {
        objs[stored++] = obj;
        if (stored == max)
          return stored;
      }
    }
    parent = next;
  }
  return stored;
}

int plix_get_cpuset_objs(plix_topology_t topology, const plix_cpuset_t *set, plix_obj_t *objs, int max)
{
  plix_obj_t root = plix_get_obj_by_depth(topology, 0, 0);
  // Processors outside the machine give -1, which callers can tell from the 0 of a request that
  // stores nothing.
  if (!plix_cpuset_isincluded(set, &root->cpuset))
    return -1;
  // An empty request is covered by nothing, even when the machine is empty.
  if (max < 1 || plix_cpuset_iszero(set))
    return 0;
  plix_obj_t *cursor = objs;
  int remaining = max;
  return get_cpuset_objs(root, set, &cursor, &remaining);
}

// Goes down while one child holds all of set, so {1,2} over cores {0,1} and {2,3} stops at their
// parent. Among nested objects with equal sets the deepest is returned. set has to lie within
// root, which is not checked: root comes back when no child holds it.
plix_obj_t plix__covering_object(plix_obj_t root, const plix_cpuset_t *set)
{
  plix_obj_t obj = root;
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (unsigned i = 0; i < obj->arity; i++)
      if (plix_cpuset_isincluded(set, &obj->children[i]->cpuset)) {
        obj = obj->children[i];
        deeper = true;
        break;
      }
  }
  return obj;
}

} // extern "C"
