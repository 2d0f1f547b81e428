/*
 * plix: the processing topology of a machine as a tree of typed objects laid
 * out in levels, CPU binding, and text rendering.
 *
 * This is the library's one public header. It compiles as C11 and as C++;
 * every function declared here is exported by the shared library.
 */
#ifndef PLIX_TOPOLOGY_H
#define PLIX_TOPOLOGY_H

#include <stddef.h>

#include "topology/cpuset.h"

#ifndef _WIN32
#include <pthread.h>
#include <sys/types.h>
#endif

#if defined(_WIN32)
#if defined(PLIX_BUILDING_LIBRARY)
#define PLIX_EXPORT __declspec(dllexport)
#else
#define PLIX_EXPORT __declspec(dllimport)
#endif
#else
#define PLIX_EXPORT __attribute__((visibility("default")))
#endif

#define PLIX_API_VERSION 0x00010000

#ifdef __cplusplus
extern "C" {
#endif

/*
 * In C++ the enumerations get int as their fixed underlying type, so that the
 * value 8 that some queries answer for "no type" is a valid value there too.
 */
#ifdef __cplusplus
#define PLIX_ENUM_BASE : int
#else
#define PLIX_ENUM_BASE
#endif

/* Object types. Their values are fixed; their top-to-bottom order is
 * System, Machine, Misc, Node, Socket, Cache, Core, Proc (plix_get_type_order). */
typedef enum plix_obj_type_e PLIX_ENUM_BASE {
  PLIX_OBJ_SYSTEM = 0,  /* the whole system, root of every tree */
  PLIX_OBJ_MACHINE = 1, /* one machine */
  PLIX_OBJ_NODE = 2,    /* a NUMA memory node */
  PLIX_OBJ_SOCKET = 3,  /* a processor socket (package) */
  PLIX_OBJ_CACHE = 4,   /* a cache */
  PLIX_OBJ_CORE = 5,    /* a processor core */
  PLIX_OBJ_PROC = 6,    /* a logical processor, always a leaf */
  PLIX_OBJ_MISC = 7     /* any other grouping of processors */
} plix_obj_type_t;

/* One past the last type: "no type" in query and parsing results. */
#define PLIX_OBJ_TYPE_NONE 8

/* Special results of plix_get_type_depth. */
#define PLIX_TYPE_DEPTH_UNKNOWN -1  /* no level holds the type */
#define PLIX_TYPE_DEPTH_MULTIPLE -2 /* several levels hold it */

#define PLIX_DEPTH_MAX 128
#define PLIX_SYNTHETIC_MAX_DEPTH 128

struct plix_cache_attr_u {
  unsigned memory_kB; /* size in kilobytes, 0 when unknown */
  unsigned depth;     /* 1 for a first-level cache; larger is closer to the root */
};

/* Memory amounts and page counts are 64-bit: a machine, or one NUMA node of
 * it, can hold more than 4 TiB. */
struct plix_memory_attr_u {
  unsigned long long memory_kB;
  unsigned long long huge_page_free; /* free huge pages of the default size */
};

struct plix_machine_attr_u {
  char *dmi_board_vendor; /* owned by the object, may be NULL */
  char *dmi_board_name;   /* owned by the object, may be NULL */
  unsigned long long memory_kB;
  unsigned long long huge_page_free;
  unsigned huge_page_size_kB;
};

struct plix_misc_attr_u {
  unsigned depth; /* larger is closer to the root */
};

union plix_obj_attr_u {
  struct plix_cache_attr_u cache;
  struct plix_memory_attr_u node;
  struct plix_machine_attr_u machine;
  struct plix_machine_attr_u system;
  struct plix_misc_attr_u misc;
};

struct plix_obj {
  plix_obj_type_t type;
  /* -1 when the system gives the object no number. A discovered cache has
   * the system's number only when cores share it (the L3 of a core
   * complex): a core's own caches, named by their core, have -1. */
  int os_index;
  union plix_obj_attr_u *attr;
  unsigned depth;
  unsigned logical_index;
  struct plix_obj *next_cousin;
  struct plix_obj *prev_cousin;
  struct plix_obj *father;
  unsigned sibling_rank;
  struct plix_obj *next_sibling;
  struct plix_obj *prev_sibling;
  unsigned arity;
  struct plix_obj **children;
  struct plix_obj *first_child;
  struct plix_obj *last_child;
  void *userdata; /* the application's; never touched by the library */
  plix_cpuset_t cpuset;
};
typedef struct plix_obj *plix_obj_t;

struct plix_topology_info {
  unsigned depth; /* number of levels */
  int is_fake;    /* nonzero for a synthetic topology */
};

/*
 * Load flags (plix_topology_set_flags), or-ed.
 * PLIX_FLAGS_WHOLE_SYSTEM: the tree holds the whole machine, not only the
 *   part this process may use.
 * PLIX_FLAGS_PROCESSORS_ONLY: the load reads the processors, the allowed part
 *   and what binding needs, and nothing else (no memory, huge pages, board,
 *   kinds, distances or devices), for programs that only bind. The tree is
 *   the System root over its processors: no other type is loaded.
 * PLIX_FLAGS_IO_DEVICES: the load also discovers the devices
 *   (plix_get_nbdevices); without it, no device file is read.
 * PLIX_FLAGS_THIS_SYSTEM: a topology loaded from a JSON document
 *   (plix_topology_set_json) is taken for this process's machine, so that
 *   binding and memory placement act on this machine by the document's
 *   numbers; without it they fail with ENOSYS on such a topology.
 */
enum plix_flags_e {
  PLIX_FLAGS_WHOLE_SYSTEM = 2,
  PLIX_FLAGS_PROCESSORS_ONLY = 4,
  PLIX_FLAGS_IO_DEVICES = 8,
  PLIX_FLAGS_THIS_SYSTEM = 16
};

typedef enum plix_cpubind_policy_e {
  PLIX_CPUBIND_PROCESS = 1,
  PLIX_CPUBIND_THREAD = 2,
  PLIX_CPUBIND_STRICT = 4
} plix_cpubind_policy_t;

/* Another process or thread, as the platform names it. */
#ifdef _WIN32
typedef void *plix_pid_t;    /* a process HANDLE */
typedef void *plix_thread_t; /* a thread HANDLE */
#else
typedef pid_t plix_pid_t;
typedef pthread_t plix_thread_t;
#endif

struct plix_topology;
typedef struct plix_topology *plix_topology_t;

/* Type order. */
PLIX_EXPORT int plix_get_type_order(plix_obj_type_t type);
PLIX_EXPORT plix_obj_type_t plix_get_order_type(int order);

/* Why a load left out every object of one kind (plix_topology_get_dropped_kind). */
typedef enum plix_dropped_reason_e PLIX_ENUM_BASE {
  PLIX_DROPPED_UNCOVERED = 1, /* some processors are in none of its objects */
  PLIX_DROPPED_OVERLAP = 2,   /* some processors are in two of its objects */
  PLIX_DROPPED_NESTING = 3    /* on some processors its objects and those of another kind nest otherwise than
                                 on the rest, or overlap */
} plix_dropped_reason_t;

/*
 * A kind of object that the system described for part of the machine only,
 * or inconsistently: every object of it is left out, so that each type of
 * the tree keeps one level on every branch.
 */
struct plix_dropped_kind_s {
  plix_obj_type_t type;
  unsigned depth; /* caches and Misc objects: their attribute depth; 0 for the others */
  plix_dropped_reason_t reason;
  plix_cpuset_t cpuset;       /* the processors where the kind fails */
  plix_obj_type_t other_type; /* PLIX_DROPPED_NESTING: the kind kept instead; else PLIX_OBJ_TYPE_NONE */
  unsigned other_depth;
};

/*
 * Context creation, configuration, information and release.
 *
 * A new context's fsys root, below which the Linux discovery reads the
 * kernel's files, is the environment variable PLIX_FSYS_ROOT when it is set
 * and not empty, else "/"; plix_topology_set_fsys_root replaces it (NULL for
 * "/"). The variable's root is not checked: one that cannot be read loads no
 * processor.
 */
PLIX_EXPORT int plix_topology_init(plix_topology_t *topologyp);
PLIX_EXPORT void plix_topology_destroy(plix_topology_t topology);
PLIX_EXPORT int plix_topology_set_flags(plix_topology_t topology, unsigned long flags);
PLIX_EXPORT int plix_topology_set_xml(plix_topology_t topology, const char *xmlpath);
PLIX_EXPORT int plix_topology_set_fsys_root(plix_topology_t topology, const char *fsys_root_path);
/*
 * Makes the next load that discovers the machine (not a synthetic
 * description) copy below dir every file that its discovery reads, at the
 * same path as below the fsys root, and nothing else: loading with dir as
 * the fsys root then gives the same topology. Each directory that discovery
 * opens or lists is made too, with an empty directory for each name a
 * listing gives that no copied file has, so that listing the copy gives
 * the same names.
 *
 * dir is created (mode 0777 less the umask) when it does not exist; an
 * existing dir must be an empty directory, and not a symbolic link. Returns
 * 0, or -1 with errno (ENOTEMPTY, ELOOP, ENOTDIR, or what creating it gave;
 * ENOSYS on Windows, whose discovery reads no files). NULL cancels a capture
 * that no load has made yet.
 *
 * Inside dir, files are created new and never through a symbolic link. The
 * load that makes the copy returns -1 with errno when it could not write it
 * whole; its topology is loaded all the same. Each capture is made once.
 */
PLIX_EXPORT int plix_topology_set_capture_dir(plix_topology_t topology, const char *dir);
/*
 * The node's topology cache. With the environment variable PLIX_CACHE set
 * to 1 (or to a directory), a load of the machine's own files (the fsys
 * root "/" or another one) takes its tree from a cached document of that
 * root, written by an earlier load, while the machine is the same (boot id,
 * online and possible processors, online nodes); it still reads this
 * process's allowed part, its quota and the free huge pages. The default
 * directory is /run/plix for root, else $XDG_RUNTIME_DIR/plix, then root's
 * /run/plix to read. A file or directory that root or the caller does not
 * own, or that group or others may write, is neither read nor written; no
 * cache problem fails a load. Off when PLIX_CACHE is unset, empty or 0.
 *
 * plix_topology_write_cache discovers the whole machine below the context's
 * root now and writes (or replaces) its cache file, as loads with the
 * context's flags and ignored types look for it, in the first directory
 * this process writes (the default ones when PLIX_CACHE is off). Returns
 * the length of the file's path, the path (NUL-terminated, truncated to
 * size) in path; or -1 with errno: EINVAL for a context that loads a
 * description rather than the machine's files, EACCES where no directory
 * is writable and trusted, ENOSYS on Windows, or that of a failed
 * discovery or write. The context's own tree is not changed.
 */
PLIX_EXPORT int plix_topology_write_cache(plix_topology_t topology, char *path, size_t size);
PLIX_EXPORT int plix_topology_set_synthetic(plix_topology_t topology, const char *description);

/*
 * The JSON document of a topology (docs/plix-topology.schema.json).
 *
 * plix_topology_set_json and plix_topology_set_json_buffer select a document
 * as the source of the next load, as plix_topology_set_synthetic selects a
 * description: the file at path (- is not standard input here), opened now
 * and read by each load as it parses, at most 64 MiB of it; or a copy of
 * the length bytes at buffer. 0, or -1 with errno: EINVAL for a NULL
 * argument, and for a file what opening or reading it gave (ENOENT, EACCES,
 * EISDIR); the context is then unchanged. A load whose file can no longer
 * be read fails with that errno. The load builds the tree the document describes, with what a
 * load of the machine keeps beside it (allowed part, quota, kinds,
 * distances, devices, nodes outside the tree, dropped kinds); it returns -1
 * with errno EINVAL for a document that is malformed in any way, the context
 * then answering as one never loaded, ready for another source. The flags
 * apply as to a discovery: without PLIX_FLAGS_WHOLE_SYSTEM the tree is cut
 * to the document's allowed part. Such a topology is not this process's
 * machine: binding and memory placement fail with ENOSYS on it unless the
 * load has PLIX_FLAGS_THIS_SYSTEM. Another fsys root or a synthetic
 * description replaces the document.
 *
 * With no source selected, a load reads the document named by the
 * environment variable PLIX_TOPOLOGY_FILE when it is set and not empty
 * (and fails as above when that document cannot be read or is malformed).
 *
 * plix_topology_export_json writes the document of a loaded topology into a
 * new buffer, NUL-terminated, its length without the NUL in *length (when
 * length is not NULL); flags must be 0. 0, or -1 with errno EINVAL (a NULL
 * argument, flags, a topology not loaded) or ENOMEM. The buffer is released
 * with plix_free_buffer, which takes NULL too.
 */
PLIX_EXPORT int plix_topology_set_json(plix_topology_t topology, const char *path);
PLIX_EXPORT int plix_topology_set_json_buffer(plix_topology_t topology, const char *buffer, size_t length);
PLIX_EXPORT int plix_topology_export_json(plix_topology_t topology, unsigned long flags, char **buffer,
                                          size_t *length);
PLIX_EXPORT void plix_free_buffer(void *buffer);
/*
 * Why the last load refused its document: what is wrong and where ("at byte
 * 17: Missing a comma...", "root.children[1].cpuset: not a CPU set"), owned
 * by the topology until its next load; NULL when the last load took its
 * document, or read none.
 */
PLIX_EXPORT const char *plix_topology_get_json_error(plix_topology_t topology);
PLIX_EXPORT int plix_topology_ignore_type(plix_topology_t topology, plix_obj_type_t type);
PLIX_EXPORT int plix_topology_ignore_type_keep_structure(plix_topology_t topology, plix_obj_type_t type);
PLIX_EXPORT int plix_topology_ignore_all_keep_structure(plix_topology_t topology);
PLIX_EXPORT int plix_topology_get_info(plix_topology_t topology, struct plix_topology_info *info);

/*
 * Loading and checking.
 *
 * plix_topology_load builds the tree that the configuration selects: 0, and
 * the tree passes plix_topology_check. A load that finds no processor (an
 * fsys root without readable processor files, say) returns -1 with errno
 * ENOENT and keeps nothing of what it read: the context then answers every
 * query as one never loaded, and may be loaded again. This machine itself
 * (the fsys root "/", or Windows) always has processors: where its own
 * description names none, it gets as many as the system counts. A load
 * whose capture could not be written returns -1 with that errno, its tree
 * loaded all the same (plix_topology_set_capture_dir).
 */
PLIX_EXPORT int plix_topology_load(plix_topology_t topology);
PLIX_EXPORT void plix_topology_check(plix_topology_t topology);

/*
 * What the last load left out of the tree. The index-th dropped kind: 0 and
 * *kind filled, or -1 when there are no more. The index-th NUMA node
 * outside the tree: one that has no processor (plix_get_memory_node lists
 * it with its kind), or one whose processors this process may not use that
 * cannot share the nodes' level (the nodes sit below other objects, or were
 * dropped): 0 with its number and memory, or -1 when there are no more.
 * Nothing is left out before a load.
 */
PLIX_EXPORT int plix_topology_get_dropped_kind(plix_topology_t topology, unsigned index,
                                               struct plix_dropped_kind_s *kind);
PLIX_EXPORT int plix_topology_get_node_outside(plix_topology_t topology, unsigned index, int *os_index,
                                               struct plix_memory_attr_u *memory);

/* Insertion, for discovery back ends. */
PLIX_EXPORT void plix_add_object(plix_topology_t topology, plix_obj_t obj);
PLIX_EXPORT void plix_setup_proc_level(plix_topology_t topology, unsigned nb_processors,
                                       plix_cpuset_t *online_cpuset);
PLIX_EXPORT unsigned plix_fallback_nbprocessors(void);

/* Back-end entry points. */
PLIX_EXPORT int plix_backend_synthetic_init(plix_topology_t topology, const char *description);
PLIX_EXPORT void plix_backend_synthetic_exit(plix_topology_t topology);
PLIX_EXPORT void plix_look_synthetic(plix_topology_t topology);
PLIX_EXPORT void plix_look_windows(plix_topology_t topology);

/* Level queries and CPU-set searches. */
PLIX_EXPORT unsigned plix_get_type_depth(plix_topology_t topology, plix_obj_type_t type);
PLIX_EXPORT plix_obj_type_t plix_get_depth_type(plix_topology_t topology, unsigned depth);
PLIX_EXPORT unsigned plix_get_depth_nbobjs(plix_topology_t topology, unsigned depth);
PLIX_EXPORT plix_obj_t plix_get_obj_by_depth(plix_topology_t topology, unsigned depth, unsigned index);
PLIX_EXPORT int plix_get_closest_objs(plix_topology_t topology, plix_obj_t src, plix_obj_t *objs, int max);
PLIX_EXPORT int plix_get_cpuset_objs(plix_topology_t topology, const plix_cpuset_t *set, plix_obj_t *objs,
                                     int max);

/* Text rendering. */
PLIX_EXPORT const char *plix_obj_type_string(plix_obj_type_t type);
PLIX_EXPORT plix_obj_type_t plix_obj_type_of_string(const char *string);
PLIX_EXPORT int plix_obj_snprintf(char *string, size_t size, plix_topology_t topology, plix_obj_t l,
                                  const char *indexprefix, int verbose);
PLIX_EXPORT int plix_obj_cpuset_snprintf(char *str, size_t size, size_t nobj, const plix_obj_t *objs);

/* CPU binding. */
PLIX_EXPORT int plix_set_cpubind(plix_topology_t topology, const plix_cpuset_t *set, int policy);
PLIX_EXPORT int plix_set_proc_cpubind(plix_topology_t topology, plix_pid_t pid, const plix_cpuset_t *set,
                                      int policy);
PLIX_EXPORT int plix_set_thread_cpubind(plix_topology_t topology, plix_thread_t tid, const plix_cpuset_t *set,
                                        int policy);

/*
 * Processor kinds: on machines that mix processors of different performance,
 * the sets of processors of each kind, numbered from the least to the most
 * powerful. plix_get_nbcpukinds is 0 when the machine reports no kinds, or
 * only one. plix_get_cpukind gives kind number `kind` (from 0): its
 * processors in *set and the system's rank of it in *efficiency (higher is
 * more powerful), or -1 when the system gives none; either pointer may be
 * NULL. It returns 0, or -1 for a kind that does not exist.
 */
PLIX_EXPORT int plix_get_nbcpukinds(plix_topology_t topology);
PLIX_EXPORT int plix_get_cpukind(plix_topology_t topology, unsigned kind, plix_cpuset_t *set,
                                 int *efficiency);

/*
 * The current binding, as the system has it: of the calling process (the
 * union over its threads where affinity belongs to threads) or thread, chosen
 * by the policy as for plix_set_cpubind, of another process, or of another
 * thread. On a synthetic topology, the set that the last binding call of the
 * context gave, or its whole set before any. 0, or -1 with errno: EINVAL for
 * a NULL argument, ENOSYS before a load, else the system's reason.
 */
PLIX_EXPORT int plix_get_cpubind(plix_topology_t topology, plix_cpuset_t *set, int policy);
PLIX_EXPORT int plix_get_proc_cpubind(plix_topology_t topology, plix_pid_t pid, plix_cpuset_t *set,
                                      int policy);
PLIX_EXPORT int plix_get_thread_cpubind(plix_topology_t topology, plix_thread_t tid, plix_cpuset_t *set,
                                        int policy);

/*
 * What this process may use, as the last load found it whatever the flags:
 * the machine's processors, and its memory nodes (node numbers as bits), as
 * far as the system lets it use them (a cpuset cgroup, a job object). Without
 * PLIX_FLAGS_WHOLE_SYSTEM the loaded tree holds only that part. A synthetic
 * topology restricts nothing. 0, or -1 with EINVAL for a NULL argument.
 */
PLIX_EXPORT int plix_topology_get_allowed_cpuset(plix_topology_t topology, plix_cpuset_t *set);
PLIX_EXPORT int plix_topology_get_allowed_nodeset(plix_topology_t topology, plix_cpuset_t *set);

/*
 * Processors that the system keeps apart, as the last load found them
 * (never with PLIX_FLAGS_PROCESSORS_ONLY, which reads neither):
 * plix_topology_get_isolated_cpuset gives the processors of the tree that
 * the scheduler leaves out of its balancing, and
 * plix_topology_get_offline_cpuset those that the machine has but that are
 * offline, which the tree therefore lacks. Linux reads them from
 * sys/devices/system/cpu: isolated and nohz_full (their union), and offline
 * and possible (processors possible but not online); a missing, unreadable
 * or garbage file counts for nothing, never for a failed load. Windows,
 * synthetic descriptions, and a context never loaded: both empty. A
 * restriction cuts both to its processors. 0, or -1 with EINVAL for a NULL
 * argument.
 */
PLIX_EXPORT int plix_topology_get_isolated_cpuset(plix_topology_t topology, plix_cpuset_t *set);
PLIX_EXPORT int plix_topology_get_offline_cpuset(plix_topology_t topology, plix_cpuset_t *set);

/*
 * Restriction: cuts the loaded tree down to the processors of cpus, as for
 * a job that was given part of the machine. Every object left without
 * processors goes, the set of every object that stays is cut to cpus, the
 * levels and logical indexes are laid out again, and the tree passes
 * plix_topology_check. Nothing merges, so that each type keeps one level:
 * an object of a type ignored with its structure stays even where the cut
 * leaves it one child. With the tree go the allowed sets (the
 * allowed nodes cut to the nodes left), the processor kinds, the isolated
 * and offline sets, and the distance matrix, which keeps the rows of the
 * nodes left. A device whose set still meets the tree keeps its set within
 * the tree and is placed near the smallest object covering that; a NUMA
 * node without processors keeps its place while the object above it stays,
 * and a node outside the tree stays. Without PLIX_RESTRICT_KEEP_IO the
 * other devices and nodes are dropped; with it, a device moves to the root
 * (its set the whole tree) and a node without processors to the nodes
 * outside the tree (plix_topology_get_node_outside).
 *
 * 0, or -1 with errno and the topology left exactly as it was: EINVAL for
 * a NULL argument, an unknown flag, a topology not loaded, and a set that
 * is empty or holds no processor of the tree; ENOMEM when memory ran out.
 * Loading the topology again gives back the whole machine.
 */
enum plix_restrict_flags_e { PLIX_RESTRICT_KEEP_IO = 1 };

PLIX_EXPORT int plix_topology_restrict(plix_topology_t topology, const plix_cpuset_t *cpus,
                                       unsigned long flags);

/* The CPU time this process may use, in processors (1.5: one and a half
 * processors' worth), or -1 when nothing limits it. */
PLIX_EXPORT double plix_topology_get_cpu_quota(plix_topology_t topology);

/*
 * Memory placement on NUMA nodes. A node set is a CPU set whose bits are
 * node numbers (the nodes' os_index), as plix_topology_get_allowed_nodeset
 * gives it; plix_cpuset_to_nodeset and plix_cpuset_from_nodeset (helper.h)
 * convert between the two. A machine that shows no node has one, node 0.
 */
typedef plix_cpuset_t plix_nodeset_t;

typedef enum plix_membind_policy_e PLIX_ENUM_BASE {
  PLIX_MEMBIND_DEFAULT = 0,    /* the system's own: local to the thread that first touches a page */
  PLIX_MEMBIND_BIND = 1,       /* only these nodes */
  PLIX_MEMBIND_INTERLEAVE = 2, /* pages round-robin over these nodes */
  PLIX_MEMBIND_PREFERRED = 3   /* the lowest node of the set first, others when it is full */
} plix_membind_policy_t;

/* Memory binding flags, or-ed. Neither PROCESS nor THREAD is PROCESS. */
enum plix_membind_flags_e {
  PLIX_MEMBIND_PROCESS = 1,
  PLIX_MEMBIND_THREAD = 2,
  PLIX_MEMBIND_STRICT = 4, /* fail rather than do less than asked */
  PLIX_MEMBIND_MIGRATE = 8 /* also move what is already allocated */
};

/*
 * Every function returns 0 (plix_alloc_membind: the memory), or -1 (NULL)
 * with errno; none prints anything. Checked first, on every platform:
 * EINVAL for a NULL topology or result pointer, an unknown policy or flag,
 * a node set that is NULL or empty or holds a node that this process may
 * not use (plix_topology_get_allowed_nodeset), a len of 0, and a range that
 * runs past the address space (or starts at NULL). A full node set stands
 * for every node this process may use; DEFAULT reads no node set (it may be
 * NULL). A get call that finds DEFAULT gives the nodes this process may
 * use. Then ENOSYS for what the platform cannot do, and before a load; else
 * the system's own reason. A synthetic topology places nothing: its calls
 * succeed, the get calls answer with the last policy set since the load
 * (DEFAULT before any), and it allocates as the system likes.
 *
 * plix_set_membind and plix_get_membind: the policy of the process (PROCESS)
 *   or the calling thread (THREAD). Linux: a policy belongs to a thread, so
 *   PROCESS sets the calling thread's, which the threads it starts and the
 *   programs it executes inherit; MIGRATE with PROCESS then moves the
 *   process's pages from its other nodes onto the policy's (with STRICT,
 *   EIO when some could not move; the policy stays set), and ENOSYS with
 *   THREAD alone. Windows: ENOSYS for setting; getting gives DEFAULT.
 * plix_set_area_membind and plix_get_area_membind: the policy of the range
 *   [addr, addr + len), widened to whole pages: every page that the range
 *   touches. Linux: DEFAULT on a range is local allocation whatever the
 *   thread's policy; STRICT fails with EIO when pages already there are not
 *   on the nodes, MIGRATE moves them; reading a range whose pages have
 *   different policies gives EXDEV, an unmapped page EFAULT. Windows: ENOSYS.
 * plix_get_area_memlocation: the nodes where the pages of the range (widened
 *   the same way) are now; pages never touched, or not in memory, count for
 *   nothing. Linux: EFAULT for a range with an unmapped page.
 * plix_alloc_membind: len bytes, rounded up to whole pages, page-aligned,
 *   placed by the policy; with STRICT never memory elsewhere: ENOSYS for
 *   the policies whose pages the system may put on other nodes (INTERLEAVE
 *   and PREFERRED on Linux; every policy but DEFAULT on Windows, which only
 *   prefers a node). Windows: BIND and PREFERRED prefer the lowest node of
 *   the set, INTERLEAVE is ENOSYS. plix_free_membind releases it, given the
 *   same address (EINVAL for one that is not page-aligned) and len.
 * plix_get_node_distance: the relative distance between two nodes by
 *   os_index, as the firmware reports it (10 for a node to itself), or -1
 *   when it is unknown: nodes the last load did not find, or a machine that
 *   reports none (and with PLIX_FLAGS_PROCESSORS_ONLY, which reads none).
 */
PLIX_EXPORT int plix_set_membind(plix_topology_t topology, const plix_nodeset_t *nodes,
                                 plix_membind_policy_t policy, int flags);
PLIX_EXPORT int plix_get_membind(plix_topology_t topology, plix_nodeset_t *nodes,
                                 plix_membind_policy_t *policy, int flags);
PLIX_EXPORT int plix_set_area_membind(plix_topology_t topology, const void *addr, size_t len,
                                      const plix_nodeset_t *nodes, plix_membind_policy_t policy, int flags);
PLIX_EXPORT int plix_get_area_membind(plix_topology_t topology, const void *addr, size_t len,
                                      plix_nodeset_t *nodes, plix_membind_policy_t *policy, int flags);
PLIX_EXPORT int plix_get_area_memlocation(plix_topology_t topology, const void *addr, size_t len,
                                          plix_nodeset_t *nodes, int flags);
PLIX_EXPORT void *plix_alloc_membind(plix_topology_t topology, size_t len, const plix_nodeset_t *nodes,
                                     plix_membind_policy_t policy, int flags);
PLIX_EXPORT int plix_free_membind(plix_topology_t topology, void *addr, size_t len);
PLIX_EXPORT int plix_get_node_distance(plix_topology_t topology, unsigned from, unsigned to);

/* The value of PLIX_API_VERSION that the library was built with. */
PLIX_EXPORT unsigned plix_get_api_version(void);

#ifdef __cplusplus
}
#endif

#include "topology/devices.h"
#include "topology/memory-nodes.h"
#include "topology/helper.h"
#include "topology/processes.h"

#endif /* PLIX_TOPOLOGY_H */
