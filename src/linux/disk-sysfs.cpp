#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <string.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "linux/disk-sysfs.h"
#include "linux/dirents.h"

namespace {

/* Out of descriptors or memory: the caller may go on with fewer handles. */
bool exhausted(int error)
{
  return error == EMFILE || error == ENFILE || error == ENOMEM;
}

int at_dir(void *data, int dir)
{
  return dir == PLIX_SYSFS_ROOT ? *static_cast<int *>(data) : dir;
}

long dir_read_at(void *data, int dir, const char *path, char *buf, size_t cap)
{
  int at = at_dir(data, dir);
  if (at < 0)
    return -1;
  /* Non-blocking, so that a fifo or a device in a captured tree cannot hang us. */
  int fd = openat(at, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    return exhausted(errno) ? PLIX_SYSFS_EXHAUSTED : -1;
  /* Kernel attributes and regular files come whole in one read: a short read
   * is the end. The files of proc/ hand out a page or so at a time (a
   * mountinfo is longer), so they are read until the end. A full buffer
   * means the file is too large to be ours. */
  const bool in_pages = dir == PLIX_SYSFS_ROOT && strncmp(path, "proc/", 5) == 0;
  size_t len = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf + len, cap - len);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      ::close(fd);
      return -1;
    }
    len += (size_t)n;
    if (n == 0 || !in_pages || len >= cap)
      break;
  }
  ::close(fd);
  if (len >= cap)
    return -1;
  return (long)len;
}

long dir_read_file(void *data, const char *path, char *buf, size_t cap)
{
  long n = dir_read_at(data, PLIX_SYSFS_ROOT, path, buf, cap);
  return n < 0 ? -1 : n;
}

int dir_list_at(void *data, int dir, const char *path, void (*fn)(void *arg, const char *name), void *arg)
{
  int at = at_dir(data, dir);
  if (at < 0)
    return -1;
  int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return exhausted(errno) ? PLIX_SYSFS_EXHAUSTED : -1;
  /* Each read returns at least one entry until the end: a directory of
   * more than this many bufferfuls is no kernel directory of ours. A read
   * that fails keeps what was listed before it, as a listing always did. */
  plix__each_dirent(fd, 4096, fn, arg);
  ::close(fd);
  return 0;
}

int dir_list(void *data, const char *path, void (*fn)(void *arg, const char *name), void *arg)
{
  return dir_list_at(data, PLIX_SYSFS_ROOT, path, fn, arg) < 0 ? -1 : 0;
}

int dir_open(void *data, int dir, const char *path)
{
  int at = at_dir(data, dir);
  if (at < 0)
    return -1;
  /* A handle only to open below: O_PATH reads nothing and needs no permission. */
  int fd = openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return exhausted(errno) ? PLIX_SYSFS_EXHAUSTED : -1;
  return fd;
}

void dir_close(void *, int dir)
{
  ::close(dir);
}

long dir_fs_type(void *data, const char *path)
{
  int fd = dir_open(data, PLIX_SYSFS_ROOT, path);
  if (fd < 0)
    return -1;
  struct statfs fs;
  const int rc = fstatfs(fd, &fs);
  ::close(fd);
  return rc < 0 ? -1 : (long)fs.f_type;
}

} // namespace

long plix__disk_fs_type_below_slash(void *, const char *path)
{
  char full[PATH_MAX];
  const size_t len = strlen(path);
  if (len + 2 > sizeof(full))
    return -1;
  full[0] = '/';
  memcpy(full + 1, path, len + 1);
  struct statfs fs;
  return statfs(full, &fs) < 0 ? -1 : (long)fs.f_type;
}

void plix__disk_sysfs_source(int *root, struct plix_sysfs_source_s *source)
{
  *source = {root,        dir_read_file, dir_list,  dir_open,
             dir_read_at, dir_list_at,   dir_close, plix__linux_disk_read_link,
             dir_fs_type};
}
