// The mapping from processor-relationship records to objects, shared by the
// platforms' discoveries.
#include <climits>
#include <cstdlib>

#include "core/record-kinds.h"
#include "core/records.h"

namespace {

unsigned saturate_unsigned(unsigned long long value)
{
  return value > UINT_MAX ? UINT_MAX : static_cast<unsigned>(value);
}

bool holds_data(unsigned cache_type)
{
  return cache_type == PLIX_CACHE_UNIFIED || cache_type == PLIX_CACHE_DATA;
}

// The attributes of the object that rec makes, set into obj.
void set_attributes(plix_obj_t obj, const struct plix_proc_record_s *rec)
{
  switch (obj->type) {
  case PLIX_OBJ_CACHE:
    obj->attr->cache.memory_kB = saturate_unsigned(rec->cache_size >> 10);
    obj->attr->cache.depth = rec->cache_level;
    break;
  case PLIX_OBJ_NODE:
    obj->attr->node.memory_kB = rec->has_node_memory ? rec->node_memory_kB : 0;
    obj->attr->node.huge_page_free = rec->node_huge_page_free;
    break;
  case PLIX_OBJ_MISC:
    obj->attr->misc.depth = rec->relationship == PLIX_RELATION_GROUP ? 1 : 0;
    break;
  default:
    break;
  }
}

int os_index_of(const struct plix_proc_record_s *rec)
{
  if (rec->relationship == PLIX_RELATION_NUMA_NODE)
    return static_cast<int>(rec->node_number);
  return rec->has_os_index && rec->os_index <= INT_MAX ? static_cast<int>(rec->os_index) : -1;
}

} // namespace

extern "C" {

int plix__record_kind(const struct plix_proc_record_s *rec, plix_obj_type_t *type, unsigned *depth)
{
  *depth = 0;
  switch (rec->relationship) {
  case PLIX_RELATION_PROCESSOR_CORE:
    *type = PLIX_OBJ_CORE;
    return 1;
  case PLIX_RELATION_NUMA_NODE:
    *type = PLIX_OBJ_NODE;
    return 1;
  case PLIX_RELATION_CACHE:
    // Only caches that hold data become objects.
    if (!holds_data(rec->cache_type))
      return 0;
    *type = PLIX_OBJ_CACHE;
    *depth = rec->cache_level;
    return 1;
  case PLIX_RELATION_PROCESSOR_PACKAGE:
    *type = PLIX_OBJ_SOCKET;
    return 1;
  default:
    *type = PLIX_OBJ_MISC;
    *depth = rec->relationship == PLIX_RELATION_GROUP ? 1 : 0;
    return 1;
  }
}

int plix__records_collide(const struct plix_proc_record_s *a, const struct plix_proc_record_s *b)
{
  plix_obj_type_t type_a, type_b;
  unsigned depth_a, depth_b;
  if (!plix__record_kind(a, &type_a, &depth_a) || !plix__record_kind(b, &type_b, &depth_b))
    return 0;
  // An object without processors never equals another on insertion.
  return type_a == type_b && depth_a == depth_b && !plix_cpuset_iszero(&a->cpuset) &&
         plix_cpuset_isequal(&a->cpuset, &b->cpuset);
}

void plix_insert_proc_records(plix_topology_t topology, const struct plix_proc_record_s *records,
                              size_t nb_records)
{
  for (size_t i = 0; i < nb_records; i++) {
    const struct plix_proc_record_s *rec = &records[i];
    plix_obj_type_t type;
    unsigned depth;
    if (!plix__record_kind(rec, &type, &depth))
      continue;
    plix_obj_t obj = plix_alloc_object(type, os_index_of(rec));
    obj->cpuset = rec->cpuset;
    set_attributes(obj, rec);
    plix_add_object(topology, obj);
  }
}

void plix__insert_discovered_records(plix_topology_t topology, struct plix_proc_record_s *records,
                                     size_t nb_records, const plix_cpuset_t *processors)
{
  for (size_t i = 0; i < nb_records; i++)
    if (records[i].relationship == PLIX_RELATION_PROCESSOR_CORE && records[i].has_efficiency)
      plix__cpukinds_add(topology, &records[i].cpuset, records[i].efficiency);
  // By default the tree is the part that this process may use, which the
  // back end has found by now: the records are chosen for its processors, so
  // that the kinds kept suit that part as they would a machine of it alone
  // (a core with one allowed thread merges like its cousins, or none does).
  // The load cuts the processors outside it.
  for (size_t i = 0; i < nb_records; i++)
    if (records[i].relationship == PLIX_RELATION_NUMA_NODE && records[i].node_number < PLIX_CPUSET_MAX_CPUS) {
      plix_cpuset_set(&topology->discovered_nodes, records[i].node_number);
      topology->has_discovered_nodes = 1;
    }
  plix_cpuset_t held = *processors;
  if (!(topology->flags & PLIX_FLAGS_WHOLE_SYSTEM)) {
    plix_cpuset_andset(&held, &topology->allowed_cpuset);
    if (plix_cpuset_iszero(&held))
      held = *processors;
  }
  unsigned char *fates = static_cast<unsigned char *>(malloc(nb_records ? nb_records : 1));
  // Without memory to choose, no record goes in: a tree of processors alone is even.
  if (fates && plix__choose_records(topology, records, nb_records, &held, fates) == 0) {
    for (size_t i = 0; i < nb_records; i++) {
      if (fates[i] == PLIX__RECORD_INSERT) {
        plix_insert_proc_records(topology, &records[i], 1);
      } else if (fates[i] == PLIX__RECORD_OUTSIDE) {
        struct plix__obj_record storage = {};
        plix_obj_t node = plix__init_object(&storage, PLIX_OBJ_NODE, os_index_of(&records[i]));
        set_attributes(node, &records[i]);
        plix__add_node_outside(topology, node->os_index, &node->attr->node);
      }
    }
  }
  free(fates);
  plix_cpuset_t online = *processors;
  plix_setup_proc_level(topology, PLIX_CPUSET_MAX_CPUS, &online);
}

} // extern "C"
