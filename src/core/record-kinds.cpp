/*
 * Choosing the kinds of records that give every branch the same levels (see
 * record-kinds.h), piece by piece (record-choice.h), and the context's notes
 * of what the choice left out.
 */
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <new>
#include <vector>

#include "core/record-choice.h"

namespace plix__records {

namespace {

/* Cores first: the finest grouping is what placement uses most, and a
 * coarser grouping that contradicts it is the likelier to be wrong. */
int priority(const Kind &kind)
{
  switch (kind.type) {
  case PLIX_OBJ_CORE:
    return 0;
  case PLIX_OBJ_CACHE:
    return 1;
  case PLIX_OBJ_SOCKET:
    return 2;
  case PLIX_OBJ_NODE:
    return 3;
  default:
    return 4;
  }
}

bool weighed_before(const Kind *a, const Kind *b)
{
  if (priority(*a) != priority(*b))
    return priority(*a) < priority(*b);
  return a->depth < b->depth;
}

/* Appends to a malloc'd array of the context; false without memory. */
template <typename T>
bool append(T **array, unsigned *count, const T &item)
{
  T *grown = (T *)realloc(*array, (*count + 1) * sizeof(T));
  if (!grown)
    return false;
  grown[(*count)++] = item;
  *array = grown;
  return true;
}

void choose(plix_topology_t topology, plix_proc_record_s *records, size_t nb_records,
            const plix_cpuset_t &processors, unsigned char *fates)
{
  Choice choice(topology, records, nb_records, processors, fates);
  sort_into_kinds(choice);
  std::vector<Kind *> order;
  for (Kind &kind : choice.kinds)
    order.push_back(&kind);
  std::stable_sort(order.begin(), order.end(), weighed_before);
  Nesting nesting(choice);
  for (Kind *kind : order)
    if (partition(choice, *kind))
      nesting.weigh(*kind);
  leave_out_merged_kinds(choice, nesting);
  for (Kind &kind : choice.kinds)
    if (!kind.kept)
      for (size_t r : kind.members)
        fates[r] = PLIX__RECORD_DROP;
  nesting.place_nodes_without_processors();
}

} // namespace

void drop_kind(plix_topology_t topology, const Kind &kind, plix_dropped_reason_t reason,
               const plix_cpuset_t &cpus, const Kind *other)
{
  plix_dropped_kind_s note{};
  note.type = kind.type;
  note.depth = kind.depth;
  note.reason = reason;
  note.cpuset = cpus;
  note.other_type = other ? other->type : (plix_obj_type_t)PLIX_OBJ_TYPE_NONE;
  note.other_depth = other ? other->depth : 0;
  /* Without memory the note is lost, never the load. */
  append(&topology->dropped_kinds, &topology->nb_dropped_kinds, note);
}

} // namespace plix__records

using plix__records::append;
using plix__records::choose;

int plix__choose_records(plix_topology_t topology, struct plix_proc_record_s *records, size_t nb_records,
                         const plix_cpuset_t *processors, unsigned char *fates)
{
  try {
    choose(topology, records, nb_records, *processors, fates);
    return 0;
  } catch (const std::bad_alloc &) {
    for (size_t r = 0; r < nb_records; r++)
      fates[r] = PLIX__RECORD_DROP;
    return -1;
  }
}

void plix__add_node_outside(plix_topology_t topology, int os_index, const struct plix_memory_attr_u *memory)
{
  plix__node_outside node{os_index, *memory};
  append(&topology->nodes_outside, &topology->nb_nodes_outside, node);
}

void plix__clear_record_choice(plix_topology_t topology)
{
  free(topology->dropped_kinds);
  topology->dropped_kinds = nullptr;
  topology->nb_dropped_kinds = 0;
  free(topology->nodes_outside);
  topology->nodes_outside = nullptr;
  topology->nb_nodes_outside = 0;
}

int plix_topology_get_dropped_kind(plix_topology_t topology, unsigned index, struct plix_dropped_kind_s *kind)
{
  if (index >= topology->nb_dropped_kinds)
    return -1;
  *kind = topology->dropped_kinds[index];
  return 0;
}

int plix_topology_get_node_outside(plix_topology_t topology, unsigned index, int *os_index,
                                   struct plix_memory_attr_u *memory)
{
  if (index >= topology->nb_nodes_outside)
    return -1;
  *os_index = topology->nodes_outside[index].os_index;
  *memory = topology->nodes_outside[index].memory;
  return 0;
}
