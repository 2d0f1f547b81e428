// Linux discovery on kernel-style trees of machines we describe: the loaded
// levels, types, os_index values, sets and attributes, for regular machines,
// large ones, odd numbering and caches of cores of two kinds. Trees with
// missing or broken files are tested in test_linux_broken_files.cpp, roots
// and descriptors in test_linux_roots.cpp, the sysfs seam in
// test_linux_sysfs_seam.cpp, the kernel's mask and list texts in
// test_linux_kernel_text.cpp.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <fcntl.h>
#include <sys/resource.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "linux/sysfs.h"
#include "memory_sysfs.h"
#include "sysfs_fixture.h"
#include "tree_builder.h"
#include "linux_discovery.h"

namespace {

TEST(LinuxDiscovery, TwoSocketsTwoCoresTwoThreads)
{
  SysfsFixture fixture(two_by_two_by_two());
  Context ctx;
  load_root(ctx, fixture.root());
  EXPECT_EQ(plix_test::levels(ctx),
            "System{0-7} | Socket#0{0-3} Socket#1{4-7} | Core#0{0-1} Core#1{2-3} Core#0{4-5} Core#1{6-7} | "
            "P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} P#6{6} P#7{7}");
  EXPECT_EQ(plix_get_type_depth(ctx, PLIX_OBJ_NODE), static_cast<unsigned>(PLIX_TYPE_DEPTH_UNKNOWN));
  EXPECT_EQ(plix_get_type_depth(ctx, PLIX_OBJ_CACHE), static_cast<unsigned>(PLIX_TYPE_DEPTH_UNKNOWN));
  struct plix_topology_info info;
  plix_topology_get_info(ctx, &info);
  EXPECT_EQ(info.is_fake, 0);
  EXPECT_EQ(info.depth, 4u);
}

TEST(LinuxDiscovery, CachesAndOneNode)
{
  SysfsFixture fixture(small_cached());
  Context ctx;
  load_root(ctx, fixture.root());
  EXPECT_EQ(plix_test::levels(ctx), kSmallCachedLevels);
  // The instruction cache makes no object; sizes are in kB, levels are the
  // depth, numbers the kernel's cache id, of the cache that cores share
  // alone: a core's own caches have none.
  for (auto [depth, kB, numbered] : {std::tuple{1u, 32u, false}, {2u, 256u, false}, {3u, 4096u, true}}) {
    int id = 0;
    for (plix_obj_t cache : objs_of(ctx, PLIX_OBJ_CACHE, depth)) {
      EXPECT_EQ(cache->attr->cache.memory_kB, kB) << "L" << depth;
      EXPECT_EQ(cache->os_index, numbered ? id++ : -1) << "L" << depth;
    }
  }
  auto nodes = objs_of(ctx, PLIX_OBJ_NODE);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]->attr->node.memory_kB, 8388608u);
  EXPECT_EQ(nodes[0]->attr->node.huge_page_free, 0u);
  EXPECT_EQ(plix_get_type_depth(ctx, PLIX_OBJ_CACHE), static_cast<unsigned>(PLIX_TYPE_DEPTH_MULTIPLE));
}

TEST(LinuxDiscovery, SmtThreeCacheLevelsFourNodes)
{
  MachineShape shape;
  shape.sockets = 4;
  shape.cores = 2;
  shape.threads = 2;
  shape.numa_nodes = 4;
  shape.node_memory_kB = 1048576;
  shape.caches = {{1, CacheType::Data, 48, 1},
                  {1, CacheType::Instruction, 32, 1},
                  {2, CacheType::Unified, 2048, 1},
                  {3, CacheType::Unified, 30720, 0}};
  SysfsFixture fixture(shape);
  Context ctx;
  load_root(ctx, fixture.root());
  // A node and a socket of the same processors: the node is above.
  EXPECT_EQ(plix_test::levels(ctx),
            "System{0-15} | Node#0{0-3} Node#1{4-7} Node#2{8-11} Node#3{12-15} | "
            "Socket#0{0-3} Socket#1{4-7} Socket#2{8-11} Socket#3{12-15} | "
            "L3#0{0-3} L3#1{4-7} L3#2{8-11} L3#3{12-15} | "
            "L2{0-1} L2{2-3} L2{4-5} L2{6-7} L2{8-9} L2{10-11} L2{12-13} L2{14-15} | "
            "L1{0-1} L1{2-3} L1{4-5} L1{6-7} L1{8-9} L1{10-11} L1{12-13} L1{14-15} | "
            "Core#0{0-1} Core#1{2-3} Core#0{4-5} Core#1{6-7} Core#0{8-9} Core#1{10-11} Core#0{12-13} "
            "Core#1{14-15} | "
            "P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} P#6{6} P#7{7} "
            "P#8{8} P#9{9} P#10{10} P#11{11} P#12{12} P#13{13} P#14{14} P#15{15}");
  for (plix_obj_t node : objs_of(ctx, PLIX_OBJ_NODE))
    EXPECT_EQ(node->attr->node.memory_kB, 1048576u);
  for (auto [depth, kB] : {std::pair{1u, 48u}, {2u, 2048u}, {3u, 30720u}})
    for (plix_obj_t cache : objs_of(ctx, PLIX_OBJ_CACHE, depth))
      EXPECT_EQ(cache->attr->cache.memory_kB, kB) << "L" << depth;
}

TEST(LinuxDiscovery, NodesSplittingASocket)
{
  // Sub-NUMA clustering: two nodes inside each socket, below its L3.
  MachineShape shape;
  shape.sockets = 2;
  shape.cores = 2;
  shape.numa_nodes = 4;
  shape.caches = {{3, CacheType::Unified, 8192, 0}};
  SysfsFixture fixture(shape);
  EXPECT_EQ(load_levels(fixture),
            "System{0-3} | Socket#0{0-1} Socket#1{2-3} | L3#0{0-1} L3#1{2-3} | "
            "Node#0{0} Node#1{1} Node#2{2} Node#3{3} | Core#0{0} Core#1{1} Core#0{2} Core#1{3} | "
            "P#0{0} P#1{1} P#2{2} P#3{3}");
}

TEST(LinuxDiscovery, MoreThan64ProcessorsSpanWords)
{
  // 2 sockets of 32 cores of 2 threads, numbered as x86 does: the threads
  // of core k are k and k + 64, so every core's set spans two words.
  MachineShape shape;
  shape.sockets = 2;
  shape.cores = 32;
  shape.threads = 2;
  shape.numa_nodes = 2;
  shape.interleave_threads = true;
  shape.caches = {{1, CacheType::Data, 32, 1},
                  {1, CacheType::Instruction, 32, 1},
                  {2, CacheType::Unified, 1024, 1},
                  {3, CacheType::Unified, 65536, 0}};
  SysfsFixture fixture(shape);
  Context ctx;
  load_root(ctx, fixture.root());

  ASSERT_EQ(ctx->nb_levels, 8u);
  const std::vector<std::pair<plix_obj_type_t, unsigned>> expected = {
      {PLIX_OBJ_SYSTEM, 1}, {PLIX_OBJ_NODE, 2},   {PLIX_OBJ_SOCKET, 2}, {PLIX_OBJ_CACHE, 2},
      {PLIX_OBJ_CACHE, 64}, {PLIX_OBJ_CACHE, 64}, {PLIX_OBJ_CORE, 64},  {PLIX_OBJ_PROC, 128}};
  for (unsigned d = 0; d < expected.size(); d++) {
    EXPECT_EQ(plix_get_depth_type(ctx, d), expected[d].first) << "depth " << d;
    EXPECT_EQ(plix_get_depth_nbobjs(ctx, d), expected[d].second) << "depth " << d;
  }
  EXPECT_EQ(plix_test::cpu_list(plix_get_obj_by_depth(ctx, 0, 0)->cpuset), "0-127");
  for (unsigned s = 0; s < 2; s++) {
    std::string half = std::to_string(32 * s) + "-" + std::to_string(32 * s + 31) + "," +
                       std::to_string(64 + 32 * s) + "-" + std::to_string(64 + 32 * s + 31);
    EXPECT_EQ(plix_test::cpu_list(plix_get_obj_by_depth(ctx, 1, s)->cpuset), half);
    EXPECT_EQ(plix_get_obj_by_depth(ctx, 1, s)->os_index, static_cast<int>(s));
    EXPECT_EQ(plix_test::cpu_list(plix_get_obj_by_depth(ctx, 2, s)->cpuset), half);
    EXPECT_EQ(plix_test::cpu_list(plix_get_obj_by_depth(ctx, 3, s)->cpuset), half);
    EXPECT_EQ(plix_get_obj_by_depth(ctx, 3, s)->attr->cache.memory_kB, 65536u);
  }
  for (unsigned k = 0; k < 64; k++) {
    std::string pair = std::to_string(k) + "," + std::to_string(k + 64);
    EXPECT_EQ(plix_test::cpu_list(plix_get_obj_by_depth(ctx, 6, k)->cpuset), pair);
    EXPECT_EQ(plix_test::cpu_list(plix_get_obj_by_depth(ctx, 5, k)->cpuset), pair);
    EXPECT_EQ(plix_get_obj_by_depth(ctx, 5, k)->attr->cache.depth, 1u);
    EXPECT_EQ(plix_get_obj_by_depth(ctx, 4, k)->attr->cache.memory_kB, 1024u);
  }
  // Processors in tree order: the two threads of each core side by side.
  for (unsigned p = 0; p < 128; p++) {
    plix_obj_t proc = plix_get_obj_by_depth(ctx, 7, p);
    EXPECT_EQ(proc->os_index, static_cast<int>(p / 2 + p % 2 * 64));
    EXPECT_EQ(proc->father, plix_get_obj_by_depth(ctx, 6, p / 2));
  }
}

TEST(LinuxDiscovery, OfflineProcessorsAndGapsInNumbering)
{
  MachineShape shape;
  shape.sockets = 2;
  shape.cores = 2;
  shape.threads = 2;
  shape.numa_nodes = 2;
  shape.numbering = {0, 1, 4, 5, 16, 17, 40, 41};
  shape.offline = {5, 40};
  shape.caches = {{2, CacheType::Unified, 512, 1}};
  SysfsFixture fixture(shape);
  Context ctx;
  load_root(ctx, fixture.root());
  EXPECT_EQ(plix_test::levels(ctx),
            "System{0-1,4,16-17,41} | Node#0{0-1,4} Node#1{16-17,41} | Socket#0{0-1,4} Socket#1{16-17,41} | "
            "L2{0-1} L2{4} L2{16-17} L2{41} | Core#0{0-1} Core#1{4} Core#0{16-17} Core#1{41} | "
            "P#0{0} P#1{1} P#4{4} P#16{16} P#17{17} P#41{41}");
}

TEST(LinuxDiscovery, StaleMasksAreRestrictedToOnlineProcessors)
{
  // Masks that still name offline processors do not bring them back.
  MachineShape shape = small_cached();
  shape.offline = {3};
  SysfsFixture fixture(shape);
  for (unsigned cpu : {0u, 1u, 2u}) {
    std::string dir = kCpu + "cpu" + std::to_string(cpu);
    fixture.write(dir + "/topology/package_cpus", "f\n");
    fixture.write(dir + "/cache/index3/shared_cpu_map", "f\n");
  }
  fixture.write(kCpu + "cpu2/topology/thread_siblings", "c\n");
  fixture.write(kCpu + "cpu2/cache/index2/shared_cpu_map", "c\n");
  fixture.write(kNode + "node0/cpumap", "f\n");
  EXPECT_EQ(load_levels(fixture),
            "System{0-2} | Node#0{0-2} | Socket#0{0-2} | L3#0{0-2} | L2{0-1} L2{2} | L1{0-1} L1{2} | "
            "Core#0{0-1} Core#1{2} | P#0{0} P#1{1} P#2{2}");
}

TEST(LinuxDiscovery, MaskWidths)
{
  // Whatever width the kernel prints its masks with, the lowest 1024 processors are read.
  struct Case {
    unsigned mask_bits;
    const char *sample; // start of cpu0's thread_siblings
  } cases[] = {
      {0, "3\n"},               // nr_cpu_ids wide: 4 processors, one digit
      {16, "0003\n"},           // a first word of 4 digits
      {1024, "00000000,"},      // 32 words
      {1040, "0000,00000000,"}, // 33 words: the first is beyond the set
      {8192, "00000000,"},      // 256 words
  };
  for (const Case &c : cases) {
    MachineShape shape = small_cached();
    shape.mask_bits = c.mask_bits;
    SysfsFixture fixture(shape);
    std::ifstream in(fixture.root() + "/" + kCpu + "cpu0/topology/thread_siblings");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind(c.sample, 0), 0u) << c.mask_bits << ": " << text.substr(0, 20);
    EXPECT_EQ(load_levels(fixture), kSmallCachedLevels) << c.mask_bits;
  }
}

TEST(LinuxDiscovery, ProcessorsFrom1024AreOutsideTheMachine)
{
  // Processors 1024 and 1025 exist in the tree: they are dropped from the
  // online list and from every mask, and their core disappears.
  MachineShape shape;
  shape.cores = 3;
  shape.threads = 2;
  shape.numa_nodes = 1;
  shape.numbering = {0, 1, 2, 3, 1024, 1025};
  shape.caches = {{3, CacheType::Unified, 1024, 0}};
  SysfsFixture fixture(shape);
  EXPECT_EQ(load_levels(fixture),
            "System{0-3} | Node#0{0-3} | Socket#0{0-3} | L3#0{0-3} | Core#0{0-1} Core#1{2-3} | "
            "P#0{0} P#1{1} P#2{2} P#3{3}");
}

TEST(LinuxDiscovery, OlderKernelWithoutPackageCpus)
{
  MachineShape shape = two_by_two_by_two();
  shape.package_cpus = false;
  SysfsFixture fixture(shape);
  EXPECT_EQ(load_levels(fixture),
            "System{0-7} | Socket#0{0-3} Socket#1{4-7} | Core#0{0-1} Core#1{2-3} Core#0{4-5} Core#1{6-7} | "
            "P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} P#6{6} P#7{7}");
}

// A node of memory alone is no object of the tree: it is outside it, and a
// memory node of the list.
TEST(LinuxDiscovery, MemoryOnlyNodeLeavesTheTree)
{
  SysfsFixture fixture(small_cached());
  fixture.write(kNode + "online", "0-1\n");
  fixture.write(kNode + "node1/cpumap", "0\n");
  fixture.write(kNode + "node1/meminfo", "Node 1 MemTotal: 65536 kB\n");
  Context ctx;
  load_root(ctx, fixture.root());
  EXPECT_EQ(objs_of(ctx, PLIX_OBJ_NODE).size(), 1u);
  int os_index = -1;
  plix_memory_attr_u memory{};
  ASSERT_EQ(plix_topology_get_node_outside(ctx, 0, &os_index, &memory), 0);
  EXPECT_EQ(os_index, 1);
  EXPECT_EQ(memory.memory_kB, 65536u);
  ASSERT_EQ(plix_get_nbmemory_nodes(ctx), 2);
  plix_memory_node_info info;
  ASSERT_EQ(plix_get_memory_node(ctx, 1, &info), 0);
  EXPECT_EQ(info.os_index, 1u);
  EXPECT_EQ(info.memory_kB, 65536u);
  EXPECT_FALSE(info.has_processors);
}

// Cores of two kinds: a cache index that the second kind shares otherwise
// is not taken for the first kind's cache, but read for what it is.
TEST(LinuxDiscovery, CachesOfCoresOfTwoKinds)
{
  const std::string c2 = kCpu + "cpu2/cache/", c3 = kCpu + "cpu3/cache/";
  struct Case {
    const char *name;
    std::function<void(MemorySysfs &)> change;
    const char *levels;
  } cases[] = {
      {"the second core has no L2: its index2 is the L3",
       [&](MemorySysfs &m) {
         for (const std::string &c : {c2, c3}) {
           m.remove(c + "index3");
           m.write(c + "index2/level", "3\n");
           m.write(c + "index2/shared_cpu_map", "f\n");
           m.write(c + "index2/size", "4096K\n");
         }
       },
       "System{0-3} | Node#0{0-3} | Socket#0{0-3} | L3#0{0-3} | L1{0-1} L1{2-3} | "
       "Core#0{0-1} Core#1{2-3} | P#0{0} P#1{1} P#2{2} P#3{3}"},
      {"the second core's L2 is one per thread",
       [&](MemorySysfs &m) {
         m.write(c2 + "index2/shared_cpu_map", "4\n");
         m.write(c3 + "index2/shared_cpu_map", "8\n");
       },
       "System{0-3} | Node#0{0-3} | Socket#0{0-3} | L3#0{0-3} | L1{0-1} L1{2-3} | "
       "Core#0{0-1} Core#1{2-3} | P#0{0} P#1{1} P#2{2} P#3{3}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemorySysfs memory = MemorySysfs::from_shape(small_cached());
    c.change(memory);
    EXPECT_EQ(load_levels(memory), c.levels);
  }
}

// A cache shared by as many processors as the first one read at its index
// is taken to be of the same type and level, without reading them: the
// kernel does not promise it (it does for processors of one cache), and a
// core whose own L3 stands where the others have their own L2 is taken for
// an L2. Garbage in those files goes unseen alike.
TEST(LinuxDiscovery, CacheSharedAsTheFirstOfItsIndexTakesItsKind)
{
  const std::string c2 = kCpu + "cpu2/cache/index2/";
  struct Case {
    const char *name;
    std::function<void(MemorySysfs &)> change;
  } cases[] = {
      {"the second core's index2 says it is an L3", [&](MemorySysfs &m) { m.write(c2 + "level", "3\n"); }},
      {"the second core's index2 has garbage for its kind",
       [&](MemorySysfs &m) {
         m.write(c2 + "level", "x\n");
         m.write(c2 + "type", "Trace\n");
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemorySysfs memory = MemorySysfs::from_shape(small_cached());
    c.change(memory);
    EXPECT_EQ(load_levels(memory), kSmallCachedLevels);
  }
}

} // namespace

#else

TEST(LinuxDiscovery, NotOnWindows)
{
  GTEST_SKIP() << "the sysfs discovery is Linux's";
}

#endif
