/*
 * What the core asks of the operating system. Each platform implements it in
 * its own folder (src/linux, src/windows); the core includes no system header
 * for it.
 * Library-internal.
 */
#ifndef PLIX_OS_H
#define PLIX_OS_H

#include "core/internal.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Discovers the machine: inserts the objects that the system describes,
 * then its processors. On Linux the description is the tree below the
 * context's fsys root; where this machine's own description names no
 * processor, plix__os_nbprocessors of them are added. Reads only local
 * system information, and never blocks on it. With a capture in the
 * context, it also copies what it reads into the capture's directory,
 * sets capture_error (0, or the errno of the failed copy) and releases the
 * capture.
 */
void plix__os_look(plix_topology_t topology);

/*
 * Prepares the capture of the next discovery into dir (see
 * plix_topology_set_capture_dir): 0 with *capture set, or -1 with errno;
 * ENOSYS where discovery reads no files (Windows).
 */
int plix__os_open_capture(const char *dir, struct plix__capture **capture);

/* Releases a capture that no discovery made; NULL is ignored. */
void plix__os_close_capture(struct plix__capture *capture);

/* Installs the system's binding hooks in the context: the five that bind and the five that read a binding. */
void plix__os_install_hooks(plix_topology_t topology);

/* The number of processors that the system reports (1 where it cannot tell). */
unsigned plix__os_nbprocessors(void);

/*
 * 0 when discovery can read below path, else -1 with errno set. Where the
 * platform reads no files (Windows), every path is accepted.
 */
int plix__os_check_fsys_root(const char *path);

#ifdef __cplusplus
}
#endif

#endif /* PLIX_OS_H */
