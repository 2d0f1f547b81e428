// Linux binding hooks. They hand the whole 1024-processor set to the kernel's
// affinity call, and bind a process by binding every one of its threads: on
// Linux affinity belongs to threads, and a process is its set of threads.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "core/os.h"
#include "linux/cpu-mask.h"
#include "linux/dirents.h"

namespace {

static_assert(CPU_SETSIZE >= PLIX_CPUSET_MAX_CPUS, "cpu_set_t must hold every processor of a set");

// A process that keeps starting threads could keep the scan going for ever;
// past this many passes every thread seen has been bound and we stop.
constexpr int max_scans = 64;

void to_cpu_set(const plix_cpuset_t *set, cpu_set_t *mask)
{
  CPU_ZERO(mask);
  for (unsigned w = 0; w < PLIX_CPUSET_WORDS; w++) {
    plix_cpuset_word_t bits = set->s[w];
    while (bits) {
      unsigned bit = (unsigned)__builtin_ctz(bits);
      CPU_SET(w * PLIX_CPUSET_WORD_BITS + bit, mask);
      bits &= bits - 1;
    }
  }
}

int bind_task(pid_t tid, const cpu_set_t *mask)
{
  return sched_setaffinity(tid, sizeof(*mask), mask);
}

void add_task(void *arg, const char *name)
{
  const char *end = name + strlen(name);
  pid_t tid = 0;
  auto [ptr, ec] = std::from_chars(name, end, tid);
  if (ec == std::errc() && ptr == end && tid > 0)
    static_cast<std::vector<pid_t> *>(arg)->push_back(tid);
}

// The thread ids listed in a /proc/<pid>/task directory; -1 with errno when
// the directory cannot be read.
int list_tasks(const char *path, std::vector<pid_t> &tids)
{
  tids.clear();
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  // Each read gives a hundred entries or more until the end: this many
  // reads list more threads than a kernel's largest pid_max.
  const int listed = plix__each_dirent(fd, 65536, add_task, &tids);
  const int err = errno;
  close(fd);
  if (listed != 0) {
    errno = err;
    return -1;
  }
  return 0;
}

// The /proc directory that lists the threads of process pid (0 for the
// caller's own); -1 with ESRCH for a pid that no process can have.
int task_dir(pid_t pid, char *path, size_t size)
{
  if (pid < 0) {
    errno = ESRCH;
    return -1;
  }
  if (pid == 0 || pid == getpid())
    snprintf(path, size, "/proc/self/task");
  else
    snprintf(path, size, "/proc/%ld/task", (long)pid);
  return 0;
}

// Binds every thread of process pid (0 for the caller's own process).
//
// Threads come and go while we work. One that exits between the listing and
// its binding (ESRCH) needs no binding, so it does not fail the call; only a
// process with no thread left to bind gives ESRCH. A thread started by an
// already bound thread inherits the new set; one started by a thread not yet
// bound shows up in the next listing, so we list again until a pass finds no
// thread we have not handled. Only threads start threads: where the caller's
// own process lists the calling thread alone, none can have started since,
// and one listing is enough (a program that binds itself before an exec).
int bind_process(pid_t pid, const cpu_set_t *mask)
{
  char path[32];
  if (task_dir(pid, path, sizeof(path)) < 0)
    return -1;
  const bool own = pid == 0 || pid == getpid();

  try {
    std::vector<pid_t> handled, listed;
    size_t nb_bound = 0;
    for (int scan = 0; scan < max_scans; scan++) {
      if (list_tasks(path, listed) < 0) {
        if (errno != ENOENT)
          return -1;
        if (nb_bound)
          return 0; // the process ended after we bound it
        // No such process, unless there is no /proc to list threads from.
        errno = access("/proc/self/task", F_OK) == 0 ? ESRCH : ENOENT;
        return -1;
      }
      size_t nb_handled = handled.size();
      for (pid_t tid : listed) {
        if (std::binary_search(handled.begin(), handled.begin() + (long)nb_handled, tid))
          continue;
        if (bind_task(tid, mask) == 0)
          nb_bound++;
        else if (errno != ESRCH)
          return -1;
        handled.push_back(tid);
      }
      if (handled.size() == nb_handled)
        break; // a full pass found nothing new
      if (own && scan == 0 && listed.size() == 1)
        break; // the caller alone: a listing of its own process holds it
      std::sort(handled.begin(), handled.end());
    }
    if (!nb_bound) {
      errno = ESRCH;
      return -1;
    }
    return 0;
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
  }
}

// The kernel's id of a thread of this process. pthread_setaffinity_np is not
// used on other threads: given a thread that has exited but was not joined,
// it binds the calling thread instead and reports success. The thread's CPU
// clock id carries its kernel id (the kernel's fixed encoding), and is refused
// once the thread is gone.
int thread_tid(pthread_t thread, pid_t *tid)
{
  clockid_t clock;
  int err = pthread_getcpuclockid(thread, &clock);
  if (err) {
    errno = err;
    return -1;
  }
  // Per-thread CPU clocks are ~tid << 3 with bit 2 set and 2 (CPUCLOCK_SCHED)
  // in the low bits.
  if ((clock & 7) != 6) {
    errno = ESRCH;
    return -1;
  }
  long id = ~(long)(clock >> 3);
  if (id <= 0) {
    errno = ESRCH;
    return -1;
  }
  *tid = (pid_t)id;
  return 0;
}

// Linux affinity is always strict: a thread never runs outside its set, so
// strict changes nothing.

int linux_set_thisproc_cpubind(plix_topology_t, const plix_cpuset_t *set, int)
{
  cpu_set_t mask;
  to_cpu_set(set, &mask);
  return bind_process(0, &mask);
}

int linux_set_thisthread_cpubind(plix_topology_t, const plix_cpuset_t *set, int)
{
  cpu_set_t mask;
  to_cpu_set(set, &mask);
  return bind_task(0, &mask);
}

int linux_set_proc_cpubind(plix_topology_t, plix_pid_t pid, const plix_cpuset_t *set, int)
{
  cpu_set_t mask;
  to_cpu_set(set, &mask);
  return bind_process(pid, &mask);
}

int linux_set_thread_cpubind(plix_topology_t, plix_thread_t thread, const plix_cpuset_t *set, int)
{
  cpu_set_t mask;
  to_cpu_set(set, &mask);
  if (pthread_equal(thread, pthread_self()))
    return bind_task(0, &mask);
  pid_t tid;
  if (thread_tid(thread, &tid) < 0)
    return -1;
  return bind_task(tid, &mask);
}

// The kernel refuses a mask narrower than its own count of processors; a
// kernel built for more than 1024 is asked again with wider masks, up to
// this many processors (more than any kernel supports).
constexpr size_t kMaxKernelCpus = 1 << 17;

// The affinity of one thread (0 for the caller), as far as a set holds it.
int get_task(pid_t tid, plix_cpuset_t *set)
{
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(tid, sizeof(mask), &mask) == 0) {
    plix__linux_from_cpu_set(&mask, sizeof(mask), set);
    return 0;
  }
  for (size_t cpus = CPU_SETSIZE * 8; errno == EINVAL && cpus <= kMaxKernelCpus; cpus *= 8) {
    std::unique_ptr<cpu_set_t, void (*)(cpu_set_t *)> wide(CPU_ALLOC(cpus),
                                                           [](cpu_set_t *m) { CPU_FREE(m); });
    if (!wide) {
      errno = ENOMEM;
      return -1;
    }
    size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, wide.get());
    if (sched_getaffinity(tid, size, wide.get()) == 0) {
      plix__linux_from_cpu_set(wide.get(), size, set);
      return 0;
    }
  }
  return -1;
}

// The union of the affinities of every thread of process pid (0 for the
// caller's own). One listing is enough: a thread started meanwhile has the
// affinity of a thread that is listed.
int get_process(pid_t pid, plix_cpuset_t *set)
{
  char path[32];
  if (task_dir(pid, path, sizeof(path)) < 0)
    return -1;
  try {
    std::vector<pid_t> tids;
    if (list_tasks(path, tids) < 0) {
      if (errno == ENOENT)
        errno = access("/proc/self/task", F_OK) == 0 ? ESRCH : ENOENT;
      return -1;
    }
    plix_cpuset_zero(set);
    size_t nb_read = 0;
    for (pid_t tid : tids) {
      plix_cpuset_t one;
      if (get_task(tid, &one) == 0) {
        plix_cpuset_orset(set, &one);
        nb_read++;
      } else if (errno != ESRCH) {
        return -1; // a thread that ended meanwhile has no affinity left to tell
      }
    }
    if (!nb_read) {
      errno = ESRCH;
      return -1;
    }
    return 0;
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
  }
}

int linux_get_thisproc_cpubind(plix_topology_t, plix_cpuset_t *set)
{
  return get_process(0, set);
}

int linux_get_thisthread_cpubind(plix_topology_t, plix_cpuset_t *set)
{
  return get_task(0, set);
}

int linux_get_proc_cpubind(plix_topology_t, plix_pid_t pid, plix_cpuset_t *set)
{
  return get_process(pid, set);
}

int linux_get_thread_cpubind(plix_topology_t, plix_thread_t thread, plix_cpuset_t *set)
{
  if (pthread_equal(thread, pthread_self()))
    return get_task(0, set);
  pid_t tid;
  if (thread_tid(thread, &tid) < 0)
    return -1;
  return get_task(tid, set);
}

} // namespace

extern "C" void plix__os_install_hooks(plix_topology_t topology)
{
  // Without a flag the whole current process is bound.
  topology->set_cpubind = linux_set_thisproc_cpubind;
  topology->set_thisproc_cpubind = linux_set_thisproc_cpubind;
  topology->set_thisthread_cpubind = linux_set_thisthread_cpubind;
  topology->set_proc_cpubind = linux_set_proc_cpubind;
  topology->set_thread_cpubind = linux_set_thread_cpubind;
  // Without a flag, the binding of the whole current process is read.
  topology->get_cpubind = linux_get_thisproc_cpubind;
  topology->get_thisproc_cpubind = linux_get_thisproc_cpubind;
  topology->get_thisthread_cpubind = linux_get_thisthread_cpubind;
  topology->get_proc_cpubind = linux_get_proc_cpubind;
  topology->get_thread_cpubind = linux_get_thread_cpubind;
}
