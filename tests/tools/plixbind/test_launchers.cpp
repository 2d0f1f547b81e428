// plixbind --rank as the ranks of a parallel job run it: the launch harness
// starts all ranks at once, each with the environment its launcher gives,
// and each rank's plixbind binds to its share of the node and starts
// print-affinity in its place, which reads back from the kernel what it got.
#include <gtest/gtest.h>

#include <topology.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cgroup.h"
#include "launch_harness.h"
#include "common/launcher-env.h"
#include "run_program.h"
#include "tree_builder.h"

#ifndef _WIN32
#include <sched.h>
#include <unistd.h>

namespace plix_test {
// Test names and messages show the launcher, not its bytes.
void PrintTo(const LauncherInfo &l, std::ostream *out)
{
  *out << l.name;
}
} // namespace plix_test

namespace {

using plix_test::cpu_list;
using plix_test::LauncherInfo;
using plix_test::ProgramOptions;
using plix_test::ProgramResult;
using plix_test::run_program;
using plix_test::tool_path;

// The processors this test, and so every rank it starts, may run on.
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
    for (unsigned cpu = first; cpu <= last && cpu < PLIX_CPUSET_MAX_CPUS; ++cpu)
      plix_cpuset_set(&set, cpu);
  }
  return set;
}

// Where the ranks run: the test's own place, or inside cgroups; allowed is
// what the library may hand out there.
struct Place {
  std::vector<std::string> cgroups;
  plix_cpuset_t allowed;
};

// The test's environment (a CI job started by a batch system) must not
// leak into the programs it starts.
ProgramOptions clean_options(const Place &place)
{
  ProgramOptions options;
  options.unset_env.assign(std::begin(launcher_env::kVariables), std::end(launcher_env::kVariables));
  options.unset_env.insert(options.unset_env.end(), plix_test::harness_variables().begin(),
                           plix_test::harness_variables().end());
  options.cgroups = place.cgroups;
  return options;
}

// plixdistrib --cover n's lines where the ranks run: the shares they must
// get, in rank order.
std::vector<std::string> shares_in(const Place &place, int n)
{
  ProgramResult d =
      run_program(tool_path("plixdistrib"), {"--cover", std::to_string(n)}, clean_options(place));
  EXPECT_EQ(d.status, 0) << d.err;
  return lines_of(d.out);
}

// The -v line of rank r: the launcher found, r, n and the set, and, when
// other ranks get the same set, how many share it.
std::string verbose_line(const LauncherInfo &l, int rank, const std::vector<std::string> &shares,
                         unsigned processors)
{
  const std::string &share = shares[static_cast<size_t>(rank)];
  const long holders = std::count(shares.begin(), shares.end(), share);
  const std::string n = std::to_string(shares.size());
  std::string line =
      std::string(l.name) + ": local rank " + std::to_string(rank) + " of " + n + ", cpu set " + share;
  if (holders > 1)
    line += ", shared by " + std::to_string(holders) + " ranks (" + n + " ranks on " +
            std::to_string(processors) + " processor" + (processors == 1 ? "" : "s") + ")";
  return line + "\n";
}

// n ranks of plixbind --rank (with -v when verbose) in place, each starting
// print-affinity: each rank gets its line of plixdistrib --cover n, inside
// the processors allowed there; the shares are disjoint while the ranks fit
// the processors, and together they cover them all, however few the ranks.
void check_ranks(const LauncherInfo &l, int n, const Place &place, bool verbose)
{
  SCOPED_TRACE(std::to_string(n) + " ranks");
  const unsigned processors = weight(place.allowed);
  const std::vector<std::string> shares = shares_in(place, n);
  ASSERT_EQ(shares.size(), static_cast<size_t>(n));

  plix_test::Launch launch;
  launch.launcher = l.launcher;
  launch.ranks = n;
  launch.cgroups = place.cgroups;
  launch.unset_env.assign(std::begin(launcher_env::kVariables), std::end(launcher_env::kVariables));
  std::vector<std::string> args;
  if (verbose)
    args.push_back("-v");
  args.insert(args.end(), {"--rank", "--", tool_path("print-affinity"), l.local_rank});
  const std::vector<ProgramResult> ranks = plix_test::launch(launch, tool_path("plixbind"), args);
  ASSERT_EQ(ranks.size(), static_cast<size_t>(n));

  // "rank: status, what print-affinity saw, -v line" per rank, compared whole.
  std::string expected, actual;
  plix_cpuset_t all;
  plix_cpuset_zero(&all);
  for (int rank = 0; rank < n; ++rank) {
    const ProgramResult &r = ranks[static_cast<size_t>(rank)];
    const std::string share = cpu_list(from_text(shares[static_cast<size_t>(rank)]));
    expected += std::to_string(rank) + ": 0 " + std::to_string(rank) + " " + share + "\n" +
                (verbose ? verbose_line(l, rank, shares, processors) : "");
    actual += std::to_string(rank) + ": " + std::to_string(r.status) + " " + r.out + r.err;

    const std::string out = r.out.substr(0, r.out.find('\n'));
    const plix_cpuset_t set = from_list(out.substr(out.find(' ') + 1));
    EXPECT_TRUE(plix_cpuset_isincluded(&set, &place.allowed)) << rank << ": " << out;
    if (static_cast<unsigned>(n) <= processors) {
      EXPECT_FALSE(plix_cpuset_intersects(&set, &all)) << rank << ": " << out;
    }
    plix_cpuset_orset(&all, &set);
  }
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(cpu_list(all), cpu_list(place.allowed));
}

// 2, 4 and 8 ranks (more than the processors on a small machine), one per
// processor and 3 more.
std::vector<int> rank_counts(unsigned processors)
{
  std::vector<int> counts = {2, 4, 8, static_cast<int>(processors), static_cast<int>(processors) + 3};
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  return counts;
}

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

class Launchers : public ::testing::TestWithParam<LauncherInfo> {};

TEST_P(Launchers, EveryRankBindsToItsShare)
{
  const Place here = {{}, library_allowed()};
  for (int n : rank_counts(weight(here.allowed)))
    check_ranks(GetParam(), n, here, true);
}

// Inside a cpuset cgroup of part of the machine, as in a batch job, the
// ranks share out that part and never leave it. The test makes its own
// cgroup of the upper half of the processors it may use, and starts the
// ranks in it.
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
  const Place inside = {{cgroup.dir()}, part};
  for (int n : rank_counts(weight(part)))
    check_ranks(GetParam(), n, inside, false);
}

INSTANTIATE_TEST_SUITE_P(Harness, Launchers, ::testing::ValuesIn(plix_test::kHarnessLaunchers),
                         [](const ::testing::TestParamInfo<LauncherInfo> &info) {
                           return std::string(info.param.id);
                         });

// The harness itself: every rank gets its launcher's whole environment and
// none of another's, and all ranks run at the same time: each one waits
// for all the others to have started before it ends.
TEST(LaunchHarness, RanksStartTogetherWithTheirEnvironment)
{
  const int n = 6;
  const std::string dir = ::testing::TempDir() + "plix-harness-" + std::to_string(getpid());
  for (const LauncherInfo &l : plix_test::kHarnessLaunchers) {
    SCOPED_TRACE(l.name);
    ASSERT_EQ(run_program("mkdir", {"-p", dir + "/" + l.id}).status, 0);
    plix_test::Launch launch;
    launch.launcher = l.launcher;
    launch.ranks = n;
    launch.timeout_seconds = 60;
    // Each rank leaves its mark and waits for n marks; then prints the
    // harness variables that are set, by name.
    const std::string script = "touch \"$0/$" + std::string(l.local_rank) +
                               "\"; i=0; while [ \"$(ls \"$0\" | wc -l)\" -lt " + std::to_string(n) +
                               " ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i + 1)); done; "
                               "[ $i -lt 500 ] || echo alone; env";
    const std::vector<ProgramResult> ranks =
        plix_test::launch(launch, "sh", {"-c", script, dir + "/" + l.id});
    ASSERT_EQ(ranks.size(), static_cast<size_t>(n));
    for (int rank = 0; rank < n; ++rank) {
      const ProgramResult &r = ranks[static_cast<size_t>(rank)];
      EXPECT_EQ(r.status, 0) << r.err;
      std::string expected, actual;
      for (const auto &[name, value] : plix_test::launcher_environment(l.launcher, rank, n))
        expected += name + "=" + value + "\n";
      for (const std::string &line : lines_of(r.out)) {
        const std::string name = line.substr(0, line.find('='));
        const auto &known = plix_test::harness_variables();
        if (line == "alone" || std::find(known.begin(), known.end(), name) != known.end())
          actual += line + "\n";
      }
      // env lists in no fixed order: compare sorted lines.
      auto sorted = [](const std::string &text) {
        std::vector<std::string> lines = lines_of(text);
        std::sort(lines.begin(), lines.end());
        return lines;
      };
      EXPECT_EQ(sorted(actual), sorted(expected)) << "rank " << rank;
    }
  }
  run_program("rm", {"-rf", dir});
}

} // namespace

#else

TEST(Launchers, EveryRankBindsToItsShare)
{
  GTEST_SKIP() << "the launch harness starts the ranks on Linux";
}

#endif
