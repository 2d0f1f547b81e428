// Insertion of objects below the root by set inclusion and type order, and
// the creation of the processor level.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/internal.h"
#include "tree_builder.h"

namespace {

using plix_test::add;
using plix_test::Context;
using plix_test::cpu_range;
using plix_test::cpus;
using plix_test::tree;

// One object to insert, as a back end would hand it over.
struct Obj {
  // The tests fill this struct with positional brace lists, so the order of the fields matters.
  plix_obj_type_t type;
  // The caches in these tests use -1, and their labels then show no number.
  int os_index;
  plix_cpuset_t set;
  unsigned depth = 0; // cache or Misc depth
  // Zero stands for an unknown cache size, which a duplicate may have without conflicting with a
  // known one.
  unsigned memory_kB = 0;
};

// Inserts strictly in vector order, which is what the order tests vary. Nothing is loaded
// afterwards, so the tree read later is the work of insertion alone.
void insert_all(plix_topology_t topology, const std::vector<Obj> &objs)
{
  for (const auto &o : objs)
    add(topology, o.type, o.os_index, o.set, o.depth, o.memory_kB);
}

// The tree below the root of a fresh context after inserting objs, with
// what insertion wrote on standard error.
struct Result {
  std::string tree;
  std::string err;
};

// Builds a context, applies the optional settings, inserts, and returns plain strings that outlive
// the context. configure runs before the first insertion, so its settings apply to every object in
// objs.
Result insert_into_fresh(const std::vector<Obj> &objs,
                         const std::function<void(plix_topology_t)> &configure = nullptr)
{
  Context ctx;
  if (configure)
    configure(ctx);
  // Capture starts after configure, so err holds only what insertion prints. gtest allows one
  // stderr capture at a time, so it has to be ended before the next call of this helper.
  testing::internal::CaptureStderr();
  insert_all(ctx, objs);
  Result r;
  r.err = testing::internal::GetCapturedStderr();
  r.tree = tree(ctx.get());
  return r;
}

// Before any load the root already spans the full range of processor numbers, 0 to 1023. Expected
// trees start with this prefix and add the children in brackets.
const std::string root = "System{0-1023}";

// Pairs of objects are inserted in both orders and must nest the same way. A larger set goes
// outside a smaller one, and for equal sets the type decides, then the depth: L2 goes above L1,
// and Misc2 above Misc1.
TEST(Insertion, OrderIndependentTrees)
{
  const Obj socket01{PLIX_OBJ_SOCKET, 0, cpu_range(0, 1)};
  const Obj core0{PLIX_OBJ_CORE, 0, cpus({0})};
  const Obj node03{PLIX_OBJ_NODE, 0, cpu_range(0, 3)};
  const Obj socket03{PLIX_OBJ_SOCKET, 0, cpu_range(0, 3)};
  const Obj l2{PLIX_OBJ_CACHE, -1, cpu_range(0, 1), 2, 256};
  const Obj l1{PLIX_OBJ_CACHE, -1, cpu_range(0, 1), 1, 32};
  const Obj misc2{PLIX_OBJ_MISC, 1, cpu_range(0, 7), 2};
  const Obj misc1{PLIX_OBJ_MISC, 2, cpu_range(0, 7), 1};
  const Obj node07{PLIX_OBJ_NODE, 0, cpu_range(0, 7)};
  const Obj machine07{PLIX_OBJ_MACHINE, 0, cpu_range(0, 7)};

  // In the last case Core#0{0} already sits below the socket when L1{0-1} arrives. The cache
  // descends into the socket, takes the core as its child and becomes the socket's only direct
  // child.
  struct Case {
    const char *name;
    std::vector<Obj> objs;
    std::string expected;
  } cases[] = {
      {"socket then core", {socket01, core0}, root + "[Socket#0{0-1}[Core#0{0}]]"},
      {"core then socket", {core0, socket01}, root + "[Socket#0{0-1}[Core#0{0}]]"},
      {"node then equal socket", {node03, socket03}, root + "[Node#0{0-3}[Socket#0{0-3}]]"},
      {"socket then equal node", {socket03, node03}, root + "[Node#0{0-3}[Socket#0{0-3}]]"},
      {"L2 then equal L1", {l2, l1}, root + "[L2{0-1}[L1{0-1}]]"},
      {"L1 then equal L2", {l1, l2}, root + "[L2{0-1}[L1{0-1}]]"},
      {"misc depths", {misc1, misc2}, root + "[Misc2#1{0-7}[Misc1#2{0-7}]]"},
      {"misc depths reversed", {misc2, misc1}, root + "[Misc2#1{0-7}[Misc1#2{0-7}]]"},
      {"misc between machine and node",
       {node07, misc1, machine07},
       root + "[Machine#0{0-7}[Misc1#2{0-7}[Node#0{0-7}]]]"},
      {"core between socket and cache takes nothing",
       {socket03, core0, l1},
       root + "[Socket#0{0-3}[L1{0-1}[Core#0{0}]]]"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Result r = insert_into_fresh(c.objs);
    EXPECT_EQ(r.tree, c.expected);
    // Even when a new object has to be slipped between a parent and its existing children, a legal
    // insertion prints nothing.
    EXPECT_EQ(r.err, "");
  }
}

// All nine objects cover only processor 5, so inclusion cannot tell them apart and the nesting
// rests on type and depth alone. The chain below is listed from outermost to innermost.
TEST(Insertion, EqualSetsFollowTheTypeOrderInAnyInsertionOrder)
{
  const plix_cpuset_t set = cpus({5});
  std::vector<Obj> chain = {
      {PLIX_OBJ_MACHINE, 0, set},   {PLIX_OBJ_MISC, 0, set, 1},   {PLIX_OBJ_NODE, 0, set},
      {PLIX_OBJ_SOCKET, 0, set},    {PLIX_OBJ_CACHE, -1, set, 3}, {PLIX_OBJ_CACHE, -1, set, 2},
      {PLIX_OBJ_CACHE, -1, set, 1}, {PLIX_OBJ_CORE, 0, set},      {PLIX_OBJ_PROC, 5, set},
  };
  const std::string expected =
      root + "[Machine#0{5}[Misc1#0{5}[Node#0{5}[Socket#0{5}[L3{5}[L2{5}[L1{5}[Core#0{5}[P#5{5}]]]]]]]]]";
  // The fixed seed makes the shuffles repeat from run to run with the same standard library, so a
  // failing round can be reproduced.
  std::mt19937 rng(7);
  std::vector<Obj> order = chain;
  // Round 0 inserts from the outside in, round 1 from the inside out, and the other 58 rounds use
  // shuffled orders, each shuffled from the one before.
  for (int round = 0; round < 60; round++) {
    if (round == 1)
      std::reverse(order.begin(), order.end());
    else if (round > 1)
      std::shuffle(order.begin(), order.end(), rng);
    // Writes the order as type:depth pairs for the failure trace. The depth is needed because the
    // three caches share one type.
    std::string names;
    for (const auto &o : order)
      names += std::to_string(o.type) + ":" + std::to_string(o.depth) + " ";
    SCOPED_TRACE(names);
    Result r = insert_into_fresh(order);
    EXPECT_EQ(r.tree, expected);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Insertion, RandomInsertionOrdersOfARegularTreeGiveOneTree)
{
  // 2 sockets x 2 caches x 2 cores x 2 processors.
  std::vector<Obj> objs;
  // Every number is derived from the loop counters. For s = 1, c = 1, k = 1, base is 12 and cb is
  // 14, which gives Core#7{14-15} with processors 14 and 15. In total 30 objects are inserted.
  for (unsigned s = 0; s < 2; s++) {
    objs.push_back({PLIX_OBJ_SOCKET, static_cast<int>(s), cpu_range(8 * s, 8 * s + 7)});
    for (unsigned c = 0; c < 2; c++) {
      unsigned base = 8 * s + 4 * c;
      objs.push_back({PLIX_OBJ_CACHE, -1, cpu_range(base, base + 3), 2, 1024});
      for (unsigned k = 0; k < 2; k++) {
        unsigned cb = base + 2 * k;
        objs.push_back({PLIX_OBJ_CORE, static_cast<int>(cb / 2), cpu_range(cb, cb + 1)});
        objs.push_back({PLIX_OBJ_PROC, static_cast<int>(cb), cpus({cb})});
        objs.push_back({PLIX_OBJ_PROC, static_cast<int>(cb + 1), cpus({cb + 1})});
      }
    }
  }
  // The expected text is built by the same loops, not taken from a first run, so a wrong tree that
  // is merely stable would still fail. Siblings after the first get a leading space, matching the
  // output of tree.
  std::string expected = root + "[";
  for (unsigned s = 0; s < 2; s++) {
    auto r = [](unsigned a, unsigned b) { return "{" + std::to_string(a) + "-" + std::to_string(b) + "}"; };
    expected += (s ? " Socket#1" : "Socket#0") + r(8 * s, 8 * s + 7) + "[";
    for (unsigned c = 0; c < 2; c++) {
      unsigned base = 8 * s + 4 * c;
      // No number follows L2 because the caches carry os_index -1.
      expected += (c ? " L2" : "L2") + r(base, base + 3) + "[";
      for (unsigned k = 0; k < 2; k++) {
        unsigned cb = base + 2 * k;
        expected += (k ? " Core#" : "Core#") + std::to_string(cb / 2) + r(cb, cb + 1) + "[P#" +
                    std::to_string(cb) + "{" + std::to_string(cb) + "} P#" + std::to_string(cb + 1) + "{" +
                    std::to_string(cb + 1) + "}]";
      }
      expected += "]";
    }
    expected += "]";
  }
  expected += "]";
  // The parents-first order is checked before any shuffle, which separates a plain nesting error
  // from one that depends on order.
  EXPECT_EQ(insert_into_fresh(objs).tree, expected);
  std::mt19937 rng(99);
  for (int round = 0; round < 30; round++) {
    std::shuffle(objs.begin(), objs.end(), rng);
    Result r = insert_into_fresh(objs);
    EXPECT_EQ(r.tree, expected) << "round " << round;
    EXPECT_EQ(r.err, "");
  }
}

// Thread siblings numbered k and k + 4, as the kernel often numbers them:
// sets that span the socket's range still find their one place.
TEST(Insertion, RandomInsertionOrdersOfAnInterleavedTreeGiveOneTree)
{
  // Core k holds processors k and k + 4. Core#0{0,4} and Core#1{1,5} overlap as ranges but share
  // no processor, so comparing only first and last processors would wrongly see a conflict.
  std::vector<Obj> objs = {{PLIX_OBJ_SOCKET, 0, cpu_range(0, 7)}};
  std::string expected = root + "[Socket#0{0-7}[";
  // Cores come out in the order of k, because k is the lowest processor of each core's set.
  for (unsigned k = 0; k < 4; k++) {
    objs.push_back({PLIX_OBJ_CORE, static_cast<int>(k), cpus({k, k + 4})});
    objs.push_back({PLIX_OBJ_PROC, static_cast<int>(k), cpus({k})});
    objs.push_back({PLIX_OBJ_PROC, static_cast<int>(k + 4), cpus({k + 4})});
    expected += (k ? " Core#" : "Core#") + std::to_string(k) + "{" + std::to_string(k) + "," +
                std::to_string(k + 4) + "}[P#" + std::to_string(k) + "{" + std::to_string(k) + "} P#" +
                std::to_string(k + 4) + "{" + std::to_string(k + 4) + "}]";
  }
  expected += "]]";
  EXPECT_EQ(insert_into_fresh(objs).tree, expected);
  std::mt19937 rng(7);
  for (int round = 0; round < 30; round++) {
    std::shuffle(objs.begin(), objs.end(), rng);
    Result r = insert_into_fresh(objs);
    EXPECT_EQ(r.tree, expected) << "round " << round;
    EXPECT_EQ(r.err, "");
  }
}

TEST(Insertion, SiblingsEndOrderedByFirstProcessor)
{
  // Siblings are sorted by the lowest processor of their set, not by number, size or arrival.
  // Node#0{0,2} takes P#0 and P#2 and stands before P#1 because it starts at 0. Empty sets have no
  // lowest processor, so they come last, in insertion order.
  struct Case {
    const char *name;
    std::vector<Obj> objs;
    std::string expected;
  } cases[] = {
      {"processors 3 1 2 0",
       {{PLIX_OBJ_PROC, 3, cpus({3})},
        {PLIX_OBJ_PROC, 1, cpus({1})},
        {PLIX_OBJ_PROC, 2, cpus({2})},
        {PLIX_OBJ_PROC, 0, cpus({0})}},
       root + "[P#0{0} P#1{1} P#2{2} P#3{3}]"},
      {"across words",
       {{PLIX_OBJ_PROC, 1000, cpus({1000})},
        {PLIX_OBJ_PROC, 33, cpus({33})},
        {PLIX_OBJ_PROC, 31, cpus({31})},
        {PLIX_OBJ_PROC, 64, cpus({64})}},
       root + "[P#31{31} P#33{33} P#64{64} P#1000{1000}]"},
      {"new object takes a run of children in the middle",
       {{PLIX_OBJ_PROC, 0, cpus({0})},
        {PLIX_OBJ_PROC, 3, cpus({3})},
        {PLIX_OBJ_PROC, 1, cpus({1})},
        {PLIX_OBJ_PROC, 2, cpus({2})},
        {PLIX_OBJ_CORE, 0, cpu_range(1, 2)}},
       root + "[P#0{0} Core#0{1-2}[P#1{1} P#2{2}] P#3{3}]"},
      {"new object takes scattered children",
       {{PLIX_OBJ_PROC, 0, cpus({0})},
        {PLIX_OBJ_PROC, 1, cpus({1})},
        {PLIX_OBJ_PROC, 2, cpus({2})},
        {PLIX_OBJ_PROC, 3, cpus({3})},
        {PLIX_OBJ_NODE, 0, cpus({0, 2})}},
       root + "[Node#0{0,2}[P#0{0} P#2{2}] P#1{1} P#3{3}]"},
      {"object between two existing siblings",
       {{PLIX_OBJ_CORE, 0, cpu_range(0, 1)},
        {PLIX_OBJ_CORE, 2, cpu_range(4, 5)},
        {PLIX_OBJ_CORE, 1, cpu_range(2, 3)}},
       root + "[Core#0{0-1} Core#1{2-3} Core#2{4-5}]"},
      {"interleaved sets are ordered by their first processor",
       {{PLIX_OBJ_CORE, 1, cpus({1, 7})}, {PLIX_OBJ_CORE, 0, cpus({0, 9})}, {PLIX_OBJ_CORE, 2, cpus({2, 3})}},
       root + "[Core#0{0,9} Core#1{1,7} Core#2{2-3}]"},
      {"empty set goes last",
       {{PLIX_OBJ_SOCKET, 0, cpus({})}, {PLIX_OBJ_PROC, 1, cpus({1})}, {PLIX_OBJ_PROC, 0, cpus({0})}},
       root + "[P#0{0} P#1{1} Socket#0{}]"},
      {"second empty set goes after the first",
       {{PLIX_OBJ_NODE, 0, cpus({})}, {PLIX_OBJ_NODE, 1, cpus({})}, {PLIX_OBJ_PROC, 4, cpus({4})}},
       root + "[P#4{4} Node#0{} Node#1{}]"},
      {"an empty object takes no child",
       {{PLIX_OBJ_PROC, 0, cpus({0})}, {PLIX_OBJ_MACHINE, 0, cpus({})}},
       root + "[P#0{0} Machine#0{}]"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Insertion alone must leave the siblings sorted, since no load runs that could reorder them
    // afterwards.
    Result r = insert_into_fresh(c.objs);
    EXPECT_EQ(r.tree, c.expected);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Insertion, RefusedObjectsLeaveTheTreeUnchanged)
{
  // The base trees are inserted first and are valid, so each refusal below is caused by the extra
  // objects alone.
  const std::vector<Obj> two_sockets = {
      {PLIX_OBJ_SOCKET, 0, cpu_range(0, 1)}, {PLIX_OBJ_SOCKET, 1, cpu_range(2, 3)},
      {PLIX_OBJ_PROC, 0, cpus({0})},         {PLIX_OBJ_PROC, 1, cpus({1})},
      {PLIX_OBJ_PROC, 2, cpus({2})},         {PLIX_OBJ_PROC, 3, cpus({3})},
  };
  const std::vector<Obj> one_socket_two_cores = {
      {PLIX_OBJ_SOCKET, 0, cpu_range(0, 3)},
      {PLIX_OBJ_CORE, 0, cpu_range(0, 1)},
      {PLIX_OBJ_CORE, 1, cpu_range(2, 3)},
  };
  // One such line is expected per object that partly overlaps an existing one. In the case with
  // two intersections, L1{1-2} cuts across both cores and Node{3-4} cuts across the socket, hence
  // the message twice.
  const std::string intersection = "object intersection without inclusion!\n";
  // Duplicates and ignored types are dropped silently, so their err is empty. Core{1-2} would
  // cross both sockets, yet it prints nothing when cores are ignored: the type has to be ruled out
  // before its set is compared.
  struct Case {
    const char *name;
    // A reference, not a copy, so the base vectors must outlive the table.
    const std::vector<Obj> &base;
    std::vector<Obj> extra;
    std::string err;
    std::function<void(plix_topology_t)> configure;
  } cases[] = {
      {"intersection at the root", two_sockets, {{PLIX_OBJ_CORE, 0, cpu_range(1, 2)}}, intersection, nullptr},
      {"intersection that also contains a sibling",
       two_sockets,
       {{PLIX_OBJ_CACHE, -1, cpu_range(0, 2), 3}},
       intersection,
       nullptr},
      {"intersection with the last sibling only",
       two_sockets,
       {{PLIX_OBJ_MISC, 0, cpu_range(3, 9), 1}},
       intersection,
       nullptr},
      {"intersection below a socket",
       one_socket_two_cores,
       {{PLIX_OBJ_CACHE, -1, cpu_range(1, 2), 1}},
       intersection,
       nullptr},
      {"two intersections",
       one_socket_two_cores,
       {{PLIX_OBJ_CACHE, -1, cpu_range(1, 2), 1}, {PLIX_OBJ_NODE, 0, cpu_range(3, 4)}},
       intersection + intersection,
       nullptr},
      {"duplicate socket", two_sockets, {{PLIX_OBJ_SOCKET, 1, cpu_range(2, 3)}}, "", nullptr},
      {"duplicate processor", two_sockets, {{PLIX_OBJ_PROC, 2, cpus({2})}}, "", nullptr},
      {"duplicate cache with one size unknown",
       one_socket_two_cores,
       {{PLIX_OBJ_CACHE, -1, cpu_range(0, 1), 1, 0}, {PLIX_OBJ_CACHE, -1, cpu_range(0, 1), 1, 64}},
       "",
       [](plix_topology_t t) { add(t, PLIX_OBJ_CACHE, -1, cpu_range(0, 1), 1, 64); }},
      {"misc ignored always",
       two_sockets,
       {{PLIX_OBJ_MISC, 0, cpu_range(0, 3), 1}},
       "",
       [](plix_topology_t t) { plix_topology_ignore_type(t, PLIX_OBJ_MISC); }},
      {"socket ignored always",
       two_sockets,
       {{PLIX_OBJ_SOCKET, 5, cpu_range(4, 5)}},
       "",
       [](plix_topology_t t) { plix_topology_ignore_type(t, PLIX_OBJ_SOCKET); }},
      {"core ignored always, even when it would intersect",
       two_sockets,
       {{PLIX_OBJ_CORE, 0, cpu_range(1, 2)}},
       "",
       [](plix_topology_t t) { plix_topology_ignore_type(t, PLIX_OBJ_CORE); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx;
    insert_all(ctx, c.base);
    // configure runs after the base is inserted, so ignoring sockets leaves the two existing ones
    // in place and affects only the extra object. In the duplicate cache case it adds the L1 of 64
    // kB that both extras then match.
    if (c.configure)
      c.configure(ctx);
    // Taken after configure, because configure may itself add an object, and before capture
    // starts.
    const std::string before = tree(ctx.get());
    testing::internal::CaptureStderr();
    insert_all(ctx, c.extra);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    // Comparing the whole tree also catches a refused object that took children or moved siblings
    // before it was turned down.
    EXPECT_EQ(tree(ctx.get()), before);
  }
}

// Unlike a type that is ignored always, one ignored with its structure kept is not turned away at
// insertion. Both the cache and the Misc object enter the tree here.
TEST(Insertion, KeepStructureTypesAreInserted)
{
  Result r = insert_into_fresh({{PLIX_OBJ_CACHE, -1, cpu_range(0, 1), 1}, {PLIX_OBJ_MISC, 0, cpus({0}), 1}},
                               [](plix_topology_t t) { plix_topology_ignore_all_keep_structure(t); });
  EXPECT_EQ(r.tree, root + "[L1{0-1}[Misc1#0{0}]]");
}

TEST(Insertion, ObjectIncludedInTwoSiblingsIsRefused)
{
  // Only an inconsistent tree lets an object fall inside two siblings:
  // load a regular tree, then widen one socket over the other.
  Context ctx;
  ASSERT_EQ(plix_topology_set_synthetic(ctx, "sockets:2 procs:2"), 0);
  ASSERT_EQ(ctx.load(), 0);
  plix_obj_t socket1 = plix_get_obj_by_depth(ctx, 1, 1);
  // The next lines dereference the socket, so a missing one has to end the test here.
  ASSERT_NE(socket1, nullptr);
  const plix_cpuset_t saved = socket1->cpuset;
  // Socket#1 grows from {2-3} to {1-3} while Socket#0 stays {0-1}, so processor 1 now lies in
  // both. Writing the field directly bypasses insertion, which would refuse such an overlap.
  socket1->cpuset = cpu_range(1, 3);
  // Taken after the widening, so the comparison shows only the effect of the refused core.
  const std::string before = tree(ctx.get());

  testing::internal::CaptureStderr();
  add(ctx, PLIX_OBJ_CORE, 0, cpus({1}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "object included in several different objects!\n");
  EXPECT_EQ(tree(ctx.get()), before);
  // The original set has to be restored before the consistency check, which then confirms that the
  // refusal left no damage in the loaded tree.
  socket1->cpuset = saved;
  EXPECT_TRUE(plix_test::loaded_consistently(ctx));
}

// Two objects of the same type with equal sets count as duplicates, and their remaining data must
// agree. gtest runs each statement in a child process, so the abort does not end the test program,
// and looks for "Assertion" in what the child printed on stderr.
TEST(InsertionDeathTest, DuplicatesThatDisagreeAbort)
{
  EXPECT_DEATH(
      {
        Context ctx;
        add(ctx, PLIX_OBJ_SOCKET, 0, cpu_range(0, 1));
        add(ctx, PLIX_OBJ_SOCKET, 1, cpu_range(0, 1));
      },
      "Assertion");
  // The sizes 256 and 512 are both known and differ. A size of 0 beside a known one is accepted in
  // the refusal table above.
  EXPECT_DEATH(
      {
        Context ctx;
        add(ctx, PLIX_OBJ_CACHE, -1, cpu_range(0, 1), 2, 256);
        add(ctx, PLIX_OBJ_CACHE, -1, cpu_range(0, 1), 2, 512);
      },
      "Assertion");
}

// Creates the processors in a fresh context and returns the resulting tree. A null online means no
// set is given. The checks are EXPECT, since gtest's ASSERT macros cannot be used in a function
// that returns a value.
std::string proc_level(unsigned nb, const plix_cpuset_t *online)
{
  Context ctx;
  // The function works on a copy, so comparing it with the caller's set afterwards shows whether
  // the call altered its input.
  plix_cpuset_t copy;
  if (online)
    copy = *online;
  testing::internal::CaptureStderr();
  plix_setup_proc_level(ctx, nb, online ? &copy : nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
  if (online) {
    EXPECT_TRUE(plix_cpuset_isequal(&copy, online)) << "the online set was changed";
  }
  return tree(ctx.get());
}

TEST(ProcLevel, CreatesOneProcessorPerNumber)
{
  // The table stores pointers to these sets, so they must stay alive until the loop ends.
  const plix_cpuset_t odd = cpus({1, 3, 5, 7});
  const plix_cpuset_t high = cpus({1000, 1023});
  const plix_cpuset_t none = cpus({});
  // nb is an upper limit, and the online set chooses the numbers. Three from {1,3,5,7} gives 1, 3
  // and 5, not 0 to 2, while asking for 10 stops after the four that exist. Without a set,
  // numbering runs from 0.
  struct Case {
    const char *name;
    unsigned nb;
    const plix_cpuset_t *online;
    std::string expected;
  } cases[] = {
      {"four without online set", 4, nullptr, root + "[P#0{0} P#1{1} P#2{2} P#3{3}]"},
      {"zero processors", 0, nullptr, root},
      {"three of an online set", 3, &odd, root + "[P#1{1} P#3{3} P#5{5}]"},
      {"the whole online set", 4, &odd, root + "[P#1{1} P#3{3} P#5{5} P#7{7}]"},
      {"online set runs out", 10, &odd, root + "[P#1{1} P#3{3} P#5{5} P#7{7}]"},
      {"online set at the top of the range", 5, &high, root + "[P#1000{1000} P#1023{1023}]"},
      {"empty online set", 3, &none, root},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(proc_level(c.nb, c.online), c.expected);
  }
}

TEST(ProcLevel, NeverGoesBeyondTheSetCapacity)
{
  // 1024 fits the set exactly, 1025 is the first count too large, and 0xffffffff is the largest
  // 32-bit unsigned value, where careless arithmetic would wrap. All of them must give processors
  // 0 to 1023.
  for (unsigned nb : {1024u, 1025u, 5000u, 0xffffffffu}) {
    SCOPED_TRACE(nb);
    Context ctx;
    plix_setup_proc_level(ctx, nb, nullptr);
    // The root can be reached at depth 0 without a load, and its child list already holds the new
    // processors.
    plix_obj_t root_obj = plix_get_obj_by_depth(ctx, 0, 0);
    unsigned n = 0;
    // Starting at -1 makes the first expected number 0. Each processor must then be exactly one
    // above the one before, which rules out gaps, repeats and wrong order.
    int last = -1;
    for (plix_obj_t p = root_obj->first_child; p; p = p->next_sibling, n++) {
      EXPECT_EQ(p->type, PLIX_OBJ_PROC);
      EXPECT_EQ(p->os_index, last + 1);
      last = p->os_index;
    }
    EXPECT_EQ(n, 1024u);
    EXPECT_EQ(last, 1023);
  }
  plix_cpuset_t all;
  // With every processor online, the set itself is what runs out: 2000 are asked for and 1024 are
  // created.
  plix_cpuset_fill(&all);
  Context ctx;
  plix_setup_proc_level(ctx, 2000, &all);
  unsigned n = 0;
  for (plix_obj_t p = plix_get_obj_by_depth(ctx, 0, 0)->first_child; p; p = p->next_sibling)
    n++;
  EXPECT_EQ(n, 1024u);
}

TEST(ProcLevel, FallbackCountIsPositive)
{
  // The count depends on the machine running the test, so only its lower bound can be checked.
  EXPECT_GE(plix_fallback_nbprocessors(), 1u);
}

} // namespace
