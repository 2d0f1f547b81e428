/*
 * The library's own view of a topology: the context record, the private
 * enumerations, the routines that create and release objects, and what the
 * core's files share. Included by the library's sources and by the programs
 * that link the core library (tests, fuzz targets, benchmarks); never
 * installed, and none of it is exported.
 *
 * The library writes to standard error only the messages it is meant to
 * give: the refusals of a synthetic description, the line for an object that
 * insertion cannot place, and a failed assertion. Everything else is told by
 * return values and errno, for the caller to report.
 */
#ifndef PLIX_INTERNAL_H
#define PLIX_INTERNAL_H

#include <stdio.h>
#include <stdlib.h>

#include "topology.h"
#include "core/util.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The library's invariants are checked in every build, release included, so
 * this does not depend on NDEBUG. It reports like the standard assert.
 */
#define PLIX_ASSERT(cond) ((cond) ? (void)0 : plix__assert_fail(#cond, __FILE__, __LINE__, __func__))

static inline void plix__assert_fail(const char *expr, const char *file, int line, const char *func)
{
  fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, func, expr);
  fflush(stderr);
  abort();
}

typedef enum plix_ignore_type_e {
  PLIX_IGNORE_TYPE_NEVER = 0,
  PLIX_IGNORE_TYPE_KEEP_STRUCTURE = 1,
  PLIX_IGNORE_TYPE_ALWAYS = 2
} plix_ignore_type_e;

typedef enum plix_backend_e {
  PLIX_BACKEND_NONE = 0,
  PLIX_BACKEND_SYNTHETIC = 1,
  PLIX_BACKEND_DOCUMENT = 2 /* a JSON document (core/document.h) */
} plix_backend_t;

struct plix_backend_params_synthetic_s {
  unsigned arity[PLIX_SYNTHETIC_MAX_DEPTH];
  plix_obj_type_t type[PLIX_SYNTHETIC_MAX_DEPTH];
  unsigned id[PLIX_SYNTHETIC_MAX_DEPTH];
  unsigned depth[PLIX_SYNTHETIC_MAX_DEPTH];
};

union plix_backend_params_u {
  struct plix_backend_params_synthetic_s synthetic;
};

/* Binding hooks: 0 on success, -1 on failure. */
typedef int (*plix_set_cpubind_hook_t)(plix_topology_t topology, const plix_cpuset_t *set, int strict);
typedef int (*plix_set_proc_cpubind_hook_t)(plix_topology_t topology, plix_pid_t pid,
                                            const plix_cpuset_t *set, int strict);
typedef int (*plix_set_thread_cpubind_hook_t)(plix_topology_t topology, plix_thread_t tid,
                                              const plix_cpuset_t *set, int strict);
/* Hooks that read a binding into set: 0 on success, -1 with errno. */
typedef int (*plix_get_cpubind_hook_t)(plix_topology_t topology, plix_cpuset_t *set);
typedef int (*plix_get_proc_cpubind_hook_t)(plix_topology_t topology, plix_pid_t pid, plix_cpuset_t *set);
typedef int (*plix_get_thread_cpubind_hook_t)(plix_topology_t topology, plix_thread_t tid,
                                              plix_cpuset_t *set);

struct plix__cpukind {
  plix_cpuset_t cpuset;
  int efficiency; /* the system's rank of the kind, -1 when it gives none */
};

struct plix_topology {
  unsigned nb_levels;
  unsigned level_nbobjects[PLIX_DEPTH_MAX];
  plix_obj_t *levels[PLIX_DEPTH_MAX];
  unsigned flags;
  int type_depth[PLIX_OBJ_TYPE_NONE];
  plix_ignore_type_e ignored_types[PLIX_OBJ_TYPE_NONE];
  int is_fake;
  int is_loaded;
  plix_set_cpubind_hook_t set_cpubind;
  plix_set_cpubind_hook_t set_thisproc_cpubind;
  plix_set_cpubind_hook_t set_thisthread_cpubind;
  plix_set_proc_cpubind_hook_t set_proc_cpubind;
  plix_set_thread_cpubind_hook_t set_thread_cpubind;
  plix_backend_t backend_type;
  union plix_backend_params_u backend_params;
  /* Root below which the Linux discovery reads the kernel's files; NULL for "/". */
  char *fsys_root;
  /* Whether a root was named (PLIX_FSYS_ROOT or plix_topology_set_fsys_root):
   * a load then reads no PLIX_TOPOLOGY_FILE. */
  int fsys_root_named;
  /* PLIX_BACKEND_DOCUMENT: the document's own copy, or the path of its file
   * (document NULL); and why the last load of a document refused it, or NULL. */
  char *document;
  size_t document_length;
  char *document_path;
  char *document_error;
  /* The copy that the next discovery makes of what it reads, or NULL; and
   * how the last one went (0, or an errno that the load returns). */
  struct plix__capture *capture;
  int capture_error;
  /* When set, a load calls this instead of a back end (tests build trees by hand). */
  void (*test_look)(plix_topology_t topology, void *data);
  void *test_look_data;
  /* Objects linked by insertion since the root was made: bounds the children arrays. */
  unsigned nb_linked;
  /* One block holds the children arrays of a loaded tree. */
  plix_obj_t *children_block;
  /* Object records a back end took in one block (see plix_alloc_pooled_object). */
  struct plix__obj_record *object_pool;
  size_t object_pool_size, object_pool_used;
  /* During discovery, the deepest linked object over each processor (NULL:
   * the root), so that insertion finds an object's place from its
   * processors instead of scanning lists of siblings. */
  plix_obj_t *cpu_owner;
  /* What the last load's discovery left out (record-kinds.h). */
  struct plix_dropped_kind_s *dropped_kinds;
  unsigned nb_dropped_kinds;
  struct plix__node_outside *nodes_outside;
  unsigned nb_nodes_outside;
  /* What the platform's back end keeps for itself between a load and the
   * next (core/os.h), or NULL. */
  struct plix__os_state *os_state;
  /* The processor kinds of the loaded machine (see plix__cpukinds_add). */
  struct plix__cpukind *cpukinds;
  unsigned nb_cpukinds;
  /* Reading bindings, beside the set hooks above. */
  plix_get_cpubind_hook_t get_cpubind;
  plix_get_cpubind_hook_t get_thisproc_cpubind;
  plix_get_cpubind_hook_t get_thisthread_cpubind;
  plix_get_proc_cpubind_hook_t get_proc_cpubind;
  plix_get_thread_cpubind_hook_t get_thread_cpubind;
  /* What this process may use. A back end narrows these during discovery
   * (each starts full, the quota at -1: no limit); the load then keeps them
   * within the machine it found. */
  plix_cpuset_t allowed_cpuset;
  plix_cpuset_t allowed_nodeset; /* node numbers as bits */
  double cpu_quota;              /* processors; -1 without a limit */
  /* The numbers of the nodes that discovery's records name, whichever
   * become objects, so that the allowed nodes do not depend on the flags. */
  int has_discovered_nodes;
  plix_cpuset_t discovered_nodes;
  /* The synthetic back end binds nothing: the set of the last binding call
   * since the load, read back by its get hooks. */
  int has_synthetic_binding;
  plix_cpuset_t synthetic_binding;
  /* Memory placement: the back end's services (core/os.h), NULL until a
   * load installs them. The synthetic back end places nothing: the last
   * policy asked since the load is kept for the get calls. */
  const struct plix__membind_ops *membind_ops;
  int has_synthetic_membind;
  plix_nodeset_t synthetic_membind_nodes;
  plix_membind_policy_t synthetic_membind_policy;
  /* Linux: the kernel's memory-policy calls, NULL for the system's own
   * (tests put a recording double here, linux/mempolicy-calls.h). */
  const struct plix__mempolicy_calls *mempolicy_calls;
  /* The node distances that the last load found: the nodes' os_index in
   * distance_nodes, and row after row of nb_distance_nodes values in
   * distances; both NULL when the system gave none (core/distances.cpp). */
  unsigned nb_distance_nodes;
  unsigned *distance_nodes;
  int *distances;
  /* The devices found with PLIX_FLAGS_IO_DEVICES (core/devices.h), or NULL. */
  struct plix__devices *devices;
  /* Processors kept apart from the scheduler's balancing, and those the
   * machine has offline: found by the back end with the facts, empty else. */
  plix_cpuset_t isolated_cpuset;
  plix_cpuset_t offline_cpuset;
  /* The memory nodes a back end found, and once loaded their list
   * (core/memory-nodes.h), or NULL. */
  struct plix__memory_nodes *memory_nodes;
};

/* A NUMA node without processors that has no place on the nodes' level. */
struct plix__node_outside {
  int os_index;
  struct plix_memory_attr_u memory;
};

void plix_topology_set_test_discovery(plix_topology_t topology,
                                      void (*look)(plix_topology_t topology, void *data), void *data);

/*
 * Every object is created inside this record. The set's bounds after the
 * public part are kept by insertion, which reads only the words between them.
 */
struct plix__obj_record {
  struct plix_obj obj;
  /* The attribute record lives in the same block: one allocation per object. */
  union plix_obj_attr_u attr_storage;
  int first_cpu;         /* lowest CPU of obj.cpuset, -1 when empty */
  int last_cpu;          /* highest CPU of obj.cpuset, -1 when empty */
  int children_in_block; /* children points into the context's shared block */
  int in_pool;           /* part of the context's object pool, freed with it */
};

static inline struct plix__obj_record *plix__record(plix_obj_t obj)
{
  return (struct plix__obj_record *)(void *)obj;
}

/*
 * Makes a record that calloc zeroed an object: the zeroes already mean no
 * links, no children, an empty set and cleared attributes, so only what is
 * not zero is written.
 */
static inline plix_obj_t plix__init_object(struct plix__obj_record *rec, plix_obj_type_t type, int os_index)
{
  plix_obj_t obj = &rec->obj;
  obj->type = type;
  obj->os_index = os_index;
  obj->attr = &rec->attr_storage;
  rec->first_cpu = rec->last_cpu = -1;
  return obj;
}

/* A new object with no links, an empty set and a cleared attribute record. */
static inline plix_obj_t plix_alloc_object(plix_obj_type_t type, int os_index)
{
  struct plix__obj_record *rec = (struct plix__obj_record *)calloc(1, sizeof(*rec));
  PLIX_ASSERT(rec);
  return plix__init_object(rec, type, os_index);
}

/*
 * A back end that knows how many objects it will make takes them from one
 * block: one allocation instead of one per object, and records side by side
 * in the order they are made, which the load's passes then read in nearly
 * the same order. Such objects are released with the whole block when the
 * context is cleared, not one by one.
 */
static inline void plix_reserve_object_pool(plix_topology_t topology, size_t nb_objects)
{
  PLIX_ASSERT(!topology->object_pool);
  topology->object_pool =
      (struct plix__obj_record *)calloc(nb_objects ? nb_objects : 1, sizeof(struct plix__obj_record));
  PLIX_ASSERT(topology->object_pool);
  topology->object_pool_size = nb_objects;
  topology->object_pool_used = 0;
}

static inline plix_obj_t plix_alloc_pooled_object(plix_topology_t topology, plix_obj_type_t type,
                                                  int os_index)
{
  PLIX_ASSERT(topology->object_pool_used < topology->object_pool_size);
  struct plix__obj_record *rec = &topology->object_pool[topology->object_pool_used++];
  rec->in_pool = 1;
  return plix__init_object(rec, type, os_index);
}

/* The root of the context's tree: level 0 always holds it. */
static inline plix_obj_t plix__root(plix_topology_t topology)
{
  return topology->levels[0][0];
}

/* Order rank of each type from the top; plix_get_order_type inverts it. */
static const int plix__obj_type_order[PLIX_OBJ_TYPE_NONE] = {0, 1, 3, 4, 5, 6, 7, 2};

/* plix_get_type_order, inline: insertion and the level builder ask it
 * several times for every object. */
static inline int plix__type_order(plix_obj_type_t type)
{
  return plix__valid_type(type) ? plix__obj_type_order[type] : -1;
}

/* How the type of one object compares with another's in the type order,
 * caches and Misc objects of one type by their attribute depth. */
enum plix__type_cmp_e { PLIX_TYPE_HIGHER = 0, PLIX_TYPE_DEEPER = 1, PLIX_TYPE_EQUAL = 2 };

static inline enum plix__type_cmp_e plix__type_cmp(plix_obj_t obj1, plix_obj_t obj2)
{
  int r1 = plix__type_order(obj1->type);
  int r2 = plix__type_order(obj2->type);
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

/* Releases one object and what it owns; never its children nor userdata. */
void plix__free_object(plix_obj_t obj);

/* Releases obj and every object below it, following the insertion links. */
void plix__free_subtree(plix_obj_t obj);

/* Gives the context its empty tree: level 0 holding a new root over every
 * processor, every other type at an unknown depth. */
void plix__topology_setup_defaults(plix_topology_t topology);

/*
 * Lays the tree out from its insertion links (first_child, next_sibling):
 * with merge, merges the objects that a type ignored with its structure
 * leaves with one child; then carves the children arrays from a new block
 * and builds the levels below the root. Expects the levels as
 * plix__topology_setup_defaults leaves them (level 0 holding the root
 * alone) and no children block.
 */
void plix__topology_shape(plix_topology_t topology, int merge);

/* Releases every object and level array of the context, and what the last
 * load noted; plix__topology_setup_defaults makes it usable again. */
void plix__topology_clear(plix_topology_t topology);

/*
 * Whether the load keeps objects of type: one not always ignored and, under
 * PLIX_FLAGS_PROCESSORS_ONLY, only the root and the processors. Insertion
 * drops the others, so a back end reads nothing for them.
 */
int plix__type_kept(plix_topology_t topology, plix_obj_type_t type);

/* The deepest object below root (root itself at least) whose set holds all
 * of set: where the things beside the tree, devices and memory nodes, are
 * placed. Children are tried while one of them still covers it. */
plix_obj_t plix__covering_object(plix_obj_t root, const plix_cpuset_t *set);

/*
 * Processor kinds. A back end registers the processors of each kind with
 * the system's rank of it (higher is more powerful), or -1 without one: the
 * kinds of one rank merge, and a processor already registered stays in its
 * first kind. Kinds without a rank must come from the least to the most
 * powerful. The load then keeps the processors it has, and the kinds only
 * when at least two are left, ordered by rank when all have one. Under
 * PLIX_FLAGS_PROCESSORS_ONLY nothing is registered.
 */
void plix__cpukinds_add(plix_topology_t topology, const plix_cpuset_t *set, int efficiency);
void plix__cpukinds_settle(plix_topology_t topology, const plix_cpuset_t *processors);
void plix__cpukinds_clear(plix_topology_t topology);

/*
 * Node distances. A back end hands the matrix of n nodes (their os_index,
 * then n rows of n values) to plix__distances_set, which copies it: 0, or -1
 * when memory ran out and none is kept. The context's clear releases it.
 */
int plix__distances_set(plix_topology_t topology, const unsigned *nodes, unsigned n, const int *matrix);
void plix__distances_clear(plix_topology_t topology);
/* While discovering: the kinds registered so far, and the one holding cpu (-1 for none). */
unsigned plix__cpukinds_registered(plix_topology_t topology);
int plix__cpukind_of(plix_topology_t topology, unsigned cpu);

#ifdef __cplusplus
}
#endif

#endif /* PLIX_INTERNAL_H */
