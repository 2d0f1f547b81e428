// The load pipeline: restriction of the sets to the processors found,
// removal of empty objects, keep-structure merges, linking, and the levels.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "core/internal.h"
#include "tree_builder.h"

namespace {

using plix_test::add;
using plix_test::Context;
using plix_test::cpu_range;
using plix_test::cpus;
using plix_test::levels;
using plix_test::loaded_consistently;
using plix_test::tree;

// The members are the arguments of one add call. depth comes last with a default, so processors,
// cores and sockets leave it out, while caches and Misc objects give it: a cache over 0-3 with
// depth 2 reads as L2{0-3} in the expected texts.
struct Obj {
  plix_obj_type_t type;
  int os_index;
  plix_cpuset_t set;
  unsigned depth = 0;
};

// The returned discovery adds the objects in list order. It holds its own copy of the list,
// because it runs during the load and again on a later load(), when the argument given here is
// gone.
Context::Discovery inserting(std::vector<Obj> objs)
{
  return [objs](plix_topology_t t) {
    for (const auto &o : objs)
      add(t, o.type, o.os_index, o.set, o.depth);
  };
}

// Both ends belong to the range: procs(0, 7) gives eight processors, procs(0, 0) gives one.
std::vector<Obj> procs(unsigned first, unsigned last)
{
  std::vector<Obj> out;
  for (unsigned p = first; p <= last; p++)
    out.push_back({PLIX_OBJ_PROC, static_cast<int>(p), cpus({p})});
  return out;
}

// The left list is a copy, so the caller's own stays as it was. The right list follows it, and
// that is the order of insertion: in procs(0, 1) + {socket} the processors are there before the
// socket that covers them.
std::vector<Obj> operator+(std::vector<Obj> a, const std::vector<Obj> &b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Two sockets, each with two cores, each with two processors, inserted
// bottom-up as a back end typically does.
std::vector<Obj> worked_example_1()
{
  std::vector<Obj> objs = procs(0, 7);
  for (unsigned c = 0; c < 4; c++)
    objs.push_back({PLIX_OBJ_CORE, static_cast<int>(c), cpu_range(2 * c, 2 * c + 1)});
  objs.push_back({PLIX_OBJ_SOCKET, 0, cpu_range(0, 3)});
  objs.push_back({PLIX_OBJ_SOCKET, 1, cpu_range(4, 7)});
  return objs;
}

// Socket 0 with two cores over processors 0-1, and core 2 over processor 2
// straight below the root.
std::vector<Obj> worked_example_2()
{
  // The socket comes after the two cores it covers, so insertion has to fit it between the root
  // and objects already there. Core 2 is outside its set and stays a child of the root, which puts
  // cores at two distances from the root.
  return procs(0, 2) + std::vector<Obj>{{PLIX_OBJ_CORE, 0, cpus({0})},
                                        {PLIX_OBJ_CORE, 1, cpus({1})},
                                        {PLIX_OBJ_CORE, 2, cpus({2})},
                                        {PLIX_OBJ_SOCKET, 0, cpu_range(0, 1)}};
}

TEST(LoadLevels, RegularTree)
{
  // With the variable unset, a wrong tree is reported by the expectations below and not by an
  // abort from the debug check.
  plix_test::EnvGuard check("PLIX_DEBUG_CHECK");
  check.unset();
  Context ctx;
  ASSERT_EQ(ctx.load_with(inserting(worked_example_1())), 0);
  EXPECT_EQ(ctx->is_loaded, 1);
  EXPECT_EQ(ctx->nb_levels, 4u);
  const unsigned widths[] = {1, 2, 4, 8};
  for (unsigned d = 0; d < 4; d++)
    EXPECT_EQ(ctx->level_nbobjects[d], widths[d]);
  // The index is one past the last object, such as levels[1][2] for the two sockets, so the read
  // relies on these arrays having one slot more than level_nbobjects says.
  for (unsigned d = 1; d < 4; d++)
    EXPECT_EQ(ctx->levels[d][widths[d]], nullptr) << "level " << d << " lacks its NULL slot";
  EXPECT_EQ(ctx->type_depth[PLIX_OBJ_SYSTEM], 0);
  EXPECT_EQ(ctx->type_depth[PLIX_OBJ_SOCKET], 1);
  EXPECT_EQ(ctx->type_depth[PLIX_OBJ_CORE], 2);
  EXPECT_EQ(ctx->type_depth[PLIX_OBJ_PROC], 3);
  for (auto t : {PLIX_OBJ_MACHINE, PLIX_OBJ_NODE, PLIX_OBJ_CACHE, PLIX_OBJ_MISC})
    EXPECT_EQ(ctx->type_depth[t], PLIX_TYPE_DEPTH_UNKNOWN) << t;

  // Cores 1 and 2 are neighbours on level 2 under different sockets. Core 1 is the second and last
  // child of socket 0, so its cousin link leads on to core 2 while its next_sibling is null.
  plix_obj_t core1 = ctx->levels[2][1];
  plix_obj_t core2 = ctx->levels[2][2];
  EXPECT_EQ(core1->os_index, 1);
  EXPECT_EQ(core1->next_cousin, core2);
  EXPECT_EQ(core2->prev_cousin, core1);
  EXPECT_EQ(core1->logical_index, 1u);
  EXPECT_EQ(core1->sibling_rank, 1u);
  EXPECT_EQ(core1->father, ctx->levels[1][0]);
  EXPECT_EQ(core2->father, ctx->levels[1][1]);
  EXPECT_EQ(core1->next_sibling, nullptr);
  // Processor 5 is the second child of core 2, yet its logical_index is 5: that index runs along
  // the whole level and not within a father.
  plix_obj_t proc5 = ctx->levels[3][5];
  EXPECT_EQ(proc5->os_index, 5);
  EXPECT_EQ(proc5->depth, 3u);
  EXPECT_EQ(proc5->logical_index, 5u);
  EXPECT_EQ(proc5->arity, 0u);
  EXPECT_EQ(proc5->children, nullptr);
  plix_obj_t root = ctx->levels[0][0];
  EXPECT_EQ(root->arity, 2u);
  EXPECT_EQ(root->last_child, ctx->levels[1][1]);
  EXPECT_EQ(plix_test::cpu_list(root->cpuset), "0-7");
  EXPECT_TRUE(loaded_consistently(ctx));
}

// Below the root stand Socket#0 and Core#2. The socket holds cores too, so Core#2 goes first and
// has level 1 to itself. P#2 then stands beside the socket, which also holds processors, so it
// takes level 2. The socket follows on level 3, then cores 0-1 and processors 0-1. A level number
// is therefore no measure of the distance to the root.
TEST(LoadLevels, IrregularTreeTakesTheTopObjectThatOthersHoldBelow)
{
  plix_test::EnvGuard check("PLIX_DEBUG_CHECK");
  check.unset();
  Context ctx;
  ASSERT_EQ(ctx.load_with(inserting(worked_example_2())), 0);
  EXPECT_EQ(tree(ctx.get()),
            "System{0-2}[Socket#0{0-1}[Core#0{0}[P#0{0}] Core#1{1}[P#1{1}]] Core#2{2}[P#2{2}]]");
  EXPECT_EQ(levels(ctx),
            "System{0-2} | Core#2{2} | P#2{2} | Socket#0{0-1} | Core#0{0} Core#1{1} | P#0{0} P#1{1}");
  // The socket is a child of the root but on level 3. Cores are on levels 1 and 4, processors on 2
  // and 5, so neither type has a single depth to report.
  EXPECT_EQ(ctx->type_depth[PLIX_OBJ_SYSTEM], 0);
  EXPECT_EQ(ctx->type_depth[PLIX_OBJ_SOCKET], 3);
  EXPECT_EQ(ctx->type_depth[PLIX_OBJ_CORE], PLIX_TYPE_DEPTH_MULTIPLE);
  EXPECT_EQ(ctx->type_depth[PLIX_OBJ_PROC], PLIX_TYPE_DEPTH_MULTIPLE);
  EXPECT_TRUE(loaded_consistently(ctx));
}

// L1 and L2 share one type and differ in depth alone. Levels must tell them apart by that depth,
// or a cache and the cache around it would land on the same level.
TEST(LoadLevels, CachesOfTwoDepthsAreOnTwoLevels)
{
  Context ctx;
  ASSERT_EQ(
      ctx.load_with(inserting(procs(0, 3) + std::vector<Obj>{{PLIX_OBJ_CACHE, -1, cpu_range(0, 1), 1},
                                                             {PLIX_OBJ_CACHE, -1, cpu_range(2, 3), 1},
                                                             {PLIX_OBJ_CACHE, -1, cpu_range(0, 3), 2}})),
      0);
  EXPECT_EQ(levels(ctx), "System{0-3} | L2{0-3} | L1{0-1} L1{2-3} | P#0{0} P#1{1} P#2{2} P#3{3}");
  EXPECT_EQ(ctx->type_depth[PLIX_OBJ_CACHE], PLIX_TYPE_DEPTH_MULTIPLE);
  EXPECT_TRUE(loaded_consistently(ctx));
}

// The first cases restrict sets to the processors inserted. With processors 0-1, a socket over 0-3
// shrinks to 0-1, and a socket over 2-3 becomes empty and leaves along with the core inside it. An
// empty NUMA node is the exception and stays as Node#1{}, unless an empty ancestor such as the
// machine takes it along.
TEST(LoadNormalisation, Table)
{
  // The later cases are about keep-structure types, which give way when they add no structure.
  // Misc is one without any configuration. Over 0-1 it has Socket#0 as its one child and is
  // replaced by it; over 0-3 as the root's only child it hands both sockets up; with two sockets
  // inside and Socket#2 beside it, it groups something and stays. Core#0{0-1} under Socket#0{0-1}
  // remains, as neither type is keep-structure.
  struct Case {
    const char *name;
    std::vector<Obj> objs;
    std::string tree;
    // Left out, this is empty and the context keeps its defaults. In the cascade case it makes
    // machine, node, socket and cache over 0-3 give way in turn, until the four processors are
    // straight below the root.
    std::function<void(plix_topology_t)> configure = nullptr;
  } cases[] = {
      {"a processor without object leaves every set",
       procs(0, 1) + std::vector<Obj>{{PLIX_OBJ_SOCKET, 0, cpu_range(0, 3)}},
       "System{0-1}[Socket#0{0-1}[P#0{0} P#1{1}]]"},
      {"a socket without processors goes with its subtree",
       procs(0, 1) + std::vector<Obj>{{PLIX_OBJ_SOCKET, 0, cpu_range(0, 1)},
                                      {PLIX_OBJ_SOCKET, 1, cpu_range(2, 3)},
                                      {PLIX_OBJ_CORE, 2, cpu_range(2, 3)},
                                      {PLIX_OBJ_NODE, 9, cpus({})}},
       "System{0-1}[Socket#0{0-1}[P#0{0} P#1{1}] Node#9{}]"},
      {"an empty cache goes", procs(0, 1) + std::vector<Obj>{{PLIX_OBJ_CACHE, -1, cpu_range(4, 5), 2}},
       "System{0-1}[P#0{0} P#1{1}]"},
      {"a NUMA node without processors stays",
       procs(0, 1) +
           std::vector<Obj>{{PLIX_OBJ_NODE, 0, cpu_range(0, 1)}, {PLIX_OBJ_NODE, 1, cpu_range(2, 3)}},
       "System{0-1}[Node#0{0-1}[P#0{0} P#1{1}] Node#1{}]"},
      {"below an empty NUMA node the empty objects go",
       procs(0, 1) + std::vector<Obj>{{PLIX_OBJ_NODE, 1, cpu_range(2, 5)},
                                      {PLIX_OBJ_SOCKET, 1, cpu_range(2, 3)},
                                      {PLIX_OBJ_CORE, 2, cpu_range(4, 5)}},
       "System{0-1}[P#0{0} P#1{1} Node#1{}]"},
      {"an emptied NUMA node keeps its place among its siblings",
       procs(0, 1) + procs(4, 5) +
           std::vector<Obj>{{PLIX_OBJ_NODE, 0, cpu_range(0, 1)},
                            {PLIX_OBJ_NODE, 1, cpu_range(2, 3)},
                            {PLIX_OBJ_NODE, 2, cpu_range(4, 5)}},
       "System{0-1,4-5}[Node#0{0-1}[P#0{0} P#1{1}] Node#1{} Node#2{4-5}[P#4{4} P#5{5}]]"},
      {"a NUMA node inside an empty machine goes with it",
       procs(0, 1) + std::vector<Obj>{{PLIX_OBJ_MACHINE, 0, cpu_range(0, 1)},
                                      {PLIX_OBJ_MACHINE, 1, cpu_range(2, 3)},
                                      {PLIX_OBJ_NODE, 1, cpu_range(2, 3)}},
       "System{0-1}[Machine#0{0-1}[P#0{0} P#1{1}]]"},
      {"a Misc with one child gives way to it",
       procs(0, 3) + std::vector<Obj>{{PLIX_OBJ_SOCKET, 0, cpu_range(0, 1)},
                                      {PLIX_OBJ_SOCKET, 1, cpu_range(2, 3)},
                                      {PLIX_OBJ_MISC, 0, cpu_range(0, 1), 1}},
       "System{0-3}[Socket#0{0-1}[P#0{0} P#1{1}] Socket#1{2-3}[P#2{2} P#3{3}]]"},
      {"a Misc that is an only child hands its children up",
       procs(0, 3) + std::vector<Obj>{{PLIX_OBJ_SOCKET, 0, cpu_range(0, 1)},
                                      {PLIX_OBJ_SOCKET, 1, cpu_range(2, 3)},
                                      {PLIX_OBJ_MISC, 0, cpu_range(0, 3), 1}},
       "System{0-3}[Socket#0{0-1}[P#0{0} P#1{1}] Socket#1{2-3}[P#2{2} P#3{3}]]"},
      {"a Misc with two children and a sibling stays",
       procs(0, 5) + std::vector<Obj>{{PLIX_OBJ_SOCKET, 0, cpu_range(0, 1)},
                                      {PLIX_OBJ_SOCKET, 1, cpu_range(2, 3)},
                                      {PLIX_OBJ_SOCKET, 2, cpu_range(4, 5)},
                                      {PLIX_OBJ_MISC, 0, cpu_range(0, 3), 1}},
       "System{0-5}[Misc1#0{0-3}[Socket#0{0-1}[P#0{0} P#1{1}] Socket#1{2-3}[P#2{2} P#3{3}]] "
       "Socket#2{4-5}[P#4{4} P#5{5}]]"},
      {"a Misc over a single processor goes",
       procs(0, 1) + std::vector<Obj>{{PLIX_OBJ_MISC, 0, cpus({0}), 1}}, "System{0-1}[P#0{0} P#1{1}]"},
      {"a Misc that becomes an only child once restricted goes",
       procs(0, 1) +
           std::vector<Obj>{{PLIX_OBJ_SOCKET, 0, cpu_range(0, 3)}, {PLIX_OBJ_MISC, 0, cpu_range(0, 1), 1}},
       "System{0-1}[Socket#0{0-1}[P#0{0} P#1{1}]]"},
      {"objects that are not keep-structure stay with one child",
       procs(0, 1) +
           std::vector<Obj>{{PLIX_OBJ_CORE, 0, cpu_range(0, 1)}, {PLIX_OBJ_SOCKET, 0, cpu_range(0, 1)}},
       "System{0-1}[Socket#0{0-1}[Core#0{0-1}[P#0{0} P#1{1}]]]"},
      {"a cache in keep-structure mode that is a socket's only child goes",
       procs(0, 3) + std::vector<Obj>{{PLIX_OBJ_SOCKET, 0, cpu_range(0, 1)},
                                      {PLIX_OBJ_SOCKET, 1, cpu_range(2, 3)},
                                      {PLIX_OBJ_CACHE, -1, cpu_range(0, 1), 2}},
       "System{0-3}[Socket#0{0-1}[P#0{0} P#1{1}] Socket#1{2-3}[P#2{2} P#3{3}]]",
       [](plix_topology_t t) { plix_topology_ignore_type_keep_structure(t, PLIX_OBJ_CACHE); }},
      {"merges cascade up to the root",
       procs(0, 3) + std::vector<Obj>{{PLIX_OBJ_MACHINE, 0, cpu_range(0, 3)},
                                      {PLIX_OBJ_NODE, 0, cpu_range(0, 3)},
                                      {PLIX_OBJ_SOCKET, 0, cpu_range(0, 3)},
                                      {PLIX_OBJ_CACHE, -1, cpu_range(0, 3), 3}},
       "System{0-3}[P#0{0} P#1{1} P#2{2} P#3{3}]",
       [](plix_topology_t t) { plix_topology_ignore_all_keep_structure(t); }},
      {"a keep-structure father with a keep-structure only child gives way",
       procs(0, 3) + std::vector<Obj>{{PLIX_OBJ_SOCKET, 0, cpu_range(0, 3)},
                                      {PLIX_OBJ_MISC, 0, cpu_range(0, 1), 1},
                                      {PLIX_OBJ_CACHE, -1, cpu_range(0, 1), 2}},
       "System{0-3}[Socket#0{0-3}[L2{0-1}[P#0{0} P#1{1}] P#2{2} P#3{3}]]",
       [](plix_topology_t t) { plix_topology_ignore_type_keep_structure(t, PLIX_OBJ_CACHE); }},
      {"ignored types never appear",
       procs(0, 1) + std::vector<Obj>{{PLIX_OBJ_SOCKET, 0, cpu_range(0, 1)}, {PLIX_OBJ_CORE, 0, cpus({0})}},
       "System{0-1}[Socket#0{0-1}[P#0{0} P#1{1}]]",
       [](plix_topology_t t) { plix_topology_ignore_type(t, PLIX_OBJ_CORE); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new context per case, so that the ignore settings of one case do not reach the loads of
    // the next.
    Context ctx;
    if (c.configure)
      c.configure(ctx);
    ASSERT_EQ(ctx.load_with(inserting(c.objs)), 0);
    EXPECT_EQ(tree(ctx.get()), c.tree);
    EXPECT_TRUE(loaded_consistently(ctx));
  }
}

TEST(LoadNormalisation, EmptyNumaNodeIsCountedOnItsLevel)
{
  Context ctx;
  // Node 2 covers 8-9, where no processor is inserted, so its set becomes empty. It still counts
  // as the third object of level 1, after the nodes that have processors.
  ASSERT_EQ(ctx.load_with(inserting(procs(0, 3) + std::vector<Obj>{{PLIX_OBJ_NODE, 0, cpu_range(0, 1)},
                                                                   {PLIX_OBJ_NODE, 1, cpu_range(2, 3)},
                                                                   {PLIX_OBJ_NODE, 2, cpu_range(8, 9)}})),
            0);
  EXPECT_EQ(levels(ctx), "System{0-3} | Node#0{0-1} Node#1{2-3} Node#2{} | P#0{0} P#1{1} P#2{2} P#3{3}");
  EXPECT_EQ(plix_get_depth_nbobjs(ctx, 1), 3u);
  EXPECT_TRUE(loaded_consistently(ctx));
}

// Core 9 over 1-2 shares one processor with each socket, and neither contains the other, so it has
// no place in the tree. It is dropped with a message and the load goes on to return 0.
TEST(LoadNormalisation, InsertionMessagesDoNotStopTheLoad)
{
  Context ctx;
  // The whole captured text is compared, so the load must print that line once and nothing else,
  // although the core cuts through two sockets.
  testing::internal::CaptureStderr();
  int ret = ctx.load_with(inserting(procs(0, 3) + std::vector<Obj>{{PLIX_OBJ_SOCKET, 0, cpu_range(0, 1)},
                                                                   {PLIX_OBJ_SOCKET, 1, cpu_range(2, 3)},
                                                                   {PLIX_OBJ_CORE, 9, cpu_range(1, 2)}}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "object intersection without inclusion!\n");
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(tree(ctx.get()), "System{0-3}[Socket#0{0-1}[P#0{0} P#1{1}] Socket#1{2-3}[P#2{2} P#3{3}]]");
  EXPECT_TRUE(loaded_consistently(ctx));
}

// A discovery that finds no processor loads nothing: -1 with ENOENT, the
// context as if never loaded (a tree loaded before included), and usable by
// the next load. The debug check would abort on a tree of the root alone;
// with it on, such a load still just fails.
TEST(LoadWithoutProcessors, FailsAndLeavesTheContextAsNeverLoaded)
{
  // The guard lives outside the loops and a value would last into the next round, so each round
  // sets or unsets the variable explicitly.
  plix_test::EnvGuard check("PLIX_DEBUG_CHECK");
  struct Case {
    const char *name;
    std::vector<Obj> objs;
  } cases[] = {
      {"nothing discovered", {}},
      {"only objects without processors",
       {{PLIX_OBJ_SOCKET, 0, cpu_range(0, 3)},
        {PLIX_OBJ_CORE, 0, cpu_range(0, 1)},
        {PLIX_OBJ_MISC, 0, cpus({5}), 1}}},
      {"empty NUMA nodes only", {{PLIX_OBJ_NODE, 0, cpu_range(0, 3)}, {PLIX_OBJ_NODE, 1, cpus({})}}},
      {"a machine below its nodes, but no processor",
       {{PLIX_OBJ_MACHINE, 0, cpu_range(0, 7)},
        {PLIX_OBJ_NODE, 0, cpu_range(0, 3)},
        {PLIX_OBJ_CACHE, -1, cpu_range(0, 3), 2},
        {PLIX_OBJ_CORE, 0, cpu_range(0, 1)}}},
  };
  for (const auto &c : cases)
    for (bool loaded_before : {false, true})
      for (bool debug_check : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (loaded_before ? ", loaded before" : "") +
                     (debug_check ? ", with the debug check" : ""));
        if (debug_check)
          check.set("");
        else
          check.unset();
        Context ctx;
        if (loaded_before) {
          ASSERT_EQ(ctx.load_with(inserting(worked_example_1())), 0);
        }
        // Cleared so that ENOENT can be put down to the failing load and not to an earlier call.
        errno = 0;
        EXPECT_EQ(ctx.load_with(inserting(c.objs)), -1);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_TRUE(plix_test::as_never_loaded(ctx));
        // Failing again changes nothing.
        EXPECT_EQ(ctx.load(), -1);
        EXPECT_TRUE(plix_test::as_never_loaded(ctx));

        // Another discovery, then a synthetic description, on the same context.
        ASSERT_EQ(ctx.load_with(inserting(worked_example_1())), 0);
        EXPECT_EQ(levels(ctx), "System{0-7} | Socket#0{0-3} Socket#1{4-7} | Core#0{0-1} Core#1{2-3} "
                               "Core#2{4-5} Core#3{6-7} | P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} "
                               "P#6{6} P#7{7}");
        plix_topology_check(ctx);
        // The switch to a description has to work from the failed state too. load_with({}) passes
        // an empty discovery, so the load follows the description: 2 cores of 2 processors, with
        // the sets 0-1 and 2-3.
        ASSERT_EQ(ctx.load_with(inserting(c.objs)), -1);
        ASSERT_EQ(plix_topology_set_synthetic(ctx, "2 2"), 0);
        ASSERT_EQ(ctx.load_with({}), 0);
        EXPECT_EQ(levels(ctx), "System{0-3} | Core#0{0-1} Core#1{2-3} | P#0{0} P#1{1} P#2{2} P#3{3}");
        plix_topology_check(ctx);
      }
}

TEST(LoadDepthLimit, DeepestTreeThatFits)
{
  // A chain of 126 Misc objects over one processor: 128 levels with the
  // root and the processor.
  Context ctx;
  // Misc is merged by default, and each one here has a single child, so the chain would collapse.
  // NEVER keeps the objects and with them the depth.
  ctx->ignored_types[PLIX_OBJ_MISC] = PLIX_IGNORE_TYPE_NEVER;
  std::vector<Obj> objs = procs(0, 0);
  for (unsigned d = 1; d <= 126; d++)
    objs.push_back({PLIX_OBJ_MISC, static_cast<int>(d), cpus({0}), d});
  ASSERT_EQ(ctx.load_with(inserting(objs)), 0);
  EXPECT_EQ(ctx->nb_levels, 128u);
  // The root has level 0, the Misc objects levels 1 to 126 and the processor level 127, the last
  // index in 128 levels.
  EXPECT_EQ(plix_test::label(plix_get_obj_by_depth(ctx, 127, 0)), "P#0{0}");
  EXPECT_TRUE(loaded_consistently(ctx));
}

// A tree that is too deep still loads with 0. With 127 Misc objects the root has level 0 and the
// chain levels 1 to 127, so the processor at the bottom would need level 128 and is cut off.
TEST(LoadDepthLimit, DeeperTreesAreCutAt128Levels)
{
  struct Case {
    const char *name;
    unsigned chain;     // Misc objects over processor 1
    bool second_branch; // a socket over processor 0 beside the chain
  } cases[] = {
      {"one level too many", 127, false},
      {"far too deep", 300, false},
      {"deep chain beside a shallow branch", 200, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx;
    ctx->ignored_types[PLIX_OBJ_MISC] = PLIX_IGNORE_TYPE_NEVER;
    std::vector<Obj> objs = procs(1, 1);
    for (unsigned d = 1; d <= c.chain; d++)
      objs.push_back({PLIX_OBJ_MISC, static_cast<int>(d), cpus({1}), d});
    // The socket has processor 0 and the chain processor 1, so the branches do not overlap and the
    // socket sorts first.
    if (c.second_branch)
      objs = objs + procs(0, 0) + std::vector<Obj>{{PLIX_OBJ_SOCKET, 0, cpus({0})}};
    ASSERT_EQ(ctx.load_with(inserting(objs)), 0);
    EXPECT_EQ(ctx->nb_levels, static_cast<unsigned>(PLIX_DEPTH_MAX));
    // What did not fit has left the tree; what stays is fully linked.
    EXPECT_TRUE(loaded_consistently(ctx, false));
    // An uncut tree would end in a processor; a Misc on the last level shows that the cut went
    // through the chain.
    EXPECT_EQ(plix_get_obj_by_depth(ctx, 127, 0)->type, PLIX_OBJ_MISC);
    if (c.second_branch) {
      // The shallow branch comes first in sibling order and fits.
      EXPECT_EQ(plix_test::label(plix_get_obj_by_depth(ctx, 1, 0)), "Socket#0{0}");
      // P#0 goes before the chain because the chain holds a processor further down. The chain then
      // starts at level 3, so 125 of its 200 objects fit, on levels 3 to 127.
      EXPECT_EQ(plix_test::label(plix_get_obj_by_depth(ctx, 2, 0)), "P#0{0}");
    }
    EXPECT_EQ(plix_get_obj_by_depth(ctx, 128, 0), nullptr);
    EXPECT_EQ(static_cast<int>(plix_get_depth_type(ctx, 128)), PLIX_OBJ_TYPE_NONE);
    // The cut tree can be loaded again and released.
    ASSERT_EQ(ctx.load(), 0);
    EXPECT_EQ(ctx->nb_levels, static_cast<unsigned>(PLIX_DEPTH_MAX));
  }
}

TEST(LoadReload, GivesTheSameLevelsFromAFreshRoot)
{
  Context ctx;
  int calls = 0;
  auto discovery = [&calls](plix_topology_t t) {
    calls++;
    // The root that discovery sees is always fresh: full set, no child.
    plix_obj_t root = plix_get_obj_by_depth(t, 0, 0);
    EXPECT_TRUE(plix_cpuset_isfull(&root->cpuset));
    EXPECT_EQ(root->first_child, nullptr);
    EXPECT_EQ(t->nb_levels, 1u);
    // Builds the discovery and runs it on the spot, so the checks above see the root before the
    // first object is added.
    inserting(worked_example_1())(t);
  };
  ASSERT_EQ(ctx.load_with(discovery), 0);
  // Kept as text, because a reload builds new objects and pointers into the first tree could not
  // be compared.
  const std::string first = levels(ctx);
  ASSERT_EQ(ctx.load(), 0);
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(levels(ctx), first);
  EXPECT_TRUE(loaded_consistently(ctx));
}

TEST(LoadReload, UsesTheConfigurationInForce)
{
  Context ctx;
  ASSERT_EQ(ctx.load_with(inserting(worked_example_1())), 0);
  // The setting takes effect with the next load, which runs the same discovery again: the cores
  // move up to the root and four levels become three.
  plix_topology_ignore_type(ctx, PLIX_OBJ_SOCKET);
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_EQ(levels(ctx), "System{0-7} | Core#0{0-1} Core#1{2-3} Core#2{4-5} Core#3{6-7} | "
                         "P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} P#6{6} P#7{7}");
  EXPECT_TRUE(loaded_consistently(ctx));
}

TEST(LoadReload, SyntheticThenMachine)
{
  // The levels of a real machine cannot be written down here, so a context that never had a
  // description serves as the reference.
  Context machine;
  ASSERT_EQ(machine.load(), 0);
  EXPECT_TRUE(loaded_consistently(machine));

  Context ctx;
  ASSERT_EQ(plix_topology_set_synthetic(ctx, "machines:2 nodes:2 3"), 0);
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_EQ(plix_get_obj_by_depth(ctx, 0, 0)->attr->system.memory_kB, 4194304u);
  // Naming a file system root replaces the description as the source. The root's memory must then
  // be the machine's own figure, with nothing left of the 4194304 kB.
  ASSERT_EQ(plix_topology_set_fsys_root(ctx, "/"), 0);
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_EQ(levels(ctx), levels(machine));
  EXPECT_EQ(plix_get_obj_by_depth(ctx, 0, 0)->attr->system.memory_kB,
            plix_get_obj_by_depth(machine, 0, 0)->attr->system.memory_kB);
  EXPECT_TRUE(loaded_consistently(ctx));
}

TEST(LoadMachine, GivesAConsistentTreeWithProcessorsAtTheBottom)
{
  Context ctx;
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_TRUE(loaded_consistently(ctx));
  struct plix_topology_info info;
  plix_topology_get_info(ctx, &info);
  // depth counts levels, so the lowest one is depth - 1. Two is the least there can be, the root
  // and the processors, since a load without processors fails.
  ASSERT_GE(info.depth, 2u);
  EXPECT_EQ(info.is_fake, 0);
  EXPECT_EQ(plix_get_depth_type(ctx, info.depth - 1), PLIX_OBJ_PROC);
  EXPECT_GE(plix_get_depth_nbobjs(ctx, info.depth - 1), 1u);
}

TEST(LoadUserdata, IsNeverTouched)
{
  // userdata pointing at the stack: releasing it would crash.
  int mine = 0;
  // Declared after mine and so destroyed before it, while the pointers in its objects still lead
  // to a live variable.
  Context ctx;
  ASSERT_EQ(ctx.load_with([&mine](plix_topology_t t) {
    plix_setup_proc_level(t, 4, nullptr);
    plix_obj_t dup = plix_test::new_obj(PLIX_OBJ_PROC, 1, cpus({1}));
    // Set before the object is handed over, since plix_add_object may release it and dup must not
    // be used after the call.
    dup->userdata = &mine;
    plix_add_object(t, dup); // duplicate, released by the library
    plix_obj_t empty = plix_test::new_obj(PLIX_OBJ_SOCKET, 0, cpu_range(8, 9));
    empty->userdata = &mine;
    plix_add_object(t, empty); // removed by the load
  }),
            0);
  // Neither marked object may have reached the tree, so userdata is null throughout. Then the
  // objects that are in the tree get the pointer, which puts the release of a whole tree by the
  // next load to the same test.
  for (unsigned d = 0; d < ctx->nb_levels; d++)
    for (unsigned i = 0; i < ctx->level_nbobjects[d]; i++) {
      EXPECT_EQ(ctx->levels[d][i]->userdata, nullptr);
      ctx->levels[d][i]->userdata = &mine;
    }
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_EQ(plix_get_obj_by_depth(ctx, 1, 0)->userdata, nullptr);
  EXPECT_EQ(mine, 0);
}

TEST(LoadProcLevel, DiscoveryMayUseTheProcessorLevel)
{
  Context ctx;
  ASSERT_EQ(ctx.load_with([](plix_topology_t t) {
    // The first three processors of the set are made: 0, 2 and 4, but not 6. The count is a number
    // of processors and not a bound on their numbers, or 4 would be missing. The socket over 0-7
    // then shrinks to 0,2,4.
    plix_cpuset_t online = cpus({0, 2, 4, 6});
    plix_setup_proc_level(t, 3, &online);
    add(t, PLIX_OBJ_SOCKET, 0, cpu_range(0, 7));
  }),
            0);
  EXPECT_EQ(tree(ctx.get()), "System{0,2,4}[Socket#0{0,2,4}[P#0{0} P#2{2} P#4{4}]]");
  EXPECT_TRUE(loaded_consistently(ctx));
}

} // namespace

// A load of the processors alone gives the root over the processors of a
// full load, from every back end, and nothing of the machine besides.
TEST(LoadProcessorsOnly, GivesTheRootOverTheProcessors)
{
  // Both contexts get the same setup and one is loaded in full, so the expected text comes from
  // that load and fits whatever machine runs the test.
  struct Case {
    const char *name;
    std::function<void(plix_topology_t)> setup;
  } cases[] = {
      {"a description",
       [](plix_topology_t t) { ASSERT_EQ(plix_topology_set_synthetic(t, "nodes:2 2 2"), 0); }},
      {"this machine", [](plix_topology_t) {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Context full, alone;
    c.setup(full);
    c.setup(alone);
    ASSERT_EQ(full.load(), 0);
    ASSERT_EQ(plix_topology_set_flags(alone, PLIX_FLAGS_PROCESSORS_ONLY), 0);
    ASSERT_EQ(alone.load(), 0);
    EXPECT_TRUE(loaded_consistently(alone));
    // Cuts the last level out of the text: rfind gives the last separator and + 3 skips its three
    // characters. This needs the processors on the lowest level. For "nodes:2 2 2" it leaves
    // P#0{0} to P#7{7}.
    const std::string all = levels(full), procs = all.substr(all.rfind(" | ") + 3);
    EXPECT_EQ(levels(alone),
              "System{" + plix_test::cpu_list(plix_get_obj_by_depth(full, 0, 0)->cpuset) + "} | " + procs);
    EXPECT_EQ(plix_get_nbcpukinds(alone), 0);
  }
}
