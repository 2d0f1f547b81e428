// plixbind as a user runs it: options, messages, streams, exit statuses, and
// on Linux the binding that the started command really gets.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "run_program.h"
#include "topology.h"
#include "tree_builder.h"

#ifndef _WIN32
#include <sched.h>
#endif

namespace {

using plix_test::ProgramResult;
using plix_test::run_program;
using plix_test::set_text;
using plix_test::tool_path;

const std::string usage_text =
    "Usage: plixbind [options] <cpuset> -- command ...\n"
    "Options:\n"
    "   --single\tbind on a single CPU to prevent migration\n"
    "   --strict\trequire strict binding\n"
    "   -v\t\tverbose messages\n";

// Passes no ProgramOptions; cases whose result depends on launcher variables go through
// plixbind_in() instead, which fixes them.
ProgramResult plixbind(const std::vector<std::string> &args)
{
  return run_program(tool_path("plixbind"), args);
}

// The machine's processors, as the library sees them.
plix_cpuset_t machine_set()
{
  plix_topology_t topology;
  // EXPECT rather than ASSERT, because the fatal assertions of GoogleTest return without a value
  // and so do not compile in a function that returns one.
  EXPECT_EQ(plix_topology_init(&topology), 0);
  EXPECT_EQ(plix_topology_load(topology), 0);
  // Copied into a local first: the object belongs to the topology and must not be read once that
  // is destroyed.
  plix_cpuset_t set = plix_get_top_obj(topology)->cpuset;
  plix_topology_destroy(topology);
  return set;
}

// A command that exists wherever the tests run: plixbind itself.
std::vector<std::string> help_command()
{
  return {tool_path("plixbind"), "--help"};
}

// The first list is taken by value so that it can be extended and returned without changing the
// caller's. Callers give plixbind's own words first and the command after them.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One run of plixbind: args leaves out the program name, and out and err are compared whole, so an
// empty string demands that the stream stays empty.
struct Case {
  const char *what;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

// The checks are non-fatal, so one failing case does not hide those after it; the trace adds the
// case's name to each failure.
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
      {"-h is not help", {"-h"}, 1, "", usage_text},
      {"a lone dash is an option", {"-"}, 1, "", usage_text},
      {"unknown option after the set", {"0x1", "--verbose"}, 1, "", usage_text},
      {"a set and no command", {"0x1"}, 0, "", ""},
      {"3 ls: the command word is a second set", {"3", "ls"}, 1, "", more},
      {"a second set after options", {"1", "--strict", "2", "--", "ls"}, 1, "", more},
      {"nothing after --", {"0x1", "--"}, 0, "", ""},
      {"only --", {"--"}, 0, "", ""},
      {"-v before the set", {"-v", "0x1"}, 0, "", "Will bind on cpu set 00000001\n"},
      {"-v after the set", {"0x1", "-v"}, 0, "", ""},
      {"the set as read, before --single", {"-v", "--single", "0000000c"}, 0, "", "Will bind on cpu set 0000000c\n"},
      {"--strict twice", {"--strict", "--strict", "0x1"}, 0, "", ""},
      {"options after the set", {"0x1", "--single", "--strict"}, 0, "", ""},
  });
}

TEST(Plixbind, CommandStarts)
{
  run_cases({
      {"-- cmd, no set", concat({"--"}, help_command()), 0, usage_text, ""},
      {"set and cmd", concat({"0x1", "--"}, help_command()), 0, usage_text, ""},
      {"-v and cmd", concat({"-v", "0x1", "--"}, help_command()), 0, usage_text, "Will bind on cpu set 00000001\n"},
      // After "--" the command's '-' arguments are its own: a -x of ours would
      // be an unknown option, of the command here a usage error.
      {"-x after -- is the command's", concat({"0x1", "--", tool_path("plixbind"), "-x"}, {}), 1, "", usage_text},
      {"-- after -- is the command's", {"--", tool_path("plixbind"), "--", tool_path("plixbind"), "--help"}, 0,
       usage_text, ""},
  });
}

TEST(Plixbind, ExecFailure)
{
  const std::string missing = "/nonexistent/plix-no-such-command";
  ProgramResult r = plixbind({"0x1", "--", missing, "arg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  r = plixbind({"--", missing});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");

  // -v before the set: both messages; after it: only the exec failure.
  struct VerboseCase {
    std::vector<std::string> args;
    std::string prefix;
  } cases[] = {
      {{"-v", "0x1", "--", missing}, "Will bind on cpu set 00000001\n"},
      {{"0x1", "-v", "--", missing}, ""},
      {{"-v", "--", missing}, ""},
  };
  for (const auto &c : cases) {
    r = plixbind(c.args);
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
  const std::string failure = "plix_set_cpubind " + set_text(outside) + " failed (errno 22 Invalid argument)\n";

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
}

#ifndef _WIN32

// Asks the kernel instead of plixbind: /proc/self is the grep process itself, which keeps the
// binding across exec. The result is a line such as "Cpus_allowed_list:\t0-1\n". Standard error
// must be empty, so options that make plixbind speak, such as -v before the set, do not fit here.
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
  // The two sets are intersected because a container or an outer taskset may allow the test fewer
  // processors than the machine has, and binding to the others would fail for reasons that have
  // nothing to do with plixbind.
  plix_cpuset_t machine = machine_set();
  cpu_set_t mask;
  CPU_ZERO(&mask);
  EXPECT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
  std::vector<unsigned> cpus;
  // Both limits are needed: each of the two sets can be asked only about numbers it has room for.
  // The result is in ascending order, so callers take front() as the lowest and back() as the
  // highest processor.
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
  // Bit 1 of 0x2 is processor 1. A set other than the first processor alone makes it unlikely that
  // the command passes by chance with the binding it inherited.
  EXPECT_EQ(grep_allowed({"0x2"}), "Cpus_allowed_list:\t1\n");
  EXPECT_EQ(grep_allowed({"--strict", "--strict", "0x2"}), "Cpus_allowed_list:\t1\n");
  // -v is allowed here only because it follows the set and so prints nothing; grep_allowed() fails
  // on any message.
  EXPECT_EQ(grep_allowed({"0x2", "--strict", "-v"}), "Cpus_allowed_list:\t1\n");
  if (usable(0)) {
    // The set is hexadecimal with or without 0x: 3 is binary 11, processors 0 and 1, which the
    // kernel writes as the range 0-1.
    EXPECT_EQ(grep_allowed({"3"}), "Cpus_allowed_list:\t0-1\n");
  }
}

TEST(PlixbindLinux, SingleKeepsLowestProcessor)
{
  if (!usable(2) || !usable(3))
    GTEST_SKIP() << "processors 2 and 3 are not available";
  // 0000000c is binary 1100, processors 2 and 3, and --single leaves 2. Its place does not matter,
  // as the set is narrowed only after the whole command line is read.
  EXPECT_EQ(grep_allowed({"--single", "0000000c"}), "Cpus_allowed_list:\t2\n");
  EXPECT_EQ(grep_allowed({"0000000c", "--single"}), "Cpus_allowed_list:\t2\n");
  // The same set without --single keeps both, which shows that the narrowing above came from the
  // option.
  EXPECT_EQ(grep_allowed({"0000000c"}), "Cpus_allowed_list:\t2-3\n");
}

// Without a set nothing is bound, and a refused set leaves the command
// unbound: it gets what plixbind was started with.
TEST(PlixbindLinux, UnboundCommandKeepsInheritedSet)
{
  // grep started directly by the test gives the reference: the set that plixbind inherits as well.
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
  // The dynamic section lists the shared libraries that the loader must map for the program, each
  // marked (NEEDED).
  ProgramResult r = run_program("readelf", {"-d", tool_path("plixbind")});
  if (r.status != 0)
    GTEST_SKIP() << "readelf cannot read plixbind: " << r.err;
  // Proves that the listing has the expected form; without it, the search for libstdc++ below
  // would also pass on output that lists nothing.
  EXPECT_NE(r.out.find("(NEEDED)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("libstdc++"), std::string::npos) << r.out;
}

#else // _WIN32

// Under Windows the binding itself works: no failure is reported.
TEST(PlixbindWindows, BindsWithoutFailure)
{
  ProgramResult r = plixbind({"0x1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // With a command the tool must still report nothing of its own: the usage text on standard
  // output comes from the started plixbind --help.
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
