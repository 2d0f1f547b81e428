// Symbolic links: the seam's reading of them below the fsys root, and
// following them by name (linux/links.h). The device classes, buses and
// node initiators name their entries by links into the device hierarchy.
#include <errno.h>
#include <unistd.h>

#include <vector>

#include "linux/links.h"
#include "linux/sysfs.h"

long plix__linux_disk_read_link(void *data, const char *path, char *buf, size_t cap)
{
  const int root = *static_cast<int *>(data);
  if (root < 0 || cap == 0)
    return -1;
  const ssize_t n = readlinkat(root, path, buf, cap);
  // A target that fills the buffer may have been cut.
  if (n < 0 || static_cast<size_t>(n) >= cap)
    return -1;
  return static_cast<long>(n);
}

namespace plix__linux {

namespace {

/* A path longer than the kernel's PATH_MAX names nothing. */
constexpr size_t kMaxPath = 4096;
/* Links followed from one name: sysfs needs one. The bound ends loops. */
constexpr unsigned kMaxLinkHops = 8;

} // namespace

std::string joined_path(std::string_view link_dir, std::string_view target)
{
  std::vector<std::string_view> parts;
  auto add = [&parts](std::string_view path) {
    while (!path.empty()) {
      const size_t slash = path.find('/');
      const std::string_view part = path.substr(0, slash);
      if (part == "..") {
        if (!parts.empty())
          parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
  };
  if (target.empty() || target[0] != '/')
    add(link_dir);
  add(target);
  std::string out;
  for (std::string_view part : parts) {
    if (out.size() + part.size() + 1 > kMaxPath)
      return std::string();
    if (!out.empty())
      out += '/';
    out += part;
  }
  return out;
}

std::string_view parent_path(std::string_view path)
{
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string follow_link(const plix_sysfs_source_s *source, char *buf, const std::string &path)
{
  if (!source->read_link)
    return std::string();
  std::string at = path;
  for (unsigned hop = 0; hop < kMaxLinkHops; hop++) {
    const long n = source->read_link(source->data, at.c_str(), buf, PLIX_SYSFS_FILE_MAX);
    if (n < 0)
      return hop ? at : std::string();
    at = joined_path(parent_path(at), std::string_view(buf, (size_t)n));
    if (at.empty() || at.starts_with("sys/devices/"))
      return at;
  }
  return std::string();
}

} // namespace plix__linux
