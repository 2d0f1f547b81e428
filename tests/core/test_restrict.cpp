// Restricting a loaded tree to a set of processors: what stays and how the
// levels are laid out again, the refusals that leave the tree as it was,
// and a load that gives the whole machine back. Machines of the Linux
// discovery (devices, distances, nodes, captures) are in
// tests/linux/test_restrict_machines.cpp.
#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>

#include <plix.hpp>

#include "tree_builder.h"

namespace {

using plix_test::Context;
using plix_test::cpu_list;
using plix_test::cpu_range;
using plix_test::cpus;

void load_synthetic(Context &ctx, const char *description)
{
  ASSERT_EQ(plix_topology_set_synthetic(ctx, description), 0);
  ASSERT_EQ(ctx.load(), 0);
}

// Every logical index, as the text of each level: "d:i,i,i".
std::string logical_indexes(plix_topology_t topology)
{
  std::string out;
  for (unsigned d = 0; d < topology->nb_levels; d++) {
    out += (d ? " " : "") + std::to_string(d) + ":";
    for (unsigned i = 0; i < topology->level_nbobjects[d]; i++)
      out += (i ? "," : "") + std::to_string(topology->levels[d][i]->logical_index);
  }
  return out;
}

TEST(Restrict, CutsTheTreeAndLaysItOutAgain)
{
  struct Row {
    const char *description;
    plix_cpuset_t set;
    const char *levels;
  } rows[] = {
      {"sockets:2 cores:4 procs:2", cpu_range(8, 15),
       "System{8-15} | Socket#1{8-15} | Core#4{8-9} Core#5{10-11} Core#6{12-13} Core#7{14-15} | P#8{8} "
       "P#9{9} "
       "P#10{10} P#11{11} P#12{12} P#13{13} P#14{14} P#15{15}"},
      {"sockets:2 cores:4 procs:2", cpu_range(0, 3),
       "System{0-3} | Socket#0{0-3} | Core#0{0-1} Core#1{2-3} | P#0{0} P#1{1} P#2{2} P#3{3}"},
      // Cores cut to one processor stay cores: only ignored types merge.
      {"sockets:2 cores:2 procs:2", cpus({1, 6}),
       "System{1,6} | Socket#0{1} Socket#1{6} | Core#0{1} Core#3{6} | P#1{1} P#6{6}"},
      // Processors that the tree lacks are no part of the cut.
      {"sockets:2 cores:2 procs:1", cpus({3, 4, 200}), "System{3} | Socket#1{3} | Core#3{3} | P#3{3}"},
      {"node:2 sockets:1 cache:1 cores:2 procs:1", cpus({2, 3}),
       "System{2-3} | Node#1{2-3} | Socket#1{2-3} | L2#1{2-3} | Core#2{2} Core#3{3} | P#2{2} P#3{3}"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.description) + " to " + cpu_list(row.set));
    Context ctx;
    load_synthetic(ctx, row.description);
    ASSERT_EQ(plix_topology_restrict(ctx, &row.set, 0), 0);
    EXPECT_TRUE(plix_test::loaded_consistently(ctx));
    plix_topology_check(ctx);
    EXPECT_EQ(plix_test::levels(ctx), row.levels);
    plix_cpuset_t allowed;
    plix_topology_get_allowed_cpuset(ctx, &allowed);
    EXPECT_EQ(cpu_list(allowed), cpu_list(plix_get_obj_by_depth(ctx, 0, 0)->cpuset));
  }
}

// The levels that the restricted tree gives are numbered from 0 again.
TEST(Restrict, LogicalIndexesStartAtZero)
{
  Context ctx;
  load_synthetic(ctx, "sockets:2 cores:4 procs:2");
  const plix_cpuset_t set = cpu_range(8, 15);
  ASSERT_EQ(plix_topology_restrict(ctx, &set, 0), 0);
  EXPECT_EQ(logical_indexes(ctx), "0:0 1:0 2:0,1,2,3 3:0,1,2,3,4,5,6,7");
  EXPECT_EQ(plix_get_type_depth(ctx, PLIX_OBJ_CORE), 2u);
}

// Nothing merges, not even an object of a type ignored with its structure
// that the cut leaves with one child: its cousins with more keep the level.
TEST(Restrict, KeepsWhatAnIgnoredTypeLeavesAlone)
{
  Context ctx;
  ASSERT_EQ(plix_topology_ignore_type_keep_structure(ctx, PLIX_OBJ_CORE), 0);
  load_synthetic(ctx, "sockets:2 cores:2 procs:2");
  const plix_cpuset_t set = cpus({0, 1, 2});
  ASSERT_EQ(plix_topology_restrict(ctx, &set, 0), 0);
  plix_topology_check(ctx);
  EXPECT_TRUE(plix_test::loaded_consistently(ctx));
  EXPECT_EQ(plix_test::tree(ctx.get()),
            "System{0-2}[Socket#0{0-2}[Core#0{0-1}[P#0{0} P#1{1}] Core#1{2}[P#2{2}]]]");
}

// A refusal leaves the tree exactly as it was, and says EINVAL.
TEST(Restrict, RefusalsLeaveTheTree)
{
  const plix_cpuset_t empty = plix_cpuset_t{};
  const plix_cpuset_t outside = cpu_range(16, 40);
  const plix_cpuset_t some = cpus({1});
  struct Row {
    const char *name;
    const plix_cpuset_t *set;
    unsigned long flags;
    bool null_topology;
  } rows[] = {
      {"the empty set", &empty, 0, false},        {"processors the tree lacks", &outside, 0, false},
      {"a NULL set", nullptr, 0, false},          {"an unknown flag", &some, 2, false},
      {"flags past 32 bits", &some, ~0ul, false}, {"a NULL topology", &some, 0, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Context ctx;
    load_synthetic(ctx, "sockets:2 cores:4 procs:2");
    const std::string before = plix_test::levels(ctx);
    errno = 0;
    EXPECT_EQ(plix_topology_restrict(row.null_topology ? nullptr : ctx.get(), row.set, row.flags), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(plix_test::levels(ctx), before);
    EXPECT_TRUE(plix_test::loaded_consistently(ctx));
  }
  // A context never loaded has no tree to cut.
  Context fresh;
  errno = 0;
  EXPECT_EQ(plix_topology_restrict(fresh, &some, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_TRUE(plix_test::as_never_loaded(fresh));
}

// Loading again gives the whole machine back; cuts add up until then.
TEST(Restrict, CutsAddUpAndALoadUndoesThem)
{
  Context ctx;
  load_synthetic(ctx, "sockets:2 cores:4 procs:2");
  const std::string whole = plix_test::levels(ctx);
  const plix_cpuset_t first = cpu_range(4, 11), second = cpu_range(0, 5), gone = cpu_range(12, 15);
  ASSERT_EQ(plix_topology_restrict(ctx, &first, 0), 0);
  ASSERT_EQ(plix_topology_restrict(ctx, &second, 0), 0);
  EXPECT_EQ(plix_test::levels(ctx), "System{4-5} | Socket#0{4-5} | Core#2{4-5} | P#4{4} P#5{5}");
  EXPECT_EQ(plix_topology_restrict(ctx, &gone, 0), -1);
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_EQ(plix_test::levels(ctx), whole);
}

// Random sets over synthetic machines: every cut tree passes the checker,
// holds exactly the processors kept, and every object's set within them.
TEST(Restrict, RandomSetsPassTheChecker)
{
  const char *descriptions[] = {"sockets:2 cores:4 procs:2",
                                "node:4 sockets:1 cache:2 cache:1 cores:3 procs:2",
                                "misc:2 node:2 cores:5 procs:1", "130"};
  std::mt19937 random(35);
  for (const char *description : descriptions) {
    for (int round = 0; round < 40; round++) {
      Context ctx;
      load_synthetic(ctx, description);
      const plix_cpuset_t whole = plix_get_obj_by_depth(ctx, 0, 0)->cpuset;
      plix_cpuset_t set = plix_cpuset_t{};
      int first = -1, last = -1;
      plix__cpuset_bounds(&whole, &first, &last);
      const unsigned density = 1 + random() % 8;
      for (unsigned cpu = 0; cpu <= static_cast<unsigned>(last) + 2; cpu++)
        if (random() % density == 0)
          plix_cpuset_set(&set, cpu);
      plix_cpuset_t kept = set;
      plix_cpuset_andset(&kept, &whole);
      SCOPED_TRACE(std::string(description) + " to " + cpu_list(set));
      if (plix_cpuset_iszero(&kept)) {
        EXPECT_EQ(plix_topology_restrict(ctx, &set, 0), -1);
        continue;
      }
      ASSERT_EQ(plix_topology_restrict(ctx, &set, 0), 0);
      plix_topology_check(ctx);
      ASSERT_TRUE(plix_test::loaded_consistently(ctx));
      EXPECT_EQ(cpu_list(plix_get_obj_by_depth(ctx, 0, 0)->cpuset), cpu_list(kept));
      const unsigned procs = plix_get_depth_nbobjs(ctx, plix_get_type_depth(ctx, PLIX_OBJ_PROC));
      EXPECT_EQ(static_cast<int>(procs), static_cast<int>(plix__cpuset_weight(&kept)));
    }
  }
}

// The kinds of processors go with the cut: one kind left is none.
TEST(Restrict, ProcessorKindsAreCut)
{
  Context ctx;
  ASSERT_EQ(ctx.load_with([](plix_topology_t t) {
    plix_setup_proc_level(t, 8, nullptr);
    const plix_cpuset_t little = cpu_range(0, 3), big = cpu_range(4, 7);
    plix__cpukinds_add(t, &little, 0);
    plix__cpukinds_add(t, &big, 1);
  }),
            0);
  ASSERT_EQ(plix_get_nbcpukinds(ctx), 2);
  plix_cpuset_t set = cpu_range(2, 7);
  ASSERT_EQ(plix_topology_restrict(ctx, &set, 0), 0);
  plix_cpuset_t kind;
  ASSERT_EQ(plix_get_nbcpukinds(ctx), 2);
  ASSERT_EQ(plix_get_cpukind(ctx, 0, &kind, nullptr), 0);
  EXPECT_EQ(cpu_list(kind), "2-3");
  set = cpu_range(4, 5);
  ASSERT_EQ(plix_topology_restrict(ctx, &set, 0), 0);
  EXPECT_EQ(plix_get_nbcpukinds(ctx), 0);
}

TEST(Restrict, CppAndSyntheticSetsApart)
{
  plix::topology topology;
  topology.set_synthetic("sockets:2 cores:2 procs:2").load();
  plix::cpuset set;
  set.set(5);
  topology.restrict_to(set);
  EXPECT_EQ(topology.depth(), 4u);
  EXPECT_TRUE(topology.isolated_cpuset().empty());
  EXPECT_TRUE(topology.offline_cpuset().empty());
  EXPECT_THROW(topology.restrict_to(plix::cpuset()), plix::error);
  EXPECT_EQ(topology.depth(), 4u);
}

} // namespace
