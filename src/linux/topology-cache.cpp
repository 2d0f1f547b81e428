/*
 * The store of the node's topology cache (topology-cache.h): places, names,
 * the fingerprint, and the trusted reading and writing of one file.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "linux/topology-cache.h"
#include "linux/write-all.h"

#ifndef PLIX_LIBRARY_VERSION
#define PLIX_LIBRARY_VERSION "0"
#endif

namespace plix__cache {

namespace {

const char kSystemDir[] = "/run/plix";

/* The files that change when the machine the cache describes does. */
const char *const kFingerprintFiles[] = {
    "proc/sys/kernel/random/boot_id",
    "sys/devices/system/cpu/online",
    "sys/devices/system/cpu/possible",
    "sys/devices/system/node/online",
};

/* Owned by root or by this process's user, and writable by nobody else. */
bool trusted(const struct stat &st)
{
  return (st.st_uid == 0 || st.st_uid == geteuid()) && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

/* A descriptor of the trusted directory at path, or -1. */
int open_dir(const std::string &path, bool create)
{
  bool made = false;
  if (create) {
    made = mkdir(path.c_str(), 0755) == 0;
    if (!made && errno != EEXIST)
      return -1;
  }
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return -1;
  /* Whatever the umask: the other users of the node read root's cache. */
  if (made)
    fchmod(fd, 0755);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || !trusted(st)) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

/* FNV-1a: names a root in a file name of fixed length. */
unsigned long long hash(const std::string &text)
{
  unsigned long long h = 14695981039346656037ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

} // namespace

std::vector<Place> places(const char *setting, bool is_root, const char *runtime_dir)
{
  std::vector<Place> found;
  if (!setting || !*setting || std::string(setting) == "0")
    return found;
  if (std::string(setting) != "1") {
    found.push_back(Place{setting, true});
    return found;
  }
  if (is_root) {
    found.push_back(Place{kSystemDir, true});
    return found;
  }
  if (runtime_dir && runtime_dir[0] == '/')
    found.push_back(Place{std::string(runtime_dir) + "/plix", true});
  found.push_back(Place{kSystemDir, false});
  return found;
}

std::vector<Place> places_from_environment()
{
  return places(getenv("PLIX_CACHE"), geteuid() == 0, getenv("XDG_RUNTIME_DIR"));
}

std::string file_name(const std::string &root_identity, const std::string &key)
{
  char name[128];
  snprintf(name, sizeof(name), "topology-%016llx-%s-%s", hash(root_identity), PLIX_LIBRARY_VERSION,
           key.c_str());
  return name;
}

bool read_trusted(const std::string &dir, const std::string &name, std::string &out)
{
  int dfd = open_dir(dir, false);
  if (dfd < 0)
    return false;
  int fd = openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  close(dfd);
  if (fd < 0)
    return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && trusted(st) && st.st_size <= kMaxFileBytes;
  if (ok) {
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    /* A file that shrinks while read ends the loop early; one that grows is cut
     * at the size seen, which the fingerprint and the document then reject. */
    while (done < out.size()) {
      ssize_t n = read(fd, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      done += static_cast<size_t>(n);
    }
    ok = done == out.size();
  }
  close(fd);
  return ok;
}

bool write_trusted(const std::string &dir, const std::string &name, const std::string &content)
{
  int dfd = open_dir(dir, true);
  if (dfd < 0)
    return false;
  struct stat st;
  if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !(S_ISREG(st.st_mode) && trusted(st))) {
    close(dfd);
    errno = EACCES;
    return false;
  }
  /* A name no other writer takes at the same moment: O_EXCL refuses a
   * collision, and a few other names are tried. */
  static unsigned counter;
  bool written = false;
  for (unsigned attempt = 0; attempt < 8 && !written; attempt++) {
    char temp[256];
    snprintf(temp, sizeof(temp), ".%s.%ld.%u.%lx", name.c_str(), static_cast<long>(getpid()),
             __atomic_fetch_add(&counter, 1, __ATOMIC_RELAXED), static_cast<unsigned long>(time(nullptr)));
    int fd = openat(dfd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST)
        continue;
      break;
    }
    /* The umask must not take away the other users' reading. */
    bool ok = fchmod(fd, 0644) == 0 && plix__linux_write_all(fd, content) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && renameat(dfd, temp, dfd, name.c_str()) == 0)
      written = true;
    else {
      const int saved = errno;
      unlinkat(dfd, temp, 0);
      errno = saved;
    }
    break;
  }
  const int saved = errno;
  close(dfd);
  errno = saved;
  return written;
}

std::string fingerprint(const plix_sysfs_source_s *source, char *buf, const std::string &root_identity,
                        const std::string &key)
{
  /* The name's hash of the root could collide: the header names it whole. */
  std::string text = "plix-cache 1\nroot " + std::to_string(root_identity.size()) + '\n' + root_identity +
                     "\nkey " + key + '\n';
  for (const char *path : kFingerprintFiles) {
    long len = source->read_file(source->data, path, buf, PLIX_SYSFS_FILE_MAX);
    text += path;
    if (len < 0) {
      text += " -\n";
      continue;
    }
    text += ' ' + std::to_string(len) + '\n';
    text.append(buf, static_cast<size_t>(len));
    text += '\n';
  }
  return text;
}

} // namespace plix__cache
