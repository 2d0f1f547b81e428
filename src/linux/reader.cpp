/*
 * Reads small files and lists directories through a source's function table, working below
 * directory handles where it can. read_path() and list_numbered() try a handle first and fall back
 * to the whole path from the root. A Dir holds its own handle while the reader's open_ table
 * points back at it, so close() clears both. Reads share one buffer, so mask() and index() must be
 * used before the next read.
 */
#include <limits.h>
#include <string.h>

#include "linux/reader.h"
#include "linux/text.h"

namespace plix__linux {

Dir::~Dir()
{
  reader_.close(*this);
}

void Dir::set(Dir *parent, const Path &name)
{
  // The old handle must go first: nothing below resets handle_, and reads under the new name would
  // go to the old directory.
  reader_.close(*this);
  parent_ = parent;
  name_ = name;
  path_ = Path();
  if (parent)
    path_.add(parent->path_);
  path_.add(name_);
  path_.add("/");
  opened_ = missing_ = false;
  reads_ = 0;
}

Reader::Reader(const plix_sysfs_source_s *source, char *buf) : source_(source), buf_(buf)
{
  // Handles need all four calls; if one is absent, files are read by whole path.
  handles_ = source->open_dir && source->read_at && source->list_at && source->close_dir;
}

Reader::~Reader()
{
  for (Dir *dir : open_)
    if (dir)
      close(*dir);
}

void Reader::open(Dir &dir)
{
  // Set before the attempt, so that an open that gives no handle is not retried on each later
  // read.
  dir.opened_ = true;
  if (!handles_)
    return;
  int up = PLIX_SYSFS_ROOT;
  if (dir.parent_ && dir.parent_->handle_ >= 0) {
    up = dir.parent_->handle_;
  } else if (dir.parent_) {
    /* No handle above it: none below it either. */
    return;
  }
  // With the table full the directory simply stays without a handle.
  Dir **slot = nullptr;
  for (Dir *&open : open_)
    if (!open) {
      slot = &open;
      break;
    }
  if (!slot)
    return;
  int h = source_->open_dir(source_->data, up, dir.name_.c_str());
  if (h == PLIX_SYSFS_EXHAUSTED) {
    drop_handles();
  } else if (h < 0) {
    // Later reads below this directory return -1 without calling the source, until set() names it
    // anew.
    dir.missing_ = true;
  } else {
    dir.handle_ = h;
    *slot = &dir;
  }
}

void Reader::close(Dir &dir)
{
  if (dir.handle_ < 0)
    return;
  source_->close_dir(source_->data, dir.handle_);
  dir.handle_ = -1;
  forget(dir);
}

void Reader::forget(Dir &dir)
{
  for (Dir *&open : open_)
    if (open == &dir)
      open = nullptr;
}

/* Out of descriptors: the files are read from the root from now on, which
 * needs one at a time. */
void Reader::drop_handles()
{
  for (Dir *dir : open_)
    if (dir)
      close(*dir);
  handles_ = false;
}

long Reader::read_path(Dir &dir, const Path &rel)
{
  if (!rel.ok || !dir.path_.ok)
    return -1;
  // reads_ is 0 at the first read, so the second one asks for the handle.
  if (handles_ && !dir.opened_ && dir.reads_++ > 0)
    open(dir);
  if (dir.missing_)
    return -1;
  long len = -1;
  bool done = false;
  if (handles_ && (dir.handle_ >= 0 || (dir.parent_ && dir.parent_->handle_ >= 0))) {
    Path at;
    int h = dir.handle_;
    // Below the parent's handle the directory's name goes in front: "cpu3" and "online" give
    // "cpu3/online".
    if (h < 0) {
      h = dir.parent_->handle_;
      at.add(dir.name_);
      at.add("/");
    }
    at.add(rel);
    if (at.ok) {
      len = source_->read_at(source_->data, h, at.c_str(), buf_, PLIX_SYSFS_FILE_MAX);
      done = len != PLIX_SYSFS_EXHAUSTED;
      if (!done)
        drop_handles();
    }
  }
  if (!done) {
    Path path;
    path.add(dir.path_);
    path.add(rel);
    if (!path.ok)
      return -1;
    len = source_->read_file(source_->data, path.c_str(), buf_, PLIX_SYSFS_FILE_MAX);
  }
  // A full buffer is refused: the file may be cut, and the NUL needs a byte.
  if (len < 0 || len >= PLIX_SYSFS_FILE_MAX)
    return -1;
  buf_[len] = '\0';
  return len;
}

bool Reader::list_numbered(Dir &dir, const char *prefix, plix_cpuset_t *numbers)
{
  struct Ctx {
    const char *prefix;
    size_t prefix_len;
    plix_cpuset_t *numbers;
  } ctx = {prefix, strlen(prefix), numbers};
  plix_cpuset_zero(numbers);
  if (!source_->list_dir || dir.missing_)
    return false;
  auto fn = [](void *arg, const char *name) {
    Ctx *c = static_cast<Ctx *>(arg);
    size_t len = strlen(name);
    if (len <= c->prefix_len || strncmp(name, c->prefix, c->prefix_len) != 0)
      return;
    size_t i = c->prefix_len;
    unsigned long long v;
    // The number must reach the name's end: with prefix "node", "node12" sets bit 12 and "node12x"
    // nothing.
    if (plix__read_decimal(name, len, &i, &v) && i == len)
      plix_cpuset_set(c->numbers, v < PLIX_CPUSET_MAX_CPUS ? (unsigned)v : PLIX_CPUSET_MAX_CPUS);
  };
  int status = -1;
  if (handles_ && dir.handle_ >= 0) {
    status = source_->list_at(source_->data, dir.handle_, ".", fn, &ctx);
    if (status == PLIX_SYSFS_EXHAUSTED)
      drop_handles();
  }
  if (!handles_ || dir.handle_ < 0) {
    // A listing that ran out of descriptors may already have set some bits.
    plix_cpuset_zero(numbers);
    Path path = dir.path_;
    path.len--; /* without the '/' */
    status = source_->list_dir(source_->data, path.c_str(), fn, &ctx);
  }
  return status == 0 && !plix_cpuset_iszero(numbers);
}

bool Reader::mask(long len, plix_cpuset_t *set) const
{
  return len >= 0 && plix_linux_parse_mask(buf_, (size_t)len, set) == 0;
}

bool Reader::index(long len, unsigned *value) const
{
  unsigned long long number;
  if (len < 0 || !plix__parse_decimal(buf_, (size_t)len, &number) || number > INT_MAX)
    return false;
  *value = (unsigned)number;
  return true;
}

} // namespace plix__linux
