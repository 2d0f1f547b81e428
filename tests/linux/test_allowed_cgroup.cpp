// The tools inside a real cpuset cgroup that holds part of this machine, as
// in a container or a batch job: they stay inside the allowed processors, and
// show the whole machine with --whole-system. The test makes its own cgroup
// (v1, or v2 where the cpuset controller can be enabled), starts each tool
// in it through a shell that joins it first, and removes it. It needs root
// and a writable hierarchy, and skips where it has none.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cgroup.h"
#include "run_program.h"
#include "sysfs_fixture.h"
#include "topology.h"
#include "tree_builder.h"

namespace {

using plix_test::Cgroup;
using plix_test::CgroupHierarchy;
using plix_test::first_line;
using plix_test::ProgramResult;
using plix_test::read_text;
using plix_test::run_program;
using plix_test::set_text;
using plix_test::tool_path;
using plix_test::write_text;

unsigned weight(const plix_cpuset_t *set)
{
  unsigned n = 0;
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++)
    n += plix_cpuset_isset(set, cpu) ? 1 : 0;
  return n;
}

std::string list_of(const plix_cpuset_t &set)
{
  return plix_test::cpu_list(set);
}

plix_cpuset_t set_of_list(const std::string &list)
{
  plix_cpuset_t set;
  plix_cpuset_zero(&set);
  for (unsigned cpu : plix_test::parse_kernel_list(list))
    plix_cpuset_set(&set, cpu);
  return set;
}

plix_cpuset_t set_of_text(const std::string &text)
{
  plix_cpuset_t set;
  plix_cpuset_from_string(text.c_str(), &set);
  return set;
}

// "0,1,5" as plixmask --proclist writes it.
std::string comma_list(const plix_cpuset_t &set)
{
  std::string out;
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++)
    if (plix_cpuset_isset(&set, cpu))
      out += (out.empty() ? "" : ",") + std::to_string(cpu);
  return out;
}

class InCgroup : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "making a cgroup needs root";
    std::optional<CgroupHierarchy> hierarchy = plix_test::find_cgroup_hierarchy("cpuset");
    if (!hierarchy)
      GTEST_SKIP() << "no cpuset hierarchy where this test may make a cgroup";

    // The machine, and what this test itself may use: the cgroup takes the
    // lower half of that (at least one processor, never all).
    plix_topology_t topology;
    ASSERT_EQ(plix_topology_init(&topology), 0);
    plix_topology_set_flags(topology, PLIX_FLAGS_WHOLE_SYSTEM);
    ASSERT_EQ(plix_topology_load(topology), 0);
    whole_ = plix_get_top_obj(topology)->cpuset;
    plix_cpuset_t allowed;
    plix_topology_get_allowed_cpuset(topology, &allowed);
    plix_topology_destroy(topology);
    const unsigned n = static_cast<unsigned>(weight(&allowed));
    if (n < 2)
      GTEST_SKIP() << "this test may use one processor only: no part of it is left to restrict to";
    plix_cpuset_zero(&part_);
    for (unsigned cpu = 0, taken = 0; cpu < PLIX_CPUSET_MAX_CPUS && taken < n / 2; cpu++)
      if (plix_cpuset_isset(&allowed, cpu)) {
        plix_cpuset_set(&part_, cpu);
        taken++;
      }
    outside_ = allowed;
    plix_cpuset_clearset(&outside_, &part_);
    plix_cpuset_singlify(&outside_);

    cpuset_.emplace(*hierarchy, "plix-test-" + std::to_string(getpid()));
    if (!cpuset_->made())
      GTEST_SKIP() << "cannot make a cgroup in " << hierarchy->parent << ": " << std::strerror(errno);
    // A v1 cpuset takes no process before it has memory nodes.
    const std::string parent_mems = first_line(read_text(hierarchy->parent + "/cpuset.mems"));
    if (cpuset_->version() == 1) {
      ASSERT_TRUE(cpuset_->set("cpuset.mems", parent_mems.empty() ? "0" : parent_mems));
    }
    ASSERT_TRUE(cpuset_->set("cpuset.cpus", list_of(part_))) << cpuset_->dir();
    dirs_.push_back(cpuset_->dir());

    // Half a processor of bandwidth, where a cpu hierarchy lets us set it.
    if (cpuset_->version() == 1) {
      if (std::optional<CgroupHierarchy> cpu = plix_test::find_cgroup_hierarchy("cpu")) {
        cpu_.emplace(*cpu, "plix-test-" + std::to_string(getpid()));
        if (cpu_->made() && cpu_->set("cpu.cfs_period_us", "100000") &&
            cpu_->set("cpu.cfs_quota_us", "50000"))
          dirs_.push_back(cpu_->dir());
        else
          cpu_.reset();
      }
    } else if (write_text(hierarchy->parent + "/cgroup.subtree_control", "+cpu") &&
               cpuset_->set("cpu.max", "50000 100000")) {
      quota_ = true;
    }
    quota_ = quota_ || cpu_.has_value();
  }

  // The tool of this build run inside the cgroups.
  ProgramResult run(const std::string &tool, const std::vector<std::string> &args) const
  {
    ProgramResult r = plix_test::run_in_cgroups(dirs_, tool == "grep" ? tool : tool_path(tool), args);
    EXPECT_NE(r.status, plix_test::kCannotJoinCgroup) << "cannot join the cgroup: " << r.err;
    return r;
  }

  plix_cpuset_t whole_{}, part_{}, outside_{};
  std::optional<Cgroup> cpuset_, cpu_;
  std::vector<std::string> dirs_;
  bool quota_ = false;
};

TEST_F(InCgroup, PlixinfoShowsTheAllowedPart)
{
  ProgramResult r = run("plixinfo", {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::stringstream lines(r.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line.substr(line.rfind(' ') + 1), set_text(part_)) << line;
  std::set<std::string> tail;
  while (std::getline(lines, line))
    if (line.rfind("  ", 0) != 0)
      tail.insert(line);
  std::set<std::string> expected;
  if (quota_)
    expected.insert("cpu quota 0.5");
  EXPECT_EQ(tail, expected) << r.out;

  r = run("plixinfo", {"--whole-system"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::stringstream whole(r.out);
  std::getline(whole, line);
  EXPECT_EQ(line.substr(line.rfind(' ') + 1), set_text(whole_)) << line;
  // Every processor outside the cgroup is marked, none inside.
  size_t marked = 0, processors = 0;
  bool allowed_line = false;
  while (std::getline(whole, line)) {
    const size_t text = line.find_first_not_of(' ');
    if (line.compare(text, 2, "P#") == 0) {
      processors++;
      const unsigned cpu = static_cast<unsigned>(std::stoul(line.substr(text + 2)));
      const bool mark = line.size() > 14 && line.compare(line.size() - 14, 14, " (not allowed)") == 0;
      EXPECT_EQ(mark, !plix_cpuset_isset(&part_, cpu)) << line;
      marked += mark;
    }
    if (line == "allowed cpuset " + set_text(part_))
      allowed_line = true;
  }
  EXPECT_EQ(processors, static_cast<size_t>(weight(&whole_)));
  EXPECT_EQ(marked, processors - static_cast<size_t>(weight(&part_)));
  EXPECT_TRUE(allowed_line) << r.out;

  // The drawing marks the same objects as the tree, in the tooltips; a box
  // of a chain of only children is dashed once for them all.
  auto count = [](const std::string &text, const std::string &word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
      n++;
    return n;
  };
  ProgramResult svg = run("plixinfo", {"--whole-system", "--svg", "-"});
  ASSERT_EQ(svg.status, 0) << svg.err;
  EXPECT_EQ(count(svg.out, " (not allowed)"), count(r.out, " (not allowed)\n"));
  const size_t dashed = count(svg.out, "stroke-dasharray");
  EXPECT_GE(dashed, 1u);
  EXPECT_LE(dashed, marked);
  svg = run("plixinfo", {"--svg", "-"});
  EXPECT_EQ(svg.out.find("stroke-dasharray"), std::string::npos);
}

TEST_F(InCgroup, PlixmaskAndPlixdistribStayInside)
{
  ProgramResult r = run("plixmask", {"--proclist", "proc:0-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, comma_list(part_) + "\n");
  r = run("plixmask", {"--proclist", "proc:0-", "--whole-system"});
  EXPECT_EQ(r.out, comma_list(whole_) + "\n");

  const std::string n = std::to_string(weight(&whole_));
  for (bool whole_system : {false, true}) {
    SCOPED_TRACE(whole_system ? "--whole-system" : "allowed part");
    r = whole_system ? run("plixdistrib", {"--whole-system", n}) : run("plixdistrib", {n});
    EXPECT_EQ(r.status, 0) << r.err;
    std::stringstream lines(r.out);
    plix_cpuset_t all;
    plix_cpuset_zero(&all);
    for (std::string line; std::getline(lines, line);) {
      const plix_cpuset_t set = set_of_text(line);
      if (!whole_system) {
        EXPECT_TRUE(plix_cpuset_isincluded(&set, &part_)) << line;
      }
      plix_cpuset_orset(&all, &set);
    }
    EXPECT_EQ(set_text(all), set_text(whole_system ? whole_ : part_));
  }
}

TEST_F(InCgroup, PlixbindReadsAndRefuses)
{
  ProgramResult kernel = run("grep", {"Cpus_allowed_list", "/proc/self/status"});
  ASSERT_EQ(kernel.status, 0) << kernel.err;
  const std::string prefix = "Cpus_allowed_list:\t";
  ASSERT_EQ(kernel.out.rfind(prefix, 0), 0u);
  const plix_cpuset_t in_kernel = set_of_list(first_line(kernel.out.substr(prefix.size())));
  EXPECT_EQ(set_text(in_kernel), set_text(part_));
  ProgramResult r = run("plixbind", {"--get"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, set_text(in_kernel) + "\n");

  // A processor outside the cgroup: refused, fatal only with --strict.
  const std::string failure =
      "plix_set_cpubind " + set_text(outside_) + " failed (errno 22 Invalid argument)\n";
  r = run("plixbind", {"--strict", set_text(outside_), "--", "echo", "started"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, failure);
  r = run("plixbind", {set_text(outside_), "--", "echo", "started"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "started\n");
  EXPECT_EQ(r.err, failure);
}

} // namespace

#endif // !_WIN32
