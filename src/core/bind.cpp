// Binding: check a set against the machine, then hand it to the hook that the
// back end installed when the topology was loaded; reading a binding goes to
// the hooks beside them.
#include <cerrno>

#include "core/internal.h"

namespace {

// Resolves the set to bind: the full set stands for the whole machine, and a
// set with a processor the machine lacks is refused before any hook is asked.
const plix_cpuset_t *resolve_set(plix_topology_t topology, const plix_cpuset_t *set)
{
  if (!topology || !set) {
    errno = EINVAL;
    return nullptr;
  }
  const plix_cpuset_t *system_set = &plix_get_top_obj(topology)->cpuset;
  if (plix_cpuset_isfull(set))
    set = system_set;
  if (!plix_cpuset_isincluded(set, system_set)) {
    errno = EINVAL;
    return nullptr;
  }
  return set;
}

int strict_of(int policy)
{
  return (policy & PLIX_CPUBIND_STRICT) ? 1 : 0;
}

} // namespace

extern "C" {

int plix_set_cpubind(plix_topology_t topology, const plix_cpuset_t *set, int policy)
{
  set = resolve_set(topology, set);
  if (!set)
    return -1;
  plix_set_cpubind_hook_t hook;
  if (policy & PLIX_CPUBIND_PROCESS)
    hook = topology->set_thisproc_cpubind;
  else if (policy & PLIX_CPUBIND_THREAD)
    hook = topology->set_thisthread_cpubind;
  else
    hook = topology->set_cpubind;
  if (!hook) {
    errno = ENOSYS;
    return -1;
  }
  return hook(topology, set, strict_of(policy));
}

int plix_set_proc_cpubind(plix_topology_t topology, plix_pid_t pid, const plix_cpuset_t *set, int policy)
{
  set = resolve_set(topology, set);
  if (!set)
    return -1;
  if (!topology->set_proc_cpubind) {
    errno = ENOSYS;
    return -1;
  }
  return topology->set_proc_cpubind(topology, pid, set, strict_of(policy));
}

int plix_set_thread_cpubind(plix_topology_t topology, plix_thread_t tid, const plix_cpuset_t *set, int policy)
{
  set = resolve_set(topology, set);
  if (!set)
    return -1;
  if (!topology->set_thread_cpubind) {
    errno = ENOSYS;
    return -1;
  }
  return topology->set_thread_cpubind(topology, tid, set, strict_of(policy));
}

int plix_get_cpubind(plix_topology_t topology, plix_cpuset_t *set, int policy)
{
  if (!topology || !set) {
    errno = EINVAL;
    return -1;
  }
  plix_get_cpubind_hook_t hook;
  if (policy & PLIX_CPUBIND_PROCESS)
    hook = topology->get_thisproc_cpubind;
  else if (policy & PLIX_CPUBIND_THREAD)
    hook = topology->get_thisthread_cpubind;
  else
    hook = topology->get_cpubind;
  if (!hook) {
    errno = ENOSYS;
    return -1;
  }
  return hook(topology, set);
}

int plix_get_proc_cpubind(plix_topology_t topology, plix_pid_t pid, plix_cpuset_t *set, int)
{
  if (!topology || !set) {
    errno = EINVAL;
    return -1;
  }
  if (!topology->get_proc_cpubind) {
    errno = ENOSYS;
    return -1;
  }
  return topology->get_proc_cpubind(topology, pid, set);
}

int plix_get_thread_cpubind(plix_topology_t topology, plix_thread_t tid, plix_cpuset_t *set, int)
{
  if (!topology || !set) {
    errno = EINVAL;
    return -1;
  }
  if (!topology->get_thread_cpubind) {
    errno = ENOSYS;
    return -1;
  }
  return topology->get_thread_cpubind(topology, tid, set);
}

} // extern "C"
