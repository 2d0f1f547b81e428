// The tools inside a real cpuset cgroup that holds part of this machine, as
// in a container or a batch job: they stay inside the allowed processors, and
// show the whole machine with --whole-system. The test makes its own cgroup
// (v1, or v2 where the cpuset controller can be enabled), starts each tool
// in it through a shell that joins it first, and removes it. It needs root
// and a writable hierarchy, and skips where it has none.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "sysfs_fixture.h"
#include "topology.h"
#include "tree_builder.h"

namespace {

using plix_test::ProgramResult;
using plix_test::run_program;
using plix_test::set_text;
using plix_test::tool_path;

std::string read_text(const std::string &path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string first_line(const std::string &text)
{
  return text.substr(0, text.find('\n'));
}

bool write_text(const std::string &path, const std::string &text)
{
  std::ofstream out(path);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

bool has_word(const std::string &list, const std::string &word)
{
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');)
    if (item == word)
      return true;
  return false;
}

std::vector<std::string> fields(const std::string &line)
{
  std::stringstream in(line);
  std::vector<std::string> out;
  for (std::string field; in >> field;)
    out.push_back(field);
  return out;
}

// A hierarchy where this test may make a cgroup of its own.
struct Hierarchy {
  int version = 0;
  std::string parent; // the directory that holds the new cgroup
};

// The hierarchy carrying the controller: the v1 one where there is one,
// else v2 when it offers the controller (enabled below its top, which has
// no processes of its own to hinder it).
std::optional<Hierarchy> find_hierarchy(const std::string &controller)
{
  std::string v1_path;
  bool v2 = false;
  std::stringstream cgroups(read_text("/proc/self/cgroup"));
  for (std::string line; std::getline(cgroups, line);) {
    const size_t a = line.find(':'), b = line.find(':', a + 1);
    if (b == std::string::npos)
      continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    if (line.substr(0, a) == "0" && controllers.empty())
      v2 = true;
    else if (has_word(controllers, controller))
      v1_path = line.substr(b + 1);
  }
  std::stringstream mounts(read_text("/proc/self/mountinfo"));
  for (std::string line; std::getline(mounts, line);) {
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    const std::vector<std::string> f = fields(line);
    size_t dash = 5;
    while (dash < f.size() && f[dash] != "-")
      dash++;
    if (dash + 3 >= f.size())
      continue;
    const std::string &root = f[3], &mount_point = f[4], &type = f[dash + 1], &options = f[dash + 3];
    if (!v1_path.empty()) {
      if (type != "cgroup" || !has_word(options, controller))
        continue;
      // Only a mount of the whole hierarchy holds the cgroup at its own path.
      if (root != "/")
        return std::nullopt;
      return Hierarchy{1, mount_point + v1_path};
    }
    if (v2 && type == "cgroup2" && root == "/") {
      const std::vector<std::string> offered = fields(read_text(mount_point + "/cgroup.controllers"));
      bool found = false;
      for (const std::string &name : offered)
        found = found || name == controller;
      if (!found || !write_text(mount_point + "/cgroup.subtree_control", "+" + controller))
        return std::nullopt;
      return Hierarchy{2, mount_point};
    }
  }
  return std::nullopt;
}

// A cgroup made for the test and removed with it.
class Cgroup {
public:
  Cgroup(const Hierarchy &hierarchy, const std::string &name)
      : version_(hierarchy.version), dir_(hierarchy.parent + "/" + name)
  {
    made_ = mkdir(dir_.c_str(), 0755) == 0;
  }
  ~Cgroup()
  {
    // The processes that joined it have all been waited for; the kernel may
    // take a moment to let the cgroup go.
    for (int attempt = 0; made_ && attempt < 50 && rmdir(dir_.c_str()) != 0 && errno == EBUSY; attempt++)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Cgroup(const Cgroup &) = delete;
  Cgroup &operator=(const Cgroup &) = delete;

  bool made() const
  {
    return made_;
  }
  int version() const
  {
    return version_;
  }
  const std::string &dir() const
  {
    return dir_;
  }
  bool set(const std::string &file, const std::string &value) const
  {
    return write_text(dir_ + "/" + file, value);
  }
  std::string get(const std::string &file) const
  {
    return first_line(read_text(dir_ + "/" + file));
  }

private:
  int version_;
  std::string dir_;
  bool made_ = false;
};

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
    std::optional<Hierarchy> hierarchy = find_hierarchy("cpuset");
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
      if (std::optional<Hierarchy> cpu = find_hierarchy("cpu")) {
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
    std::vector<std::string> shell = {
        "-c",
        "n=$1; shift; while [ \"$n\" -gt 0 ]; do echo $$ > \"$1/cgroup.procs\" || exit 97; shift; "
        "n=$((n - 1)); done; exec \"$@\"",
        "sh", std::to_string(dirs_.size())};
    shell.insert(shell.end(), dirs_.begin(), dirs_.end());
    shell.push_back(tool == "grep" ? tool : tool_path(tool));
    shell.insert(shell.end(), args.begin(), args.end());
    ProgramResult r = run_program("sh", shell);
    EXPECT_NE(r.status, 97) << "cannot join the cgroup: " << r.err;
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
