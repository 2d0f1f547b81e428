// A kernel tree held in memory and served through the discovery's file seam,
// so that tests, fuzz targets and benchmarks run the Linux discovery on
// machines we describe or captured, without a file system.
//
// Paths are relative to the root, without a leading '/', as the seam asks for
// them: "sys/devices/system/cpu/online". Every directory above a file exists
// and lists the name below it, so listing a directory (the cpuN and nodeK
// entries, the cache indexes) needs nothing but the files.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "linux/sysfs.h"
#include "sysfs_fixture.h"

namespace plix_test {

class MemorySysfs {
public:
  // An empty tree: nothing can be read or listed.
  MemorySysfs() = default;

  // The files of sysfs_files(shape): the tree that write_sysfs_tree writes.
  // Throws std::invalid_argument as sysfs_files does.
  static MemorySysfs from_shape(const MachineShape &shape);

  // Every file and directory below dir, read once. An entry that is no
  // regular file or directory (a fifo), or a file that cannot be read, is
  // listed but cannot be read, as through the seam on disk. Throws
  // std::filesystem::filesystem_error when dir cannot be walked.
  static MemorySysfs from_directory(const std::string &dir);

  // A captured tree: files one after another, each a line ">path" followed
  // by its content up to the next line that starts with '>':
  //
  //   >cpu/online
  //   0-3
  //   >cpu/cpu0/topology/thread_siblings
  //   3
  //
  // Paths starting with "cpu/" or "node/" stand for sys/devices/system/cpu/
  // and sys/devices/system/node/; any other path is taken as it is. A header
  // ">>path" makes a symbolic link there instead, to the content's first
  // line (sys/class/net/eth0 to ../../devices/pci0000:00/0000:00:03.0/net/eth0). A path
  // given twice keeps its last content, and anything before the first header
  // is ignored: any bytes make a tree, so fuzz inputs are captures too.
  static MemorySysfs from_capture(std::string_view text);

  // Creates or replaces the file at path.
  void write(std::string_view path, std::string_view content);
  // Creates or replaces the symbolic link at path, to target (relative to
  // the link's directory, or from the root when it starts with '/'). Reads,
  // listings and handles follow links on their way, as the kernel does;
  // read_link reads the link itself.
  void link(std::string_view path, std::string_view target);
  // Creates the directory at path, empty if nothing is below it yet.
  void make_directory(std::string_view path);
  // Removes the file or the whole directory at path, and its name from the
  // directory above.
  void remove(std::string_view path);

  // The content of the file at path; nullptr when there is none.
  const std::string *file(std::string_view path) const;

  // From now on, every path that the seam is asked to read is remembered,
  // in the order asked; reads() returns them.
  void record_reads()
  {
    recording_ = true;
  }
  const std::vector<std::string> &reads() const
  {
    return reads_;
  }

  // The seam over this tree, directory handles included. It points at the
  // tree: valid while the tree stays where it is (a copied or moved tree
  // gives its own). A file read below a handle is remembered by its whole
  // path, as if it had been read from the root.
  plix_sysfs_source_s source()
  {
    return {this, read_file, list_dir, open_dir, read_at, list_at, close_dir, read_link};
  }

  // Directory handles that are open.
  size_t open_handles() const
  {
    return handles_.size() - free_handles_.size();
  }

private:
  // Looked up by the path as the seam gives it, without making a string of
  // it, so that the benchmarks measure the discovery rather than this tree.
  struct PathHash {
    using is_transparent = void;
    size_t operator()(std::string_view path) const
    {
      return std::hash<std::string_view>{}(path);
    }
  };

  static long read_file(void *data, const char *path, char *buf, size_t cap);
  static int list_dir(void *data, const char *path, void (*fn)(void *arg, const char *name), void *arg);
  static int open_dir(void *data, int dir, const char *path);
  static long read_at(void *data, int dir, const char *path, char *buf, size_t cap);
  static int list_at(void *data, int dir, const char *path, void (*fn)(void *arg, const char *name),
                     void *arg);
  static void close_dir(void *data, int dir);
  static long read_link(void *data, const char *path, char *buf, size_t cap);

  // path with every link on its way replaced by where it leads; false when
  // the links go round. Only the last component stays a link when last is.
  bool follow_links(std::string_view path, std::string &out, bool last = true) const;

  // The path from the root of path below the handle dir, in scratch_; false
  // for a handle that is not open.
  bool resolve(int dir, const char *path);

  // Each directory above path lists the next component of path.
  void list_in_parents(std::string_view path);

  std::unordered_map<std::string, std::string, PathHash, std::equal_to<>> files_;
  // Names in sorted order, so that every listing of a tree is the same.
  std::map<std::string, std::set<std::string>, std::less<>> dirs_;
  std::map<std::string, std::string, std::less<>> links_;
  bool recording_ = false;
  std::vector<std::string> reads_;
  // Each handle's directory from the root; closed ones are reused.
  std::vector<std::string> handles_;
  std::vector<int> free_handles_;
  std::string scratch_;
};

} // namespace plix_test
