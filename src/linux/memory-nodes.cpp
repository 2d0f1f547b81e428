/*
 * The memory nodes of a Linux machine, beyond what the node pass read
 * (nodes.cpp: processors and size):
 *
 *   sys/devices/system/node/nodeN/access{0,1}/initiators/nodeK   links to its best initiators
 *   sys/devices/system/node/nodeN/access{0,1}/initiators/{read,write}_{bandwidth,latency}
 *   sys/devices/virtual/memory_tiering/memory_tierT/nodelist      the nodes of tier T
 *
 * access0 names the best initiators of any kind, access1 the best with
 * processors; bandwidths are in MB/s, latencies in ns. A value that is
 * missing, garbage or 0 (the kernel's "not given") is unknown; an initiator
 * link counts only when it leads to a node of the node list. A node named
 * by two tiers has none.
 */
#include "linux/memory-nodes.h"

#include <string.h>

#include <new>
#include <string>

#include "linux/links.h"
#include "linux/text.h"

namespace plix__linux {

namespace {

/* Tier numbers are the kernel's abstract distances over 128; past the
 * bound no tier is real, and the listing's rest is not read. */
constexpr unsigned kMaxTier = PLIX_CPUSET_MAX_CPUS - 1;

const char *const kValueFiles[PLIX__NB_MEMORY_VALUES] = {"read_bandwidth", "write_bandwidth", "read_latency",
                                                         "write_latency"};

/* Whether the link of initiator k leads to node k of the tree, as the
 * kernel makes it; a seam without links is taken at its names. */
bool initiator_leads_home(Reader &reader, const Path &link, unsigned k)
{
  const plix_sysfs_source_s *source = reader.source();
  if (!source->read_link)
    return true;
  const long n = source->read_link(source->data, link.c_str(), reader.buf(), PLIX_SYSFS_FILE_MAX);
  if (n < 0)
    return false;
  const std::string target =
      joined_path(parent_path(link.c_str()), std::string_view(reader.buf(), static_cast<size_t>(n)));
  Path home;
  home.add("sys/devices/system/node/node");
  home.add(k);
  return home.ok && target == home.c_str();
}

void read_access(Reader &reader, Dir &node_dir, unsigned node, unsigned a, const plix_cpuset_t &numbers,
                 plix__memory_access *access)
{
  Dir dir(reader);
  Path name;
  name.add("node");
  name.add(node);
  name.add(a ? "/access1/initiators" : "/access0/initiators");
  dir.set(&node_dir, name);
  plix_cpuset_t listed;
  if (!reader.list_numbered(dir, "node", &listed))
    return;
  for (unsigned k = 0; k < PLIX_CPUSET_MAX_CPUS; k++) {
    if (!plix_cpuset_isset(&listed, k) || !plix_cpuset_isset(&numbers, k))
      continue;
    Path link;
    link.add("sys/devices/system/node/");
    link.add(name);
    link.add("/node");
    link.add(k);
    if (link.ok && initiator_leads_home(reader, link, k))
      plix_cpuset_set(&access->initiators, k);
  }
  if (plix_cpuset_iszero(&access->initiators))
    return;
  for (unsigned v = 0; v < PLIX__NB_MEMORY_VALUES; v++) {
    const long len = reader.read(dir, kValueFiles[v]);
    unsigned long long value;
    if (len >= 0 && plix__parse_decimal(reader.buf(), static_cast<size_t>(len), &value) && value) {
      access->value[v] = value;
      access->has |= 1u << v;
    }
  }
}

/* Each node's tier, -1 for none. */
void read_tiers(Reader &reader, int *tier_of)
{
  for (unsigned n = 0; n < PLIX_CPUSET_MAX_CPUS; n++)
    tier_of[n] = -1;
  Dir tiers(reader);
  tiers.set(nullptr, "sys/devices/virtual/memory_tiering");
  plix_cpuset_t ids;
  if (!reader.list_numbered(tiers, "memory_tier", &ids))
    return;
  bool twice[PLIX_CPUSET_MAX_CPUS] = {};
  for (unsigned t = 0; t <= kMaxTier; t++) {
    if (!plix_cpuset_isset(&ids, t))
      continue;
    const long len = reader.read(tiers, "memory_tier", t, "/nodelist");
    plix_cpuset_t nodes;
    if (len < 0 || plix_linux_parse_list(reader.buf(), static_cast<size_t>(len), &nodes) < 0)
      continue;
    for (unsigned n = 0; n < PLIX_CPUSET_MAX_CPUS; n++)
      if (plix_cpuset_isset(&nodes, n)) {
        twice[n] = twice[n] || tier_of[n] >= 0;
        tier_of[n] = static_cast<int>(t);
      }
  }
  for (unsigned n = 0; n < PLIX_CPUSET_MAX_CPUS; n++)
    if (twice[n])
      tier_of[n] = -1;
}

} // namespace

void read_memory_nodes(plix_topology_t topology, Reader &reader, const std::vector<NodeRead> &nodes,
                       const plix_cpuset_t &numbers)
{
  if (nodes.empty())
    return;
  try {
    std::vector<plix__memory_node_found> found;
    found.reserve(nodes.size());
    int tier_of[PLIX_CPUSET_MAX_CPUS];
    read_tiers(reader, tier_of);
    Dir node_dir(reader);
    node_dir.set(nullptr, "sys/devices/system/node");
    for (const NodeRead &n : nodes) {
      plix__memory_node_found f{};
      f.os_index = n.node;
      f.cpus = n.cpus;
      f.has_memory = n.has_memory;
      f.memory_kB = n.memory_kB;
      // A node whose size is known to be 0 has nothing to place; one whose
      // size cannot be read is listed all the same.
      f.listed = !n.has_memory || n.memory_kB > 0;
      f.tier = n.node < PLIX_CPUSET_MAX_CPUS ? tier_of[n.node] : -1;
      for (unsigned a = 0; a < PLIX__NB_ACCESS; a++)
        read_access(reader, node_dir, n.node, a, numbers, &f.access[a]);
      found.push_back(f);
    }
    set_memory_kinds(topology, reader.source(), reader.buf(), found);
    for (const plix__memory_node_found &f : found)
      plix__memory_nodes_add(topology, &f);
  } catch (const std::bad_alloc &) {
    // Without memory for the list the load gives the nodes of its tree.
  }
}

} // namespace plix__linux
