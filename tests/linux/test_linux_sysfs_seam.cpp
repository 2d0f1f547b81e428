// The sysfs seam of the Linux discovery: trees in memory are the trees on
// disk, each file is read once, captured trees read back, and ignored
// types read no file.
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

} // namespace

#endif // !_WIN32
