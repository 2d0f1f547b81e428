// Level queries, nearest objects of a level, and covers of a CPU set.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/internal.h"
#include "tree_builder.h"

namespace {

using plix_test::add;
using plix_test::Context;
using plix_test::cpu_range;
using plix_test::cpus;
using plix_test::label;

// Checks level lookups, nearest-object searches and covers of a CPU set against literal expected
// results on small topologies. A test loads a tree, from a synthetic description or from objects
// added by hand, runs a query and compares the outcome with a row of a table or a single string.
// Queries that fill an array get one preset to a marker pointer, and labels() turns the result
// into text while checking that the rest still holds the marker. load() has to run before obj(),
// because both work on the fixture's context; tests that need a differently built tree load a
// Context of their own.
class Queries : public ::testing::Test {
protected:
  void load(const char *description)
  {
    // ASSERT macros return from the function they stand in, so this helper has to return void.
    ASSERT_EQ(plix_topology_set_synthetic(ctx, description), 0);
    ASSERT_EQ(ctx.load(), 0);
  }
  plix_obj_t obj(unsigned depth, unsigned index)
  {
    return plix_get_obj_by_depth(ctx, depth, index);
  }

  // GoogleTest builds a new fixture for each test, so no loaded tree carries over to the next one.
  Context ctx;
};

// Labels of the first n entries, and a check that nothing past n was written.
std::string labels(const std::vector<plix_obj_t> &objs, int n)
{
  std::string out;
  // A negative n, the error return of a query, gives no labels. n must not exceed the array's
  // size.
  for (int i = 0; i < n; i++)
    out += (i ? " " : "") + label(objs[i]);
  // Clamp before the cast: -1 as size_t would be huge and skip the check, whereas an error must
  // leave the whole array unwritten.
  for (size_t i = static_cast<size_t>(n < 0 ? 0 : n); i < objs.size(); i++)
    if (objs[i] != reinterpret_cast<plix_obj_t>(0x1))
      out += " !written past the result";
  return out;
}

// The marker differs from null, so a null stored past the result is noticed too. It is only
// compared there, not followed.
std::vector<plix_obj_t> sentinel_array(size_t n)
{
  return std::vector<plix_obj_t>(n, reinterpret_cast<plix_obj_t>(0x1));
}

TEST_F(Queries, LevelsAndOutOfRangeDepths)
{
  load("sockets:2 cores:2 procs:2");
  EXPECT_EQ(plix_get_depth_nbobjs(ctx, 0), 1u);
  EXPECT_EQ(obj(0, 0)->type, PLIX_OBJ_SYSTEM);
  struct Case {
    unsigned depth;
    int type;
    unsigned nbobjs;
  } cases[] = {
      {0, PLIX_OBJ_SYSTEM, 1},      {1, PLIX_OBJ_SOCKET, 2},       {2, PLIX_OBJ_CORE, 4},
      {3, PLIX_OBJ_PROC, 8},        {4, PLIX_OBJ_TYPE_NONE, 0},    {127, PLIX_OBJ_TYPE_NONE, 0},
      {128, PLIX_OBJ_TYPE_NONE, 0}, {1000, PLIX_OBJ_TYPE_NONE, 0}, {UINT_MAX, PLIX_OBJ_TYPE_NONE, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.depth);
    EXPECT_EQ(static_cast<int>(plix_get_depth_type(ctx, c.depth)), c.type);
    EXPECT_EQ(plix_get_depth_nbobjs(ctx, c.depth), c.nbobjs);
    for (unsigned i = 0; i < c.nbobjs; i++) {
      ASSERT_NE(obj(c.depth, i), nullptr);
      EXPECT_EQ(obj(c.depth, i)->depth, c.depth);
      EXPECT_EQ(obj(c.depth, i)->logical_index, i);
    }
    // On a level that does not exist nbobjs is 0, so this asks for index 0 and still expects null.
    EXPECT_EQ(obj(c.depth, c.nbobjs), nullptr);
    EXPECT_EQ(obj(c.depth, c.nbobjs + 1), nullptr);
    EXPECT_EQ(obj(c.depth, UINT_MAX), nullptr);
  }
}

TEST_F(Queries, TypeDepths)
{
  // The two cache levels take depths 2 and 3, which pushes cores to 4 and processors to 5 and
  // leaves the cache type without a single depth.
  load("sockets:2 caches:2 caches:2 cores:1 procs:1");
  struct Case {
    int type;
    int depth;
  } cases[] = {
      {PLIX_OBJ_SYSTEM, 0},
      {PLIX_OBJ_SOCKET, 1},
      {PLIX_OBJ_CACHE, PLIX_TYPE_DEPTH_MULTIPLE},
      {PLIX_OBJ_CORE, 4},
      {PLIX_OBJ_PROC, 5},
      {PLIX_OBJ_MACHINE, PLIX_TYPE_DEPTH_UNKNOWN},
      {PLIX_OBJ_NODE, PLIX_TYPE_DEPTH_UNKNOWN},
      {PLIX_OBJ_MISC, PLIX_TYPE_DEPTH_UNKNOWN},
      // Values outside the types.
      {8, PLIX_TYPE_DEPTH_UNKNOWN},
      {100, PLIX_TYPE_DEPTH_UNKNOWN},
      {-1, PLIX_TYPE_DEPTH_UNKNOWN},
      {INT_MIN, PLIX_TYPE_DEPTH_UNKNOWN},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    unsigned depth = plix_get_type_depth(ctx, static_cast<plix_obj_type_t>(c.type));
    EXPECT_EQ(static_cast<int>(depth), c.depth);
  }
}

TEST_F(Queries, ClosestObjectsRingByRing)
{
  // Rings widen with each ancestor. From P#6, P#7 shares the core, P#4 and P#5 share the socket,
  // and with max 4 only P#0 of the other socket still fits.
  load("sockets:2 cores:2 procs:2");
  struct Case {
    unsigned depth, index;
    int max;
    std::string expected;
  } cases[] = {
      {2, 0, 3, "Core#1{2-3} Core#2{4-5} Core#3{6-7}"},
      {2, 1, 3, "Core#0{0-1} Core#2{4-5} Core#3{6-7}"},
      {2, 2, 3, "Core#3{6-7} Core#0{0-1} Core#1{2-3}"},
      {2, 3, 10, "Core#2{4-5} Core#0{0-1} Core#1{2-3}"},
      {2, 0, 1, "Core#1{2-3}"},
      {2, 2, 2, "Core#3{6-7} Core#0{0-1}"},
      {3, 0, 10, "P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} P#6{6} P#7{7}"},
      {3, 6, 4, "P#7{7} P#4{4} P#5{5} P#0{0}"},
      {1, 1, 5, "Socket#0{0-3}"},
      {2, 0, 0, ""},
      {2, 0, -1, ""},
      {2, 0, INT_MIN, ""},
      {0, 0, 5, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + ":" + std::to_string(c.index) + " max " + std::to_string(c.max));
    // Twelve entries are more than the seven other processors, so even the longest result leaves
    // markers to check.
    auto out = sentinel_array(12);
    int n = plix_get_closest_objs(ctx, obj(c.depth, c.index), out.data(), c.max);
    EXPECT_EQ(labels(out, n), c.expected);
  }
}

TEST_F(Queries, ClosestObjectsSkipAncestorsThatAddNoProcessor)
{
  // With one processor per core, the core above P#0 brings no new candidate. The socket then adds
  // P#1, and the root adds P#2 and P#3.
  load("sockets:2 cores:2 procs:1");
  auto out = sentinel_array(8);
  int n = plix_get_closest_objs(ctx, obj(3, 0), out.data(), 8);
  EXPECT_EQ(labels(out, n), "P#1{1} P#2{2} P#3{3}");
}

TEST(QueriesClosest, EmptyCandidatesAreNeverReported)
{
  Context ctx;
  ASSERT_EQ(ctx.load_with([](plix_topology_t t) {
    plix_setup_proc_level(t, 4, nullptr);
    add(t, PLIX_OBJ_NODE, 0, cpu_range(0, 1));
    add(t, PLIX_OBJ_NODE, 1, cpu_range(2, 3));
    // This node has no processors. It must be left out although the array has room for it.
    add(t, PLIX_OBJ_NODE, 2, cpus({}));
  }),
            0);
  plix_obj_t node0 = plix_get_obj_by_depth(ctx, 1, 0);
  // Confirms that depth 1, index 0 is the intended node before it serves as the starting point.
  ASSERT_EQ(label(node0), "Node#0{0-1}");
  auto out = sentinel_array(4);
  int n = plix_get_closest_objs(ctx, node0, out.data(), 4);
  EXPECT_EQ(labels(out, n), "Node#1{2-3}");
}

TEST_F(Queries, CpusetCovers)
{
  // Covers use the largest objects that fit wholly inside the set: 0-4 takes all of Socket#0, but
  // only P#4 of Core#2, since processor 5 is not in the set.
  load("sockets:2 cores:2 procs:2");
  const plix_cpuset_t root_set = obj(0, 0)->cpuset;
  struct Case {
    const char *name;
    plix_cpuset_t set;
    int max;
    // The number of objects written, cut off at max, or -1 when the set reaches beyond the root,
    // which is decided before max is looked at.
    int ret;
    std::string expected;
  } cases[] = {
      {"the root's own set", root_set, 4, 1, "System{0-7}"},
      {"one socket's set", cpu_range(4, 7), 4, 1, "Socket#1{4-7}"},
      {"one core on each socket", cpus({0, 1, 4, 5}), 4, 2, "Core#0{0-1} Core#2{4-5}"},
      {"a socket and a processor", cpu_range(0, 4), 4, 2, "Socket#0{0-3} P#4{4}"},
      {"a single processor", cpus({3}), 4, 1, "P#3{3}"},
      {"three objects, room for two", cpus({0, 2, 4}), 2, 2, "P#0{0} P#2{2}"},
      {"three objects, room for three", cpus({0, 2, 4}), 3, 3, "P#0{0} P#2{2} P#4{4}"},
      {"exactly max objects", cpus({1, 3, 5, 7}), 4, 4, "P#1{1} P#3{3} P#5{5} P#7{7}"},
      {"max 1 with two needed", cpus({0, 1, 4, 5}), 1, 1, "Core#0{0-1}"},
      {"a processor beyond the root", cpus({8}), 4, -1, ""},
      {"partly beyond the root", cpus({0, 1023}), 4, -1, ""},
      {"max 0", cpus({0}), 0, 0, ""},
      {"negative max", cpus({0}), -3, 0, ""},
      {"beyond the root wins over max 0", cpus({9}), 0, -1, ""},
      {"the empty set", cpus({}), 4, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto out = sentinel_array(6);
    int n = plix_get_cpuset_objs(ctx, &c.set, out.data(), c.max);
    // The count needs its own check, because labels() gives the same empty text for 0 and -1.
    EXPECT_EQ(n, c.ret);
    EXPECT_EQ(labels(out, n), c.expected);
  }
}

TEST_F(Queries, CoverPrefersTheHighestObjectOfEqualSets)
{
  // With one core per socket, Socket#0 and Core#0 both hold 0-1, and the socket is expected as the
  // higher of the two.
  load("sockets:2 cores:1 procs:2");
  const plix_cpuset_t set = cpu_range(0, 1);
  auto out = sentinel_array(3);
  int n = plix_get_cpuset_objs(ctx, &set, out.data(), 3);
  EXPECT_EQ(labels(out, n), "Socket#0{0-1}");

  Context ctx2;
  ASSERT_EQ(plix_topology_set_synthetic(ctx2, "sockets:2 cores:2 procs:1"), 0);
  ASSERT_EQ(ctx2.load(), 0);
  // One processor from each socket, so no socket fits. Each core has the same set as its
  // processor, and the core is reported.
  const plix_cpuset_t two = cpus({0, 2});
  auto out2 = sentinel_array(3);
  int n2 = plix_get_cpuset_objs(ctx2, &two, out2.data(), 3);
  EXPECT_EQ(labels(out2, n2), "Core#0{0} Core#2{2}");
}

TEST_F(Queries, QueriesOnTheIrregularTree)
{
  plix_test::EnvGuard check("PLIX_DEBUG_CHECK");
  // Cleared before the load below, so that a value from the surrounding environment plays no part
  // in it.
  check.unset();
  Context irregular;
  ASSERT_EQ(irregular.load_with([](plix_topology_t t) {
    plix_setup_proc_level(t, 3, nullptr);
    add(t, PLIX_OBJ_CORE, 0, cpus({0}));
    add(t, PLIX_OBJ_CORE, 1, cpus({1}));
    add(t, PLIX_OBJ_CORE, 2, cpus({2}));
    // The socket takes in cores 0 and 1 only, leaving core 2 outside any socket and the tree
    // uneven.
    add(t, PLIX_OBJ_SOCKET, 0, cpu_range(0, 1));
  }),
            0);
  // Cores lie on more than one level here, so the type has no single depth, while each depth asked
  // for below still reports one type.
  EXPECT_EQ(static_cast<int>(plix_get_type_depth(irregular, PLIX_OBJ_CORE)), PLIX_TYPE_DEPTH_MULTIPLE);
  EXPECT_EQ(plix_get_depth_type(irregular, 1), PLIX_OBJ_CORE);
  EXPECT_EQ(plix_get_depth_type(irregular, 3), PLIX_OBJ_SOCKET);
  // The socket also holds processor 0 and cannot be used, so the cover joins a core inside it with
  // the one outside.
  const plix_cpuset_t set = cpu_range(1, 2);
  auto out = sentinel_array(4);
  int n = plix_get_cpuset_objs(irregular, &set, out.data(), 4);
  EXPECT_EQ(labels(out, n), "Core#1{1} Core#2{2}");
}

} // namespace
