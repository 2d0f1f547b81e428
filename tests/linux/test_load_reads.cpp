// What a Linux load reads for what it gives back: a load of the processors
// alone reads the processors and the allowed part and nothing else, and the
// kinds cost one capacity file a core, or none where the PMUs name them.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "linux/sysfs.h"
#include "memory_sysfs.h"
#include "sysfs_fixture.h"
#include "tree_builder.h"

using plix_test::CacheType;
using plix_test::CgroupShape;
using plix_test::Context;
using plix_test::MachineShape;
using plix_test::MemorySysfs;

namespace {

const std::string kCpu = "sys/devices/system/cpu/";

// One socket of two cores of two threads with caches, one node, memory,
// huge pages, a board, a big and a little core by capacity, and a cgroup v2
// that allows processors 1-2.
MachineShape everything()
{
  MachineShape shape;
  shape.cores = 2;
  shape.threads = 2;
  shape.numa_nodes = 1;
  shape.node_memory_kB = 8388608;
  shape.mem_total_kB = 8388608;
  shape.huge_pages_free = 4;
  shape.node_huge_pages_free = 4;
  shape.board_vendor = "Vendor";
  shape.board_name = "Board";
  shape.capacities = {{0, 446}, {1, 446}, {2, 1024}, {3, 1024}};
  shape.caches = {
      {1, CacheType::Data, 32, 1}, {2, CacheType::Unified, 256, 1}, {3, CacheType::Unified, 4096, 0}};
  shape.cgroup_version = 2;
  shape.cgroup_path = "/job";
  shape.cgroups = {CgroupShape{"job", "1-2", "0", ""}};
  return shape;
}

struct Load {
  std::vector<std::string> reads;
  std::string levels;
  plix_topology_t topology; // valid while the context lives
};

Load load(Context &ctx, MemorySysfs &tree, unsigned long flags)
{
  tree.record_reads();
  plix_sysfs_source_s source = tree.source();
  EXPECT_EQ(plix_topology_set_flags(ctx, flags), 0);
  EXPECT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
  EXPECT_TRUE(plix_test::loaded_consistently(ctx));
  plix_topology_check(ctx);
  return Load{tree.reads(), plix_test::levels(ctx), ctx};
}

bool is_allowed_part(const std::string &path)
{
  return path.rfind("proc/self/", 0) == 0 || path.rfind("sys/fs/cgroup/", 0) == 0 ||
         path == "sys/devices/system/node/online";
}

TEST(LoadReads, ProcessorsOnlyReadsTheProcessorsAndTheAllowedPart)
{
  struct Case {
    const char *name;
    std::function<void(MachineShape &)> describe;
    unsigned long more_flags;
    std::string levels;
  } cases[] = {
      {"the allowed part", nullptr, 0, "System{1-2} | P#1{1} P#2{2}"},
      {"the whole machine", nullptr, PLIX_FLAGS_WHOLE_SYSTEM, "System{0-3} | P#0{0} P#1{1} P#2{2} P#3{3}"},
      {"hybrid PMUs",
       [](MachineShape &s) {
         s.pmu_atom_cpus = {0, 1};
         s.pmu_core_cpus = {2, 3};
       },
       0, "System{1-2} | P#1{1} P#2{2}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MachineShape shape = everything();
    if (c.describe)
      c.describe(shape);
    MemorySysfs tree = MemorySysfs::from_shape(shape);
    Context ctx;
    const Load loaded = load(ctx, tree, PLIX_FLAGS_PROCESSORS_ONLY | c.more_flags);
    EXPECT_EQ(loaded.levels, c.levels);
    // The online list once, the cgroup files and the nodes' numbers: no
    // other file at all.
    std::vector<std::string> others;
    size_t online = 0;
    for (const std::string &path : loaded.reads) {
      if (path == kCpu + "online")
        online++;
      else if (!is_allowed_part(path))
        others.push_back(path);
    }
    EXPECT_EQ(online, 1u);
    EXPECT_EQ(others, std::vector<std::string>{});
    EXPECT_TRUE(std::any_of(loaded.reads.begin(), loaded.reads.end(), is_allowed_part));

    const plix_machine_attr_u &system = plix_get_obj_by_depth(loaded.topology, 0, 0)->attr->system;
    EXPECT_EQ(system.memory_kB, 0u);
    EXPECT_EQ(system.huge_page_size_kB, 0u);
    EXPECT_EQ(system.dmi_board_vendor, nullptr);
    EXPECT_EQ(system.dmi_board_name, nullptr);
    EXPECT_EQ(plix_get_nbcpukinds(loaded.topology), 0);
    plix_cpuset_t allowed, nodes;
    ASSERT_EQ(plix_topology_get_allowed_cpuset(loaded.topology, &allowed), 0);
    ASSERT_EQ(plix_topology_get_allowed_nodeset(loaded.topology, &nodes), 0);
    EXPECT_EQ(plix_test::cpu_list(allowed), "1-2");
    // The nodes are not objects of the tree, but those allowed are known,
    // as memory binding checks against them.
    EXPECT_EQ(plix_test::cpu_list(nodes), "0");
  }

  // The same machine loaded whole reads all of it, and gives it all back.
  MemorySysfs tree = MemorySysfs::from_shape(everything());
  Context ctx;
  const Load loaded = load(ctx, tree, PLIX_FLAGS_WHOLE_SYSTEM);
  EXPECT_EQ(loaded.levels, "System{0-3} | Node#0{0-3} | Socket#0{0-3} | L3#0{0-3} | L2{0-1} L2{2-3} | "
                           "L1{0-1} L1{2-3} | Core#0{0-1} Core#1{2-3} | P#0{0} P#1{1} P#2{2} P#3{3}");
  EXPECT_EQ(plix_get_obj_by_depth(loaded.topology, 0, 0)->attr->system.memory_kB, 8388608u);
  EXPECT_EQ(plix_get_nbcpukinds(loaded.topology), 2);
}

// The threads of a core share the kernel's capacity: it is read once a
// core, below the core's first processor, and not at all where the hybrid
// PMUs have named the kinds.
TEST(LoadReads, OneCapacityACore)
{
  struct Case {
    const char *name;
    std::function<void(MachineShape &)> describe;
    std::vector<unsigned> read; // the processors whose cpu_capacity is read
    std::string kinds;          // "set:efficiency ..."
    std::function<void(MemorySysfs &)> spoil = nullptr;
  } cases[] = {
      {"two threads a core, uniform capacities", [](MachineShape &) {}, {0, 2, 4, 6}, ""},
      {"two threads a core, two kinds",
       [](MachineShape &s) {
         s.capacities = {{0, 446}, {1, 446}, {2, 446}, {3, 446}};
       },
       {0, 2, 4, 6},
       "0-3:446 4-7:1024"},
      {"one thread a core", [](MachineShape &s) { s.threads = 1; }, {0, 1, 2, 3}, ""},
      {"threads numbered apart",
       [](MachineShape &s) {
         s.interleave_threads = true;
         s.capacities = {{0, 446}, {1, 446}, {4, 446}, {5, 446}};
       },
       {0, 1, 2, 3},
       "0-1,4-5:446 2-3,6-7:1024"},
      {"the hybrid PMUs name the kinds",
       [](MachineShape &s) {
         s.pmu_atom_cpus = {0, 1, 2, 3};
         s.pmu_core_cpus = {4, 5, 6, 7};
       },
       {},
       "0-3:-1 4-7:-1"},
      {"no capacity on the first processor",
       [](MachineShape &) {},
       {0},
       "",
       [](MemorySysfs &t) { t.remove(kCpu + "cpu0/cpu_capacity"); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MachineShape shape;
    shape.cores = 4;
    shape.threads = 2;
    c.describe(shape);
    // As today's kernels write them: every processor has one, 1024 unless told.
    for (unsigned cpu = 0; cpu < shape.cores * shape.threads; cpu++)
      shape.capacities.emplace(cpu, 1024);
    MemorySysfs tree = MemorySysfs::from_shape(shape);
    if (c.spoil)
      c.spoil(tree);
    Context ctx;
    const Load loaded = load(ctx, tree, 0);
    std::vector<unsigned> read;
    for (const std::string &path : loaded.reads) {
      const std::string tail = "/cpu_capacity";
      if (path.size() > tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0)
        read.push_back(static_cast<unsigned>(std::stoul(path.substr(kCpu.size() + 3))));
    }
    EXPECT_EQ(read, c.read);
    std::string kinds;
    for (int k = 0; k < plix_get_nbcpukinds(loaded.topology); k++) {
      plix_cpuset_t set;
      int efficiency;
      ASSERT_EQ(plix_get_cpukind(loaded.topology, static_cast<unsigned>(k), &set, &efficiency), 0);
      kinds += (kinds.empty() ? "" : " ") + plix_test::cpu_list(set) + ":" + std::to_string(efficiency);
    }
    EXPECT_EQ(kinds, c.kinds);
  }
}

} // namespace

#else

TEST(LoadReads, NotOnWindows)
{
  GTEST_SKIP() << "the reads are of Linux kernel trees";
}

#endif
