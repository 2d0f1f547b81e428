// The node distance matrix that plixinfo --distances prints after the tree.
#include <topology.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plixinfo/format.h"

namespace plixinfo {

std::vector<unsigned> distance_nodes(plix_topology_t topology)
{
  std::vector<unsigned> nodes;
  for (unsigned node = 0; node < PLIX_CPUSET_MAX_CPUS; node++)
    if (plix_get_node_distance(topology, node, node) >= 0)
      nodes.push_back(node);
  return nodes;
}

std::string distances_text(plix_topology_t topology)
{
  const std::vector<unsigned> nodes = distance_nodes(topology);
  if (nodes.empty())
    return {};
  // Every column as wide as the widest label or value, and one space more.
  size_t width = 0;
  auto widen = [&](const std::string &cell) { width = cell.size() > width ? cell.size() : width; };
  for (unsigned from : nodes) {
    widen("#" + std::to_string(from));
    for (unsigned to : nodes)
      widen(std::to_string(plix_get_node_distance(topology, from, to)));
  }
  auto cell = [&](std::string &out, const std::string &text) {
    out.append(width + 1 - text.size(), ' ');
    out += text;
  };
  std::string out = "Node distances:\n";
  cell(out, "");
  for (unsigned to : nodes)
    cell(out, "#" + std::to_string(to));
  out += '\n';
  for (unsigned from : nodes) {
    cell(out, "#" + std::to_string(from));
    for (unsigned to : nodes)
      cell(out, std::to_string(plix_get_node_distance(topology, from, to)));
    out += '\n';
  }
  return out;
}

} // namespace plixinfo
