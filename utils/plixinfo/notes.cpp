// What plixinfo writes after the tree: what the system described that the
// tree does not hold, so that a user can tell that the machine's files were
// incomplete or inconsistent; and what this process may use.
#include <cstdio>
#include <string>

#include "plixinfo/format.h"

namespace plixinfo {

namespace {

// The objects of one kind, as the verbose object texts name them: "L3Cache", "NUMANode".
std::string kind_text(plix_obj_type_t type, unsigned depth)
{
  if (type == PLIX_OBJ_CACHE)
    return "L" + std::to_string(depth) + plix_obj_type_string(type);
  if (type == PLIX_OBJ_MISC)
    return plix_obj_type_string(type) + std::to_string(depth);
  return plix_obj_type_string(type);
}

// What this process may use. The default tree is itself the allowed part,
// so the allowed sets are written beside the whole machine only; no tree
// shows the bandwidth limit.
void append_allowed(std::string &out, const Request &request)
{
  if (request.whole_system) {
    plix_cpuset_t set;
    plix_topology_get_allowed_cpuset(request.topology, &set);
    out += "allowed cpuset " + set_text(set) + '\n';
    plix_topology_get_allowed_nodeset(request.topology, &set);
    out += "allowed nodeset " + set_text(set) + '\n';
  }
  const double quota = plix_topology_get_cpu_quota(request.topology);
  if (quota >= 0) {
    char line[64];
    std::snprintf(line, sizeof line, "cpu quota %g\n", quota);
    out += line;
  }
}

// The processors that the system keeps apart, when there are any.
void append_apart(std::string &out, const Request &request)
{
  plix_cpuset_t set;
  if (plix_topology_get_isolated_cpuset(request.topology, &set) == 0 && !plix_cpuset_iszero(&set))
    out += "isolated processors " + list_text(set) + '\n';
  if (plix_topology_get_offline_cpuset(request.topology, &set) == 0 && !plix_cpuset_iszero(&set))
    out += "offline processors " + list_text(set) + '\n';
}

} // namespace

std::string list_text(const plix_cpuset_t &set)
{
  std::string out;
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++) {
    if (!plix_cpuset_isset(&set, cpu))
      continue;
    unsigned last = cpu;
    while (last + 1 < PLIX_CPUSET_MAX_CPUS && plix_cpuset_isset(&set, last + 1))
      last++;
    if (!out.empty())
      out += ',';
    out += std::to_string(cpu);
    if (last > cpu)
      out += '-' + std::to_string(last);
    cpu = last;
  }
  return out;
}

std::string notes(const Request &request)
{
  std::string out;
  int os_index;
  struct plix_memory_attr_u memory;
  for (unsigned i = 0; plix_topology_get_node_outside(request.topology, i, &os_index, &memory) == 0; i++) {
    if (shown_beside(request.topology, os_index))
      continue; // a memory node of the tree's part it is near
    struct plix_obj node = {};
    union plix_obj_attr_u attr = {};
    attr.node = memory;
    node.type = PLIX_OBJ_NODE;
    node.os_index = os_index;
    node.attr = &attr;
    out += "outside the tree, without processors: " + object_text(&node, request.verbose) + '\n';
  }
  append_allowed(out, request);
  append_apart(out, request);
  if (!request.verbose)
    return out;
  struct plix_dropped_kind_s kind;
  for (unsigned i = 0; plix_topology_get_dropped_kind(request.topology, i, &kind) == 0; i++) {
    out += "dropped every " + kind_text(kind.type, kind.depth) + ": ";
    switch (kind.reason) {
    case PLIX_DROPPED_UNCOVERED:
      out += "processors " + set_text(kind.cpuset) + " are in none of them";
      break;
    case PLIX_DROPPED_OVERLAP:
      out += "processors " + set_text(kind.cpuset) + " are in two of them";
      break;
    case PLIX_DROPPED_NESTING:
      out += "on processors " + set_text(kind.cpuset) + " they nest with the " +
             kind_text(kind.other_type, kind.other_depth) + " objects otherwise than elsewhere";
      break;
    }
    out += '\n';
  }
  return out;
}

} // namespace plixinfo
