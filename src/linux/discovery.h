/*
 * The pieces of the Linux discovery (discovery.cpp runs them in order) and
 * what they share. Each piece reads its own files through the reader, once,
 * and turns them into processor-relationship records; whatever cannot be
 * read or parsed loses that one record and nothing else.
 * Library-internal, C++ only.
 */
#ifndef PLIX_LINUX_DISCOVERY_H
#define PLIX_LINUX_DISCOVERY_H

#include <vector>

#include "linux/memory-nodes.h"
#include "linux/reader.h"
#include "core/internal.h"

namespace plix__linux {

/* A record found, with what orders it for insertion. */
struct Found {
  plix_proc_record_s rec;
  unsigned weight; /* processors in its set */
  int first;       /* its first processor */
};

/* One discovery: where it reads, the processors it reads for, the records found. */
struct Scan {
  Scan(plix_topology_t topology_, Reader &reader_) : topology(topology_), reader(reader_), cpu_dir(reader_) {}

  plix_topology_t topology;
  Reader &reader;
  Dir cpu_dir; /* sys/devices/system/cpu */
  plix_cpuset_t online{};
  std::vector<Found> found; /* may throw std::bad_alloc */
  bool masks_read = false;  /* some mask was read for the online processors */
  /* The nodes the last node pass read, and the numbers the node list names. */
  std::vector<NodeRead> nodes_read;
  plix_cpuset_t node_numbers{};

  /* Insertion drops every object of a type the load does not keep: reading its files is wasted. */
  bool wanted(plix_obj_type_t type) const
  {
    return plix__type_kept(topology, type);
  }
  /* A mask file just read (its length or -1), restricted to the online processors. */
  bool mask(long len, plix_cpuset_t *set);
  void add(const plix_proc_record_s &rec);
};

/*
 * The online processors, from the cpu directory's online list and its cpuN
 * entries, into scan.online; false when there are none.
 */
bool find_online(Scan &scan);

/* Where the processor kinds come from. */
enum class Kinds {
  kNone,       /* no kind is read */
  kPmus,       /* registered before the processors' pass, from the hybrid PMUs */
  kCapacities, /* read in the processors' pass, a cpu_capacity a core */
};

/*
 * The cores, packages and caches of the online processors (cpus.cpp,
 * caches.cpp), and their capacities when kinds says so.
 */
void read_cpus(Scan &scan, Kinds kinds);

/*
 * The NUMA nodes with their processors, memory and free huge pages of the
 * default size (0: none known).
 */
void read_nodes(Scan &scan, unsigned long long huge_page_size_kB);

/*
 * The allowed part: what this process may use and its quota, from its
 * cgroups, into the context (which starts a load allowing everything).
 */
void read_allowed(plix_topology_t topology, const plix_sysfs_source_s *source);

} // namespace plix__linux

#endif /* PLIX_LINUX_DISCOVERY_H */
