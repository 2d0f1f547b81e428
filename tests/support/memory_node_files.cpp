// The memory nodes' files of a described machine (sysfs_fixture.h), as the
// kernel lays them out: each node's best initiators as links beside the
// attribute files, the memory tiers, and the regions of sys/bus that place
// memory on a node.
#include <stdexcept>

#include "sysfs_fixture.h"

namespace plix_test {

namespace {

const std::string kNode = "sys/devices/system/node/";

std::string access_dir(unsigned node, size_t a)
{
  return kNode + "node" + std::to_string(node) + "/access" + std::to_string(a) + "/initiators/";
}

} // namespace

void add_memory_node_files(const MachineShape &shape, std::map<std::string, std::string> &files)
{
  for (const auto &[node, classes] : shape.node_access) {
    if (classes.size() > 2)
      throw std::invalid_argument("a node has access0 and access1 only");
    for (size_t a = 0; a < classes.size(); a++) {
      const AccessShape &access = classes[a];
      for (const auto &[file, text] :
           {std::pair<const char *, const std::string &>{"read_bandwidth", access.read_bandwidth},
            {"write_bandwidth", access.write_bandwidth},
            {"read_latency", access.read_latency},
            {"write_latency", access.write_latency}})
        if (!text.empty())
          files[access_dir(node, a) + file] = text;
    }
  }
  for (const auto &[tier, nodelist] : shape.memory_tiers)
    files["sys/devices/virtual/memory_tiering/memory_tier" + std::to_string(tier) + "/nodelist"] = nodelist;
  for (const MemoryRegionShape &r : shape.memory_regions) {
    const std::string dir = "sys/devices/" + r.device_path + "/";
    files[dir + "uevent"] = "DEVTYPE=" + r.bus + "\n";
    if (!r.target_node.empty())
      files[dir + "target_node"] = r.target_node;
  }
}

void add_memory_node_links(const MachineShape &shape, std::map<std::string, std::string> &links)
{
  for (const auto &[node, classes] : shape.node_access)
    for (size_t a = 0; a < classes.size(); a++)
      for (unsigned initiator : classes[a].initiators)
        links[access_dir(node, a) + "node" + std::to_string(initiator)] =
            "../../../node" + std::to_string(initiator);
  for (const MemoryRegionShape &r : shape.memory_regions)
    links["sys/bus/" + r.bus + "/devices/" + r.name] = "../../../devices/" + r.device_path;
}

} // namespace plix_test
