// Linux discovery on trees with missing or broken files: a bad file loses
// its own record only, and every branch keeps the same levels.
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

} // namespace

#endif // !_WIN32
