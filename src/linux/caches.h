/*
 * The caches of the processors, read processor by processor below each one's
 * directory (cpuN/cache/indexM/{type,level,shared_cpu_map,size,id}).
 *
 * Each cache is read once: a processor in the set of a cache already read at
 * the same index shares that cache (the kernel itself matches shared caches
 * index by index), and the type and level of an index are read once for the
 * caches of that index that are shared alike. Processors of one kind
 * (linux/facts.h) are alike: once one of them has shown its cache indexes
 * whole, the others skip the instruction caches and the probe past the last
 * index; and the caches of one kind cover only its own processors, as kinds
 * may number their caches differently. Library-internal, C++ only.
 */
#ifndef PLIX_LINUX_CACHES_H
#define PLIX_LINUX_CACHES_H

#include <memory>

#include "linux/discovery.h"

namespace plix__linux {

struct Group;

/* The caches of one pass over the processors, in increasing order. */
class CacheReader {
public:
  /* Groups the processors by the kinds registered in the topology. */
  explicit CacheReader(Scan &scan);
  ~CacheReader();
  CacheReader(const CacheReader &) = delete;
  CacheReader &operator=(const CacheReader &) = delete;

  /* Adds the caches of cpu, whose directory is dir, that no earlier processor's read gave. */
  void read(unsigned cpu, Dir &dir);

private:
  Scan &scan_;
  unsigned kinds_;
  size_t nb_groups_;
  std::unique_ptr<Group[]> groups_;
  /* Past the cache indexes that some processor had, a missing index is the end. */
  unsigned cache_indexes_ = 0;
  bool caches_read_ = false; /* a processor's caches were read to their end */

  void read(unsigned cpu, Dir &dir, Group &group);
};

} // namespace plix__linux

#endif /* PLIX_LINUX_CACHES_H */
