/*
 * The NUMA nodes of a Linux machine:
 *
 *   sys/devices/system/node/online (else possible, else the nodeK entries)   the nodes
 *     (all that a load of the processors alone reads here, for the allowed nodes)
 *   sys/devices/system/node/nodeK/{cpumap,meminfo}                           a node
 *   sys/devices/system/node/nodeK/hugepages/hugepages-<size>kB/free_hugepages   its free huge pages
 *
 * Every node read is also a memory node (memory-nodes.cpp reads the rest).
 */
#include <limits.h>

#include <algorithm>

#include "linux/discovery.h"
#include "linux/distances.h"
#include "linux/text.h"

namespace plix__linux {

namespace {

/* "Node 0 MemTotal:       32791284 kB" somewhere in the file. */
bool parse_memtotal(const char *buf, size_t len, unsigned long long *kB)
{
  static const char key[] = "MemTotal:";
  const char *end = buf + len;
  const char *p = std::search(buf, end, key, key + sizeof(key) - 1);
  if (p == end)
    return false;
  size_t i = (size_t)(p - buf) + sizeof(key) - 1;
  while (i < len && (buf[i] == ' ' || buf[i] == '\t'))
    i++;
  return plix__read_decimal(buf, len, &i, kB) && *kB < kPlixLinuxHuge;
}

/* The nodes' numbers, from the first of the three sources that gives them. */
bool read_node_numbers(Reader &reader, Dir &node_dir, plix_cpuset_t *nodes)
{
  const char *buf = reader.buf();
  long len = reader.read(node_dir, "online");
  if (len >= 0 && plix_linux_parse_list(buf, (size_t)len, nodes) >= 0)
    return true;
  len = reader.read(node_dir, "possible");
  return (len >= 0 && plix_linux_parse_list(buf, (size_t)len, nodes) >= 0) ||
         reader.list_numbered(node_dir, "node", nodes);
}

} // namespace

void read_nodes(Scan &scan, unsigned long long huge_page_size_kB)
{
  const bool processors_only = scan.topology->flags & PLIX_FLAGS_PROCESSORS_ONLY;
  scan.nodes_read.clear();
  plix_cpuset_zero(&scan.node_numbers);
  /* Nodes ignored are not read at all, for the tree or the memory nodes. */
  if (!scan.wanted(PLIX_OBJ_NODE) && !processors_only)
    return;
  Reader &reader = scan.reader;
  const char *buf = reader.buf();
  Dir node_dir(reader);
  node_dir.set(nullptr, "sys/devices/system/node");
  plix_cpuset_t nodes;
  /* A load of the processors alone still gives the allowed nodes, which
   * memory binding checks against: their numbers are one file. */
  if (processors_only) {
    if (read_node_numbers(reader, node_dir, &nodes)) {
      plix_cpuset_orset(&scan.topology->discovered_nodes, &nodes);
      scan.topology->has_discovered_nodes = 1;
    }
    return;
  }
  reader.open(node_dir);
  if (!read_node_numbers(reader, node_dir, &nodes))
    return;
  scan.node_numbers = nodes;
  for (unsigned node = 0; node < PLIX_CPUSET_MAX_CPUS; node++) {
    if (!plix_cpuset_isset(&nodes, node))
      continue;
    plix_proc_record_s rec{};
    if (!scan.mask(reader.read(node_dir, "node", node, "/cpumap"), &rec.cpuset))
      continue;
    rec.relationship = PLIX_RELATION_NUMA_NODE;
    rec.node_number = node;
    long len = reader.read(node_dir, "node", node, "/meminfo");
    if (len >= 0)
      rec.has_node_memory = parse_memtotal(buf, (size_t)len, &rec.node_memory_kB);
    scan.nodes_read.push_back(NodeRead{node, rec.cpuset, rec.has_node_memory != 0, rec.node_memory_kB});
    /* Of the default size; without one, or one past any real size, none known. */
    unsigned long long free_pages;
    if (huge_page_size_kB && huge_page_size_kB <= UINT_MAX &&
        (len = reader.read(node_dir, "node", node, "/hugepages/hugepages-", (unsigned)huge_page_size_kB,
                           "kB/free_hugepages")) >= 0 &&
        plix__parse_decimal(buf, (size_t)len, &free_pages))
      rec.node_huge_page_free = free_pages;
    scan.add(rec);
  }
  plix__linux_read_distances(scan.topology, reader.source(), reader.buf(), &nodes);
}

} // namespace plix__linux
