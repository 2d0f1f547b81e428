/*
 * Reading the kernel's files through the seam (linux/sysfs.h) below
 * directory handles. Opening a file is by far the largest cost of a
 * discovery, and the kernel walks the whole path of each one: a file opened
 * below its directory's handle saves that walk. A handle costs an open of
 * its own, so a directory gets one only once a second file is asked of it;
 * the first is opened below its parent's handle. Without handles (a seam
 * that has none, or descriptors run out) every file is read by its path
 * from the root. Library-internal, C++ only.
 */
#ifndef PLIX_LINUX_READER_H
#define PLIX_LINUX_READER_H

#include <stddef.h>
#include <string.h>

#include "linux/sysfs.h"

namespace plix__linux {

/* A path built from pieces: strings and numbers, cheaper than printf. */
struct Path {
  char text[256];
  size_t len = 0;
  bool ok = true;

  void add(const char *piece)
  {
    size_t n = strlen(piece);
    if (len + n >= sizeof(text)) {
      ok = false;
      return;
    }
    memcpy(text + len, piece, n);
    len += n;
  }
  void add(const Path &other)
  {
    ok = ok && other.ok;
    add(other.c_str());
  }
  void add(unsigned value)
  {
    char digits[10];
    size_t n = 0;
    do
      digits[n++] = (char)('0' + value % 10);
    while (value /= 10);
    if (len + n >= sizeof(text)) {
      ok = false;
      return;
    }
    while (n)
      text[len++] = digits[--n];
  }
  const char *c_str()
  {
    text[len] = '\0';
    return text;
  }
  const char *c_str() const
  {
    return const_cast<Path *>(this)->c_str();
  }
};

class Reader;

/*
 * A directory that files are read below, named relative to its parent (or
 * to the root without one). It belongs to one reader and must not outlive
 * it; it closes its handle when it is set again or destroyed.
 */
class Dir {
public:
  explicit Dir(Reader &reader) : reader_(reader) {}
  ~Dir();
  Dir(const Dir &) = delete;
  Dir &operator=(const Dir &) = delete;

  /* Names the directory anew, closing the handle of the one it named. */
  void set(Dir *parent, const Path &name);
  void set(Dir *parent, const char *name)
  {
    Path path;
    path.add(name);
    set(parent, path);
  }

private:
  friend class Reader;
  Reader &reader_;
  Dir *parent_ = nullptr;
  Path name_; /* relative to the parent, or to the root without one */
  Path path_; /* from the root, ending with '/' */
  int handle_ = -1;
  bool opened_ = false; /* a handle was asked for */
  bool missing_ = false;
  unsigned reads_ = 0;
};

class Reader {
public:
  /* buf has room for PLIX_SYSFS_FILE_MAX bytes; both outlive the reader. */
  Reader(const plix_sysfs_source_s *source, char *buf);
  ~Reader();
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  const plix_sysfs_source_s *source() const
  {
    return source_;
  }
  /* What the last read gave, NUL-terminated. */
  char *buf() const
  {
    return buf_;
  }

  /* Asks for the directory's handle now: for a directory that many files are read below. */
  void open(Dir &dir);
  void close(Dir &dir);

  /* Reads the file below dir named by the pieces into buf(); its length or -1. */
  template <typename... Pieces>
  long read(Dir &dir, Pieces... pieces)
  {
    Path rel;
    (rel.add(pieces), ...);
    return read_path(dir, rel);
  }

  /*
   * Numbers of the entries "<prefix><decimal>" of a directory, below 1024
   * (1024 stands for every number past it). False when it cannot be listed
   * or has no such entry.
   */
  bool list_numbered(Dir &dir, const char *prefix, plix_cpuset_t *numbers);

  /* The mask in buf() after a read of len; false for a failed read or garbage. */
  bool mask(long len, plix_cpuset_t *set) const;

  /*
   * The kernel's number of an object in buf() after a read of len, "17\n";
   * false for a failed read, garbage, -1 (the kernel's "none") and what an
   * os_index cannot hold.
   */
  bool index(long len, unsigned *value) const;

private:
  /* Open handles beyond this are not asked for: the discovery holds a few at a time. */
  static constexpr unsigned kMaxOpen = 16;

  const plix_sysfs_source_s *source_;
  char *buf_;
  bool handles_;
  Dir *open_[kMaxOpen] = {};

  long read_path(Dir &dir, const Path &rel);
  void forget(Dir &dir);
  void drop_handles();
};

} // namespace plix__linux

#endif /* PLIX_LINUX_READER_H */
