// Linux discovery on kernel-style trees of machines we describe: the loaded
// levels, types, os_index values, sets and attributes, for regular machines,
// large ones, odd numbering, and trees with missing or broken files.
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

using plix_test::CacheShape;
using plix_test::CacheType;
using plix_test::Context;
using plix_test::MachineShape;
using plix_test::MemorySysfs;
using plix_test::SysfsFixture;

namespace {

namespace fs = std::filesystem;

const std::string kCpu = "sys/devices/system/cpu/";
const std::string kNode = "sys/devices/system/node/";

// The machine of the plixmask worked example: 2 sockets, 2 cores, 2 threads, no NUMA node.
MachineShape two_by_two_by_two()
{
  MachineShape shape;
  shape.sockets = 2;
  shape.cores = 2;
  shape.threads = 2;
  return shape;
}

// One socket of two cores of two threads: L1d, L1i, L2 per core, L3 shared; one node.
MachineShape small_cached()
{
  MachineShape shape;
  shape.cores = 2;
  shape.threads = 2;
  shape.numa_nodes = 1;
  shape.node_memory_kB = 8388608;
  shape.caches = {{1, CacheType::Data, 32, 1},
                  {1, CacheType::Instruction, 32, 1},
                  {2, CacheType::Unified, 256, 1},
                  {3, CacheType::Unified, 4096, 0}};
  return shape;
}

const char kSmallCachedLevels[] =
    "System{0-3} | Node#0{0-3} | Socket#0{0-3} | L3#0{0-3} | L2{0-1} L2{2-3} | L1{0-1} L1{2-3} | "
    "Core#0{0-1} Core#1{2-3} | P#0{0} P#1{1} P#2{2} P#3{3}";

// Loads the tree below root into ctx and checks every invariant of a load,
// the library's checker included: whatever the files lost, each type keeps
// one level.
void load_root(Context &ctx, const std::string &root)
{
  ASSERT_EQ(plix_topology_set_fsys_root(ctx, root.c_str()), 0);
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_TRUE(plix_test::loaded_consistently(ctx));
  plix_topology_check(ctx);
}

std::string load_levels(const SysfsFixture &fixture)
{
  Context ctx;
  load_root(ctx, fixture.root());
  return plix_test::levels(ctx);
}

std::vector<plix_obj_t> objs_of(plix_topology_t topology, plix_obj_type_t type, unsigned cache_depth = 0)
{
  std::vector<plix_obj_t> out;
  for (unsigned d = 0; d < topology->nb_levels; d++)
    for (unsigned i = 0; i < topology->level_nbobjects[d]; i++) {
      plix_obj_t obj = topology->levels[d][i];
      if (obj->type == type && (type != PLIX_OBJ_CACHE || obj->attr->cache.depth == cache_depth))
        out.push_back(obj);
    }
  return out;
}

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

// A fifo in place of a file: opening and reading it must not block.
void make_fifo(const SysfsFixture &fixture, const std::string &path)
{
  fixture.remove(path);
  ASSERT_EQ(mkfifo((fixture.root() + "/" + path).c_str(), 0600), 0);
}

// small_cached() once its first core lost its L2, its L1 or its core
// record: the rest of that kind covers only part of the machine, so the
// whole kind goes and every branch keeps the same levels.
const char kLostL2[] = "System{0-3} | Node#0{0-3} | Socket#0{0-3} | L3#0{0-3} | L1{0-1} L1{2-3} | "
                       "Core#0{0-1} Core#1{2-3} | P#0{0} P#1{1} P#2{2} P#3{3}";
const char kLostL1[] = "System{0-3} | Node#0{0-3} | Socket#0{0-3} | L3#0{0-3} | L2{0-1} L2{2-3} | "
                       "Core#0{0-1} Core#1{2-3} | P#0{0} P#1{1} P#2{2} P#3{3}";
// Without its core, a cache of the first core's two threads may be two
// cores' one: it keeps its number.
const char kLostCore[] = "System{0-3} | Node#0{0-3} | Socket#0{0-3} | L3#0{0-3} | L2#0{0-1} L2{2-3} | "
                         "L1#0{0-1} L1{2-3} | P#0{0} P#1{1} P#2{2} P#3{3}";

TEST(LinuxDiscovery, MissingAndBrokenFilesLoseOnlyTheirRecord)
{
  const std::string c0 = kCpu + "cpu0/", c1 = kCpu + "cpu1/";
  struct Case {
    const char *name;
    std::function<void(const SysfsFixture &)> spoil;
    const char *levels; // nullptr: the whole machine is still found
  };
  const Case cases[] = {
      {"online list missing: the cpuN directories count",
       [](const SysfsFixture &f) { f.remove(kCpu + "online"); }, nullptr},
      {"online list garbage", [](const SysfsFixture &f) { f.write(kCpu + "online", "zero to three\n"); },
       nullptr},
      {"online list empty", [](const SysfsFixture &f) { f.write(kCpu + "online", "\n"); }, nullptr},
      {"one thread's siblings missing: its sibling reports the core",
       [=](const SysfsFixture &f) { f.remove(c0 + "topology/thread_siblings"); }, nullptr},
      {"package_cpus garbage: core_siblings is used",
       [=](const SysfsFixture &f) {
         for (const std::string &c : {c0, c1, kCpu + "cpu2/", kCpu + "cpu3/"})
           f.write(c + "topology/package_cpus", "not a mask\n");
       },
       nullptr},
      {"a cache directory missing on one thread", [=](const SysfsFixture &f) { f.remove(c0 + "cache"); },
       nullptr},
      {"a fifo as a mask", [=](const SysfsFixture &f) { make_fifo(f, c0 + "topology/thread_siblings"); },
       nullptr},
      {"a directory as a mask",
       [=](const SysfsFixture &f) {
         f.remove(c0 + "topology/thread_siblings");
         f.write(c0 + "topology/thread_siblings/x", "1\n");
       },
       nullptr},
      {"core masks broken on both threads",
       [=](const SysfsFixture &f) {
         f.write(c0 + "topology/thread_siblings", "3,\n");
         f.write(c1 + "topology/thread_siblings", std::string("\x00\xff\x03\n", 4));
       },
       kLostCore},
      {"a word of nine digits, a mask without its own processor",
       [=](const SysfsFixture &f) {
         f.write(c0 + "cache/index2/shared_cpu_map", "000000003\n");
         f.write(c1 + "cache/index2/shared_cpu_map", "c\n");
       },
       kLostL2},
      {"a huge mask file",
       [=](const SysfsFixture &f) {
         std::string huge(40000, '0');
         huge += "3\n";
         f.write(c0 + "cache/index0/shared_cpu_map", huge);
         f.write(c1 + "cache/index0/shared_cpu_map", huge);
       },
       kLostL1},
      {"cache levels out of range or garbage",
       [=](const SysfsFixture &f) {
         f.write(c0 + "cache/index2/level", "0\n");
         f.write(c1 + "cache/index2/level", "16\n");
         f.write(kCpu + "cpu2/cache/index3/level", "3x\n");
         f.write(kCpu + "cpu3/cache/index3/level", "\n");
       },
       kLostL2},
      {"an unknown cache type, a missing type",
       [=](const SysfsFixture &f) {
         f.write(c0 + "cache/index0/type", "Trace\n");
         f.remove(c1 + "cache/index0/type");
       },
       kLostL1},
      {"node list missing: node/possible is used", [](const SysfsFixture &f) { f.remove(kNode + "online"); },
       nullptr},
      {"node lists missing: the nodeK directories count",
       [](const SysfsFixture &f) {
         f.remove(kNode + "online");
         f.write(kNode + "possible", "bogus\n");
       },
       nullptr},
      {"node cpumap garbage", [](const SysfsFixture &f) { f.write(kNode + "node0/cpumap", "0x0f\n"); },
       "System{0-3} | Socket#0{0-3} | L3#0{0-3} | L2{0-1} L2{2-3} | L1{0-1} L1{2-3} | "
       "Core#0{0-1} Core#1{2-3} | P#0{0} P#1{1} P#2{2} P#3{3}"},
      {"a NUMA node listed but absent", [](const SysfsFixture &f) { f.write(kNode + "online", "0-1\n"); },
       nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SysfsFixture fixture(small_cached());
    c.spoil(fixture);
    EXPECT_EQ(load_levels(fixture), c.levels ? c.levels : kSmallCachedLevels);
  }
}

TEST(LinuxDiscovery, BrokenAttributesKeepTheObject)
{
  struct Case {
    const char *name;
    const char *file; // below cpu0 and cpu1, or the node
    const char *content;
    unsigned l1_kB;
    unsigned long long node_kB;
  } cases[] = {
      {"size garbage", "cache/index0/size", "large\n", 0, 8388608},
      {"size with a unit of M", "cache/index0/size", "2M\n", 2048, 8388608},
      {"size without unit, in kB", "cache/index0/size", "48\n", 48, 8388608},
      {"size beyond 32 bits of kB", "cache/index0/size", "9999999999999K\n", 0, 8388608},
      {"meminfo without MemTotal", "node", "Node 0 MemFree: 12 kB\n", 32, 0},
      {"meminfo beyond 32 bits of kB", "node", "Node 0 MemTotal:   6442450944 kB\n", 32, 6442450944ull},
      {"meminfo garbage", "node", "Node 0 MemTotal:   99999999999999999999 kB\n", 32, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SysfsFixture fixture(small_cached());
    if (std::string(c.file) == "node") {
      fixture.write(kNode + "node0/meminfo", c.content);
    } else {
      for (unsigned cpu = 0; cpu < 4; cpu++)
        fixture.write(kCpu + "cpu" + std::to_string(cpu) + "/" + c.file, c.content);
    }
    Context ctx;
    load_root(ctx, fixture.root());
    EXPECT_EQ(plix_test::levels(ctx), kSmallCachedLevels);
    for (plix_obj_t l1 : objs_of(ctx, PLIX_OBJ_CACHE, 1))
      EXPECT_EQ(l1->attr->cache.memory_kB, c.l1_kB);
    EXPECT_EQ(objs_of(ctx, PLIX_OBJ_NODE).at(0)->attr->node.memory_kB, c.node_kB);
  }
}

// The size of caches shared alike is read once, from the first that gives
// one: a size that the first core cannot give leaves only its own cache
// without one.
TEST(LinuxDiscovery, AnUnreadableSizeIsNotLentToAlikeCaches)
{
  SysfsFixture fixture(small_cached());
  fixture.write(kCpu + "cpu0/cache/index0/size", "large\n");
  Context ctx;
  load_root(ctx, fixture.root());
  EXPECT_EQ(plix_test::levels(ctx), kSmallCachedLevels);
  std::string sizes;
  for (plix_obj_t l1 : objs_of(ctx, PLIX_OBJ_CACHE, 1))
    sizes += std::to_string(l1->attr->cache.memory_kB) + " ";
  EXPECT_EQ(sizes, "0 32 ");
}

TEST(LinuxDiscovery, RecordsThatWouldCollideAreReadOnce)
{
  // Two data caches of one level and set but different sizes, two nodes with
  // the same processors: the first one read stays, and nothing aborts.
  SysfsFixture fixture(small_cached());
  for (unsigned cpu = 0; cpu < 4; cpu++) {
    std::string dir = kCpu + "cpu" + std::to_string(cpu) + "/cache/index1/";
    fixture.write(dir + "type", "Data\n");
    fixture.write(dir + "size", "64K\n");
  }
  fixture.write(kNode + "online", "0-1\n");
  fixture.write(kNode + "node1/cpumap", "f\n");
  fixture.write(kNode + "node1/meminfo", "Node 1 MemTotal: 1024 kB\n");
  Context ctx;
  load_root(ctx, fixture.root());
  EXPECT_EQ(plix_test::levels(ctx), kSmallCachedLevels);
  for (plix_obj_t l1 : objs_of(ctx, PLIX_OBJ_CACHE, 1))
    EXPECT_EQ(l1->attr->cache.memory_kB, 32u);
  EXPECT_EQ(objs_of(ctx, PLIX_OBJ_NODE).at(0)->attr->node.memory_kB, 8388608u);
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

TEST(LinuxDiscovery, InconsistentMasksDoNotBreakTheTree)
{
  // A core that straddles two others is refused by insertion; the load still ends consistent.
  SysfsFixture fixture(small_cached());
  fixture.write(kCpu + "cpu1/topology/thread_siblings", "6\n");
  fixture.remove(kCpu + "cpu0/topology/thread_siblings");
  Context ctx;
  testing::internal::CaptureStderr();
  load_root(ctx, fixture.root());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(objs_of(ctx, PLIX_OBJ_PROC).size(), 4u);
}

// What one context makes of the tree below root, where no processor is to
// be found: the load's result, the state it leaves, and whether the same
// context then loads another root, fails on this one again, and loads a
// synthetic description.
std::string outcome_without_processors(const std::string &root, const std::string &other_root)
{
  Context ctx;
  if (plix_topology_set_fsys_root(ctx, root.c_str()) != 0)
    return std::string("cannot use the root: ") + std::strerror(errno);
  errno = 0;
  int loaded = ctx.load();
  std::string out = "load " + std::to_string(loaded) + (errno == ENOENT ? " ENOENT" : "");
  out += plix_test::as_never_loaded(ctx) ? ", as never loaded" : ", not as never loaded";
  if (plix_topology_set_fsys_root(ctx, other_root.c_str()) == 0 && ctx.load() == 0 &&
      plix_get_depth_nbobjs(ctx, 3) == 8)
    out += ", another root loads";
  errno = 0;
  if (plix_topology_set_fsys_root(ctx, root.c_str()) == 0 && ctx.load() == -1 && errno == ENOENT &&
      plix_test::as_never_loaded(ctx))
    out += ", fails again";
  if (plix_topology_set_synthetic(ctx, "2 3") == 0 && ctx.load() == 0 && plix_get_depth_nbobjs(ctx, 2) == 6)
    out += ", a description loads";
  return out;
}

// fn's result, from a child process that may not read what this process's
// user made unreadable: as root, the child becomes the user nobody first, as
// the owner's permissions do not hold for root.
std::string without_privileges(const std::function<std::string()> &fn)
{
  if (geteuid() != 0)
    return fn();
  int fds[2];
  if (pipe(fds) != 0)
    return "no pipe";
  const pid_t child = fork();
  if (child < 0)
    return "no child";
  if (child == 0) {
    close(fds[0]);
    std::string out = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0
                          ? fn()
                          : std::string("cannot drop privileges");
    for (size_t done = 0; done < out.size();) {
      const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0)
        break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return out;
}

// Below a root of its own, a tree that names no processor loads nothing:
// the platform's count stands for this machine's own files only. The load
// fails with ENOENT and leaves the context as if never loaded, ready for
// another root or a description.
TEST(LinuxDiscovery, NoProcessorBelowAnotherRootFailsTheLoad)
{
  const SysfsFixture machine(two_by_two_by_two());
  const std::string cpu = "sys/devices/system/cpu";
  struct Case {
    const char *name;
    std::function<void(const SysfsFixture &)> spoil;
    bool unreadable = false; // the cpu directory, for a reader without privileges
  } cases[] = {
      {"no sys directory", [](const SysfsFixture &f) { f.remove("sys"); }},
      {"cpu a regular file",
       [&](const SysfsFixture &f) {
         f.remove(cpu);
         f.write(cpu, "0-3\n");
       }},
      {"system a regular file",
       [](const SysfsFixture &f) {
         f.remove("sys/devices/system");
         f.write("sys/devices/system", "");
       }},
      {"an online list of 1023 alone, without cpu1023",
       [&](const SysfsFixture &f) { f.write(cpu + "/online", "1023\n"); }},
      {"an empty directory",
       [](const SysfsFixture &f) {
         f.remove("sys");
         f.remove("proc");
         ASSERT_TRUE(fs::is_empty(f.root()));
       }},
      // Last: where no other user can be had, it is skipped.
      {"a cpu directory its reader may not read", [](const SysfsFixture &) {}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SysfsFixture spoiled(small_cached());
    c.spoil(spoiled);
    std::string out;
    if (c.unreadable) {
      // The child reads both roots as another user.
      const fs::perms readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;
      fs::permissions(spoiled.root(), readable);
      fs::permissions(machine.root(), readable);
      fs::permissions(spoiled.root() + "/" + cpu, fs::perms::none);
      out = without_privileges([&] { return outcome_without_processors(spoiled.root(), machine.root()); });
      fs::permissions(spoiled.root() + "/" + cpu, fs::perms::owner_all);
      fs::permissions(machine.root(), fs::perms::owner_all);
      if (out == "cannot drop privileges" || out.rfind("cannot use the root", 0) == 0)
        GTEST_SKIP() << c.name << ": " << out;
    } else {
      out = outcome_without_processors(spoiled.root(), machine.root());
    }
    EXPECT_EQ(out, "load -1 ENOENT, as never loaded, another root loads, fails again, a description loads");
  }
}

// A root that cannot be opened is refused when it is given, and the root
// given before stands.
TEST(LinuxDiscovery, UnreadableRootIsRefusedWhenGiven)
{
  SysfsFixture bare(small_cached());
  bare.remove("sys");
  Context ctx;
  SysfsFixture machine(two_by_two_by_two());
  ASSERT_EQ(plix_topology_set_fsys_root(ctx, machine.root().c_str()), 0);
  struct Case {
    std::string path;
    int error;
  } cases[] = {
      {bare.root() + "/does-not-exist", ENOENT},
      {bare.root() + "/proc/cpuinfo", ENOTDIR},
      {"", ENOENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    errno = 0;
    EXPECT_EQ(plix_topology_set_fsys_root(ctx, c.path.c_str()), -1);
    EXPECT_EQ(errno, c.error);
  }
  ASSERT_EQ(ctx.load(), 0);
  plix_topology_check(ctx);
  EXPECT_EQ(plix_get_depth_nbobjs(ctx, 3), 8u);
}

// A process with only two descriptors left, one for the root and one for a
// file at a time, still reads every file, and can list the node directory:
// the discovery keeps no other descriptor open across its reads.
TEST(LinuxDiscovery, AtTheLimitOfOpenFilesEveryFileIsStillRead)
{
  constexpr int kTaken = 256; // every descriptor below is in use in the child
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kTaken + 2)
    GTEST_SKIP() << "the limit of open files is too low to fill";

  for (bool listed_nodes : {false, true}) {
    SCOPED_TRACE(listed_nodes ? "node directory listed" : "node list read");
    SysfsFixture fixture(small_cached());
    if (listed_nodes) {
      fixture.remove(kNode + "online");
      fixture.remove(kNode + "possible");
    }
    EXPECT_EXIT(
        {
          for (int fd = 0; fd < kTaken; fd++)
            if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDONLY) != fd)
              _exit(2);
          rlimit two_left = limit;
          two_left.rlim_cur = kTaken + 2;
          if (setrlimit(RLIMIT_NOFILE, &two_left) != 0)
            _exit(3);
          std::string got = load_levels(fixture);
          if (got != kSmallCachedLevels) {
            fprintf(stderr, "%s\n", got.c_str());
            _exit(1);
          }
          _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(LinuxDiscovery, RelativeRootAndNoLeakBetweenContexts)
{
  SysfsFixture fixture(two_by_two_by_two());
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  fs::path root(fixture.root());
  ASSERT_EQ(chdir(root.parent_path().c_str()), 0);
  Context captured;
  load_root(captured, root.filename().string());
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(plix_get_depth_type(captured, 1), PLIX_OBJ_SOCKET);
  EXPECT_EQ(plix_get_depth_nbobjs(captured, 1), 2u);

  // Another context still reads the machine itself.
  Context machine;
  ASSERT_EQ(machine.load(), 0);
  std::ifstream in("/sys/devices/system/cpu/online");
  std::string online;
  std::getline(in, online);
  EXPECT_EQ(plix_test::cpu_list(plix_get_obj_by_depth(machine, 0, 0)->cpuset),
            plix_test::kernel_list(plix_test::parse_kernel_list(online)));

  // Back to "/": the first context loads the machine's own tree.
  ASSERT_EQ(plix_topology_set_fsys_root(captured, nullptr), 0);
  ASSERT_EQ(captured.load(), 0);
  EXPECT_EQ(plix_test::levels(captured), plix_test::levels(machine));
}

TEST(LinuxDiscovery, FromMemoryThroughTheSeam)
{
  MachineShape shape = small_cached();
  shape.numbering = {2, 3, 6, 7};
  MemorySysfs memory = MemorySysfs::from_shape(shape);
  memory.remove(kCpu + "online"); // found again through the directory listing
  plix_sysfs_source_s source = memory.source();

  Context ctx;
  ASSERT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
  EXPECT_TRUE(plix_test::loaded_consistently(ctx));
  EXPECT_EQ(plix_test::levels(ctx),
            "System{2-3,6-7} | Node#0{2-3,6-7} | Socket#0{2-3,6-7} | L3#0{2-3,6-7} | L2{2-3} L2{6-7} | "
            "L1{2-3} L1{6-7} | Core#0{2-3} Core#1{6-7} | P#2{2} P#3{3} P#6{6} P#7{7}");
}

// Loads the tree through the seam and checks every invariant of a load.
std::string load_levels(MemorySysfs &memory)
{
  plix_sysfs_source_s source = memory.source();
  Context ctx;
  EXPECT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
  EXPECT_TRUE(plix_test::loaded_consistently(ctx));
  plix_topology_check(ctx);
  return plix_test::levels(ctx);
}

// A machine in memory is the machine on disk, whether it is made from its
// shape or read from its directory: the same levels, from the same files
// asked for in the same order.
TEST(LinuxDiscovery, MemoryTreesAreTheTreeOnDisk)
{
  MachineShape gaps = two_by_two_by_two();
  gaps.numa_nodes = 2;
  gaps.numbering = {0, 1, 4, 5, 16, 17, 40, 41};
  gaps.offline = {5, 40};
  MachineShape older_kernel = small_cached();
  older_kernel.package_cpus = false;
  older_kernel.mask_bits = 1040;
  const MachineShape shapes[] = {two_by_two_by_two(), small_cached(), gaps, older_kernel};
  for (size_t i = 0; i < std::size(shapes); i++) {
    SCOPED_TRACE(i);
    SysfsFixture fixture(shapes[i]);
    const std::string on_disk = load_levels(fixture);
    MemorySysfs from_shape = MemorySysfs::from_shape(shapes[i]);
    MemorySysfs from_directory = MemorySysfs::from_directory(fixture.root());
    from_shape.record_reads();
    from_directory.record_reads();
    EXPECT_EQ(load_levels(from_shape), on_disk);
    EXPECT_EQ(load_levels(from_directory), on_disk);
    EXPECT_EQ(from_shape.reads(), from_directory.reads());
  }
}

// Loads the tree through the seam, with or without its directory handles;
// the files asked for, by their paths from the root.
std::vector<std::string> reads_of(MemorySysfs &memory, bool handles, std::string *levels)
{
  memory.record_reads();
  plix_sysfs_source_s source = memory.source();
  if (!handles)
    source.open_dir = nullptr, source.read_at = nullptr, source.list_at = nullptr, source.close_dir = nullptr;
  Context ctx;
  EXPECT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
  EXPECT_TRUE(plix_test::loaded_consistently(ctx));
  *levels = plix_test::levels(ctx);
  EXPECT_EQ(memory.open_handles(), 0u);
  std::vector<std::string> reads = memory.reads();
  memory = MemorySysfs::from_capture("");
  return reads;
}

// The 1024-processor machine of the benchmarks: 8 sockets of 64 cores of 2
// threads numbered k and k + 512, 16 nodes, L1d, L1i and L2 per core, L3 per
// socket, 4096-bit masks.
MachineShape large_interleaved()
{
  MachineShape shape;
  shape.sockets = 8;
  shape.cores = 64;
  shape.threads = 2;
  shape.numa_nodes = 16;
  shape.interleave_threads = true;
  shape.mask_bits = 4096;
  shape.caches = {{1, CacheType::Data, 48, 1},
                  {1, CacheType::Instruction, 32, 1},
                  {2, CacheType::Unified, 2048, 1},
                  {3, CacheType::Unified, 65536, 0}};
  return shape;
}

// Each file that a load needs is asked for once, and the type, level and
// size of a cache index once for the caches of that index that are shared alike; below
// directory handles or from the root, the same files give the same tree.
TEST(LinuxDiscovery, EachFileIsReadOnce)
{
  MachineShape older_kernel = small_cached();
  older_kernel.package_cpus = false;
  // Today's kernels give every processor a capacity, 1024 on uniform machines.
  MachineShape with_capacities = large_interleaved();
  for (unsigned cpu = 0; cpu < 1024; cpu++)
    with_capacities.capacities[cpu] = 1024;
  struct Case {
    const char *name;
    MachineShape shape;
    size_t files;
  } cases[] = {
      // Each count holds proc/self/cgroup, which these machines lack: it
      // would tell what this process may use. Those with nodes hold their
      // first node's distance file too, which they lack: without it no
      // other is read. And the four lists of processors kept apart
      // (isolated, nohz_full, offline, possible).
      {"two sockets, two cores, two threads", two_by_two_by_two(), 35},
      {"caches and one node", small_cached(), 43},
      {"a kernel without package_cpus", older_kernel, 44},
      {"1024 processors, interleaved", large_interleaved(), 2156},
      {"1024 processors with capacities", with_capacities, 2667},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemorySysfs memory = MemorySysfs::from_shape(c.shape);
    std::string levels, levels_from_root;
    const std::vector<std::string> reads = reads_of(memory, true, &levels);
    // From the root, a directory is not known to be missing before its files are asked for.
    memory = MemorySysfs::from_shape(c.shape);
    reads_of(memory, false, &levels_from_root);
    EXPECT_EQ(levels_from_root, levels);
    EXPECT_EQ(reads.size(), c.files);
    // The online list alone is read again, to see whether it changed meanwhile.
    std::map<std::string, int> times;
    for (const std::string &path : reads)
      times[path]++;
    for (const auto &[path, n] : times)
      EXPECT_EQ(n, path == kCpu + "online" ? 2 : 1) << path;
  }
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

// Captured trees, as the fuzz corpus keeps them: "cpu/" and "node/" stand for
// the kernel's directories, a path given twice keeps its last content, bytes
// before the first header are no file, and directories list what is below.
TEST(LinuxDiscovery, CapturedTrees)
{
  std::ifstream in(std::string(PLIX_TEST_SOURCE_DIR) +
                   "/../fuzz/corpus/fuzz_linux_discovery/two-sockets-two-cores-two-threads");
  const std::string corpus_capture((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(corpus_capture.empty());
  const std::string two_procs = "System{0-1} | P#0{0} P#1{1}";
  // An online processor has its directory.
  const std::string two_dirs = ">cpu/cpu0/online\n1\n>cpu/cpu1/online\n1\n";
  struct Case {
    std::string capture;
    std::string levels;
  } cases[] = {
      {">cpu/online\n0-1\n" + two_dirs, two_procs},
      {">sys/devices/system/cpu/online\n0-1\n" + two_dirs, two_procs},
      {"no file\n>cpu/online\n0-1\n" + two_dirs, two_procs},
      {">cpu/online\n0-3\n>cpu/online\n0-1\n" + two_dirs + ">cpu/cpu2/online\n1\n>cpu/cpu3/online\n1\n",
       two_procs},
      {">cpu/cpu0/topology/thread_siblings\n3\n>cpu/cpu1/topology/thread_siblings\n3\n",
       "System{0-1} | Core{0-1} | P#0{0} P#1{1}"},
      {">cpu/online\n0-1\n" + two_dirs + ">node/node0/cpumap\n3\n>node/node1/cpumap\n0\n",
       "System{0-1} | Node#0{0-1} | P#0{0} P#1{1}"},
      {corpus_capture, "System{0-7} | Socket{0-3} Socket{4-7} | Core{0-1} Core{2-3} Core{4-5} Core{6-7} | "
                       "P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} P#6{6} P#7{7}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.capture);
    MemorySysfs memory = MemorySysfs::from_capture(c.capture);
    EXPECT_EQ(load_levels(memory), c.levels);
  }
}

// A type that the context always ignores costs no file: the discovery does
// not read what insertion would drop, and nothing else changes. Ignoring
// while keeping the structure still needs the objects, so it reads them all.
TEST(LinuxDiscovery, IgnoredTypesReadNoFile)
{
  auto read_paths = [&](const std::vector<plix_obj_type_t> &ignored, bool keep_structure,
                        std::string *levels) {
    MemorySysfs memory = MemorySysfs::from_shape(small_cached());
    memory.record_reads();
    plix_sysfs_source_s source = memory.source();
    Context ctx;
    for (plix_obj_type_t type : ignored)
      EXPECT_EQ(keep_structure ? plix_topology_ignore_type_keep_structure(ctx, type)
                               : plix_topology_ignore_type(ctx, type),
                0);
    EXPECT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
    EXPECT_TRUE(plix_test::loaded_consistently(ctx));
    *levels = plix_test::levels(ctx);
    return memory.reads();
  };
  std::string all_levels;
  const std::vector<std::string> all_reads = read_paths({}, false, &all_levels);
  ASSERT_EQ(all_levels, kSmallCachedLevels);

  const std::string procs = "P#0{0} P#1{1} P#2{2} P#3{3}";
  // Without the cores a cache of two threads may be two cores' one: it keeps its number.
  const std::vector<std::string> core_cache_ids = {kCpu + "cpu0/cache/index0/id", kCpu + "cpu0/cache/index2/id",
                                                   kCpu + "cpu2/cache/index0/id", kCpu + "cpu2/cache/index2/id"};
  struct Case {
    std::vector<plix_obj_type_t> ignored;
    std::vector<std::string> unread; // parts of the paths that are no longer read
    std::string levels;
    std::vector<std::string> extra = {}; // paths read only here
    bool online_again = true;            // the online list is read again after the masks
  } cases[] = {
      {{PLIX_OBJ_CACHE},
       {"/cache/"},
       "System{0-3} | Node#0{0-3} | Socket#0{0-3} | Core#0{0-1} Core#1{2-3} | " + procs},
      {{PLIX_OBJ_CORE},
       {"/thread_siblings", "/core_id", "/smt/"},
       "System{0-3} | Node#0{0-3} | Socket#0{0-3} | L3#0{0-3} | L2#0{0-1} L2#1{2-3} | L1#0{0-1} L1#1{2-3} "
       "| " +
           procs,
       core_cache_ids},
      {{PLIX_OBJ_SOCKET},
       {"/package_cpus", "/core_siblings", "/physical_package_id"},
       "System{0-3} | Node#0{0-3} | L3#0{0-3} | L2{0-1} L2{2-3} | L1{0-1} L1{2-3} | Core#0{0-1} "
       "Core#1{2-3} | " +
           procs},
      {{PLIX_OBJ_NODE},
       {"system/node/"},
       "System{0-3} | Socket#0{0-3} | L3#0{0-3} | L2{0-1} L2{2-3} | L1{0-1} L1{2-3} | Core#0{0-1} "
       "Core#1{2-3} | " +
           procs},
      {{PLIX_OBJ_NODE, PLIX_OBJ_SOCKET, PLIX_OBJ_CACHE, PLIX_OBJ_CORE},
       {"system/node/", "/topology/", "/cache/", "/smt/"},
       "System{0-3} | " + procs,
       {},
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.levels);
    std::string levels;
    std::vector<std::string> reads = read_paths(c.ignored, false, &levels);
    EXPECT_EQ(levels, c.levels);
    std::vector<std::string> expected;
    bool online_seen = false;
    for (const std::string &path : all_reads) {
      bool unread = false;
      for (const std::string &part : c.unread)
        unread |= path.find(part) != std::string::npos;
      if (path == kCpu + "online") {
        unread |= online_seen && !c.online_again;
        online_seen = true;
      }
      if (!unread)
        expected.push_back(path);
    }
    std::vector<std::string> extra;
    std::erase_if(reads, [&](const std::string &path) {
      bool only_here = std::find(c.extra.begin(), c.extra.end(), path) != c.extra.end();
      if (only_here)
        extra.push_back(path);
      return only_here;
    });
    EXPECT_EQ(reads, expected);
    EXPECT_EQ(extra, c.extra);

    std::vector<std::string> kept = read_paths(c.ignored, true, &levels);
    EXPECT_EQ(kept, all_reads);
  }
}

TEST(LinuxDiscovery, KernelMaskText)
{
  // 33 words: the first one names processors 1024 and up, which are dropped.
  std::string wide = "ff";
  for (int i = 31; i >= 0; i--)
    wide += i == 0 ? ",00000001" : ",00000000";
  // Words before the last 32 are not read, whatever they hold.
  const std::string unread = "not a word," + wide.substr(3);
  struct Case {
    std::string text;
    int result;
    std::string cpus; // cpu_list of the set when accepted
  } cases[] = {
      {"1\n", 0, "0"},
      {"0001", 0, "0"},
      {"7fff\n", 0, "0-14"},
      {"ff,00000000\n", 0, "32-39"},
      {"80000000,00000000,00000001", 0, "0,95"},
      {"FFFFFFFF", 0, "0-31"},
      {wide, 0, "0"},
      {unread, 0, "0"},
      {unread.substr(11), 0, "0"},
      {"", -1, ""},
      {"\n", -1, ""},
      {"1,", -1, ""},
      {",1", -1, ""},
      {"1,,1", -1, ""},
      {"123456789", -1, ""},
      {"0x1", -1, ""},
      {"1 2", -1, ""},
      {"g", -1, ""},
      {std::string("1\0", 2), -1, ""},
  };
  for (const Case &c : cases) {
    plix_cpuset_t set;
    EXPECT_EQ(plix_linux_parse_mask(c.text.data(), c.text.size(), &set), c.result) << '"' << c.text << '"';
    if (c.result == 0) {
      EXPECT_EQ(plix_test::cpu_list(set), c.cpus) << '"' << c.text << '"';
    }
  }
}

TEST(LinuxDiscovery, KernelListText)
{
  struct Case {
    std::string text;
    int result;
    std::string cpus;
  } cases[] = {
      {"0\n", 0, "0"},
      {"0-3,8,10-11\n", 0, "0-3,8,10-11"},
      {"", 0, ""},
      {"\n", 0, ""},
      {"1020-5000", 0, "1020-1023"},
      {"2000,3", 0, "3"},
      {"99999999999999999999", 0, ""},
      {"3-1", -1, ""},
      {"0-", -1, ""},
      {"-1", -1, ""},
      {"0,", -1, ""},
      {"0 1", -1, ""},
      {"0:2", -1, ""},
      {"a", -1, ""},
  };
  for (const Case &c : cases) {
    plix_cpuset_t set;
    EXPECT_EQ(plix_linux_parse_list(c.text.data(), c.text.size(), &set), c.result) << '"' << c.text << '"';
    if (c.result == 0) {
      EXPECT_EQ(plix_test::cpu_list(set), c.cpus) << '"' << c.text << '"';
    }
  }
}

} // namespace

#else

TEST(LinuxDiscovery, NotOnWindows)
{
  GTEST_SKIP() << "the sysfs discovery is Linux's";
}

#endif
