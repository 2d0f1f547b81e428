/*
 * The Linux discovery reads the kernel's files through this seam, so that it
 * can run on a directory tree below any root, or on files held in memory.
 * Library-internal; never installed.
 */
#ifndef PLIX_LINUX_SYSFS_H
#define PLIX_LINUX_SYSFS_H

#include <stddef.h>

#include "core/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Paths are relative to the root, without a leading '/': "sys/devices/system/cpu/online". */
struct plix_sysfs_source_s {
  void *data;
  /*
   * Reads the whole file into buf, which has room for cap bytes. Returns its
   * length, which is below cap, or -1 when the file is missing, unreadable,
   * or not smaller than cap. Must not block.
   */
  long (*read_file)(void *data, const char *path, char *buf, size_t cap);
  /*
   * Calls fn(arg, name) for each entry of the directory, "." and ".."
   * excepted; returns 0, or -1 when the directory cannot be listed.
   */
  int (*list_dir)(void *data, const char *path, void (*fn)(void *arg, const char *name), void *arg);

  /*
   * Directory handles, so that a file is found below its directory instead
   * of from the root each time. Optional: all four, or none (every file is
   * then read by its path from the root). A handle is an int of 0 or more;
   * PLIX_SYSFS_ROOT names the root where a handle is taken. Paths are
   * relative to the handle. Every call returns PLIX_SYSFS_EXHAUSTED when it
   * failed for want of descriptors or memory, and may then work with fewer
   * handles open. None may block.
   */
  /* A handle of the directory, or -1 when it is missing or no directory. */
  int (*open_dir)(void *data, int dir, const char *path);
  /* As read_file, below a handle. */
  long (*read_at)(void *data, int dir, const char *path, char *buf, size_t cap);
  /* As list_dir, below a handle ("." for the handle's own directory). */
  int (*list_at)(void *data, int dir, const char *path, void (*fn)(void *arg, const char *name), void *arg);
  void (*close_dir)(void *data, int dir);

  /*
   * Reads the target of the symbolic link at path (from the root) into buf,
   * without a terminating NUL. Returns its length, which is below cap, or -1
   * when path is missing or no link, or the target does not fit. Optional
   * (NULL: no link is followed). Must not block. Last, and NULL unless
   * given, so that a seam written without it stays whole.
   */
  long (*read_link)(void *data, const char *path, char *buf, size_t cap)
#ifdef __cplusplus
      = nullptr
#endif
      ;
  /*
   * The type of the file system mounted at the directory path (statfs's
   * f_type), or -1 when path is missing or no directory. Optional, NULL
   * unless given like read_link: a seam without it (a tree in memory, the
   * recording of a capture) has every mount found from proc/self/mountinfo,
   * which it then reads. Must not block.
   */
  long (*fs_type)(void *data, const char *path)
#ifdef __cplusplus
      = nullptr
#endif
      ;
};

#define PLIX_SYSFS_ROOT (-3)
#define PLIX_SYSFS_EXHAUSTED (-2)

/* The largest file the discovery reads; a mask this size names some 58000 processors. */
#define PLIX_SYSFS_FILE_MAX 16384

/* The seam's read_link over the tree below a root directory descriptor
 * (data points at the descriptor): readlinkat(2). */
long plix__linux_disk_read_link(void *data, const char *path, char *buf, size_t cap);

/*
 * Inserts the objects that the files describe, then the online processors
 * that have their cpuN directory; returns how many processors it added
 * (0 when the files name none).
 */
unsigned plix_linux_look_sysfs(plix_topology_t topology, const struct plix_sysfs_source_s *source);

/*
 * The kernel's text forms. Each returns 0 and fills set, or -1 on malformed
 * text (set is then unspecified). Trailing white space is allowed.
 * A mask: comma-separated hex words of up to 8 digits, most significant
 * first, any number of them. Only the last 32 words, which name processors
 * 0-1023, are read: the words before them are neither read nor checked.
 * A list: "0-3,8,10-11" (possibly empty); numbers of 1024 and above are dropped.
 */
int plix_linux_parse_mask(const char *text, size_t len, plix_cpuset_t *set);
int plix_linux_parse_list(const char *text, size_t len, plix_cpuset_t *set);

#ifdef __cplusplus
}
#endif

#endif /* PLIX_LINUX_SYSFS_H */
