/*
 * Discovery of a Linux machine from the kernel's sysfs files.
 *
 * The files below the context's fsys root (default "/") are turned into
 * processor-relationship records (records.h), the same records that the
 * Windows service gives, and handed to plix__insert_discovered_records with
 * the online processors.
 *
 *   sys/devices/system/cpu/online                          the processors
 *   sys/devices/system/cpu/smt/control                     whether cores can have several threads
 *   sys/devices/system/cpu/cpuN/topology/thread_siblings   a core, numbered by core_id
 *   sys/devices/system/cpu/cpuN/topology/package_cpus      a package (older kernels: core_siblings),
 *                                                          numbered by physical_package_id
 *   sys/devices/system/cpu/cpuN/cache/indexM/{type,level,shared_cpu_map,size,id}   a cache
 *   sys/devices/system/node/nodeK/{cpumap,meminfo}         a NUMA node
 *   sys/devices/system/node/nodeK/hugepages/hugepages-<size>kB/free_hugepages   its free huge pages
 *
 * The memory, the board and the processor kinds have readers of their own
 * (linux-facts.h).
 *
 * Opening a file is by far the largest cost, so each object is read once:
 * a CPU already covered by a core, a package, or the cache of the same index
 * of an earlier CPU does not read that object again (the kernel itself
 * matches shared caches index by index), and the type and level of a cache
 * index are read once for the caches of that index that are shared alike.
 * Processors of one kind (linux-facts.h) are alike: once one of them has
 * shown its cache indexes whole, the others skip the instruction caches and
 * the probe past the last index; and the caches of one kind cover only its
 * own processors, as kinds may number their caches differently. Where the
 * kernel says that no core has two threads online, no thread list is read.
 * Files are opened below directory handles (the cpu directory, each cpuN
 * directory), so that the kernel does not walk the whole path each time.
 * Objects of a type that the context always ignores would be dropped on
 * insertion, so their files are not read at all. Whatever cannot be read or
 * parsed loses that one record and nothing else; of records that collide
 * (plix__records_collide) only the first one read goes on.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "linux/cgroup.h"
#include "linux/capture.h"
#include "linux/facts.h"
#include "linux/pci.h"
#include "linux/sysfs.h"
#include "linux/text.h"
#include "core/os.h"
#include "core/util.h"

namespace {

constexpr unsigned kMaxCacheIndexes = 64; /* the kernel has a handful */
constexpr unsigned kMaxCacheLevel = 15;   /* levels outside 1..15 are garbage */
constexpr unsigned kMaxKindGroups = 8;    /* machines have two or three kinds of processor */
/* Reads of the whole tree while the online processors keep changing: each
 * pass reads every file again, and the records of the last one still make
 * an even tree, since a kind that misses a processor is left out. */
constexpr unsigned kMaxPasses = 3;

/* Insertion order: larger sets first, so each object lands below objects
 * already placed and is appended after its lower-numbered cousins. */
int relation_rank(unsigned relationship)
{
  switch (relationship) {
  case PLIX_RELATION_NUMA_NODE:
    return 0;
  case PLIX_RELATION_PROCESSOR_PACKAGE:
    return 1;
  case PLIX_RELATION_CACHE:
    return 2;
  default:
    return 3;
  }
}

struct Item {
  plix_proc_record_s rec;
  unsigned weight;
  int first;
};

bool item_before(const Item &a, const Item &b)
{
  if (a.weight != b.weight)
    return a.weight > b.weight;
  if (a.first != b.first)
    return a.first < b.first;
  for (int i = 0; i < PLIX_CPUSET_WORDS; i++)
    if (a.rec.cpuset.s[i] != b.rec.cpuset.s[i])
      return a.rec.cpuset.s[i] < b.rec.cpuset.s[i];
  int ra = relation_rank(a.rec.relationship), rb = relation_rank(b.rec.relationship);
  if (ra != rb)
    return ra < rb;
  if (a.rec.relationship == PLIX_RELATION_CACHE)
    return a.rec.cache_level > b.rec.cache_level;
  return false;
}

/* A path built from pieces: strings and numbers, cheaper than printf. */
struct Path {
  char text[256];
  size_t len = 0;
  bool ok = true;

  void add(const char *piece)
  {
    size_t n = strlen(piece);
    if (len + n >= sizeof(text)) {
      ok = false;
      return;
    }
    memcpy(text + len, piece, n);
    len += n;
  }
  void add(const Path &other)
  {
    ok = ok && other.ok;
    add(other.c_str());
  }
  void add(unsigned value)
  {
    char digits[10];
    size_t n = 0;
    do
      digits[n++] = (char)('0' + value % 10);
    while (value /= 10);
    if (len + n >= sizeof(text)) {
      ok = false;
      return;
    }
    while (n)
      text[len++] = digits[--n];
  }
  const char *c_str()
  {
    text[len] = '\0';
    return text;
  }
  const char *c_str() const
  {
    return const_cast<Path *>(this)->c_str();
  }
};

/*
 * A directory that files are read below. While the seam gives handles, a
 * file is opened below the directory's handle, or below its parent's until
 * the directory has been asked for a second file (a handle costs an open of
 * its own); otherwise by its path from the root.
 */
struct Dir {
  Dir *parent = nullptr;
  Path name; /* relative to the parent, or to the root without one */
  Path path; /* from the root, ending with '/' */
  int handle = -1;
  bool opened = false; /* a handle was asked for */
  bool missing = false;
  unsigned reads = 0;

  void set(Dir *up, const Path &n)
  {
    parent = up;
    name = n;
    path = Path();
    if (up)
      path.add(up->path);
    path.add(name);
    path.add("/");
    handle = -1;
    opened = missing = false;
    reads = 0;
  }
};

/* Per cache index, what the first processor that had it read there. */
struct IndexKind {
  bool known = false;
  unsigned type = 0;    /* enum plix_cache_kind_e */
  unsigned level = 0;   /* data and unified caches */
  unsigned sharing = 0; /* how many processors shared it */
};

static_assert(kMaxCacheIndexes <= 64, "one bit per index");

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

class Discovery {
public:
  Discovery(plix_topology_t topology, const plix_sysfs_source_s *source, char *buf)
      : topology_(topology), source_(source), buf_(buf)
  {
    handles_ = source->open_dir && source->read_at && source->list_at && source->close_dir;
  }

  ~Discovery()
  {
    close(cpu_);
    close(cpu_dir_);
    close(node_dir_);
  }

  /* The number of processors added. */
  unsigned run()
  {
    Path name;
    name.add("sys/devices/system/cpu");
    cpu_dir_.set(nullptr, name);
    open(cpu_dir_);
    /* The machine's memory and board stand apart from its processors. */
    plix__linux_read_memory(source_, buf_, &memory_);
    plix__linux_read_board(topology_, source_, buf_);
    if (!find_online()) {
      plix__linux_set_memory(topology_, &memory_, 0);
      return 0;
    }
    plix__linux_read_cpukinds(topology_, source_, buf_, &online_);
    try {
      for (unsigned pass = 1;; pass++) {
        items_.clear();
        cache_indexes_ = 0;
        caches_read_ = false;
        no_package_cpus_ = false;
        read_cpus();
        close(cpu_);
        read_nodes();
        /* A processor taken offline or online meanwhile changes the masks
         * read after it: read again for a tree of one moment. */
        plix_cpuset_t read_for = online_;
        if (pass == kMaxPasses || !find_online() || plix_cpuset_isequal(&online_, &read_for)) {
          online_ = read_for;
          break;
        }
      }
      insert_records();
    } catch (const std::bad_alloc &) {
      /* Without memory for the records the processors are still worth having. */
      plix__insert_discovered_records(topology_, nullptr, 0, &online_);
    }
    plix__linux_set_memory(topology_, &memory_, nodes_kB_);
    return plix__cpuset_weight(&online_);
  }

private:
  plix_topology_t topology_;
  const plix_sysfs_source_s *source_;
  char *buf_;
  bool handles_;
  Dir cpu_dir_, cpu_, node_dir_;
  /* Past the cache indexes that some processor had, a missing index is the end. */
  unsigned cache_indexes_ = 0;
  bool caches_read_ = false; /* a processor's caches were read to their end */
  /* One processor without package_cpus is a kernel without it. */
  bool no_package_cpus_ = false;
  plix_cpuset_t online_{};
  std::vector<Item> items_;
  plix__linux_memory memory_{};
  unsigned long long nodes_kB_ = 0; /* the memory of the nodes inserted */

  /* Insertion drops every object of such a type: reading its files is wasted. */
  bool wanted(plix_obj_type_t type) const
  {
    return topology_->ignored_types[type] != PLIX_IGNORE_TYPE_ALWAYS;
  }

  void open(Dir &dir)
  {
    dir.opened = true;
    if (!handles_)
      return;
    int up = PLIX_SYSFS_ROOT;
    if (dir.parent && dir.parent->handle >= 0) {
      up = dir.parent->handle;
    } else if (dir.parent) {
      /* No handle above it: none below it either. */
      return;
    }
    int h = source_->open_dir(source_->data, up, dir.name.c_str());
    if (h == PLIX_SYSFS_EXHAUSTED)
      drop_handles();
    else if (h < 0)
      dir.missing = true;
    else
      dir.handle = h;
  }

  void close(Dir &dir)
  {
    if (dir.handle >= 0)
      source_->close_dir(source_->data, dir.handle);
    dir.handle = -1;
  }

  /* Out of descriptors: the files are read from the root from now on, which
   * needs one at a time. */
  void drop_handles()
  {
    close(cpu_);
    close(cpu_dir_);
    close(node_dir_);
    handles_ = false;
  }

  /* Reads the file below dir named by the pieces into buf_, NUL-terminated;
   * its length or -1. */
  template <typename... Pieces>
  long read(Dir &dir, Pieces... pieces)
  {
    Path rel;
    (rel.add(pieces), ...);
    if (!rel.ok || !dir.path.ok)
      return -1;
    if (handles_ && !dir.opened && dir.reads++ > 0)
      open(dir);
    if (dir.missing)
      return -1;
    long len = -1;
    bool done = false;
    if (handles_ && (dir.handle >= 0 || (dir.parent && dir.parent->handle >= 0))) {
      Path at;
      int h = dir.handle;
      if (h < 0) {
        h = dir.parent->handle;
        at.add(dir.name);
        at.add("/");
      }
      at.add(rel);
      if (at.ok) {
        len = source_->read_at(source_->data, h, at.c_str(), buf_, PLIX_SYSFS_FILE_MAX);
        done = len != PLIX_SYSFS_EXHAUSTED;
        if (!done)
          drop_handles();
      }
    }
    if (!done) {
      Path path;
      path.add(dir.path);
      path.add(rel);
      if (!path.ok)
        return -1;
      len = source_->read_file(source_->data, path.c_str(), buf_, PLIX_SYSFS_FILE_MAX);
    }
    if (len < 0 || len >= PLIX_SYSFS_FILE_MAX)
      return -1;
    buf_[len] = '\0';
    return len;
  }

  /* A mask file, restricted to the online processors. */
  bool read_mask(long len, plix_cpuset_t *set)
  {
    if (len < 0 || plix_linux_parse_mask(buf_, (size_t)len, set) < 0)
      return false;
    plix_cpuset_andset(set, &online_);
    return true;
  }

  /* Numbers of the entries "<prefix><decimal>" of a directory, below 1024. */
  bool list_numbered(Dir &dir, const char *prefix, plix_cpuset_t *numbers)
  {
    struct Ctx {
      const char *prefix;
      size_t prefix_len;
      plix_cpuset_t *numbers;
    } ctx = {prefix, strlen(prefix), numbers};
    plix_cpuset_zero(numbers);
    if (!source_->list_dir || dir.missing)
      return false;
    auto fn = [](void *arg, const char *name) {
      Ctx *c = static_cast<Ctx *>(arg);
      size_t len = strlen(name);
      if (len <= c->prefix_len || strncmp(name, c->prefix, c->prefix_len) != 0)
        return;
      size_t i = c->prefix_len;
      unsigned long long v;
      if (plix__read_decimal(name, len, &i, &v) && i == len)
        plix_cpuset_set(c->numbers, v < PLIX_CPUSET_MAX_CPUS ? (unsigned)v : PLIX_CPUSET_MAX_CPUS);
    };
    int status = -1;
    if (handles_ && dir.handle >= 0) {
      status = source_->list_at(source_->data, dir.handle, ".", fn, &ctx);
      if (status == PLIX_SYSFS_EXHAUSTED)
        drop_handles();
    }
    if (!handles_ || dir.handle < 0) {
      plix_cpuset_zero(numbers);
      Path path = dir.path;
      path.len--; /* without the '/' */
      status = source_->list_dir(source_->data, path.c_str(), fn, &ctx);
    }
    return status == 0 && !plix_cpuset_iszero(numbers);
  }

  bool find_online()
  {
    plix_cpuset_t dirs;
    bool listed = list_numbered(cpu_dir_, "cpu", &dirs);
    long len = read(cpu_dir_, "online");
    if (len >= 0 && plix_linux_parse_list(buf_, (size_t)len, &online_) == 0 &&
        !plix_cpuset_iszero(&online_)) {
      /* The kernel makes a cpuN directory for every processor it has: a
       * number of the list without one is no processor. */
      if (source_->list_dir)
        plix_cpuset_andset(&online_, &dirs);
      return !plix_cpuset_iszero(&online_);
    }
    /* A captured tree without the list: every cpuN directory counts. */
    online_ = dirs;
    return listed;
  }

  void add(const plix_proc_record_s &rec)
  {
    items_.push_back(Item{rec, plix__cpuset_weight(&rec.cpuset), plix__cpuset_first(&rec.cpuset)});
  }

  /*
   * A core or package record from the first readable of the mask files, or
   * without any (nfiles 0) of the processor alone; numbered by the file
   * `number`.
   */
  void read_group(unsigned cpu, unsigned relationship, plix_cpuset_t *covered, const char *const *files,
                  int nfiles, const char *number)
  {
    plix_proc_record_s rec{};
    bool found = nfiles == 0;
    if (found)
      plix_cpuset_cpu(&rec.cpuset, cpu);
    for (int f = 0; f < nfiles && !found; f++) {
      bool package_cpus = relationship == PLIX_RELATION_PROCESSOR_PACKAGE && f == 0;
      if (package_cpus && no_package_cpus_)
        continue;
      long len = read(cpu_, "topology/", files[f]);
      if (package_cpus && len < 0)
        no_package_cpus_ = true;
      /* A mask that leaves out its own processor is garbage. */
      found = read_mask(len, &rec.cpuset) && plix_cpuset_isset(&rec.cpuset, cpu);
    }
    if (!found)
      return;
    rec.relationship = relationship;
    rec.has_os_index = read_index(read(cpu_, "topology/", number), &rec.os_index);
    plix_cpuset_orset(covered, &rec.cpuset);
    add(rec);
  }

  /*
   * The kernel's number of an object, "17\n"; false for garbage, for -1 (the
   * kernel's "none") and for what an os_index cannot hold.
   */
  bool read_index(long len, unsigned *index)
  {
    unsigned long long value;
    if (len < 0 || !plix__parse_decimal(buf_, (size_t)len, &value) || value > INT_MAX)
      return false;
    *index = (unsigned)value;
    return true;
  }

  /* Whether the kernel says that no core has more than one thread online. */
  bool single_threaded_cores()
  {
    long len = read(cpu_dir_, "smt/control");
    if (len < 0)
      return false;
    len = (long)plix__trim_end(buf_, (size_t)len);
    auto is = [&](const char *word) {
      return (size_t)len == strlen(word) && memcmp(buf_, word, (size_t)len) == 0;
    };
    /* No hardware threads, or all but the first of each core kept offline. */
    return is("notsupported") || is("off") || is("forceoff");
  }

  /* "Data", "Unified" or "Instruction" in buf_; -1 for anything else. */
  int cache_type(long len)
  {
    len = (long)plix__trim_end(buf_, (size_t)len);
    if (len == 4 && memcmp(buf_, "Data", 4) == 0)
      return PLIX_CACHE_DATA;
    if (len == 7 && memcmp(buf_, "Unified", 7) == 0)
      return PLIX_CACHE_UNIFIED;
    if (len == 11 && memcmp(buf_, "Instruction", 11) == 0)
      return PLIX_CACHE_INSTRUCTION;
    return -1;
  }

  /* A level of 1 to kMaxCacheLevel in buf_; 0 for anything else. */
  unsigned cache_level(long len)
  {
    size_t i = 0;
    unsigned long long level;
    if (len < 0 || !plix__read_decimal(buf_, (size_t)len, &i, &level) ||
        i != plix__trim_end(buf_, (size_t)len) || level < 1 || level > kMaxCacheLevel)
      return 0;
    return (unsigned)level;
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
  void read_caches(unsigned cpu, Group &group)
  {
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
      int type = -1;
      unsigned level = 0;

      if (kind.known) {
        long len = read(cpu_, "cache/index", index, "/shared_cpu_map");
        if (len < 0) {
          /* No set: a broken file, or this processor has no such index,
           * which then has no type and no level either. */
          if (read(cpu_, "cache/index", index, "/type") < 0 && read(cpu_, "cache/index", index, "/level") < 0)
            break;
          whole = false;
          continue;
        }
        if (!read_mask(len, &rec.cpuset) || !plix_cpuset_isset(&rec.cpuset, cpu)) {
          whole = false;
          continue;
        }
        have_set = true;
        if (index >= cache_indexes_)
          cache_indexes_ = index + 1;
        if (plix__cpuset_weight(&rec.cpuset) == kind.sharing) {
          type = (int)kind.type;
          level = kind.level;
        }
      }

      if (type < 0) {
        long len = read(cpu_, "cache/index", index, "/type");
        if (len < 0) {
          /* Indexes are numbered from 0 without gaps, and processors mostly
           * have as many: past what the processors read before had, a
           * missing type is the end. Before that, the end is no type and no
           * level either. */
          whole = false;
          if (have_set)
            continue;
          if ((index >= cache_indexes_ && (caches_read_ || cache_indexes_)) ||
              read(cpu_, "cache/index", index, "/level") < 0) {
            whole = true; /* the end */
            break;
          }
          if (index >= cache_indexes_)
            cache_indexes_ = index + 1;
          continue;
        }
        if (index >= cache_indexes_)
          cache_indexes_ = index + 1;
        type = cache_type(len);
        if (type < 0) {
          whole = false;
          continue;
        }
      }

      if (type != PLIX_CACHE_INSTRUCTION && !level) {
        level = cache_level(read(cpu_, "cache/index", index, "/level"));
        if (!level) {
          whole = false;
          continue;
        }
      }
      if (!have_set && (!read_mask(read(cpu_, "cache/index", index, "/shared_cpu_map"), &rec.cpuset) ||
                        !plix_cpuset_isset(&rec.cpuset, cpu))) {
        whole = false;
        continue;
      }
      plix_cpuset_orset(&covered[index], &rec.cpuset);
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
       * missing id (older kernels) without a number. */
      rec.cache_size = parse_size(read(cpu_, "cache/index", index, "/size"));
      rec.has_os_index = read_index(read(cpu_, "cache/index", index, "/id"), &rec.os_index);
      add(rec);
    }
    /* A processor without any cache index shows nothing of the others. */
    if (group.alike && !group.shown && whole && index > 0 && index < kMaxCacheIndexes) {
      group.shown = true;
      group.indexes = index;
      group.instruction = instruction;
    }
  }

  /* "32K", "2M", "1G", or a bare number of kilobytes, the kernel's unit; 0 when unreadable. */
  unsigned long long parse_size(long len)
  {
    if (len < 0)
      return 0;
    size_t end = plix__trim_end(buf_, (size_t)len), i = 0;
    unsigned long long value, unit = 1024;
    if (!plix__read_decimal(buf_, end, &i, &value))
      return 0;
    if (i + 1 == end) {
      switch (buf_[i]) {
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

  void read_cpus()
  {
    static const char *const core_files[] = {"thread_siblings"};
    static const char *const package_files[] = {"package_cpus", "core_siblings"};
    const bool cores = wanted(PLIX_OBJ_CORE), packages = wanted(PLIX_OBJ_SOCKET),
               caches = wanted(PLIX_OBJ_CACHE);
    if (!cores && !packages && !caches)
      return;
    plix_cpuset_t covered_core{}, covered_package{};
    const int core_files_read = cores && single_threaded_cores() ? 0 : 1;
    /* One group without kinds; else one per kind, up to a few (beyond, they
     * join the last group, of processors taken as unlike each other). */
    const unsigned kinds = std::min(plix__cpukinds_registered(topology_), kMaxKindGroups);
    const size_t nb_groups = caches ? (kinds ? kinds + 1 : 1) : 0;
    std::unique_ptr<Group[]> groups(nb_groups ? new Group[nb_groups]() : nullptr);
    if (kinds)
      groups[nb_groups - 1].alike = false;

    for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++) {
      if (!plix_cpuset_isset(&online_, cpu))
        continue;
      close(cpu_);
      Path name;
      name.add("cpu");
      name.add(cpu);
      cpu_.set(&cpu_dir_, name);
      if (cores && !plix_cpuset_isset(&covered_core, cpu))
        read_group(cpu, PLIX_RELATION_PROCESSOR_CORE, &covered_core, core_files, core_files_read, "core_id");
      if (packages && !plix_cpuset_isset(&covered_package, cpu))
        read_group(cpu, PLIX_RELATION_PROCESSOR_PACKAGE, &covered_package, package_files, 2,
                   "physical_package_id");
      if (caches) {
        int kind = kinds ? plix__cpukind_of(topology_, cpu) : 0;
        read_caches(cpu, groups[kind >= 0 && (unsigned)kind < kinds ? (size_t)kind : nb_groups - 1]);
        caches_read_ = true;
      }
    }
  }

  void read_nodes()
  {
    if (!wanted(PLIX_OBJ_NODE))
      return;
    Path name;
    name.add("sys/devices/system/node");
    close(node_dir_);
    node_dir_.set(nullptr, name);
    open(node_dir_);
    plix_cpuset_t nodes;
    long len = read(node_dir_, "online");
    if (len < 0 || plix_linux_parse_list(buf_, (size_t)len, &nodes) < 0) {
      len = read(node_dir_, "possible");
      if ((len < 0 || plix_linux_parse_list(buf_, (size_t)len, &nodes) < 0) &&
          !list_numbered(node_dir_, "node", &nodes))
        return;
    }
    for (unsigned node = 0; node < PLIX_CPUSET_MAX_CPUS; node++) {
      if (!plix_cpuset_isset(&nodes, node))
        continue;
      plix_proc_record_s rec{};
      if (!read_mask(read(node_dir_, "node", node, "/cpumap"), &rec.cpuset))
        continue;
      rec.relationship = PLIX_RELATION_NUMA_NODE;
      rec.node_number = node;
      len = read(node_dir_, "node", node, "/meminfo");
      if (len >= 0)
        rec.has_node_memory = parse_memtotal((size_t)len, &rec.node_memory_kB);
      /* Of the default size; without one, or one past any real size, none known. */
      unsigned long long free_pages;
      const unsigned long long size_kB = memory_.huge_page_size_kB;
      if (size_kB && size_kB <= UINT_MAX &&
          (len = read(node_dir_, "node", node, "/hugepages/hugepages-", (unsigned)size_kB,
                      "kB/free_hugepages")) >= 0 &&
          plix__parse_decimal(buf_, (size_t)len, &free_pages))
        rec.node_huge_page_free = free_pages;
      add(rec);
    }
  }

  /* "Node 0 MemTotal:       32791284 kB" somewhere in the file. */
  int parse_memtotal(size_t len, unsigned long long *kB)
  {
    static const char key[] = "MemTotal:";
    const char *end = buf_ + len;
    const char *begin = buf_;
    const char *p = std::search(begin, end, key, key + sizeof(key) - 1);
    if (p == end)
      return 0;
    size_t i = (size_t)(p - buf_) + sizeof(key) - 1;
    while (i < len && (buf_[i] == ' ' || buf_[i] == '\t'))
      i++;
    return plix__read_decimal(buf_, len, &i, kB) && *kB < kPlixLinuxHuge;
  }

  void insert_records()
  {
    std::stable_sort(items_.begin(), items_.end(), item_before);
    std::vector<plix_proc_record_s> records;
    records.reserve(items_.size());
    for (size_t i = 0; i < items_.size(); i++) {
      /* Colliding records sort next to each other; the first one read stays. */
      if (i > 0 && plix__records_collide(&items_[i - 1].rec, &items_[i].rec))
        continue;
      records.push_back(items_[i].rec);
      if (items_[i].rec.relationship == PLIX_RELATION_NUMA_NODE && items_[i].rec.has_node_memory)
        nodes_kB_ = std::min(nodes_kB_ + items_[i].rec.node_memory_kB, kPlixLinuxHuge);
    }
    plix__insert_discovered_records(topology_, records.data(), records.size(), &online_);
  }
};

/* The seam over a real directory tree: handles are descriptors. */
bool exhausted(int error)
{
  return error == EMFILE || error == ENFILE || error == ENOMEM;
}

int at_dir(void *data, int dir)
{
  return dir == PLIX_SYSFS_ROOT ? *static_cast<int *>(data) : dir;
}

long dir_read_at(void *data, int dir, const char *path, char *buf, size_t cap)
{
  int at = at_dir(data, dir);
  if (at < 0)
    return -1;
  /* Non-blocking, so that a fifo or a device in a captured tree cannot hang us. */
  int fd = openat(at, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    return exhausted(errno) ? PLIX_SYSFS_EXHAUSTED : -1;
  /* Kernel attributes and regular files come whole in one read: a short read
   * is the end. The files of proc/ hand out a page or so at a time (a
   * mountinfo is longer), so they are read until the end. A full buffer
   * means the file is too large to be ours. */
  const bool in_pages = dir == PLIX_SYSFS_ROOT && strncmp(path, "proc/", 5) == 0;
  size_t len = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf + len, cap - len);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      ::close(fd);
      return -1;
    }
    len += (size_t)n;
    if (n == 0 || !in_pages || len >= cap)
      break;
  }
  ::close(fd);
  if (len >= cap)
    return -1;
  return (long)len;
}

long dir_read_file(void *data, const char *path, char *buf, size_t cap)
{
  long n = dir_read_at(data, PLIX_SYSFS_ROOT, path, buf, cap);
  return n < 0 ? -1 : n;
}

int dir_list_at(void *data, int dir, const char *path, void (*fn)(void *arg, const char *name), void *arg)
{
  int at = at_dir(data, dir);
  if (at < 0)
    return -1;
  int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return exhausted(errno) ? PLIX_SYSFS_EXHAUSTED : -1;
  DIR *d = fdopendir(fd);
  if (!d) {
    int error = errno;
    ::close(fd);
    return exhausted(error) ? PLIX_SYSFS_EXHAUSTED : -1;
  }
  while (struct dirent *entry = readdir(d)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      fn(arg, entry->d_name);
  }
  closedir(d);
  return 0;
}

int dir_list(void *data, const char *path, void (*fn)(void *arg, const char *name), void *arg)
{
  return dir_list_at(data, PLIX_SYSFS_ROOT, path, fn, arg) < 0 ? -1 : 0;
}

int dir_open(void *data, int dir, const char *path)
{
  int at = at_dir(data, dir);
  if (at < 0)
    return -1;
  /* A handle only to open below: O_PATH reads nothing and needs no permission. */
  int fd = openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return exhausted(errno) ? PLIX_SYSFS_EXHAUSTED : -1;
  return fd;
}

void dir_close(void *, int dir)
{
  ::close(dir);
}

} // namespace

int plix_linux_parse_mask(const char *text, size_t len, plix_cpuset_t *set)
{
  plix_cpuset_zero(set);
  len = plix__trim_end(text, len);
  if (len == 0)
    return -1;
  /* Read from the end, the least significant word first: a kernel built for
   * more processors than the set holds writes words that are all left out,
   * so the text before the last 32 words is not read at all. */
  size_t end = len;
  for (int word = 0; word < PLIX_CPUSET_WORDS; word++) {
    size_t start = end;
    if (end >= 8 && (end == 8 || text[end - 9] == ',')) {
      /* A word of 8 digits, as all but the first are: most are zero. */
      start = end - 8;
      if (memcmp(text + start, "00000000", 8) == 0) {
        set->s[word] = 0;
        if (start == 0)
          return 0;
        end = start - 1;
        if (end == 0)
          return -1;
        continue;
      }
    }
    while (start > 0 && text[start - 1] != ',' && end - start <= 8)
      start--;
    if (start == end || end - start > 8)
      return -1;
    plix_cpuset_word_t value = 0;
    for (size_t i = start; i < end; i++) {
      int h = plix__cpuset_hexval(text[i]);
      if (h < 0)
        return -1;
      value = (value << 4) | (plix_cpuset_word_t)h;
    }
    set->s[word] = value;
    if (start == 0)
      return 0;
    end = start - 1; /* before the comma */
    if (end == 0)
      return -1; /* a mask that starts with a comma */
  }
  return 0;
}

int plix_linux_parse_list(const char *text, size_t len, plix_cpuset_t *set)
{
  plix_cpuset_zero(set);
  len = plix__trim_end(text, len);
  for (size_t i = 0; i < len;) {
    unsigned long long first, last;
    if (!plix__read_decimal(text, len, &i, &first))
      return -1;
    last = first;
    if (i < len && text[i] == '-') {
      i++;
      if (!plix__read_decimal(text, len, &i, &last) || last < first)
        return -1;
    }
    if (last >= PLIX_CPUSET_MAX_CPUS)
      last = PLIX_CPUSET_MAX_CPUS - 1;
    for (unsigned long long cpu = first; cpu <= last; cpu++)
      plix_cpuset_set(set, (unsigned)cpu);
    if (i < len) {
      if (text[i] != ',' || i + 1 == len)
        return -1;
      i++;
    }
  }
  return 0;
}

unsigned plix_linux_look_sysfs(plix_topology_t topology, const struct plix_sysfs_source_s *source)
{
  std::unique_ptr<char[]> buf(new (std::nothrow) char[PLIX_SYSFS_FILE_MAX]);
  if (!buf)
    return 0;
  // What this process may use, its cgroups' limits, comes first: the records
  // are chosen for that part. The load keeps it within the machine found.
  plix__cgroup_limits limits;
  plix__cgroup_read(source, &limits);
  if (limits.has_cpus)
    topology->allowed_cpuset = limits.cpus;
  if (limits.has_mems)
    topology->allowed_nodeset = limits.mems;
  topology->cpu_quota = limits.cpu_quota;
  plix__linux_read_devices(topology, source, buf.get());
  return Discovery(topology, source, buf.get()).run();
}

int plix__os_check_fsys_root(const char *path)
{
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  close(fd);
  return 0;
}

void plix__os_look(plix_topology_t topology)
{
  const char *root_path = topology->fsys_root ? topology->fsys_root : "/";
  int root = open(root_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct plix_sysfs_source_s source = {&root,       dir_read_file, dir_list,  dir_open,
                                       dir_read_at, dir_list_at,   dir_close, plix__linux_disk_read_link};
  struct plix_sysfs_source_s recording;
  if (topology->capture)
    plix__capture_source(topology->capture, &source, &recording);
  unsigned found = plix_linux_look_sysfs(topology, topology->capture ? &recording : &source);
  if (topology->capture) {
    topology->capture_error = plix__capture_write(topology->capture);
    plix__capture_close(topology->capture);
    topology->capture = nullptr;
  }
  /* Only this machine's own files stand for its processors: below another
   * root, a tree without them describes no processor. */
  struct stat at_root, machine_root;
  if (!found && root >= 0 && fstat(root, &at_root) == 0 && stat("/", &machine_root) == 0 &&
      at_root.st_dev == machine_root.st_dev && at_root.st_ino == machine_root.st_ino)
    plix_setup_proc_level(topology, plix__os_nbprocessors(), nullptr);
  if (root >= 0)
    close(root);
}

int plix__os_open_capture(const char *dir, struct plix__capture **capture)
{
  *capture = plix__capture_open(dir);
  return *capture ? 0 : -1;
}

void plix__os_close_capture(struct plix__capture *capture)
{
  plix__capture_close(capture);
}

unsigned plix__os_nbprocessors(void)
{
  long n = sysconf(_SC_NPROCESSORS_CONF);
  return n > 0 ? (unsigned)n : 1;
}
