/*
 * The caches of the processors, read processor by processor below each one's
 * directory (cpuN/cache/indexM/{type,level,shared_cpu_map,size,id}).
 *
 * Each cache is read once: a processor in the set of a cache already read at
 * the same index shares that cache (the kernel itself matches shared caches
 * index by index), and the type, level and size of an index are read once for the
 * caches of that index that are shared alike. Processors of one kind
 * (linux/facts.h) are alike: once one of them has shown its cache indexes
 * whole, the others skip the instruction caches and the probe past the last
 * index; and the caches of one kind cover only its own processors, as kinds
 * may number their caches differently. Only a cache that cores share takes
 * the kernel's number (id): users place work by it (the L3 of a core
 * complex), while a core's own cache is named by its core.
 * Library-internal, C++ only.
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
  /* Group the processors by kinds only where there are kinds (up to a few). */
  static constexpr unsigned kMaxKindGroups = 8; /* machines have two or three kinds of processor */

  explicit CacheReader(Scan &scan);
  ~CacheReader();
  CacheReader(const CacheReader &) = delete;
  CacheReader &operator=(const CacheReader &) = delete;

  /*
   * Adds the caches of cpu, whose directory is dir, that no earlier
   * processor's read gave. core is the set of cpu's core, or null when no
   * core was read. With kinds, the processors are grouped by the kind
   * registered for them by now; without, they are all alike.
   */
  void read(unsigned cpu, Dir &dir, const plix_cpuset_t *core, bool kinds);

private:
  Scan &scan_;
  /* One group a kind, made when a processor of it comes, then one of the
   * processors of no kind known (or beyond the few), taken as unlike each
   * other. */
  std::unique_ptr<Group> groups_[kMaxKindGroups + 1];
  /* Past the cache indexes that some processor had, a missing index is the end. */
  unsigned cache_indexes_ = 0;
  bool caches_read_ = false; /* a processor's caches were read to their end */

  void read(unsigned cpu, Dir &dir, const plix_cpuset_t *core, Group &group);
};

} // namespace plix__linux

#endif /* PLIX_LINUX_CACHES_H */
