// plixbind as a user runs it: options, messages, streams and exit statuses.
// --rank is tested in test_plixbind_rank.cpp, the binding that the started
// command really gets on Linux in test_plixbind_linux.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/launcher-env.h"
#include "run_program.h"
#include "sysfs_fixture.h"
#include "topology.h"
#include "tree_builder.h"
#include "plixbind_runs.h"

namespace {

struct Case {
  const char *what;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

void run_cases(const std::vector<Case> &cases)
{
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ProgramResult r = plixbind(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Plixbind, CommandLineReading)
{
  const std::string more = "more than one cpuset\n" + usage_text;
  run_cases({
      {"no arguments", {}, 0, "", ""},
      {"--help", {"--help"}, 0, usage_text, ""},
      {"--help after options", {"-v", "0x1", "--help"}, 0, usage_text, "Will bind on cpu set 00000001\n"},
      {"unknown option", {"-x"}, 1, "", usage_text},
      {"options match whole arguments only", {"--singles"}, 1, "", usage_text},
      {"-h is --help", {"-h"}, 0, usage_text, ""},
      {"--version", {"--version"}, 0, "plixbind 0.1.0 (libplix API 0x00010000)\n", ""},
      {"--version ends at once",
       {"--version", "--bogus"},
       0,
       "plixbind 0.1.0 (libplix API 0x00010000)\n",
       ""},
      {"--fsys-root is no option of plixbind", {"--fsys-root", "/"}, 1, "", usage_text},
      {"a lone dash is an option", {"-"}, 1, "", usage_text},
      {"unknown option after the set", {"0x1", "--verbose"}, 1, "", usage_text},
      {"a set and no command", {"0x1"}, 0, "", ""},
      {"3 ls: the command word is a second set", {"3", "ls"}, 1, "", more},
      {"a second set after options", {"1", "--strict", "2", "--", "ls"}, 1, "", more},
      {"nothing after --", {"0x1", "--"}, 0, "", ""},
      {"only --", {"--"}, 0, "", ""},
      {"-v before the set", {"-v", "0x1"}, 0, "", "Will bind on cpu set 00000001\n"},
      {"-v after the set", {"0x1", "-v"}, 0, "", ""},
      {"the set as read, before --single",
       {"-v", "--single", "00000003"},
       0,
       "",
       "Will bind on cpu set 00000003\n"},
      {"--strict twice", {"--strict", "--strict", "0x1"}, 0, "", ""},
      {"options after the set", {"0x1", "--single", "--strict"}, 0, "", ""},
      {"--pid without its value", {"0x1", "--pid"}, 1, "", "--pid needs an argument\n" + usage_text},
      {"--pid of a word", {"--pid", "init", "0x1"}, 1, "", "invalid process id init\n"},
      {"--pid of 0", {"--pid", "0", "0x1"}, 1, "", "invalid process id 0\n"},
      {"--pid negative", {"--pid", "-1", "0x1"}, 1, "", "invalid process id -1\n"},
      {"--pid with a sign", {"--pid", "+1", "0x1"}, 1, "", "invalid process id +1\n"},
      {"--pid beyond any process id",
       {"--pid", "99999999999", "0x1"},
       1,
       "",
       "invalid process id 99999999999\n"},
      {"--pid empty", {"--pid", "", "0x1"}, 1, "", "invalid process id \n"},
      {"--pid and no set", {"--pid", "1"}, 1, "", "--pid needs a cpuset\n" + usage_text},
      {"--pid and a command", concat({"--pid", "1", "0x1", "--"}, help_command()), 1, "",
       "--pid starts no command\n" + usage_text},
      {"--get and a set", {"--get", "0x1"}, 1, "", "--get takes no cpuset\n" + usage_text},
      {"--get and a command", concat({"--get", "--"}, help_command()), 1, "",
       "--get starts no command\n" + usage_text},
      {"--get --pid of a word", {"--get", "--pid", "x"}, 1, "", "invalid process id x\n"},
  });
}

TEST(Plixbind, CommandStarts)
{
  run_cases({
      {"-- cmd, no set", concat({"--"}, help_command()), 0, usage_text, ""},
      {"set and cmd", concat({"0x1", "--"}, help_command()), 0, usage_text, ""},
      {"-v and cmd", concat({"-v", "0x1", "--"}, help_command()), 0, usage_text,
       "Will bind on cpu set 00000001\n"},
      // After "--" the command's '-' arguments are its own: a -x of ours would
      // be an unknown option, of the command here a usage error.
      {"-x after -- is the command's", concat({"0x1", "--", tool_path("plixbind"), "-x"}, {}), 1, "",
       usage_text},
      {"-- after -- is the command's",
       {"--", tool_path("plixbind"), "--", tool_path("plixbind"), "--help"},
       0,
       usage_text,
       ""},
  });
}

// A command that cannot be started: the reason always, status 1.
TEST(Plixbind, ExecFailure)
{
  const std::string missing = "/nonexistent/plix-no-such-command";
  struct Case {
    std::vector<std::string> args;
    std::string prefix;
  } cases[] = {
      {{"0x1", "--", missing, "arg"}, ""},
      {{"--", missing}, ""},
      {{"-v", "0x1", "--", missing}, "Will bind on cpu set 00000001\n"},
      {{"0x1", "-v", "--", missing}, ""},
      {{"-v", "--", missing}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.front());
    ProgramResult r = plixbind(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, c.prefix.size()), c.prefix);
    std::string rest = r.err.substr(std::min(c.prefix.size(), r.err.size()));
    EXPECT_EQ(rest.rfind("execvp: ", 0), 0u) << r.err;
    EXPECT_EQ(rest.find('\n'), rest.size() - 1) << r.err;
  }
}

// A set with a processor the machine lacks is reported with its numbers and
// the command still runs.
TEST(Plixbind, SetOutsideMachineReportedCommandStillRuns)
{
  plix_cpuset_t machine = machine_set();
  int beyond = -1;
  for (int cpu = PLIX_CPUSET_MAX_CPUS - 1; cpu >= 0; cpu--)
    if (plix_cpuset_isset(&machine, (unsigned)cpu)) {
      beyond = cpu + 1;
      break;
    }
  if (beyond < 0 || beyond >= PLIX_CPUSET_MAX_CPUS)
    GTEST_SKIP() << "the machine has processor 1023";
  plix_cpuset_t outside;
  plix_cpuset_zero(&outside);
  plix_cpuset_set(&outside, (unsigned)beyond);
  const std::string failure =
      "plix_set_cpubind " + set_text(outside) + " failed (errno 22 Invalid argument)\n";

  ProgramResult r = plixbind(concat({set_text(outside), "--"}, help_command()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, usage_text);
  EXPECT_EQ(r.err, failure);

  // Reported without -v and without a command too; the status stays 0.
  r = plixbind({set_text(outside)});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, failure);

  // The failure message shows the set after --single.
  plix_cpuset_t two = outside;
  plix_cpuset_set(&two, PLIX_CPUSET_MAX_CPUS - 1);
  r = plixbind({"-v", "--single", set_text(two)});
  EXPECT_EQ(r.err, "Will bind on cpu set " + set_text(two) + "\n" + failure);

  // With --strict the refusal is fatal: the command does not start.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--strict", set_text(outside), "--"},
        std::vector<std::string>{set_text(outside), "--strict", "--"}}) {
    r = plixbind(concat(args, help_command()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, failure);
  }
  r = plixbind({"--strict", set_text(outside)});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, failure);
}

// A process that does not exist is reported with its number, status 1.
TEST(Plixbind, PidOfNoProcess)
{
  // Beyond the largest process id that Linux and Windows hand out.
  const std::string none = "2147483647";
  run_cases({
      {"bind",
       {"--pid", none, "0x1"},
       1,
       "",
       "plix_set_proc_cpubind 00000001 on process " + none + " failed (errno 3 No such process)\n"},
      {"get",
       {"--get", "--pid", none},
       1,
       "",
       "plix_get_proc_cpubind on process " + none + " failed (errno 3 No such process)\n"},
  });
}

// --get prints this process's binding, as the system has it.
TEST(Plixbind, GetPrintsTheBinding)
{
  ProgramResult r = plixbind({"--get"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  plix_cpuset_t got;
  plix_cpuset_from_string(r.out.c_str(), &got);
  EXPECT_EQ(set_text(got) + "\n", r.out);
  EXPECT_FALSE(plix_cpuset_iszero(&got));
}

#ifdef _WIN32

// Under Windows the binding itself works: no failure is reported.
TEST(PlixbindWindows, BindsWithoutFailure)
{
  ProgramResult r = plixbind({"0x1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  r = plixbind(concat({"0x1", "--"}, help_command()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, usage_text);
  EXPECT_EQ(r.err, "");
}

// The command's exit status comes back through plixbind.
TEST(PlixbindWindows, CommandStatusPassesThrough)
{
  ProgramResult r = plixbind({"0x1", "--", tool_path("plixbind"), "-x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, usage_text);
}

#endif

} // namespace
