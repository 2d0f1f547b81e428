/*
 * Walks an open directory by raw system call, handing fn names straight out of a stack buffer that
 * the next read overwrites.
 */
#include "linux/dirents.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

int plix__each_dirent(int fd, int max_reads, void (*fn)(void *arg, const char *name), void *arg)
{
  alignas(8) char entries[16384];
  for (int reads = 0; reads < max_reads; reads++) {
    const long n = syscall(SYS_getdents64, fd, entries, sizeof(entries));
    // An interrupted read still uses up one of max_reads.
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return -1;
    if (n == 0)
      break;
    // The kernel's records: inode, offset, length, type, then the name and its NUL.
    constexpr size_t kName = offsetof(struct dirent64, d_name);
    for (long off = 0; off + static_cast<long>(kName) < n;) {
      unsigned short len;
      std::memcpy(&len, entries + off + offsetof(struct dirent64, d_reclen), sizeof(len));
      const char *name = entries + off + kName;
      // A length of at most kName would wrap the memchr bound; the break drops only this
      // bufferful's rest.
      if (len <= kName || off + len > n || !std::memchr(name, '\0', len - kName))
        break;
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
        fn(arg, name);
      off += len;
    }
  }
  // Running out of max_reads also ends here.
  return 0;
}
