// The node's topology cache: where it lives, which files it trusts, and
// what a load through it reads and gives back. The loads run the discovery
// on machines held in memory, so that every file read is seen; the cache
// files are real ones in a directory of the test's own.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "linux/topology-cache.h"
#include "core/document.h"
#include "device_machines.h"
#include "memory_sysfs.h"
#include "read_file.h"
#include "sysfs_fixture.h"
#include "tree_builder.h"

namespace fs = std::filesystem;
using plix_test::CacheType;
using plix_test::CgroupShape;
using plix_test::Context;
using plix_test::MachineShape;
using plix_test::MemorySysfs;
using plix_test::read_file;

namespace {

const std::string kBootId = "proc/sys/kernel/random/boot_id";

// Two sockets of two cores of two threads with caches, two nodes with free
// huge pages, and a cgroup v2 that allows processors 1-6 and node 0.
MachineShape machine()
{
  MachineShape shape;
  shape.sockets = 2;
  shape.cores = 2;
  shape.threads = 2;
  shape.numa_nodes = 2;
  shape.huge_pages_free = 6;
  shape.node_huge_pages_free = 3;
  shape.caches = {
      {1, CacheType::Data, 32, 1}, {2, CacheType::Unified, 1024, 1}, {3, CacheType::Unified, 8192, 0}};
  shape.cgroup_version = 2;
  shape.cgroup_path = "/job";
  shape.cgroups = {CgroupShape{"job", "1-6", "0", ""}};
  return shape;
}

MemorySysfs machine_tree()
{
  MemorySysfs tree = MemorySysfs::from_shape(machine());
  tree.write(kBootId, "6b1f4c1e-0c52-4a0e-9d11-2f8a3c7be001\n");
  return tree;
}

void put(const fs::path &path, const std::string &content)
{
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

bool below_a_processor(const std::string &path)
{
  const std::string cpu = "sys/devices/system/cpu/cpu";
  return path.rfind(cpu, 0) == 0 && path.size() > cpu.size() &&
         isdigit(static_cast<unsigned char>(path[cpu.size()]));
}

// A directory of its own, named by PLIX_CACHE while the test runs.
class TopologyCache : public ::testing::Test {
protected:
  void SetUp() override
  {
    std::string pattern = (fs::temp_directory_path() / "plix-cache-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    dir_ = base_ / "cache";
    const char *old = getenv("PLIX_CACHE");
    had_setting_ = old != nullptr;
    if (old)
      old_setting_ = old;
    setenv("PLIX_CACHE", dir_.c_str(), 1);
  }
  void TearDown() override
  {
    if (had_setting_)
      setenv("PLIX_CACHE", old_setting_.c_str(), 1);
    else
      unsetenv("PLIX_CACHE");
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  struct Load {
    std::vector<std::string> reads;
    std::string levels;
    std::string document;
  };

  // A load of the tree, through the cache unless plain.
  Load load(MemorySysfs &tree, unsigned long flags = 0, bool plain = false)
  {
    Context ctx;
    tree.record_reads();
    const size_t before = tree.reads().size();
    plix_sysfs_source_s source = tree.source();
    EXPECT_EQ(plix_topology_set_flags(ctx, flags), 0);
    EXPECT_EQ(ctx.load_with([&](plix_topology_t t) {
      if (plain)
        plix_linux_look_sysfs(t, &source);
      else
        plix__cache::look(t, &source, "machine-a");
    }),
              0);
    EXPECT_TRUE(plix_test::loaded_consistently(ctx));
    plix_topology_check(ctx);
    Load result{{tree.reads().begin() + static_cast<std::ptrdiff_t>(before), tree.reads().end()},
                plix_test::levels(ctx),
                {}};
    EXPECT_EQ(plix__document_write(ctx, result.document), 0);
    return result;
  }

  static bool discovered(const Load &loaded)
  {
    return std::any_of(loaded.reads.begin(), loaded.reads.end(), below_a_processor);
  }

  std::vector<fs::path> files() const
  {
    std::vector<fs::path> found;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir_))
      found.push_back(entry.path());
    return found;
  }

  fs::path base_, dir_;
  bool had_setting_ = false;
  std::string old_setting_;
};

TEST(TopologyCachePlaces, FollowTheSettingAndTheUser)
{
  struct Case {
    const char *setting;
    bool is_root;
    const char *runtime_dir;
    std::string places; // "dir(w) dir(r) ..."
  } cases[] = {
      {nullptr, false, "/run/user/1000", ""},
      {"", true, nullptr, ""},
      {"0", true, nullptr, ""},
      {"1", true, "/run/user/0", "/run/plix(w)"},
      {"1", false, "/run/user/1000", "/run/user/1000/plix(w) /run/plix(r)"},
      {"1", false, nullptr, "/run/plix(r)"},
      {"1", false, "relative", "/run/plix(r)"},
      {"/var/cache/jobs", false, "/run/user/1000", "/var/cache/jobs(w)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    std::string text;
    for (const plix__cache::Place &place : plix__cache::places(c.setting, c.is_root, c.runtime_dir))
      text += (text.empty() ? "" : " ") + place.dir + (place.writable ? "(w)" : "(r)");
    EXPECT_EQ(text, c.places);
  }
  // One file a root, library version and key: other roots and keys do not share it.
  const std::string name = plix__cache::file_name("/", "f0-i00000000");
  EXPECT_EQ(name, plix__cache::file_name("/", "f0-i00000000"));
  EXPECT_NE(name, plix__cache::file_name("/srv/capture", "f0-i00000000"));
  EXPECT_NE(name, plix__cache::file_name("/", "f4-i00000000"));
  EXPECT_EQ(name.find('/'), std::string::npos);
}

// The store alone: what it writes, and which files and directories it
// neither reads nor writes.
TEST_F(TopologyCache, StoreTrustsOnlyFilesNobodyElseCouldWrite)
{
  ASSERT_TRUE(plix__cache::write_trusted(dir_, "entry", "first"));
  struct stat st;
  ASSERT_EQ(stat((dir_ / "entry").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(files().size(), 1u); // no temporary name left behind
  std::string read;
  ASSERT_TRUE(plix__cache::read_trusted(dir_, "entry", read));
  EXPECT_EQ(read, "first");
  ASSERT_TRUE(plix__cache::write_trusted(dir_, "entry", "second"));
  ASSERT_TRUE(plix__cache::read_trusted(dir_, "entry", read));
  EXPECT_EQ(read, "second");

  // A file that group or others may write: neither read nor replaced.
  for (mode_t mode : {0664, 0646}) {
    SCOPED_TRACE(mode);
    put(dir_ / "shared", "planted");
    ASSERT_EQ(chmod((dir_ / "shared").c_str(), mode), 0);
    EXPECT_FALSE(plix__cache::read_trusted(dir_, "shared", read));
    EXPECT_FALSE(plix__cache::write_trusted(dir_, "shared", "mine"));
    EXPECT_EQ(read_file(dir_ / "shared"), "planted");
  }
  // A symbolic link at the name: not followed either way, the target unchanged.
  put(base_ / "target", "planted");
  fs::create_symlink(base_ / "target", dir_ / "link");
  EXPECT_FALSE(plix__cache::read_trusted(dir_, "link", read));
  EXPECT_FALSE(plix__cache::write_trusted(dir_, "link", "mine"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(read_file(base_ / "target"), "planted");
  // Not a regular file.
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  EXPECT_FALSE(plix__cache::read_trusted(dir_, "fifo", read));

  // A directory that others may write, or a link to one: none of it is used.
  ASSERT_EQ(chmod(dir_.c_str(), 0775), 0);
  EXPECT_FALSE(plix__cache::read_trusted(dir_, "entry", read));
  EXPECT_FALSE(plix__cache::write_trusted(dir_, "entry", "third"));
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  fs::create_directory_symlink(dir_, base_ / "dir-link");
  EXPECT_FALSE(plix__cache::read_trusted(base_ / "dir-link", "entry", read));
  EXPECT_FALSE(plix__cache::write_trusted(base_ / "dir-link", "entry", "third"));
  EXPECT_EQ(read_file(dir_ / "entry"), "second");
}

// Owned by another user than root or the caller: only root can make one.
TEST_F(TopologyCache, StoreIgnoresFilesOfAnotherUser)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "only root can give a file to another user";
  ASSERT_TRUE(plix__cache::write_trusted(dir_, "entry", "planted"));
  ASSERT_EQ(chown((dir_ / "entry").c_str(), 65534, 65534), 0);
  std::string read;
  EXPECT_FALSE(plix__cache::read_trusted(dir_, "entry", read));
  EXPECT_FALSE(plix__cache::write_trusted(dir_, "entry", "mine"));
  ASSERT_EQ(chown(dir_.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(plix__cache::write_trusted(dir_, "other", "mine"));
}

TEST_F(TopologyCache, SecondLoadReadsNoProcessorFile)
{
  MemorySysfs tree = machine_tree();
  const Load plain = load(tree, 0, true);
  const Load first = load(tree);
  ASSERT_EQ(files().size(), 1u);
  EXPECT_EQ(read_file(files()[0]).rfind("plix-cache 1\n", 0), 0u);
  const Load second = load(tree);
  EXPECT_TRUE(discovered(first));
  EXPECT_FALSE(discovered(second));
  EXPECT_EQ(files().size(), 1u);
  // The same tree and document either way.
  EXPECT_EQ(first.levels, plain.levels);
  EXPECT_EQ(second.levels, plain.levels);
  EXPECT_EQ(second.document, plain.document);
  // The whole machine is cached: a whole-system load takes the same file.
  const Load whole = load(tree, PLIX_FLAGS_WHOLE_SYSTEM);
  EXPECT_FALSE(discovered(whole));
  EXPECT_EQ(whole.document, load(tree, PLIX_FLAGS_WHOLE_SYSTEM, true).document);
  // A file of another root under this root's name (as a collision of the
  // names' hashes would put it) is not taken.
  {
    const fs::path mine = files()[0];
    Context ctx;
    plix_sysfs_source_s source = tree.source();
    ASSERT_EQ(ctx.load_with([&](plix_topology_t t) { plix__cache::look(t, &source, "machine-b"); }), 0);
    ASSERT_EQ(files().size(), 2u);
    const fs::path other = files()[0] == mine ? files()[1] : files()[0];
    fs::copy_file(mine, other, fs::copy_options::overwrite_existing);
    const size_t before = tree.reads().size();
    Context again;
    ASSERT_EQ(again.load_with([&](plix_topology_t t) { plix__cache::look(t, &source, "machine-b"); }), 0);
    EXPECT_TRUE(std::any_of(tree.reads().begin() + static_cast<std::ptrdiff_t>(before), tree.reads().end(),
                            below_a_processor));
    fs::remove(other);
  }
  // Ignored types shape another tree: a file of their own.
  {
    Context ctx;
    plix_sysfs_source_s source = tree.source();
    ASSERT_EQ(plix_topology_ignore_type(ctx, PLIX_OBJ_CACHE), 0);
    ASSERT_EQ(ctx.load_with([&](plix_topology_t t) { plix__cache::look(t, &source, "machine-a"); }), 0);
    EXPECT_EQ(plix_get_type_depth(ctx, PLIX_OBJ_CACHE), PLIX_TYPE_DEPTH_UNKNOWN);
    EXPECT_EQ(files().size(), 2u);
  }
  // A load of the processors alone reads about as little as the cache's
  // check: it discovers, and writes nothing.
  const Load processors = load(tree, PLIX_FLAGS_PROCESSORS_ONLY);
  EXPECT_EQ(files().size(), 2u);
  EXPECT_EQ(processors.document, load(tree, PLIX_FLAGS_PROCESSORS_ONLY, true).document);
}

// What belongs to the process or the moment is read fresh by a cached load.
TEST_F(TopologyCache, CachedLoadReadsTheAllowedPartAndFreeHugePagesFresh)
{
  MemorySysfs tree = machine_tree();
  load(tree);
  tree.write("sys/fs/cgroup/job/cpuset.cpus.effective", "4-7\n");
  tree.write("sys/fs/cgroup/job/cpuset.mems.effective", "1\n");
  tree.write("sys/fs/cgroup/job/cpu.max", "200000 100000\n");
  tree.write("sys/devices/system/node/node1/hugepages/hugepages-2048kB/free_hugepages", "9\n");
  std::string meminfo = *tree.file("proc/meminfo");
  const size_t at = meminfo.find("HugePages_Free:");
  ASSERT_NE(at, std::string::npos);
  meminfo.replace(at, meminfo.find('\n', at) - at, "HugePages_Free:      11");
  tree.write("proc/meminfo", meminfo);
  const Load cached = load(tree);
  EXPECT_FALSE(discovered(cached));
  for (const char *fresh : {"\"allowed_cpuset\": \"000000f0\"", "\"allowed_nodeset\": \"00000002\"",
                            "\"cpu_quota\": 2", "\"huge_page_free\": 11", "\"huge_page_free\": 9"})
    EXPECT_NE(cached.document.find(fresh), std::string::npos) << fresh;
  EXPECT_EQ(cached.levels, load(tree, 0, true).levels);
  EXPECT_EQ(cached.document, load(tree, 0, true).document);
  const Load whole = load(tree, PLIX_FLAGS_WHOLE_SYSTEM);
  EXPECT_FALSE(discovered(whole));
  EXPECT_EQ(whole.document, load(tree, PLIX_FLAGS_WHOLE_SYSTEM, true).document);
}

// One file serves loads with and without the devices.
TEST_F(TopologyCache, DevicesComeFromTheCacheWhenAskedFor)
{
  MemorySysfs tree = MemorySysfs::from_shape(plix_test::gpu_node());
  tree.write(kBootId, "6b1f4c1e-0c52-4a0e-9d11-2f8a3c7be002\n");
  const Load without = load(tree);
  const Load with = load(tree, PLIX_FLAGS_IO_DEVICES);
  EXPECT_FALSE(discovered(with));
  EXPECT_EQ(files().size(), 1u);
  EXPECT_EQ(with.document, load(tree, PLIX_FLAGS_IO_DEVICES, true).document);
  EXPECT_NE(with.document.find("\"mlx5_0\""), std::string::npos);
  EXPECT_EQ(without.document, load(tree, 0, true).document);
  EXPECT_EQ(load(tree).document, without.document);
}

// Where the whole machine left a kind out, a part of it may have kept it: a
// process restricted to a part discovers it, and the whole machine's loads
// still take the cache.
TEST_F(TopologyCache, PartsOfAMachineThatLeftAKindOutAreDiscovered)
{
  MemorySysfs tree = machine_tree();
  tree.write("sys/devices/system/node/online", "0\n"); // processors 4-7 without a node
  const Load plain = load(tree, 0, true);
  load(tree);
  const Load restricted = load(tree);
  EXPECT_TRUE(discovered(restricted));
  EXPECT_EQ(restricted.document, plain.document);
  const Load whole = load(tree, PLIX_FLAGS_WHOLE_SYSTEM);
  EXPECT_FALSE(discovered(whole));
  EXPECT_EQ(whole.document, load(tree, PLIX_FLAGS_WHOLE_SYSTEM, true).document);
  // Allowed the whole machine, a process takes it.
  tree.write("sys/fs/cgroup/job/cpuset.cpus.effective", "0-7\n");
  const Load everything = load(tree);
  EXPECT_FALSE(discovered(everything));
  EXPECT_EQ(everything.document, load(tree, 0, true).document);
}

// A machine that changed, or a file that does not hold: a discovery, and
// the file rewritten where it may be.
TEST_F(TopologyCache, StaleOrUntrustedFilesAreNotTaken)
{
  struct Case {
    const char *name;
    std::function<void(MemorySysfs &, const fs::path &file, const fs::path &base)> spoil;
    bool rewritten; // else the entry at the name is left as it was
  } cases[] = {
      {"processors taken offline",
       [](MemorySysfs &t, const fs::path &, const fs::path &) {
         t.write("sys/devices/system/cpu/online", "0-5\n");
       },
       true},
      {"another boot",
       [](MemorySysfs &t, const fs::path &, const fs::path &) { t.write(kBootId, "other\n"); }, true},
      {"another node online",
       [](MemorySysfs &t, const fs::path &, const fs::path &) {
         t.write("sys/devices/system/node/online", "0-2\n");
       },
       true},
      {"garbage", [](MemorySysfs &, const fs::path &f, const fs::path &) { put(f, "garbage"); }, true},
      {"a document cut short",
       [](MemorySysfs &, const fs::path &f, const fs::path &) {
         const std::string content = read_file(f);
         put(f, content.substr(0, content.size() - 40));
       },
       true},
      {"group-writable",
       [](MemorySysfs &, const fs::path &f, const fs::path &) { ASSERT_EQ(chmod(f.c_str(), 0664), 0); },
       false},
      {"a symbolic link planted at its name",
       [](MemorySysfs &, const fs::path &f, const fs::path &base) {
         fs::copy_file(f, base / "target", fs::copy_options::overwrite_existing);
         fs::remove(f);
         fs::create_symlink(base / "target", f);
       },
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    MemorySysfs tree = machine_tree();
    load(tree);
    ASSERT_EQ(files().size(), 1u);
    const fs::path file = files()[0];
    c.spoil(tree, file, base_);
    const bool link = fs::is_symlink(file);
    const std::string before = link ? read_file(base_ / "target") : read_file(file);
    const Load next = load(tree);
    EXPECT_TRUE(discovered(next));
    EXPECT_EQ(next.document, load(tree, 0, true).document);
    EXPECT_EQ(files().size(), 1u);
    if (c.rewritten) {
      EXPECT_NE(read_file(file), before);
      EXPECT_FALSE(discovered(load(tree)));
    } else {
      EXPECT_EQ(fs::is_symlink(file), link);
      EXPECT_EQ(link ? read_file(base_ / "target") : read_file(file), before);
      EXPECT_TRUE(discovered(load(tree)));
    }
  }
}

// No cache problem fails a load: an unusable directory only costs the cache.
TEST_F(TopologyCache, UnusableDirectoryStillLoads)
{
  put(base_ / "plain-file", "x");
  setenv("PLIX_CACHE", (base_ / "plain-file").c_str(), 1);
  MemorySysfs tree = machine_tree();
  const Load plain = load(tree, 0, true);
  EXPECT_EQ(load(tree).document, plain.document);
  setenv("PLIX_CACHE", "0", 1);
  EXPECT_TRUE(discovered(load(tree)));
  EXPECT_FALSE(fs::exists(dir_));
}

} // namespace

#endif
