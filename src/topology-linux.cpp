/*
 * Discovery of a Linux machine from the kernel's sysfs files.
 *
 * The files below the context's fsys root (default "/") are turned into
 * processor-relationship records, the same records that the Windows service
 * gives, and handed to plix_insert_proc_records; then one processor object
 * is added per online processor.
 *
 *   sys/devices/system/cpu/online                        the processors
 *   sys/devices/system/cpu/cpuN/topology/thread_siblings   a core
 *   sys/devices/system/cpu/cpuN/topology/package_cpus      a package (older kernels: core_siblings)
 *   sys/devices/system/cpu/cpuN/cache/indexM/{type,level,shared_cpu_map,size}   a cache
 *   sys/devices/system/node/nodeK/{cpumap,meminfo}         a NUMA node
 *
 * Opening a file is by far the largest cost, so each object is read once:
 * a CPU already covered by a core, a package, or the cache of the same index
 * of an earlier CPU does not read that object again (the kernel itself
 * matches shared caches index by index). Objects of a type that the context
 * always ignores would be dropped on insertion, so their files are not read
 * at all. Whatever cannot be read or parsed loses that one record and
 * nothing else; the records are then checked so that no two of them could
 * make insertion fail.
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

#include "linux-sysfs.h"

namespace {

constexpr unsigned kMaxCacheIndexes = 64; /* the kernel has a handful */
constexpr unsigned kMaxCacheLevel = 15;   /* levels outside 1..15 are garbage */
/* Reads of the whole tree while the online processors keep changing: each
 * pass reads every file again, and the records of the last one still make
 * an even tree, since a kind that misses a processor is left out. */
constexpr unsigned kMaxPasses = 3;
constexpr unsigned long long kHuge = 1ULL << 40;
constexpr const char kCpuDir[] = "sys/devices/system/cpu/cpu";
constexpr const char kNodeDir[] = "sys/devices/system/node/node";

bool is_space(char c)
{
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

size_t trim_end(const char *text, size_t len)
{
  while (len && is_space(text[len - 1]))
    len--;
  return len;
}

/* Reads decimal digits at text[*i], saturating at kHuge; false without digits. */
bool read_decimal(const char *text, size_t len, size_t *i, unsigned long long *value)
{
  size_t start = *i;
  unsigned long long v = 0;
  while (*i < len && text[*i] >= '0' && text[*i] <= '9') {
    v = v * 10 + (unsigned)(text[*i] - '0');
    if (v > kHuge)
      v = kHuge;
    (*i)++;
  }
  *value = v;
  return *i > start;
}

unsigned weight(const plix_cpuset_t &set)
{
  /* Most words are zero, and without a population-count instruction each
   * count is a call. */
  unsigned n = 0;
  for (int i = 0; i < PLIX_CPUSET_WORDS; i++)
    if (set.s[i])
      n += (unsigned)__builtin_popcount(set.s[i]);
  return n;
}

int first_cpu(const plix_cpuset_t &set)
{
  for (int i = 0; i < PLIX_CPUSET_WORDS; i++)
    if (set.s[i])
      return i * PLIX_CPUSET_WORD_BITS + __builtin_ctz(set.s[i]);
  return -1;
}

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

/* Two records that insertion would take for the same object. */
bool same_object(const Item &a, const Item &b)
{
  if (a.rec.relationship != b.rec.relationship || !plix_cpuset_isequal(&a.rec.cpuset, &b.rec.cpuset))
    return false;
  if (a.rec.relationship == PLIX_RELATION_CACHE)
    return a.rec.cache_level == b.rec.cache_level;
  /* NUMA nodes without processors never compare equal to anything. */
  return !(a.rec.relationship == PLIX_RELATION_NUMA_NODE && a.weight == 0);
}

class Discovery {
public:
  Discovery(plix_topology_t topology, const plix_sysfs_source_s *source, char *buf)
      : topology_(topology), source_(source), buf_(buf)
  {
  }

  /* The number of processors added. */
  unsigned run()
  {
    if (!find_online())
      return 0;
    try {
      for (unsigned pass = 1;; pass++) {
        items_.clear();
        cache_indexes_ = 0;
        read_cpus();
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
    return weight(online_);
  }

private:
  plix_topology_t topology_;
  const plix_sysfs_source_s *source_;
  char *buf_;
  unsigned cache_indexes_ = 0; /* the most cache indexes an earlier processor had */
  plix_cpuset_t online_{};
  std::vector<Item> items_;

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
  };

  /* Insertion drops every object of such a type: reading its files is wasted. */
  bool wanted(plix_obj_type_t type) const
  {
    return topology_->ignored_types[type] != PLIX_IGNORE_TYPE_ALWAYS;
  }

  /* Reads the file named by the pieces into buf_, NUL-terminated; its length or -1. */
  template <typename... Pieces> long read(Pieces... pieces)
  {
    Path path;
    (path.add(pieces), ...);
    if (!path.ok)
      return -1;
    path.text[path.len] = '\0';
    long len = source_->read_file(source_->data, path.text, buf_, PLIX_SYSFS_FILE_MAX);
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
  bool list_numbered(const char *dir, const char *prefix, plix_cpuset_t *numbers)
  {
    struct Ctx {
      const char *prefix;
      size_t prefix_len;
      plix_cpuset_t *numbers;
    } ctx = {prefix, strlen(prefix), numbers};
    plix_cpuset_zero(numbers);
    if (!source_->list_dir)
      return false;
    auto fn = [](void *arg, const char *name) {
      Ctx *c = static_cast<Ctx *>(arg);
      size_t len = strlen(name);
      if (len <= c->prefix_len || strncmp(name, c->prefix, c->prefix_len) != 0)
        return;
      size_t i = c->prefix_len;
      unsigned long long v;
      if (read_decimal(name, len, &i, &v) && i == len)
        plix_cpuset_set(c->numbers, v < PLIX_CPUSET_MAX_CPUS ? (unsigned)v : PLIX_CPUSET_MAX_CPUS);
    };
    return source_->list_dir(source_->data, dir, fn, &ctx) == 0 && !plix_cpuset_iszero(numbers);
  }

  bool find_online()
  {
    plix_cpuset_t dirs;
    bool listed = list_numbered("sys/devices/system/cpu", "cpu", &dirs);
    long len = read("sys/devices/system/cpu/online");
    if (len >= 0 && plix_linux_parse_list(buf_, (size_t)len, &online_) == 0 && !plix_cpuset_iszero(&online_)) {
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
    items_.push_back(Item{rec, weight(rec.cpuset), first_cpu(rec.cpuset)});
  }

  /* A core or package record from the first readable of the files. */
  void read_group(unsigned cpu, unsigned relationship, plix_cpuset_t *covered, const char *const *files, int nfiles)
  {
    for (int f = 0; f < nfiles; f++) {
      plix_proc_record_s rec{};
      if (!read_mask(read(kCpuDir, cpu, "/topology/", files[f]), &rec.cpuset))
        continue;
      /* A mask that leaves out its own processor is garbage. */
      if (!plix_cpuset_isset(&rec.cpuset, cpu))
        continue;
      rec.relationship = relationship;
      plix_cpuset_orset(covered, &rec.cpuset);
      add(rec);
      return;
    }
  }

  void read_caches(unsigned cpu, plix_cpuset_t *covered)
  {
    for (unsigned index = 0; index < kMaxCacheIndexes; index++) {
      if (plix_cpuset_isset(&covered[index], cpu))
        continue;
      plix_proc_record_s rec{};
      rec.relationship = PLIX_RELATION_CACHE;

      long len = read(kCpuDir, cpu, "/cache/index", index, "/type");
      if (len < 0) {
        /* Indexes are numbered from 0 without gaps, and processors mostly
         * have as many: past what others had, a missing type is the end.
         * Before that, the end is no type and no level either. */
        if ((index >= cache_indexes_ && cache_indexes_) || read(kCpuDir, cpu, "/cache/index", index, "/level") < 0)
          return;
        continue;
      }
      if (index >= cache_indexes_)
        cache_indexes_ = index + 1;
      len = (long)trim_end(buf_, (size_t)len);
      /* Instruction caches make no object: nothing more to read. */
      if (len == 4 && memcmp(buf_, "Data", 4) == 0)
        rec.cache_type = PLIX_CACHE_DATA;
      else if (len == 7 && memcmp(buf_, "Unified", 7) == 0)
        rec.cache_type = PLIX_CACHE_UNIFIED;
      else
        continue;

      len = read(kCpuDir, cpu, "/cache/index", index, "/level");
      size_t i = 0;
      unsigned long long level;
      if (len < 0 || !read_decimal(buf_, (size_t)len, &i, &level) || i != trim_end(buf_, (size_t)len) ||
          level < 1 || level > kMaxCacheLevel)
        continue;
      rec.cache_level = (unsigned)level;

      if (!read_mask(read(kCpuDir, cpu, "/cache/index", index, "/shared_cpu_map"), &rec.cpuset) ||
          !plix_cpuset_isset(&rec.cpuset, cpu))
        continue;
      plix_cpuset_orset(&covered[index], &rec.cpuset);

      /* An unreadable size leaves the cache with an unknown (0) size. */
      rec.cache_size = parse_size(read(kCpuDir, cpu, "/cache/index", index, "/size"));
      add(rec);
    }
  }

  /* "32K", "2M", "1G", or a bare number of kilobytes, the kernel's unit; 0 when unreadable. */
  unsigned long long parse_size(long len)
  {
    if (len < 0)
      return 0;
    size_t end = trim_end(buf_, (size_t)len), i = 0;
    unsigned long long value, unit = 1024;
    if (!read_decimal(buf_, end, &i, &value))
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
    if (value >= kHuge || value * unit / 1024 > UINT_MAX)
      return 0;
    return value * unit;
  }

  void read_cpus()
  {
    static const char *const core_files[] = {"thread_siblings"};
    static const char *const package_files[] = {"package_cpus", "core_siblings"};
    const bool cores = wanted(PLIX_OBJ_CORE), packages = wanted(PLIX_OBJ_SOCKET), caches = wanted(PLIX_OBJ_CACHE);
    if (!cores && !packages && !caches)
      return;
    plix_cpuset_t covered_core{}, covered_package{};
    std::unique_ptr<plix_cpuset_t[]> covered_cache(caches ? new plix_cpuset_t[kMaxCacheIndexes]() : nullptr);

    for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++) {
      if (!plix_cpuset_isset(&online_, cpu))
        continue;
      if (cores && !plix_cpuset_isset(&covered_core, cpu))
        read_group(cpu, PLIX_RELATION_PROCESSOR_CORE, &covered_core, core_files, 1);
      if (packages && !plix_cpuset_isset(&covered_package, cpu))
        read_group(cpu, PLIX_RELATION_PROCESSOR_PACKAGE, &covered_package, package_files, 2);
      if (caches)
        read_caches(cpu, covered_cache.get());
    }
  }

  void read_nodes()
  {
    if (!wanted(PLIX_OBJ_NODE))
      return;
    plix_cpuset_t nodes;
    long len = read("sys/devices/system/node/online");
    if (len < 0 || plix_linux_parse_list(buf_, (size_t)len, &nodes) < 0) {
      len = read("sys/devices/system/node/possible");
      if ((len < 0 || plix_linux_parse_list(buf_, (size_t)len, &nodes) < 0) &&
          !list_numbered("sys/devices/system/node", "node", &nodes))
        return;
    }
    for (unsigned node = 0; node < PLIX_CPUSET_MAX_CPUS; node++) {
      if (!plix_cpuset_isset(&nodes, node))
        continue;
      plix_proc_record_s rec{};
      if (!read_mask(read(kNodeDir, node, "/cpumap"), &rec.cpuset))
        continue;
      rec.relationship = PLIX_RELATION_NUMA_NODE;
      rec.node_number = node;
      len = read(kNodeDir, node, "/meminfo");
      if (len >= 0)
        rec.has_node_memory = parse_memtotal((size_t)len, &rec.node_memory_kB);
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
    return read_decimal(buf_, len, &i, kB) && *kB < kHuge;
  }

  void insert_records()
  {
    std::stable_sort(items_.begin(), items_.end(), item_before);
    std::vector<plix_proc_record_s> records;
    records.reserve(items_.size());
    for (size_t i = 0; i < items_.size(); i++) {
      /* Equal objects sort next to each other; the first one read stays. */
      if (i > 0 && same_object(items_[i - 1], items_[i]))
        continue;
      records.push_back(items_[i].rec);
    }
    plix__insert_discovered_records(topology_, records.data(), records.size(), &online_);
  }
};

/* The seam over a real directory tree. */
long dir_read_file(void *data, const char *path, char *buf, size_t cap)
{
  int root = *static_cast<int *>(data);
  if (root < 0)
    return -1;
  /* Non-blocking, so that a fifo or a device in a captured tree cannot hang us. */
  int fd = openat(root, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    return -1;
  ssize_t n;
  do
    n = ::read(fd, buf, cap);
  while (n < 0 && errno == EINTR);
  close(fd);
  /* Kernel attributes and regular files come whole in one read: a short read
   * is the end. A full buffer means the file is too large to be ours. */
  if (n < 0 || (size_t)n >= cap)
    return -1;
  return (long)n;
}

int dir_list(void *data, const char *path, void (*fn)(void *arg, const char *name), void *arg)
{
  int root = *static_cast<int *>(data);
  if (root < 0)
    return -1;
  int fd = openat(root, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  DIR *dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return -1;
  }
  while (struct dirent *entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      fn(arg, entry->d_name);
  }
  closedir(dir);
  return 0;
}

} // namespace

int plix_linux_parse_mask(const char *text, size_t len, plix_cpuset_t *set)
{
  plix_cpuset_zero(set);
  len = trim_end(text, len);
  if (len == 0)
    return -1;
  size_t word = 0;
  for (size_t i = 0; i < len; i++)
    word += text[i] == ',';
  /* The last word is word 0; words from 32 up name processors beyond the set. */
  for (size_t i = 0;; word--) {
    unsigned digits = 0;
    plix_cpuset_word_t value = 0;
    for (; i < len && text[i] != ','; i++) {
      int h = plix__cpuset_hexval(text[i]);
      if (h < 0 || digits == 8)
        return -1;
      value = (value << 4) | (plix_cpuset_word_t)h;
      digits++;
    }
    if (digits == 0)
      return -1;
    if (word < PLIX_CPUSET_WORDS)
      set->s[word] = value;
    if (i == len)
      return 0;
    i++; /* the comma */
  }
}

int plix_linux_parse_list(const char *text, size_t len, plix_cpuset_t *set)
{
  plix_cpuset_zero(set);
  len = trim_end(text, len);
  for (size_t i = 0; i < len;) {
    unsigned long long first, last;
    if (!read_decimal(text, len, &i, &first))
      return -1;
    last = first;
    if (i < len && text[i] == '-') {
      i++;
      if (!read_decimal(text, len, &i, &last) || last < first)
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
  return Discovery(topology, source, buf.get()).run();
}

int plix_linux_check_fsys_root(const char *path)
{
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  close(fd);
  return 0;
}

/* The system discovery's exported entry point has one name on every platform;
 * on Linux it reads the kernel's files. */
void plix_look_windows(plix_topology_t topology)
{
  /* The binding hooks come first, whatever discovery finds. */
  plix_linux_install_hooks(topology);

  const char *root_path = topology->fsys_root ? topology->fsys_root : "/";
  int root = open(root_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct plix_sysfs_source_s source = {&root, dir_read_file, dir_list};
  unsigned found = plix_linux_look_sysfs(topology, &source);
  /* Only this machine's own files stand for its processors: below another
   * root, a tree without them describes no processor. */
  struct stat at_root, machine_root;
  if (!found && root >= 0 && fstat(root, &at_root) == 0 && stat("/", &machine_root) == 0 &&
      at_root.st_dev == machine_root.st_dev && at_root.st_ino == machine_root.st_ino)
    plix_setup_proc_level(topology, plix_fallback_nbprocessors(), nullptr);
  if (root >= 0)
    close(root);
}
