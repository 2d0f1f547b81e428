// Windows binding hooks over processor groups (see bind.h). The
// affinity services take and give a pointer-wide mask: processors 0-63 of a
// group in a 64-bit build.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>
#include <type_traits>
#include <vector>

#include <windows.h>

#include "windows/bind.h"
#include "core/os.h"
#include "windows/cpu-sets.h"
#include "windows/records.h"
#include "windows/services.h"

namespace {

int cpuset_to_mask(const plix_cpuset_t *set, DWORD_PTR *mask)
{
  constexpr int mask_words = (int)(sizeof(DWORD_PTR) * CHAR_BIT / PLIX_CPUSET_WORD_BITS);
  for (int i = mask_words; i < PLIX_CPUSET_WORDS; i++) {
    if (set->s[i]) {
      errno = EXDEV; // a processor that no affinity mask can name
      return -1;
    }
  }
  DWORD_PTR value = set->s[0];
  if constexpr (mask_words > 1)
    value |= (DWORD_PTR)((unsigned long long)set->s[1] << 32);
  *mask = value;
  return 0;
}

// A mask as the affinity services give it, as processors 0-63.
void mask_to_cpuset(DWORD_PTR mask, plix_cpuset_t *set)
{
  plix_cpuset_zero(set);
  set->s[0] = (plix_cpuset_word_t)mask;
  set->s[1] = (plix_cpuset_word_t)((unsigned long long)mask >> 32);
}

int errno_of_last_error(void)
{
  switch (GetLastError()) {
  case ERROR_ACCESS_DENIED:
    return EPERM;
  case ERROR_INVALID_HANDLE:
    return ESRCH;
  case ERROR_INVALID_PARAMETER:
  default:
    return EINVAL;
  }
}

// How often a growing answer is asked again: the CPU sets only grow when
// processors are added meanwhile, so a service that keeps asking for more is
// faulty and must not hang the call.
constexpr int kServiceAttempts = 16;

int fail(int error)
{
  errno = error;
  return -1;
}

int fail_with_last_error()
{
  return fail(errno_of_last_error());
}

// The one group of the process's threads, or -1 when they are in several
// or the system does not say.
int process_group(const plix__win_services *services, const plix__proc_groups *groups, HANDLE process)
{
  // With one group, or on a system from before groups, there is no other.
  if (groups->nb_groups == 1 || !services->get_process_group_affinity)
    return 0;
  USHORT group = 0, count = 1;
  if (!services->get_process_group_affinity(process, &count, &group) || count != 1)
    return -1;
  return group;
}

// The CPU-set id of each processor, from the system's CPU-set information.
int read_cpu_set_ids(const plix__win_services *services, const plix__proc_groups *groups,
                     plix__win_cpu_set_ids *ids)
{
  std::vector<unsigned char> buffer;
  for (int attempt = 0; attempt < kServiceAttempts; attempt++) {
    ULONG length = 0;
    if (services->get_system_cpu_set_information(buffer.empty() ? nullptr : buffer.data(),
                                                 static_cast<ULONG>(buffer.size()), &length, nullptr, 0)) {
      // A length beyond what was handed out would read past the buffer.
      plix__win_read_cpu_set_ids(buffer.data(), std::min<size_t>(length, buffer.size()), groups, ids);
      return 0;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
      return fail_with_last_error();
    buffer.assign(length ? length : 1, 0);
  }
  return fail(EAGAIN);
}

// Binds a process to processors of several groups, or of a group that is
// not its own, through its default CPU sets.
int bind_process_cpu_sets(const plix__win_services *services, const plix__proc_groups *groups, HANDLE process,
                          const plix_cpuset_t *set)
{
  if (!services->get_system_cpu_set_information || !services->set_process_default_cpu_sets)
    return fail(EXDEV);
  plix__win_cpu_set_ids ids;
  if (read_cpu_set_ids(services, groups, &ids) < 0)
    return -1;
  std::vector<ULONG> list;
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++) {
    if (!plix_cpuset_isset(set, cpu))
      continue;
    if (!plix_cpuset_isset(&ids.known, cpu))
      return fail(EXDEV); // a processor the system gives no CPU set
    list.push_back(ids.id[cpu]);
  }
  // An affinity mask narrower than the process's group, left by an earlier
  // binding, would keep its threads there whatever the CPU sets say.
  DWORD_PTR mask, system;
  if (services->get_process_affinity_mask && services->set_process_affinity_mask &&
      services->get_process_affinity_mask(process, &mask, &system) && system && mask != system &&
      !services->set_process_affinity_mask(process, system))
    return fail_with_last_error();
  if (!services->set_process_default_cpu_sets(process, list.data(), static_cast<ULONG>(list.size())))
    return fail_with_last_error();
  return 0;
}

} // namespace

void plix__win_find_services(plix__win_services *services)
{
  *services = {};
  auto find = [](auto &slot, const char *name) { plix__win_find(slot, name); };
  find(services->set_thread_affinity_mask, "SetThreadAffinityMask");
  find(services->set_thread_group_affinity, "SetThreadGroupAffinity");
  find(services->get_thread_group_affinity, "GetThreadGroupAffinity");
  find(services->set_process_affinity_mask, "SetProcessAffinityMask");
  find(services->get_process_affinity_mask, "GetProcessAffinityMask");
  find(services->get_process_group_affinity, "GetProcessGroupAffinity");
  find(services->get_system_cpu_set_information, "GetSystemCpuSetInformation");
  find(services->set_process_default_cpu_sets, "SetProcessDefaultCpuSets");
  find(services->get_process_default_cpu_sets, "GetProcessDefaultCpuSets");
}

int plix__win_bind_thread(const plix__win_services *services, plix_topology_t topology, HANDLE thread,
                          const plix_cpuset_t *set)
{
  const plix__proc_groups *groups = plix__proc_groups_of(topology);
  DWORD_PTR mask;
  if (!groups->nb_groups || !services->set_thread_group_affinity) {
    if (cpuset_to_mask(set, &mask) < 0)
      return -1;
    if (!services->set_thread_affinity_mask || !services->set_thread_affinity_mask(thread, mask))
      return fail_with_last_error();
    return 0;
  }
  unsigned group = 0;
  uint64_t bits = 0;
  switch (plix__group_mask_of(groups, set, &group, &bits)) {
  case PLIX__GROUPS_NONE:
    return fail(EINVAL);
  case PLIX__GROUPS_ONE:
    break;
  default:
    return fail(EXDEV); // a thread runs in one group at a time
  }
  GROUP_AFFINITY affinity = {};
  affinity.Mask = static_cast<KAFFINITY>(bits);
  affinity.Group = static_cast<WORD>(group);
  if (!services->set_thread_group_affinity(thread, &affinity, nullptr))
    return fail_with_last_error();
  return 0;
}

int plix__win_bind_process(const plix__win_services *services, plix_topology_t topology, HANDLE process,
                           const plix_cpuset_t *set)
{
  const plix__proc_groups *groups = plix__proc_groups_of(topology);
  if (!groups->nb_groups) {
    DWORD_PTR mask;
    if (cpuset_to_mask(set, &mask) < 0)
      return -1;
    if (!services->set_process_affinity_mask || !services->set_process_affinity_mask(process, mask))
      return fail_with_last_error();
    return 0;
  }
  unsigned group = 0;
  uint64_t bits = 0;
  switch (plix__group_mask_of(groups, set, &group, &bits)) {
  case PLIX__GROUPS_NONE:
    return fail(EINVAL);
  case PLIX__GROUPS_OUTSIDE:
    return fail(EXDEV);
  case PLIX__GROUPS_ONE:
    if (static_cast<int>(group) == process_group(services, groups, process) &&
        services->set_process_affinity_mask) {
      if (!services->set_process_affinity_mask(process, static_cast<DWORD_PTR>(bits)))
        return fail_with_last_error();
      // Default CPU sets of an earlier binding across groups would still narrow its threads.
      if (services->set_process_default_cpu_sets)
        services->set_process_default_cpu_sets(process, nullptr, 0);
      return 0;
    }
    break;
  case PLIX__GROUPS_SEVERAL:
    break;
  }
  try {
    return bind_process_cpu_sets(services, groups, process, set);
  } catch (const std::bad_alloc &) {
    return fail(ENOMEM);
  }
}

int plix__win_get_thread_binding(const plix__win_services *services, plix_topology_t topology, HANDLE thread,
                                 plix_cpuset_t *set)
{
  plix_cpuset_zero(set);
  GROUP_AFFINITY affinity;
  if (!services->get_thread_group_affinity)
    return fail(ENOSYS);
  if (!services->get_thread_group_affinity(thread, &affinity))
    return fail_with_last_error();
  const plix__proc_groups *groups = plix__proc_groups_of(topology);
  if (groups->nb_groups)
    plix__group_mask_to_set(groups, affinity.Group, affinity.Mask, set);
  else
    mask_to_cpuset(affinity.Mask, set); // the one group that discovery saw
  return 0;
}

namespace {

// The processors of a process's default CPU sets, in set; 1 when it has
// some, 0 when it has none or the system has no CPU sets, -1 with errno.
int read_default_cpu_sets(const plix__win_services *services, const plix__proc_groups *groups, HANDLE process,
                          plix_cpuset_t *set)
{
  if (!services->get_process_default_cpu_sets || !services->get_system_cpu_set_information)
    return 0;
  std::vector<ULONG> list(64);
  for (int attempt = 0;; attempt++) {
    if (attempt == kServiceAttempts)
      return fail(EAGAIN);
    ULONG needed = 0;
    if (services->get_process_default_cpu_sets(process, list.data(), static_cast<ULONG>(list.size()),
                                               &needed)) {
      list.resize(std::min<size_t>(needed, list.size()));
      break;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
      return fail_with_last_error();
    list.resize(needed > list.size() ? needed : list.size() * 2);
  }
  if (list.empty())
    return 0;
  plix__win_cpu_set_ids ids;
  if (read_cpu_set_ids(services, groups, &ids) < 0)
    return -1;
  std::vector<uint32_t> wanted(list.begin(), list.end());
  // An id the system no longer lists names no processor: the others stand.
  plix__win_cpu_set_ids_to_set(&ids, wanted.data(), wanted.size(), set);
  return 1;
}

int get_process_binding(const plix__win_services *services, const plix__proc_groups *groups, HANDLE process,
                        plix_cpuset_t *set)
{
  int sets = read_default_cpu_sets(services, groups, process, set);
  if (sets != 0)
    return sets < 0 ? -1 : 0;
  int group = process_group(services, groups, process);
  if (group >= 0) {
    DWORD_PTR mask, system;
    if (!services->get_process_affinity_mask || !services->get_process_affinity_mask(process, &mask, &system))
      return fail_with_last_error();
    plix__group_mask_to_set(groups, static_cast<unsigned>(group), mask, set);
    return 0;
  }
  // Threads in several groups: a mask binds no process there, so every
  // processor of its groups is the process's.
  std::vector<USHORT> list(groups->nb_groups ? groups->nb_groups : 1);
  USHORT count = static_cast<USHORT>(list.size());
  if (!services->get_process_group_affinity ||
      !services->get_process_group_affinity(process, &count, list.data()))
    return fail_with_last_error();
  for (USHORT i = 0; i < count && i < list.size(); i++)
    plix__group_mask_to_set(groups, list[i], ~uint64_t{0}, set);
  return 0;
}

} // namespace

int plix__win_get_process_binding(const plix__win_services *services, plix_topology_t topology,
                                  HANDLE process, plix_cpuset_t *set)
{
  plix_cpuset_zero(set);
  const plix__proc_groups *groups = plix__proc_groups_of(topology);
  if (!groups->nb_groups) {
    DWORD_PTR mask, system;
    if (!services->get_process_affinity_mask || !services->get_process_affinity_mask(process, &mask, &system))
      return fail_with_last_error();
    mask_to_cpuset(mask, set);
    return 0;
  }
  try {
    return get_process_binding(services, groups, process, set);
  } catch (const std::bad_alloc &) {
    return fail(ENOMEM);
  }
}

extern "C" {

int plix_win_set_thread_cpubind(plix_topology_t topology, plix_thread_t thread, const plix_cpuset_t *set,
                                int strict)
{
  (void)strict;
  plix__win_services services;
  plix__win_find_services(&services);
  return plix__win_bind_thread(&services, topology, (HANDLE)thread, set);
}

int plix_win_set_thisthread_cpubind(plix_topology_t topology, const plix_cpuset_t *set, int strict)
{
  return plix_win_set_thread_cpubind(topology, GetCurrentThread(), set, strict);
}

int plix_win_set_proc_cpubind(plix_topology_t topology, plix_pid_t proc, const plix_cpuset_t *set, int strict)
{
  (void)strict;
  plix__win_services services;
  plix__win_find_services(&services);
  return plix__win_bind_process(&services, topology, (HANDLE)proc, set);
}

int plix_win_set_thisproc_cpubind(plix_topology_t topology, const plix_cpuset_t *set, int strict)
{
  return plix_win_set_proc_cpubind(topology, GetCurrentProcess(), set, strict);
}

int plix_win_set_cpubind(plix_topology_t topology, const plix_cpuset_t *set, int strict)
{
  // By default the whole current process is bound.
  return plix_win_set_thisproc_cpubind(topology, set, strict);
}

int plix_win_get_proc_cpubind(plix_topology_t topology, plix_pid_t proc, plix_cpuset_t *set)
{
  plix__win_services services;
  plix__win_find_services(&services);
  return plix__win_get_process_binding(&services, topology, (HANDLE)proc, set);
}

int plix_win_get_thisproc_cpubind(plix_topology_t topology, plix_cpuset_t *set)
{
  return plix_win_get_proc_cpubind(topology, GetCurrentProcess(), set);
}

int plix_win_get_cpubind(plix_topology_t topology, plix_cpuset_t *set)
{
  // By default the binding of the whole current process is read.
  return plix_win_get_thisproc_cpubind(topology, set);
}

int plix_win_get_thread_cpubind(plix_topology_t topology, plix_thread_t thread, plix_cpuset_t *set)
{
  plix__win_services services;
  plix__win_find_services(&services);
  return plix__win_get_thread_binding(&services, topology, (HANDLE)thread, set);
}

int plix_win_get_thisthread_cpubind(plix_topology_t topology, plix_cpuset_t *set)
{
  return plix_win_get_thread_cpubind(topology, GetCurrentThread(), set);
}

void plix__os_install_hooks(plix_topology_t topology)
{
  topology->set_cpubind = plix_win_set_cpubind;
  topology->set_thisproc_cpubind = plix_win_set_thisproc_cpubind;
  topology->set_thisthread_cpubind = plix_win_set_thisthread_cpubind;
  topology->set_proc_cpubind = plix_win_set_proc_cpubind;
  topology->set_thread_cpubind = plix_win_set_thread_cpubind;
  topology->get_cpubind = plix_win_get_cpubind;
  topology->get_thisproc_cpubind = plix_win_get_thisproc_cpubind;
  topology->get_thisthread_cpubind = plix_win_get_thisthread_cpubind;
  topology->get_proc_cpubind = plix_win_get_proc_cpubind;
  topology->get_thread_cpubind = plix_win_get_thread_cpubind;
}

} // extern "C"
