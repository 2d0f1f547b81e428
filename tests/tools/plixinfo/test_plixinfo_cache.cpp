// plixinfo and the node's topology cache, as programs of a node use it: a
// machine's files on disk, PLIX_CACHE naming a directory of the test's own.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "read_file.h"
#include "run_program.h"
#include "sysfs_fixture.h"

namespace fs = std::filesystem;
using plix_test::ProgramOptions;
using plix_test::ProgramResult;
using plix_test::read_file;
using plix_test::run_program;
using plix_test::tool_path;

namespace {

// Each test gets its own temporary directory holding a fake machine tree and a cache path, so runs
// share state only through the files of one test. Tests change the tree between runs and compare
// cached output with that of an uncached run, which serves as the reference.
class PlixinfoCache : public ::testing::Test {
protected:
  void SetUp() override
  {
    // mkdtemp replaces the six X characters in place, so the path goes into a writable string and
    // is read back from it afterwards.
    std::string pattern = (fs::temp_directory_path() / "plixinfo-cache-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    root_ = base_ / "root";
    // Only the path is set here; the directory does not exist until a run of the tool or the test
    // itself creates it.
    dir_ = base_ / "cache";
    plix_test::MachineShape shape;
    // Two sockets of two cores with two threads each give eight processors, 0 to 7; the masks and
    // online lists in the tests depend on this.
    shape.sockets = 2;
    shape.cores = 2;
    shape.threads = 2;
    shape.numa_nodes = 2;
    shape.caches = {{2, plix_test::CacheType::Unified, 1024, 1}, {3, plix_test::CacheType::Unified, 8192, 0}};
    plix_test::write_sysfs_tree(root_.string(), shape);
    fs::create_directories(root_ / "proc/sys/kernel/random");
    std::ofstream(root_ / "proc/sys/kernel/random/boot_id") << "0f5e7c1a-2b44-4d1c-8e0a-5a9f3c2d7e11\n";
  }
  void TearDown() override
  {
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  ProgramResult plixinfo(std::vector<std::string> args, bool cached = true)
  {
    ProgramOptions options;
    if (cached)
      options.env.push_back({"PLIX_CACHE", dir_.string()});
    else
      options.unset_env.push_back("PLIX_CACHE");
    // Both variables are controlled in either mode, so that a setting in the environment of
    // whoever runs the tests cannot change the result.
    options.unset_env.push_back("PLIX_TOPOLOGY_FILE");
    args.insert(args.begin(), {"--fsys-root", root_.string()});
    return run_program(tool_path("plixinfo"), args, options);
  }

  // The iterator throws if the cache directory is missing, so call this only after something has
  // created it.
  std::vector<fs::path> files() const
  {
    std::vector<fs::path> found;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir_))
      found.push_back(entry.path());
    return found;
  }

  fs::path base_, root_, dir_;
};

TEST_F(PlixinfoCache, WritesTheFileThatLoadsTake)
{
  const ProgramResult plain = plixinfo({"-v"}, false);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const ProgramResult written = plixinfo({"--cache"});
  ASSERT_EQ(written.status, 0) << written.err;
  ASSERT_EQ(files().size(), 1u);
  EXPECT_EQ(written.out, files()[0].string() + "\n");
  EXPECT_EQ(written.err, "");
  struct stat st;
  ASSERT_EQ(stat(files()[0].c_str(), &st), 0);
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so these must be clear
  // too.
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // --cache writes the file of a load with the default flags; without the
  // processors' directories such a load still shows the whole tree.
  fs::rename(root_ / "sys/devices/system/cpu", base_ / "cpu");
  fs::create_directories(root_ / "sys/devices/system/cpu");
  // With only these two lists put back, the tree no longer says which processors share a core, so
  // a correct answer has to come from the cache file.
  for (const char *name : {"online", "possible"})
    fs::copy_file(base_ / "cpu" / name, root_ / "sys/devices/system/cpu" / name);
  ProgramOptions cached;
  cached.env = {{"PLIX_CACHE", dir_.string()}};
  cached.unset_env = {"PLIX_TOPOLOGY_FILE"};
  const ProgramResult bind =
      run_program(tool_path("plixmask"), {"--fsys-root", root_.string(), "core:1-2"}, cached);
  EXPECT_EQ(bind.status, 0) << bind.err;
  // Cores 1 and 2 hold processors 2-3 and 4-5, and bits 2 to 5 add up to 4 + 8 + 16 + 32 = 60, or
  // 0x3c.
  EXPECT_EQ(bind.out, "0000003c\n");

  // The files back, and one online processor less: the next run discovers
  // and rewrites the file; a refresh writes it again.
  fs::remove_all(root_ / "sys/devices/system/cpu");
  fs::rename(base_ / "cpu", root_ / "sys/devices/system/cpu");
  const std::string before = read_file(files()[0]);
  // Processor 7 goes offline in both places that state it, the list and its own file, to keep the
  // tree consistent.
  std::ofstream(root_ / "sys/devices/system/cpu/online", std::ios::trunc) << "0-6\n";
  std::ofstream(root_ / "sys/devices/system/cpu/cpu7/online", std::ios::trunc) << "0\n";
  const ProgramResult changed = plixinfo({});
  ASSERT_EQ(changed.status, 0) << changed.err;
  EXPECT_EQ(changed.out, plixinfo({}, false).out);
  EXPECT_NE(read_file(files()[0]), before);
  // The printed path equals the first one, so the changed machine reuses the same file name.
  EXPECT_EQ(plixinfo({"--cache"}).out, written.out);
}

TEST_F(PlixinfoCache, SameOutputThroughTheCache)
{
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{}, {"-v"}, {"--whole-system"}, {"--json"}, {"--distances"}}) {
    SCOPED_TRACE(args.empty() ? "(text)" : args[0]);
    const ProgramResult plain = plixinfo(args, false);
    const ProgramResult first = plixinfo(args);
    const ProgramResult second = plixinfo(args);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(first.out, plain.out);
    EXPECT_EQ(second.out, plain.out);
    EXPECT_EQ(second.err, "");
  }
  // The five option sets share one directory and must leave a single file between them.
  EXPECT_EQ(files().size(), 1u);
}

TEST_F(PlixinfoCache, RefusesADescriptionAndAnUnusableDirectory)
{
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{"--cache", "--synthetic", "2 2"}}) {
    ProgramOptions options;
    options.env = {{"PLIX_CACHE", dir_.string()}};
    const ProgramResult refused = run_program(tool_path("plixinfo"), args, options);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    // rfind with position 0 can match only at the start, so this checks a prefix and leaves the
    // rest of the usage text open.
    EXPECT_EQ(refused.err.rfind("--cache cannot go with --synthetic\nUsage: plixinfo", 0), 0u) << refused.err;
  }
  // A directory that others may write is not used: --cache says so, a load still works.
  fs::create_directories(dir_);
  // Permissions are set explicitly because the umask would otherwise trim the mode of the new
  // directory.
  fs::permissions(dir_, fs::perms::all);
  const ProgramResult refused = plixinfo({"--cache"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "plixinfo: cannot write the cache: Permission denied\n");
  const ProgramResult loaded = plixinfo({});
  EXPECT_EQ(loaded.status, 0);
  EXPECT_EQ(loaded.out, plixinfo({}, false).out);
  EXPECT_TRUE(files().empty());
}

} // namespace

#endif
