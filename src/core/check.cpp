// The consistency checker: every property that a load promises, asserted
// through the public queries.
#include "core/internal.h"

extern "C" {

// Checks the tables first, then each level from the root down, then the bottom level. It reads
// depth and widths through the same queries as users do, so a wrong answer from a query fails here
// just as a wrong link does.
void plix_topology_check(plix_topology_t topology)
{
  for (int t = 0; t < PLIX_OBJ_TYPE_NONE; t++)
    PLIX_ASSERT(plix_get_order_type(plix_get_type_order(static_cast<plix_obj_type_t>(t))) == t);
  // Together the two loops show that types and orders map one to one, each table undoing the
  // other.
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
        // Comparing neighbours is enough to cover the level: each object matches the one before
        // it, back to the first, whose type is checked against the level's below.
        PLIX_ASSERT(plix__type_cmp(obj, prev) == PLIX_TYPE_EQUAL);
        PLIX_ASSERT(prev->next_cousin == obj);
        PLIX_ASSERT(obj->prev_cousin == prev);
      }
      if (obj->arity) {
        // With one child, first and last are the same object of rank 0, and the loop over k does
        // not run.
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
          // Siblings must also be neighbours on their level, with no other parent's child between
          // them.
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
    // Also catches an empty level, before width - 1 below could wrap around.
    PLIX_ASSERT(first);
    PLIX_ASSERT(first->prev_cousin == NULL);
    PLIX_ASSERT(plix_get_depth_type(topology, i) == first->type);
    int type_depth = static_cast<int>(plix_get_type_depth(topology, first->type));
    // A type found on several levels, such as caches at depths 2 and 3, has no single depth and
    // must answer PLIX_TYPE_DEPTH_MULTIPLE.
    PLIX_ASSERT(type_depth == static_cast<int>(i) || type_depth == PLIX_TYPE_DEPTH_MULTIPLE);
    plix_obj_t last = plix_get_obj_by_depth(topology, i, width - 1);
    PLIX_ASSERT(last);
    PLIX_ASSERT(last->next_cousin == NULL);
    // One index past the end must give NULL, not a stray object.
    PLIX_ASSERT(plix_get_obj_by_depth(topology, i, width) == NULL);
  }

  // The deepest level must hold processors alone, all without children.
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
