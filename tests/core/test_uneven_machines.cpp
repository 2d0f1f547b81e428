// Machines whose kernel files describe them unevenly or inconsistently:
// hybrid processors whose low-power cores lack a cache level, files lost or
// garbled in part of the machine, processors that go offline while the
// files are read. Whatever the files say, every loaded tree has one level
// per type, passes the library's checker, holds each processor once, and
// its root holds exactly the processors loaded; what had to be left out is
// reported.
// The spoiled files are in test_uneven_files.cpp, the tools on such
// machines in test_uneven_tools.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "windows/records.h"
#include "tree_builder.h"
#include "uneven_machines.h"

namespace {

// The Windows records of a machine go through the same choice (on any
// platform): the tree has the records' kinds only where they cover every
// processor counted.
TEST(UnevenMachines, WindowsRecordsOfPartOfTheMachine)
{
  // Builds one zeroed record. The level counts only for caches and the node number only for NUMA
  // nodes, so a node record passes a level of 0 merely to reach its last argument.
  auto rec = [](uintptr_t mask, int relationship, unsigned level = 0, uint32_t node = 0) {
    plix_win_slpi_s r{};
    r.ProcessorMask = mask;
    r.Relationship = static_cast<plix_win_relationship_t>(relationship);
    // The record's details share the union u, so just the member that fits the relationship is
    // written. Core, package and group records carry their mask alone.
    if (relationship == PLIX_WIN_RELATION_CACHE) {
      r.u.Cache.Level = static_cast<uint8_t>(level);
      // The size grows with the level: level 2 gives 131072 and level 3 gives 262144. The expected
      // strings hold no sizes, so the exact value does not matter to them.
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
  // Masks have one bit per processor: 0x3 is 0-1, 0xC is 2-3, 0xF is all four. The first three
  // cases share these records and differ in the processor count. With 6, processors 4-5 lie in no
  // record, so each kind is dropped; with 3, the mask 0xC shrinks to {2}.
  const std::vector<plix_win_slpi_s> machine = {rec(0x3, core),      rec(0xC, core),     rec(0x3, cache, 2),
                                                rec(0xC, cache, 2),  rec(0xF, cache, 3), rec(0xF, package),
                                                rec(0xF, node, 0, 0)};
  struct Case {
    const char *name;
    std::vector<plix_win_slpi_s> records;
    // Handed to the insertion apart from the records, so that the two can disagree.
    unsigned processors;
    // The levels from the root down to the processors, with a bar between levels and the
    // processors of each object in braces.
    std::string levels;
    // One reason is expected for each dropped kind, even where two would fit: the core mask 0x6
    // crosses both packages and also leaves 0 and 3 out, yet the report is "uncovered {0,3}". The
    // string is empty where nothing was dropped.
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
    // The discovery runs inside the load and reads the case by reference. A load that fails ends
    // the whole test, so the cases after it do not run.
    ASSERT_EQ(ctx.load_with([&](plix_topology_t t) {
      plix_win_insert_machine_records(t, c.records.data(), c.records.size(), c.processors);
    }),
              0);
    EXPECT_TRUE(plix_test::loaded_consistently(ctx));
    // The checker aborts instead of returning a result, so the consistency check goes first: its
    // failure message is then out before the program can stop.
    plix_topology_check(ctx);
    EXPECT_EQ(plix_test::levels(ctx), c.levels);
    // Merging groups does not count as leaving something out: where 0xF holds two packages and
    // 0x30 just one, the groups vanish from the levels and this stays empty.
    EXPECT_EQ(left_out(ctx), c.left_out);
  }
}

#ifndef _WIN32

// Each case writes a consistent machine to a directory, damages some of its files, loads it
// through the file system root and compares both the levels that survive and the report of what
// was dropped.
TEST(UnevenMachines, EachTypeOnOneLevel)
{
  struct Case {
    const char *name;
    MachineShape shape;
    // Runs once the files are written and before anything reads them. Masks are hexadecimal: f8
    // for node 1 names 3-7, which meets node 0 at processor 3, while 30 names 4-5 and leaves 6-7
    // without a node.
    std::function<void(const SysfsFixture &)> spoil;
    std::string levels;
    std::string left_out;
  } cases[] = {
      {"the machine as it is", two_nodes_three_caches(), [](const SysfsFixture &) {}, kTwoNodesThreeCaches,
       ""},
      {"an online list and one core file", two_nodes_three_caches(),
       [](const SysfsFixture &f) {
         // Takes away the whole tree, so the two files written next are all that is left. The list
         // names 16 processors but only 9 has a directory, hence a root of {9}.
         f.remove("sys");
         f.write(kCpu + "online", "0-15\n");
         // The last word is the lowest: 202 sets bits 1 and 9. Processor 1 has no directory, so
         // the core is cut down to {9}.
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
         // Numbers 8-1023 appear in the online list without a cpuN directory. They must be
         // ignored, which leaves the same tree as the unspoiled machine.
         for (unsigned cpu = 8; cpu < 1024; cpu++)
           shape.online_without_directory.insert(cpu);
         return shape;
       }(),
       [](const SysfsFixture &) {}, kTwoNodesThreeCaches, ""},
      {"one socket without L3", two_nodes_three_caches(),
       [](const SysfsFixture &f) {
         // Processors 4-7 are the second socket. Their missing L3 costs the first socket its L3
         // too, since a kind stays only where it covers every processor.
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
         // Node 0 becomes 0-5 and node 1 becomes 6-7. They still cover each processor once, so the
         // fault shows only against the L3 of 4-7, of which node 0 takes just 4-5.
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
         // Processor 0 now claims a core of 0-2 while processor 3 names 2-3, so processor 2 would
         // belong to two cores. The cores of the other socket go as well.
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
         // Processors 0 and 1 each claim a package of their own, though they are threads of one
         // core. The core {0-1} would then span two packages; the packages are dropped and the
         // cores stay.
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
         // The masks divide 0-3 into {0}, {1-2} and {3}, without gap or overlap, but {1-2} takes
         // one thread from each of two cores.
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
         // A node with memory and no processors, numbered after the two ordinary ones, hence
         // Node#2. It has no place in the tree and is reported beside it, while the other nodes
         // keep their level.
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
         // Four nodes over eight processors hold two each, which puts the node level below the L3.
         // The memory nodes then take numbers 4 and 5, in the order of the list.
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
         // Node 1 loses all its processors. The spoiled cpumap of node 0 names 0-2 and misses 3,
         // so the node level is dropped; node 1 must still be reported, with its memory, as a node
         // outside the tree.
         shape.offline = {4, 5, 6, 7};
         return shape;
       }(),
       [](const SysfsFixture &f) { f.write(kNode + "node0/cpumap", "7\n"); },
       "System{0-3} | Socket#0{0-3} | L3#0{0-3} | L2{0-1} L2{2-3} | L1{0-1} L1{2-3} | "
       "Core#0{0-1} Core#1{2-3} | P#0{0} P#1{1} P#2{2} P#3{3}",
       "Node uncovered {3}; outside Node#1 1048576kB"},
      {"a core directory without its topology", two_nodes_three_caches(),
       [](const SysfsFixture &f) {
         // Only the topology goes: the processor directories and their caches remain, so 6 and 7
         // stay in the tree. Their socket is still known from the masks of 4 and 5, but no file
         // names their core.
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
    // Read after the spoiling, because the expected processors are worked out from this copy.
    // Taken earlier, it would describe the undamaged machine.
    MemorySysfs tree = MemorySysfs::from_directory(fixture.root());
    Context ctx;
    ASSERT_EQ(plix_topology_set_fsys_root(ctx, fixture.root().c_str()), 0);
    ASSERT_EQ(ctx.load(), 0);
    // The expected root comes from the online list and the directories, not from the loaded tree,
    // so a processor lost or invented by the load shows up here.
    EXPECT_TRUE(even_tree(ctx, named_processors(tree)));
    EXPECT_EQ(plix_test::levels(ctx), c.levels);
    EXPECT_EQ(left_out(ctx), c.left_out);
  }
}

// A machine of many records (256 processors, 390 records): one socket
// without its L3 loses every L3, as a small machine does.
TEST(UnevenMachines, ManyRecords)
{
  MachineShape shape;
  shape.sockets = 2;
  // 2 sockets of 64 cores of 2 threads make 256 processors. The records are 128 cores, 128 L1, 128
  // L2, 2 L3, 2 sockets and 2 nodes, 390 together.
  shape.cores = 64;
  shape.threads = 2;
  shape.numa_nodes = 2;
  shape.caches = {
      {1, CacheType::Data, 32, 1}, {2, CacheType::Unified, 1024, 1}, {3, CacheType::Unified, 65536, 0}};
  MemorySysfs tree = MemorySysfs::from_shape(shape);
  // Without an instruction cache the directories are index0 for L1, index1 for L2 and index2 for
  // L3, so this removes the L3 of the second socket. The machines with an L1i have it at index3.
  for (unsigned cpu = 128; cpu < 256; cpu++)
    tree.remove(cpu_file(cpu, "cache/index2"));
  plix_sysfs_source_s source = tree.source();
  Context ctx;
  ASSERT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
  EXPECT_TRUE(even_tree(ctx, named_processors(tree)));
  EXPECT_EQ(left_out(ctx), "L3 uncovered {128-255}");
  // Depths 0 to 2 are the system, the nodes and the sockets. Had the L3 stayed, it would be at
  // depth 3 with 2 objects instead of 128.
  EXPECT_EQ(plix_get_depth_nbobjs(ctx, 3), 128u); // the L2 caches
  EXPECT_EQ(plix_get_depth_type(ctx, 3), PLIX_OBJ_CACHE);
}

// What a load left out is forgotten by the next load.
TEST(UnevenMachines, EachLoadReportsItsOwn)
{
  MemorySysfs hybrid = MemorySysfs::from_shape(hybrid_low_power());
  MemorySysfs regular = MemorySysfs::from_shape(two_nodes_three_caches());
  // The discovery reads through this pointer, so changing it switches the machine for the next
  // load of the same context.
  MemorySysfs *tree = &hybrid;
  Context ctx;
  ASSERT_EQ(ctx.load_with([&](plix_topology_t t) {
    // Made anew in each run, so that it belongs to the tree the pointer names at that moment.
    plix_sysfs_source_s source = tree->source();
    plix_linux_look_sysfs(t, &source);
  }),
            0);
  // The first report has to hold something, or the empty one after the second load would prove
  // nothing.
  EXPECT_EQ(left_out(ctx), "L3 uncovered {8-9}");
  tree = &regular;
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_EQ(left_out(ctx), "");
  // A context that was never loaded must answer these queries too, with nothing to report.
  Context fresh;
  EXPECT_EQ(left_out(fresh), "");
}

#endif // !_WIN32

} // namespace
