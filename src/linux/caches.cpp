#include <limits.h>
#include <string.h>

#include <algorithm>

#include "linux/caches.h"
#include "linux/text.h"
#include "core/util.h"

namespace plix__linux {

namespace {

constexpr unsigned kMaxCacheIndexes = 64; /* the kernel has a handful */
constexpr unsigned kMaxCacheLevel = 15;   /* levels outside 1..15 are garbage */

static_assert(kMaxCacheIndexes <= 64, "one bit per index");

} // namespace

/* Per cache index, what the first processor that had it read there. */
struct IndexKind {
  bool known = false;
  unsigned type = 0;    /* enum plix_cache_kind_e */
  unsigned level = 0;   /* data and unified caches */
  unsigned sharing = 0; /* how many processors shared it */
  /* The size of the caches of this index shared alike, once one was read
   * (0: none readable yet, so the next one reads its own). */
  unsigned long long size = 0;
};

/*
 * The processors of one kind, which are alike: once one of them has shown
 * its cache indexes whole, the others skip the indexes that were
 * instruction caches there, and stop where it stopped. Kinds may number
 * their caches differently (one without L2 has its L3 where another has its
 * L2), so an index's cache covers, and tells the kind of, only the
 * processors of its own kind.
 */
struct Group {
  bool alike = true; /* false: processors of no known kind, alike to none */
  bool shown = false;
  unsigned indexes = 0;
  unsigned long long instruction = 0; /* bit i: index i is an instruction cache */
  IndexKind kinds[kMaxCacheIndexes];
  plix_cpuset_t covered[kMaxCacheIndexes];
};

namespace {

/* "Data", "Unified" or "Instruction" in buf; -1 for anything else. */
int cache_type(const char *buf, long len)
{
  len = (long)plix__trim_end(buf, (size_t)len);
  if (len == 4 && memcmp(buf, "Data", 4) == 0)
    return PLIX_CACHE_DATA;
  if (len == 7 && memcmp(buf, "Unified", 7) == 0)
    return PLIX_CACHE_UNIFIED;
  if (len == 11 && memcmp(buf, "Instruction", 11) == 0)
    return PLIX_CACHE_INSTRUCTION;
  return -1;
}

/* A level of 1 to kMaxCacheLevel in buf; 0 for anything else. */
unsigned cache_level(const char *buf, long len)
{
  size_t i = 0;
  unsigned long long level;
  if (len < 0 || !plix__read_decimal(buf, (size_t)len, &i, &level) || i != plix__trim_end(buf, (size_t)len) ||
      level < 1 || level > kMaxCacheLevel)
    return 0;
  return (unsigned)level;
}

/* "32K", "2M", "1G", or a bare number of kilobytes, the kernel's unit; 0 when unreadable. */
unsigned long long parse_size(const char *buf, long len)
{
  if (len < 0)
    return 0;
  size_t end = plix__trim_end(buf, (size_t)len), i = 0;
  unsigned long long value, unit = 1024;
  if (!plix__read_decimal(buf, end, &i, &value))
    return 0;
  if (i + 1 == end) {
    switch (buf[i]) {
    case 'K':
    case 'k':
      unit = 1024;
      break;
    case 'M':
      unit = 1024 * 1024;
      break;
    case 'G':
      unit = 1024 * 1024 * 1024;
      break;
    default:
      return 0;
    }
  } else if (i != end) {
    return 0;
  }
  /* Beyond what memory_kB can hold is garbage, not a cache. */
  if (value >= kPlixLinuxHuge || value * unit / 1024 > UINT_MAX)
    return 0;
  return value * unit;
}

} // namespace

CacheReader::CacheReader(Scan &scan) : scan_(scan) {}

CacheReader::~CacheReader() = default;

void CacheReader::read(unsigned cpu, Dir &dir, const plix_cpuset_t *core, bool kinds)
{
  int kind = kinds ? plix__cpukind_of(scan_.topology, cpu) : 0;
  const bool alike = kind >= 0 && (unsigned)kind < kMaxKindGroups;
  std::unique_ptr<Group> &group = groups_[alike ? (unsigned)kind : kMaxKindGroups];
  if (!group) {
    group.reset(new Group());
    group->alike = alike;
  }
  read(cpu, dir, core, *group);
  caches_read_ = true;
}

/*
 * The caches of one processor, index by index. A processor in the set of a
 * cache already read at the same index shares that cache, so reads nothing
 * there: the kernel matches shared caches index by index. The first cache
 * read at an index gives its type and level; a later cache at that index
 * shared by as many processors is of the same kind, and only its set and
 * size are read. A different sharing (cores of two kinds) reads them again.
 * What the processor's group has shown spares more (Group).
 */
void CacheReader::read(unsigned cpu, Dir &dir, const plix_cpuset_t *core, Group &group)
{
  Reader &reader = scan_.reader;
  plix_cpuset_t *covered = group.covered;
  const bool shown = group.alike && group.shown;
  bool whole = true; /* every index to the end read without fault */
  unsigned long long instruction = 0;
  unsigned index = 0;
  for (; index < kMaxCacheIndexes; index++) {
    if (shown && index >= group.indexes)
      break;
    if (shown && (group.instruction >> index & 1))
      continue;
    if (plix_cpuset_isset(&covered[index], cpu))
      continue;
    plix_proc_record_s rec{};
    rec.relationship = PLIX_RELATION_CACHE;
    IndexKind &kind = group.kinds[index];
    bool have_set = false;
    bool alike = false; /* shared as the index's first cache: of its kind */
    int type = -1;
    unsigned level = 0;

    if (kind.known) {
      long len = reader.read(dir, "cache/index", index, "/shared_cpu_map");
      if (len < 0) {
        /* No set: a broken file, or this processor has no such index,
         * which then has no type and no level either. */
        if (reader.read(dir, "cache/index", index, "/type") < 0 &&
            reader.read(dir, "cache/index", index, "/level") < 0)
          break;
        whole = false;
        continue;
      }
      if (!scan_.mask(len, &rec.cpuset) || !plix_cpuset_isset(&rec.cpuset, cpu)) {
        whole = false;
        continue;
      }
      have_set = true;
      if (index >= cache_indexes_)
        cache_indexes_ = index + 1;
      if (plix__cpuset_weight(&rec.cpuset) == kind.sharing) {
        alike = true;
        type = (int)kind.type;
        level = kind.level;
      }
    }

    if (type < 0) {
      long len = reader.read(dir, "cache/index", index, "/type");
      if (len < 0) {
        /* Indexes are numbered from 0 without gaps, and processors mostly
         * have as many: past what the processors read before had, a
         * missing type is the end. Before that, the end is no type and no
         * level either. */
        whole = false;
        if (have_set)
          continue;
        if ((index >= cache_indexes_ && (caches_read_ || cache_indexes_)) ||
            reader.read(dir, "cache/index", index, "/level") < 0) {
          whole = true; /* the end */
          break;
        }
        if (index >= cache_indexes_)
          cache_indexes_ = index + 1;
        continue;
      }
      if (index >= cache_indexes_)
        cache_indexes_ = index + 1;
      type = cache_type(reader.buf(), len);
      if (type < 0) {
        whole = false;
        continue;
      }
    }

    if (type != PLIX_CACHE_INSTRUCTION && !level) {
      level = cache_level(reader.buf(), reader.read(dir, "cache/index", index, "/level"));
      if (!level) {
        whole = false;
        continue;
      }
    }
    if (!have_set && (!scan_.mask(reader.read(dir, "cache/index", index, "/shared_cpu_map"), &rec.cpuset) ||
                      !plix_cpuset_isset(&rec.cpuset, cpu))) {
      whole = false;
      continue;
    }
    plix_cpuset_orset(&covered[index], &rec.cpuset);
    const bool had_kind = kind.known;
    if (!kind.known)
      kind = IndexKind{true, (unsigned)type, level, plix__cpuset_weight(&rec.cpuset)};
    /* Instruction caches make no object: their set only spares the
     * processors that share them from reading them again. */
    if (type == PLIX_CACHE_INSTRUCTION) {
      instruction |= 1ULL << index;
      continue;
    }
    rec.cache_type = (unsigned)type;
    rec.cache_level = level;
    /* An unreadable size leaves the cache with an unknown (0) size, a
     * missing id (older kernels) without a number. Without the cores, only
     * a cache of one processor is known to be a core's own. */
    if (alike && group.alike && kind.size) {
      rec.cache_size = kind.size;
    } else {
      rec.cache_size = parse_size(reader.buf(), reader.read(dir, "cache/index", index, "/size"));
      if ((alike || !had_kind) && group.alike && !kind.size)
        kind.size = rec.cache_size;
    }
    const bool shared =
        core ? !plix_cpuset_isincluded(&rec.cpuset, core) : plix__cpuset_weight(&rec.cpuset) > 1;
    rec.has_os_index = shared && reader.index(reader.read(dir, "cache/index", index, "/id"), &rec.os_index);
    scan_.add(rec);
  }
  /* A processor without any cache index shows nothing of the others. */
  if (group.alike && !group.shown && whole && index > 0 && index < kMaxCacheIndexes) {
    group.shown = true;
    group.indexes = index;
    group.instruction = instruction;
  }
}

} // namespace plix__linux
