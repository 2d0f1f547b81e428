// The process table of Windows (core/os.h): the processes of the system's
// snapshot service, each with its affinity where it can be opened, and,
// when asked, the threads the snapshot lists, whose binding and name the
// system does not give to others. Where a thread ran is its ideal
// processor, the one the scheduler keeps it on, for any thread that can be
// opened; the calling thread's is its current processor. The snapshot holds
// what existed when it was taken: a process that has ended since cannot be
// opened and keeps its record, without a binding.
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "windows/bind.h"
#include "windows/proc-groups.h"
#include "windows/services.h"
#include "core/os.h"
#include "core/util.h"

namespace {

// A process whose name is longer is cut, as the other platforms cut commands.
std::string file_name(const char *exe)
{
  std::string name(exe);
  if (name.size() >= PLIX_PROCESS_COMMAND_MAX)
    name.resize(PLIX_PROCESS_COMMAND_MAX - 1);
  return name;
}

struct Snapshot {
  HANDLE handle;
  explicit Snapshot(DWORD what) : handle(CreateToolhelp32Snapshot(what, 0)) {}
  ~Snapshot()
  {
    if (handle != INVALID_HANDLE_VALUE)
      CloseHandle(handle);
  }
  Snapshot(const Snapshot &) = delete;
  Snapshot &operator=(const Snapshot &) = delete;
};

// The threads of every process (owner, thread id), in the snapshot's order.
std::vector<std::pair<DWORD, DWORD>> list_threads()
{
  std::vector<std::pair<DWORD, DWORD>> threads;
  Snapshot snapshot(TH32CS_SNAPTHREAD);
  if (snapshot.handle == INVALID_HANDLE_VALUE)
    return threads;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot.handle, &entry); more && threads.size() < PLIX_PROCESSES_MAX;
       more = Thread32Next(snapshot.handle, &entry))
    threads.emplace_back(entry.th32OwnerProcessID, entry.th32ThreadID);
  return threads;
}

// A processor number of the system as a processor of the set, or -1.
int processor_of(plix_topology_t topology, const PROCESSOR_NUMBER &number)
{
  plix_cpuset_t set;
  plix_cpuset_zero(&set);
  const plix__proc_groups *groups = plix__proc_groups_of(topology);
  if (groups->nb_groups)
    plix__group_mask_to_set(groups, number.Group, 1ull << (number.Number & 63), &set);
  else if (number.Group == 0) // Number is a byte: always within a set
    plix_cpuset_set(&set, number.Number);
  return plix__cpuset_first(&set);
}

// The ideal processor of thread tid, or -1 where the system does not give it.
int ideal_processor(plix_topology_t topology, DWORD tid)
{
  using Fn = BOOL(WINAPI *)(HANDLE, PPROCESSOR_NUMBER);
  static Fn ideal = [] {
    Fn found = nullptr;
    plix__win_find(found, "GetThreadIdealProcessorEx");
    return found;
  }();
  if (!ideal)
    return -1;
  HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, tid);
  if (!thread)
    return -1;
  PROCESSOR_NUMBER number{};
  const BOOL ok = ideal(thread, &number);
  CloseHandle(thread);
  return ok ? processor_of(topology, number) : -1;
}

} // namespace

extern "C" int plix__os_read_processes(plix_topology_t topology, int flags, plix__process_sink_t sink,
                                       void *arg)
{
  try {
    Snapshot snapshot(TH32CS_SNAPPROCESS);
    if (snapshot.handle == INVALID_HANDLE_VALUE) {
      errno = ENOENT;
      return -1;
    }
    std::vector<std::pair<DWORD, DWORD>> threads;
    if (flags & (PLIX_PROCESSES_THREADS | PLIX_PROCESSES_LAST_CPU))
      threads = list_threads();
    // Grouped by process, each in the snapshot's order (its main thread
    // first), so that a process finds its own without a pass over all.
    const auto by_owner = [](const std::pair<DWORD, DWORD> &a, const std::pair<DWORD, DWORD> &b) {
      return a.first < b.first;
    };
    std::stable_sort(threads.begin(), threads.end(), by_owner);
    plix__win_services services;
    plix__win_find_services(&services);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    size_t seen = 0;
    for (BOOL more = Process32First(snapshot.handle, &entry); more && seen < PLIX_PROCESSES_MAX;
         more = Process32Next(snapshot.handle, &entry), seen++) {
      plix_process_info info{};
      info.pid = (int)entry.th32ProcessID;
      info.process = info.pid;
      info.last_cpu = -1;
      const std::string command = file_name(entry.szExeFile);
      info.command = command.c_str();
      HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
      if (process) {
        info.has_binding = plix__win_get_process_binding(&services, topology, process, &info.binding) == 0;
        CloseHandle(process);
      }
      if (!info.has_binding)
        plix_cpuset_zero(&info.binding);
      const auto [first, end] = std::equal_range(threads.begin(), threads.end(),
                                                 std::pair<DWORD, DWORD>{entry.th32ProcessID, 0}, by_owner);
      if ((flags & PLIX_PROCESSES_LAST_CPU) && first != end)
        info.last_cpu = ideal_processor(topology, first->second); // the first listed: its main thread
      if (sink(arg, &info) != 0)
        return -1;
      // The threads were listed for the main thread's processor too: their
      // records only when asked for.
      for (auto it = first; (flags & PLIX_PROCESSES_THREADS) && it != end; ++it) {
        const DWORD tid = it->second;
        plix_process_info thread{};
        thread.pid = (int)tid;
        thread.process = info.pid;
        thread.is_thread = 1;
        thread.last_cpu = (flags & PLIX_PROCESSES_LAST_CPU) ? ideal_processor(topology, tid) : -1;
        thread.command = "";
        if (sink(arg, &thread) != 0)
          return -1;
      }
    }
    return 0;
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
  }
}

extern "C" int plix__os_last_cpu_location(plix_topology_t topology, int pid, plix_cpuset_t *set, int flags)
{
  plix_cpuset_zero(set);
  if (pid == 0 && !(flags & PLIX_CPUBIND_PROCESS)) {
    // The calling thread: where it runs now.
    using Fn = void(WINAPI *)(PPROCESSOR_NUMBER);
    Fn current = nullptr;
    plix__win_find(current, "GetCurrentProcessorNumberEx");
    if (!current) {
      errno = ENOSYS;
      return -1;
    }
    PROCESSOR_NUMBER number{};
    current(&number);
    const int cpu = processor_of(topology, number);
    if (cpu < 0) {
      errno = EIO;
      return -1;
    }
    plix_cpuset_set(set, (unsigned)cpu);
    return 0;
  }
  // Another process, or every thread: their ideal processors. Without
  // PLIX_CPUBIND_PROCESS, the first thread the snapshot lists (its main
  // thread); with PLIX_CPUBIND_THREAD alone pid is a thread id.
  try {
    const DWORD owner = pid ? (DWORD)pid : GetCurrentProcessId();
    bool listed = false, known = false;
    if ((flags & PLIX_CPUBIND_THREAD) && !(flags & PLIX_CPUBIND_PROCESS) && pid) {
      listed = true;
      const int cpu = ideal_processor(topology, (DWORD)pid);
      if (cpu >= 0) {
        plix_cpuset_set(set, (unsigned)cpu);
        known = true;
      }
    } else {
      for (const auto &[process, tid] : list_threads()) {
        if (process != owner)
          continue;
        listed = true;
        const int cpu = ideal_processor(topology, tid);
        if (cpu >= 0) {
          plix_cpuset_set(set, (unsigned)cpu);
          known = true;
        }
        if (!(flags & PLIX_CPUBIND_PROCESS))
          break;
      }
    }
    if (!known) {
      errno = listed ? ENOSYS : ESRCH;
      return -1;
    }
    return 0;
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
  }
}
