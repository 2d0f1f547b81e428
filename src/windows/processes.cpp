// The process table of Windows (core/os.h): the processes of the system's
// snapshot service, each with its affinity where it can be opened, and,
// when asked, the threads the snapshot lists, whose binding, processor and
// name the system does not give to others. The snapshot holds what existed
// when it was taken: a process that has ended since cannot be opened and
// keeps its record, without a binding.
#include <windows.h>

#include <tlhelp32.h>

#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "windows/bind.h"
#include "windows/services.h"
#include "core/os.h"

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

// The threads of every process, by process id, in the snapshot's order.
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
    const auto threads = (flags & PLIX_PROCESSES_THREADS) ? list_threads() : decltype(list_threads()){};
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
      if (sink(arg, &info) != 0)
        return -1;
      for (const auto &[owner, tid] : threads) {
        if (owner != entry.th32ProcessID)
          continue;
        plix_process_info thread{};
        thread.pid = (int)tid;
        thread.process = info.pid;
        thread.is_thread = 1;
        thread.last_cpu = -1;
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
  // The system tells the current processor of the calling thread only.
  if (pid != 0 || (flags & PLIX_CPUBIND_PROCESS)) {
    errno = ENOSYS;
    return -1;
  }
  using Fn = void(WINAPI *)(PPROCESSOR_NUMBER);
  Fn current = nullptr;
  plix__win_find(current, "GetCurrentProcessorNumberEx");
  if (!current) {
    errno = ENOSYS;
    return -1;
  }
  PROCESSOR_NUMBER number{};
  current(&number);
  if (topology->proc_groups.nb_groups)
    plix__group_mask_to_set(&topology->proc_groups, number.Group, 1ull << (number.Number & 63), set);
  else if (number.Group == 0) // Number is a byte: always within a set
    plix_cpuset_set(set, number.Number);
  if (plix_cpuset_iszero(set)) {
    errno = EIO;
    return -1;
  }
  return 0;
}
