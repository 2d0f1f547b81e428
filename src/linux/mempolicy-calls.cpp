// The kernel's memory-policy calls, made directly: the C library has no
// wrappers for them, and a library may keep no state of its own nor write
// to standard error.
#include <sys/syscall.h>
#include <unistd.h>

#include "linux/mempolicy-calls.h"

namespace {

long set_mempolicy_call(int mode, const unsigned long *nodemask, unsigned long maxnode)
{
  return syscall(SYS_set_mempolicy, mode, nodemask, maxnode);
}

long get_mempolicy_call(int *mode, unsigned long *nodemask, unsigned long maxnode, void *addr,
                        unsigned long flags)
{
  return syscall(SYS_get_mempolicy, mode, nodemask, maxnode, addr, flags);
}

long mbind_call(void *addr, unsigned long len, int mode, const unsigned long *nodemask, unsigned long maxnode,
                unsigned flags)
{
  return syscall(SYS_mbind, addr, len, mode, nodemask, maxnode, flags);
}

long migrate_pages_call(int pid, unsigned long maxnode, const unsigned long *old_nodes,
                        const unsigned long *new_nodes)
{
  return syscall(SYS_migrate_pages, pid, maxnode, old_nodes, new_nodes);
}

long move_pages_call(int pid, unsigned long count, void **pages, const int *nodes, int *status, int flags)
{
  return syscall(SYS_move_pages, pid, count, pages, nodes, status, flags);
}

} // namespace

const struct plix__mempolicy_calls plix__mempolicy_system_calls = {
    set_mempolicy_call, get_mempolicy_call, mbind_call, migrate_pages_call, move_pages_call,
};
