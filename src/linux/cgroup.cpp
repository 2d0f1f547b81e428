/*
 * The limits that the process's control groups put on it; see cgroup.h.
 *
 *   proc/self/cgroup      "ID:CONTROLLERS:PATH" per hierarchy; v2 is "0::PATH"
 *   sys/fs/cgroup         the unified (v2) hierarchy's usual mount point,
 *                         and v1's below it (sys/fs/cgroup/CONTROLLERS)
 *   proc/self/mountinfo   where each hierarchy is mounted, and which part of it
 *                         (the root field: "/" inside a cgroup namespace),
 *                         read only when the usual mount point does not do
 *   MOUNT/REST/...        the cgroup's own files, REST being PATH below the
 *                         mount's root
 *
 * A controller that a v1 hierarchy carries is read there; otherwise from the
 * v2 hierarchy, where its files exist only in cgroups whose parent enables it.
 *
 * Every load of the machine runs this, so it allocates one block for the
 * files it reads (mountinfo, seldom needed, takes its own when it is) and
 * builds paths in place, instead of a string per path.
 */
#include "linux/cgroup.h"

#include <linux/magic.h>

#include <charconv>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string_view>

namespace {

// proc/self/cgroup has one short line per hierarchy: a larger one is no
// kernel's, and restricts nothing. A mountinfo of 32 KiB holds a hundred
// mounts or more; a larger one is read again with room for the thousands of
// mounts of a busy container host. The block that every load takes stays
// small, so that the allocator neither maps it from the system nor gives
// it back on each call.
constexpr size_t kCgroupFileMax = 16 * 1024;
constexpr size_t kMountinfoMax = 32 * 1024;
constexpr size_t kLargeMountinfoMax = 4 * 1024 * 1024;
// The longest path of a cgroup directory, as the kernel's PATH_MAX; a longer
// one is not read.
constexpr size_t kPathMax = 4096;
// A walk from the process's cgroup to the top of its hierarchy stops after
// this many levels: real hierarchies are a few levels deep, and the path
// comes from outside.
constexpr unsigned kMaxLevels = 256;

enum class Version { None, V1, V2 };

// One hierarchy, as far as the process's place in it goes.
struct Place {
  Version version = Version::None;
  char dir[kPathMax]; // the process's cgroup, relative to the fsys root
  size_t len = 0;     // of dir
  size_t top = 0;     // dir[0, top) is the mount point: the walk upwards ends there
};

// What a read of the limits works in, in one block on the heap rather than
// on the caller's stack: small enough to come from the allocator's arena
// as it is at a program's start, neither mapped from the system nor given
// back.
struct Work {
  char cgroups[kCgroupFileMax];   // proc/self/cgroup
  char file[PLIX_SYSFS_FILE_MAX]; // one cgroup file
  Place place;
  char path[kPathMax + 64]; // of a cgroup file
};

// What a search of mountinfo writes a mount's paths into, unescaped.
struct MountPaths {
  char root[kPathMax], mount_point[kPathMax];
};

std::string_view trim_end(std::string_view text)
{
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// Whether the comma-separated list holds the word.
bool has_word(std::string_view list, std::string_view word)
{
  while (!list.empty()) {
    size_t comma = list.find(',');
    if (list.substr(0, comma) == word)
      return true;
    if (comma == std::string_view::npos)
      break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The next line of text, removed from it.
std::string_view next_line(std::string_view &text)
{
  size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

// The next blank-separated field of line, removed from it.
std::string_view next_field(std::string_view &line)
{
  size_t end = line.find(' ');
  std::string_view field = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
  return field;
}

// mountinfo writes blanks, tabs, newlines and backslashes in paths as three
// octal digits after a backslash. Writes the path into out (room for cap
// bytes, NUL-terminated); false when it does not fit.
bool unescape(std::string_view text, char *out, size_t cap)
{
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' && text[i + 2] >= '0' &&
        text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      c = (char)((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    }
    if (n + 1 >= cap)
      return false;
    out[n++] = c;
  }
  out[n] = '\0';
  return true;
}

// Whether a path from outside stays where it says: absolute, without "."
// or ".." components (which would lead out of the mount, or out of the fsys
// root) and without NUL bytes.
bool plain_path(std::string_view path)
{
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string_view::npos)
    return false;
  for (size_t i = 1; i <= path.size();) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos)
      end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (part == "." || part == "..")
      return false;
    i = end + 1;
  }
  return true;
}

// Appends text to the place's directory; false when it does not fit.
bool append(Place &place, std::string_view text)
{
  if (place.len + text.size() >= sizeof(place.dir))
    return false;
  memcpy(place.dir + place.len, text.data(), text.size());
  place.len += text.size();
  place.dir[place.len] = '\0';
  return true;
}

// Appends the components of a cgroup's path below the mount, one slash
// between each; false when they do not fit.
bool append_below(Place &place, std::string_view rest)
{
  for (size_t i = 0; i < rest.size();) {
    size_t end = rest.find('/', i);
    if (end == std::string_view::npos)
      end = rest.size();
    if (end > i && ((place.len && !append(place, "/")) || !append(place, rest.substr(i, end - i))))
      return false;
    i = end + 1;
  }
  return true;
}

// Where the cgroup at path (of the hierarchy of that version and controller)
// lies: the first mount of the hierarchy whose root holds it. False when
// none does.
bool mounted(std::string_view mountinfo, Version version, std::string_view path, std::string_view controller,
             MountPaths &paths, Place &place)
{
  if (!plain_path(path))
    return false;
  char *root = paths.root, *mount_point = paths.mount_point;
  while (!mountinfo.empty()) {
    std::string_view line = next_line(mountinfo);
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    std::string_view fields[5];
    for (std::string_view &field : fields)
      field = next_field(line);
    // The options, then optional fields up to the one that is "-".
    std::string_view tail = line;
    while (!tail.empty() && next_field(tail) != "-") {
    }
    std::string_view type = next_field(tail);
    next_field(tail); // the source
    std::string_view super_options = trim_end(next_field(tail));
    if (version == Version::V1 ? type != "cgroup" || !has_word(super_options, controller) : type != "cgroup2")
      continue;
    if (!unescape(fields[3], root, kPathMax) || !unescape(fields[4], mount_point, kPathMax) ||
        !plain_path(root) || !plain_path(mount_point))
      continue;

    std::string_view rest = path, root_path(root);
    if (root_path != "/") {
      if (rest.substr(0, root_path.size()) != root_path ||
          (rest.size() > root_path.size() && rest[root_path.size()] != '/'))
        continue;
      rest.remove_prefix(root_path.size());
    }
    // Relative to the fsys root, without the slashes at either end.
    place.version = version;
    place.len = 0;
    place.dir[0] = '\0';
    std::string_view mount(mount_point + 1);
    while (!mount.empty() && mount.back() == '/')
      mount.remove_suffix(1);
    if (!append(place, mount))
      return false;
    place.top = place.len;
    return append_below(place, rest);
  }
  return false;
}

// The hierarchy of the controller and the process's cgroup in it, as
// proc/self/cgroup names them: for v1 also the hierarchy's controllers.
struct Membership {
  Version version = Version::None;
  std::string_view path;
  std::string_view controllers;
};

Membership member_of(std::string_view cgroups, std::string_view controller)
{
  std::string_view v2_path;
  bool v2 = false;
  while (!cgroups.empty()) {
    std::string_view line = next_line(cgroups);
    size_t first = line.find(':');
    size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos)
      continue;
    std::string_view id = line.substr(0, first);
    std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string_view path = line.substr(second + 1);
    if (id == "0" && controllers.empty()) {
      v2 = true;
      v2_path = path;
    } else if (has_word(controllers, controller)) {
      return {Version::V1, path, controllers};
    }
  }
  return v2 ? Membership{Version::V2, v2_path, {}} : Membership{};
}

// Where systemd and container runtimes mount a unified hierarchy; a v1
// hierarchy goes below it, in a directory named for its controllers as
// proc/self/cgroup lists them ("cpu,cpuacct").
constexpr std::string_view kUsualMount = "sys/fs/cgroup";

// The whole file at path into buf (room for cap bytes); its length or -1.
long read_whole(const plix_sysfs_source_s *source, const char *path, char *buf, size_t cap)
{
  long len = source->read_file(source->data, path, buf, cap);
  return len >= 0 && (size_t)len < cap ? len : -1;
}

// What the hierarchies' mounts are found from: proc/self/mountinfo, read
// when a place is first looked up in it, and the file systems at the usual
// mount points, each asked once (a unified hierarchy's cpuset and cpu
// controllers share theirs).
class Mounts {
public:
  explicit Mounts(const plix_sysfs_source_s *source) : source_(source) {}

  // The file, or nullptr when it cannot be read.
  const std::string_view *mountinfo()
  {
    if (!tried_) {
      tried_ = true;
      text_buf_.reset(new (std::nothrow) char[kMountinfoMax]);
      if (!text_buf_)
        return nullptr;
      long len = read_whole(source_, "proc/self/mountinfo", text_buf_.get(), kMountinfoMax);
      if (len < 0) {
        text_buf_.reset(new (std::nothrow) char[kLargeMountinfoMax]);
        if (!text_buf_ ||
            (len = read_whole(source_, "proc/self/mountinfo", text_buf_.get(), kLargeMountinfoMax)) < 0)
          return nullptr;
      }
      paths_.reset(new (std::nothrow) MountPaths);
      if (!paths_)
        return nullptr;
      text_ = std::string_view(text_buf_.get(), (size_t)len);
      ok_ = true;
    }
    return ok_ ? &text_ : nullptr;
  }

  // Room for the paths of one mount, once mountinfo was read.
  MountPaths &paths()
  {
    return *paths_;
  }

  // The seam's fs_type of the directory, the last one remembered.
  long fs_type(const char *dir)
  {
    const size_t len = strlen(dir);
    if (len < sizeof(typed_dir_) && typed_dir_[0] && strcmp(dir, typed_dir_) == 0)
      return type_;
    type_ = source_->fs_type(source_->data, dir);
    if (len < sizeof(typed_dir_))
      memcpy(typed_dir_, dir, len + 1);
    return type_;
  }

private:
  const plix_sysfs_source_s *source_;
  std::unique_ptr<char[]> text_buf_;
  std::unique_ptr<MountPaths> paths_;
  std::string_view text_;
  bool tried_ = false, ok_ = false;
  char typed_dir_[64] = "";
  long type_ = -1;
};

// Whether the process's cgroup lies below its hierarchy's usual mount
// point, which then shows the hierarchy from the top that proc/self/cgroup's
// paths start at; the place is written when it does. Found without
// mountinfo, which the kernel writes out line by line for each read: the
// largest cost of reading the limits. Only a seam that tells file systems
// apart answers, and only a cgroup file system of the hierarchy's version
// there that holds the directory counts.
bool at_usual_mount(const plix_sysfs_source_s *source, Mounts &mounts, const Membership &member, Place &place)
{
  if (!source->fs_type || !plain_path(member.path))
    return false;
  const bool v2 = member.version == Version::V2;
  if (!v2 && (member.controllers.empty() || member.controllers.find('/') != std::string_view::npos ||
              member.controllers == "." || member.controllers == ".."))
    return false;
  place.version = member.version;
  place.len = 0;
  place.dir[0] = '\0';
  if (!append(place, kUsualMount) || (!v2 && (!append(place, "/") || !append(place, member.controllers))))
    return false;
  if (mounts.fs_type(place.dir) != (long)(v2 ? CGROUP2_SUPER_MAGIC : CGROUP_SUPER_MAGIC))
    return false;
  place.top = place.len;
  if (!append_below(place, member.path))
    return false;
  // A mount of a cgroup below the top (a container without a namespace of
  // its own) lacks the directory: that one is found from mountinfo.
  if (place.len > place.top && source->open_dir) {
    int dir = source->open_dir(source->data, PLIX_SYSFS_ROOT, place.dir);
    if (dir < 0)
      return false;
    source->close_dir(source->data, dir);
  }
  return true;
}

// The cgroup one level up from dir[0, len): the length of its path, or npos
// at the top of the hierarchy.
size_t parent(const Place &place, size_t len)
{
  if (len <= place.top)
    return std::string_view::npos;
  std::string_view dir(place.dir, len);
  size_t slash = dir.rfind('/', len - 1);
  if (slash == std::string_view::npos || slash < place.top)
    return place.top;
  return slash;
}

// A decimal number that fills the whole text.
bool parse_number(std::string_view text, long long *value)
{
  const char *end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end;
}

class Reader {
public:
  Reader(const plix_sysfs_source_s *source, char *buf, char *path) : source_(source), buf_(buf), path_(path)
  {
  }

  // The first of the files (by name, in the order given) that the cgroup or
  // its nearest ancestor holds with a list that is not empty.
  bool read_set(const Place &place, std::initializer_list<const char *> names, plix_cpuset_t *set) const
  {
    size_t len = place.len;
    for (unsigned level = 0; level < kMaxLevels && len != std::string_view::npos;
         level++, len = parent(place, len)) {
      for (const char *name : names) {
        std::string_view text = read_file(place, len, name);
        if (text.empty())
          continue;
        plix_cpuset_t found;
        if (plix_linux_parse_list(text.data(), text.size(), &found) == 0 && !plix_cpuset_iszero(&found)) {
          *set = found;
          return true;
        }
      }
    }
    return false;
  }

  // The tightest limit of the cgroup and its ancestors, in processors; -1
  // when none has one.
  double read_quota(const Place &place) const
  {
    double tightest = -1;
    size_t len = place.len;
    for (unsigned level = 0; level < kMaxLevels && len != std::string_view::npos;
         level++, len = parent(place, len)) {
      double quota = level_quota(place, len);
      if (quota > 0 && (tightest < 0 || quota < tightest))
        tightest = quota;
    }
    return tightest;
  }

private:
  const plix_sysfs_source_s *source_;
  char *buf_;  // PLIX_SYSFS_FILE_MAX bytes
  char *path_; // kPathMax + 64 bytes

  // The file name of the cgroup at dir[0, len), read into buf_; an empty
  // view when it cannot be read.
  std::string_view read_file(const Place &place, size_t len, const char *name) const
  {
    const size_t name_len = strlen(name);
    if (len + 1 + name_len >= kPathMax + 64)
      return {};
    memcpy(path_, place.dir, len);
    size_t n = len;
    if (n)
      path_[n++] = '/';
    memcpy(path_ + n, name, name_len + 1);
    long got = source_->read_file(source_->data, path_, buf_, PLIX_SYSFS_FILE_MAX);
    if (got < 0 || (size_t)got >= PLIX_SYSFS_FILE_MAX)
      return {};
    return std::string_view(buf_, (size_t)got);
  }

  // The limit of one cgroup in processors, or -1 when it has none.
  double level_quota(const Place &place, size_t len) const
  {
    long long quota, period;
    if (place.version == Version::V2) {
      // "max 100000" or "150000 100000".
      std::string_view text = trim_end(read_file(place, len, "cpu.max"));
      size_t blank = text.find(' ');
      if (blank == std::string_view::npos || text.substr(0, blank) == "max" ||
          !parse_number(text.substr(0, blank), &quota) || !parse_number(text.substr(blank + 1), &period))
        return -1;
    } else {
      // "-1" for none, else the microseconds of each period.
      if (!parse_number(trim_end(read_file(place, len, "cpu.cfs_quota_us")), &quota) || quota <= 0 ||
          !parse_number(trim_end(read_file(place, len, "cpu.cfs_period_us")), &period))
        return -1;
    }
    if (quota <= 0 || period <= 0)
      return -1;
    return (double)quota / (double)period;
  }
};

// The process's place in the hierarchy that carries the controller: at the
// hierarchy's usual mount point when it is there, else the mount that
// mountinfo gives.
bool find(const plix_sysfs_source_s *source, std::string_view cgroups, Mounts &mounts,
          std::string_view controller, Work &work)
{
  const Membership member = member_of(cgroups, controller);
  if (member.version == Version::None)
    return false;
  if (at_usual_mount(source, mounts, member, work.place))
    return true;
  const std::string_view *mountinfo = mounts.mountinfo();
  return mountinfo &&
         mounted(*mountinfo, member.version, member.path, controller, mounts.paths(), work.place);
}

void read_limits(const plix_sysfs_source_s *source, plix__cgroup_limits *limits)
{
  std::unique_ptr<Work> work(new (std::nothrow) Work);
  if (!work)
    return;
  long len = read_whole(source, "proc/self/cgroup", work->cgroups, kCgroupFileMax);
  if (len < 0)
    return;
  const std::string_view cgroups(work->cgroups, (size_t)len);
  Mounts mounts(source);
  const Reader reader(source, work->file, work->path);
  const Place &place = work->place;
  if (find(source, cgroups, mounts, "cpuset", *work)) {
    const bool v2 = place.version == Version::V2;
    limits->has_cpus = v2 ? reader.read_set(place, {"cpuset.cpus.effective"}, &limits->cpus)
                          : reader.read_set(place, {"cpuset.effective_cpus", "cpuset.cpus"}, &limits->cpus);
    limits->has_mems = v2 ? reader.read_set(place, {"cpuset.mems.effective"}, &limits->mems)
                          : reader.read_set(place, {"cpuset.effective_mems", "cpuset.mems"}, &limits->mems);
  }
  if (find(source, cgroups, mounts, "cpu", *work))
    limits->cpu_quota = reader.read_quota(place);
}

} // namespace

void plix__cgroup_read(const struct plix_sysfs_source_s *source, struct plix__cgroup_limits *limits)
{
  limits->has_cpus = 0;
  limits->has_mems = 0;
  plix_cpuset_zero(&limits->cpus);
  plix_cpuset_zero(&limits->mems);
  limits->cpu_quota = -1;
  read_limits(source, limits);
}
