// plixps --check: what is wrong with the placement of the selected
// processes, one line a finding.
//
// overlap: two processes, or threads of two processes, each bound within
//   one core (the Core that holds its processors, or the processor itself
//   on a tree without cores), the same one. Threads of one process sharing
//   a core are that process's own business.
// remote memory: more than half of a bound process's resident pages on
//   nodes whose processors its binding does not touch.
// outside allowed: a process bound to processors this process may not use.
// The system's own threads (no command line: kernel threads) are left out:
// the kernel pins one of them to each processor.
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include <topology/helper.h>

#include "plixps/table.h"
#include "common/tool.h"

namespace plixps {

namespace {

bool kernel_thread(const plix_process_info &info)
{
  const std::string_view command = info.command;
  return command.size() >= 2 && command.front() == '[' && command.back() == ']';
}

// The core that holds every processor of set, or null.
plix_obj_t core_of(plix_topology_t topology, const plix_cpuset_t &set)
{
  if (plix_cpuset_iszero(&set))
    return nullptr;
  const plix_obj_t root = plix_get_top_obj(topology);
  if (!plix_cpuset_isincluded(&set, &root->cpuset))
    return nullptr;
  const unsigned depth = plix_get_type_depth(topology, PLIX_OBJ_CORE);
  plix_obj_t obj = root;
  // Down the tree to the smallest object holding the set.
  for (bool moved = true; moved;) {
    moved = false;
    for (unsigned i = 0; i < obj->arity; i++)
      if (plix_cpuset_isincluded(&set, &obj->children[i]->cpuset)) {
        obj = obj->children[i];
        moved = true;
        break;
      }
  }
  for (plix_obj_t up = obj; up; up = up->father)
    if (up->type == PLIX_OBJ_CORE)
      return up;
  // A tree without cores: one processor stands for its core.
  if (depth == (unsigned)PLIX_TYPE_DEPTH_UNKNOWN && obj->type == PLIX_OBJ_PROC)
    return obj;
  return nullptr;
}

std::string node_list(const std::set<unsigned> &nodes)
{
  std::string out;
  for (unsigned node : nodes) {
    if (!out.empty())
      out += ',';
    out += std::to_string(node);
  }
  return out;
}

// The nodes whose processors binding touches.
std::set<unsigned> local_nodes(plix_topology_t topology, const plix_cpuset_t &binding)
{
  std::set<unsigned> nodes;
  const unsigned depth = plix_get_type_depth(topology, PLIX_OBJ_NODE);
  const unsigned n = plix_get_depth_nbobjs(topology, depth);
  for (unsigned i = 0; i < n; i++) {
    const plix_obj_t node = plix_get_obj_by_depth(topology, depth, i);
    if (node && node->os_index >= 0 && plix_cpuset_intersects(&node->cpuset, &binding))
      nodes.insert(static_cast<unsigned>(node->os_index));
  }
  return nodes;
}

void remote_memory(plix_topology_t topology, const plix_process_info &info, std::vector<std::string> &out)
{
  if (!info.has_memory || !info.has_binding)
    return;
  const std::set<unsigned> local = local_nodes(topology, info.binding);
  if (local.empty())
    return; // a tree without nodes: nothing is remote
  unsigned long long total = 0, remote = 0;
  std::set<unsigned> remote_nodes;
  for (unsigned node = 0; node < info.nb_memory_nodes; node++) {
    const unsigned long long pages = info.memory_pages[node];
    total += pages;
    if (pages && !local.count(node)) {
      remote += pages;
      remote_nodes.insert(node);
    }
  }
  if (!total || remote * 2 <= total)
    return;
  out.push_back("remote memory: " + std::to_string(info.pid) + " has " +
                std::to_string(remote * 100 / total) + "% of its pages on nodes " + node_list(remote_nodes) +
                " away from its binding on node " + node_list(local));
}

} // namespace

std::vector<std::string> findings(plix_topology_t topology, const std::vector<const Process *> &processes)
{
  std::vector<std::string> out;
  plix_cpuset_t allowed;
  plix_topology_get_allowed_cpuset(topology, &allowed);

  // Who is bound within each core: the processes, each once, in order.
  std::map<plix_obj_t, std::vector<int>> on_core;
  std::vector<plix_obj_t> cores_in_order;
  for (const Process *process : processes) {
    const plix_process_info &info = *process->self.info;
    if (kernel_thread(info))
      continue;
    std::vector<const Entry *> entries{&process->self};
    for (const Entry &thread : process->threads)
      entries.push_back(&thread);
    for (const Entry *entry : entries) {
      if (!entry->info->has_binding)
        continue;
      const plix_obj_t core = core_of(topology, entry->info->binding);
      if (!core)
        continue;
      auto [it, fresh] = on_core.try_emplace(core);
      if (fresh)
        cores_in_order.push_back(core);
      if (std::find(it->second.begin(), it->second.end(), info.pid) == it->second.end())
        it->second.push_back(info.pid);
    }
  }
  for (plix_obj_t core : cores_in_order) {
    const std::vector<int> &pids = on_core[core];
    for (size_t a = 0; a < pids.size(); a++)
      for (size_t b = a + 1; b < pids.size(); b++)
        out.push_back("overlap: " + std::to_string(pids[a]) + " " + std::to_string(pids[b]) + " share " +
                      object_name(core));
  }

  for (const Process *process : processes) {
    const plix_process_info &info = *process->self.info;
    if (kernel_thread(info) || !info.has_binding)
      continue;
    const bool bound = !plix_cpuset_isequal(&info.binding, &allowed);
    if (bound)
      remote_memory(topology, info, out);
    plix_cpuset_t outside = info.binding;
    plix_cpuset_clearset(&outside, &allowed);
    if (!plix_cpuset_iszero(&outside)) {
      std::string names;
      for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++)
        if (plix_cpuset_isset(&outside, cpu))
          names += (names.empty() ? "P#" : " P#") + std::to_string(cpu);
      out.push_back("outside allowed: " + std::to_string(info.pid) + " bound to " + names +
                    " outside the allowed set");
    }
  }
  return out;
}

int write_check(const Request &request, const std::vector<const Process *> &processes)
{
  const std::vector<std::string> lines = findings(request.topology, processes);
  std::string out;
  for (const std::string &line : lines)
    out += line + '\n';
  const int status = tool::finish_output(tool::write(stdout, out));
  if (status)
    return 1;
  return lines.empty() ? 0 : 2;
}

} // namespace plixps
