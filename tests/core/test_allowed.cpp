// What a process may use: the processors, memory nodes and CPU bandwidth
// that its cgroups allow, read from the files of described machines; the
// default tree cut to that part, and the whole machine with
// PLIX_FLAGS_WHOLE_SYSTEM; and on Windows the limits of a job object.
// Reading the binding back is in test_get_binding.cpp.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "sysfs_fixture.h"
#include "tree_builder.h"

#ifndef _WIN32
#include "memory_sysfs.h"
#endif

#ifdef _WIN32
#include "windows/job.h"
#else
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using plix_test::CgroupShape;
using plix_test::Context;
using plix_test::cpu_list;
using plix_test::MachineShape;
using plix_test::SysfsFixture;

#ifndef _WIN32

// 2 sockets of 2 cores of 2 threads, a NUMA node per socket.
MachineShape two_nodes()
{
  // 2 x 2 x 2 gives processors 0-7, four to a node: 0-3 in node 0 and 4-7 in node 1. kWhole and
  // the expected trees below are written for these numbers, so a change here changes them too.
  MachineShape shape;
  shape.sockets = 2;
  shape.cores = 2;
  shape.threads = 2;
  shape.numa_nodes = 2;
  return shape;
}

// Levels run from the root down, separated by bars, and braces hold an object's processors. Core
// numbers start again in each socket, while node and processor numbers run through the machine.
// Case::whole takes this text unless a case gives another.
const char kWhole[] = "System{0-7} | Node#0{0-3} Node#1{4-7} | Socket#0{0-3} Socket#1{4-7} | "
                      "Core#0{0-1} Core#1{2-3} Core#0{4-5} Core#1{6-7} | "
                      "P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} P#6{6} P#7{7}";

// Puts two_nodes() under a cgroup hierarchy: path is the cgroup of the process, mount_root the
// part of the hierarchy that the mount shows. An entry of cgroups gives, in order, the directory
// below the mount, its processors, its memory nodes, and its bandwidth as a quota and a period.
MachineShape in_cgroups(unsigned version, const std::string &path, std::vector<CgroupShape> cgroups,
                        const std::string &mount_root = "/")
{
  MachineShape shape = two_nodes();
  shape.cgroup_version = version;
  shape.cgroup_path = path;
  shape.cgroup_mount_root = mount_root;
  shape.cgroups = std::move(cgroups);
  return shape;
}

// What a load of the tree below root gives.
struct Loaded {
  // The tree as text, in the notation of kWhole.
  std::string levels;
  std::string cpus, nodes; // the allowed sets as lists
  // Bandwidth in processors: 1.5 is a quota of 150000 in a period of 100000. No limit is -1, not
  // this initial 0, which load() overwrites.
  double quota = 0;
  std::string outside; // the numbers of the nodes outside the tree
};

// Loads the tree once and turns the answers of the query functions into text and numbers, so that
// a case can be compared field by field. It checks with EXPECT and not ASSERT, because ASSERT
// needs a function that returns void.
Loaded load(const std::string &root, bool whole_system)
{
  Context ctx;
  EXPECT_EQ(plix_topology_set_fsys_root(ctx, root.c_str()), 0);
  if (whole_system) {
    // The flag has to be in place before the load, which builds the tree by it.
    EXPECT_EQ(plix_topology_set_flags(ctx, PLIX_FLAGS_WHOLE_SYSTEM), 0);
  }
  EXPECT_EQ(ctx.load(), 0);
  EXPECT_TRUE(plix_test::loaded_consistently(ctx));
  plix_topology_check(ctx);
  Loaded out;
  out.levels = plix_test::levels(ctx);
  // One set serves both queries, so the processors are turned into text before the second query
  // overwrites them.
  plix_cpuset_t set;
  EXPECT_EQ(plix_topology_get_allowed_cpuset(ctx, &set), 0);
  out.cpus = cpu_list(set);
  EXPECT_EQ(plix_topology_get_allowed_nodeset(ctx, &set), 0);
  out.nodes = cpu_list(set);
  out.quota = plix_topology_get_cpu_quota(ctx);
  int os_index;
  struct plix_memory_attr_u memory;
  // The index counts the outside nodes from 0 and the first refusal ends the list, so a tree with
  // none leaves the text empty. Numbers are joined by a blank, as in "2 4". The memory record is
  // needed for the call but not compared.
  for (unsigned i = 0; plix_topology_get_node_outside(ctx, i, &os_index, &memory) == 0; i++)
    out.outside += (out.outside.empty() ? "" : " ") + std::to_string(os_index);
  return out;
}

// The tables fill this by position, so the order of the fields is part of every table below. The
// fields from spoil on have defaults and may be left off the end of a row; to set a later one, a
// row must also give those before it.
struct Case {
  const char *name;
  MachineShape shape;
  std::string cpus, nodes; // the allowed sets
  // In processors, -1 for no limit. It is expected of both loads, like the allowed sets.
  double quota;
  const char *levels; // the default tree; nullptr: the whole machine
  // Called once, after the fixture has written its files and before the first load, to replace or
  // remove some of them.
  std::function<void(const SysfsFixture &)> spoil = nullptr;
  const char *whole = kWhole; // the tree of the whole machine
  std::string outside = "";   // the nodes outside the default tree
  // The nodes outside the tree of the whole machine, such as a node of memory alone. Expected of
  // both loads when levels is nullptr, in which case outside is not looked at.
  std::string whole_outside = "";
};

// Every case also loads with PLIX_FLAGS_WHOLE_SYSTEM: the whole machine, and
// the same allowed sets and quota.
void run_cases(const std::vector<Case> &cases)
{
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // One fixture serves both loads of a case, so they read the same files, spoiled ones included.
    // It is made anew for each case, so one case's damage does not reach the next.
    SysfsFixture fixture(c.shape);
    if (c.spoil)
      c.spoil(fixture);
    for (bool whole_system : {false, true}) {
      SCOPED_TRACE(whole_system ? "whole system" : "allowed part");
      Loaded got = load(fixture.root(), whole_system);
      // The condition groups as (whole_system || !c.levels) ? whole : levels. A case without a
      // tree of its own thus expects the whole machine from the default load as well.
      EXPECT_EQ(got.levels, whole_system || !c.levels ? c.whole : c.levels);
      EXPECT_EQ(got.outside, whole_system || !c.levels ? c.whole_outside : c.outside);
      // No choice by whole_system here: the flag widens the tree, not what the process is allowed.
      EXPECT_EQ(got.cpus, c.cpus);
      EXPECT_EQ(got.nodes, c.nodes);
      EXPECT_DOUBLE_EQ(got.quota, c.quota);
    }
  }
}

// Processors and nodes come from the innermost cgroup that states them: 2-3 of job/step wins over
// 0-3 of job, and where job/step states none, job's 4-5 holds. Bandwidth is the tightest ratio on
// the way up: 50000/100000 = 0.5 in the parent wins over 200000/100000 = 2 in the child.
TEST(Allowed, CpusetsAndQuotasOfCgroups)
{
  // Sets are cut to what the machine has: 6-9 becomes 6-7 and nodes 1-3 become 1, but 8-11 has
  // nothing in common with 0-7 and so restricts nothing. Objects keep their numbers in a cut tree,
  // hence Core#1{2-3} without a Core#0. A node that keeps its memory but loses its processors
  // stays as Node#1{}, after the nodes that have some.
  run_cases({
      {"no cgroup files", two_nodes(), "0-7", "0-1", -1, nullptr},
      {"v2, at the top of the hierarchy", in_cgroups(2, "/", {{"", "0-7", "0-1", ""}}), "0-7", "0-1", -1,
       nullptr},
      {"v2 nested: the innermost cpuset",
       in_cgroups(2, "/job/step",
                  {{"", "0-7", "0-1", ""}, {"job", "0-3", "0", ""}, {"job/step", "2-3", "0", ""}}),
       "2-3", "0", -1, "System{2-3} | Node#0{2-3} | Socket#0{2-3} | Core#1{2-3} | P#2{2} P#3{3}"},
      {"v2, the controller enabled above the process only",
       in_cgroups(2, "/job/step",
                  {{"", "0-7", "0-1", ""}, {"job", "4-5", "1", ""}, {"job/step", "", "", ""}}),
       "4-5", "1", -1, "System{4-5} | Node#1{4-5} | Socket#1{4-5} | Core#0{4-5} | P#4{4} P#5{5}"},
      {"v2 cpu.max at an ancestor",
       in_cgroups(2, "/job/step", {{"job", "", "", "150000 100000"}, {"job/step", "", "", "max 100000"}}),
       "0-7", "0-1", 1.5, nullptr},
      {"v2 a tighter parent",
       in_cgroups(2, "/job/step", {{"job", "", "", "50000 100000"}, {"job/step", "", "", "200000 100000"}}),
       "0-7", "0-1", 0.5, nullptr},
      {"v2 no limit anywhere",
       in_cgroups(2, "/job", {{"", "", "", "max 100000"}, {"job", "", "", "max 100000"}}), "0-7", "0-1", -1,
       nullptr},
      {"v1 beside an empty v2 hierarchy",
       in_cgroups(1, "/user/job", {{"user/job", "1,3,5,7", "0-1", "100000 100000"}}), "1,3,5,7", "0-1", 1,
       "System{1,3,5,7} | Node#0{1,3} Node#1{5,7} | Socket#0{1,3} Socket#1{5,7} | Core#0{1} Core#1{3} "
       "Core#0{5} "
       "Core#1{7} | "
       "P#1{1} P#3{3} P#5{5} P#7{7}"},
      {"v1 a tighter parent, no quota in the cgroup",
       in_cgroups(1, "/job/step", {{"job", "", "", "25000 100000"}, {"job/step", "", "", "-1 100000"}}),
       "0-7", "0-1", 0.25, nullptr},
      {"v1 of older kernels: cpuset.cpus and cpuset.mems",
       [] {
         // Built in a lambda called on the spot, because in_cgroups() has no parameter for the
         // field changed next.
         MachineShape shape = in_cgroups(1, "/job", {{"job", "6-7", "1", ""}});
         shape.cgroup_effective = false;
         return shape;
       }(),
       "6-7", "1", -1, "System{6-7} | Node#1{6-7} | Socket#1{6-7} | Core#1{6-7} | P#6{6} P#7{7}"},
      {"a container: its cgroup is the root of the mount",
       in_cgroups(2, "/docker/abc", {{"", "6-7", "1", "300000 100000"}}, "/docker/abc"), "6-7", "1", 3,
       "System{6-7} | Node#1{6-7} | Socket#1{6-7} | Core#1{6-7} | P#6{6} P#7{7}"},
      {"a mount whose root does not hold the cgroup",
       in_cgroups(2, "/docker/abc", {{"", "6-7", "1", "300000 100000"}}, "/docker/other"), "0-7", "0-1", -1,
       nullptr},
      {"the memory of a node without its processors", in_cgroups(2, "/job", {{"job", "0-3", "0-1", ""}}),
       "0-3", "0-1", -1,
       "System{0-3} | Node#0{0-3} Node#1{} | Socket#0{0-3} | Core#0{0-1} Core#1{2-3} | P#0{0} P#1{1} P#2{2} "
       "P#3{3}"},
      {"the first node's memory without its processors: empty nodes come last",
       in_cgroups(2, "/job", {{"job", "4-5", "0-1", ""}}), "4-5", "0-1", -1,
       "System{4-5} | Node#1{4-5} Node#0{} | Socket#1{4-5} | Core#0{4-5} | P#4{4} P#5{5}"},
      {"the processors of a node without its memory", in_cgroups(2, "/job", {{"job", "2-5", "0", ""}}), "2-5",
       "0", -1,
       "System{2-5} | Node#0{2-3} Node#1{4-5} | Socket#0{2-3} Socket#1{4-5} | Core#1{2-3} Core#0{4-5} | "
       "P#2{2} P#3{3} P#4{4} P#5{5}"},
      {"processors beyond the machine restrict nothing", in_cgroups(2, "/job", {{"job", "8-11", "2-3", ""}}),
       "0-7", "0-1", -1, nullptr},
      {"processors partly beyond the machine", in_cgroups(2, "/job", {{"job", "6-9", "1-3", ""}}), "6-7", "1",
       -1, "System{6-7} | Node#1{6-7} | Socket#1{6-7} | Core#1{6-7} | P#6{6} P#7{7}"},
  });
}

// 2 sockets of 2 cores, a NUMA node per core (sub-NUMA clustering: the nodes
// below the packages), and a node of memory alone.
MachineShape clustered(const std::string &cpus, const std::string &mems)
{
  // 2 sockets of 2 cores of 1 thread give processors 0-3, and four nodes put one processor in
  // each. The node of memory alone is numbered after them, as node 4.
  MachineShape shape = in_cgroups(2, "/job", {{"job", cpus, mems, ""}});
  shape.threads = 1;
  shape.numa_nodes = 4;
  shape.memory_nodes_kB = {1048576};
  return shape;
}

// Node 4 has no processor and so is missing here; the cases expect it in whole_outside.
const char kClustered[] =
    "System{0-3} | Socket#0{0-1} Socket#1{2-3} | Node#0{0} Node#1{1} Node#2{2} Node#3{3} | "
    "Core#0{0} Core#1{1} Core#0{2} Core#1{3} | P#0{0} P#1{1} P#2{2} P#3{3}";

// Nodes whose processors this process may not use: they stay where its memory
// is allowed (on the nodes' level below the root, else outside the tree), and
// go where it is not. A node that has no processor at all is outside the
// tree wherever the nodes are.
TEST(Allowed, NodesWithoutAllowedProcessors)
{
  // The node of memory alone is node 2, after the two with processors. Node 1 is left out of the
  // allowed nodes and its processors 4-7 are not allowed either, so it goes altogether, while node
  // 2 is expected outside the tree.
  MachineShape memory_node = in_cgroups(2, "/job", {{"job", "0-3", "0,2", ""}});
  memory_node.memory_nodes_kB = {1048576};
  // The same text as kWhole: a node without processors adds nothing to the levels. It is spelled
  // out because the rows must fill this position to reach the outside fields.
  const char *memory_whole = "System{0-7} | Node#0{0-3} Node#1{4-7} | Socket#0{0-3} Socket#1{4-7} | "
                             "Core#0{0-1} Core#1{2-3} Core#0{4-5} Core#1{6-7} | "
                             "P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} P#6{6} P#7{7}";
  // The same machine with nodes 0-1 allowed in place of 0,2. Now node 1 stays as Node#1{}, for its
  // memory, and node 2 is gone from the default load but still outside the whole tree.
  MachineShape memory_node_refused = memory_node;
  memory_node_refused.cgroups = {{"job", "0-3", "0-1", ""}};
  // With nodes below packages, clustered("0-1", "0-2,4") has no place in the tree for node 2,
  // whose processor 2 is refused: it joins node 4 outside, and node 3 goes. With processor 0
  // alone, node 0 and its package hold the same set, the nodes' level moves up below the root, and
  // nodes 1 and 2 fit there as empty nodes, leaving 4 outside.
  run_cases({
      {"a node of memory alone, its memory allowed", memory_node, "0-3", "0,2", -1,
       "System{0-3} | Node#0{0-3} | Socket#0{0-3} | Core#0{0-1} Core#1{2-3} | P#0{0} P#1{1} P#2{2} P#3{3}",
       nullptr, memory_whole, "2", "2"},
      {"a node of memory alone, its memory not allowed", memory_node_refused, "0-3", "0-1", -1,
       "System{0-3} | Node#0{0-3} Node#1{} | Socket#0{0-3} | Core#0{0-1} Core#1{2-3} | P#0{0} P#1{1} P#2{2} "
       "P#3{3}",
       nullptr, memory_whole, "", "2"},
      {"nodes below packages: outside the tree where their memory is allowed", clustered("0-1", "0-2,4"),
       "0-1", "0-2,4", -1,
       "System{0-1} | Socket#0{0-1} | Node#0{0} Node#1{1} | Core#0{0} Core#1{1} | P#0{0} P#1{1}", nullptr,
       kClustered, "2 4", "4"},
      {"nodes below packages, no memory of theirs allowed", clustered("0-1", "0-1"), "0-1", "0-1", -1,
       "System{0-1} | Socket#0{0-1} | Node#0{0} Node#1{1} | Core#0{0} Core#1{1} | P#0{0} P#1{1}", nullptr,
       kClustered, "", "4"},
      // The tree of the part is the one its records make: where a node and a
      // package come to hold the same processors, the node is above, and the
      // nodes are the highest kind, so that those without processors are on
      // their level.
      {"nodes of one processor each, in packages of one allowed processor", clustered("0", "0-2,4"), "0",
       "0-2,4", -1, "System{0} | Node#0{0} Node#1{} Node#2{} | Socket#0{0} | Core#0{0} | P#0{0}", nullptr,
       kClustered, "4", "4"},
  });
}

// Processors numbered across cores: cut to the allowed part, the cores are
// in the order of their lowest processor again, as insertion orders them.
TEST(Allowed, SiblingsStayInOrder)
{
  // Processors 1-2 are one thread from each core. Core 1 keeps processor 1 and core 0 keeps 2, so
  // core 1 has to come first, although its number is higher.
  MachineShape shape = in_cgroups(2, "/job", {{"job", "1-2", "", ""}});
  shape.sockets = 1;
  // Without nodes the tree has no Node level and the set of allowed nodes is empty.
  shape.numa_nodes = 0;
  // Gives core 0 the processors 0 and 2 and core 1 the processors 1 and 3, instead of 0-1 and 2-3.
  shape.interleave_threads = true;
  run_cases({
      {"cores of 0,2 and 1,3 cut to 1-2", shape, "1-2", "", -1,
       "System{1-2} | Socket#0{1-2} | Core#1{1} Core#0{2} | P#1{1} P#2{2}", nullptr,
       "System{0-3} | Socket#0{0-3} | Core#0{0,2} Core#1{1,3} | P#0{0} P#2{2} P#1{1} P#3{3}"},
  });
}

// A job in the cgroup /job of a v2 hierarchy: processors 2-3, node 0, half a
// processor of bandwidth. Each case breaks one thing.
TEST(Allowed, MissingAndGarbageFilesRestrictNothing)
{
  // The quota is 50000/100000 = 0.5 processor. The three limits are in separate files, so a case
  // can spoil one and expect the other two to hold.
  const MachineShape job = in_cgroups(2, "/job", {{"job", "2-3", "0", "50000 100000"}});
  // Expected wherever the processors' file is still readable and node 1 is refused; a broken
  // cpu.max changes the quota and not the tree.
  const char *job_tree = "System{2-3} | Node#0{2-3} | Socket#0{2-3} | Core#1{2-3} | P#2{2} P#3{3}";
  const std::string dir = "sys/fs/cgroup/job/";
  // The returned function captures by value, so it owns copies of both strings. The arguments are
  // temporaries that are gone by the time run_cases() calls it.
  auto write = [](const std::string &path, const std::string &content) {
    return [=](const SysfsFixture &f) { f.write(path, content); };
  };
  auto remove = [](const std::string &path) { return [=](const SysfsFixture &f) { f.remove(path); }; };
  // Losing proc/self/cgroup or proc/self/mountinfo loses the way to the cgroup, and with it all
  // three limits. A bad file inside the cgroup drops its own limit only: an unreadable
  // cpuset.cpus.effective gives 0-7 but keeps node 0 and 0.5. The garbage cgroup file is built
  // with an explicit length, as it holds a zero byte that would otherwise end the string.
  run_cases({
      {"all files readable", job, "2-3", "0", 0.5, job_tree},
      {"proc/self/cgroup missing", job, "0-7", "0-1", -1, nullptr, remove("proc/self/cgroup")},
      {"proc/self/cgroup garbage", job, "0-7", "0-1", -1, nullptr,
       write("proc/self/cgroup", std::string("no colon\n\0\xff::", 14))},
      {"proc/self/cgroup empty", job, "0-7", "0-1", -1, nullptr, write("proc/self/cgroup", "")},
      {"proc/self/mountinfo missing", job, "0-7", "0-1", -1, nullptr, remove("proc/self/mountinfo")},
      {"proc/self/mountinfo garbage", job, "0-7", "0-1", -1, nullptr,
       write("proc/self/mountinfo", "25 23 0:24 / /sys/fs/cgroup rw\n- cgroup2\n - \n\n")},
      {"a cgroup path leading out of the mount", job, "0-7", "0-1", -1, nullptr,
       write("proc/self/cgroup", "0::/../job\n")},
      {"a relative cgroup path", job, "0-7", "0-1", -1, nullptr, write("proc/self/cgroup", "0::job\n")},
      {"cpuset.cpus.effective garbage", job, "0-7", "0", 0.5, nullptr,
       write(dir + "cpuset.cpus.effective", "two to three\n")},
      {"cpuset.cpus.effective empty", job, "0-7", "0", 0.5, nullptr,
       write(dir + "cpuset.cpus.effective", "\n")},
      {"cpuset.cpus.effective too large", job, "0-7", "0", 0.5, nullptr,
       write(dir + "cpuset.cpus.effective", std::string(40000, '0') + "2\n")},
      {"cpuset.cpus.effective a fifo", job, "0-7", "0", 0.5, nullptr,
       [=](const SysfsFixture &f) {
         // The regular file has to go first, as mkfifo fails on a path that exists. Nothing ever
         // writes to the fifo, so a plain blocking open for reading would hang the test here.
         f.remove(dir + "cpuset.cpus.effective");
         ASSERT_EQ(mkfifo((f.root() + "/" + dir + "cpuset.cpus.effective").c_str(), 0600), 0);
       }},
      {"cpuset.mems.effective garbage", job, "2-3", "0-1", 0.5,
       "System{2-3} | Node#0{2-3} Node#1{} | Socket#0{2-3} | Core#1{2-3} | P#2{2} P#3{3}",
       write(dir + "cpuset.mems.effective", "0x1\n")},
      {"cpu.max garbage", job, "2-3", "0", -1, job_tree, write(dir + "cpu.max", "lots 100000\n")},
      {"cpu.max without a period", job, "2-3", "0", -1, job_tree, write(dir + "cpu.max", "50000\n")},
      {"cpu.max with a period of 0", job, "2-3", "0", -1, job_tree, write(dir + "cpu.max", "50000 0\n")},
      {"cpu.max negative", job, "2-3", "0", -1, job_tree, write(dir + "cpu.max", "-50000 100000\n")},
      {"cpu.max beyond 64 bits", job, "2-3", "0", -1, job_tree,
       write(dir + "cpu.max", "99999999999999999999999 1\n")},
      {"a mount point with an escaped blank", job, "2-3", "0", 0.5, job_tree,
       [=](const SysfsFixture &f) {
         // The kernel writes a blank in a mount point as the octal escape \040; the doubled
         // backslash puts those four characters in the file. The directory itself has a real
         // blank, so the limits are found only if the escape is decoded.
         f.write("proc/self/mountinfo",
                 "25 23 0:24 / /sys/fs/my\\040cgroups rw,relatime - cgroup2 cgroup2 rw\n");
         f.write("sys/fs/my cgroups/job/cpuset.cpus.effective", "2-3\n");
         f.write("sys/fs/my cgroups/job/cpuset.mems.effective", "0\n");
         f.write("sys/fs/my cgroups/job/cpu.max", "50000 100000\n");
         // With the usual mount gone, the expected limits can come only from the new directory.
         f.remove("sys/fs/cgroup");
       }},
  });
}

// A 2-processor machine in a v1 cpuset of processor 1, read from its files
// and from memory: the seams agree.
TEST(Allowed, AllowedPartOfTwoProcessors)
{
  // Two cores of one thread, so processors 0 and 1. The cgroup /ci narrows the root's 0-1 to
  // processor 1, and a quota of -1 sets no limit.
  MachineShape shape;
  shape.cores = 2;
  shape.cgroup_version = 1;
  shape.cgroup_path = "/ci";
  shape.cgroups = {{"", "0-1", "0", "-1 100000"}, {"ci", "1", "0", "-1 100000"}};
  SysfsFixture fixture(shape);
  // Made from the same shape as the fixture, so both ways of reading must end in the same tree.
  plix_test::MemorySysfs memory = plix_test::MemorySysfs::from_shape(shape);
  for (bool from_memory : {false, true}) {
    for (bool whole_system : {false, true}) {
      SCOPED_TRACE(std::string(from_memory ? "memory" : "files") + (whole_system ? ", whole system" : ""));
      // A new context for each of the four combinations, so that no flag or source carries over.
      Context ctx;
      if (whole_system)
        plix_topology_set_flags(ctx, PLIX_FLAGS_WHOLE_SYSTEM);
      plix_sysfs_source_s source = memory.source();
      if (from_memory) {
        // Runs the sysfs reader directly on the source in memory, in place of a root directory.
        // The source is passed by address and is declared outside the lambda, so it outlives the
        // load.
        ASSERT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
      } else {
        ASSERT_EQ(plix_topology_set_fsys_root(ctx, fixture.root().c_str()), 0);
        ASSERT_EQ(ctx.load(), 0);
      }
      EXPECT_EQ(plix_test::levels(ctx),
                whole_system ? "System{0-1} | Socket#0{0-1} | Core#0{0} Core#1{1} | P#0{0} P#1{1}"
                             : "System{1} | Socket#0{1} | Core#1{1} | P#1{1}");
      plix_cpuset_t set;
      ASSERT_EQ(plix_topology_get_allowed_cpuset(ctx, &set), 0);
      // Processor 1 in all four combinations: the whole-system tree shows processor 0 but does not
      // make it allowed.
      EXPECT_EQ(cpu_list(set), "1");
      // Outside the allowed part, a binding is refused before the system is asked.
      if (!whole_system) {
        // Processor 0 exists in the machine but not in the cpuset. The whole-system tree holds it,
        // so this refusal is expected of the default tree alone.
        const plix_cpuset_t zero = plix_test::cpus({0});
        errno = 0;
        EXPECT_EQ(plix_set_cpubind(ctx, &zero, 0), -1);
        EXPECT_EQ(errno, EINVAL);
      }
    }
  }
}

#endif // !_WIN32

TEST(Allowed, SyntheticTopologiesRestrictNothing)
{
  Context ctx;
  // 2 nodes x 2 cores x 2 processors give processors 0-7 and nodes 0-1, all of them allowed.
  ASSERT_EQ(plix_topology_set_synthetic(ctx, "nodes:2 cores:2 procs:2"), 0);
  ASSERT_EQ(ctx.load(), 0);
  plix_cpuset_t set;
  ASSERT_EQ(plix_topology_get_allowed_cpuset(ctx, &set), 0);
  EXPECT_EQ(cpu_list(set), "0-7");
  ASSERT_EQ(plix_topology_get_allowed_nodeset(ctx, &set), 0);
  EXPECT_EQ(cpu_list(set), "0-1");
  EXPECT_EQ(plix_topology_get_cpu_quota(ctx), -1);

  // A synthetic machine without nodes has no node to allow.
  ASSERT_EQ(plix_topology_set_synthetic(ctx, "2 2"), 0);
  // A second load on the same context replaces the first machine: 2 x 2 leaves processors 0-3,
  // with nothing kept of the earlier 0-7 or its nodes.
  ASSERT_EQ(ctx.load(), 0);
  ASSERT_EQ(plix_topology_get_allowed_cpuset(ctx, &set), 0);
  EXPECT_EQ(cpu_list(set), "0-3");
  ASSERT_EQ(plix_topology_get_allowed_nodeset(ctx, &set), 0);
  EXPECT_EQ(cpu_list(set), "");
}

TEST(Allowed, QueriesRefuseNullArguments)
{
  Context ctx;
  plix_cpuset_t set;
  // errno is cleared before a call whose errno is checked, so a value left by an earlier failure
  // cannot pass for this one.
  errno = 0;
  EXPECT_EQ(plix_topology_get_allowed_cpuset(nullptr, &set), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(plix_topology_get_allowed_nodeset(ctx, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  // The same -1 as for no limit, so the return value alone does not tell a null context from an
  // unrestricted machine.
  EXPECT_EQ(plix_topology_get_cpu_quota(nullptr), -1);
  errno = 0;
  // The context is not loaded here either, yet EINVAL is expected and not the ENOSYS of the last
  // call: arguments are checked before the state of the context.
  EXPECT_EQ(plix_get_cpubind(ctx, nullptr, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(plix_get_cpubind(nullptr, &set, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  // Before a load nothing can read a binding.
  errno = 0;
  EXPECT_EQ(plix_get_cpubind(ctx, &set, PLIX_CPUBIND_THREAD), -1);
  EXPECT_EQ(errno, ENOSYS);
}

#ifdef _WIN32

// The affinity mask counts only if flags contains JOB_OBJECT_LIMIT_AFFINITY; the case without
// limits passes 0xf with no flag to show that the mask is then ignored.
JOBOBJECT_BASIC_LIMIT_INFORMATION basic_limits(DWORD flags, ULONG_PTR affinity)
{
  JOBOBJECT_BASIC_LIMIT_INFORMATION basic{};
  basic.LimitFlags = flags;
  basic.Affinity = affinity;
  return basic;
}

// CpuRate shares its storage with the weight and with the minimum and maximum rates, so one number
// fills the record for each kind of control, and the flags tell how to read it.
JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate_control(DWORD flags, DWORD rate)
{
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION info{};
  info.ControlFlags = flags;
  info.CpuRate = rate;
  return info;
}

TEST(JobLimits, RecordsGiveProcessorsAndRate)
{
  constexpr DWORD kEnable = JOB_OBJECT_CPU_RATE_CONTROL_ENABLE;
  // With this flag the high 16 bits of the rate word are the maximum and the low 16 the minimum.
  // The case below packs 1250 and 100, and the maximum decides: 1250/10000 of 8 processors is 1.
  constexpr DWORD kMinMax = 0x10;
  // A rate is in hundredths of a percent, 10000 being the whole machine of 8 processors: 2500
  // gives 2 and 5000 gives 4, with or without the hard cap. 20000 would be 16 processors, more
  // than there are, so it counts as no limit. In the affinity mask bit n is processor n: 0x6 is
  // 1-2.
  const struct {
    const char *name;
    // Whether the job has the record at all; false passes a null pointer in its place, and the
    // empty record in the row goes unused.
    bool basic, rate;
    JOBOBJECT_BASIC_LIMIT_INFORMATION b;
    JOBOBJECT_CPU_RATE_CONTROL_INFORMATION r;
    std::string cpus; // "" when unrestricted
    double quota;
  } cases[] = {
      {"no job", false, false, {}, {}, "", -1},
      {"a job without limits", true, true, basic_limits(0, 0xf), rate_control(0, 0), "", -1},
      {"an affinity limit", true, false, basic_limits(JOB_OBJECT_LIMIT_AFFINITY, 0x6), {}, "1-2", -1},
      {"an affinity limit of no processor",
       true,
       false,
       basic_limits(JOB_OBJECT_LIMIT_AFFINITY, 0),
       {},
       "",
       -1},
      {"a hard cap of a quarter of 8 processors",
       false,
       true,
       {},
       rate_control(kEnable | JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP, 2500),
       "",
       2},
      {"a rate without hard cap", false, true, {}, rate_control(kEnable, 5000), "", 4},
      {"a weight limits nothing",
       false,
       true,
       {},
       rate_control(kEnable | JOB_OBJECT_CPU_RATE_CONTROL_WEIGHT_BASED, 5),
       "",
       -1},
      {"a rate not enabled",
       false,
       true,
       {},
       rate_control(JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP, 5000),
       "",
       -1},
      {"a maximum rate", false, true, {}, rate_control(kEnable | kMinMax, (1250u << 16) | 100u), "", 1},
      {"a rate beyond the machine", false, true, {}, rate_control(kEnable, 20000), "", -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    plix__job_limits limits;
    // 8 is the number of processors that the rates are a share of. Both pointers may be null, as
    // when there is no job.
    plix__job_limits_of(c.basic ? &c.b : nullptr, c.rate ? &c.r : nullptr, 8, &limits);
    // An affinity of no processor counts as no restriction, so has_cpus is 0 for it as well. The
    // set itself is compared in every case and must be empty when has_cpus is 0.
    EXPECT_EQ(limits.has_cpus, c.cpus.empty() ? 0 : 1);
    EXPECT_EQ(cpu_list(limits.cpus), c.cpus);
    EXPECT_DOUBLE_EQ(limits.cpu_quota, c.quota);
  }
}

#endif

} // namespace
