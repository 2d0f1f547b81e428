// plixbind --rank under real launchers: each rank of mpirun binds to its
// share of the node, the share that plixdistrib prints for that rank, and
// print-affinity, started in its place, reads back from the kernel what it
// got.
#include <gtest/gtest.h>

#include <topology.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cgroup.h"
#include "launcher-env.h"
#include "run_program.h"
#include "tree_builder.h"

#ifndef _WIN32
#include <sched.h>
#include <unistd.h>
#endif

namespace {

using plix_test::cpu_list;
using plix_test::ProgramOptions;
using plix_test::ProgramResult;
using plix_test::run_program;
using plix_test::run_tool;
using plix_test::tool_path;

#ifndef _WIN32

struct Launcher {
  const char *id;      // the test's name
  const char *name;    // as plixbind -v names it
  const char *program; // Debian's name for this launcher's mpirun
  const char *package; // where it comes from
  std::vector<std::string> options;
  const char *rank_variable; // the local rank it exports
};

// As root, with more ranks than processors, and with the launcher's own
// binding off: the ranks then start with the launcher's affinity, and only
// plixbind binds them.
const Launcher kLaunchers[] = {
    {"OpenMPI",
     "Open MPI",
     "mpirun.openmpi",
     "openmpi-bin",
     {"--allow-run-as-root", "--oversubscribe", "--bind-to", "none"},
     "OMPI_COMM_WORLD_LOCAL_RANK"},
    {"MPICH", "MPICH", "mpirun.mpich", "mpich", {"-bind-to", "none"}, "MPI_LOCALRANKID"},
};

// Test names and messages show the launcher, not its bytes.
void PrintTo(const Launcher &l, std::ostream *out)
{
  *out << l.name;
}

bool installed(const char *program)
{
  const char *path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
      return true;
  return false;
}

// The processors this test, and so every rank the launcher starts, may run on.
plix_cpuset_t own_affinity()
{
  cpu_set_t mask;
  CPU_ZERO(&mask);
  EXPECT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
  plix_cpuset_t set;
  plix_cpuset_zero(&set);
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS && cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &mask))
      plix_cpuset_set(&set, cpu);
  return set;
}

unsigned weight(const plix_cpuset_t &set)
{
  unsigned count = 0;
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; ++cpu)
    count += plix_cpuset_isset(&set, cpu) ? 1 : 0;
  return count;
}

std::vector<std::string> lines_of(const std::string &text)
{
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

// plixdistrib n's lines, the shares the ranks must get, in rank order.
std::vector<std::string> distribution(int n)
{
  ProgramResult r = run_tool("plixdistrib", {std::to_string(n)});
  EXPECT_EQ(r.status, 0) << r.err;
  return lines_of(r.out);
}

// The lines of a launcher's standard error that plixbind wrote: a launcher
// may add warnings of its own about the machine it finds.
std::string our_lines(const std::string &err)
{
  std::string ours;
  for (const std::string &line : lines_of(err))
    if (line.find("plix") != std::string::npos || line.find(": local rank ") != std::string::npos)
      ours += line + "\n";
  return ours;
}

plix_cpuset_t from_text(const std::string &text)
{
  plix_cpuset_t set;
  plix_cpuset_from_string(text.c_str(), &set);
  return set;
}

plix_cpuset_t from_list(const std::string &list)
{
  plix_cpuset_t set;
  plix_cpuset_zero(&set);
  std::stringstream in(list);
  std::string range;
  while (std::getline(in, range, ',')) {
    size_t dash = range.find('-');
    unsigned first = static_cast<unsigned>(std::stoul(range.substr(0, dash)));
    unsigned last =
        dash == std::string::npos ? first : static_cast<unsigned>(std::stoul(range.substr(dash + 1)));
    for (unsigned cpu = first; cpu <= last; ++cpu)
      plix_cpuset_set(&set, cpu);
  }
  return set;
}

// Starts a program of the test: here, or inside cgroups.
using Runner = std::function<ProgramResult(const std::string &program, const std::vector<std::string> &args,
                                           const ProgramOptions &options)>;

ProgramResult run_here(const std::string &program, const std::vector<std::string> &args,
                       const ProgramOptions &options)
{
  return run_program(program, args, options);
}

// n ranks of plixbind --rank, each starting print-affinity in its place.
ProgramResult launch(const Launcher &l, int n, const std::vector<std::string> &plixbind_options,
                     const Runner &run = run_here)
{
  std::vector<std::string> args = l.options;
  args.insert(args.end(), {"-np", std::to_string(n), tool_path("plixbind")});
  args.insert(args.end(), plixbind_options.begin(), plixbind_options.end());
  args.insert(args.end(), {"--rank", "--", tool_path("print-affinity"), l.rank_variable});
  ProgramOptions options;
  // The test's own environment (a CI job started by a batch system) must
  // not leak into the ranks'.
  options.unset_env.assign(std::begin(launcher_env::kVariables), std::end(launcher_env::kVariables));
  options.timeout_seconds = 120;
  return run(l.program, args, options);
}

// Each of n ranks gets its line of plixdistrib n, run where the ranks run,
// inside the processors they may use: the shares are disjoint while the
// ranks fit them, and cover them all from one rank per processor on.
void check_ranks(const Launcher &l, int n, const plix_cpuset_t &allowed, const Runner &run = run_here)
{
  SCOPED_TRACE(std::to_string(n) + " ranks");
  const unsigned processors = weight(allowed);
  ProgramResult d = run(tool_path("plixdistrib"), {std::to_string(n)}, {});
  ASSERT_EQ(d.status, 0) << d.err;
  const std::vector<std::string> shares = lines_of(d.out);
  ASSERT_EQ(shares.size(), static_cast<size_t>(n));

  ProgramResult r = launch(l, n, {}, run);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(our_lines(r.err), "");
  // "rank cpu-list" per rank, in any order: in rank order, each rank's
  // list must be its line of plixdistrib n.
  std::map<int, std::string> got;
  for (const std::string &line : lines_of(r.out)) {
    size_t blank = line.find(' ');
    ASSERT_NE(blank, std::string::npos) << line;
    EXPECT_TRUE(got.emplace(std::stoi(line.substr(0, blank)), line.substr(blank + 1)).second) << line;
  }
  std::string expected, actual;
  for (int rank = 0; rank < n; ++rank) {
    expected += std::to_string(rank) + ":" + cpu_list(from_text(shares[static_cast<size_t>(rank)])) + " ";
    actual += std::to_string(rank) + ":" + (got.count(rank) ? got[rank] : "missing") + " ";
  }
  EXPECT_EQ(actual, expected);

  plix_cpuset_t all;
  plix_cpuset_zero(&all);
  for (const auto &[rank, list] : got) {
    plix_cpuset_t set = from_list(list);
    EXPECT_TRUE(plix_cpuset_isincluded(&set, &allowed)) << rank << ": " << list;
    if (static_cast<unsigned>(n) <= processors) {
      EXPECT_FALSE(plix_cpuset_intersects(&set, &all)) << rank << ": " << list;
    }
    plix_cpuset_orset(&all, &set);
  }
  if (static_cast<unsigned>(n) >= processors) {
    EXPECT_EQ(cpu_list(all), cpu_list(allowed));
  }
}

// Ranks counts: 2 and 4 everywhere (more ranks than processors on a small
// machine), 8 where the machine has that many processors, and one rank per
// processor, the count that must cover them all on any machine.
std::vector<int> rank_counts(unsigned processors)
{
  std::vector<int> counts = {2, 4};
  if (processors >= 8)
    counts.push_back(8);
  if (processors > 4 && processors != 8 && processors <= 64)
    counts.push_back(static_cast<int>(processors));
  return counts;
}

class Launchers : public ::testing::TestWithParam<Launcher> {
protected:
  void SetUp() override
  {
    if (!installed(GetParam().program))
      GTEST_SKIP() << GetParam().program << " is not installed (Debian package " << GetParam().package << ")";
  }
};

// The processors the library hands out: the online ones this process's
// cgroup allows. A narrower affinity of the test itself (taskset, a CI
// runner's) does not shrink them, since a rank may bind anywhere inside.
plix_cpuset_t library_allowed()
{
  plix_cpuset_t set;
  plix_cpuset_zero(&set);
  plix_topology_t topology;
  if (plix_topology_init(&topology) != 0)
    return set;
  if (plix_topology_load(topology) == 0) {
    EXPECT_EQ(plix_topology_get_allowed_cpuset(topology, &set), 0);
  }
  plix_topology_destroy(topology);
  return set;
}

TEST_P(Launchers, EveryRankBindsToItsShare)
{
  const plix_cpuset_t allowed = library_allowed();
  for (int n : rank_counts(weight(allowed)))
    check_ranks(GetParam(), n, allowed);
}

// Inside a cpuset cgroup of part of the machine, as in a batch job, the
// ranks share out that part and never leave it. The test makes its own
// cgroup of the upper half of the processors it may use, and starts the
// launcher in it.
TEST_P(Launchers, RanksStayInsideACpusetCgroup)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "making a cgroup needs root";
  std::optional<plix_test::CgroupHierarchy> hierarchy = plix_test::find_cgroup_hierarchy("cpuset");
  if (!hierarchy)
    GTEST_SKIP() << "no cpuset hierarchy where this test may make a cgroup";
  const plix_cpuset_t usable = own_affinity();
  const unsigned processors = weight(usable);
  if (processors < 2)
    GTEST_SKIP() << "this test may use one processor only: no part of it is left to restrict to";
  // The upper half: shares handed out from the whole machine would start
  // at its first processors, outside the cgroup.
  plix_cpuset_t part;
  plix_cpuset_zero(&part);
  for (unsigned cpu = PLIX_CPUSET_MAX_CPUS, taken = 0; cpu-- > 0 && taken < processors / 2;)
    if (plix_cpuset_isset(&usable, cpu)) {
      plix_cpuset_set(&part, cpu);
      taken++;
    }

  plix_test::Cgroup cgroup(*hierarchy, "plix-ranks-" + std::to_string(getpid()));
  if (!cgroup.made())
    GTEST_SKIP() << "cannot make a cgroup in " << hierarchy->parent << ": " << std::strerror(errno);
  // A v1 cpuset takes no process before it has memory nodes.
  if (cgroup.version() == 1) {
    const std::string mems = plix_test::first_line(plix_test::read_text(hierarchy->parent + "/cpuset.mems"));
    ASSERT_TRUE(cgroup.set("cpuset.mems", mems.empty() ? "0" : mems));
  }
  ASSERT_TRUE(cgroup.set("cpuset.cpus", cpu_list(part))) << cgroup.dir();
  const Runner inside = [&](const std::string &program, const std::vector<std::string> &args,
                            const ProgramOptions &options) {
    ProgramResult r = plix_test::run_in_cgroups({cgroup.dir()}, program, args, options);
    EXPECT_NE(r.status, plix_test::kCannotJoinCgroup) << "cannot join the cgroup: " << r.err;
    return r;
  };
  std::vector<int> counts = {2, 4};
  if (weight(part) > 4)
    counts.push_back(static_cast<int>(weight(part)));
  for (int n : counts)
    check_ranks(GetParam(), n, part, inside);
}

// -v: each rank tells on standard error the launcher it found, its rank, the
// size and its set, and whether it shares the set with other ranks.
TEST_P(Launchers, VerboseLineOfEachRank)
{
  const Launcher &l = GetParam();
  const unsigned processors = weight(own_affinity());
  for (int n : {2, static_cast<int>(processors) + 1}) {
    SCOPED_TRACE(std::to_string(n) + " ranks");
    const std::vector<std::string> shares = distribution(n);
    std::multiset<std::string> expected;
    for (int rank = 0; rank < n; ++rank) {
      const std::string &share = shares[static_cast<size_t>(rank)];
      size_t holders = 0;
      for (const std::string &other : shares)
        holders += other == share;
      std::string line = std::string(l.name) + ": local rank " + std::to_string(rank) + " of " +
                         std::to_string(n) + ", cpu set " + share;
      if (holders > 1)
        line += ", shared by " + std::to_string(holders) + " ranks (" + std::to_string(n) + " ranks on " +
                std::to_string(processors) + " processor" + (processors == 1 ? "" : "s") + ")";
      expected.insert(line);
    }
    ProgramResult r = launch(l, n, {"-v"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> err = lines_of(our_lines(r.err));
    EXPECT_EQ(std::multiset<std::string>(err.begin(), err.end()), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Debian, Launchers, ::testing::ValuesIn(kLaunchers),
                         [](const ::testing::TestParamInfo<Launcher> &info) {
                           return std::string(info.param.id);
                         });

#else

TEST(Launchers, EveryRankBindsToItsShare)
{
  GTEST_SKIP() << "the launcher tests run Debian's mpirun programs, on Linux";
}

#endif

} // namespace
