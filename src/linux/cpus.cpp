/*
 * The processors of a Linux machine, their cores and packages:
 *
 *   sys/devices/system/cpu/online                          the processors
 *   sys/devices/system/cpu/smt/control                     whether cores can have several threads
 *   sys/devices/system/cpu/cpuN/topology/thread_siblings   a core, numbered by core_id
 *   sys/devices/system/cpu/cpuN/topology/package_cpus      a package (older kernels: core_siblings),
 *                                                          numbered by physical_package_id
 *   sys/devices/system/cpu/cpuN/cpu_capacity               its core's capacity (cpukinds.cpp)
 *
 * A processor already covered by a core, a package or a capacity read
 * before does not read that object again. Where the kernel says that no core has two
 * threads online, no thread list is read.
 */
#include <string.h>

#include <algorithm>
#include <iterator>

#include "linux/caches.h"
#include "linux/discovery.h"
#include "linux/facts.h"
#include "linux/text.h"

namespace plix__linux {

namespace {

/* One pass over the processors, in increasing order. */
class CpuReader {
public:
  CpuReader(Scan &scan, Kinds kinds) : scan_(scan), kinds_(kinds), cpu_(scan.reader) {}

  void run()
  {
    static const char *const core_files[] = {"thread_siblings"};
    static const char *const package_files[] = {"package_cpus", "core_siblings"};
    const bool cores = scan_.wanted(PLIX_OBJ_CORE), packages = scan_.wanted(PLIX_OBJ_SOCKET),
               caches = scan_.wanted(PLIX_OBJ_CACHE);
    if (!cores && !packages && !caches && kinds_ != Kinds::kCapacities)
      return;
    plix_cpuset_t covered_core{}, covered_package{}, covered_capacity{};
    const int core_files_read = cores && single_threaded_cores() ? 0 : 1;
    std::unique_ptr<CacheReader> cache_reader(caches ? new CacheReader(scan_) : nullptr);
    std::fill(std::begin(core_of_), std::end(core_of_), -1);

    for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++) {
      if (!plix_cpuset_isset(&scan_.online, cpu))
        continue;
      Path name;
      name.add("cpu");
      name.add(cpu);
      cpu_.set(&scan_.cpu_dir, name);
      if (cores && !plix_cpuset_isset(&covered_core, cpu))
        read_group(cpu, PLIX_RELATION_PROCESSOR_CORE, &covered_core, core_files, core_files_read, "core_id");
      if (packages && !plix_cpuset_isset(&covered_package, cpu))
        read_group(cpu, PLIX_RELATION_PROCESSOR_PACKAGE, &covered_package, package_files, 2,
                   "physical_package_id");
      /* The processors of its core, as far as known: without the core, itself alone. */
      const plix_cpuset_t *core = core_of_[cpu] >= 0 ? &core_sets_[(size_t)core_of_[cpu]] : nullptr;
      if (kinds_ == Kinds::kCapacities && !plix_cpuset_isset(&covered_capacity, cpu))
        read_capacity(cpu, core, &covered_capacity);
      if (cache_reader)
        cache_reader->read(cpu, cpu_, core, kinds_ != Kinds::kNone);
    }
    if (cache_reader)
      unnumber_private_caches();
  }

private:
  Scan &scan_;
  Kinds kinds_;
  Dir cpu_; /* the cpuN directory of the processor being read */
  /* One processor without package_cpus is a kernel without it. */
  bool no_package_cpus_ = false;
  /* The sets of the cores read, and the index there of each processor's core (-1: none read). */
  std::vector<plix_cpuset_t> core_sets_;
  int core_of_[PLIX_CPUSET_MAX_CPUS];

  /* A cache read before its processor's core was (that processor's
   * thread_siblings unreadable) may have taken a number: once the cores are
   * known, a core's own cache has none, whatever order the files came in. */
  void unnumber_private_caches()
  {
    for (Found &found : scan_.found) {
      plix_proc_record_s &rec = found.rec;
      if (rec.relationship != PLIX_RELATION_CACHE || !rec.has_os_index || found.first < 0)
        continue;
      const int core = core_of_[found.first];
      if (core >= 0 && plix_cpuset_isincluded(&rec.cpuset, &core_sets_[(size_t)core]))
        rec.has_os_index = 0;
    }
  }

  /*
   * The capacity of cpu's core, read below cpu: the threads of a core share
   * the kernel's value. The kernel gives every processor a capacity or
   * none: without one on the first, there is nothing to look for on the
   * others, and the processors are of no kind.
   */
  void read_capacity(unsigned cpu, const plix_cpuset_t *core, plix_cpuset_t *covered)
  {
    plix_cpuset_t set;
    if (core)
      set = *core;
    else
      plix_cpuset_cpu(&set, cpu);
    const bool first = plix_cpuset_iszero(covered);
    long len = scan_.reader.read(cpu_, "cpu_capacity");
    if (first && len < 0) {
      kinds_ = Kinds::kNone;
      return;
    }
    plix__linux_add_capacity(scan_.topology, scan_.reader.buf(), len, &set);
    plix_cpuset_orset(covered, &set);
  }

  /* Whether the kernel says that no core has more than one thread online. */
  bool single_threaded_cores()
  {
    long len = scan_.reader.read(scan_.cpu_dir, "smt/control");
    if (len < 0)
      return false;
    const char *buf = scan_.reader.buf();
    len = (long)plix__trim_end(buf, (size_t)len);
    auto is = [&](const char *word) {
      return (size_t)len == strlen(word) && memcmp(buf, word, (size_t)len) == 0;
    };
    /* No hardware threads, or all but the first of each core kept offline. */
    return is("notsupported") || is("off") || is("forceoff");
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
      long len = scan_.reader.read(cpu_, "topology/", files[f]);
      if (package_cpus && len < 0)
        no_package_cpus_ = true;
      /* A mask that leaves out its own processor is garbage. */
      found = scan_.mask(len, &rec.cpuset) && plix_cpuset_isset(&rec.cpuset, cpu);
    }
    if (!found)
      return;
    rec.relationship = relationship;
    rec.has_os_index = scan_.reader.index(scan_.reader.read(cpu_, "topology/", number), &rec.os_index);
    plix_cpuset_orset(covered, &rec.cpuset);
    if (relationship == PLIX_RELATION_PROCESSOR_CORE) {
      core_sets_.push_back(rec.cpuset);
      for (unsigned w = 0; w < PLIX_CPUSET_WORDS; w++)
        for (plix_cpuset_word_t bits = rec.cpuset.s[w]; bits; bits &= bits - 1)
          core_of_[w * PLIX_CPUSET_WORD_BITS + (unsigned)__builtin_ctz(bits)] = (int)core_sets_.size() - 1;
    }
    scan_.add(rec);
  }
};

} // namespace

bool find_online(Scan &scan)
{
  Reader &reader = scan.reader;
  plix_cpuset_t dirs;
  bool listed = reader.list_numbered(scan.cpu_dir, "cpu", &dirs);
  long len = reader.read(scan.cpu_dir, "online");
  if (len >= 0 && plix_linux_parse_list(reader.buf(), (size_t)len, &scan.online) == 0 &&
      !plix_cpuset_iszero(&scan.online)) {
    /* The kernel makes a cpuN directory for every processor it has: a
     * number of the list without one is no processor. */
    if (reader.source()->list_dir)
      plix_cpuset_andset(&scan.online, &dirs);
    return !plix_cpuset_iszero(&scan.online);
  }
  /* A captured tree without the list: every cpuN directory counts. */
  scan.online = dirs;
  return listed;
}

void read_cpus(Scan &scan, Kinds kinds)
{
  CpuReader(scan, kinds).run();
}

} // namespace plix__linux
