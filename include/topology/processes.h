/*
 * The processes of the system and where their threads last ran: one walk
 * over the process table, and the last processor of a thread or process.
 * Part of the public interface; included by topology.h.
 */
#ifndef PLIX_PROCESSES_H
#define PLIX_PROCESSES_H

#include "../topology.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Where threads last ran. plix_get_last_cpu_location: the processor that the
 * calling thread last ran on (without a flag, or with PLIX_CPUBIND_THREAD),
 * or with PLIX_CPUBIND_PROCESS the processors that the threads of the
 * calling process last ran on. plix_get_proc_last_cpu_location: the same of
 * process pid (0: the calling process, all its threads): without
 * PLIX_CPUBIND_PROCESS its main thread's processor,
 * with it the union over its threads; with PLIX_CPUBIND_THREAD alone, pid
 * names a thread (Linux thread ids name threads of any process). The answer
 * may be stale as soon as it is given: a thread moves whenever the system
 * likes within its binding.
 *
 * Linux: from the processor field of proc/PID/stat and proc/PID/task/TID/stat
 * below the fsys root (the real /proc for "/"). Windows: the current
 * processor of the calling thread, and for other threads their ideal
 * processor (the one the scheduler keeps them on), where the system gives
 * them; ENOSYS where it gives neither.
 *
 * 0, or -1 with errno: EINVAL for a NULL argument or a pid below 0; ENOSYS
 * before a load, on a synthetic topology (nothing ran on it), on one read
 * from a document without PLIX_FLAGS_THIS_SYSTEM (another machine's), and
 * where the platform cannot tell; ESRCH for a process or thread that does not exist
 * (or ended meanwhile); EIO when its files give no processor that a set
 * can hold.
 */
PLIX_EXPORT int plix_get_last_cpu_location(plix_topology_t topology, plix_cpuset_t *set, int flags);
PLIX_EXPORT int plix_get_proc_last_cpu_location(plix_topology_t topology, int pid, plix_cpuset_t *set,
                                                int flags);

/*
 * The processes of the system and where they are bound, in one walk.
 *
 * plix_get_processes fills *list with *count records, in the order the system
 * lists them (increasing pid on Linux), each process followed, with
 * PLIX_PROCESSES_THREADS, by one record for each of its threads (is_thread
 * set, process the pid of the process they belong to). A process or thread
 * that ends during the walk is left out; one whose entry cannot be read in
 * part keeps its record with that part unknown. Nothing is printed.
 *
 * Linux: the processes are the numbered entries of proc/ below the fsys
 * root. On "/", a binding is what sched_getaffinity gives, one call a
 * record; below any other root it is the Cpus_allowed_list line of
 * proc/PID/status (proc/PID/task/TID/status for a thread), so that a
 * captured or made-up process table reads the same way. The command is
 * proc/PID/cmdline with its arguments joined by single spaces, or
 * "[NAME]" after proc/PID/comm when that is empty (kernel threads); a
 * thread's is its name. Windows: the processes of the system's snapshot,
 * with their affinity where the process can be opened; the command is the
 * program's file name; threads without binding or name, their last_cpu
 * (a process's: its first thread's) the ideal processor where the system
 * gives it.
 *
 * Loops over outside data are bounded: at most PLIX_PROCESSES_MAX records,
 * commands cut to PLIX_PROCESS_COMMAND_MAX - 1 bytes, numa_maps read up to
 * 64 MiB.
 *
 * 0, or -1 with errno: EINVAL for a NULL argument or an unknown flag;
 * ENOSYS before a load, on a synthetic topology and on a document's without
 * PLIX_FLAGS_THIS_SYSTEM; ENOENT when there is no
 * process table (no proc/ below the fsys root); ENOMEM. The list belongs to
 * the caller, who releases it with plix_free_processes (NULL is ignored).
 */
enum plix_processes_flags_e {
  PLIX_PROCESSES_THREADS = 1,  /* a record for each thread after its process */
  PLIX_PROCESSES_LAST_CPU = 2, /* read last_cpu (else -1) */
  PLIX_PROCESSES_MEMORY = 4    /* read memory_pages (else none) */
};

#define PLIX_PROCESSES_MAX (1u << 22)
#define PLIX_PROCESS_COMMAND_MAX 4096

struct plix_process_info {
  int pid;              /* the process's id, or the thread's own */
  int process;          /* the process it belongs to: pid for a process */
  int is_thread;        /* 1 for a thread's record (its main thread's too, whose pid is process) */
  int has_binding;      /* 0 when the system does not tell (binding is then empty) */
  plix_cpuset_t binding;
  int last_cpu;         /* the processor it last ran on (a process: its main thread's), -1 unknown */
  const char *command;  /* NUL-terminated bytes as the system gives them, never NULL ("" unknown) */
  /* With PLIX_PROCESSES_MEMORY, for processes whose numa_maps could be read:
   * has_memory 1 and its resident pages on node i in memory_pages[i], for
   * i below nb_memory_nodes (one past the highest node named). Else 0 and
   * NULL. */
  int has_memory;
  unsigned nb_memory_nodes;
  const unsigned long long *memory_pages;
};

PLIX_EXPORT int plix_get_processes(plix_topology_t topology, int flags, struct plix_process_info **list,
                                   unsigned *count);
PLIX_EXPORT void plix_free_processes(struct plix_process_info *list, unsigned count);

#ifdef __cplusplus
}
#endif

#endif /* PLIX_PROCESSES_H */
