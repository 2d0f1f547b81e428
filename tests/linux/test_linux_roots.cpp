// The roots of the Linux discovery: a root without processors, one that
// cannot be opened, a relative one, contexts that share nothing, and every
// file read at the limit of open files.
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

namespace fs = std::filesystem;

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

} // namespace

#endif // !_WIN32
