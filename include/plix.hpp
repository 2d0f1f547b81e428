/*
 * plix for C++20: a header-only layer over the C interface of <topology.h>.
 *
 * It adds no state of its own and calls nothing but the C functions:
 *   plix::topology   owns one context (init in the constructor, destroy in
 *                    the destructor; move-only); configuration and loading
 *                    throw plix::error when the library refuses.
 *   plix::cpuset     a value type over plix_cpuset_t with set operators,
 *                    text conversion both ways and iteration over its CPUs.
 *   ranges           topo.objects_at_depth(d), topo.objects_of_type(t),
 *                    plix::children(obj) and plix::cousins(obj), all usable
 *                    in range-for.
 * Objects stay what the C interface hands out, plix_obj_t pointers owned by
 * the topology: they are valid until it is loaded again or destroyed.
 */
#ifndef PLIX_HPP
#define PLIX_HPP

/* The header is C++20 (std::span, <bit>). Under an older standard it says
 * so once and declares nothing, so that this is the first error and no page
 * of template errors follows. */
#if !defined(__cplusplus)
#error "plix.hpp is the C++20 interface of plix; C programs include <topology.h>"
#elif (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 202002L
#error "plix.hpp needs C++20 or later: compile with -std=c++20 (CMake: link plix::plix, which asks for it)"
#else

#include "topology.h"
#include "topology/cpuset.hpp"
#include "topology/objects.hpp"

#include <bit>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plix {

/* ---------------------------------------------------------------- topology */

class topology {
public:
  topology()
  {
    if (plix_topology_init(&topology_) != 0 || !topology_) {
      topology_ = nullptr;
      throw error("plix_topology_init", "cannot create a topology context", errno);
    }
  }
  ~topology()
  {
    plix_topology_destroy(topology_);
  }
  topology(topology &&other) noexcept : topology_(std::exchange(other.topology_, nullptr)) {}
  topology &operator=(topology &&other) noexcept
  {
    if (this != &other) {
      plix_topology_destroy(topology_);
      topology_ = std::exchange(other.topology_, nullptr);
    }
    return *this;
  }
  topology(const topology &) = delete;
  topology &operator=(const topology &) = delete;

  /* Configuration: recorded now, applied by the next load(). */

  /* Selects a synthetic description such as "sockets:2 cores:2 procs:2".
   * When the library refuses it (after writing its reason on standard
   * error), this throws and the next load would discover the machine. */
  topology &set_synthetic(std::string_view description)
  {
    const std::string terminated(description);
    if (terminated.size() != std::strlen(terminated.c_str()))
      throw error("plix_topology_set_synthetic", "the description contains a NUL character");
    if (plix_topology_set_synthetic(handle("plix_topology_set_synthetic"), terminated.c_str()) != 0)
      throw error("plix_topology_set_synthetic", "description refused: \"" + terminated + "\"");
    return *this;
  }
  topology &set_flags(unsigned long flags)
  {
    run("plix_topology_set_flags", [&](plix_topology_t t) { return plix_topology_set_flags(t, flags); });
    return *this;
  }
  /* System and Proc objects cannot be ignored: those calls throw. */
  topology &ignore_type(object_type type)
  {
    run("plix_topology_ignore_type", [&](plix_topology_t t) { return plix_topology_ignore_type(t, type); });
    return *this;
  }
  topology &ignore_type_keep_structure(object_type type)
  {
    run("plix_topology_ignore_type_keep_structure",
        [&](plix_topology_t t) { return plix_topology_ignore_type_keep_structure(t, type); });
    return *this;
  }
  topology &ignore_all_keep_structure()
  {
    run("plix_topology_ignore_all_keep_structure",
        [&](plix_topology_t t) { return plix_topology_ignore_all_keep_structure(t); });
    return *this;
  }
  /* Where the Linux discovery reads /sys and /proc from, instead of /. */
  topology &set_fsys_root(const std::string &path)
  {
    run("plix_topology_set_fsys_root",
        [&](plix_topology_t t) { return plix_topology_set_fsys_root(t, path.c_str()); });
    return *this;
  }
  /* The next load of the machine copies the files it reads below dir (new or
     empty); that load throws when the copy could not be written whole. */
  topology &set_capture_dir(const std::string &dir)
  {
    run("plix_topology_set_capture_dir",
        [&](plix_topology_t t) { return plix_topology_set_capture_dir(t, dir.c_str()); });
    return *this;
  }

  /* Writes the node's cache file of this context's root now (the tree is
     not changed) and gives its path; throws with the call's errno. */
  std::string write_cache()
  {
    // Each call writes the file: a second one only for a path past the first buffer.
    std::string path(4096, '\0');
    int n = 0;
    for (int attempt = 0; attempt < 2; attempt++) {
      run("plix_topology_write_cache", [&](plix_topology_t t) {
        n = plix_topology_write_cache(t, path.data(), path.size());
        return n < 0 ? -1 : 0;
      });
      if (static_cast<size_t>(n) < path.size())
        break;
      path.assign(static_cast<size_t>(n) + 1, '\0');
    }
    path.resize(static_cast<size_t>(n));
    return path;
  }

  /* The JSON document at path (read now), or in text, as the source of the
     next load, as set_synthetic selects a description. */
  topology &set_json(const std::string &path)
  {
    run(
        "plix_topology_set_json", [&](plix_topology_t t) { return plix_topology_set_json(t, path.c_str()); },
        path + ": ");
    return *this;
  }
  topology &set_json_buffer(std::string_view text)
  {
    run("plix_topology_set_json_buffer",
        [&](plix_topology_t t) { return plix_topology_set_json_buffer(t, text.data(), text.size()); });
    return *this;
  }

  /* Throws when the load fails: with ENOENT when it finds no processor, with
     EINVAL and what is wrong for a malformed document; the topology then as
     never loaded. */
  topology &load()
  {
    plix_topology_t t = handle("plix_topology_load");
    errno = 0;
    if (plix_topology_load(t) != 0) {
      const int code = errno;
      const char *why = plix_topology_get_json_error(t);
      throw error("plix_topology_load", why ? why : code ? std::strerror(code) : "refused", code);
    }
    return *this;
  }

  /* The JSON document of the loaded topology. */
  std::string to_json() const
  {
    char *buffer = nullptr;
    std::size_t length = 0;
    run("plix_topology_export_json",
        [&](plix_topology_t t) { return plix_topology_export_json(t, 0, &buffer, &length); });
    try {
      std::string text(buffer, length);
      plix_free_buffer(buffer);
      return text;
    } catch (...) {
      plix_free_buffer(buffer);
      throw;
    }
  }

  /* Queries on the loaded topology. */

  struct plix_topology_info info() const
  {
    struct plix_topology_info result {};
    run("plix_topology_get_info", [&](plix_topology_t t) { return plix_topology_get_info(t, &result); });
    return result;
  }
  /* Number of levels. */
  unsigned depth() const
  {
    return info().depth;
  }
  /* The depth of type, or PLIX_TYPE_DEPTH_UNKNOWN (-1) / PLIX_TYPE_DEPTH_MULTIPLE (-2). */
  int type_depth(object_type type) const
  {
    return static_cast<int>(plix_get_type_depth(handle("plix_get_type_depth"), type));
  }
  /* The type of a level; PLIX_OBJ_TYPE_NONE (8) past the last level. */
  object_type depth_type(unsigned depth) const
  {
    return plix_get_depth_type(handle("plix_get_depth_type"), depth);
  }
  unsigned width(unsigned depth) const
  {
    return plix_get_depth_nbobjs(handle("plix_get_depth_nbobjs"), depth);
  }
  /* The index-th object of a level, NULL when there is none. */
  object object_at(unsigned depth, unsigned index) const
  {
    return plix_get_obj_by_depth(handle("plix_get_obj_by_depth"), depth, index);
  }
  object root() const
  {
    return plix_get_top_obj(handle("plix_get_top_obj"));
  }

  /* One level, left to right; empty past the last level. */
  cousin_range objects_at_depth(unsigned depth) const
  {
    return cousin_range(object_at(depth, 0));
  }
  /* Every object of a type, level by level from the root down. */
  type_range objects_of_type(object_type type) const
  {
    return type_range(handle("plix_get_depth_type"), type);
  }

  /* n items spread evenly over the subtree of from (the root by default),
   * one set per item, as plix_distribute computes them. */
  std::vector<cpuset> distribute(std::size_t n, object from = nullptr) const
  {
    if (n > static_cast<std::size_t>(INT_MAX))
      throw error("plix_distribute", "too many items: at most " + std::to_string(INT_MAX));
    plix_topology_t t = handle("plix_distribute");
    if (!from)
      from = plix_get_top_obj(t);
    std::vector<plix_cpuset_t> sets(n);
    plix_distribute(t, from, sets.data(), static_cast<int>(n));
    return std::vector<cpuset>(sets.begin(), sets.end());
  }

  /* Binds the current process or thread (PLIX_CPUBIND_PROCESS,
   * PLIX_CPUBIND_THREAD, optionally with PLIX_CPUBIND_STRICT). */
  void bind(const cpuset &set, int policy = 0) const
  {
    run(
        "plix_set_cpubind", [&](plix_topology_t t) { return plix_set_cpubind(t, &set.native(), policy); },
        set.to_string() + ": ");
  }

  /* The current binding of the process or thread (the policy as for bind),
   * as the system has it. */
  cpuset binding(int policy = 0) const
  {
    plix_cpuset_t set;
    run("plix_get_cpubind", [&](plix_topology_t t) { return plix_get_cpubind(t, &set, policy); });
    return cpuset(set);
  }

  /* Where the calling thread last ran (policy 0 or PLIX_CPUBIND_THREAD), or
   * with PLIX_CPUBIND_PROCESS the threads of the calling process; of process
   * pid with last_cpu_location(pid, policy). */
  cpuset last_cpu_location(int policy = 0) const
  {
    plix_cpuset_t set;
    run("plix_get_last_cpu_location",
        [&](plix_topology_t t) { return plix_get_last_cpu_location(t, &set, policy); });
    return cpuset(set);
  }
  cpuset last_cpu_location(int pid, int policy) const
  {
    plix_cpuset_t set;
    run("plix_get_proc_last_cpu_location",
        [&](plix_topology_t t) { return plix_get_proc_last_cpu_location(t, pid, &set, policy); });
    return cpuset(set);
  }

  /* One process or thread of processes(): thread records follow their
   * process in its threads. binding is empty when has_binding is false,
   * last_cpu -1 when unknown, memory (pages by node) empty unless asked
   * and readable. */
  struct process {
    int pid = 0;
    std::string command;
    bool has_binding = false;
    cpuset binding;
    int last_cpu = -1;
    std::vector<unsigned long long> memory;
    std::vector<process> threads;
  };

  /* The processes of the system (flags PLIX_PROCESSES_*), as
   * plix_get_processes reads them. */
  std::vector<process> processes(int flags = 0) const
  {
    plix_process_info *list = nullptr;
    unsigned count = 0;
    run("plix_get_processes", [&](plix_topology_t t) { return plix_get_processes(t, flags, &list, &count); });
    std::vector<process> out;
    try {
      for (unsigned i = 0; i < count; i++) {
        const plix_process_info &r = list[i];
        process p;
        p.pid = r.pid;
        p.command = r.command;
        p.has_binding = r.has_binding != 0;
        p.binding = cpuset(r.binding);
        p.last_cpu = r.last_cpu;
        if (r.has_memory)
          p.memory.assign(r.memory_pages, r.memory_pages + r.nb_memory_nodes);
        if (r.is_thread && !out.empty() && out.back().pid == r.process)
          out.back().threads.push_back(std::move(p));
        else
          out.push_back(std::move(p));
      }
    } catch (...) {
      plix_free_processes(list, count);
      throw;
    }
    plix_free_processes(list, count);
    return out;
  }

  /* What this process may use, as the last load found it: its processors,
   * its memory nodes (node numbers), and its CPU time in processors (-1 for
   * no limit). Without PLIX_FLAGS_WHOLE_SYSTEM the tree holds that part only. */
  cpuset allowed_cpuset() const
  {
    plix_cpuset_t set;
    run("plix_topology_get_allowed_cpuset",
        [&](plix_topology_t t) { return plix_topology_get_allowed_cpuset(t, &set); });
    return cpuset(set);
  }
  cpuset allowed_nodeset() const
  {
    plix_cpuset_t set;
    run("plix_topology_get_allowed_nodeset",
        [&](plix_topology_t t) { return plix_topology_get_allowed_nodeset(t, &set); });
    return cpuset(set);
  }
  double cpu_quota() const
  {
    return plix_topology_get_cpu_quota(handle("plix_topology_get_cpu_quota"));
  }

  /* The memory nodes beside the tree, in node-number order (with or
   * without processors). */
  std::vector<plix_memory_node_info> memory_nodes() const
  {
    plix_topology_t t = handle("plix_get_nbmemory_nodes");
    const int n = plix_get_nbmemory_nodes(t);
    std::vector<plix_memory_node_info> nodes(n > 0 ? static_cast<std::size_t>(n) : 0);
    for (std::size_t i = 0; i < nodes.size(); i++)
      run("plix_get_memory_node",
          [&](plix_topology_t h) { return plix_get_memory_node(h, static_cast<unsigned>(i), &nodes[i]); });
    return nodes;
  }

  /* The attribute of node (by number) for the best initiators, or for those
   * that cover initiator; std::nullopt where the system does not give it.
   * Other refusals (a node not in the list) throw. */
  std::optional<unsigned long long> memattr(unsigned node, plix_memattr_t attr) const
  {
    return memattr_for(node, attr, nullptr);
  }
  std::optional<unsigned long long> memattr(unsigned node, plix_memattr_t attr, const cpuset &initiator) const
  {
    return memattr_for(node, attr, &initiator.native());
  }

  /* The nodes (numbers) whose set covers cpus or lies within it;
   * PLIX_LOCAL_MEMORY_ALL adds every node. */
  cpuset local_memory_nodes(const cpuset &cpus, int flags = 0) const
  {
    plix_nodeset_t nodes;
    run(
        "plix_get_local_memory_nodes",
        [&](plix_topology_t t) { return plix_get_local_memory_nodes(t, &cpus.native(), flags, &nodes); },
        cpus.to_string() + ": ");
    return cpuset(nodes);
  }

  /* The best node for attr among the local nodes of initiator (of the whole
   * tree without one) and its value; std::nullopt when none has the
   * attribute. */
  std::optional<std::pair<unsigned, unsigned long long>> best_memory_node(plix_memattr_t attr) const
  {
    return best_for(attr, nullptr);
  }
  std::optional<std::pair<unsigned, unsigned long long>> best_memory_node(plix_memattr_t attr,
                                                                          const cpuset &initiator) const
  {
    return best_for(attr, &initiator.native());
  }

  /* The processors kept apart from the scheduler's balancing, and those the
   * machine has offline, as the last load found them. */
  cpuset isolated_cpuset() const
  {
    plix_cpuset_t set;
    run("plix_topology_get_isolated_cpuset",
        [&](plix_topology_t t) { return plix_topology_get_isolated_cpuset(t, &set); });
    return cpuset(set);
  }
  cpuset offline_cpuset() const
  {
    plix_cpuset_t set;
    run("plix_topology_get_offline_cpuset",
        [&](plix_topology_t t) { return plix_topology_get_offline_cpuset(t, &set); });
    return cpuset(set);
  }

  /* Cuts the loaded tree down to the processors of cpus
   * (PLIX_RESTRICT_KEEP_IO in flags keeps the devices and nodes that would
   * go); an error leaves it as it was. Objects of the old tree that went are
   * no longer valid. */
  topology &restrict_to(const cpuset &cpus, unsigned long flags = 0)
  {
    run(
        "plix_topology_restrict",
        [&](plix_topology_t t) { return plix_topology_restrict(t, &cpus.native(), flags); },
        cpus.to_string() + ": ");
    return *this;
  }

  plix_topology_t native() const noexcept
  {
    return topology_;
  }

private:
  /* The context, or a clear error for a handle whose context was moved away. */
  plix_topology_t handle(const char *call) const
  {
    if (!topology_)
      throw error(call, "the topology was moved from");
    return topology_;
  }
  /* Calls f on the context; a non-zero result becomes an error with the
   * errno text when the call set errno, else "refused". */
  template <class F>
  void run(const char *call, F &&f, const std::string &context = {}) const
  {
    plix_topology_t t = handle(call);
    errno = 0;
    if (f(t) != 0) {
      const int code = errno;
      throw error(call, context + (code ? std::strerror(code) : "refused"), code);
    }
  }

  std::optional<unsigned long long> memattr_for(unsigned node, plix_memattr_t attr,
                                                const plix_cpuset_t *initiator) const
  {
    plix_topology_t t = handle("plix_get_memattr");
    unsigned long long value = 0;
    errno = 0;
    if (plix_get_memattr(t, node, attr, initiator, &value) == 0)
      return value;
    if (errno == ENOENT)
      return std::nullopt;
    const int code = errno;
    throw error("plix_get_memattr", "node " + std::to_string(node) + ": " + std::strerror(code), code);
  }
  std::optional<std::pair<unsigned, unsigned long long>> best_for(plix_memattr_t attr,
                                                                  const plix_cpuset_t *initiator) const
  {
    plix_topology_t t = handle("plix_get_best_memory_node");
    unsigned node = 0;
    unsigned long long value = 0;
    errno = 0;
    if (plix_get_best_memory_node(t, attr, initiator, &node, &value) == 0)
      return std::pair<unsigned, unsigned long long>(node, value);
    if (errno == ENOENT)
      return std::nullopt;
    const int code = errno;
    throw error("plix_get_best_memory_node", std::strerror(code), code);
  }

  plix_topology_t topology_ = nullptr;
};

} // namespace plix

#endif /* C++20 */

#endif /* PLIX_HPP */
