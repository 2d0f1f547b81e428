// The memory nodes as plixinfo's formats show them: a node without
// processors below the object it is near, with its kind, tier and where its
// initiators are; every node's kind and tier with -v; and the table of
// --memattrs.
#include <cstdio>
#include <iterator>
#include <string>

#include "plixinfo/format.h"

namespace plixinfo {

namespace {

// A memory amount as the object texts write one.
std::string amount_text(unsigned long long kB)
{
  char text[32];
  if (kB < 10240)
    std::snprintf(text, sizeof text, "%lluKB", kB);
  else if (kB < 10485760)
    std::snprintf(text, sizeof text, "%lluMB", kB / 1024);
  else
    std::snprintf(text, sizeof text, "%lluGB", kB / 1048576);
  return text;
}

// The numbers of a node set as a list, "0,2-3"; "-" for none.
std::string node_list(const plix_nodeset_t &nodes)
{
  const std::string list = list_text(nodes);
  return list.empty() ? "-" : list;
}

// The value of attr for the node's best initiators, "-" where the system
// gives none.
std::string attr_text(plix_topology_t topology, unsigned node, plix_memattr_t attr)
{
  unsigned long long value = 0;
  if (plix_get_memattr(topology, node, attr, nullptr, &value) != 0)
    return "-";
  return std::to_string(value);
}

} // namespace

const char *memory_kind_word(plix_memory_kind_t kind)
{
  // Indexed by the kind's value; anything else is unknown.
  static constexpr const char *kWords[] = {"UNKNOWN", "DRAM", "HBM", "CXL", "NVM", "GPU"};
  const unsigned index = static_cast<unsigned>(kind);
  return index < std::size(kWords) ? kWords[index] : kWords[0];
}

std::vector<struct plix_memory_node_info> memory_nodes(plix_topology_t topology)
{
  std::vector<struct plix_memory_node_info> nodes;
  const int nb = plix_get_nbmemory_nodes(topology);
  for (int i = 0; i < nb; i++) {
    struct plix_memory_node_info info;
    if (plix_get_memory_node(topology, static_cast<unsigned>(i), &info) == 0)
      nodes.push_back(info);
  }
  return nodes;
}

std::string memory_facts(const struct plix_memory_node_info &node)
{
  std::string text = memory_kind_word(node.kind);
  if (node.tier >= 0)
    text += " tier " + std::to_string(node.tier);
  return text;
}

std::string node_facts(plix_topology_t topology, plix_obj_t obj)
{
  if (obj->type != PLIX_OBJ_NODE || obj->os_index < 0)
    return {};
  for (const struct plix_memory_node_info &node : memory_nodes(topology))
    if (node.os_index == static_cast<unsigned>(obj->os_index))
      return ' ' + memory_facts(node);
  return {};
}

std::string short_name(plix_obj_t obj)
{
  const std::string text = object_text(obj, false);
  return text.substr(0, text.find('('));
}

std::string memory_node_label(const struct plix_memory_node_info &node, bool verbose)
{
  struct plix_obj obj = {};
  union plix_obj_attr_u attr = {};
  attr.node.memory_kB = node.memory_kB;
  obj.type = PLIX_OBJ_NODE;
  obj.os_index = static_cast<int>(node.os_index);
  obj.attr = &attr;
  return object_text(&obj, verbose) + ' ' + memory_facts(node);
}

std::string memory_node_text(const struct plix_memory_node_info &node, bool verbose)
{
  const std::string label = memory_node_label(node, verbose);
  return node.near ? label + " from " + short_name(node.near) : label;
}

namespace {

// A node without processors that is near an object: a line of the tree.
bool is_beside(const struct plix_memory_node_info &node)
{
  return !node.has_processors && node.near;
}

} // namespace

MemoryNear memory_near(plix_topology_t topology)
{
  MemoryNear by_object;
  for (const struct plix_memory_node_info &node : memory_nodes(topology))
    if (is_beside(node))
      by_object[node.near].push_back(node);
  return by_object;
}

bool shown_beside(plix_topology_t topology, int os_index)
{
  for (const struct plix_memory_node_info &node : memory_nodes(topology))
    if (is_beside(node) && static_cast<int>(node.os_index) == os_index)
      return true;
  return false;
}

std::string memattrs_text(plix_topology_t topology)
{
  const std::vector<struct plix_memory_node_info> nodes = memory_nodes(topology);
  if (nodes.empty())
    return {};
  static const char *const kHeads[] = {"node",      "kind",       "tier",    "capacity", "initiators",
                                       "read-MB/s", "write-MB/s", "read-ns", "write-ns"};
  constexpr size_t kColumns = std::size(kHeads);
  std::vector<std::vector<std::string>> rows;
  rows.emplace_back(std::begin(kHeads), std::end(kHeads));
  for (const struct plix_memory_node_info &node : nodes) {
    rows.push_back({"#" + std::to_string(node.os_index), memory_kind_word(node.kind),
                    node.tier >= 0 ? std::to_string(node.tier) : "-",
                    node.memory_kB ? amount_text(node.memory_kB) : "-", node_list(node.initiators),
                    attr_text(topology, node.os_index, PLIX_MEMATTR_BANDWIDTH),
                    attr_text(topology, node.os_index, PLIX_MEMATTR_WRITE_BANDWIDTH),
                    attr_text(topology, node.os_index, PLIX_MEMATTR_LATENCY),
                    attr_text(topology, node.os_index, PLIX_MEMATTR_WRITE_LATENCY)});
  }
  // Each column as wide as its widest cell, one space before it, the
  // kind and the initiators to the left, the numbers to the right.
  size_t width[kColumns] = {};
  for (const std::vector<std::string> &row : rows)
    for (size_t c = 0; c < kColumns; c++)
      width[c] = row[c].size() > width[c] ? row[c].size() : width[c];
  std::string out = "Memory attributes:\n";
  for (const std::vector<std::string> &row : rows) {
    std::string line;
    for (size_t c = 0; c < kColumns; c++) {
      const size_t pad = width[c] - row[c].size();
      const bool left = c == 1 || c == 4;
      line += ' ';
      if (!left)
        line.append(pad, ' ');
      line += row[c];
      if (left)
        line.append(pad, ' ');
    }
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
    out += line + '\n';
  }
  return out;
}

} // namespace plixinfo
