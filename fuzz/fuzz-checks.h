// Shared by the fuzz targets: the check that aborts on a violation, which
// libFuzzer reports as a finding; and, for the targets that load topologies,
// the properties of every loaded tree, checked from the raw fields, and
// read-only queries whose answers must agree with the tree.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/internal.h"

namespace fuzz {

[[noreturn]] inline void fail(const char *what, const char *file, int line)
{
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_CHECK(cond)                                                                                     \
  do {                                                                                                       \
    if (!(cond))                                                                                             \
      ::fuzz::fail(#cond, __FILE__, __LINE__);                                                               \
  } while (0)

// The library reports refused input on standard error, once per run, which
// would fill the log: while a QuietStderr lives, file descriptor 2 goes to
// /dev/null. The sanitizers keep writing their reports to the real stream.
class QuietStderr {
public:
  QuietStderr()
  {
    static const std::array<int, 2> fds = open_fds();
    saved_ = fds[0];
    std::fflush(stderr);
    if (fds[0] >= 0 && fds[1] >= 0)
      dup2(fds[1], 2);
  }
  ~QuietStderr()
  {
    std::fflush(stderr);
    if (saved_ >= 0)
      dup2(saved_, 2);
  }

private:
  // The real standard error, kept open, and /dev/null.
  static std::array<int, 2> open_fds()
  {
    int saved = dup(2);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0)
      __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(saved)));
    return {saved, null};
  }
  int saved_;
};

inline unsigned weight(const plix_cpuset_t &set)
{
  unsigned n = 0;
  for (int i = 0; i < PLIX_CPUSET_WORDS; i++)
    n += static_cast<unsigned>(__builtin_popcount(set.s[i]));
  return n;
}

inline int first_cpu(const plix_cpuset_t &set)
{
  for (int i = 0; i < PLIX_CPUSET_WORDS; i++)
    if (set.s[i])
      return i * PLIX_CPUSET_WORD_BITS + __builtin_ctz(set.s[i]);
  return -1;
}

inline bool same_type(plix_obj_t a, plix_obj_t b)
{
  if (a->type != b->type)
    return false;
  if (a->type == PLIX_OBJ_CACHE)
    return a->attr->cache.depth == b->attr->cache.depth;
  if (a->type == PLIX_OBJ_MISC)
    return a->attr->misc.depth == b->attr->misc.depth;
  return true;
}

// Each level's objects: type, os_index and set; equal for equal trees.
inline std::string levels_text(plix_topology_t topology)
{
  std::string out;
  char set[PLIX_CPUSET_STRING_LENGTH + 1];
  for (unsigned d = 0; d < topology->nb_levels; d++) {
    for (unsigned i = 0; i < topology->level_nbobjects[d]; i++) {
      plix_obj_t obj = topology->levels[d][i];
      plix_cpuset_snprintf(set, sizeof set, &obj->cpuset);
      out += std::to_string(obj->type) + '#' + std::to_string(obj->os_index) + '{' + set + '}';
    }
    out += '|';
  }
  return out;
}

// Every property that a load promises, for any tree, regular or not.
// Returns whether the tree is also regular in the sense of the library's
// checker: the children of each object of one type, and processors alone on
// the last level. Only then may plix_topology_check be called on it.
inline bool check_loaded(plix_topology_t topology)
{
  FUZZ_CHECK(topology->is_loaded);
  const unsigned depth = topology->nb_levels;
  FUZZ_CHECK(depth >= 1 && depth <= PLIX_DEPTH_MAX);
  FUZZ_CHECK(topology->level_nbobjects[0] == 1);
  plix_obj_t root = topology->levels[0][0];
  FUZZ_CHECK(root && root->type == PLIX_OBJ_SYSTEM && !root->father);
  // A load that finds no processor fails: a loaded tree has some.
  FUZZ_CHECK(!plix_cpuset_iszero(&root->cpuset) && depth >= 2);

  bool regular = true;
  unsigned objects = 0, linked = 0;
  plix_cpuset_t procs;
  plix_cpuset_zero(&procs);
  int type_depth[PLIX_OBJ_TYPE_NONE];
  for (int &d : type_depth)
    d = PLIX_TYPE_DEPTH_UNKNOWN;

  for (unsigned d = 0; d < depth; d++) {
    const unsigned width = topology->level_nbobjects[d];
    FUZZ_CHECK(width > 0);
    FUZZ_CHECK(topology->levels[d][width] == nullptr);
    for (unsigned i = 0; i < width; i++) {
      plix_obj_t obj = topology->levels[d][i];
      objects++;
      FUZZ_CHECK(obj && obj->depth == d && obj->logical_index == i);
      FUZZ_CHECK(obj->prev_cousin == (i ? topology->levels[d][i - 1] : nullptr));
      FUZZ_CHECK(obj->next_cousin == topology->levels[d][i + 1]);
      FUZZ_CHECK(static_cast<unsigned>(obj->type) < PLIX_OBJ_TYPE_NONE);
      FUZZ_CHECK(same_type(obj, topology->levels[d][0]));
      FUZZ_CHECK(obj->attr);
      FUZZ_CHECK(obj->userdata == nullptr);
      if (d) {
        FUZZ_CHECK(obj->father && obj->father->depth < d);
        FUZZ_CHECK(obj->father->children[obj->sibling_rank] == obj);
        FUZZ_CHECK(plix_cpuset_isincluded(&obj->cpuset, &obj->father->cpuset));
      }
      if (d && obj->type != PLIX_OBJ_NODE)
        FUZZ_CHECK(!plix_cpuset_iszero(&obj->cpuset));

      // Children: the array and the list agree, in first-CPU order with the
      // empty ones last, pairwise disjoint.
      plix_obj_t child = obj->first_child;
      int last_first = -1;
      bool seen_empty = false;
      plix_cpuset_t seen;
      plix_cpuset_zero(&seen);
      for (unsigned k = 0; k < obj->arity; k++, child = child->next_sibling) {
        FUZZ_CHECK(child && obj->children[k] == child);
        FUZZ_CHECK(child->father == obj && child->sibling_rank == k);
        FUZZ_CHECK(child->prev_sibling == (k ? obj->children[k - 1] : nullptr));
        FUZZ_CHECK(!plix_cpuset_intersects(&seen, &child->cpuset));
        plix_cpuset_orset(&seen, &child->cpuset);
        int f = first_cpu(child->cpuset);
        if (f < 0) {
          seen_empty = true;
        } else {
          FUZZ_CHECK(!seen_empty && f > last_first);
          last_first = f;
        }
        if (!same_type(child, obj->children[0]))
          regular = false;
        linked++;
      }
      FUZZ_CHECK(child == nullptr);
      FUZZ_CHECK(obj->last_child == (obj->arity ? obj->children[obj->arity - 1] : nullptr));
      if (!obj->arity)
        FUZZ_CHECK(obj->children == nullptr && obj->first_child == nullptr);

      if (obj->type == PLIX_OBJ_PROC) {
        FUZZ_CHECK(obj->arity == 0);
        FUZZ_CHECK(weight(obj->cpuset) == 1);
        FUZZ_CHECK(first_cpu(obj->cpuset) == obj->os_index);
        FUZZ_CHECK(!plix_cpuset_intersects(&procs, &obj->cpuset));
        plix_cpuset_orset(&procs, &obj->cpuset);
      } else if (!obj->arity && d) {
        // Every processor has its object, so only a node without processors
        // is a leaf.
        FUZZ_CHECK(obj->type == PLIX_OBJ_NODE && plix_cpuset_iszero(&obj->cpuset));
      }
    }
    int &td = type_depth[topology->levels[d][0]->type];
    td = td == PLIX_TYPE_DEPTH_UNKNOWN ? static_cast<int>(d) : PLIX_TYPE_DEPTH_MULTIPLE;
  }
  FUZZ_CHECK(objects == linked + 1);
  FUZZ_CHECK(plix_cpuset_isequal(&procs, &root->cpuset));
  for (int t = 0; t < PLIX_OBJ_TYPE_NONE; t++)
    FUZZ_CHECK(topology->type_depth[t] == type_depth[t]);
  if (topology->levels[depth - 1][0]->type != PLIX_OBJ_PROC)
    regular = false;
  return regular;
}

// A load that found no processor: it failed with ENOENT and left the
// context as a new one holds it, which then loads a synthetic description.
// Call it last: the context is no longer the input's.
inline void check_failed_load(plix_topology_t topology, int error)
{
  FUZZ_CHECK(error == ENOENT);
  FUZZ_CHECK(!topology->is_loaded);
  FUZZ_CHECK(topology->nb_levels == 1 && topology->level_nbobjects[0] == 1);
  plix_obj_t root = topology->levels[0][0];
  FUZZ_CHECK(root && root->type == PLIX_OBJ_SYSTEM && plix_cpuset_isfull(&root->cpuset));
  FUZZ_CHECK(!root->first_child && !root->arity && !root->children);
  FUZZ_CHECK(!root->attr->system.memory_kB && !root->attr->system.dmi_board_vendor &&
             !root->attr->system.dmi_board_name);
  for (int t = 0; t < PLIX_OBJ_TYPE_NONE; t++)
    FUZZ_CHECK(topology->type_depth[t] == (t == PLIX_OBJ_SYSTEM ? 0 : PLIX_TYPE_DEPTH_UNKNOWN));
  FUZZ_CHECK(!topology->set_cpubind && !topology->set_thisproc_cpubind && !topology->set_thisthread_cpubind &&
             !topology->set_proc_cpubind && !topology->set_thread_cpubind);
  FUZZ_CHECK(!topology->get_cpubind && !topology->get_thisproc_cpubind && !topology->get_thisthread_cpubind &&
             !topology->get_proc_cpubind && !topology->get_thread_cpubind);
  FUZZ_CHECK(!topology->nb_dropped_kinds && !topology->nb_nodes_outside && !topology->nb_cpukinds);
  FUZZ_CHECK(plix_cpuset_isfull(&topology->allowed_cpuset) && plix_cpuset_isfull(&topology->allowed_nodeset));
  FUZZ_CHECK(topology->cpu_quota == -1);
  plix_topology_set_test_discovery(topology, nullptr, nullptr);
  FUZZ_CHECK(plix_topology_set_synthetic(topology, "2 2") == 0);
  FUZZ_CHECK(plix_topology_load(topology) == 0);
  FUZZ_CHECK(check_loaded(topology));
  plix_topology_check(topology);
}

// Read-only queries and renderers over the whole tree, each compared with
// what the tree says. seed varies the sets and counts asked for.
inline void exercise_queries(plix_topology_t topology, unsigned seed)
{
  struct plix_topology_info info;
  FUZZ_CHECK(plix_topology_get_info(topology, &info) == 0);
  FUZZ_CHECK(info.depth == topology->nb_levels);
  plix_obj_t root = plix_get_top_obj(topology);
  FUZZ_CHECK(root == topology->levels[0][0]);
  FUZZ_CHECK(plix_get_depth_nbobjs(topology, info.depth) == 0);
  FUZZ_CHECK(plix_get_obj_by_depth(topology, info.depth, 0) == nullptr);
  FUZZ_CHECK(plix_get_depth_type(topology, info.depth) == PLIX_OBJ_TYPE_NONE);

  for (int t = 0; t <= PLIX_OBJ_TYPE_NONE; t++) {
    plix_obj_type_t type = static_cast<plix_obj_type_t>(t);
    unsigned d = plix_get_type_depth(topology, type);
    if (t == PLIX_OBJ_TYPE_NONE) {
      FUZZ_CHECK(d == static_cast<unsigned>(PLIX_TYPE_DEPTH_UNKNOWN));
      continue;
    }
    if (static_cast<int>(d) >= 0)
      FUZZ_CHECK(d < info.depth && plix_get_depth_type(topology, d) == type);
    unsigned higher = plix_get_type_depth_or_higher(topology, type);
    if (static_cast<int>(d) == PLIX_TYPE_DEPTH_UNKNOWN)
      FUZZ_CHECK(higher < info.depth);
    FUZZ_CHECK(std::strcmp(plix_obj_type_string(type), "Unknown") != 0);
    FUZZ_CHECK(plix_obj_type_of_string(plix_obj_type_string(type)) == type);
  }

  std::vector<plix_obj_t> objs(PLIX_CPUSET_MAX_CPUS + 1);
  char text[512], small[8];
  for (unsigned d = 0; d < info.depth; d++) {
    const unsigned width = plix_get_depth_nbobjs(topology, d);
    plix_obj_type_t type = plix_get_depth_type(topology, d);
    for (unsigned i = 0; i < width; i++) {
      plix_obj_t obj = plix_get_obj_by_depth(topology, d, i);
      FUZZ_CHECK(obj && obj->type == type);

      // Renderers: a full and a cut rendering agree on the length.
      for (int verbose = 0; verbose < 2; verbose++) {
        int n = plix_obj_snprintf(text, sizeof text, topology, obj, "#", verbose);
        FUZZ_CHECK(n > 0 && static_cast<size_t>(n) < sizeof text &&
                   std::strlen(text) == static_cast<size_t>(n));
        FUZZ_CHECK(plix_obj_snprintf(small, sizeof small, topology, obj, "#", verbose) == n);
        FUZZ_CHECK(std::strlen(small) < sizeof small && std::strncmp(small, text, std::strlen(small)) == 0);
      }
      int n = plix_obj_cpuset_snprintf(text, sizeof text, 1, &obj);
      char expected[PLIX_CPUSET_STRING_LENGTH + 1];
      FUZZ_CHECK(n == plix_cpuset_snprintf(expected, sizeof expected, &obj->cpuset));
      FUZZ_CHECK(std::strcmp(text, expected) == 0);

      // Only a few objects of a level: every call walks the level.
      if (i >= 2 && i + 1 != width && i != seed % width)
        continue;
      FUZZ_CHECK(plix_get_nth_obj_in_cpuset_at_depth(topology, &root->cpuset, d, i) == obj);
      int max = static_cast<int>(seed % (width + 1)) + 1;
      int got = plix_get_closest_objs(topology, obj, objs.data(), max);
      FUZZ_CHECK(got >= 0 && got <= max && static_cast<unsigned>(got) < width);
      for (int k = 0; k < got; k++) {
        FUZZ_CHECK(objs[k] != obj && objs[k]->depth == d);
        for (int j = 0; j < k; j++)
          FUZZ_CHECK(objs[j] != objs[k]);
      }
    }
  }

  // Covers of sets: the objects found are disjoint and make up the set.
  plix_cpuset_t sets[3];
  sets[0] = root->cpuset;
  sets[1] = root->cpuset;
  for (int i = 0; i < PLIX_CPUSET_WORDS; i++)
    sets[1].s[i] &= 0x9e3779b9u * (seed + static_cast<unsigned>(i) + 1);
  sets[2] = sets[1];
  plix_cpuset_singlify(&sets[2]);
  for (const plix_cpuset_t &set : sets) {
    int got = plix_get_cpuset_objs(topology, &set, objs.data(), static_cast<int>(objs.size()));
    FUZZ_CHECK(got >= 0);
    plix_cpuset_t cover;
    plix_cpuset_zero(&cover);
    for (int k = 0; k < got; k++) {
      FUZZ_CHECK(!plix_cpuset_intersects(&cover, &objs[k]->cpuset));
      plix_cpuset_orset(&cover, &objs[k]->cpuset);
    }
    FUZZ_CHECK(plix_cpuset_isequal(&cover, &set));
    if (got > 1)
      FUZZ_CHECK(plix_get_cpuset_objs(topology, &set, objs.data(), 1) == 1);
  }
  // Processors the machine lacks (not the full set, which stands for the machine).
  plix_cpuset_t outside;
  plix_cpuset_fill(&outside);
  plix_cpuset_clearset(&outside, &root->cpuset);
  if (!plix_cpuset_iszero(&outside))
    FUZZ_CHECK(plix_get_cpuset_objs(topology, &outside, objs.data(), 1) == -1);

  // Distribution: every item gets the set of an object inside the root.
  const int items = static_cast<int>(seed % (2 * weight(root->cpuset) + 2));
  std::vector<plix_cpuset_t> spread(static_cast<size_t>(items) + 1);
  plix_cpuset_fill(&spread[static_cast<size_t>(items)]);
  plix_distribute(topology, root, spread.data(), items);
  FUZZ_CHECK(plix_cpuset_isfull(&spread[static_cast<size_t>(items)]));
  for (int k = 0; k < items; k++)
    FUZZ_CHECK(plix_cpuset_isincluded(&spread[static_cast<size_t>(k)], &root->cpuset));

  // Binding with a set outside the machine is refused before any hook runs.
  if (!plix_cpuset_iszero(&outside))
    FUZZ_CHECK(plix_set_cpubind(topology, &outside, PLIX_CPUBIND_THREAD) == -1);
}

} // namespace fuzz
