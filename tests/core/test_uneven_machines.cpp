// Machines whose kernel files describe them unevenly or inconsistently:
// hybrid processors whose low-power cores lack a cache level, files lost or
// garbled in part of the machine, processors that go offline while the
// files are read. Whatever the files say, every loaded tree has one level
// per type, passes the library's checker, holds each processor once, and
// its root holds exactly the processors loaded; what had to be left out is
// reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "windows/records.h"
#include "tree_builder.h"

#ifndef _WIN32
#include "linux/sysfs.h"
#include "memory_sysfs.h"
#include "run_program.h"
#include "sysfs_fixture.h"
#endif

using plix_test::Context;

namespace {

std::string kind_name(plix_obj_type_t type, unsigned depth)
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
std::string left_out(plix_topology_t topology)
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

// The Windows records of a machine go through the same choice (on any
// platform): the tree has the records' kinds only where they cover every
// processor counted.
TEST(UnevenMachines, WindowsRecordsOfPartOfTheMachine)
{
  auto rec = [](uintptr_t mask, int relationship, unsigned level = 0, uint32_t node = 0) {
    plix_win_slpi_s r{};
    r.ProcessorMask = mask;
    r.Relationship = static_cast<plix_win_relationship_t>(relationship);
    if (relationship == PLIX_WIN_RELATION_CACHE) {
      r.u.Cache.Level = static_cast<uint8_t>(level);
      r.u.Cache.Size = 32768u << level;
      r.u.Cache.Type = PLIX_WIN_CACHE_UNIFIED;
    } else if (relationship == PLIX_WIN_RELATION_NUMA_NODE) {
      r.u.NumaNode.NodeNumber = node;
    }
    return r;
  };
  const int core = PLIX_WIN_RELATION_PROCESSOR_CORE, cache = PLIX_WIN_RELATION_CACHE,
            package = PLIX_WIN_RELATION_PROCESSOR_PACKAGE, node = PLIX_WIN_RELATION_NUMA_NODE,
            group = PLIX_WIN_RELATION_GROUP;
  const std::vector<plix_win_slpi_s> machine = {rec(0x3, core),      rec(0xC, core),     rec(0x3, cache, 2),
                                                rec(0xC, cache, 2),  rec(0xF, cache, 3), rec(0xF, package),
                                                rec(0xF, node, 0, 0)};
  struct Case {
    const char *name;
    std::vector<plix_win_slpi_s> records;
    unsigned processors;
    std::string levels;
    std::string left_out;
  } cases[] = {
      {"the records of the whole machine", machine, 4,
       "System{0-3} | Node#0{0-3} | Socket{0-3} | L3{0-3} | L2{0-1} L2{2-3} | Core{0-1} Core{2-3} | "
       "P#0{0} P#1{1} P#2{2} P#3{3}",
       ""},
      {"more processors counted than the records name", machine, 6,
       "System{0-5} | P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5}",
       "Core uncovered {4-5}; L2 uncovered {4-5}; L3 uncovered {4-5}; Socket uncovered {4-5}; "
       "Node uncovered {4-5}"},
      {"fewer processors counted: the records are cut to them", machine, 3,
       "System{0-2} | Node#0{0-2} | Socket{0-2} | L3{0-2} | L2{0-1} L2{2} | Core{0-1} Core{2} | "
       "P#0{0} P#1{1} P#2{2}",
       ""},
      {"a node without processors beside the nodes",
       {rec(0x3, node, 0, 0), rec(0xC, node, 0, 1), rec(0x0, node, 0, 2), rec(0x3, core), rec(0xC, core)},
       4,
       "System{0-3} | Node#0{0-1} Node#1{2-3} | Core{0-1} Core{2-3} | P#0{0} P#1{1} P#2{2} P#3{3}",
       "outside Node#2 0kB"},
      {"a node without processors beside nodes below packages",
       {rec(0x3, node, 0, 0), rec(0xC, node, 0, 1), rec(0x0, node, 0, 2), rec(0xF, package)},
       4,
       "System{0-3} | Socket{0-3} | Node#0{0-1} Node#1{2-3} | P#0{0} P#1{1} P#2{2} P#3{3}",
       "outside Node#2 0kB"},
      {"a group of part of the machine",
       {rec(0x3, group), rec(0xF, package)},
       4,
       "System{0-3} | Socket{0-3} | P#0{0} P#1{1} P#2{2} P#3{3}",
       "Misc1 uncovered {2-3}"},
      {"groups of different shapes, merged where they hold one package",
       {rec(0xF, group), rec(0x30, group), rec(0x3, package), rec(0xC, package), rec(0x30, package)},
       6,
       "System{0-5} | Socket{0-1} Socket{2-3} Socket{4-5} | P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5}",
       ""},
      {"groups of one shape stay",
       {rec(0xF, group), rec(0xF0, group), rec(0x3, package), rec(0xC, package), rec(0x30, package),
        rec(0xC0, package)},
       8,
       "System{0-7} | Misc1{0-3} Misc1{4-7} | Socket{0-1} Socket{2-3} Socket{4-5} Socket{6-7} | "
       "P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} P#6{6} P#7{7}",
       ""},
      {"a core inside two packages",
       {rec(0x6, core), rec(0x3, package), rec(0xC, package)},
       4,
       "System{0-3} | Socket{0-1} Socket{2-3} | P#0{0} P#1{1} P#2{2} P#3{3}",
       "Core uncovered {0,3}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx;
    ASSERT_EQ(ctx.load_with([&](plix_topology_t t) {
      plix_win_insert_machine_records(t, c.records.data(), c.records.size(), c.processors);
    }),
              0);
    EXPECT_TRUE(plix_test::loaded_consistently(ctx));
    plix_topology_check(ctx);
    EXPECT_EQ(plix_test::levels(ctx), c.levels);
    EXPECT_EQ(left_out(ctx), c.left_out);
  }
}

} // namespace

#ifndef _WIN32

using plix_test::CacheShape;
using plix_test::CacheType;
using plix_test::CoreRun;
using plix_test::MachineShape;
using plix_test::MemorySysfs;
using plix_test::SysfsFixture;

namespace {

const std::string kCpu = "sys/devices/system/cpu/";
const std::string kNode = "sys/devices/system/node/";

std::string cpu_file(unsigned cpu, const std::string &file)
{
  return kCpu + "cpu" + std::to_string(cpu) + "/" + file;
}

// 2 NUMA nodes, 2 sockets of 2 cores of 2 threads, L1d, L1i and L2 per core, L3 per socket.
MachineShape two_nodes_three_caches()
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
MachineShape hybrid_low_power()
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
plix_cpuset_t named_processors(MemorySysfs &tree)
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
::testing::AssertionResult even_tree(plix_topology_t topology, const plix_cpuset_t &processors)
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
::testing::AssertionResult even_load(plix_topology_t topology, MemorySysfs &tree)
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

std::string load_levels(MemorySysfs &tree)
{
  Context ctx;
  EXPECT_TRUE(even_load(ctx, tree));
  return plix_test::levels(ctx);
}

TEST(UnevenMachines, EachTypeOnOneLevel)
{
  struct Case {
    const char *name;
    MachineShape shape;
    std::function<void(const SysfsFixture &)> spoil;
    std::string levels;
    std::string left_out;
  } cases[] = {
      {"the machine as it is", two_nodes_three_caches(), [](const SysfsFixture &) {}, kTwoNodesThreeCaches,
       ""},
      {"an online list and one core file", two_nodes_three_caches(),
       [](const SysfsFixture &f) {
         f.remove("sys");
         f.write(kCpu + "online", "0-15\n");
         f.write(cpu_file(9, "topology/thread_siblings"), "00000000,00000202\n");
       },
       "System{9} | Core{9} | P#9{9}", ""},
      {"low-power cores without L3", hybrid_low_power(), [](const SysfsFixture &) {},
       "System{0-9} | Node#0{0-9} | Socket#0{0-9} | "
       "L2{0-1} L2{2-3} L2#1000{4-7} L2#2000{8-9} | "
       "L1{0-1} L1{2-3} L1{4} L1{5} L1{6} L1{7} L1{8} L1{9} | "
       "Core#0{0-1} Core#1{2-3} Core#2{4} Core#3{5} Core#4{6} Core#5{7} Core#6{8} Core#7{9} | "
       "P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} P#6{6} P#7{7} P#8{8} P#9{9}",
       "L3 uncovered {8-9}"},
      {"an online list of 1024 processors, 8 of them real",
       [] {
         MachineShape shape = two_nodes_three_caches();
         for (unsigned cpu = 8; cpu < 1024; cpu++)
           shape.online_without_directory.insert(cpu);
         return shape;
       }(),
       [](const SysfsFixture &) {}, kTwoNodesThreeCaches, ""},
      {"one socket without L3", two_nodes_three_caches(),
       [](const SysfsFixture &f) {
         for (unsigned cpu = 4; cpu < 8; cpu++)
           f.remove(cpu_file(cpu, "cache/index3"));
       },
       "System{0-7} | Node#0{0-3} Node#1{4-7} | Socket#0{0-3} Socket#1{4-7} | "
       "L2{0-1} L2{2-3} L2{4-5} L2{6-7} | L1{0-1} L1{2-3} L1{4-5} L1{6-7} | "
       "Core#0{0-1} Core#1{2-3} Core#0{4-5} Core#1{6-7} | "
       "P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} P#6{6} P#7{7}",
       "L3 uncovered {4-7}"},
      {"a node cpumap leaving processors out", two_nodes_three_caches(),
       [](const SysfsFixture &f) { f.write(kNode + "node1/cpumap", "30\n"); },
       "System{0-7} | Socket#0{0-3} Socket#1{4-7} | L3#0{0-3} L3#1{4-7} | "
       "L2{0-1} L2{2-3} L2{4-5} L2{6-7} | L1{0-1} L1{2-3} L1{4-5} L1{6-7} | "
       "Core#0{0-1} Core#1{2-3} Core#0{4-5} Core#1{6-7} | "
       "P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} P#6{6} P#7{7}",
       "Node uncovered {6-7}"},
      {"one processor in two nodes", two_nodes_three_caches(),
       [](const SysfsFixture &f) { f.write(kNode + "node1/cpumap", "f8\n"); },
       "System{0-7} | Socket#0{0-3} Socket#1{4-7} | L3#0{0-3} L3#1{4-7} | "
       "L2{0-1} L2{2-3} L2{4-5} L2{6-7} | L1{0-1} L1{2-3} L1{4-5} L1{6-7} | "
       "Core#0{0-1} Core#1{2-3} Core#0{4-5} Core#1{6-7} | "
       "P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} P#6{6} P#7{7}",
       "Node overlap {3}"},
      {"a node across two sockets", two_nodes_three_caches(),
       [](const SysfsFixture &f) {
         f.write(kNode + "node0/cpumap", "3f\n");
         f.write(kNode + "node1/cpumap", "c0\n");
       },
       "System{0-7} | Socket#0{0-3} Socket#1{4-7} | L3#0{0-3} L3#1{4-7} | "
       "L2{0-1} L2{2-3} L2{4-5} L2{6-7} | L1{0-1} L1{2-3} L1{4-5} L1{6-7} | "
       "Core#0{0-1} Core#1{2-3} Core#0{4-5} Core#1{6-7} | "
       "P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} P#6{6} P#7{7}",
       "Node nesting with L3 {4-5}"},
      {"core masks overlapping partially", two_nodes_three_caches(),
       [](const SysfsFixture &f) {
         f.write(cpu_file(0, "topology/thread_siblings"), "7\n");
         f.write(cpu_file(3, "topology/thread_siblings"), "c\n");
       },
       "System{0-7} | Node#0{0-3} Node#1{4-7} | Socket#0{0-3} Socket#1{4-7} | "
       "L3#0{0-3} L3#1{4-7} | L2{0-1} L2{2-3} L2{4-5} L2{6-7} | "
       "L1{0-1} L1{2-3} L1{4-5} L1{6-7} | "
       "P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} P#6{6} P#7{7}",
       "Core overlap {2}"},
      {"a package mask smaller than its core", two_nodes_three_caches(),
       [](const SysfsFixture &f) {
         f.write(cpu_file(0, "topology/package_cpus"), "1\n");
         f.write(cpu_file(1, "topology/package_cpus"), "2\n");
         f.write(cpu_file(2, "topology/package_cpus"), "c\n");
       },
       "System{0-7} | Node#0{0-3} Node#1{4-7} | L3#0{0-3} L3#1{4-7} | "
       "L2{0-1} L2{2-3} L2{4-5} L2{6-7} | L1{0-1} L1{2-3} L1{4-5} L1{6-7} | "
       "Core#0{0-1} Core#1{2-3} Core#0{4-5} Core#1{6-7} | "
       "P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} P#6{6} P#7{7}",
       "Socket nesting with Core {0-1}"},
      {"an L2 across two cores", two_nodes_three_caches(),
       [](const SysfsFixture &f) {
         f.write(cpu_file(0, "cache/index2/shared_cpu_map"), "1\n");
         f.write(cpu_file(1, "cache/index2/shared_cpu_map"), "6\n");
         f.write(cpu_file(3, "cache/index2/shared_cpu_map"), "8\n");
       },
       "System{0-7} | Node#0{0-3} Node#1{4-7} | Socket#0{0-3} Socket#1{4-7} | "
       "L3#0{0-3} L3#1{4-7} | L1{0-1} L1{2-3} L1{4-5} L1{6-7} | "
       "Core#0{0-1} Core#1{2-3} Core#0{4-5} Core#1{6-7} | "
       "P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} P#6{6} P#7{7}",
       "L2 nesting with Core {1-2}"},
      {"a memory node beside the nodes",
       [] {
         MachineShape shape = two_nodes_three_caches();
         shape.memory_nodes_kB = {65536};
         return shape;
       }(),
       [](const SysfsFixture &) {},
       "System{0-7} | Node#0{0-3} Node#1{4-7} | Socket#0{0-3} Socket#1{4-7} | "
       "L3#0{0-3} L3#1{4-7} | L2{0-1} L2{2-3} L2{4-5} L2{6-7} | "
       "L1{0-1} L1{2-3} L1{4-5} L1{6-7} | "
       "Core#0{0-1} Core#1{2-3} Core#0{4-5} Core#1{6-7} | "
       "P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} P#6{6} P#7{7}",
       "outside Node#2 65536kB"},
      {"a memory node beside nodes below the sockets",
       [] {
         MachineShape shape = two_nodes_three_caches();
         shape.numa_nodes = 4;
         shape.memory_nodes_kB = {65536, 131072};
         return shape;
       }(),
       [](const SysfsFixture &) {},
       "System{0-7} | Socket#0{0-3} Socket#1{4-7} | L3#0{0-3} L3#1{4-7} | "
       "Node#0{0-1} Node#1{2-3} Node#2{4-5} Node#3{6-7} | "
       "L2{0-1} L2{2-3} L2{4-5} L2{6-7} | L1{0-1} L1{2-3} L1{4-5} L1{6-7} | "
       "Core#0{0-1} Core#1{2-3} Core#0{4-5} Core#1{6-7} | "
       "P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} P#6{6} P#7{7}",
       "outside Node#4 65536kB; outside Node#5 131072kB"},
      {"a node of offline processors once the nodes are dropped",
       [] {
         MachineShape shape = two_nodes_three_caches();
         shape.offline = {4, 5, 6, 7};
         return shape;
       }(),
       [](const SysfsFixture &f) { f.write(kNode + "node0/cpumap", "7\n"); },
       "System{0-3} | Socket#0{0-3} | L3#0{0-3} | L2{0-1} L2{2-3} | L1{0-1} L1{2-3} | "
       "Core#0{0-1} Core#1{2-3} | P#0{0} P#1{1} P#2{2} P#3{3}",
       "Node uncovered {3}; outside Node#1 1048576kB"},
      {"a core directory without its topology", two_nodes_three_caches(),
       [](const SysfsFixture &f) {
         f.remove(cpu_file(6, "topology"));
         f.remove(cpu_file(7, "topology"));
       },
       // Without their core, caches of two threads may be two cores': they keep their numbers.
       "System{0-7} | Node#0{0-3} Node#1{4-7} | Socket#0{0-3} Socket#1{4-7} | "
       "L3#0{0-3} L3#1{4-7} | L2{0-1} L2{2-3} L2{4-5} L2#3{6-7} | "
       "L1{0-1} L1{2-3} L1{4-5} L1#3{6-7} | "
       "P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} P#6{6} P#7{7}",
       "Core uncovered {6-7}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SysfsFixture fixture(c.shape);
    c.spoil(fixture);
    MemorySysfs tree = MemorySysfs::from_directory(fixture.root());
    Context ctx;
    ASSERT_EQ(plix_topology_set_fsys_root(ctx, fixture.root().c_str()), 0);
    ASSERT_EQ(ctx.load(), 0);
    EXPECT_TRUE(even_tree(ctx, named_processors(tree)));
    EXPECT_EQ(plix_test::levels(ctx), c.levels);
    EXPECT_EQ(left_out(ctx), c.left_out);
  }
}

// Every file that the discovery reads, and every directory above one,
// spoiled one way after another, one at a time and then a few at a time:
// any tree loads even.
TEST(UnevenMachines, EverySpoiledFileStillGivesAnEvenTree)
{
  const MemorySysfs machine = MemorySysfs::from_shape(two_nodes_three_caches());
  std::vector<std::string> paths;
  {
    MemorySysfs recorded = machine;
    recorded.record_reads();
    ASSERT_EQ(load_levels(recorded), kTwoNodesThreeCaches);
    for (const std::string &path : recorded.reads()) {
      if (std::find(paths.begin(), paths.end(), path) == paths.end())
        paths.push_back(path);
      for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
           slash = path.rfind('/', slash - 1))
        if (std::find(paths.begin(), paths.end(), path.substr(0, slash)) == paths.end())
          paths.push_back(path.substr(0, slash));
    }
  }
  const std::vector<std::function<void(MemorySysfs &, const std::string &)>> spoils = {
      [](MemorySysfs &t, const std::string &p) { t.remove(p); },
      [](MemorySysfs &t, const std::string &p) { t.write(p, ""); },
      [](MemorySysfs &t, const std::string &p) { t.write(p, "garbage\n"); },
      [](MemorySysfs &t, const std::string &p) { t.write(p, "0\n"); },
      [](MemorySysfs &t, const std::string &p) { t.write(p, "1\n"); },
      [](MemorySysfs &t, const std::string &p) { t.write(p, "6\n"); },
      [](MemorySysfs &t, const std::string &p) { t.write(p, "ffffffff,ffffffff\n"); },
      [](MemorySysfs &t, const std::string &p) { t.write(p, "0-1023\n"); },
      [](MemorySysfs &t, const std::string &p) { t.write(p, "1-2,5\n"); },
  };
  // Also with every type merged where it brings no structure.
  auto load = [](MemorySysfs &tree) {
    for (bool keep_structure : {false, true}) {
      Context ctx;
      if (keep_structure)
        plix_topology_ignore_all_keep_structure(ctx);
      if (::testing::AssertionResult even = even_load(ctx, tree); !even)
        return even << (keep_structure ? " (keeping the structure)" : "");
    }
    return ::testing::AssertionSuccess();
  };
  // Insertion refuses nothing, with a message, as the records chosen nest.
  testing::internal::CaptureStderr();

  for (const std::string &path : paths)
    for (size_t s = 0; s < spoils.size(); s++) {
      MemorySysfs tree = machine;
      spoils[s](tree, path);
      EXPECT_TRUE(load(tree)) << path << ", spoiled by #" << s;
    }

  std::mt19937 random(20261222); // the same trees on every run
  for (int round = 0; round < 400; round++) {
    MemorySysfs tree = machine;
    std::string what;
    for (int n = 1 + round % 4; n > 0; n--) {
      const std::string &path = paths[random() % paths.size()];
      size_t s = random() % spoils.size();
      spoils[s](tree, path);
      what += path + " #" + std::to_string(s) + "; ";
    }
    EXPECT_TRUE(load(tree)) << what;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The seam over two trees of one machine, before and after processors went
// offline or online: each read goes to the tree that `after(n)` names for
// the n-th read of the load.
struct ChangingTree {
  MemorySysfs *trees[2];
  std::function<bool(unsigned)> after;
  unsigned reads = 0;

  MemorySysfs &now()
  {
    return *trees[after(reads) ? 1 : 0];
  }

  static long read_file(void *data, const char *path, char *buf, size_t cap)
  {
    auto *self = static_cast<ChangingTree *>(data);
    self->reads++;
    plix_sysfs_source_s source = self->now().source();
    return source.read_file(source.data, path, buf, cap);
  }
  static int list_dir(void *data, const char *path, void (*fn)(void *, const char *), void *arg)
  {
    auto *self = static_cast<ChangingTree *>(data);
    plix_sysfs_source_s source = self->now().source();
    return source.list_dir(source.data, path, fn, arg);
  }
  // Without directory handles: every file is read by its path, through read_file.
  plix_sysfs_source_s source()
  {
    return {this, read_file, list_dir, nullptr, nullptr, nullptr, nullptr};
  }
};

// Processors 6 and 7 taken offline, or brought online, at every point of a
// load: the files are read again, and the tree is the machine's before or
// after, never a mix. Taken offline and online again every few reads, the
// files never settle; the tree is still even.
TEST(UnevenMachines, ProcessorsChangingWhileTheFilesAreRead)
{
  MachineShape all = two_nodes_three_caches();
  MachineShape fewer = all;
  fewer.offline = {6, 7};
  MemorySysfs with_all = MemorySysfs::from_shape(all);
  MemorySysfs with_fewer = MemorySysfs::from_shape(fewer);
  // The kernel removes an offline processor's topology and caches.
  for (unsigned cpu : {6u, 7u}) {
    with_fewer.remove(cpu_file(cpu, "topology"));
    with_fewer.remove(cpu_file(cpu, "cache"));
  }
  const std::string levels[2] = {load_levels(with_all), load_levels(with_fewer)};
  ASSERT_EQ(levels[0], kTwoNodesThreeCaches);

  unsigned total = 0;
  {
    ChangingTree counting{{&with_all, &with_all}, [](unsigned) { return false; }};
    plix_sysfs_source_s source = counting.source();
    Context ctx;
    ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); });
    total = counting.reads;
  }
  for (bool going_offline : {true, false}) {
    MemorySysfs *before = going_offline ? &with_all : &with_fewer;
    MemorySysfs *after = going_offline ? &with_fewer : &with_all;
    for (unsigned at = 0; at <= total; at++) {
      SCOPED_TRACE((going_offline ? "offline at read " : "online at read ") + std::to_string(at));
      ChangingTree tree{{before, after}, [at](unsigned n) { return n >= at; }};
      plix_sysfs_source_s source = tree.source();
      Context ctx;
      ASSERT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
      EXPECT_TRUE(plix_test::loaded_consistently(ctx));
      plix_topology_check(ctx);
      const std::string got = plix_test::levels(ctx);
      EXPECT_TRUE(got == levels[0] || got == levels[1]) << got;
    }
  }
  for (unsigned period = 1; period < 40; period++) {
    SCOPED_TRACE("flapping every " + std::to_string(period) + " reads");
    ChangingTree tree{{&with_all, &with_fewer}, [period](unsigned n) { return n / period % 2 == 1; }};
    plix_sysfs_source_s source = tree.source();
    Context ctx;
    ASSERT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
    EXPECT_TRUE(plix_test::loaded_consistently(ctx));
    plix_topology_check(ctx);
  }
}

// The tools on such machines, through --fsys-root: the level-based
// locations select every processor, plixinfo tells what the tree leaves
// out, and a root without processors ends them with status 1.
TEST(UnevenMachines, Tools)
{
  const SysfsFixture hybrid(hybrid_low_power());
  MachineShape below_packages = two_nodes_three_caches();
  below_packages.numa_nodes = 4;
  below_packages.memory_nodes_kB = {65536};
  const SysfsFixture memory_node(below_packages);
  SysfsFixture bare(two_nodes_three_caches());
  bare.remove("sys");
  const std::string missing = bare.root() + "/missing";
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    std::string out; // the end of standard output
    std::string err;
    int status;
  } cases[] = {
      {"plixmask", {"--fsys-root", hybrid.root(), "core:0-"}, "000003ff\n", "", 0},
      {"plixmask", {"--fsys-root", hybrid.root(), "proc:0-"}, "000003ff\n", "", 0},
      {"plixmask", {"--fsys-root", hybrid.root(), "core:0.proc:1"}, "00000002\n", "", 0},
      {"plixmask", {"--fsys-root", hybrid.root(), "--proclist", "proc:2-4"}, "2,3,4\n", "", 0},
      {"plixmask", {"core:6-", "--fsys-root", hybrid.root()}, "00000300\n", "", 0},
      {"plixdistrib", {"--fsys-root", hybrid.root(), "3"}, "00000003\n0000000c\n000000f0\n", "", 0},
      {"plixinfo", {"--fsys-root", hybrid.root()}, "      P#9 00000200\n", "", 0},
      {"plixinfo",
       {"-v", "--fsys-root", hybrid.root()},
       "      P#9 00000200\ndropped every L3Cache: processors 00000300 are in none of them\n",
       "",
       0},
      {"plixinfo",
       {"--fsys-root", memory_node.root()},
       "          P#7 00000080\n  Node#4(64MB) UNKNOWN from System\n",
       "",
       0},
      {"plixinfo",
       {"-v", "--fsys-root", memory_node.root()},
       "          P#7 00000080\n  NUMANode#4(64MB) UNKNOWN from System\n",
       "",
       0},
      {"plixinfo", {"--fsys-root", bare.root()}, "", "no processor found below " + bare.root() + "\n", 1},
      {"plixmask",
       {"--fsys-root", bare.root(), "proc:0-"},
       "",
       "no processor found below " + bare.root() + "\n",
       1},
      {"plixdistrib",
       {"--fsys-root", bare.root(), "2"},
       "",
       "no processor found below " + bare.root() + "\n",
       1},
      {"plixinfo",
       {"--fsys-root", missing},
       "",
       "cannot read " + missing + ": No such file or directory\n",
       1},
      {"plixmask",
       {"proc:0", "--fsys-root", missing},
       "",
       "cannot read " + missing + ": No such file or directory\n",
       1},
  };
  for (const Case &c : cases) {
    std::string line = c.tool;
    for (const std::string &arg : c.args)
      line += " " + arg;
    SCOPED_TRACE(line);
    plix_test::ProgramResult r = plix_test::run_tool(c.tool, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_GE(r.out.size(), c.out.size());
    EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), c.out.size())), c.out) << r.out;
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    }
  }
}

// A machine of many records (256 processors, 390 records): one socket
// without its L3 loses every L3, as a small machine does.
TEST(UnevenMachines, ManyRecords)
{
  MachineShape shape;
  shape.sockets = 2;
  shape.cores = 64;
  shape.threads = 2;
  shape.numa_nodes = 2;
  shape.caches = {
      {1, CacheType::Data, 32, 1}, {2, CacheType::Unified, 1024, 1}, {3, CacheType::Unified, 65536, 0}};
  MemorySysfs tree = MemorySysfs::from_shape(shape);
  for (unsigned cpu = 128; cpu < 256; cpu++)
    tree.remove(cpu_file(cpu, "cache/index2"));
  plix_sysfs_source_s source = tree.source();
  Context ctx;
  ASSERT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
  EXPECT_TRUE(even_tree(ctx, named_processors(tree)));
  EXPECT_EQ(left_out(ctx), "L3 uncovered {128-255}");
  EXPECT_EQ(plix_get_depth_nbobjs(ctx, 3), 128u); // the L2 caches
  EXPECT_EQ(plix_get_depth_type(ctx, 3), PLIX_OBJ_CACHE);
}

// What a load left out is forgotten by the next load.
TEST(UnevenMachines, EachLoadReportsItsOwn)
{
  MemorySysfs hybrid = MemorySysfs::from_shape(hybrid_low_power());
  MemorySysfs regular = MemorySysfs::from_shape(two_nodes_three_caches());
  MemorySysfs *tree = &hybrid;
  Context ctx;
  ASSERT_EQ(ctx.load_with([&](plix_topology_t t) {
    plix_sysfs_source_s source = tree->source();
    plix_linux_look_sysfs(t, &source);
  }),
            0);
  EXPECT_EQ(left_out(ctx), "L3 uncovered {8-9}");
  tree = &regular;
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_EQ(left_out(ctx), "");
  Context fresh;
  EXPECT_EQ(left_out(fresh), "");
}

} // namespace

#endif // !_WIN32
