/*
 * The recording seam and the writing of a capture (capture.h).
 *
 * Everything below the capture's directory is made relative to its
 * descriptor, one path component at a time: directories with mkdirat and
 * reopened with O_NOFOLLOW, files with O_CREAT | O_EXCL | O_NOFOLLOW. A
 * symbolic link planted inside the directory meanwhile makes that write
 * fail; it is never followed out of the directory.
 */
#include "linux/capture.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "linux/write-all.h"

struct plix__capture {
  int dir = -1;
  const plix_sysfs_source_s *inner = nullptr;
  /* Paths relative to the root, as the discovery would give them to read_file. */
  std::map<std::string, std::string> files;
  std::map<std::string, std::set<std::string>> listings;
  std::set<std::string> directories;
  /* Symbolic links read, by path, to their targets. */
  std::map<std::string, std::string> links;
  /* The path of each directory handle that is open. */
  std::map<int, std::string> handles;
  bool out_of_memory = false;
};

namespace {

plix__capture *of(void *data)
{
  return static_cast<plix__capture *>(data);
}

/* The path of a handle's directory; the root is "". */
bool handle_path(const plix__capture &c, int dir, std::string *path)
{
  if (dir == PLIX_SYSFS_ROOT) {
    path->clear();
    return true;
  }
  auto it = c.handles.find(dir);
  if (it == c.handles.end())
    return false;
  *path = it->second;
  return true;
}

std::string joined(const std::string &base, const char *path)
{
  if (!strcmp(path, "."))
    return base;
  return base.empty() ? std::string(path) : base + "/" + path;
}

/* What a read answered: the content, or no file. Recording never changes
 * what the discovery sees, even when it runs out of memory. */
void record_read(plix__capture *c, const std::string &path, long n, const char *buf)
{
  try {
    if (n >= 0)
      c->files[path].assign(buf, (size_t)n);
    else if (n != PLIX_SYSFS_EXHAUSTED)
      c->files.erase(path);
  } catch (const std::bad_alloc &) {
    c->out_of_memory = true;
  }
}

struct Listing {
  void (*fn)(void *arg, const char *name);
  void *arg;
  std::set<std::string> names;
  bool out_of_memory = false;
};

void list_entry(void *arg, const char *name)
{
  Listing *l = static_cast<Listing *>(arg);
  try {
    l->names.insert(name);
  } catch (const std::bad_alloc &) {
    l->out_of_memory = true;
  }
  l->fn(l->arg, name);
}

void record_listing(plix__capture *c, const std::string &path, int result, Listing &listing)
{
  try {
    if (listing.out_of_memory)
      c->out_of_memory = true;
    else if (result == 0)
      c->listings[path] = std::move(listing.names);
    else if (result != PLIX_SYSFS_EXHAUSTED)
      c->listings.erase(path);
  } catch (const std::bad_alloc &) {
    c->out_of_memory = true;
  }
}

long read_file(void *data, const char *path, char *buf, size_t cap)
{
  plix__capture *c = of(data);
  long n = c->inner->read_file(c->inner->data, path, buf, cap);
  record_read(c, path, n, buf);
  return n;
}

int list_dir(void *data, const char *path, void (*fn)(void *arg, const char *name), void *arg)
{
  plix__capture *c = of(data);
  Listing listing{fn, arg, {}};
  int result = c->inner->list_dir(c->inner->data, path, list_entry, &listing);
  record_listing(c, path, result, listing);
  return result;
}

int open_dir(void *data, int dir, const char *path)
{
  plix__capture *c = of(data);
  int handle = c->inner->open_dir(c->inner->data, dir, path);
  if (handle < 0)
    return handle;
  try {
    std::string base;
    if (!handle_path(*c, dir, &base)) {
      c->out_of_memory = true; /* a handle it never gave: nothing below can be placed */
      return handle;
    }
    std::string full = joined(base, path);
    c->directories.insert(full);
    c->handles[handle] = std::move(full);
  } catch (const std::bad_alloc &) {
    c->out_of_memory = true;
  }
  return handle;
}

long read_at(void *data, int dir, const char *path, char *buf, size_t cap)
{
  plix__capture *c = of(data);
  long n = c->inner->read_at(c->inner->data, dir, path, buf, cap);
  try {
    std::string base;
    if (handle_path(*c, dir, &base))
      record_read(c, joined(base, path), n, buf);
    else
      c->out_of_memory = true;
  } catch (const std::bad_alloc &) {
    c->out_of_memory = true;
  }
  return n;
}

int list_at(void *data, int dir, const char *path, void (*fn)(void *arg, const char *name), void *arg)
{
  plix__capture *c = of(data);
  Listing listing{fn, arg, {}};
  int result = c->inner->list_at(c->inner->data, dir, path, list_entry, &listing);
  try {
    std::string base;
    if (handle_path(*c, dir, &base))
      record_listing(c, joined(base, path), result, listing);
    else
      c->out_of_memory = true;
  } catch (const std::bad_alloc &) {
    c->out_of_memory = true;
  }
  return result;
}

long read_link(void *data, const char *path, char *buf, size_t cap)
{
  plix__capture *c = of(data);
  long n = c->inner->read_link(c->inner->data, path, buf, cap);
  try {
    if (n >= 0)
      c->links[path].assign(buf, (size_t)n);
    else
      c->links.erase(path);
  } catch (const std::bad_alloc &) {
    c->out_of_memory = true;
  }
  return n;
}

void close_dir(void *data, int dir)
{
  plix__capture *c = of(data);
  c->handles.erase(dir);
  c->inner->close_dir(c->inner->data, dir);
}

/* A name that stays inside its directory. */
bool plain_name(std::string_view name)
{
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

/* The components of a relative path; false for one that could leave the
 * capture (an absolute path, "..") or names nothing. */
bool components(const std::string &path, std::vector<std::string_view> *parts)
{
  parts->clear();
  std::string_view rest = path;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (!plain_name(part))
      return false;
    parts->push_back(part);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (slash != std::string_view::npos && rest.empty())
      return false;
  }
  return !parts->empty();
}

/* Opens (making it first when needed) the directory name below at. */
int open_subdirectory(int at, const std::string &name)
{
  if (mkdirat(at, name.c_str(), 0777) < 0 && errno != EEXIST)
    return -1;
  return openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

/* The descriptor of the directory made of parts[0 .. count), made where
 * missing: a new descriptor, or the capture's own for count 0. */
int directory_of(const plix__capture &c, const std::vector<std::string_view> &parts, size_t count)
{
  int at = c.dir;
  for (size_t i = 0; i < count; i++) {
    int next = open_subdirectory(at, std::string(parts[i]));
    int error = errno;
    if (at != c.dir)
      close(at);
    if (next < 0) {
      errno = error;
      return -1;
    }
    at = next;
  }
  return at;
}

int write_file(const plix__capture &c, const std::string &path, const std::string &content)
{
  std::vector<std::string_view> parts;
  if (!components(path, &parts))
    return EINVAL;
  int at = directory_of(c, parts, parts.size() - 1);
  if (at < 0)
    return errno;
  int fd = openat(at, std::string(parts.back()).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0666);
  int error = fd < 0 ? errno : plix__linux_write_all(fd, content);
  if (fd >= 0 && close(fd) < 0 && !error)
    error = errno;
  if (at != c.dir)
    close(at);
  return error;
}

/* The link at path, as it was read: its target is kept as text, whether or
 * not it leads anywhere inside the capture. */
int write_link(const plix__capture &c, const std::string &path, const std::string &target)
{
  std::vector<std::string_view> parts;
  if (!components(path, &parts) || target.empty() || target.find('\0') != std::string::npos)
    return EINVAL;
  int at = directory_of(c, parts, parts.size() - 1);
  if (at < 0)
    return errno;
  int error = symlinkat(target.c_str(), at, std::string(parts.back()).c_str()) < 0 ? errno : 0;
  if (at != c.dir)
    close(at);
  return error;
}

/* The directory at path, and below it an empty directory for each of names
 * that is not there yet. */
int write_directory(const plix__capture &c, const std::string &path, const std::set<std::string> *names)
{
  std::vector<std::string_view> parts;
  if (!path.empty() && !components(path, &parts))
    return EINVAL;
  int at = directory_of(c, parts, parts.size());
  if (at < 0)
    return errno;
  int error = 0;
  if (names)
    for (const std::string &name : *names) {
      if (!plain_name(name)) {
        error = EINVAL;
        break;
      }
      /* A file of the same name was read, and is already there. */
      if (mkdirat(at, name.c_str(), 0777) < 0 && errno != EEXIST) {
        error = errno;
        break;
      }
    }
  if (at != c.dir)
    close(at);
  return error;
}

bool is_empty_directory(int fd)
{
  int copy = dup(fd);
  if (copy < 0)
    return false;
  DIR *d = fdopendir(copy);
  if (!d) {
    close(copy);
    return false;
  }
  bool empty = true;
  while (struct dirent *entry = readdir(d))
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  closedir(d);
  return empty;
}

} // namespace

struct plix__capture *plix__capture_open(const char *dir)
{
  if (!dir || !*dir) {
    errno = ENOENT;
    return nullptr;
  }
  if (mkdir(dir, 0777) < 0 && errno != EEXIST)
    return nullptr;
  /* The directory named, not what a link named so points at. */
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    struct stat st;
    if (errno == ENOTDIR && lstat(dir, &st) == 0 && S_ISLNK(st.st_mode))
      errno = ELOOP;
    return nullptr;
  }
  if (!is_empty_directory(fd)) {
    close(fd);
    errno = ENOTEMPTY;
    return nullptr;
  }
  plix__capture *c = new (std::nothrow) plix__capture;
  if (!c) {
    close(fd);
    errno = ENOMEM;
    return nullptr;
  }
  c->dir = fd;
  return c;
}

void plix__capture_close(struct plix__capture *capture)
{
  if (!capture)
    return;
  close(capture->dir);
  delete capture;
}

void plix__capture_source(struct plix__capture *capture, const struct plix_sysfs_source_s *inner,
                          struct plix_sysfs_source_s *recording)
{
  capture->inner = inner;
  *recording = {capture, read_file, inner->list_dir ? list_dir : nullptr,  nullptr, nullptr,
                nullptr, nullptr,   inner->read_link ? read_link : nullptr};
  if (inner->open_dir) {
    recording->open_dir = open_dir;
    recording->read_at = read_at;
    recording->list_at = list_at;
    recording->close_dir = close_dir;
  }
}

int plix__capture_write(struct plix__capture *capture)
{
  const plix__capture &c = *capture;
  if (c.out_of_memory)
    return ENOMEM;
  try {
    for (const auto &file : c.files)
      if (int error = write_file(c, file.first, file.second))
        return error;
    /* Before the listings, which would make an empty directory of a link's name. */
    for (const auto &link : c.links)
      if (int error = write_link(c, link.first, link.second))
        return error;
    for (const std::string &dir : c.directories)
      if (int error = write_directory(c, dir, nullptr))
        return error;
    for (const auto &listing : c.listings)
      if (int error = write_directory(c, listing.first, &listing.second))
        return error;
  } catch (const std::bad_alloc &) {
    return ENOMEM;
  }
  return 0;
}
