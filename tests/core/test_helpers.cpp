// The header-only helpers: walking levels, searches inside a CPU set, type
// depth resolution, and the even distribution of work items.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/internal.h"
#include "tree_builder.h"

namespace {

using plix_test::add;
using plix_test::Context;
using plix_test::cpu_list;
using plix_test::cpu_range;
using plix_test::cpus;
using plix_test::label;

// System, 2 Sockets, 2 Cores each, 2 Procs each: processors 0-7 in order.
class Helpers : public ::testing::Test {
protected:
  // Each test gets its own fixture object, so every test starts from a freshly loaded context. A
  // failed ASSERT here makes gtest skip the test body, so tests may rely on the levels existing.
  void SetUp() override
  {
    ASSERT_EQ(plix_topology_set_synthetic(ctx, "sockets:2 cores:2 procs:2"), 0);
    ASSERT_EQ(ctx.load(), 0);
  }
  plix_obj_t obj(unsigned depth, unsigned index)
  {
    return plix_get_obj_by_depth(ctx, depth, index);
  }

  Context ctx;
  // Level numbers count from the root: 0 System, 1 Sockets, 2 Cores, 3 Procs. This constant and
  // the literal depths below hold only for the description given in SetUp.
  const unsigned core_depth = 2;
};

TEST_F(Helpers, TopObjectIsTheRoot)
{
  EXPECT_EQ(plix_get_top_obj(ctx), obj(0, 0));
  EXPECT_EQ(plix_get_top_obj(ctx)->type, PLIX_OBJ_SYSTEM);
}

TEST_F(Helpers, WalkingOneLevel)
{
  std::string seen;
  // A null previous object starts the walk, and passing the last result back continues it until
  // null is returned.
  for (plix_obj_t o = plix_get_next_at_depth(ctx, core_depth, nullptr); o;
       o = plix_get_next_at_depth(ctx, core_depth, o))
    seen += label(o) + " ";
  EXPECT_EQ(seen, "Core#0{0-1} Core#1{2-3} Core#2{4-5} Core#3{6-7} ");
  // A previous object from another level ends the walk.
  EXPECT_EQ(plix_get_next_at_depth(ctx, core_depth, obj(1, 0)), nullptr);
  // The object may come from above or below the requested level. Depth 4 is one past the Procs,
  // and the root has no successor on its own level, so those two calls give null as well.
  EXPECT_EQ(plix_get_next_at_depth(ctx, core_depth, obj(3, 0)), nullptr);
  EXPECT_EQ(plix_get_next_at_depth(ctx, 4, nullptr), nullptr);
  EXPECT_EQ(plix_get_next_at_depth(ctx, 0, obj(0, 0)), nullptr);
}

TEST_F(Helpers, NthObjectInsideASet)
{
  // The index counts only objects lying wholly inside the set. For {1-6}, Core#0{0-1} sticks out
  // because processor 0 is absent, so index 0 is Core#1{2-3}.
  struct Case {
    plix_cpuset_t set;
    unsigned depth, index;
    const char *expected; // nullptr for no object
  } cases[] = {
      {cpu_range(4, 7), core_depth, 0, "Core#2{4-5}"},
      {cpu_range(4, 7), core_depth, 1, "Core#3{6-7}"},
      {cpu_range(4, 7), core_depth, 2, nullptr},
      {cpus({3, 4}), core_depth, 0, nullptr}, // overlapping cores are not counted
      {cpu_range(2, 5), core_depth, 0, "Core#1{2-3}"},
      {cpu_range(2, 5), core_depth, 1, "Core#2{4-5}"},
      {cpu_range(1, 6), core_depth, 0, "Core#1{2-3}"},
      {cpu_range(0, 7), 3, 7, "P#7{7}"},
      {cpu_range(0, 7), 3, 8, nullptr},
      {cpus({}), core_depth, 0, nullptr},
      {cpu_range(0, 7), 9, 0, nullptr},
      {cpu_range(0, 7), 0, 0, "System{0-7}"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(cpu_list(c.set) + " depth " + std::to_string(c.depth) + " index " + std::to_string(c.index));
    plix_obj_t o = plix_get_nth_obj_in_cpuset_at_depth(ctx, &c.set, c.depth, c.index);
    // Null becomes "none" on both sides, so label never receives a null object and a mismatch
    // prints readable text.
    EXPECT_EQ(o ? label(o) : std::string("none"), c.expected ? c.expected : "none");
  }
}

// Walks the level from a null start and joins the labels with single spaces, so an empty string
// means that nothing intersected.
std::string intersecting_at_depth(plix_topology_t t, const plix_cpuset_t &set, unsigned depth)
{
  std::string out;
  for (plix_obj_t o = plix_get_next_intersecting_at_depth(t, &set, depth, nullptr); o;
       o = plix_get_next_intersecting_at_depth(t, &set, depth, o))
    out += (out.empty() ? "" : " ") + label(o);
  return out;
}

// The same walk as above, but the level is found from the type instead of being given as a depth.
std::string intersecting_of_type(plix_topology_t t, const plix_cpuset_t &set, plix_obj_type_t type)
{
  std::string out;
  for (plix_obj_t o = plix_get_next_intersecting_of_type(t, &set, type, nullptr); o;
       o = plix_get_next_intersecting_of_type(t, &set, type, o))
    out += (out.empty() ? "" : " ") + label(o);
  return out;
}

TEST_F(Helpers, ObjectsIntersectingASet)
{
  // Partial overlap is enough here, unlike the search inside a set: processor 3 selects
  // Core#1{2-3} and processor 4 selects Core#2{4-5}.
  EXPECT_EQ(intersecting_at_depth(ctx, cpus({3, 4}), core_depth), "Core#1{2-3} Core#2{4-5}");
  EXPECT_EQ(intersecting_at_depth(ctx, cpus({0, 7}), core_depth), "Core#0{0-1} Core#3{6-7}");
  EXPECT_EQ(intersecting_at_depth(ctx, cpus({}), core_depth), "");
  EXPECT_EQ(intersecting_at_depth(ctx, cpus({100}), core_depth), "");
  EXPECT_EQ(intersecting_at_depth(ctx, cpus({3}), 9), "");
  EXPECT_EQ(intersecting_of_type(ctx, cpus({3, 4}), PLIX_OBJ_CORE), "Core#1{2-3} Core#2{4-5}");
  EXPECT_EQ(intersecting_of_type(ctx, cpus({3, 4}), PLIX_OBJ_SOCKET), "Socket#0{0-3} Socket#1{4-7}");
  EXPECT_EQ(intersecting_of_type(ctx, cpus({}), PLIX_OBJ_CORE), "");
  // This tree has no Node and no Cache level, so the search by type finds nothing even though
  // processor 3 exists.
  EXPECT_EQ(intersecting_of_type(ctx, cpus({3}), PLIX_OBJ_NODE), "");
  EXPECT_EQ(intersecting_of_type(ctx, cpus({3}), PLIX_OBJ_CACHE), "");
}

TEST(HelpersIntersecting, TypeOnSeveralLevelsGivesNothing)
{
  Context ctx;
  ASSERT_EQ(plix_topology_set_synthetic(ctx, "caches:2 caches:2 2"), 0);
  ASSERT_EQ(ctx.load(), 0);
  const plix_cpuset_t set = cpus({0});
  // Caches fill depths 1 and 2, so the type names no single level. The Proc lookup on the same set
  // shows that the set itself does intersect the tree.
  EXPECT_EQ(plix_get_next_intersecting_of_type(ctx, &set, PLIX_OBJ_CACHE, nullptr), nullptr);
  EXPECT_NE(plix_get_next_intersecting_of_type(ctx, &set, PLIX_OBJ_PROC, nullptr), nullptr);
}

TEST_F(Helpers, TypeDepthOrHigher)
{
  // A type missing from the tree resolves to the closest level above where it would sit. Cache
  // would fall between Sockets (1) and Cores (2), so it gives 1, while Machine, Misc and Node fall
  // back to the root at 0.
  struct Case {
    plix_obj_type_t type;
    unsigned depth;
  } cases[] = {
      {PLIX_OBJ_SYSTEM, 0}, {PLIX_OBJ_MACHINE, 0}, {PLIX_OBJ_MISC, 0}, {PLIX_OBJ_NODE, 0},
      {PLIX_OBJ_SOCKET, 1}, {PLIX_OBJ_CACHE, 1},   {PLIX_OBJ_CORE, 2}, {PLIX_OBJ_PROC, 3},
  };
  for (const auto &c : cases)
    EXPECT_EQ(plix_get_type_depth_or_higher(ctx, c.type), c.depth) << c.type;
}

TEST(HelpersTypeDepth, SeveralLevelsGiveAnInvalidDepth)
{
  Context ctx;
  ASSERT_EQ(plix_topology_set_synthetic(ctx, "caches:2 caches:2 2"), 0);
  ASSERT_EQ(ctx.load(), 0);
  // The expected value is -2 converted to a 32-bit unsigned int. Core is absent, but the second
  // cache level just above its place is unambiguous, so it gives 2.
  EXPECT_EQ(plix_get_type_depth_or_higher(ctx, PLIX_OBJ_CACHE), 4294967294u);
  EXPECT_EQ(plix_get_type_depth_or_higher(ctx, PLIX_OBJ_CORE), 2u);
}

// Only the root's level has no processor below it: a context never loaded,
// or one whose load found no processor.
TEST(HelpersTypeDepth, SearchThatRunsOutOfLevelsGivesTheLastDepth)
{
  struct Case {
    const char *name;
    Context::Discovery discovery; // null: never loaded
    plix_obj_type_t type;
  } cases[] = {
      {"never loaded", nullptr, PLIX_OBJ_NODE},
      {"never loaded, processor type", nullptr, PLIX_OBJ_PROC},
      {"a load of empty NUMA nodes only", [](plix_topology_t t) { add(t, PLIX_OBJ_NODE, 0, cpus({})); },
       PLIX_OBJ_CORE},
      {"a load of empty NUMA nodes only, processor type",
       [](plix_topology_t t) { add(t, PLIX_OBJ_NODE, 0, cpus({})); }, PLIX_OBJ_PROC},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx;
    if (c.discovery) {
      // Such a load reports failure, yet the context must still answer the depth query that
      // follows.
      ASSERT_EQ(ctx.load_with(c.discovery), -1);
    }
    EXPECT_EQ(plix_get_type_depth_or_higher(ctx, c.type), 0u);
  }
}

// The sets written for n items, each as {cpu list}; a set past the n that
// was changed is reported.
std::string distribute(plix_topology_t t, plix_obj_t root, int n, size_t room = 16)
{
  // Processor 999 is in none of the sets these tests expect, so an entry still equal to the
  // sentinel was not written.
  const plix_cpuset_t sentinel = cpus({999});
  // The array holds room entries whatever n is, so callers must keep n at or below room, 16 by
  // default.
  std::vector<plix_cpuset_t> sets(room, sentinel);
  plix_distribute(t, root, sets.data(), n);
  std::string out;
  for (size_t i = 0; i < room; i++) {
    // The sign test must come before the cast, since a negative n turned into size_t would be huge
    // and make every entry count as an item.
    if (n > 0 && i < static_cast<size_t>(n))
      out += (out.empty() ? "{" : " {") + cpu_list(sets[i]) + "}";
    else if (!plix_cpuset_isequal(&sets[i], &sentinel))
      out += " !written past the items";
  }
  return out;
}

TEST_F(Helpers, DistributionTable)
{
  // Items are split among the children at each level, with earlier children taking the surplus.
  // For n = 5 the sockets get 3 and 2; the first socket splits 3 into 2 and 1 over its cores,
  // giving {0} {1} {2-3}, and the second gives each core one item.
  struct Case {
    int n;
    std::string expected;
  } cases[] = {
      {1, "{0-7}"},
      {2, "{0-3} {4-7}"},
      {3, "{0-1} {2-3} {4-7}"},
      {5, "{0} {1} {2-3} {4-5} {6-7}"},
      {8, "{0} {1} {2} {3} {4} {5} {6} {7}"},
      {10, "{0} {0} {1} {2} {3} {4} {4} {5} {6} {7}"},
      {0, ""},
      {-1, ""},
      {INT_MIN, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(distribute(ctx, obj(0, 0), c.n), c.expected);
  }
}

TEST_F(Helpers, DistributionBelowOtherObjects)
{
  EXPECT_EQ(distribute(ctx, obj(1, 1), 2), "{4-5} {6-7}");
  EXPECT_EQ(distribute(ctx, obj(1, 1), 3), "{4} {5} {6-7}");
  EXPECT_EQ(distribute(ctx, obj(3, 2), 3), "{2} {2} {2}"); // a leaf takes every item
  EXPECT_EQ(distribute(ctx, obj(2, 0), 1), "{0-1}");
}

TEST(HelpersDistribute, FewerItemsThanChildren)
{
  Context ctx;
  ASSERT_EQ(plix_topology_set_synthetic(ctx, "4 2"), 0);
  ASSERT_EQ(ctx.load(), 0);
  // With 3 items for 4 children, the last child gets none. With 6 the shares are 2, 2, 1 and 1, so
  // no child is left out once there are enough items.
  EXPECT_EQ(distribute(ctx, plix_get_top_obj(ctx), 3), "{0-1} {2-3} {4-5}");
  EXPECT_EQ(distribute(ctx, plix_get_top_obj(ctx), 6), "{0} {1} {2} {3} {4-5} {6-7}");
}

TEST(HelpersDistribute, EveryLeafOnceWhenItemsMatchTheLeaves)
{
  Context ctx;
  ASSERT_EQ(plix_topology_set_synthetic(ctx, "2 3 2 2"), 0);
  ASSERT_EQ(ctx.load(), 0);
  // 2 x 3 x 2 x 2 makes 24 leaves, more than the default room in distribute, so this test calls
  // the library directly with an array of exactly that size.
  std::vector<plix_cpuset_t> sets(24);
  plix_distribute(ctx, plix_get_top_obj(ctx), sets.data(), 24);
  for (unsigned i = 0; i < 24; i++)
    EXPECT_EQ(cpu_list(sets[i]), std::to_string(i));
}

} // namespace
