// What plixinfo's output formats share. Each format is a file of its own,
// <format>.cpp, with its entry point declared here and one row in
// the table of formats in plixinfo.cpp.
#pragma once

#include <topology.h>
#include <topology/cpuset.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plixinfo {

// What a format is asked to write.
struct Request {
  plix_topology_t topology;    // loaded
  plix_obj_t root;             // its top object
  bool verbose;                // -v: verbose object texts
  const char *path;            // the value of the format's option ("-" for standard output), or null
  const char *fsys_root;       // the root the kernel's files were read below, or null for /
  bool whole_system;           // --whole-system: the whole machine, what this process may not use marked
  bool distances = false;      // --distances: the node distance matrix after the tree (text)
  bool memattrs = false;       // --memattrs: the memory nodes' table after the tree (text)
  const char *input = nullptr; // --input: the document the topology was read from, or null
};

// Whether this process may use nothing of obj: none of its processors and,
// for a NUMA node, not its memory either.
inline bool not_allowed(plix_topology_t topology, plix_obj_t obj)
{
  plix_cpuset_t cpus, nodes;
  plix_topology_get_allowed_cpuset(topology, &cpus);
  plix_topology_get_allowed_nodeset(topology, &nodes);
  if (plix_cpuset_intersects(&obj->cpuset, &cpus))
    return false;
  return obj->type != PLIX_OBJ_NODE || obj->os_index < 0 ||
         !plix_cpuset_isset(&nodes, static_cast<unsigned>(obj->os_index));
}

// What marks an object that this process may not use.
constexpr const char kNotAllowed[] = "(not allowed)";

// Writes the topology in one format, and its own messages on standard error.
// Returns the exit status.
using Writer = int (*)(const Request &request);

int write_text(const Request &request); // text.cpp
int write_svg(const Request &request);  // svg.cpp
int write_json(const Request &request); // json.cpp

// The library's JSON document of the topology, empty when it cannot be
// written (json.cpp).
std::string json_document(plix_topology_t topology);

// The lines that follow the tree, each ending in a newline: the NUMA nodes
// without processors that stand outside it; with --whole-system the sets that
// this process may use, and a bandwidth limit when there is one; and with -v
// every kind of object that the load left out and why (notes.cpp).
std::string notes(const Request &request);

// The nodes that the topology knows distances of, in the order of their
// numbers, and the matrix as text, a header row then one row a node, each
// ending in a newline; empty without distances (distances.cpp).
std::vector<unsigned> distance_nodes(plix_topology_t topology);
std::string distances_text(plix_topology_t topology);

// The object text as plix_obj_snprintf writes it (index prefix "#"), however
// long it is.
inline std::string object_text(plix_obj_t obj, bool verbose)
{
  char small[128];
  const int len = plix_obj_snprintf(small, sizeof small, nullptr, obj, "#", verbose ? 1 : 0);
  if (len < static_cast<int>(sizeof small))
    return small;
  std::string text(static_cast<size_t>(len) + 1, '\0');
  plix_obj_snprintf(text.data(), text.size(), nullptr, obj, "#", verbose ? 1 : 0);
  text.resize(static_cast<size_t>(len));
  return text;
}

// The devices (devices.cpp): "GPU", "Network", ... for a kind;
// "0000:3b:00.0"; and the line "PCI 0000:3b:00.0 GPU (card1 renderD129)
// 10de:2330", the names in parentheses only when the system gives some.
const char *device_kind_word(plix_device_kind_t kind);
std::string device_address(const struct plix_device_info &device);
std::string device_text(const struct plix_device_info &device);

// The devices by the object they are near, each object's in PCI address order.
using DevicesNear = std::unordered_map<plix_obj_t, std::vector<struct plix_device_info>>;
DevicesNear devices_near(plix_topology_t topology);

// The memory nodes (memory.cpp). Every node of the list, in node order.
std::vector<struct plix_memory_node_info> memory_nodes(plix_topology_t topology);
// "DRAM", "HBM", "CXL", "NVM", "GPU", "UNKNOWN".
const char *memory_kind_word(plix_memory_kind_t kind);
// "HBM tier 4", the tier only when the system gives one.
std::string memory_facts(const struct plix_memory_node_info &node);
// " DRAM tier 4" for a Node object of the tree that the list holds (the
// verbose tree's addition to its line); empty for any other object.
std::string node_facts(plix_topology_t topology, plix_obj_t obj);
// The object text without its parenthesised part: "Socket#0", "L3#1", "System".
std::string short_name(plix_obj_t obj);
// The line of a node without processors: "Node#2(16GB) HBM tier 4 from
// Socket#0", the object it is near last; "NUMANode#2(16GB) ..." verbose.
// The label is the line without " from ...".
std::string memory_node_text(const struct plix_memory_node_info &node, bool verbose);
std::string memory_node_label(const struct plix_memory_node_info &node, bool verbose);
// The nodes without processors by the object they are near, in node order.
using MemoryNear = std::unordered_map<plix_obj_t, std::vector<struct plix_memory_node_info>>;
MemoryNear memory_near(plix_topology_t topology);
// Whether the node of that number is one of memory_near's, shown in the tree
// rather than as a node outside it.
bool shown_beside(plix_topology_t topology, int os_index);
// The table of --memattrs, a header line then one row a node: its number,
// kind, tier, capacity, its best initiators (node numbers), read and write
// bandwidth (MB/s) and latency (ns) for them, "-" where the system gives
// none; empty without memory nodes.
std::string memattrs_text(plix_topology_t topology);

// A CPU set in its text form.
inline std::string set_text(const plix_cpuset_t &set)
{
  char text[PLIX_CPUSET_STRING_LENGTH + 1];
  plix_cpuset_snprintf(text, sizeof text, &set);
  return text;
}

// The kernel's list form of a set: "2-3,8"; empty for the empty set (notes.cpp).
std::string list_text(const plix_cpuset_t &set);

} // namespace plixinfo
