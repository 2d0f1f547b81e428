/*
 * Discovery of a Linux machine from the kernel's files below the context's
 * fsys root (default "/"). The files are turned into processor-relationship
 * records (records.h), the same records that the Windows service gives, and
 * handed to plix__insert_discovered_records with the online processors.
 *
 * Each piece reads its own files: the allowed part (cgroup.cpp), the memory
 * (meminfo.cpp), the board (dmi.cpp), the processor kinds (cpukinds.cpp),
 * the processors kept apart (cpus-apart.cpp),
 * the processors, cores and packages (cpus.cpp), their caches (caches.cpp),
 * the NUMA nodes (nodes.cpp) and their memory (memory-nodes.cpp,
 * memory-kinds.cpp). Opening a file is by far the largest cost,
 * so each object is read once, and files are opened below directory handles
 * (reader.h). Objects of a type that the context always ignores would be
 * dropped on insertion, so their files are not read at all. Of records that
 * collide (plix__records_collide) only the first one read goes on.
 */
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "linux/cgroup.h"
#include "linux/discovery.h"
#include "linux/facts.h"
#include "linux/pci.h"
#include "linux/text.h"
#include "core/util.h"

namespace plix__linux {

namespace {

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

bool found_before(const Found &a, const Found &b)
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

/* Inserts the records found; returns the memory of the NUMA nodes inserted. */
unsigned long long insert_found(Scan &scan)
{
  std::vector<Found> &found = scan.found;
  std::stable_sort(found.begin(), found.end(), found_before);
  std::vector<plix_proc_record_s> records;
  records.reserve(found.size());
  unsigned long long nodes_kB = 0;
  for (size_t i = 0; i < found.size(); i++) {
    /* Colliding records sort next to each other; the first one read stays. */
    if (i > 0 && plix__records_collide(&found[i - 1].rec, &found[i].rec))
      continue;
    records.push_back(found[i].rec);
    if (found[i].rec.relationship == PLIX_RELATION_NUMA_NODE && found[i].rec.has_node_memory)
      nodes_kB = std::min(nodes_kB + found[i].rec.node_memory_kB, kPlixLinuxHuge);
  }
  plix__insert_discovered_records(scan.topology, records.data(), records.size(), &scan.online);
  return nodes_kB;
}

/*
 * Reads the processors' objects and the nodes, and inserts them; returns
 * the memory of the nodes inserted.
 */
unsigned long long read_passes(Scan &scan, Kinds kinds, unsigned long long huge_page_size_kB)
{
  try {
    for (unsigned pass = 1;; pass++) {
      scan.found.clear();
      scan.masks_read = false;
      read_cpus(scan, kinds);
      read_nodes(scan, huge_page_size_kB);
      /* A processor taken offline or online meanwhile changes the masks
       * read after it: read again for a tree of one moment. Without a mask
       * read there is nothing to read again. */
      plix_cpuset_t read_for = scan.online;
      if (!scan.masks_read || pass == kMaxPasses || !find_online(scan) ||
          plix_cpuset_isequal(&scan.online, &read_for)) {
        scan.online = read_for;
        break;
      }
    }
    return insert_found(scan);
  } catch (const std::bad_alloc &) {
    /* Without memory for the records the processors are still worth having. */
    plix__insert_discovered_records(scan.topology, nullptr, 0, &scan.online);
    return 0;
  }
}

/*
 * What a load reads: only what its context will give back. Objects of a
 * type the load does not keep are not read (Scan::wanted); with
 * PLIX_FLAGS_PROCESSORS_ONLY that is every type but the processors, and no
 * fact of the machine is read either: the processors, the allowed part and
 * the binding hooks are all such a load gives.
 */
struct Reading {
  bool facts;      /* the machine's memory, huge pages, board, isolated and offline processors */
  bool kinds;      /* the processor kinds */
  bool processors; /* files below each processor's directory: cores, packages, caches, capacities */
};

Reading reading_for(plix_topology_t topology)
{
  const bool processors_only = topology->flags & PLIX_FLAGS_PROCESSORS_ONLY;
  Reading reading{!processors_only, !processors_only, false};
  reading.processors = reading.kinds || plix__type_kept(topology, PLIX_OBJ_CORE) ||
                       plix__type_kept(topology, PLIX_OBJ_SOCKET) ||
                       plix__type_kept(topology, PLIX_OBJ_CACHE);
  return reading;
}

/* The number of processors added. */
unsigned look(plix_topology_t topology, Reader &reader)
{
  const Reading reading = reading_for(topology);
  Scan scan(topology, reader);
  scan.cpu_dir.set(nullptr, "sys/devices/system/cpu");
  /* Its handle pays for itself only when the processors' files are read below it. */
  if (reading.processors)
    reader.open(scan.cpu_dir);
  /* The machine's memory and board stand apart from its processors. */
  plix__linux_memory memory{};
  if (reading.facts) {
    plix__linux_read_memory(reader.source(), reader.buf(), &memory);
    plix__linux_read_board(topology, reader.source(), reader.buf());
  }
  unsigned long long nodes_kB = 0;
  const bool online = find_online(scan);
  if (online) {
    /* The hybrid PMUs name the kinds at once; else each core's capacity does. */
    Kinds kinds = Kinds::kNone;
    if (reading.kinds)
      kinds = plix__linux_read_pmu_kinds(topology, reader.source(), reader.buf()) ? Kinds::kPmus
                                                                                  : Kinds::kCapacities;
    nodes_kB = read_passes(scan, kinds, memory.huge_page_size_kB);
    if (reading.facts)
      read_memory_nodes(topology, reader, scan.nodes_read, scan.node_numbers);
  }
  if (reading.facts) {
    plix__linux_set_memory(topology, &memory, nodes_kB);
    if (online)
      plix__linux_read_cpus_apart(topology, reader.source(), reader.buf(), &scan.online);
  }
  return online ? plix__cpuset_weight(&scan.online) : 0;
}

} // namespace

void read_allowed(plix_topology_t topology, const plix_sysfs_source_s *source)
{
  plix__cgroup_limits limits;
  plix__cgroup_read(source, &limits);
  if (limits.has_cpus)
    topology->allowed_cpuset = limits.cpus;
  if (limits.has_mems)
    topology->allowed_nodeset = limits.mems;
  topology->cpu_quota = limits.cpu_quota;
}

bool Scan::mask(long len, plix_cpuset_t *set)
{
  masks_read = true;
  if (!reader.mask(len, set))
    return false;
  plix_cpuset_andset(set, &online);
  return true;
}

void Scan::add(const plix_proc_record_s &rec)
{
  found.push_back(Found{rec, plix__cpuset_weight(&rec.cpuset), plix__cpuset_first(&rec.cpuset)});
}

} // namespace plix__linux

unsigned plix_linux_look_sysfs(plix_topology_t topology, const struct plix_sysfs_source_s *source)
{
  // The allowed part comes first: the records are chosen for that part. The
  // load keeps it within the machine found. Its reader's block is given
  // back before the buffer below is taken, so that at a program's start
  // both come from the allocator's first arena.
  plix__linux::read_allowed(topology, source);
  std::unique_ptr<char[]> buf(new (std::nothrow) char[PLIX_SYSFS_FILE_MAX]);
  if (!buf)
    return 0;
  plix__linux_read_devices(topology, source, buf.get());
  plix__linux::Reader reader(source, buf.get());
  return plix__linux::look(topology, reader);
}
