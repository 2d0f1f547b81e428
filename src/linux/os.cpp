/*
 * What the core asks of Linux (core/os.h), binding apart (bind.cpp): the
 * discovery over the tree below the fsys root, with its capture, and the
 * system's count of processors.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "linux/capture.h"
#include "linux/disk-sysfs.h"
#include "linux/topology-cache.h"
#include "core/os.h"

namespace {

/* What names a root in the cache: its real path, so that two paths to one
 * root share its file. */
std::string root_identity(const char *root_path)
{
  char real[PATH_MAX];
  return realpath(root_path, real) ? std::string(real) : std::string(root_path);
}

} // namespace

int plix__os_check_fsys_root(const char *path)
{
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  close(fd);
  return 0;
}

void plix__os_look(plix_topology_t topology)
{
  const char *root_path = topology->fsys_root ? topology->fsys_root : "/";
  int root = open(root_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct plix_sysfs_source_s source;
  plix__disk_sysfs_source(&root, &source);
  if (!topology->fsys_root)
    source.fs_type = plix__disk_fs_type_below_slash;
  struct plix_sysfs_source_s recording;
  if (topology->capture)
    plix__capture_source(topology->capture, &source, &recording);
  /* A capture records what a discovery reads: it never takes the cache. */
  unsigned found = topology->capture ? plix_linux_look_sysfs(topology, &recording)
                                     : plix__cache::look(topology, &source, root_identity(root_path));
  if (topology->capture) {
    topology->capture_error = plix__capture_write(topology->capture);
    plix__capture_close(topology->capture);
    topology->capture = nullptr;
  }
  /* Only this machine's own files stand for its processors: below another
   * root, a tree without them describes no processor. */
  struct stat at_root, machine_root;
  if (!found && root >= 0 && fstat(root, &at_root) == 0 && stat("/", &machine_root) == 0 &&
      at_root.st_dev == machine_root.st_dev && at_root.st_ino == machine_root.st_ino)
    plix_setup_proc_level(topology, plix__os_nbprocessors(), nullptr);
  if (root >= 0)
    close(root);
}

int plix__os_write_cache(plix_topology_t topology, char *path, size_t size)
{
  const char *root_path = topology->fsys_root ? topology->fsys_root : "/";
  int root = open(root_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0)
    return -1;
  struct plix_sysfs_source_s source;
  plix__disk_sysfs_source(&root, &source);
  std::string written;
  int rc = plix__cache::refresh(topology, &source, root_identity(root_path), written);
  const int saved = errno;
  close(root);
  if (rc != 0) {
    errno = saved;
    return -1;
  }
  if (size)
    snprintf(path, size, "%s", written.c_str());
  return written.size() > INT_MAX ? INT_MAX : static_cast<int>(written.size());
}

int plix__os_open_capture(const char *dir, struct plix__capture **capture)
{
  *capture = plix__capture_open(dir);
  return *capture ? 0 : -1;
}

void plix__os_close_capture(struct plix__capture *capture)
{
  plix__capture_close(capture);
}

unsigned plix__os_nbprocessors(void)
{
  long n = sysconf(_SC_NPROCESSORS_CONF);
  return n > 0 ? (unsigned)n : 1;
}
