/*
 * The kinds of a Linux machine's memory nodes, from what the kernel's files
 * say; the rules and their order are those of include/topology.h:
 *
 *   sys/bus/pci/devices/<address>/{class,numa_node}     GPUs (or the device list when loaded)
 *   sys/bus/nd/devices/region<N>/target_node            persistent memory regions
 *   sys/bus/dax/devices/dax<N>/target_node              dax devices, persistent memory when
 *                                                       they lie below an nd bus, CXL when below
 *                                                       a CXL region, else no clue (soft-reserved
 *                                                       memory may be either)
 *   sys/bus/cxl/devices/region<N>/target_node           CXL regions
 *
 * Memory of every kind but DRAM is a node without processors, so nothing
 * beyond the node files is read on a machine whose nodes all have some.
 */
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "linux/links.h"
#include "linux/memory-nodes.h"
#include "linux/pci.h"
#include "linux/text.h"
#include "core/devices.h"
#include "core/internal.h"

namespace plix__linux {

namespace {

/* Entries read of one bus: more regions than that would be garbage, and
 * the dax devices are matched against the CXL regions pairwise. */
constexpr size_t kMaxEntries = 1u << 10;

struct Clues {
  plix_nodeset_t gpu{}, nvm{}, cxl{};
};

struct Listing {
  std::vector<std::string> names;
};

void collect(void *arg, const char *name)
{
  Listing *l = static_cast<Listing *>(arg);
  if (l->names.size() < kMaxEntries)
    l->names.emplace_back(name);
}

/* The node a region's target_node names, -1 for none. */
int target_node(const plix_sysfs_source_s *source, char *buf, const std::string &entry)
{
  const long n = source->read_file(source->data, (entry + "/target_node").c_str(), buf, PLIX_SYSFS_FILE_MAX);
  unsigned long long v;
  if (n < 0 || n >= PLIX_SYSFS_FILE_MAX || !plix__parse_decimal(buf, static_cast<size_t>(n), &v) ||
      v >= PLIX_CPUSET_MAX_CPUS)
    return -1;
  return static_cast<int>(v);
}

/* The entries of a bus whose names start with prefix: the directory to
 * read below, and where its link leads in the device hierarchy (empty when
 * it is no link). */
std::vector<std::pair<std::string, std::string>> bus_entries(const plix_sysfs_source_s *source, char *buf,
                                                             const char *bus, const char *prefix)
{
  std::vector<std::pair<std::string, std::string>> out;
  const std::string dir = std::string("sys/bus/") + bus + "/devices";
  Listing listing;
  if (source->list_dir(source->data, dir.c_str(), collect, &listing) < 0)
    return out;
  for (const std::string &name : listing.names)
    if (name.rfind(prefix, 0) == 0) {
      const std::string entry = dir + "/" + name;
      std::string path = follow_link(source, buf, entry);
      // Files are read where the link leads, so that a capture holds the
      // link and the directory it leads to apart.
      out.emplace_back(path.empty() ? entry : path, path);
    }
  return out;
}

bool below(const std::string &path, const std::string &dir)
{
  return !dir.empty() && path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

bool has_component_starting(const std::string &path, const char *prefix)
{
  const size_t n = strlen(prefix);
  for (size_t at = 0; at < path.size();) {
    if (path.compare(at, n, prefix) == 0)
      return true;
    const size_t slash = path.find('/', at);
    if (slash == std::string::npos)
      break;
    at = slash + 1;
  }
  return false;
}

void mark(plix_nodeset_t &set, int node)
{
  if (node >= 0)
    plix_cpuset_set(&set, static_cast<unsigned>(node));
}

Clues read_clues(plix_topology_t topology, const plix_sysfs_source_s *source, char *buf)
{
  Clues clues;
  if (topology->flags & PLIX_FLAGS_IO_DEVICES)
    plix__devices_numa_nodes(topology, PLIX_DEVICE_GPU, &clues.gpu);
  else
    plix__linux_read_gpu_nodes(source, buf, &clues.gpu);
  for (const auto &[entry, path] : bus_entries(source, buf, "nd", "region"))
    mark(clues.nvm, target_node(source, buf, entry));
  const auto cxl_regions = bus_entries(source, buf, "cxl", "region");
  for (const auto &[entry, path] : cxl_regions)
    mark(clues.cxl, target_node(source, buf, entry));
  for (const auto &[entry, path] : bus_entries(source, buf, "dax", "dax")) {
    const int node = target_node(source, buf, entry);
    if (path.empty() || node < 0)
      continue;
    if (has_component_starting(path, "ndbus"))
      mark(clues.nvm, node);
    for (const auto &region : cxl_regions)
      if (below(path, region.second))
        mark(clues.cxl, node);
  }
  return clues;
}

/* The read bandwidth of the best processor initiators, else of any. */
const plix__memory_access *best(const plix__memory_node_found &f)
{
  for (int a = PLIX__NB_ACCESS - 1; a >= 0; a--)
    if (!plix_cpuset_iszero(&f.access[a].initiators))
      return &f.access[a];
  return nullptr;
}

bool has_value(const plix__memory_access *access, unsigned v)
{
  return access && (access->has & (1u << v));
}

const plix__memory_node_found *node_of(const std::vector<plix__memory_node_found> &nodes, unsigned n)
{
  for (const plix__memory_node_found &f : nodes)
    if (f.os_index == n)
      return &f;
  return nullptr;
}

/* Faster to read for its best initiators than each initiator's own node. */
bool faster_than_initiators(const std::vector<plix__memory_node_found> &nodes,
                            const plix__memory_node_found &f)
{
  const plix__memory_access *access = best(f);
  if (!has_value(access, PLIX__READ_BANDWIDTH))
    return false;
  bool any = false;
  for (unsigned n = 0; n < PLIX_CPUSET_MAX_CPUS; n++) {
    if (!plix_cpuset_isset(&access->initiators, n))
      continue;
    const plix__memory_node_found *own = node_of(nodes, n);
    const plix__memory_access *own_access = own ? best(*own) : nullptr;
    if (!own || plix_cpuset_iszero(&own->cpus) || !has_value(own_access, PLIX__READ_BANDWIDTH) ||
        access->value[PLIX__READ_BANDWIDTH] <= own_access->value[PLIX__READ_BANDWIDTH])
      return false;
    any = true;
  }
  return any;
}

/* In a tier slower (higher) than that of every node with processors. */
bool in_slower_tier(const std::vector<plix__memory_node_found> &nodes, const plix__memory_node_found &f)
{
  if (f.tier < 0)
    return false;
  bool any = false;
  for (const plix__memory_node_found &o : nodes) {
    if (plix_cpuset_iszero(&o.cpus) || !o.listed)
      continue;
    if (o.tier < 0 || o.tier >= f.tier)
      return false;
    any = true;
  }
  return any;
}

bool says_anything(const plix__memory_node_found &f)
{
  return f.tier >= 0 || f.access[0].has || f.access[1].has;
}

plix_memory_kind_t kind_of(const std::vector<plix__memory_node_found> &nodes,
                           const plix__memory_node_found &f, const Clues &clues)
{
  const bool cpus = !plix_cpuset_iszero(&f.cpus);
  plix_memory_kind_t named = PLIX_MEMORY_UNKNOWN;
  unsigned names = 0;
  auto name = [&](bool says, plix_memory_kind_t kind) {
    if (says) {
      named = kind;
      names++;
    }
  };
  name(!cpus && plix_cpuset_isset(&clues.gpu, f.os_index), PLIX_MEMORY_GPU);
  name(plix_cpuset_isset(&clues.nvm, f.os_index), PLIX_MEMORY_NVM);
  name(plix_cpuset_isset(&clues.cxl, f.os_index), PLIX_MEMORY_CXL);
  if (names > 1)
    return PLIX_MEMORY_UNKNOWN;
  if (names == 1)
    return named;
  if (cpus)
    return PLIX_MEMORY_DRAM;
  const bool fast = faster_than_initiators(nodes, f), slow = in_slower_tier(nodes, f);
  if (fast && slow)
    return PLIX_MEMORY_UNKNOWN;
  if (fast)
    return PLIX_MEMORY_HBM;
  if (slow)
    return PLIX_MEMORY_CXL;
  return says_anything(f) ? PLIX_MEMORY_DRAM : PLIX_MEMORY_UNKNOWN;
}

} // namespace

void set_memory_kinds(plix_topology_t topology, const plix_sysfs_source_s *source, char *buf,
                      std::vector<plix__memory_node_found> &nodes)
{
  bool without = false;
  for (const plix__memory_node_found &f : nodes)
    without = without || (f.listed && plix_cpuset_iszero(&f.cpus));
  Clues clues;
  if (without) {
    try {
      clues = read_clues(topology, source, buf);
    } catch (const std::bad_alloc &) {
      // No clue, then: the attributes and tiers still tell.
    }
  }
  for (plix__memory_node_found &f : nodes)
    f.kind = kind_of(nodes, f, clues);
}

} // namespace plix__linux
