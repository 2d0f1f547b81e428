/*
 * What the core asks of the operating system. Each platform implements it in
 * its own folder (src/linux, src/windows); the core includes no system header
 * for it.
 * Library-internal.
 */
#ifndef PLIX_OS_H
#define PLIX_OS_H

#include "core/internal.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * What one platform keeps in a context beside the tree, for its own later
 * calls (Windows: the processor groups that it numbered the machine by, for
 * binding). The back end that sets topology->os_state owns what it points
 * at and embeds this record first; the core never reads it, and calls
 * release when the context is cleared for a new load, when a load finds no
 * processor, and when it is destroyed.
 */
struct plix__os_state {
  void (*release)(struct plix__os_state *state);
};

/* Releases the context's platform state, if any, and forgets it. */
static inline void plix__os_state_clear(plix_topology_t topology)
{
  struct plix__os_state *state = topology->os_state;
  topology->os_state = NULL;
  if (state)
    state->release(state);
}

/*
 * Discovers the machine: inserts the objects that the system describes,
 * then its processors. On Linux the description is the tree below the
 * context's fsys root; where this machine's own description names no
 * processor, plix__os_nbprocessors of them are added. Reads only local
 * system information, and never blocks on it. With a capture in the
 * context, it also copies what it reads into the capture's directory,
 * sets capture_error (0, or the errno of the failed copy) and releases the
 * capture.
 */
void plix__os_look(plix_topology_t topology);

/*
 * Writes the node's cache file of the context's root now (see
 * plix_topology_write_cache): the path's length, the path (truncated to
 * size, NUL-terminated) in path, or -1 with errno; ENOSYS where discovery
 * reads no files (Windows).
 */
int plix__os_write_cache(plix_topology_t topology, char *path, size_t size);

/*
 * Prepares the capture of the next discovery into dir (see
 * plix_topology_set_capture_dir): 0 with *capture set, or -1 with errno;
 * ENOSYS where discovery reads no files (Windows).
 */
int plix__os_open_capture(const char *dir, struct plix__capture **capture);

/* Releases a capture that no discovery made; NULL is ignored. */
void plix__os_close_capture(struct plix__capture *capture);

/* Installs the system's binding hooks in the context: the five that bind and the five that read a binding. */
void plix__os_install_hooks(plix_topology_t topology);

/*
 * The process table (see plix_get_processes): calls sink once for each
 * record, in order, each valid during the call only; a sink that returns
 * non-zero stops the walk (it has set errno). flags are known ones. 0, or
 * -1 with errno (ENOENT without a process table).
 */
typedef int (*plix__process_sink_t)(void *arg, const struct plix_process_info *record);
int plix__os_read_processes(plix_topology_t topology, int flags, plix__process_sink_t sink, void *arg);

/*
 * Where process pid (0: the caller, whose own thread is meant without
 * PLIX_CPUBIND_PROCESS) last ran, as plix_get_proc_last_cpu_location
 * tells it; set is emptied first. 0, or -1 with errno.
 */
int plix__os_last_cpu_location(plix_topology_t topology, int pid, plix_cpuset_t *set, int flags);

/* The number of processors that the system reports (1 where it cannot tell). */
unsigned plix__os_nbprocessors(void);

/*
 * 0 when discovery can read below path, else -1 with errno set. Where the
 * platform reads no files (Windows), every path is accepted.
 */
int plix__os_check_fsys_root(const char *path);

/*
 * Memory placement on the system. The core has checked every argument
 * before a call: a topology, a nodes set that is not empty and holds only
 * nodes this process may use (for every policy but DEFAULT, which passes
 * NULL), a known policy and known flags, and a range of whole pages
 * (start page-aligned, len a non-zero multiple of the page size, inside
 * the address space). Each returns 0 (alloc: the memory), or -1 (NULL)
 * with errno: ENOSYS for what the system cannot do, else its own reason.
 * A get call that finds DEFAULT reports the nodes this process may use.
 */
struct plix__membind_ops {
  int (*set)(plix_topology_t topology, const plix_nodeset_t *nodes, plix_membind_policy_t policy, int flags);
  int (*get)(plix_topology_t topology, plix_nodeset_t *nodes, plix_membind_policy_t *policy, int flags);
  int (*set_area)(plix_topology_t topology, void *start, size_t len, const plix_nodeset_t *nodes,
                  plix_membind_policy_t policy, int flags);
  int (*get_area)(plix_topology_t topology, void *start, size_t len, plix_nodeset_t *nodes,
                  plix_membind_policy_t *policy, int flags);
  int (*get_location)(plix_topology_t topology, void *start, size_t len, plix_nodeset_t *nodes, int flags);
  void *(*alloc)(plix_topology_t topology, size_t len, const plix_nodeset_t *nodes,
                 plix_membind_policy_t policy, int flags);
  int (*free)(plix_topology_t topology, void *start, size_t len);
};

/* The nodes this process may place memory on: the allowed ones, or node 0
 * on a machine that shows none (its memory is one node). */
static inline plix_nodeset_t plix__membind_usable_nodes(plix_topology_t topology)
{
  plix_nodeset_t nodes = topology->allowed_nodeset;
  if (plix_cpuset_iszero(&nodes))
    plix_cpuset_set(&nodes, 0);
  return nodes;
}

/* The system's placement services, installed by the discovery's load. */
const struct plix__membind_ops *plix__os_membind_ops(void);

/* The synthetic back end's (core/membind.cpp): they remember, and place nothing. */
extern const struct plix__membind_ops plix__synthetic_membind_ops;

/* The size of a page, a power of two. */
size_t plix__os_page_size(void);

/* Page-aligned memory of len bytes placed as the system likes (NULL with
 * errno), and its release (0, or -1 with errno). */
void *plix__os_alloc_pages(size_t len);
int plix__os_free_pages(void *start, size_t len);

#ifdef __cplusplus
}
#endif

#endif /* PLIX_OS_H */
