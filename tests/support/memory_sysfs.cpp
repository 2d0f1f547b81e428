// A kernel tree in memory behind the discovery's file seam; see memory_sysfs.h.
#include "memory_sysfs.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace plix_test {

// Directories need no step of their own, as write and link list each path in its parents.
MemorySysfs MemorySysfs::from_shape(const MachineShape &shape)
{
  MemorySysfs tree;
  for (const auto &[path, content] : sysfs_files(shape))
    tree.write(path, content);
  for (const auto &[path, target] : sysfs_links(shape))
    tree.link(path, target);
  return tree;
}

// Copies a tree from disk. Links are tested first because is_directory and is_regular_file look
// through a link at its target, and the copy would lose the link.
MemorySysfs MemorySysfs::from_directory(const std::string &dir)
{
  MemorySysfs tree;
  for (const auto &entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_symlink()) {
      // The link's own path: relative() would follow it.
      tree.link(entry.path().lexically_relative(dir).generic_string(),
                fs::read_symlink(entry.path()).generic_string());
      continue;
    }
    const std::string path = fs::relative(entry.path(), dir).generic_string();
    if (entry.is_directory()) {
      tree.make_directory(path);
      continue;
    }
    // Listed before its content is read, so a file that cannot be read still shows in its
    // directory while read_file returns -1 for it.
    tree.list_in_parents(path);
    if (!entry.is_regular_file())
      continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.bad() && in.is_open())
      tree.files_.insert_or_assign(path, std::move(content));
  }
  return tree;
}

// Reads a text where a line ">path" starts a file and the lines up to the next '>' at a line start
// are its content; ">>path" starts a link, with the target on the line after. ">cpu/online"
// followed by "0-3" becomes sys/devices/system/cpu/online with the content "0-3" and its newline.
MemorySysfs MemorySysfs::from_capture(std::string_view text)
{
  MemorySysfs tree;
  size_t pos = 0;
  // Whatever stands before the first header is skipped; without a header the tree stays empty.
  if (text.empty() || text[0] != '>') {
    size_t header = text.find("\n>");
    pos = header == std::string_view::npos ? text.size() : header + 1;
  }
  while (pos < text.size()) {
    size_t header_end = std::min(text.find('\n', pos), text.size());
    std::string path(text.substr(pos + 1, header_end - pos - 1));
    size_t content = std::min(header_end + 1, text.size());
    // The search starts at the newline that ends the header itself, so an empty file, whose header
    // is directly followed by another, gets an empty body.
    size_t next = text.find("\n>", header_end);
    next = next == std::string_view::npos ? text.size() : next + 1;
    if (next < content)
      next = content;
    const bool is_link = path.rfind(">", 0) == 0;
    if (is_link)
      path.erase(0, 1);
    if (path.rfind("cpu/", 0) == 0 || path.rfind("node/", 0) == 0)
      path = "sys/devices/system/" + path;
    std::string_view body = text.substr(content, next - content);
    if (is_link)
      tree.link(path, body.substr(0, std::min(body.find('\n'), body.size())));
    else
      tree.write(path, body);
    pos = next;
  }
  return tree;
}

void MemorySysfs::write(std::string_view path, std::string_view content)
{
  list_in_parents(path);
  files_.insert_or_assign(std::string(path), std::string(content));
}

void MemorySysfs::link(std::string_view path, std::string_view target)
{
  list_in_parents(path);
  links_.insert_or_assign(std::string(path), std::string(target));
}

void MemorySysfs::make_directory(std::string_view path)
{
  list_in_parents(path);
  // A directory that already exists keeps its names.
  dirs_.try_emplace(std::string(path));
}

void MemorySysfs::remove(std::string_view path)
{
  // The slash keeps siblings apart: removing "cpu1" must not take "cpu10" with it.
  const std::string below = std::string(path) + "/";
  auto gone = [&](const auto &item) { return item.first == path || item.first.starts_with(below); };
  std::erase_if(files_, gone);
  std::erase_if(dirs_, gone);
  std::erase_if(links_, gone);
  const size_t slash = path.rfind('/');
  // A path without a slash is listed in the root, whose key is the empty string. The parent itself
  // stays, even when this empties it.
  auto parent = dirs_.find(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
  if (parent != dirs_.end())
    parent->second.erase(std::string(slash == std::string_view::npos ? path : path.substr(slash + 1)));
}

const std::string *MemorySysfs::file(std::string_view path) const
{
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}

// Returns the length, or -1 if there is no such file or it does not fit. Content must be shorter
// than cap: 8 bytes need a cap of 9. It is never cut short, and no null is added after it.
long MemorySysfs::read_file(void *data, const char *path, char *buf, size_t cap)
{
  auto *self = static_cast<MemorySysfs *>(data);
  // Recorded as asked for and before the lookup, so reads that fail are in the record too.
  if (self->recording_)
    self->reads_.emplace_back(path);
  auto it = self->files_.find(std::string_view(path));
  std::string followed;
  // The path is looked up as written first; links are walked only when that finds nothing.
  if (it == self->files_.end() && !self->links_.empty() && self->follow_links(path, followed))
    it = self->files_.find(followed);
  if (it == self->files_.end() || it->second.size() >= cap)
    return -1;
  std::memcpy(buf, it->second.data(), it->second.size());
  return static_cast<long>(it->second.size());
}

// Returns -1 for a directory that does not exist, but 0 for an empty one, for which fn is not
// called.
int MemorySysfs::list_dir(void *data, const char *path, void (*fn)(void *arg, const char *name), void *arg)
{
  const auto *self = static_cast<const MemorySysfs *>(data);
  auto it = self->dirs_.find(std::string_view(path));
  std::string followed;
  if (it == self->dirs_.end() && !self->links_.empty() && self->follow_links(path, followed))
    it = self->dirs_.find(followed);
  if (it == self->dirs_.end())
    return -1;
  for (const std::string &name : it->second)
    fn(arg, name.c_str());
  return 0;
}

// Puts the full path of a name below an open directory in scratch_, where the next call overwrites
// it; "." is the directory itself. A handle out of range or already closed is refused.
bool MemorySysfs::resolve(int dir, const char *path)
{
  std::string_view below(path);
  if (below == ".")
    below = {};
  if (dir == PLIX_SYSFS_ROOT) {
    scratch_.assign(below);
    return true;
  }
  if (dir < 0 || static_cast<size_t>(dir) >= handles_.size() ||
      std::find(free_handles_.begin(), free_handles_.end(), dir) != free_handles_.end())
    return false;
  scratch_ = handles_[static_cast<size_t>(dir)];
  if (!below.empty()) {
    if (!scratch_.empty())
      scratch_ += '/';
    scratch_ += below;
  }
  return true;
}

int MemorySysfs::open_dir(void *data, int dir, const char *path)
{
  auto *self = static_cast<MemorySysfs *>(data);
  if (!self->resolve(dir, path))
    return -1;
  if (self->dirs_.find(self->scratch_) == self->dirs_.end()) {
    std::string followed;
    if (self->links_.empty() || !self->follow_links(self->scratch_, followed) ||
        self->dirs_.find(followed) == self->dirs_.end())
      return -1;
    // The handle keeps the path the links led to, so names below it are looked up in the target
    // directory.
    self->scratch_ = followed;
  }
  // A handle is an index into handles_. Closed ones are used again, the last closed first, so a
  // number kept after close_dir may come to mean another directory.
  if (!self->free_handles_.empty()) {
    const int handle = self->free_handles_.back();
    self->free_handles_.pop_back();
    self->handles_[static_cast<size_t>(handle)] = self->scratch_;
    return handle;
  }
  self->handles_.push_back(self->scratch_);
  return static_cast<int>(self->handles_.size() - 1);
}

long MemorySysfs::read_at(void *data, int dir, const char *path, char *buf, size_t cap)
{
  auto *self = static_cast<MemorySysfs *>(data);
  if (!self->resolve(dir, path))
    return -1;
  return read_file(data, self->scratch_.c_str(), buf, cap);
}

int MemorySysfs::list_at(void *data, int dir, const char *path, void (*fn)(void *arg, const char *name),
                         void *arg)
{
  auto *self = static_cast<MemorySysfs *>(data);
  if (!self->resolve(dir, path))
    return -1;
  // list_dir is done with the path before it first calls fn, so fn may itself open or read through
  // handles, which rewrites scratch_.
  return list_dir(data, self->scratch_.c_str(), fn, arg);
}

void MemorySysfs::close_dir(void *data, int dir)
{
  auto *self = static_cast<MemorySysfs *>(data);
  // resolve refuses a handle that is already closed, so closing it twice does not put it on the
  // free list twice, where two later opens would share it.
  if (self->resolve(dir, "."))
    self->free_handles_.push_back(dir);
}

long MemorySysfs::read_link(void *data, const char *path, char *buf, size_t cap)
{
  auto *self = static_cast<MemorySysfs *>(data);
  if (self->recording_)
    self->reads_.emplace_back(path);
  std::string followed;
  // Links in the directories of the path are followed but not the last component, as that is the
  // link to be read.
  if (!self->follow_links(path, followed, false))
    return -1;
  auto it = self->links_.find(followed);
  if (it == self->links_.end() || it->second.size() >= cap)
    return -1;
  std::memcpy(buf, it->second.data(), it->second.size());
  return static_cast<long>(it->second.size());
}

// Rewrites path with its links replaced, one component at a time. If sys/bus/dax/devices/d links
// to ../../../devices/d, the walk drops d, goes up from sys/bus/dax/devices to sys, and ends at
// sys/devices/d. It does not test that the result exists: false means only too many links.
bool MemorySysfs::follow_links(std::string_view path, std::string &out, bool last) const
{
  // Components in order, "." and ".." kept: they are resolved as they come.
  auto split = [](std::string_view text, std::vector<std::string> &into) {
    for (size_t start = 0; start <= text.size();) {
      const size_t slash = std::min(text.find('/', start), text.size());
      // Empty components are dropped, so a leading or doubled slash changes nothing.
      if (slash > start)
        into.emplace_back(text.substr(start, slash - start));
      start = slash + 1;
    }
  };
  auto joined = [](const std::vector<std::string> &parts) {
    std::string text;
    for (const std::string &p : parts)
      text += (text.empty() ? "" : "/") + p;
    return text;
  };
  std::vector<std::string> ahead, parts; // ahead: still to walk, the next one last
  split(path, ahead);
  std::reverse(ahead.begin(), ahead.end());
  // The kernel gives up after 40 links; so does this tree.
  for (int hops = 0; !ahead.empty();) {
    if (ahead.back() == "." || ahead.back() == "..") {
      // A ".." at the root stays at the root.
      if (ahead.back() == ".." && !parts.empty())
        parts.pop_back();
      ahead.pop_back();
      continue;
    }
    parts.push_back(std::move(ahead.back()));
    ahead.pop_back();
    if (ahead.empty() && !last)
      break;
    auto it = links_.find(joined(parts));
    if (it == links_.end())
      continue;
    if (++hops > 40)
      return false;
    // The link's own name goes, since a relative target starts in the directory that holds the
    // link; an absolute one starts again from the root.
    parts.pop_back();
    if (!it->second.empty() && it->second[0] == '/')
      parts.clear();
    std::vector<std::string> target;
    split(it->second, target);
    // Reversed like the rest of ahead, so the target's components are walked before what followed
    // the link, and links among them are followed too.
    ahead.insert(ahead.end(), target.rbegin(), target.rend());
  }
  out = joined(parts);
  return true;
}

// Enters each component of path in the listing of the directory above it: for "sys/a/b", sys under
// the empty key of the root, a under "sys", b under "sys/a". The last component gets no listing of
// its own, which is why make_directory adds one.
void MemorySysfs::list_in_parents(std::string_view path)
{
  // An empty component (from "a//b" or a leading '/') names nothing.
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    const std::string_view name = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (!name.empty())
      dirs_[std::string(path.substr(0, start ? start - 1 : 0))].emplace(name);
    if (slash == std::string_view::npos)
      return;
    start = slash + 1;
  }
}

} // namespace plix_test
