// Windows binding hooks over the affinity services, which take and give a
// pointer-wide mask: processors 0-63 in a 64-bit build.
#include <cerrno>
#include <climits>

#include <windows.h>

#include "os.h"
#include "windows-records.h"

namespace {

// Turns a set into an affinity mask, or fails with errno EXDEV and leaves *mask unwritten. Sets
// arriving through core/bind.cpp have passed resolve_set, which replaces the full set by the
// machine's own, so a high bit here names a particular processor.
int cpuset_to_mask(const plix_cpuset_t *set, DWORD_PTR *mask)
{
  constexpr int mask_words = (int)(sizeof(DWORD_PTR) * CHAR_BIT / PLIX_CPUSET_WORD_BITS);
  // Checked before anything is built: dropping the high words silently would bind to fewer
  // processors than were asked for.
  for (int i = mask_words; i < PLIX_CPUSET_WORDS; i++) {
    if (set->s[i]) {
      errno = EXDEV; // a processor that no affinity mask can name
      return -1;
    }
  }
  // Word 0 gives the low 32 bits, and word 1 is shifted above them where the mask has room.
  // Processors 1 and 33 are s[0] = 2 and s[1] = 2, giving 0x200000002.
  DWORD_PTR value = set->s[0];
  if constexpr (mask_words > 1)
    value |= (DWORD_PTR)((unsigned long long)set->s[1] << 32);
  *mask = value;
  return 0;
}

// Reads the calling thread's last error, so it has to run straight after the failed call, before
// another system call can replace that value.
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

// A mask as the affinity services give it.
void mask_to_cpuset(DWORD_PTR mask, plix_cpuset_t *set)
{
  // Only words 0 and 1 are assigned below, so the caller's old bits in later words must be cleared
  // first.
  plix_cpuset_zero(set);
  set->s[0] = (plix_cpuset_word_t)mask;
  // Widened before the shift, because shifting a 32-bit mask by 32 would be undefined; in a 32-bit
  // build this word simply becomes 0.
  set->s[1] = (plix_cpuset_word_t)((unsigned long long)mask >> 32);
}

} // namespace

extern "C" {

int plix_win_set_thread_cpubind(plix_topology_t topology, plix_thread_t thread, const plix_cpuset_t *set,
                                int strict)
{
  (void)topology;
  (void)strict;
  DWORD_PTR mask;
  if (cpuset_to_mask(set, &mask) < 0)
    return -1;
  // The call returns the thread's previous mask, so zero means failure and any other value
  // success.
  if (!SetThreadAffinityMask((HANDLE)thread, mask)) {
    errno = errno_of_last_error();
    return -1;
  }
  return 0;
}

int plix_win_set_thisthread_cpubind(plix_topology_t topology, const plix_cpuset_t *set, int strict)
{
  return plix_win_set_thread_cpubind(topology, GetCurrentThread(), set, strict);
}

// The value in proc is used as a process handle, not as a numeric process id.
int plix_win_set_proc_cpubind(plix_topology_t topology, plix_pid_t proc, const plix_cpuset_t *set, int strict)
{
  (void)topology;
  (void)strict;
  DWORD_PTR mask;
  if (cpuset_to_mask(set, &mask) < 0)
    return -1;
  if (!SetProcessAffinityMask((HANDLE)proc, mask)) {
    errno = errno_of_last_error();
    return -1;
  }
  return 0;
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
  (void)topology;
  // The call requires both outputs; only the process's own mask is reported.
  DWORD_PTR process_mask, system_mask;
  if (!GetProcessAffinityMask((HANDLE)proc, &process_mask, &system_mask)) {
    errno = errno_of_last_error();
    return -1;
  }
  mask_to_cpuset(process_mask, set);
  return 0;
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
  (void)topology;
  // The thread's mask within its processor group; with one group, the
  // processors of the process mask.
  GROUP_AFFINITY affinity;
  if (!GetThreadGroupAffinity((HANDLE)thread, &affinity)) {
    errno = errno_of_last_error();
    return -1;
  }
  mask_to_cpuset((DWORD_PTR)affinity.Mask, set);
  return 0;
}

int plix_win_get_thisthread_cpubind(plix_topology_t topology, plix_cpuset_t *set)
{
  return plix_win_get_thread_cpubind(topology, GetCurrentThread(), set);
}

// Fills every hook that core/bind.cpp looks up, where a null one means ENOSYS. Without a policy
// flag, set_cpubind and get_cpubind act on the whole process, exactly like the thisproc pair.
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
