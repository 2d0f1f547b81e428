/*
 * Builds topology objects by hand, renders trees and levels as text, and tests a context's raw
 * fields against the rules a load keeps. Sets from the small helpers go through new_obj and add
 * into the library, while cpu_list and label supply the pieces that tree and levels join. Checker
 * follows the links first, gathering objects and the processor union, then holds the level arrays
 * against what it gathered. Context owns a topology and the discovery function the library calls
 * back into; EnvGuard saves one environment variable and puts it back.
 */
#include "tree_builder.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace plix_test {

plix_cpuset_t cpus(std::initializer_list<unsigned> list)
{
  plix_cpuset_t set;
  plix_cpuset_zero(&set);
  for (unsigned cpu : list)
    plix_cpuset_set(&set, cpu);
  return set;
}

// Both ends are included: 2 and 4 give {2,3,4}. A first above last gives the empty set.
plix_cpuset_t cpu_range(unsigned first, unsigned last)
{
  plix_cpuset_t set;
  plix_cpuset_zero(&set);
  for (unsigned cpu = first; cpu <= last; cpu++)
    plix_cpuset_set(&set, cpu);
  return set;
}

plix_cpuset_t full_set()
{
  plix_cpuset_t set;
  plix_cpuset_fill(&set);
  return set;
}

// Finds runs of set bits and prints each as a single number or as first-last. For {0,1,2,3,5} the
// run from 0 stops at last = 3 and gives "0-3"; the scan resumes at 4, skips it, and adds ",5".
std::string cpu_list(const plix_cpuset_t &set)
{
  std::string out;
  unsigned cpu = 0;
  while (cpu < PLIX_CPUSET_MAX_CPUS) {
    if (!plix_cpuset_isset(&set, cpu)) {
      cpu++;
      continue;
    }
    unsigned last = cpu;
    // The bound is tested before the bit, so a run reaching the final processor ends without
    // asking for one past it.
    while (last + 1 < PLIX_CPUSET_MAX_CPUS && plix_cpuset_isset(&set, last + 1))
      last++;
    if (!out.empty())
      out += ",";
    out += std::to_string(cpu);
    if (last != cpu)
      out += "-" + std::to_string(last);
    cpu = last + 1;
  }
  return out;
}

std::string set_text(const plix_cpuset_t &set)
{
  char text[PLIX_CPUSET_STRING_LENGTH + 1];
  plix_cpuset_snprintf(text, sizeof text, &set);
  return text;
}

// Fills the attribute fields that belong to the type. Machine and System objects take memory_kB
// too; for a type that falls to the default, such as Socket, attr_depth and memory_kB are dropped.
plix_obj_t new_obj(plix_obj_type_t type, int os_index, const plix_cpuset_t &set, unsigned attr_depth,
                   unsigned memory_kB)
{
  plix_obj_t obj = plix_alloc_object(type, os_index);
  obj->cpuset = set;
  switch (type) {
  case PLIX_OBJ_CACHE:
    obj->attr->cache.depth = attr_depth;
    obj->attr->cache.memory_kB = memory_kB;
    break;
  case PLIX_OBJ_MISC:
    obj->attr->misc.depth = attr_depth;
    break;
  case PLIX_OBJ_NODE:
    obj->attr->node.memory_kB = memory_kB;
    obj->attr->node.huge_page_free = 0;
    break;
  case PLIX_OBJ_MACHINE:
  case PLIX_OBJ_SYSTEM:
    // Null strings here mean a test that wants DMI names sets them on the returned object.
    obj->attr->machine.dmi_board_vendor = nullptr;
    obj->attr->machine.dmi_board_name = nullptr;
    obj->attr->machine.memory_kB = memory_kB;
    obj->attr->machine.huge_page_free = 0;
    obj->attr->machine.huge_page_size_kB = 0;
    break;
  default:
    break;
  }
  return obj;
}

void add(plix_topology_t topology, plix_obj_type_t type, int os_index, const plix_cpuset_t &set,
         unsigned attr_depth, unsigned memory_kB)
{
  plix_add_object(topology, new_obj(type, os_index, set, attr_depth, memory_kB));
}

// The object must not be used afterwards: its type is overwritten and the library takes it over.
void release_object(plix_obj_t obj)
{
  plix_topology_t topology;
  if (plix_topology_init(&topology) != 0)
    return;
  // Must come before the add, since it is what makes the context drop the object instead of
  // linking it into its tree.
  plix_topology_ignore_type(topology, PLIX_OBJ_MISC);
  obj->type = PLIX_OBJ_MISC;
  plix_add_object(topology, obj);
  plix_topology_destroy(topology);
}

// A cache of depth 2 over processors 0 and 1 with os_index -1 becomes "L2{0-1}"; socket 1 over 2
// and 3 becomes "Socket#1{2-3}".
std::string label(plix_obj_t obj)
{
  std::string out;
  switch (obj->type) {
  case PLIX_OBJ_SYSTEM:
    out = "System";
    break;
  case PLIX_OBJ_MACHINE:
    out = "Machine";
    break;
  case PLIX_OBJ_NODE:
    out = "Node";
    break;
  case PLIX_OBJ_SOCKET:
    out = "Socket";
    break;
  case PLIX_OBJ_CACHE:
    out = "L" + std::to_string(obj->attr->cache.depth);
    break;
  case PLIX_OBJ_CORE:
    out = "Core";
    break;
  case PLIX_OBJ_PROC:
    out = "P";
    break;
  case PLIX_OBJ_MISC:
    out = "Misc" + std::to_string(obj->attr->misc.depth);
    break;
  // A type without a name here is shown by its number, so a failure message can still tell it
  // apart.
  default:
    out = "Type" + std::to_string(static_cast<int>(obj->type));
    break;
  }
  // A System object goes without its index even when it has one.
  if (obj->type != PLIX_OBJ_SYSTEM && obj->os_index != -1)
    out += "#" + std::to_string(obj->os_index);
  return out + "{" + cpu_list(obj->cpuset) + "}";
}

// Depth-first: the label, then the children's subtrees in sibling order. A leaf gets no brackets.
std::string tree(plix_obj_t obj)
{
  std::string out = label(obj);
  if (obj->first_child) {
    out += "[";
    for (plix_obj_t child = obj->first_child; child; child = child->next_sibling) {
      if (child != obj->first_child)
        out += " ";
      out += tree(child);
    }
    out += "]";
  }
  return out;
}

std::string tree(plix_topology_t topology)
{
  return tree(topology->levels[0][0]);
}

// Goes by nb_levels and level_nbobjects, not by the NULL slots. Two sockets under a root read
// "System{0-3} | Socket#0{0-1} Socket#1{2-3}".
std::string levels(plix_topology_t topology)
{
  std::string out;
  for (unsigned d = 0; d < topology->nb_levels; d++) {
    if (d)
      out += " | ";
    for (unsigned i = 0; i < topology->level_nbobjects[d]; i++)
      out += (i ? " " : "") + label(topology->levels[d][i]);
  }
  return out;
}

namespace {

// Caches and Misc objects count as the same type only at equal attribute depth, so an L1 and an L2
// may not share a level.
bool equal_type(plix_obj_t a, plix_obj_t b)
{
  if (a->type != b->type)
    return false;
  if (a->type == PLIX_OBJ_CACHE)
    return a->attr->cache.depth == b->attr->cache.depth;
  if (a->type == PLIX_OBJ_MISC)
    return a->attr->misc.depth == b->attr->misc.depth;
  return true;
}

// Stops at the first broken rule and leaves its description in why. The walk fills objects and
// procs, which the later steps of check rely on.
struct Checker {
  plix_topology_t topology;
  bool root_is_union_of_procs;
  std::ostringstream why;
  std::vector<plix_obj_t> objects;
  plix_cpuset_t procs;

  // Returns false so that a caller can report and leave in one statement. A null obj marks a fault
  // of the context as a whole.
  bool fail(plix_obj_t obj, const std::string &what)
  {
    why << (obj ? label(obj) + ": " : std::string()) << what;
    return false;
  }

  bool walk(plix_obj_t obj)
  {
    objects.push_back(obj);
    // A bound on the visited objects turns runaway links into a message instead of an endless
    // walk.
    if (objects.size() > 200000)
      return fail(obj, "the tree does not end");
    if (obj->type == PLIX_OBJ_PROC && obj->arity)
      return fail(obj, "a processor has children");
    if (obj->type == PLIX_OBJ_PROC)
      plix_cpuset_orset(&procs, &obj->cpuset);
    // An empty set is accepted on a NUMA node, and on the root, which has no father.
    if (plix_cpuset_iszero(&obj->cpuset) && obj->type != PLIX_OBJ_NODE && obj->father)
      return fail(obj, "empty set on an object that is not a NUMA node");

    unsigned n = 0;
    plix_obj_t prev = nullptr, last_nonempty = nullptr;
    plix_cpuset_t siblings_union;
    plix_cpuset_zero(&siblings_union);
    for (plix_obj_t child = obj->first_child; child; child = child->next_sibling, n++) {
      // Tested before children[n] is read, which keeps the index inside the array: with arity 2, a
      // third child has n = 2 and fails here.
      if (n >= obj->arity)
        return fail(obj, "more children in the list than arity");
      if (obj->children[n] != child)
        return fail(obj, "children[" + std::to_string(n) + "] is not the list's child");
      if (child->father != obj)
        return fail(child, "wrong father");
      if (child->sibling_rank != n)
        return fail(child, "wrong sibling_rank");
      if (child->prev_sibling != prev)
        return fail(child, "wrong prev_sibling");
      if (!plix_cpuset_isincluded(&child->cpuset, &obj->cpuset))
        return fail(child, "set not included in the father's");
      // A child may skip levels, say from depth 1 to depth 3; it just may not sit at or above its
      // father's depth.
      if (child->depth <= obj->depth)
        return fail(child, "not deeper than its father");
      // Sets only shrink after insertion, so non-empty siblings stay
      // disjoint and ordered; a NUMA node emptied by the load may sit
      // anywhere among them.
      if (!plix_cpuset_iszero(&child->cpuset)) {
        // Compared with the last non-empty sibling rather than prev, because an empty set has no
        // first processor to order by. Equal first processors fail as well.
        if (last_nonempty && plix_cpuset_compar_first(&last_nonempty->cpuset, &child->cpuset) >= 0)
          return fail(child, "siblings not ordered by first processor");
        // Order alone does not prove the sets disjoint: {0,2} and {1,2} are ordered by first
        // processor yet share 2.
        if (plix_cpuset_intersects(&siblings_union, &child->cpuset))
          return fail(child, "intersects a previous sibling");
        plix_cpuset_orset(&siblings_union, &child->cpuset);
        last_nonempty = child;
      }
      prev = child;
      if (!walk(child))
        return false;
    }
    // The loop has caught too many children; this catches too few, such as arity 3 with a list of
    // two.
    if (n != obj->arity)
      return fail(obj, "arity " + std::to_string(obj->arity) + " but " + std::to_string(n) + " children");
    // For an object without children prev is still null, so last_child must be null too.
    if (obj->last_child != prev)
      return fail(obj, "wrong last_child");
    if (!n && obj->children)
      return fail(obj, "children array without children");
    return true;
  }

  // The order matters: the load flag, level count and size of level 0 are checked before
  // levels[0][0] is read, and the walk must finish before its results are compared with the
  // levels.
  bool check()
  {
    if (!topology->is_loaded)
      return fail(nullptr, "not loaded");
    if (topology->nb_levels < 1 || topology->nb_levels > PLIX_DEPTH_MAX)
      return fail(nullptr, "nb_levels " + std::to_string(topology->nb_levels));
    if (topology->level_nbobjects[0] != 1)
      return fail(nullptr, "level 0 does not hold one object");
    plix_obj_t root = topology->levels[0][0];
    if (!root || root->type != PLIX_OBJ_SYSTEM || root->father || root->next_sibling || root->prev_sibling ||
        root->depth != 0 || root->logical_index != 0 || root->sibling_rank != 0)
      return fail(root, "not a proper root");

    // The walk only adds to procs, so it has to start empty.
    plix_cpuset_zero(&procs);
    if (!walk(root))
      return false;
    if (root_is_union_of_procs && !plix_cpuset_isequal(&root->cpuset, &procs))
      return fail(root, "root set is not the union of the processors {" + cpu_list(procs) + "}");

    // Levels: every tree object exactly once, in place.
    size_t on_levels = 0;
    // Collects the depths at which each type was seen, to derive the expected type_depth entries
    // below.
    std::map<int, std::set<unsigned>> depths_of_type;
    for (unsigned d = 0; d < topology->nb_levels; d++) {
      unsigned w = topology->level_nbobjects[d];
      if (!w)
        return fail(nullptr, "level " + std::to_string(d) + " is empty");
      // The slot just past the last object must be null; level 0 is exempt.
      if (d && topology->levels[d][w] != nullptr)
        return fail(nullptr, "level " + std::to_string(d) + " lacks its NULL slot");
      for (unsigned i = 0; i < w; i++) {
        plix_obj_t obj = topology->levels[d][i];
        if (!obj)
          return fail(nullptr, "hole in level " + std::to_string(d));
        // Since each object must name the very slot that holds it, no object can pass on two
        // slots.
        if (obj->depth != d || obj->logical_index != i)
          return fail(obj, "wrong depth or logical_index");
        if (obj->prev_cousin != (i ? topology->levels[d][i - 1] : nullptr))
          return fail(obj, "wrong prev_cousin");
        if (obj->next_cousin != (i + 1 < w ? topology->levels[d][i + 1] : nullptr))
          return fail(obj, "wrong next_cousin");
        if (!equal_type(obj, topology->levels[d][0]))
          return fail(obj, "not of the type of its level");
        depths_of_type[obj->type].insert(d);
      }
      on_levels += w;
    }
    // Equal counts, together with the loop below that finds each tree object in its slot, show
    // that the tree and the levels hold the same objects.
    if (on_levels != objects.size())
      return fail(nullptr, std::to_string(objects.size()) + " objects in the tree, " +
                               std::to_string(on_levels) + " on the levels");
    for (plix_obj_t obj : objects)
      if (obj->depth >= topology->nb_levels || obj->logical_index >= topology->level_nbobjects[obj->depth] ||
          topology->levels[obj->depth][obj->logical_index] != obj)
        return fail(obj, "not on the level it names");

    // Types that are absent are checked too. No depth means UNKNOWN, one depth means that depth,
    // and several mean MULTIPLE: caches on levels 2 and 3 give MULTIPLE, processors on level 4
    // alone give 4.
    for (int t = 0; t < PLIX_OBJ_TYPE_NONE; t++) {
      auto it = depths_of_type.find(t);
      int expected = it == depths_of_type.end() ? PLIX_TYPE_DEPTH_UNKNOWN
                     : it->second.size() > 1    ? PLIX_TYPE_DEPTH_MULTIPLE
                                                : static_cast<int>(*it->second.begin());
      if (topology->type_depth[t] != expected)
        return fail(nullptr, "type_depth[" + std::to_string(t) + "] is " +
                                 std::to_string(topology->type_depth[t]) + ", expected " +
                                 std::to_string(expected));
    }
    return true;
  }
};

} // namespace

::testing::AssertionResult loaded_consistently(plix_topology_t topology, bool root_is_union_of_procs)
{
  // The initialisers follow the order of Checker's fields, so reordering those means changing this
  // line.
  Checker checker{topology, root_is_union_of_procs, {}, {}, {}};
  if (checker.check())
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << checker.why.str();
}

::testing::AssertionResult as_never_loaded(plix_topology_t topology)
{
  // Unlike Checker, this gathers every mismatch it finds, so one failure lists them together.
  std::ostringstream why;
  if (topology->is_loaded)
    why << "is_loaded; ";
  // Zeroed so that the message has a defined depth to print if the query fails.
  struct plix_topology_info info {};
  if (plix_topology_get_info(topology, &info) != 0 || info.depth != 1)
    why << "depth " << info.depth << "; ";
  // One comparison covers three things: a single level, a single object on it, and a set of
  // processors 0 to 1023.
  if (levels(topology) != "System{0-1023}")
    why << "levels " << levels(topology) << "; ";
  // The bound is inclusive, so PLIX_OBJ_TYPE_NONE itself is asked for and must be unknown as well.
  for (int t = 0; t <= PLIX_OBJ_TYPE_NONE; t++) {
    const int expected = t == PLIX_OBJ_SYSTEM ? 0 : PLIX_TYPE_DEPTH_UNKNOWN;
    const int depth = static_cast<int>(plix_get_type_depth(topology, static_cast<plix_obj_type_t>(t)));
    if (depth != expected)
      why << "type " << t << " at depth " << depth << "; ";
  }
  if (plix_get_depth_nbobjs(topology, 1) != 0 || plix_get_obj_by_depth(topology, 1, 0) != nullptr)
    why << "a level 1; ";
  const plix_obj_t root = plix_get_obj_by_depth(topology, 0, 0);
  if (root) {
    const plix_machine_attr_u &system = root->attr->system;
    if (root->arity || root->first_child || root->children || system.memory_kB || system.huge_page_free ||
        system.huge_page_size_kB || system.dmi_board_vendor || system.dmi_board_name)
      why << "a root with children or attributes; ";
  }
  plix_dropped_kind_s kind;
  int node;
  plix_memory_attr_u memory;
  // Index 0 being refused is enough to show that both lists are empty.
  if (plix_topology_get_dropped_kind(topology, 0, &kind) != -1 ||
      plix_topology_get_node_outside(topology, 0, &node, &memory) != -1)
    why << "something left out; ";
  if (plix_get_nbcpukinds(topology) != 0)
    why << "processor kinds; ";
  plix_cpuset_t set;
  // The same set receives both answers; the left-to-right evaluation tests the first before the
  // second call overwrites it.
  if (plix_topology_get_allowed_cpuset(topology, &set) != 0 || !plix_cpuset_isfull(&set) ||
      plix_topology_get_allowed_nodeset(topology, &set) != 0 || !plix_cpuset_isfull(&set) ||
      plix_topology_get_cpu_quota(topology) != -1)
    why << "an allowed part; ";
  // Binding answers as before any load: no hook to ask.
  const plix_cpuset_t all = full_set();
  errno = 0;
  if (plix_set_cpubind(topology, &all, PLIX_CPUBIND_THREAD) != -1 || errno != ENOSYS)
    why << "a binding hook; ";
  // Cleared again because the call above is expected to leave ENOSYS, which would otherwise hide a
  // reading call that fails without setting errno.
  errno = 0;
  if (plix_get_cpubind(topology, &set, PLIX_CPUBIND_PROCESS) != -1 || errno != ENOSYS)
    why << "a reading hook; ";
  if (why.str().empty())
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << why.str();
}

Context::Context()
{
  // A failed init leaves a null pointer, which the destructor tests for.
  if (plix_topology_init(&topology_) != 0)
    topology_ = nullptr;
}

Context::~Context()
{
  if (topology_)
    plix_topology_destroy(topology_);
}

// Runs whatever discovery an earlier load_with installed, or the back end if there is none.
int Context::load()
{
  return plix_topology_load(topology_);
}

// Bridges the library's function pointer and data pointer to the std::function; data is the
// address of discovery_ that load_with registered.
void Context::trampoline(plix_topology_t topology, void *data)
{
  (*static_cast<Discovery *>(data))(topology);
}

int Context::load_with(Discovery discovery)
{
  // Kept in the member because the library is given its address, which has to stay valid for later
  // loads too. Context cannot be copied, so that address stays with the topology.
  discovery_ = std::move(discovery);
  // Tests the member, as the parameter has been moved from. An empty function is replaced by a
  // null hook, since calling it would throw.
  if (discovery_)
    plix_topology_set_test_discovery(topology_, &Context::trampoline, &discovery_);
  else
    plix_topology_set_test_discovery(topology_, nullptr, nullptr);
  return plix_topology_load(topology_);
}

void set_env(const char *name, const char *value)
{
#ifdef _WIN32
  _putenv_s(name, value);
#else
  // The 1 makes setenv replace an existing value.
  setenv(name, value, 1);
#endif
}

void unset_env(const char *name)
{
#ifdef _WIN32
  // On Windows an empty value removes the variable, so set_env with "" does the same there, while
  // elsewhere it leaves the variable set but empty.
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

// had_value_ keeps a variable that was set to an empty string apart from one that was not set.
EnvGuard::EnvGuard(const char *name) : name_(name)
{
  if (const char *value = std::getenv(name)) {
    had_value_ = true;
    // Copied, because the pointer from getenv may not survive a later change to the environment.
    old_value_ = value;
  }
}

// Guards on the same name must go in reverse order of their making, as scopes ensure, for the
// oldest value to return.
EnvGuard::~EnvGuard()
{
  if (had_value_)
    set_env(name_.c_str(), old_value_.c_str());
  else
    unset_env(name_.c_str());
}

void EnvGuard::set(const char *value)
{
  set_env(name_.c_str(), value);
}

void EnvGuard::unset()
{
  unset_env(name_.c_str());
}

} // namespace plix_test
