// The process table of Linux: which processes and threads exist, where each
// is bound, where it last ran, what it runs and where its memory lies, from
// proc/ below the fsys root (core/os.h).
//
// A process is read with as few calls as the answer needs, since a busy
// machine has thousands: its command line (its name only when that is
// empty), one affinity call (or its status file below another root), and
// its stat or numa_maps only when they are asked for. Processes end while
// we walk: a file that is gone (ENOENT, or ESRCH from the affinity call)
// drops the process or thread quietly; one that cannot be read (EACCES on
// another user's numa_maps) loses that fact only.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <sched.h>
#include <string>
#include <vector>

#include "linux/cpu-mask.h"
#include "linux/proc-files.h"
#include "core/os.h"

using plix__linux::ProcFiles;

namespace {

// Files we read whole: a stat or status line is some 1-2 KiB.
constexpr size_t kSmallFile = 16384;
// numa_maps has a line a mapping; past this many bytes the pages counted
// stand for the process well enough.
constexpr size_t kNumaMapsMax = 64u << 20;
constexpr size_t kNumaMapsLine = 8192;
// A process with more threads than this is shown with the first ones.
constexpr size_t kMaxThreads = 1u << 20;

struct Path {
  char text[64];
  Path(const char *a, int pid, const char *b = nullptr, int tid = 0, const char *c = nullptr)
  {
    if (b && c)
      snprintf(text, sizeof(text), "%s%d%s%d%s", a, pid, b, tid, c);
    else
      snprintf(text, sizeof(text), "%s%d%s", a, pid, b ? b : "");
  }
};

// The processor in a stat file: 0 with *cpu, or -1 with errno (ENOENT when
// the task is gone, EIO for garbage).
int stat_processor(const ProcFiles &files, const char *path, unsigned *cpu)
{
  char buf[kSmallFile];
  long len = files.read(path, buf, sizeof(buf), true);
  if (len < 0)
    return -1;
  if (plix__linux::parse_stat_processor(buf, (size_t)len, cpu) != 0) {
    errno = EIO;
    return -1;
  }
  return 0;
}

// kMissing: no status file in a directory still there (a table below an
// fsys root may lack files).
enum class Binding { kRead, kUnknown, kMissing, kGone };

// The binding of task tid (of process pid): its affinity on this machine's
// own root, else its status file's Cpus_allowed_list.
Binding read_binding(const ProcFiles &files, int pid, int tid, bool thread, plix_cpuset_t *set)
{
  plix_cpuset_zero(set);
  if (files.is_machine_root()) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(tid, sizeof(mask), &mask) == 0) {
      plix__linux_from_cpu_set(&mask, sizeof(mask), set);
      return Binding::kRead;
    }
    if (errno == ESRCH)
      return Binding::kGone;
    // A kernel built for more processors than a set holds refuses the
    // mask: the status file still says.
  }
  char buf[kSmallFile];
  const Path path = thread ? Path("proc/", pid, "/task/", tid, "/status") : Path("proc/", pid, "/status");
  long len = files.read(path.text, buf, sizeof(buf), true);
  if (len < 0) {
    if (errno != ENOENT)
      return Binding::kUnknown;
    const Path dir = thread ? Path("proc/", pid, "/task/", tid, "") : Path("proc/", pid);
    return files.exists(dir.text) ? Binding::kMissing : Binding::kGone;
  }
  return plix__linux::parse_status_cpus(buf, (size_t)len, set) == 0 ? Binding::kRead : Binding::kUnknown;
}

int last_cpu_of(const ProcFiles &files, const char *path)
{
  unsigned cpu;
  return stat_processor(files, path, &cpu) == 0 ? (int)cpu : -1;
}

struct NumaMaps {
  std::vector<unsigned long long> pages;
  static void add(void *arg, const char *line, size_t len)
  {
    plix__linux::add_numa_maps_line(line, len, static_cast<NumaMaps *>(arg)->pages);
  }
};

// The name in a comm file, without its line end. A file that is not
// there is the end of the task only when its directory went with it:
// below an fsys root a table may lack files.
bool read_name(const ProcFiles &files, const char *path, const char *dir, std::string &name, bool *gone)
{
  char buf[256];
  long len = files.read(path, buf, sizeof(buf), false);
  if (len < 0) {
    *gone = errno == ENOENT && !files.exists(dir);
    return false;
  }
  while (len && (buf[len - 1] == '\n' || buf[len - 1] == '\0'))
    len--;
  name.assign(buf, (size_t)len);
  return true;
}

// Reads one process and, with the flag, its threads; 0, or -1 with errno
// when the sink refused a record (ENOMEM). A process that is gone gives 0.
int read_process(const ProcFiles &files, int pid, int flags, plix__process_sink_t sink, void *arg,
                 std::vector<char> &cmdline)
{
  plix_process_info info{};
  info.pid = pid;
  info.process = pid;
  info.last_cpu = -1;

  std::string command;
  long len = files.read(Path("proc/", pid, "/cmdline").text, cmdline.data(), cmdline.size(), false);
  const Path dir("proc/", pid);
  const bool no_cmdline = len < 0 && errno == ENOENT;
  if (no_cmdline && !files.exists(dir.text))
    return 0;
  bool no_comm = false;
  if (len > 0) {
    command = plix__linux::join_cmdline(cmdline.data(), (size_t)len);
  }
  if (command.empty()) {
    // Kernel threads, and processes whose cmdline is cleared or unreadable.
    std::string name;
    bool gone = false;
    if (read_name(files, Path("proc/", pid, "/comm").text, dir.text, name, &gone))
      command = "[" + name + "]";
    else if (gone)
      return 0;
    else
      no_comm = errno == ENOENT;
  }
  if (command.size() >= PLIX_PROCESS_COMMAND_MAX)
    command.resize(PLIX_PROCESS_COMMAND_MAX - 1);
  info.command = command.c_str();

  Binding binding = read_binding(files, pid, pid, false, &info.binding);
  // Nothing of it left to read: it ended while its directory was listed.
  if (binding == Binding::kGone || (binding == Binding::kMissing && no_cmdline && no_comm))
    return 0;
  info.has_binding = binding == Binding::kRead;
  if (flags & PLIX_PROCESSES_LAST_CPU)
    info.last_cpu = last_cpu_of(files, Path("proc/", pid, "/stat").text);

  NumaMaps maps;
  if (flags & PLIX_PROCESSES_MEMORY) {
    if (files.for_each_line(Path("proc/", pid, "/numa_maps").text, kNumaMapsMax, kNumaMapsLine, NumaMaps::add,
                            &maps) == 0) {
      info.has_memory = 1;
      info.nb_memory_nodes = (unsigned)maps.pages.size();
      info.memory_pages = maps.pages.empty() ? nullptr : maps.pages.data();
    } else if (errno == ENOENT && !files.exists(dir.text)) {
      return 0;
    }
  }
  if (sink(arg, &info) != 0)
    return -1;

  if (!(flags & PLIX_PROCESSES_THREADS))
    return 0;
  std::vector<int> tids;
  if (files.list_numbers(Path("proc/", pid, "/task").text, kMaxThreads, tids) != 0)
    return 0; // gone, or its threads hidden from us
  for (int tid : tids) {
    plix_process_info thread{};
    thread.pid = tid;
    thread.process = pid;
    thread.is_thread = 1;
    thread.last_cpu = -1;
    std::string name;
    bool gone = false;
    const bool named = read_name(files, Path("proc/", pid, "/task/", tid, "/comm").text,
                                 Path("proc/", pid, "/task/", tid, "").text, name, &gone);
    if (gone)
      continue;
    const bool no_comm = !named && errno == ENOENT;
    thread.command = name.c_str();
    Binding tb = read_binding(files, pid, tid, true, &thread.binding);
    if (tb == Binding::kGone || (tb == Binding::kMissing && no_comm))
      continue;
    thread.has_binding = tb == Binding::kRead;
    if (flags & PLIX_PROCESSES_LAST_CPU)
      thread.last_cpu = last_cpu_of(files, Path("proc/", pid, "/task/", tid, "/stat").text);
    if (sink(arg, &thread) != 0)
      return -1;
  }
  return 0;
}

} // namespace

extern "C" int plix__os_read_processes(plix_topology_t topology, int flags, plix__process_sink_t sink,
                                       void *arg)
{
  try {
    ProcFiles files(topology->fsys_root);
    std::vector<int> pids;
    if (!files.ok() || files.list_numbers("proc", PLIX_PROCESSES_MAX, pids) != 0)
      return -1;
    std::vector<char> cmdline(PLIX_PROCESS_COMMAND_MAX * 2);
    for (int pid : pids)
      if (read_process(files, pid, flags, sink, arg, cmdline) != 0)
        return -1;
    return 0;
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
  }
}

extern "C" int plix__os_last_cpu_location(plix_topology_t topology, int pid, plix_cpuset_t *set, int flags)
{
  try {
    ProcFiles files(topology->fsys_root);
    if (!files.ok())
      return -1;
    plix_cpuset_zero(set);
    const bool own = pid == 0;
    if (own)
      pid = (int)getpid();
    unsigned cpu;
    if (!(flags & PLIX_CPUBIND_PROCESS)) {
      // The calling thread, another thread by its id, or a process's main thread.
      int tid = own && !(flags & PLIX_CPUBIND_PROCESS) ? (int)syscall(SYS_gettid) : pid;
      const Path path = own ? Path("proc/", pid, "/task/", tid, "/stat") : Path("proc/", pid, "/stat");
      if (stat_processor(files, path.text, &cpu) != 0) {
        if (errno == ENOENT)
          errno = ESRCH;
        return -1;
      }
      plix_cpuset_set(set, cpu);
      return 0;
    }
    std::vector<int> tids;
    if (files.list_numbers(Path("proc/", pid, "/task").text, kMaxThreads, tids) != 0) {
      if (errno == ENOENT)
        errno = ESRCH;
      return -1;
    }
    bool any = false;
    for (int tid : tids)
      if (stat_processor(files, Path("proc/", pid, "/task/", tid, "/stat").text, &cpu) == 0) {
        plix_cpuset_set(set, cpu);
        any = true;
      }
    if (!any) {
      errno = tids.empty() ? ESRCH : EIO;
      return -1;
    }
    return 0;
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
  }
}
