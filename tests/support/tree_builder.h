// Building topology trees by hand and describing them compactly, so that
// tests can state a whole tree in one readable string.
//
// Tree text: each object as Name#os_index{cpu list}, its children inside
// [...] separated by blanks, e.g. "System{0-3}[Socket#0{0-1}[P#0{0} P#1{1}]]".
// Names: System, Machine, Node, Socket, Core, P (processor), L<depth> for a
// cache, Misc<depth>; "#os_index" is left out when os_index is -1.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "core/internal.h"

namespace plix_test {

plix_cpuset_t cpus(std::initializer_list<unsigned> list);
plix_cpuset_t cpu_range(unsigned first, unsigned last);
plix_cpuset_t full_set();

// "0-3,5,7-8"; "" for the empty set.
std::string cpu_list(const plix_cpuset_t &set);

// The set as plix_cpuset_snprintf writes it, e.g. "0x0000000f".
std::string set_text(const plix_cpuset_t &set);

// A new object as a back end makes it: the set, and for caches and Misc
// objects the attribute depth; memory_kB goes to caches and NUMA nodes.
plix_obj_t new_obj(plix_obj_type_t type, int os_index, const plix_cpuset_t &set, unsigned attr_depth = 0,
                   unsigned memory_kB = 0);

// new_obj, then plix_add_object.
void add(plix_topology_t topology, plix_obj_type_t type, int os_index, const plix_cpuset_t &set,
         unsigned attr_depth = 0, unsigned memory_kB = 0);

// Releases an object that no context holds, through the library: it goes
// as a Misc object to a context that ignores Misc objects. DMI strings are
// not released (tests point them at literals).
void release_object(plix_obj_t obj);

// The object's own label, without its children.
std::string label(plix_obj_t obj);

// The subtree of obj through first_child / next_sibling, which is all there
// is while a back end inserts objects and stays valid after a load.
std::string tree(plix_obj_t obj);

// The subtree of the context's root.
std::string tree(plix_topology_t topology);

// The levels of a loaded context: labels of each level separated by blanks,
// levels separated by " | ".
std::string levels(plix_topology_t topology);

// Every property that a load promises, checked from the raw fields: links,
// children arrays, set inclusion and sibling order, the levels with their
// cousin links and NULL slots, type depths, and (unless told otherwise) that
// the root's set is the union of the processors' sets.
::testing::AssertionResult loaded_consistently(plix_topology_t topology, bool root_is_union_of_procs = true);

// Whether the context answers every query as a context never loaded does:
// one level holding a root over every processor, no type at any other
// depth, nothing left out, no processor kinds, everything allowed, and no
// binding hooks. A load that fails must leave it so.
::testing::AssertionResult as_never_loaded(plix_topology_t topology);

// A context that is destroyed with the object. A discovery given to
// load_with replaces the back end for every later load of this context; an
// empty one gives the back end back.
class Context {
public:
  using Discovery = std::function<void(plix_topology_t)>;

  Context();
  ~Context();
  Context(const Context &) = delete;
  Context &operator=(const Context &) = delete;

  plix_topology_t get() const
  {
    return topology_;
  }
  operator plix_topology_t() const
  {
    return topology_;
  }
  plix_topology_t operator->() const
  {
    return topology_;
  }

  int load();
  int load_with(Discovery discovery);

private:
  static void trampoline(plix_topology_t topology, void *data);

  plix_topology_t topology_ = nullptr;
  Discovery discovery_;
};

// Environment variables, set and removed portably; the previous state is
// restored when the guard goes.
class EnvGuard {
public:
  explicit EnvGuard(const char *name);
  ~EnvGuard();
  EnvGuard(const EnvGuard &) = delete;
  EnvGuard &operator=(const EnvGuard &) = delete;

  void set(const char *value);
  void unset();

private:
  std::string name_;
  bool had_value_ = false;
  std::string old_value_;
};

void set_env(const char *name, const char *value);
void unset_env(const char *name);

} // namespace plix_test
