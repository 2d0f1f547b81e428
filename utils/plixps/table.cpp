// The process table grouped by process, each binding named in the tree's
// terms, and the selection of what plixps shows.
#include "plixps/table.h"

#include <topology/helper.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace plixps {

namespace {

// Adds the names of the objects that cover set exactly, below obj, caches
// replaced by what they hold: a cache is not where work is placed.
void name_objects(plix_obj_t obj, std::string &out)
{
  // A cache with children adds no name of its own; the recursion goes through nested caches, so an
  // L2 over an L1 over one core yields just the core's name. A cache without children falls
  // through and is named itself, so its processors are not lost.
  if (obj->type == PLIX_OBJ_CACHE && obj->arity) {
    for (unsigned i = 0; i < obj->arity; i++)
      name_objects(obj->children[i], out);
    return;
  }
  // One blank separates names, and write_json splits the string at blanks again, so a name must
  // not contain one.
  if (!out.empty())
    out += ' ';
  out += object_name(obj);
}

void add_processor_names(const plix_cpuset_t &set, std::string &out)
{
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++) {
    if (!plix_cpuset_isset(&set, cpu))
      continue;
    if (!out.empty())
      out += ' ';
    out += "P#" + std::to_string(cpu);
  }
}

} // namespace

std::string object_name(plix_obj_t obj)
{
  std::string name;
  // A processor with os_index 5 becomes "P#5"; a cache of depth 2 whose os_index is -1 stays "L2".
  switch (obj->type) {
  case PLIX_OBJ_NODE:
    name = "Node";
    break;
  case PLIX_OBJ_PROC:
    name = "P";
    break;
  case PLIX_OBJ_MISC:
    name = "Misc" + std::to_string(obj->attr ? obj->attr->misc.depth : 0);
    break;
  case PLIX_OBJ_CACHE:
    name = "L" + std::to_string(obj->attr ? obj->attr->cache.depth : 0);
    break;
  default:
    name = plix_obj_type_string(obj->type);
  }
  // The root is one: plixinfo shows no number for it.
  if (obj->os_index != -1 && obj->type != PLIX_OBJ_SYSTEM)
    name += "#" + std::to_string(obj->os_index);
  return name;
}

std::string set_text(const plix_cpuset_t &set)
{
  char text[32 * 9 + 1]; // every word and its comma
  plix_cpuset_snprintf(text, sizeof text, &set);
  return text;
}

std::string name_set(plix_topology_t topology, const plix_cpuset_t &set)
{
  std::string out;
  const plix_obj_t root = plix_get_top_obj(topology);
  // Splits the set at the root's processors, since no object can name those beyond the tree. With
  // a root of 0-3 and a set of 2-5, objects name 2-3 and the rest follows as "P#4 P#5".
  plix_cpuset_t inside = set, outside = set;
  plix_cpuset_andset(&inside, &root->cpuset);
  plix_cpuset_clearset(&outside, &root->cpuset);
  if (!plix_cpuset_iszero(&inside)) {
    // As many objects as processors at most.
    std::vector<plix_obj_t> objs(PLIX_CPUSET_MAX_CPUS);
    const int n = plix_get_cpuset_objs(topology, &inside, objs.data(), static_cast<int>(objs.size()));
    for (int i = 0; i < n; i++)
      name_objects(objs[static_cast<size_t>(i)], out);
  }
  add_processor_names(outside, out);
  return out;
}

int Table::read(plix_topology_t topology, int flags)
{
  if (plix_get_processes(topology, flags, &list_, &count_) != 0)
    return -1;
  for (unsigned i = 0; i < count_; i++) {
    const plix_process_info &info = list_[i];
    // The entry points into list_, so it is valid only as long as that array.
    Entry entry{&info, info.has_binding ? name_set(topology, info.binding) : "-"};
    // Threads are matched with the last process only, so their records must directly follow its
    // own. A thread that comes first or after another process gets an element of its own.
    if (!info.is_thread || processes.empty() || processes.back().self.info->pid != info.process)
      processes.push_back({std::move(entry), {}});
    else
      processes.back().threads.push_back(std::move(entry));
  }
  return 0;
}

std::vector<const Process *> select(const Request &request, const Table &table)
{
  plix_cpuset_t allowed;
  plix_topology_get_allowed_cpuset(request.topology, &allowed);
  // The binding is cut to the part before the comparison: with part and allowed set both 0-3, a
  // binding of 0-7 does not count as bound, nor does one of 4-7, which misses the part.
  auto bound = [&](const Entry &entry) {
    if (!entry.info->has_binding)
      return false;
    plix_cpuset_t binding = entry.info->binding;
    if (request.part) {
      if (!plix_cpuset_intersects(&binding, request.part))
        return false;
      plix_cpuset_andset(&binding, request.part);
    }
    return !plix_cpuset_isequal(&binding, &allowed);
  };
  // A pid or name match is enough by itself: bindings and request.all are then not consulted.
  const bool chosen = !request.pids.empty() || !request.names.empty();
  std::vector<const Process *> out;
  for (const Process &process : table.processes) {
    if (chosen) {
      const int pid = process.self.info->pid;
      const std::string_view command = process.self.info->command;
      const bool by_pid = std::find(request.pids.begin(), request.pids.end(), pid) != request.pids.end();
      const bool by_name =
          std::any_of(request.names.begin(), request.names.end(),
                      [&](const std::string &name) { return command.find(name) != std::string_view::npos; });
      if (!by_pid && !by_name)
        continue;
    } else if (!request.all && !bound(process.self) &&
               std::none_of(process.threads.begin(), process.threads.end(), bound)) {
      continue;
    }
    // The result points into table.processes, so the table must outlive it unchanged.
    out.push_back(&process);
  }
  return out;
}

} // namespace plixps
