/*
 * The node's cache of topology documents (PLIX_CACHE): which directories
 * hold it, the name of a root's file in them, and the trusted reading and
 * writing of one file. A cache file is shared between the users of a node,
 * so it is read only when its owner (root or the caller) and its mode (no
 * group or other write) say that nobody else could have written it, never
 * through a symbolic link, and written under a fresh name that is then
 * renamed. Every failure here only means "no cache": none is ever fatal.
 * Library-internal, C++ only.
 */
#ifndef PLIX_LINUX_TOPOLOGY_CACHE_H
#define PLIX_LINUX_TOPOLOGY_CACHE_H

#include <string>
#include <vector>

#include "linux/sysfs.h"

namespace plix__cache {

/* A directory the cache may use, and whether this process writes there. */
struct Place {
  std::string dir;
  bool writable;
};

/*
 * The directories of the cache, in the order they are looked at, from the
 * value of PLIX_CACHE (NULL, "" and "0": off, no place): "1" names the
 * default, /run/plix for root; for another user $XDG_RUNTIME_DIR/plix
 * (written) where that variable holds an absolute path, then /run/plix,
 * read only, where root's start-up script leaves the node's cache. Any
 * other value is the one directory, read and written. May throw
 * std::bad_alloc.
 */
std::vector<Place> places(const char *setting, bool is_root, const char *runtime_dir);

/* The places from this process's environment and identity. */
std::vector<Place> places_from_environment();

/*
 * The file's name for a root (its identity, e.g. its real path), the load
 * flags and ignored types that shape the tree (as key, a short text), and
 * the library's version: a file of one printable word.
 */
std::string file_name(const std::string &root_identity, const std::string &key);

/*
 * Reads the file name of dir into out when the directory and the file are
 * trusted: a directory and a regular file (no symbolic link, opened with
 * O_NOFOLLOW and checked with fstat on the descriptor), each owned by root
 * or by the caller, neither writable by group or others, the file at most
 * kMaxFileBytes. true when read; never blocks on a FIFO or device.
 */
bool read_trusted(const std::string &dir, const std::string &name, std::string &out);

/*
 * Writes content as the file name of dir: the directory is created (0755)
 * where missing and must be trusted as above; an entry already at name that
 * is not a trusted regular file (a link, another owner, group or other
 * writable) is left as it is and nothing is written. The content goes to a
 * fresh name in the same directory (O_CREAT|O_EXCL|O_NOFOLLOW), mode 0644,
 * then is renamed over name. true when written.
 */
bool write_trusted(const std::string &dir, const std::string &name, const std::string &content);

/* The largest cache file read: a document of some 60000 processors with every fact. */
constexpr long kMaxFileBytes = 64L << 20;

/*
 * What says that a cached document still describes the machine below a
 * root: the root and key the file is named by, then the boot id and the
 * online and possible processors and online nodes, read through the seam
 * (a missing file is recorded as missing). A text that prefixes the cached
 * document; buf has PLIX_SYSFS_FILE_MAX bytes. May throw std::bad_alloc.
 */
std::string fingerprint(const plix_sysfs_source_s *source, char *buf, const std::string &root_identity,
                        const std::string &key);

/*
 * A load of the machine's files through the cache, in place of
 * plix_linux_look_sysfs (same contract, same return): with a valid cached
 * document of this root (root_identity names it) the tree is built from it;
 * otherwise the whole machine is discovered, its document written to the
 * cache and the tree built from that. Either way the allowed part, the
 * quota and the free huge pages are read fresh, as they belong to this
 * process or change by the minute; any cache problem falls back on a plain
 * discovery. With PLIX_CACHE off it is plix_linux_look_sysfs.
 */
unsigned look(plix_topology_t topology, const plix_sysfs_source_s *source, const std::string &root_identity);

/*
 * Discovers the whole machine now and writes its cache file, as loads with
 * the context's flags and ignored types will look for it, into the first
 * place that this process writes (the default places when PLIX_CACHE is
 * off); path receives the file's path. 0, or -1 with errno: EACCES where no
 * place is writable or trusted, that of a failed discovery or document.
 */
int refresh(plix_topology_t topology, const plix_sysfs_source_s *source, const std::string &root_identity,
            std::string &path);

} // namespace plix__cache

#endif /* PLIX_LINUX_TOPOLOGY_CACHE_H */
