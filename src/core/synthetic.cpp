// The synthetic back end: a regular hierarchy built from a description such
// as "2 2" or "sockets:2 cores:2 procs:2", without asking the system.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/internal.h"
#include "core/os.h"
#include "core/util.h"

namespace {

// Marks a level whose type is decided by its distance from the last level.
const plix_obj_type_t type_unset = static_cast<plix_obj_type_t>(PLIX_OBJ_TYPE_NONE);

struct type_word {
  const char *word;
  size_t compared;
  plix_obj_type_t type;
};

const type_word type_words[] = {
    {"machines", 2, PLIX_OBJ_MACHINE}, {"nodes", 1, PLIX_OBJ_NODE},   {"sockets", 1, PLIX_OBJ_SOCKET},
    {"cores", 2, PLIX_OBJ_CORE},       {"caches", 2, PLIX_OBJ_CACHE}, {"procs", 1, PLIX_OBJ_PROC},
    {"misc", 2, PLIX_OBJ_MISC},
};

// The type of an untyped level, by its distance from the last level.
plix_obj_type_t type_at_distance(unsigned d)
{
  static const plix_obj_type_t by_distance[] = {
      PLIX_OBJ_PROC, PLIX_OBJ_CORE,    PLIX_OBJ_CACHE, PLIX_OBJ_SOCKET,
      PLIX_OBJ_NODE, PLIX_OBJ_MACHINE, PLIX_OBJ_MISC,
  };
  return by_distance[d < 6 ? d : 6];
}

// 32 KiB for L1; for deeper caches 256 KiB times 4^depth, in 32-bit
// arithmetic, so that from depth 7 on every bit is shifted out.
unsigned cache_size_kB(unsigned depth)
{
  if (depth == 1)
    return 32768;
  if (depth >= 16)
    return 0;
  return static_cast<unsigned>(262144u << (2 * depth));
}

// Items above this can never be accepted, as the processors would not fit;
// keeping the value small keeps the product of all items from overflowing.
const unsigned long max_item = PLIX_CPUSET_MAX_CPUS + 1;

int refuse(const char *message)
{
  fputs(message, stderr);
  return -1;
}

// Limits that the grammar does not express but the data model needs.
int check_limits(const plix_backend_params_synthetic_s &p, unsigned count)
{
  for (unsigned level = 0; level + 1 < count; level++)
    if (p.arity[level] == 0)
      return refuse("synthetic string can not have a level of 0 objects\n");
  for (unsigned level = 1; level + 1 < count; level++)
    if (p.type[level] == PLIX_OBJ_PROC)
      return refuse("synthetic string can only have processors at the last level\n");
  unsigned long processors = 1;
  for (unsigned level = 0; level + 1 < count; level++) {
    processors *= p.arity[level];
    if (processors > PLIX_CPUSET_MAX_CPUS)
      return refuse("synthetic string has more than 1024 processors\n");
  }
  return 0;
}

// A synthetic machine is no machine to bind: the hooks only remember the
// last set asked for, which reading a binding gives back (before any, the
// whole machine).
int plix_synthetic_set_cpubind(plix_topology_t topology, const plix_cpuset_t *set, int)
{
  topology->synthetic_binding = *set;
  topology->has_synthetic_binding = 1;
  return 0;
}

int plix_synthetic_set_proc_cpubind(plix_topology_t topology, plix_pid_t, const plix_cpuset_t *set,
                                    int strict)
{
  return plix_synthetic_set_cpubind(topology, set, strict);
}

int plix_synthetic_set_thread_cpubind(plix_topology_t topology, plix_thread_t, const plix_cpuset_t *set,
                                      int strict)
{
  return plix_synthetic_set_cpubind(topology, set, strict);
}

int plix_synthetic_get_cpubind(plix_topology_t topology, plix_cpuset_t *set)
{
  *set = topology->has_synthetic_binding ? topology->synthetic_binding : plix_get_top_obj(topology)->cpuset;
  return 0;
}

int plix_synthetic_get_proc_cpubind(plix_topology_t topology, plix_pid_t, plix_cpuset_t *set)
{
  return plix_synthetic_get_cpubind(topology, set);
}

int plix_synthetic_get_thread_cpubind(plix_topology_t topology, plix_thread_t, plix_cpuset_t *set)
{
  return plix_synthetic_get_cpubind(topology, set);
}

// Builds one object of the level and everything below it, inserting each
// object after its subtree so that its set and attributes are complete.
unsigned plix__look_synthetic(plix_topology_t topology, int level, unsigned first_cpu,
                              unsigned long long *parent_memory_kB, plix_cpuset_t *parent_cpuset)
{
  plix_backend_params_synthetic_s &p = topology->backend_params.synthetic;
  plix_obj_type_t type = p.type[level];
  unsigned long long my_memory = 0;
  unsigned long long *pmemory = type == PLIX_OBJ_MACHINE ? &my_memory : parent_memory_kB;

  plix_obj_t obj = plix_alloc_pooled_object(topology, type, static_cast<int>(p.id[level]++));
  if (!p.arity[level]) {
    plix_cpuset_set(&obj->cpuset, first_cpu);
    first_cpu++;
  } else {
    for (unsigned i = 0; i < p.arity[level]; i++)
      first_cpu = plix__look_synthetic(topology, level + 1, first_cpu, pmemory, &obj->cpuset);
  }

  switch (type) {
  case PLIX_OBJ_MACHINE:
    obj->attr->machine.memory_kB = my_memory;
    *parent_memory_kB += my_memory;
    break;
  case PLIX_OBJ_NODE:
    obj->attr->node.memory_kB = 1048576;
    *parent_memory_kB += 1048576;
    break;
  case PLIX_OBJ_CACHE:
    obj->attr->cache.depth = p.depth[level];
    obj->attr->cache.memory_kB = cache_size_kB(p.depth[level]);
    break;
  case PLIX_OBJ_MISC:
    obj->attr->misc.depth = p.depth[level];
    break;
  default:
    break;
  }

  plix_cpuset_orset(parent_cpuset, &obj->cpuset);
  plix_add_object(topology, obj);
  return first_cpu;
}

} // namespace

extern "C" {

int plix_backend_synthetic_init(plix_topology_t topology, const char *description)
{
  PLIX_ASSERT(topology->backend_type == PLIX_BACKEND_NONE);
  plix_backend_params_synthetic_s &p = topology->backend_params.synthetic;
  const char *pos = description ? description : "";
  unsigned count = 1;

  p.type[0] = PLIX_OBJ_SYSTEM;
  p.id[0] = 0;
  while (*pos) {
    plix_obj_type_t type = type_unset;
    while (*pos == ' ')
      pos++;
    if (!*pos)
      break;
    if (!(*pos >= '0' && *pos <= '9')) {
      for (const type_word &w : type_words) {
        if (plix__prefix_nocase(pos, w.word, w.compared)) {
          type = w.type;
          break;
        }
      }
      const char *colon = strchr(pos, ':');
      if (!colon) {
        fprintf(stderr, "synthetic string doesn't have a `:' after object type at '%s'\n", pos);
        return -1;
      }
      pos = colon + 1;
    }
    char *next_pos;
    unsigned long item = strtoul(pos, &next_pos, 0);
    if (next_pos == pos) {
      fprintf(stderr, "synthetic string doesn't have a number of objects at '%s'\n", pos);
      return -1;
    }
    if (count + 1 >= PLIX_SYNTHETIC_MAX_DEPTH)
      return refuse("synthetic string has too many levels\n");
    p.arity[count - 1] = static_cast<unsigned>(item > max_item ? max_item : item);
    p.type[count] = type;
    p.id[count] = 0;
    count++;
    pos = next_pos;
  }
  if (count == 1)
    return refuse("synthetic string doesn't contain any object\n");

  unsigned nb_machine_levels = 0, nb_node_levels = 0, nb_cache_levels = 0, nb_misc_levels = 0;
  for (unsigned level = 0; level < count; level++) {
    if (p.type[level] == type_unset)
      p.type[level] = type_at_distance(count - 1 - level);
    switch (p.type[level]) {
    case PLIX_OBJ_MACHINE:
      if (nb_machine_levels++)
        return refuse("synthetic string can not have several machine levels\n");
      break;
    case PLIX_OBJ_NODE:
      if (nb_node_levels++)
        return refuse("synthetic string can not have several NUMA node levels\n");
      break;
    case PLIX_OBJ_CACHE:
      nb_cache_levels++;
      break;
    case PLIX_OBJ_MISC:
      nb_misc_levels++;
      break;
    default:
      break;
    }
  }

  // With several cache levels the lowest is L1; a lone cache level is L2.
  unsigned cache_depth = nb_cache_levels == 1 ? 2 : nb_cache_levels;
  unsigned misc_depth = nb_misc_levels;
  for (unsigned level = 0; level < count; level++) {
    if (p.type[level] == PLIX_OBJ_CACHE)
      p.depth[level] = cache_depth--;
    else if (p.type[level] == PLIX_OBJ_MISC)
      p.depth[level] = misc_depth--;
  }

  if (p.type[count - 1] != PLIX_OBJ_PROC)
    return refuse("synthetic string needs to have a number of processors\n");
  if (check_limits(p, count))
    return -1;

  p.arity[count - 1] = 0;
  topology->is_fake = 1;
  topology->backend_type = PLIX_BACKEND_SYNTHETIC;
  return 0;
}

void plix_backend_synthetic_exit(plix_topology_t topology)
{
  PLIX_ASSERT(topology->backend_type == PLIX_BACKEND_SYNTHETIC);
  topology->backend_type = PLIX_BACKEND_NONE;
}

void plix_look_synthetic(plix_topology_t topology)
{
  plix_backend_params_synthetic_s &p = topology->backend_params.synthetic;
  topology->set_cpubind = plix_synthetic_set_cpubind;
  topology->set_thisproc_cpubind = plix_synthetic_set_cpubind;
  topology->set_thisthread_cpubind = plix_synthetic_set_cpubind;
  topology->set_proc_cpubind = plix_synthetic_set_proc_cpubind;
  topology->set_thread_cpubind = plix_synthetic_set_thread_cpubind;
  topology->get_cpubind = plix_synthetic_get_cpubind;
  topology->get_thisproc_cpubind = plix_synthetic_get_cpubind;
  topology->get_thisthread_cpubind = plix_synthetic_get_cpubind;
  topology->get_proc_cpubind = plix_synthetic_get_proc_cpubind;
  topology->get_thread_cpubind = plix_synthetic_get_thread_cpubind;
  topology->membind_ops = &plix__synthetic_membind_ops;

  for (unsigned level = 0; level < PLIX_SYNTHETIC_MAX_DEPTH; level++)
    p.id[level] = 0;

  // Every object below the root, level by level: the accepted description
  // holds at most 1024 processors, so this stays far from overflowing.
  size_t nb_objects = 0, width = 1;
  for (unsigned level = 0; level < PLIX_SYNTHETIC_MAX_DEPTH - 1 && p.arity[level]; level++) {
    width *= p.arity[level];
    nb_objects += width;
  }
  plix_reserve_object_pool(topology, nb_objects);

  plix_obj_t root = topology->levels[0][0];
  plix_cpuset_t scratch;
  plix_cpuset_zero(&scratch);
  unsigned first_cpu = 0;
  for (unsigned i = 0; i < p.arity[0]; i++)
    first_cpu = plix__look_synthetic(topology, 1, first_cpu, &root->attr->system.memory_kB, &scratch);
}

} // extern "C"
