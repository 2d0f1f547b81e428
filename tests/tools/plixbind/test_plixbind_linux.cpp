// plixbind on Linux: the binding that the started command, or every thread
// of another process, really gets, as the kernel and peer tools tell it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <cstdio>
#include <string>
#include <vector>

#include "run_program.h"
#include "topology.h"
#include "tree_builder.h"

#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "sysfs_fixture.h"
#include "plixbind_runs.h"

namespace {

std::string grep_allowed(const std::vector<std::string> &options)
{
  ProgramResult r = plixbind(concat(options, {"--", "grep", "Cpus_allowed_list", "/proc/self/status"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

// Processors this test may bind to: the machine's, as far as it is allowed them.
std::vector<unsigned> usable_cpus()
{
  plix_cpuset_t machine = machine_set();
  cpu_set_t mask;
  CPU_ZERO(&mask);
  EXPECT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
  std::vector<unsigned> cpus;
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS && cpu < CPU_SETSIZE; cpu++)
    if (plix_cpuset_isset(&machine, cpu) && CPU_ISSET(cpu, &mask))
      cpus.push_back(cpu);
  return cpus;
}

bool usable(unsigned cpu)
{
  for (unsigned c : usable_cpus())
    if (c == cpu)
      return true;
  return false;
}

TEST(PlixbindLinux, CommandRunsOnTheSet)
{
  if (!usable(1))
    GTEST_SKIP() << "processor 1 is not available";
  EXPECT_EQ(grep_allowed({"0x2"}), "Cpus_allowed_list:\t1\n");
  EXPECT_EQ(grep_allowed({"--strict", "--strict", "0x2"}), "Cpus_allowed_list:\t1\n");
  EXPECT_EQ(grep_allowed({"0x2", "--strict", "-v"}), "Cpus_allowed_list:\t1\n");
  if (usable(0)) {
    EXPECT_EQ(grep_allowed({"3"}), "Cpus_allowed_list:\t0-1\n");
  }
}

// PLIX_FSYS_ROOT reaches plixbind too: the set is checked against the
// processors found there, and a root that cannot be used leaves the command
// unbound, as a topology that cannot be loaded does.
TEST(PlixbindLinux, FsysRootFromTheEnvironment)
{
  plix_test::MachineShape shape;
  shape.cores = 2;
  const plix_test::SysfsFixture fixture(shape);
  const std::string missing = fixture.root() + "/missing";
  const struct {
    const char *what;
    std::string root;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"a processor of the tree", fixture.root(), {"0x1"}, ""},
      {"a processor the tree lacks",
       fixture.root(),
       {"0x4"},
       "plix_set_cpubind 00000004 failed (errno 22 Invalid argument)\n"},
      {"a missing directory",
       missing,
       {"0x1"},
       "plixbind: cannot read " + missing + ": No such file or directory, running the command unbound\n"},
      {"a directory without processors",
       fixture.root() + "/sys/devices",
       {"0x1"},
       "plixbind: no processor found below " + fixture.root() +
           "/sys/devices, running the command unbound\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    plix_test::ProgramOptions options;
    options.env = {{"PLIX_FSYS_ROOT", c.root}};
    ProgramResult r = run_program(tool_path("plixbind"), concat(c.args, {"--", "true"}), options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(PlixbindLinux, SingleKeepsLowestProcessor)
{
  if (!usable(2) || !usable(3))
    GTEST_SKIP() << "processors 2 and 3 are not available";
  EXPECT_EQ(grep_allowed({"--single", "0000000c"}), "Cpus_allowed_list:\t2\n");
  EXPECT_EQ(grep_allowed({"0000000c", "--single"}), "Cpus_allowed_list:\t2\n");
  EXPECT_EQ(grep_allowed({"0000000c"}), "Cpus_allowed_list:\t2-3\n");
}

// Each rank of n gets its line of plixdistrib --cover n (plixdistrib --at
// TYPE n with a type), narrowed to its lowest processor by --single. A type
// the machine lacks fails in both tools.
TEST(PlixbindLinux, RankSharesAreThoseOfPlixdistrib)
{
  const int processors = static_cast<int>(usable_cpus().size());
  const struct {
    std::vector<std::string> plixbind, plixdistrib;
  } spreads[] = {
      {{"--rank"}, {"--cover"}},
      {{"--rank", "--single"}, {"--cover"}},
      {{"--rank", "core"}, {"--at", "core"}},
      {{"--rank", "socket", "--single"}, {"--at", "socket"}},
      {{"--rank", "node"}, {"--at", "node"}},
      {{"--rank", "L2"}, {"--at", "L2"}},
  };
  for (const auto &spread : spreads) {
    const bool single = spread.plixbind.back() == "--single";
    for (int n : {1, 2, 3, processors, processors + 3}) {
      SCOPED_TRACE(spread.plixbind[spread.plixbind.size() - 1] + " with " + std::to_string(n) + " ranks");
      ProgramResult lines =
          plix_test::run_tool("plixdistrib", concat(spread.plixdistrib, {std::to_string(n)}));
      std::string expected, actual;
      for (int rank = 0; rank < n; ++rank) {
        ProgramResult r =
            plixbind_in({{"PLIX_LOCAL_RANK", std::to_string(rank)}, {"PLIX_LOCAL_SIZE", std::to_string(n)}},
                        concat(spread.plixbind, {"--", "grep", "Cpus_allowed_list", "/proc/self/status"}));
        actual += std::to_string(r.status) + " " + r.out;
        if (lines.status != 0) {
          expected += "1 ";
          continue;
        }
        std::string line = lines.out.substr(0, lines.out.find('\n'));
        lines.out.erase(0, line.size() + 1);
        plix_cpuset_t set;
        plix_cpuset_from_string(line.c_str(), &set);
        if (single)
          plix_cpuset_singlify(&set);
        expected += "0 Cpus_allowed_list:\t" + plix_test::cpu_list(set) + "\n";
      }
      EXPECT_EQ(actual, expected);
    }
  }
}

// Without a set nothing is bound, and a refused set leaves the command
// unbound: it gets what plixbind was started with.
TEST(PlixbindLinux, UnboundCommandKeepsInheritedSet)
{
  ProgramResult own = run_program("grep", {"Cpus_allowed_list", "/proc/self/status"});
  ASSERT_EQ(own.status, 0);
  EXPECT_EQ(grep_allowed({}), own.out);

  ProgramResult r = plixbind({"--single", "0", "--", "grep", "Cpus_allowed_list", "/proc/self/status"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, own.out);
  // The empty set passes the machine check and the kernel refuses it.
  EXPECT_EQ(r.err, "plix_set_cpubind 0 failed (errno 22 Invalid argument)\n");
}

// The command takes plixbind's place: its arguments and exit status are its own.
TEST(PlixbindLinux, CommandReplacesTool)
{
  ProgramResult r = plixbind({"0x1", "--", "sh", "-c", "echo \"$0\" \"$@\"; exit 7", "-v", "--help", "x y"});
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.out, "-v --help x y\n");
  EXPECT_EQ(r.err, "");

  // The command is looked up in PATH.
  r = plixbind({"--", "true"});
  EXPECT_EQ(r.status, 0);
  r = plixbind({"--", "false"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
}

// The set of a "Cpus_allowed_list:\tLIST" line in its text form.
std::string allowed_list_set(const std::string &line)
{
  const std::string prefix = "Cpus_allowed_list:\t";
  EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
  plix_cpuset_t set;
  plix_cpuset_zero(&set);
  std::string list = line.substr(std::min(prefix.size(), line.size()));
  while (!list.empty() && list.back() == '\n')
    list.pop_back();
  for (unsigned cpu : plix_test::parse_kernel_list(list))
    plix_cpuset_set(&set, cpu);
  return set_text(set) + "\n";
}

// --get tells what the kernel tells, also after a binding by another tool.
TEST(PlixbindLinux, GetAgreesWithTheKernel)
{
  const std::vector<std::string> grep = {"grep", "Cpus_allowed_list", "/proc/self/status"};
  ProgramResult own = run_program(grep[0], {grep[1], grep[2]});
  ASSERT_EQ(own.status, 0);
  ProgramResult r = plixbind({"--get"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, allowed_list_set(own.out));

  std::vector<unsigned> cpus = usable_cpus();
  ASSERT_FALSE(cpus.empty());
  const std::string last = std::to_string(cpus.back());
  plix_cpuset_t one;
  plix_cpuset_zero(&one);
  plix_cpuset_set(&one, cpus.back());
  r = plixbind({set_text(one), "--", tool_path("plixbind"), "--get"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, set_text(one) + "\n");

  ProgramResult taskset = run_program("taskset", {"-c", last, tool_path("plixbind"), "--get"});
  if (taskset.status == -1 || taskset.err.find("taskset") != std::string::npos)
    GTEST_SKIP() << "taskset cannot run here: " << taskset.err;
  EXPECT_EQ(taskset.status, 0);
  EXPECT_EQ(taskset.out, set_text(one) + "\n");
  ProgramResult in_taskset = run_program("taskset", {"-c", last, grep[0], grep[1], grep[2]});
  EXPECT_EQ(allowed_list_set(in_taskset.out), taskset.out);
}

// Another process of several threads: --pid binds every one of them, and
// --get --pid reads the binding back.
TEST(PlixbindLinux, PidBindsEveryThreadOfAnotherProcess)
{
  std::vector<unsigned> cpus = usable_cpus();
  ASSERT_FALSE(cpus.empty());
  plix_cpuset_t one;
  plix_cpuset_zero(&one);
  plix_cpuset_set(&one, cpus.front());

  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  constexpr int kThreads = 4;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Three more threads beside the first, each waiting until the pipe closes.
    close(ready[0]);
    close(done[1]);
    static int wait_fd;
    wait_fd = done[0];
    auto block = [](void *) -> void * {
      char c;
      while (read(wait_fd, &c, 1) > 0) {
      }
      return nullptr;
    };
    pthread_t threads[kThreads - 1];
    for (pthread_t &t : threads)
      if (pthread_create(&t, nullptr, block, nullptr) != 0)
        _exit(2);
    char c = 0;
    if (write(ready[1], &c, 1) != 1)
      _exit(3);
    block(nullptr);
    for (pthread_t &t : threads)
      pthread_join(t, nullptr);
    _exit(0);
  }
  close(ready[1]);
  close(done[0]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  const std::string pid = std::to_string(child);

  ProgramResult r = plixbind({"--pid", pid, set_text(one)});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const std::string task_dir = "/proc/" + pid + "/task";
  int tasks = 0;
  for (const auto &task : std::filesystem::directory_iterator(task_dir)) {
    ProgramResult status = run_program("grep", {"Cpus_allowed_list", task.path().string() + "/status"});
    EXPECT_EQ(allowed_list_set(status.out), set_text(one) + "\n") << task.path();
    tasks++;
  }
  EXPECT_EQ(tasks, kThreads);

  r = plixbind({"--get", "--pid", pid});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, set_text(one) + "\n");
  EXPECT_EQ(r.err, "");

  close(done[1]);
  close(ready[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PLIX_TEST_SANITIZED 1
#endif
#endif

// plixbind starts once per task and is gone at once: mapping the C++
// runtime library would cost more than the rest of its start, so the code
// it shares with the other tools must not need it.
TEST(PlixbindLinux, StartsWithoutTheCppRuntime)
{
#ifdef PLIX_TEST_SANITIZED
  GTEST_SKIP() << "sanitizer builds link the C++ runtime into every program";
#endif
  ProgramResult r = run_program("readelf", {"-d", tool_path("plixbind")});
  if (r.status != 0)
    GTEST_SKIP() << "readelf cannot read plixbind: " << r.err;
  EXPECT_NE(r.out.find("(NEEDED)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("libstdc++"), std::string::npos) << r.out;
}

} // namespace

#endif // !_WIN32
