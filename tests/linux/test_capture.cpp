// Captures and replays: plixinfo --capture DIR copies exactly the files that
// a load reads, and plixinfo --fsys-root DIR then shows the same tree, byte
// for byte, for described machines and for this one; the recording seam on
// its own (repeated reads, listings, directory handles, hostile paths); the
// library's entry point and its refusals; and PLIX_FSYS_ROOT, which points
// every program at such a copy.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device_machines.h"
#include "memory_machines.h"
#include "linux/capture.h"
#include "memory_sysfs.h"
#include "read_file.h"
#include "run_program.h"
#include "sysfs_fixture.h"
#include "tree_builder.h"

using plix_test::CacheType;
using plix_test::Context;
using plix_test::MachineShape;
using plix_test::MemorySysfs;
using plix_test::ProgramOptions;
using plix_test::ProgramResult;
using plix_test::read_file;
using plix_test::run_program;
using plix_test::SysfsFixture;
using plix_test::tool_path;

namespace {

namespace fs = std::filesystem;

// A directory name for a capture, not yet made; removed with the object.
class ScratchDir {
public:
  ScratchDir()
  {
    static int counter = 0;
    char pattern[] = "/tmp/plix-capture-XXXXXX";
    if (!mkdtemp(pattern))
      throw std::runtime_error("mkdtemp");
    parent_ = pattern;
    path_ = parent_ + "/capture" + std::to_string(counter++);
  }
  ~ScratchDir()
  {
    std::error_code ignored;
    fs::remove_all(parent_, ignored);
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const std::string &path() const
  {
    return path_;
  }
  // A sibling of the capture, outside it.
  std::string beside(const std::string &name) const
  {
    return parent_ + "/" + name;
  }

private:
  std::string parent_, path_;
};

// Every regular file below dir, by its path relative to dir, and into
// *links each symbolic link with its target; a link without links, or
// anything that is neither a file, a directory nor a link, fails the test.
std::map<std::string, std::string> files_below(const std::string &dir,
                                               std::map<std::string, std::string> *links = nullptr)
{
  std::map<std::string, std::string> files;
  for (const auto &entry : fs::recursive_directory_iterator(dir)) {
    const std::string path = entry.path().lexically_relative(dir).generic_string();
    if (entry.is_symlink()) {
      if (links)
        (*links)[path] = fs::read_symlink(entry.path()).generic_string();
      else
        ADD_FAILURE() << path << " is a symbolic link";
    } else if (entry.is_regular_file()) {
      files[path] = read_file(entry.path().string());
    } else if (!entry.is_directory()) {
      ADD_FAILURE() << path << " is neither a file nor a directory";
    }
  }
  return files;
}

// The paths a load reads from the tree below dir, as the library asks for
// them (through the same discovery, on the tree held in memory).
std::set<std::string> paths_read(const std::string &dir)
{
  MemorySysfs tree = MemorySysfs::from_directory(dir);
  tree.record_reads();
  plix_sysfs_source_s source = tree.source();
  Context ctx;
  // As plixinfo loads: with the devices.
  plix_topology_set_flags(ctx, PLIX_FLAGS_IO_DEVICES);
  EXPECT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
  return std::set<std::string>(tree.reads().begin(), tree.reads().end());
}

ProgramResult tool(const std::string &name, const std::vector<std::string> &args,
                   const char *fsys_root = nullptr)
{
  ProgramOptions options;
  if (fsys_root)
    options.env = {{"PLIX_FSYS_ROOT", fsys_root}};
  else
    options.unset_env = {"PLIX_FSYS_ROOT"};
  return run_program(tool_path(name), args, options);
}

// The whole round trip below root ("/" for this machine): the capture holds
// only files that a load of it reads, each the original's bytes (where they
// do not change by themselves, as the free memory of a running machine's
// nodes does), and every tool answers the same from the copy.
void expect_round_trip(const std::string &root, bool still = true)
{
  ScratchDir capture;
  const std::vector<std::string> from_root = {"--fsys-root", root};
  const ProgramResult original = tool("plixinfo", from_root);
  ASSERT_EQ(original.status, 0) << original.err;

  std::vector<std::string> capturing = from_root;
  capturing.insert(capturing.end(), {"--capture", capture.path()});
  const ProgramResult captured = tool("plixinfo", capturing);
  ASSERT_EQ(captured.status, 0) << captured.err;
  EXPECT_EQ(captured.err, original.err);
  EXPECT_EQ(captured.out, original.out);

  const ProgramResult replayed = tool("plixinfo", {"--fsys-root", capture.path()});
  EXPECT_EQ(replayed.status, 0) << replayed.err;
  EXPECT_TRUE(replayed.out == original.out) << "replayed:\n" << replayed.out << "original:\n" << original.out;
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{{"-v"}, {"--json"}}) {
    std::vector<std::string> a = from_root, b = {"--fsys-root", capture.path()};
    a.insert(a.end(), args.begin(), args.end());
    b.insert(b.end(), args.begin(), args.end());
    EXPECT_TRUE(tool("plixinfo", a).out == tool("plixinfo", b).out) << args[0];
  }
  EXPECT_EQ(tool("plixmask", {"--proclist", "proc:0-"}, capture.path().c_str()).out,
            tool("plixmask", {"--fsys-root", root, "--proclist", "proc:0-"}).out);
  EXPECT_EQ(tool("plixdistrib", {"5"}, capture.path().c_str()).out,
            tool("plixdistrib", {"--fsys-root", root, "5"}).out);

  std::map<std::string, std::string> links;
  const std::map<std::string, std::string> copied = files_below(capture.path(), &links);
  const std::set<std::string> read = paths_read(capture.path());
  EXPECT_FALSE(copied.empty());
  // The links the devices' names were read through, as they were.
  for (const auto &[path, target] : links) {
    EXPECT_TRUE(read.count(path)) << path << " is copied but not read";
    std::error_code error;
    EXPECT_EQ(target, fs::read_symlink(root + "/" + path, error).generic_string()) << path;
  }
  for (const auto &[path, content] : copied) {
    EXPECT_TRUE(read.count(path)) << path << " is copied but not read";
    if (still) {
      EXPECT_TRUE(content == read_file(root + "/" + path)) << path << " differs from the original";
    }
  }
}

MachineShape cached_two_nodes()
{
  MachineShape shape;
  shape.sockets = 2;
  shape.cores = 4;
  shape.threads = 2;
  shape.numa_nodes = 2;
  shape.interleave_threads = true;
  shape.caches = {{1, CacheType::Data, 32, 1},
                  {1, CacheType::Instruction, 32, 1},
                  {2, CacheType::Unified, 1024, 1},
                  {3, CacheType::Unified, 16384, 0}};
  return shape;
}

struct Machine {
  const char *what;
  MachineShape shape;
  std::function<void(const SysfsFixture &)> change;
};

TEST(Capture, DescribedMachinesRoundTrip)
{
  MachineShape offline;
  offline.cores = 6;
  offline.offline = {1, 4};
  offline.caches = {{2, CacheType::Unified, 512, 2}};
  MachineShape memory_outside = cached_two_nodes();
  memory_outside.numa_nodes = 4;
  memory_outside.memory_nodes_kB = {65536};
  MachineShape hybrid;
  hybrid.cores = 2;
  hybrid.threads = 2;
  hybrid.caches = {{2, CacheType::Unified, 1024, 1}, {3, CacheType::Unified, 8192, 0}};
  hybrid.other_cores = {{4, 1, {{2, CacheType::Unified, 2048, 4}}}};
  MachineShape old_kernel;
  old_kernel.sockets = 2;
  old_kernel.cores = 2;
  old_kernel.package_cpus = false;
  // The cgroup files, found through proc/self/mountinfo below the root.
  MachineShape cgroup_v2 = cached_two_nodes();
  cgroup_v2.cgroup_version = 2;
  cgroup_v2.cgroup_path = "/job/step";
  cgroup_v2.cgroups = {{"job", "0-7", "0-1", "max 100000"}, {"job/step", "0-5", "0", "150000 100000"}};
  MachineShape cgroup_v1 = cached_two_nodes();
  cgroup_v1.cgroup_version = 1;
  cgroup_v1.cgroup_path = "/batch";
  cgroup_v1.cgroups = {{"batch", "8-15", "1", "50000 100000"}};
  // Facts beside the processors: memory, huge pages, the board, kinds.
  MachineShape facts = cached_two_nodes();
  facts.mem_total_kB = 33554432;
  facts.huge_pages_free = 12;
  facts.board_vendor = "Vendor";
  facts.board_name = "Board 1";
  facts.capacities = {{0, 1024}, {1, 1024}, {2, 512}, {3, 512}};
  const Machine machines[] = {
      {"two nodes and three cache levels", cached_two_nodes(), nullptr},
      {"offline processors", offline, nullptr},
      {"a memory node outside the tree", memory_outside, nullptr},
      {"low-power cores without the L3", hybrid, nullptr},
      {"a kernel without package_cpus", old_kernel, nullptr},
      {"a process in a v2 cgroup", cgroup_v2, nullptr},
      {"a process in a v1 cgroup", cgroup_v1, nullptr},
      {"memory, the board and kinds of processors", facts, nullptr},
      // Devices: their files, and the links their names are read through.
      {"GPUs, adapters and disks behind bridges", plix_test::gpu_node(), nullptr},
      // Memory nodes: their initiators' links, attributes, tiers and regions.
      {"flat-mode HBM beside two sockets", plix_test::hbm_two_sockets(), nullptr},
      {"a GPU's memory as a node", plix_test::gpu_superchip(), nullptr},
      {"persistent memory behind a dax device", plix_test::pmem_dax(), nullptr},
      // The processors found by listing cpuN, without the online list.
      {"no online list", cached_two_nodes(),
       [](const SysfsFixture &f) { f.remove("sys/devices/system/cpu/online"); }},
      // Files nobody reads, and special files, stay out of the capture.
      {"files beside the tree", cached_two_nodes(),
       [](const SysfsFixture &f) {
         f.write("sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "performance\n");
         f.write("etc/passwd", "root:x:0:0\n");
         f.write("sys/devices/system/cpu/cpu1/topology/core_cpus_list", "1,9\n");
         f.remove("sys/devices/system/cpu/cpu2/topology/package_cpus_list");
         ASSERT_EQ(
             mkfifo((f.root() + "/sys/devices/system/cpu/cpu2/topology/package_cpus_list").c_str(), 0600), 0);
       }},
      {"a garbage mask", cached_two_nodes(),
       [](const SysfsFixture &f) {
         f.write("sys/devices/system/cpu/cpu3/topology/thread_siblings", "zz\n");
       }},
  };
  for (const Machine &m : machines) {
    SCOPED_TRACE(m.what);
    const SysfsFixture fixture(m.shape);
    if (m.change)
      m.change(fixture);
    expect_round_trip(fixture.root());
    // Exactly the files a load of the original reads: none is missing.
    ScratchDir capture;
    ASSERT_EQ(tool("plixinfo", {"--fsys-root", fixture.root(), "--capture", capture.path()}).status, 0);
    std::set<std::string> expected, expected_links;
    for (const std::string &path : paths_read(fixture.root())) {
      struct stat st;
      if (lstat((fixture.root() + "/" + path).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        expected_links.insert(path);
      else if (stat((fixture.root() + "/" + path).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        expected.insert(path);
    }
    std::set<std::string> copied, copied_links;
    std::map<std::string, std::string> links;
    for (const auto &file : files_below(capture.path(), &links))
      copied.insert(file.first);
    for (const auto &link : links)
      copied_links.insert(link.first);
    EXPECT_EQ(copied, expected);
    EXPECT_EQ(copied_links, expected_links);
  }
}

TEST(Capture, ThisMachineRoundTrips)
{
  expect_round_trip("/", false);
  // Without --fsys-root, and from the capture as the only root known.
  ScratchDir capture;
  const ProgramResult shown = tool("plixinfo", {"--capture", capture.path()});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, tool("plixinfo", {}).out);
  EXPECT_EQ(tool("plixinfo", {}, capture.path().c_str()).out, shown.out);
  EXPECT_EQ(tool("plixmask", {"--proclist", "proc:0-"}, capture.path().c_str()).out,
            tool("plixmask", {"--proclist", "proc:0-"}).out);
}

TEST(Capture, RefusalsWriteNothing)
{
  ScratchDir scratch;
  const std::string full = scratch.beside("full"), file = scratch.beside("file"),
                    link = scratch.beside("link"), empty = scratch.beside("empty");
  ASSERT_TRUE(fs::create_directories(full + "/keep"));
  ASSERT_TRUE(fs::create_directory(empty));
  std::ofstream(file) << "x";
  fs::create_directory_symlink(empty, link);
  const std::string missing_parent = scratch.beside("no/such/dir");
  const struct {
    const char *what;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"a directory that is not empty",
       {"--capture", full},
       "cannot capture into " + full + ": Directory not empty\n"},
      {"a file", {"--capture", file}, "cannot capture into " + file + ": Not a directory\n"},
      {"a symbolic link",
       {"--capture", link},
       "cannot capture into " + link + ": Too many levels of symbolic links\n"},
      {"a missing parent",
       {"--capture", missing_parent},
       "cannot capture into " + missing_parent + ": No such file or directory\n"},
      {"an empty name", {"--capture", ""}, "cannot capture into : No such file or directory\n"},
      {"a synthetic topology",
       {"--synthetic", "2 2", "--capture", empty},
       "cannot capture a synthetic topology\n"},
      {"a root that cannot be read",
       {"--fsys-root", missing_parent, "--capture", empty},
       "cannot read " + missing_parent + ": No such file or directory\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramResult r = tool("plixinfo", c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(files_below(full).size(), 0u);
  EXPECT_TRUE(fs::is_empty(empty));
  EXPECT_EQ(read_file(file), "x");
  EXPECT_FALSE(fs::exists(scratch.beside("no")));
}

// The library's entry point: configuration before a load, made by the next
// load of the machine, once.
TEST(Capture, LibraryEntryPoint)
{
  const SysfsFixture fixture(cached_two_nodes());
  ScratchDir capture;
  {
    Context ctx;
    ASSERT_EQ(plix_topology_set_fsys_root(ctx, fixture.root().c_str()), 0);
    ASSERT_EQ(plix_topology_set_capture_dir(ctx, capture.path().c_str()), 0);
    EXPECT_TRUE(fs::is_directory(capture.path()));
    EXPECT_TRUE(fs::is_empty(capture.path()));
    // A synthetic load reads no file and leaves the capture waiting.
    ASSERT_EQ(plix_topology_set_synthetic(ctx, "2 2"), 0);
    ASSERT_EQ(ctx.load(), 0);
    EXPECT_TRUE(fs::is_empty(capture.path()));
    ASSERT_EQ(plix_topology_set_fsys_root(ctx, fixture.root().c_str()), 0);
    ASSERT_EQ(ctx.load(), 0);
    EXPECT_FALSE(fs::is_empty(capture.path()));
    const auto copied = files_below(capture.path());
    // Made once: the next load copies nothing more.
    fixture.write("sys/devices/system/cpu/cpu0/topology/thread_siblings", "ffff\n");
    ASSERT_EQ(ctx.load(), 0);
    EXPECT_EQ(files_below(capture.path()), copied);
  }
  Context replay, original;
  ASSERT_EQ(plix_topology_set_fsys_root(replay, capture.path().c_str()), 0);
  ASSERT_EQ(replay.load(), 0);
  fixture.write("sys/devices/system/cpu/cpu0/topology/thread_siblings", "0101\n");
  ASSERT_EQ(plix_topology_set_fsys_root(original, fixture.root().c_str()), 0);
  ASSERT_EQ(original.load(), 0);
  EXPECT_EQ(plix_test::levels(replay), plix_test::levels(original));

  // Refusals leave the context as it was; NULL cancels.
  Context ctx;
  errno = 0;
  EXPECT_EQ(plix_topology_set_capture_dir(ctx, capture.path().c_str()), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  ScratchDir other;
  ASSERT_EQ(plix_topology_set_capture_dir(ctx, other.path().c_str()), 0);
  ASSERT_EQ(plix_topology_set_capture_dir(ctx, nullptr), 0);
  ASSERT_EQ(plix_topology_set_fsys_root(ctx, fixture.root().c_str()), 0);
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_TRUE(fs::is_empty(other.path()));
}

// A capture that cannot be written whole fails its load, which still gives
// the tree; something planted inside the directory is never followed out.
TEST(Capture, WritesNeverLeaveTheDirectory)
{
  const SysfsFixture fixture(cached_two_nodes());
  const struct {
    const char *what;
    std::function<void(const std::string &capture, const std::string &outside)> plant;
    int error;
  } cases[] = {
      {"a file where a directory goes",
       [](const std::string &capture, const std::string &) { std::ofstream(capture + "/sys") << "x"; },
       ENOTDIR},
      {"a link to a directory outside",
       [](const std::string &capture, const std::string &outside) {
         fs::create_directory_symlink(outside, capture + "/sys");
       },
       ENOTDIR},
      {"a link where a file goes",
       [](const std::string &capture, const std::string &outside) {
         fs::create_directories(capture + "/sys/devices/system/cpu");
         fs::create_symlink(outside + "/target", capture + "/sys/devices/system/cpu/online");
       },
       EEXIST},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir capture;
    const std::string outside = capture.beside("outside");
    ASSERT_TRUE(fs::create_directory(outside));
    Context ctx, plain;
    ASSERT_EQ(plix_topology_set_fsys_root(ctx, fixture.root().c_str()), 0);
    ASSERT_EQ(plix_topology_set_capture_dir(ctx, capture.path().c_str()), 0);
    c.plant(capture.path(), outside);
    errno = 0;
    EXPECT_EQ(ctx.load(), -1);
    EXPECT_EQ(errno, c.error);
    ASSERT_EQ(plix_topology_set_fsys_root(plain, fixture.root().c_str()), 0);
    ASSERT_EQ(plain.load(), 0);
    EXPECT_EQ(plix_test::levels(ctx), plix_test::levels(plain));
    EXPECT_TRUE(fs::is_empty(outside));
  }
}

// The recording seam on its own, driven by hand over a tree in memory.
TEST(Capture, RecordsAtTheSeam)
{
  MemorySysfs tree;
  tree.write("a/one", "1\n");
  tree.write("a/two", "2\n");
  tree.write("a/b/three", "3\n");
  tree.write("a/unread", "u\n");
  tree.write("gone", "g\n");
  tree.make_directory("a/empty");
  plix_sysfs_source_s inner = tree.source();
  ScratchDir dir;
  plix__capture *capture = plix__capture_open(dir.path().c_str());
  ASSERT_NE(capture, nullptr);
  plix_sysfs_source_s seam;
  plix__capture_source(capture, &inner, &seam);
  char buf[64];
  std::vector<std::string> listed;
  auto collect = [](void *arg, const char *name) {
    static_cast<std::vector<std::string> *>(arg)->push_back(name);
  };

  // What the seam answers is what the tree answers.
  EXPECT_EQ(seam.read_file(seam.data, "a/one", buf, sizeof buf), 2);
  EXPECT_EQ(seam.read_file(seam.data, "missing", buf, sizeof buf), -1);
  EXPECT_EQ(seam.read_file(seam.data, "gone", buf, sizeof buf), 2);
  tree.remove("gone");
  EXPECT_EQ(seam.read_file(seam.data, "gone", buf, sizeof buf), -1);
  tree.write("a/two", "22\n");
  EXPECT_EQ(seam.read_file(seam.data, "a/two", buf, sizeof buf), 3);
  tree.write("a/two", "222\n");
  EXPECT_EQ(seam.read_file(seam.data, "a/two", buf, sizeof buf), 4);
  const int a = seam.open_dir(seam.data, PLIX_SYSFS_ROOT, "a");
  ASSERT_GE(a, 0);
  const int b = seam.open_dir(seam.data, a, "b");
  ASSERT_GE(b, 0);
  EXPECT_EQ(seam.read_at(seam.data, b, "three", buf, sizeof buf), 2);
  EXPECT_EQ(seam.list_at(seam.data, a, ".", collect, &listed), 0);
  EXPECT_EQ(listed, (std::vector<std::string>{"b", "empty", "one", "two", "unread"}));
  seam.close_dir(seam.data, b);
  seam.close_dir(seam.data, a);
  ASSERT_EQ(plix__capture_write(capture), 0);
  plix__capture_close(capture);

  // The files as last read, the opened and listed directories, and the
  // listed names as empty directories where no file was read.
  EXPECT_EQ(files_below(dir.path()),
            (std::map<std::string, std::string>{{"a/one", "1\n"}, {"a/two", "222\n"}, {"a/b/three", "3\n"}}));
  EXPECT_TRUE(fs::is_directory(dir.path() + "/a/unread"));
  EXPECT_TRUE(fs::is_directory(dir.path() + "/a/empty"));
  EXPECT_FALSE(fs::exists(dir.path() + "/gone"));
  EXPECT_FALSE(fs::exists(dir.path() + "/missing"));
}

// Paths that would leave the directory are refused, and nothing is written
// outside it.
TEST(Capture, HostilePathsStayInside)
{
  const char *paths[] = {"../escape", "a/../../escape", "/abs", "a//b", "a/", ".", "a/./b"};
  for (const char *path : paths) {
    SCOPED_TRACE(path);
    MemorySysfs tree;
    tree.write(path, "x");
    plix_sysfs_source_s inner = tree.source();
    ScratchDir dir;
    plix__capture *capture = plix__capture_open(dir.path().c_str());
    ASSERT_NE(capture, nullptr);
    plix_sysfs_source_s seam;
    plix__capture_source(capture, &inner, &seam);
    char buf[8];
    EXPECT_EQ(seam.read_file(seam.data, path, buf, sizeof buf), 1);
    EXPECT_EQ(plix__capture_write(capture), EINVAL);
    plix__capture_close(capture);
    EXPECT_FALSE(fs::exists(dir.beside("escape")));
    EXPECT_FALSE(fs::exists("/abs"));
  }
}

// PLIX_FSYS_ROOT is every new context's fsys root.
TEST(Capture, FsysRootFromTheEnvironment)
{
  const SysfsFixture fixture(cached_two_nodes());
  Context expected, machine;
  ASSERT_EQ(plix_topology_set_fsys_root(expected, fixture.root().c_str()), 0);
  ASSERT_EQ(expected.load(), 0);
  ASSERT_EQ(machine.load(), 0);
  plix_test::EnvGuard env("PLIX_FSYS_ROOT");
  const struct {
    const char *what;
    std::string value;
    bool set;
    std::string levels;
  } cases[] = {
      {"the variable's root", fixture.root(), true, plix_test::levels(expected)},
      {"empty: this machine", "", true, plix_test::levels(machine)},
      {"unset: this machine", "", false, plix_test::levels(machine)},
      // Never this machine instead: the load finds no processor and fails.
      {"a root that cannot be read loads no processor", fixture.root() + "/missing", true, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.set)
      env.set(c.value.c_str());
    else
      env.unset();
    Context ctx;
    if (c.levels.empty()) {
      errno = 0;
      EXPECT_EQ(ctx.load(), -1);
      EXPECT_EQ(errno, ENOENT);
      EXPECT_TRUE(plix_test::as_never_loaded(ctx));
      continue;
    }
    ASSERT_EQ(ctx.load(), 0);
    EXPECT_EQ(plix_test::levels(ctx), c.levels);
  }
  // plix_topology_set_fsys_root wins, and NULL is "/" again.
  env.set(fixture.root().c_str());
  Context ctx;
  ASSERT_EQ(plix_topology_set_fsys_root(ctx, nullptr), 0);
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_EQ(plix_test::levels(ctx), plix_test::levels(machine));
}

} // namespace

#else

#include <cerrno>

#include "tree_builder.h"

// Windows discovery reads no files: there is nothing to copy.
TEST(Capture, RefusedOnWindows)
{
  plix_test::Context ctx;
  errno = 0;
  EXPECT_EQ(plix_topology_set_capture_dir(ctx, "capture"), -1);
  EXPECT_EQ(errno, ENOSYS);
  EXPECT_EQ(ctx.load(), 0);
}

#endif // !_WIN32
