/*
 * A copy of what one discovery reads: a seam that passes every call to
 * another one and remembers what it answered, then writes that below a
 * directory as the same tree, so that a discovery with that directory as its
 * fsys root reads the same files and lists the same names.
 *
 * It records at the seam's interface, whatever the discovery asks: files
 * read by path or below a directory handle, directories opened and listed,
 * symbolic links read (written as the same links).
 * A file read several times is copied as it was last read; one that was
 * last missing or unreadable is not copied. Library-internal (Linux).
 */
#ifndef PLIX_LINUX_CAPTURE_H
#define PLIX_LINUX_CAPTURE_H

#include "linux/sysfs.h"

#ifdef __cplusplus
extern "C" {
#endif

struct plix__capture;

/*
 * Creates dir when it does not exist (mode 0777 less the umask), or takes it
 * when it is an empty directory, and opens it. Returns the capture, or NULL
 * with errno: ENOTEMPTY when dir holds anything, ELOOP when it is a
 * symbolic link, ENOTDIR, or what creating or opening it gave.
 */
struct plix__capture *plix__capture_open(const char *dir);

/* Releases the capture and closes its directory; NULL is ignored. */
void plix__capture_close(struct plix__capture *capture);

/*
 * Fills *recording with a seam that reads through inner and records what it
 * reads into capture. Both must outlive every call through *recording.
 */
void plix__capture_source(struct plix__capture *capture, const struct plix_sysfs_source_s *inner,
                          struct plix_sysfs_source_s *recording);

/*
 * Writes what was recorded below the capture's directory: each file new
 * (never replacing one, never through a symbolic link), each link read, each directory that
 * was opened or listed, and each name that a listing gave and no file took,
 * as an empty directory. Returns 0, or the errno of the first failure (ENOMEM
 * when recording ran out of memory); what was written before it stays.
 */
int plix__capture_write(struct plix__capture *capture);

#ifdef __cplusplus
}
#endif

#endif /* PLIX_LINUX_CAPTURE_H */
