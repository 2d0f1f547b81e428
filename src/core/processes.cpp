// The process table and where threads last ran: the entry points check
// their arguments and the topology, ask the platform (core/os.h), and keep
// the records in memory that the caller releases with plix_free_processes.
// Each record's strings and page counts are allocations of their own, so a
// list is freed from its records alone.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/os.h"

namespace {

constexpr int kKnownFlags = PLIX_PROCESSES_THREADS | PLIX_PROCESSES_LAST_CPU | PLIX_PROCESSES_MEMORY;

// Only a topology of this system has its processes: nothing runs on a
// synthetic machine, and a document's machine is this one only when the
// load made it so (PLIX_FLAGS_THIS_SYSTEM, which installs the binding hooks).
bool system_loaded(plix_topology_t topology)
{
  if (!topology->is_loaded || topology->is_fake || !topology->get_proc_cpubind) {
    errno = ENOSYS;
    return false;
  }
  return true;
}

void release(plix_process_info &info)
{
  std::free(const_cast<char *>(info.command));
  std::free(const_cast<unsigned long long *>(info.memory_pages));
}

struct Collector {
  std::vector<plix_process_info> records;

  static int add(void *arg, const plix_process_info *record)
  {
    auto *self = static_cast<Collector *>(arg);
    plix_process_info copy = *record;
    const char *command = record->command ? record->command : "";
    copy.command = strdup(command);
    copy.memory_pages = nullptr;
    unsigned long long *pages = nullptr;
    if (record->has_memory && record->nb_memory_nodes) {
      pages = static_cast<unsigned long long *>(std::malloc(record->nb_memory_nodes * sizeof(*pages)));
      if (pages)
        std::memcpy(pages, record->memory_pages, record->nb_memory_nodes * sizeof(*pages));
    }
    copy.memory_pages = pages;
    if (!copy.command || (record->has_memory && record->nb_memory_nodes && !pages) ||
        self->records.size() >= PLIX_PROCESSES_MAX) {
      release(copy);
      errno = ENOMEM;
      return -1;
    }
    try {
      self->records.push_back(copy);
    } catch (const std::bad_alloc &) {
      release(copy);
      errno = ENOMEM;
      return -1;
    }
    return 0;
  }

  ~Collector()
  {
    for (plix_process_info &info : records)
      release(info);
  }
};

} // namespace

extern "C" {

int plix_get_last_cpu_location(plix_topology_t topology, plix_cpuset_t *set, int flags)
{
  if (!topology || !set) {
    errno = EINVAL;
    return -1;
  }
  if (!system_loaded(topology))
    return -1;
  return plix__os_last_cpu_location(topology, 0, set, flags);
}

int plix_get_proc_last_cpu_location(plix_topology_t topology, int pid, plix_cpuset_t *set, int flags)
{
  if (!topology || !set || pid < 0) {
    errno = EINVAL;
    return -1;
  }
  if (!system_loaded(topology))
    return -1;
  // pid 0 is the caller to the platform: here it names the process itself.
  if (pid == 0)
    flags |= PLIX_CPUBIND_PROCESS;
  return plix__os_last_cpu_location(topology, pid, set, flags);
}

int plix_get_processes(plix_topology_t topology, int flags, struct plix_process_info **list, unsigned *count)
{
  if (!topology || !list || !count || (flags & ~kKnownFlags)) {
    errno = EINVAL;
    return -1;
  }
  *list = nullptr;
  *count = 0;
  if (!system_loaded(topology))
    return -1;
  Collector collector;
  if (plix__os_read_processes(topology, flags, Collector::add, &collector) != 0)
    return -1;
  const size_t n = collector.records.size();
  auto *out = static_cast<plix_process_info *>(std::malloc((n ? n : 1) * sizeof(plix_process_info)));
  if (!out) {
    errno = ENOMEM;
    return -1;
  }
  if (n)
    std::memcpy(out, collector.records.data(), n * sizeof(plix_process_info));
  collector.records.clear(); // the list owns them now
  *list = out;
  *count = (unsigned)n;
  return 0;
}

void plix_free_processes(struct plix_process_info *list, unsigned count)
{
  if (!list)
    return;
  for (unsigned i = 0; i < count; i++)
    release(list[i]);
  std::free(list);
}

} // extern "C"
