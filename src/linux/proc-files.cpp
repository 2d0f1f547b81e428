// The process table's files: reads below a root descriptor, each of a
// regular file opened without following a link at its last step and
// without blocking (a captured table may hold fifos and links), and the
// parsers of the lines plix needs.
#include "linux/proc-files.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "linux/sysfs.h"
#include "linux/text.h"

namespace plix__linux {

namespace {

constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;

// read(2) that retries an interrupted call.
ssize_t read_some(int fd, char *buf, size_t cap)
{
  for (;;) {
    ssize_t n = ::read(fd, buf, cap);
    if (n >= 0 || errno != EINTR)
      return n;
  }
}

bool parse_number(const char *begin, const char *end, unsigned long long *value)
{
  auto [ptr, ec] = std::from_chars(begin, end, *value);
  return ec == std::errc() && ptr == end;
}

// Opens path below root for reading: a regular file only (the kernel's proc
// files are), so that a device or a fifo in a made-up table is not read.
int open_file(int root, const char *path)
{
  int fd = openat(root, path, kOpenFlags);
  if (fd < 0)
    return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

} // namespace

ProcFiles::ProcFiles(const char *root)
{
  root_ = open(root ? root : "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat at_root, machine;
  machine_root_ = root_ >= 0 && fstat(root_, &at_root) == 0 && stat("/", &machine) == 0 &&
                  at_root.st_dev == machine.st_dev && at_root.st_ino == machine.st_ino;
}

ProcFiles::~ProcFiles()
{
  if (root_ >= 0)
    close(root_);
}

long ProcFiles::read(const char *path, char *buf, size_t cap, bool whole) const
{
  int fd = open_file(root_, path);
  if (fd < 0)
    return -1;
  // The files of proc/ hand out a page or so at a time: read until the end
  // or the buffer is full.
  size_t len = 0;
  int error = 0;
  while (len < cap) {
    ssize_t n = read_some(fd, buf + len, cap - len);
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0)
      break;
    len += (size_t)n;
  }
  if (!error && whole && len >= cap)
    error = EFBIG;
  close(fd);
  if (error) {
    // A process that ends while its file is read gives ESRCH: it is gone.
    errno = error == ESRCH ? ENOENT : error;
    return -1;
  }
  return (long)len;
}

bool ProcFiles::exists(const char *path) const
{
  return faccessat(root_, path, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
}

int ProcFiles::for_each_line(const char *path, size_t max_bytes, size_t max_line,
                             void (*fn)(void *arg, const char *line, size_t len), void *arg) const
{
  int fd = open_file(root_, path);
  if (fd < 0)
    return -1;
  std::vector<char> buf(max_line + 4096);
  size_t have = 0, total = 0;
  bool cutting = false; // the rest of an over-long line is dropped
  for (;;) {
    ssize_t n = read_some(fd, buf.data() + have, buf.size() - have);
    if (n < 0) {
      int error = errno;
      close(fd);
      errno = error == ESRCH ? ENOENT : error;
      return -1;
    }
    total += (size_t)n;
    have += (size_t)n;
    const bool end = n == 0 || total >= max_bytes;
    size_t start = 0;
    for (;;) {
      char *nl = static_cast<char *>(std::memchr(buf.data() + start, '\n', have - start));
      if (!nl)
        break;
      size_t len = (size_t)(nl - (buf.data() + start));
      if (!cutting)
        fn(arg, buf.data() + start, std::min(len, max_line));
      cutting = false;
      start += len + 1;
    }
    std::memmove(buf.data(), buf.data() + start, have - start);
    have -= start;
    if (have > max_line) {
      if (!cutting)
        fn(arg, buf.data(), max_line);
      cutting = true;
      have = 0;
    }
    if (end) {
      if (have && !cutting)
        fn(arg, buf.data(), have);
      break;
    }
  }
  close(fd);
  return 0;
}

int ProcFiles::list_numbers(const char *path, size_t max, std::vector<int> &numbers) const
{
  numbers.clear();
  int fd = openat(root_, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return -1;
  DIR *dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return -1;
  }
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent *entry = readdir(dir);
    if (!entry) {
      error = errno;
      break;
    }
    // A process is a directory: a link in a made-up table is not followed.
    struct stat st;
    if (entry->d_type != DT_DIR &&
        (entry->d_type != DT_UNKNOWN || fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
         !S_ISDIR(st.st_mode)))
      continue;
    const char *name = entry->d_name;
    int number = 0;
    auto [ptr, ec] = std::from_chars(name, name + std::strlen(name), number);
    if (ec != std::errc() || *ptr || number <= 0 || name[0] == '0')
      continue;
    if (numbers.size() >= max)
      break;
    numbers.push_back(number);
  }
  closedir(dir);
  if (error == ESRCH)
    error = ENOENT;
  if (error) {
    errno = error;
    return -1;
  }
  std::sort(numbers.begin(), numbers.end());
  return 0;
}

int parse_stat_processor(const char *text, size_t len, unsigned *cpu)
{
  // The name in parentheses may hold anything, ')' and spaces included: the
  // fields start after the last ')'.
  const char *close_paren = nullptr;
  for (size_t i = len; i-- > 0;)
    if (text[i] == ')') {
      close_paren = text + i;
      break;
    }
  if (!close_paren)
    return -1;
  const char *p = close_paren + 1, *end = text + len;
  // Fields 3 (the state) to 39 (the processor) follow, one space before each.
  for (int field = 3; field <= 39; field++) {
    if (p >= end || *p != ' ')
      return -1;
    const char *start = ++p;
    while (p < end && *p != ' ' && *p != '\n')
      p++;
    if (field == 39) {
      unsigned long long value;
      if (start == p || !parse_number(start, p, &value) || value >= PLIX_CPUSET_MAX_CPUS)
        return -1;
      *cpu = (unsigned)value;
      return 0;
    }
  }
  return -1;
}

int parse_status_cpus(const char *text, size_t len, plix_cpuset_t *set)
{
  static const char kKey[] = "Cpus_allowed_list:";
  const size_t key_len = sizeof(kKey) - 1;
  size_t i = 0;
  while (i < len) {
    const char *line = text + i;
    const char *nl = static_cast<const char *>(std::memchr(line, '\n', len - i));
    size_t line_len = nl ? (size_t)(nl - line) : len - i;
    if (line_len > key_len && !std::memcmp(line, kKey, key_len)) {
      size_t v = key_len;
      while (v < line_len && (line[v] == '\t' || line[v] == ' '))
        v++;
      // An empty list names no processor: no thread can be bound so.
      if (v == line_len || plix_linux_parse_list(line + v, line_len - v, set) != 0 || plix_cpuset_iszero(set))
        return -1;
      return 0;
    }
    i += line_len + 1;
  }
  return -1;
}

void add_numa_maps_line(const char *line, size_t len, std::vector<unsigned long long> &pages)
{
  size_t i = 0;
  while (i < len) {
    while (i < len && line[i] == ' ')
      i++;
    size_t start = i;
    while (i < len && line[i] != ' ')
      i++;
    const char *field = line + start, *field_end = line + i;
    if (field_end - field < 4 || field[0] != 'N')
      continue;
    const char *eq = static_cast<const char *>(std::memchr(field, '=', (size_t)(field_end - field)));
    unsigned long long node, count;
    if (!eq || !parse_number(field + 1, eq, &node) || node >= PLIX_CPUSET_MAX_CPUS ||
        !parse_number(eq + 1, field_end, &count) || count > kPlixLinuxHuge)
      continue;
    if (pages.size() <= node)
      pages.resize(node + 1, 0);
    pages[node] = std::min(pages[node] + count, kPlixLinuxHuge);
  }
}

std::string join_cmdline(const char *text, size_t len)
{
  while (len && text[len - 1] == '\0')
    len--;
  std::string command(text, len);
  std::replace(command.begin(), command.end(), '\0', ' ');
  return command;
}

} // namespace plix__linux
