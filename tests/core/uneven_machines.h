// What the tests of unevenly described machines share: what a load left
// out, as a line, and on Linux the machines they spoil and what an even tree
// of them is.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tree_builder.h"

#ifndef _WIN32
#include "linux/sysfs.h"
#include "memory_sysfs.h"
#include "sysfs_fixture.h"
#endif

using plix_test::Context;

inline std::string kind_name(plix_obj_type_t type, unsigned depth)
{
  switch (type) {
  case PLIX_OBJ_CACHE:
    return "L" + std::to_string(depth);
  case PLIX_OBJ_MISC:
    return "Misc" + std::to_string(depth);
  case PLIX_OBJ_NODE:
    return "Node";
  case PLIX_OBJ_SOCKET:
    return "Socket";
  case PLIX_OBJ_CORE:
    return "Core";
  default:
    return "Type" + std::to_string(static_cast<int>(type));
  }
}

// What the load left out: each dropped kind as "L3 uncovered {8-9}",
// "Node overlap {3}" or "Socket nesting with Core {0-1}", and each node
// outside the tree as "outside Node#2 65536kB"; "; " between them.
inline std::string left_out(plix_topology_t topology)
{
  std::string out;
  auto add = [&out](const std::string &item) { out += (out.empty() ? "" : "; ") + item; };
  plix_dropped_kind_s kind;
  for (unsigned i = 0; plix_topology_get_dropped_kind(topology, i, &kind) == 0; i++) {
    std::string why = kind.reason == PLIX_DROPPED_UNCOVERED ? "uncovered"
                      : kind.reason == PLIX_DROPPED_OVERLAP ? "overlap"
                      : kind.reason == PLIX_DROPPED_NESTING
                          ? "nesting with " + kind_name(kind.other_type, kind.other_depth)
                          : "reason " + std::to_string(static_cast<int>(kind.reason));
    add(kind_name(kind.type, kind.depth) + " " + why + " {" + plix_test::cpu_list(kind.cpuset) + "}");
  }
  int os_index;
  plix_memory_attr_u memory;
  for (unsigned i = 0; plix_topology_get_node_outside(topology, i, &os_index, &memory) == 0; i++)
    add("outside Node#" + std::to_string(os_index) + " " + std::to_string(memory.memory_kB) + "kB");
  return out;
}

#ifndef _WIN32

using plix_test::CacheShape;
using plix_test::CacheType;
using plix_test::CoreRun;
using plix_test::MachineShape;
using plix_test::MemorySysfs;
using plix_test::SysfsFixture;

inline const std::string kCpu = "sys/devices/system/cpu/";
inline const std::string kNode = "sys/devices/system/node/";

inline std::string cpu_file(unsigned cpu, const std::string &file)
{
  return kCpu + "cpu" + std::to_string(cpu) + "/" + file;
}

// 2 NUMA nodes, 2 sockets of 2 cores of 2 threads, L1d, L1i and L2 per core, L3 per socket.
inline MachineShape two_nodes_three_caches()
{
  MachineShape shape;
  shape.sockets = 2;
  shape.cores = 2;
  shape.threads = 2;
  shape.numa_nodes = 2;
  shape.node_memory_kB = 1048576;
  shape.caches = {{1, CacheType::Data, 32, 1},
                  {1, CacheType::Instruction, 32, 1},
                  {2, CacheType::Unified, 1024, 1},
                  {3, CacheType::Unified, 16384, 0}};
  return shape;
}

const char kTwoNodesThreeCaches[] = "System{0-7} | Node#0{0-3} Node#1{4-7} | Socket#0{0-3} Socket#1{4-7} | "
                                    "L3#0{0-3} L3#1{4-7} | L2{0-1} L2{2-3} L2{4-5} L2{6-7} | "
                                    "L1{0-1} L1{2-3} L1{4-5} L1{6-7} | "
                                    "Core#0{0-1} Core#1{2-3} Core#0{4-5} Core#1{6-7} | "
                                    "P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} P#6{6} P#7{7}";

// A laptop processor of three kinds: 2 fast cores of 2 threads with their own
// L2, 4 efficient cores sharing an L2, both below the L3, and 2 low-power
// cores sharing an L2 and no L3 (processors 8 and 9).
inline MachineShape hybrid_low_power()
{
  MachineShape shape;
  shape.cores = 2;
  shape.threads = 2;
  shape.numa_nodes = 1;
  shape.caches = {{1, CacheType::Data, 48, 1},
                  {1, CacheType::Instruction, 64, 1},
                  {2, CacheType::Unified, 2048, 1},
                  {3, CacheType::Unified, 24576, 0}};
  shape.other_cores = {
      CoreRun{4,
              1,
              {{1, CacheType::Data, 32, 1},
               {1, CacheType::Instruction, 64, 1},
               {2, CacheType::Unified, 2048, 4},
               {3, CacheType::Unified, 24576, 0}}},
      CoreRun{2,
              1,
              {{1, CacheType::Data, 32, 1},
               {1, CacheType::Instruction, 64, 1},
               {2, CacheType::Unified, 2048, 2}}},
  };
  return shape;
}

// The processors a tree's files name: the online list (or, without one,
// every cpuN directory), less the numbers that have no cpuN directory.
inline plix_cpuset_t named_processors(MemorySysfs &tree)
{
  plix_cpuset_t dirs;
  plix_cpuset_zero(&dirs);
  plix_sysfs_source_s source = tree.source();
  source.list_dir(
      source.data, "sys/devices/system/cpu",
      [](void *arg, const char *name) {
        std::string s(name);
        if (s.size() < 4 || s.size() > 12 || s.compare(0, 3, "cpu") != 0 ||
            s.find_first_not_of("0123456789", 3) != std::string::npos)
          return;
        unsigned long long n = std::stoull(s.substr(3));
        if (n < PLIX_CPUSET_MAX_CPUS)
          plix_cpuset_set(static_cast<plix_cpuset_t *>(arg), static_cast<unsigned>(n));
      },
      &dirs);
  const std::string *online = tree.file(kCpu + "online");
  plix_cpuset_t listed;
  if (online && online->size() < PLIX_SYSFS_FILE_MAX &&
      plix_linux_parse_list(online->data(), online->size(), &listed) == 0 && !plix_cpuset_iszero(&listed)) {
    plix_cpuset_andset(&listed, &dirs);
    return listed;
  }
  return dirs;
}

// Every promise of a load, the library's checker included (it aborts on a
// tree with one type on several levels, or without processors), and the
// root holding exactly the processors expected.
inline ::testing::AssertionResult even_tree(plix_topology_t topology, const plix_cpuset_t &processors)
{
  if (::testing::AssertionResult consistent = plix_test::loaded_consistently(topology); !consistent)
    return consistent;
  const plix_cpuset_t &root = plix_get_obj_by_depth(topology, 0, 0)->cpuset;
  if (!plix_cpuset_isequal(&root, &processors))
    return ::testing::AssertionFailure() << "root {" << plix_test::cpu_list(root) << "}, processors {"
                                         << plix_test::cpu_list(processors) << "}";
  plix_topology_check(topology);
  return ::testing::AssertionSuccess();
}

// A load of the tree: an even tree of its processors, or where it names
// none, a failure with ENOENT that leaves the context as never loaded.
inline ::testing::AssertionResult even_load(plix_topology_t topology, MemorySysfs &tree)
{
  plix_sysfs_source_s source = tree.source();
  plix_topology_set_test_discovery(
      topology,
      [](plix_topology_t t, void *data) {
        plix_linux_look_sysfs(t, static_cast<plix_sysfs_source_s *>(data));
      },
      &source);
  errno = 0;
  const int loaded = plix_topology_load(topology);
  const int error = errno;
  plix_topology_set_test_discovery(topology, nullptr, nullptr);
  const plix_cpuset_t processors = named_processors(tree);
  if (plix_cpuset_iszero(&processors)) {
    if (loaded != -1 || error != ENOENT)
      return ::testing::AssertionFailure()
             << "a load of no processor gave " << loaded << " (errno " << error << ")";
    return plix_test::as_never_loaded(topology);
  }
  if (loaded != 0)
    return ::testing::AssertionFailure() << "the load gave " << loaded << " (errno " << error << ")";
  return even_tree(topology, processors);
}

inline std::string load_levels(MemorySysfs &tree)
{
  Context ctx;
  EXPECT_TRUE(even_load(ctx, tree));
  return plix_test::levels(ctx);
}

#endif // !_WIN32
