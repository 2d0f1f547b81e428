// plixinfo's text tree: one line per object, depth-first with children in
// sibling order; each line is two blanks per ancestor of the object, the
// object text of plix_obj_snprintf (index prefix "#"), one blank, and the CPU
// set in its text form; with --whole-system, an object that this process may
// not use ends in one blank and "(not allowed)"; with -v a NUMA node's adds
// its memory kind and tier after its object text. The memory nodes without
// processors near an object (memory_node_text), then the devices near it
// (device_text), follow its children, indented as they are, one line each.
// After the tree, one line per processor kind, then the notes
// (notes.cpp).
#include <string>

#include "plixinfo/format.h"
#include "common/tool.h"

namespace plixinfo {

namespace {

// What follows the children of an object: the memory nodes without
// processors, then the devices, near it.
struct Beside {
  MemoryNear memory;
  DevicesNear devices;
};

// Appends the lines of obj's subtree; `ancestors` is obj's number of
// ancestors. Calls flush(out) whenever out has grown large.
template <class Flush>
void append_tree(std::string &out, const Request &request, const Beside &beside, plix_obj_t obj,
                 unsigned ancestors, Flush &&flush)
{
  out.append(2 * static_cast<size_t>(ancestors), ' ');
  out += object_text(obj, request.verbose);
  if (request.verbose)
    out += node_facts(request.topology, obj);
  out += ' ';
  out += set_text(obj->cpuset);
  if (request.whole_system && not_allowed(request.topology, obj)) {
    out += ' ';
    out += kNotAllowed;
  }
  out += '\n';
  if (out.size() >= (1u << 16))
    flush(out);
  for (unsigned i = 0; i < obj->arity; i++)
    append_tree(out, request, beside, obj->children[i], ancestors + 1, flush);
  auto memory = beside.memory.find(obj);
  if (memory != beside.memory.end())
    for (const struct plix_memory_node_info &node : memory->second) {
      out.append(2 * static_cast<size_t>(ancestors + 1), ' ');
      out += memory_node_text(node, request.verbose);
      out += '\n';
    }
  auto listed = beside.devices.find(obj);
  if (listed == beside.devices.end())
    return;
  for (const struct plix_device_info &device : listed->second) {
    out.append(2 * static_cast<size_t>(ancestors + 1), ' ');
    out += device_text(device);
    out += '\n';
  }
}

// "CPUKind#1 0000000f efficiency=1": the kinds from the least to the most
// powerful, each with its processors and the system's rank of it (-1
// without one). Nothing on a machine of one kind.
std::string cpukinds_text(plix_topology_t topology)
{
  std::string out;
  const int nb = plix_get_nbcpukinds(topology);
  for (int k = 0; k < nb; k++) {
    plix_cpuset_t set;
    int efficiency = -1;
    if (plix_get_cpukind(topology, static_cast<unsigned>(k), &set, &efficiency) != 0)
      continue;
    out += "CPUKind#" + std::to_string(k) + ' ' + set_text(set) +
           " efficiency=" + std::to_string(efficiency) + '\n';
  }
  return out;
}

} // namespace

int write_text(const Request &request)
{
  std::string out;
  int error = 0;
  // After a failed write the rest is not written: the output is lost anyway.
  auto flush = [&](std::string &text) {
    if (!error)
      error = tool::write(stdout, text);
    text.clear();
  };
  const Beside beside = {memory_near(request.topology), devices_near(request.topology)};
  append_tree(out, request, beside, request.root, 0, flush);
  out += cpukinds_text(request.topology);
  out += notes(request);
  if (request.distances)
    out += distances_text(request.topology);
  if (request.memattrs)
    out += memattrs_text(request.topology);
  flush(out);
  return tool::finish_output(error);
}

} // namespace plixinfo
