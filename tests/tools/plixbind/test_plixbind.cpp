// plixbind as a user runs it: options, messages, streams, exit statuses, and
// on Linux the binding that the started command really gets.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/launcher-env.h"
#include "run_program.h"
#include "sysfs_fixture.h"
#include "topology.h"
#include "tree_builder.h"

#ifndef _WIN32
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "sysfs_fixture.h"
#endif

namespace {

using plix_test::ProgramResult;
using plix_test::run_program;
using plix_test::set_text;
using plix_test::tool_path;

const std::string usage_text =
    "Usage: plixbind [options] <cpuset> -- command ...\n"
    "       plixbind [options] --pid <pid> <cpuset>\n"
    "       plixbind --get [--pid <pid>]\n"
    "<cpuset> may also be a location as plixmask takes it: socket:1.core:0-3, dev:mlx5_0\n"
    "Options:\n"
    "   --single\tbind on a single CPU to prevent migration\n"
    "   --strict\trequire strict binding\n"
    "   -v\t\tverbose messages\n"
    "   --rank [TYPE]\tbind on this rank's share of the node, from the launcher\n"
    "   --version\tshow the versions of the tool and of the library\n"
    "   --get\t\tprint the current binding instead of binding\n"
    "   --pid <pid>\tbind or print every thread of process <pid> instead of this one\n"
    "   --membind <nodes>\tallocate the command's memory on these NUMA nodes only\n"
    "   --interleave <nodes>\tspread the command's memory page by page over these nodes\n"
    "   --preferred <node>\tallocate the command's memory on this node first\n"
    "   --localalloc\tallocate the command's memory on the node of the thread that touches it\n"
    "   --get-membind\tprint the current memory policy and its nodes instead of binding\n";

ProgramResult plixbind(const std::vector<std::string> &args)
{
  return run_program(tool_path("plixbind"), args);
}

// The machine's processors, as the library sees them.
plix_cpuset_t machine_set()
{
  plix_topology_t topology;
  EXPECT_EQ(plix_topology_init(&topology), 0);
  EXPECT_EQ(plix_topology_load(topology), 0);
  plix_cpuset_t set = plix_get_top_obj(topology)->cpuset;
  plix_topology_destroy(topology);
  return set;
}

// A command that exists wherever the tests run: plixbind itself.
std::vector<std::string> help_command()
{
  return {tool_path("plixbind"), "--help"};
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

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

// plixbind with only the given launcher variables set, whatever the test's
// own environment holds.
ProgramResult plixbind_in(const std::vector<std::pair<std::string, std::string>> &env,
                          const std::vector<std::string> &args)
{
  plix_test::ProgramOptions options;
  for (const char *name : launcher_env::kVariables) {
    bool given = false;
    for (const auto &kv : env)
      given |= kv.first == name;
    if (!given)
      options.unset_env.push_back(name);
  }
  options.env = env;
  ProgramResult r = run_program(tool_path("plixbind"), args, options);
  r.out = plix_test::unix_lines(r.out);
  r.err = plix_test::unix_lines(r.err);
  return r;
}

struct RankCase {
  const char *what;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

// --rank refuses what it cannot place with one line and status 1, and then
// starts no command (the command here would print its usage text).
TEST(Plixbind, RankRefusals)
{
  const std::vector<std::string> rank_help = concat({"--rank", "--"}, help_command());
  const std::pair<std::string, std::string> rank0 = {"PLIX_LOCAL_RANK", "0"},
                                            size1 = {"PLIX_LOCAL_SIZE", "1"};
  const RankCase cases[] = {
      {"no launcher",
       {},
       rank_help,
       1,
       "",
       "plixbind: --rank: no launcher's local rank and size in the environment (read "
       "PLIX_LOCAL_RANK+PLIX_LOCAL_SIZE, OMPI_COMM_WORLD_LOCAL_RANK+OMPI_COMM_WORLD_LOCAL_SIZE, "
       "MV2_COMM_WORLD_LOCAL_RANK+MV2_COMM_WORLD_LOCAL_SIZE, MPI_LOCALRANKID+MPI_LOCALNRANKS, "
       "PMI_LOCAL_RANK+PMI_LOCAL_SIZE, PMIX_LOCAL_RANK+PMIX_LOCAL_SIZE, "
       "SLURM_LOCALID+SLURM_TASKS_PER_NODE+SLURM_NODEID, SLURM_LOCALID+SLURM_NTASKS_PER_NODE, "
       "PALS_LOCAL_RANKID+PALS_LOCAL_SIZE, FLUX_TASK_LOCAL_ID+FLUX_JOB_SIZE+FLUX_JOB_NNODES)\n"},
      {"rank not below the size",
       {{"OMPI_COMM_WORLD_LOCAL_RANK", "2"}, {"OMPI_COMM_WORLD_LOCAL_SIZE", "2"}},
       rank_help,
       1,
       "",
       "plixbind: --rank: the local rank OMPI_COMM_WORLD_LOCAL_RANK=\"2\" is not below the local size 2 "
       "(OMPI_COMM_WORLD_LOCAL_SIZE=\"2\")\n"},
      {"size 0",
       {{"MPI_LOCALRANKID", "0"}, {"MPI_LOCALNRANKS", "0"}},
       rank_help,
       1,
       "",
       "plixbind: --rank: the local size is 0 (MPI_LOCALNRANKS=\"0\")\n"},
      {"negative rank",
       {{"PMI_LOCAL_RANK", "-1"}, {"PMI_LOCAL_SIZE", "2"}},
       rank_help,
       1,
       "",
       "plixbind: --rank: PMI_LOCAL_RANK=\"-1\" is not a decimal number of 0 or more\n"},
      {"Slurm list without the node's entry",
       {{"SLURM_LOCALID", "0"}, {"SLURM_TASKS_PER_NODE", "2(x3),1"}, {"SLURM_NODEID", "4"}},
       rank_help,
       1,
       "",
       "plixbind: --rank: SLURM_TASKS_PER_NODE=\"2(x3),1\" has no entry for SLURM_NODEID=\"4\"\n"},
      {"Flux tasks that do not divide evenly",
       {{"FLUX_TASK_LOCAL_ID", "0"}, {"FLUX_JOB_SIZE", "3"}, {"FLUX_JOB_NNODES", "2"}},
       rank_help,
       1,
       "",
       "plixbind: --rank: FLUX_JOB_SIZE=\"3\" over FLUX_JOB_NNODES=\"2\" do not divide evenly, so the local "
       "size is unknown; set PLIX_LOCAL_RANK and PLIX_LOCAL_SIZE\n"},
      {"unknown type, before the environment is read",
       {},
       concat({"--rank", "sockets", "--"}, help_command()),
       1,
       "",
       "plixbind: unknown type \"sockets\" for --rank (socket, node, core, proc, a cache level such as L3, "
       "or a device kind: gpu, network, storage, fabric, accelerator)\n"},
      {"a cpuset word after --rank is its type",
       {rank0, size1},
       concat({"--rank", "0x3", "--"}, help_command()),
       1,
       "",
       "plixbind: unknown type \"0x3\" for --rank (socket, node, core, proc, a cache level such as L3, or a "
       "device kind: gpu, network, storage, fabric, accelerator)\n"},
      {"a type the machine lacks",
       {rank0, size1},
       concat({"--rank", "L99", "--"}, help_command()),
       1,
       "",
       "plixbind: --rank L99: the topology has 0 L99 caches\n"},
      {"a cpuset and --rank",
       {rank0, size1},
       concat({"0x1", "--rank", "--"}, help_command()),
       1,
       "",
       "plixbind: --rank and a cpuset can not be given together\n" + usage_text},
      {"--rank then a cpuset after another option",
       {rank0, size1},
       concat({"--rank", "-v", "0x1", "--"}, help_command()),
       1,
       "",
       "Will bind on cpu set 00000001\nplixbind: --rank and a cpuset can not be given together\n" +
           usage_text},
  };
  for (const RankCase &c : cases) {
    SCOPED_TRACE(c.what);
    ProgramResult r = plixbind_in(c.env, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// A rank that can be placed starts the command; -v tells the launcher, the
// rank, the size and the set, whether before or after --rank.
TEST(Plixbind, RankStartsTheCommand)
{
  const std::string whole = set_text(machine_set());
  plix_topology_t topology;
  ASSERT_EQ(plix_topology_init(&topology), 0);
  ASSERT_EQ(plix_topology_load(topology), 0);
  const std::string first_proc =
      set_text(plix_get_obj_by_depth(topology, plix_get_type_depth(topology, PLIX_OBJ_PROC), 0)->cpuset);
  plix_topology_destroy(topology);
  const RankCase cases[] = {
      {"one rank",
       {{"PLIX_LOCAL_RANK", "0"}, {"PLIX_LOCAL_SIZE", "1"}},
       concat({"--rank", "--"}, help_command()),
       0,
       usage_text,
       ""},
      {"-v before --rank",
       {{"PLIX_LOCAL_RANK", "0"}, {"PLIX_LOCAL_SIZE", "1"}},
       concat({"-v", "--rank", "--"}, help_command()),
       0,
       usage_text,
       "PLIX_LOCAL_RANK: local rank 0 of 1, cpu set " + whole + "\n"},
      {"-v after --rank, Slurm",
       {{"SLURM_LOCALID", "0"}, {"SLURM_NTASKS_PER_NODE", "1"}},
       concat({"--rank", "-v", "--"}, help_command()),
       0,
       usage_text,
       "Slurm: local rank 0 of 1, cpu set " + whole + "\n"},
      {"a type: its first object",
       {{"PALS_LOCAL_RANKID", "0"}, {"PALS_LOCAL_SIZE", "1"}},
       concat({"-v", "--rank", "proc", "--"}, help_command()),
       0,
       usage_text,
       "PALS: local rank 0 of 1 at proc, cpu set " + first_proc + "\n"},
      {"no command", {{"PLIX_LOCAL_RANK", "0"}, {"PLIX_LOCAL_SIZE", "1"}}, {"--rank"}, 0, "", ""},
  };
  for (const RankCase &c : cases) {
    SCOPED_TRACE(c.what);
    ProgramResult r = plixbind_in(c.env, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

#ifndef _WIN32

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

#else // _WIN32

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
