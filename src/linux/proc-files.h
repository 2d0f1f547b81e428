/*
 * The process table's files below the fsys root (proc/PID/...): bounded
 * reads that never block and never follow a link at their last step, and
 * the parsers of the lines plix reads from them. A file that cannot be read
 * or holds garbage gives nothing for its own fact; the parsers take any
 * bytes. Library-internal, C++ only.
 */
#ifndef PLIX_LINUX_PROC_FILES_H
#define PLIX_LINUX_PROC_FILES_H

#include <stddef.h>

#include <string>
#include <vector>

#include "topology.h"

namespace plix__linux {

/* The files below one root directory, which the object keeps open. */
class ProcFiles {
public:
  /* root: the fsys root's path, or NULL for "/". */
  explicit ProcFiles(const char *root);
  ~ProcFiles();
  ProcFiles(const ProcFiles &) = delete;
  ProcFiles &operator=(const ProcFiles &) = delete;

  /* Whether the root could be opened, and whether it is this machine's own "/". */
  bool ok() const
  {
    return root_ >= 0;
  }
  bool is_machine_root() const
  {
    return machine_root_;
  }

  /*
   * Reads at most cap bytes of the file at path (relative to the root) into
   * buf: their number, or -1 with errno (ENOENT for a file that is not
   * there, as for a process that has ended). With whole, a file of cap
   * bytes or more is refused with EFBIG instead of cut.
   */
  long read(const char *path, char *buf, size_t cap, bool whole) const;

  /* Whether path (a process's directory) is still there. */
  bool exists(const char *path) const;

  /*
   * Calls fn(arg, line, len) for each line of the file, without its '\n',
   * reading at most max_bytes of it; lines longer than max_line are cut.
   * 0, or -1 with errno.
   */
  int for_each_line(const char *path, size_t max_bytes, size_t max_line,
                    void (*fn)(void *arg, const char *line, size_t len), void *arg) const;

  /*
   * The numbered entries of the directory at path ("proc", "proc/12/task"),
   * increasing, at most max of them. 0, or -1 with errno.
   */
  int list_numbers(const char *path, size_t max, std::vector<int> &numbers) const;

private:
  int root_ = -1;
  bool machine_root_ = false;
};

/* The processor field (the 39th) of a stat line: 0 with *cpu, or -1 for garbage or a processor past the sets. */
int parse_stat_processor(const char *text, size_t len, unsigned *cpu);

/* The Cpus_allowed_list line of a status file: 0 with *set, or -1 when it is missing or garbage. */
int parse_status_cpus(const char *text, size_t len, plix_cpuset_t *set);

/*
 * Adds the pages of one numa_maps line to pages (indexed by node, grown as
 * needed up to node 1023): each "N<node>=<pages>" field counts. Fields that
 * are garbage are skipped.
 */
void add_numa_maps_line(const char *line, size_t len, std::vector<unsigned long long> &pages);

/* The command of a cmdline file's bytes: its NUL-separated arguments joined by single spaces, trailing NULs dropped. */
std::string join_cmdline(const char *text, size_t len);

} // namespace plix__linux

#endif /* PLIX_LINUX_PROC_FILES_H */
