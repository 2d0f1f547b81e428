/*
 * The seam (linux/sysfs.h) over a real directory tree: handles are
 * descriptors, opened below the root's. Library-internal.
 */
#ifndef PLIX_LINUX_DISK_SYSFS_H
#define PLIX_LINUX_DISK_SYSFS_H

#include "linux/sysfs.h"

/*
 * Fills *source with the seam over the tree below *root, a descriptor of a
 * directory (O_PATH will do); *root must outlive every call through it. A
 * root of -1 reads nothing. Every file is opened with O_NONBLOCK, so that a
 * fifo or a device in a captured tree cannot hang a discovery.
 */
void plix__disk_sysfs_source(int *root, struct plix_sysfs_source_s *source);

/*
 * The seam's fs_type for a tree whose root is the machine's own "/" (data is
 * not read): statfs(2) by the path from "/", one call where the seam's own
 * takes three (open, fstatfs, close).
 */
long plix__disk_fs_type_below_slash(void *data, const char *path);

#endif /* PLIX_LINUX_DISK_SYSFS_H */
