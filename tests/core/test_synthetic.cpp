// Synthetic descriptions: parsing, level typing, numbering, attributes,
// messages for refused descriptions, and the limits of the data model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#include "core/internal.h"
#include "tree_builder.h"

namespace {

using plix_test::Context;
using plix_test::levels;
using plix_test::loaded_consistently;

// "System:1 Core:2 P:4": each level's type name and object count.
std::string shape(plix_topology_t topology)
{
  // One object stands for its whole level, as a level holds a single type. Its label is cut at the
  // first '#' or '{': "Core#0{0-1}" becomes "Core", and the root's "System{0-3}", which has no
  // number, becomes "System".
  std::string out;
  for (unsigned d = 0; d < topology->nb_levels; d++) {
    std::string name = plix_test::label(topology->levels[d][0]);
    name = name.substr(0, name.find_first_of("#{"));
    out += (d ? " " : "") + name + ":" + std::to_string(topology->level_nbobjects[d]);
  }
  return out;
}

// The return value and the exact text written to stderr, kept together so that a test can check
// that success is silent and that a refusal prints one given message.
struct Outcome {
  int ret;
  std::string err;
};

Outcome set_synthetic(plix_topology_t topology, const std::string &description)
{
  // GoogleTest allows one stderr capture at a time, so a caller must not have its own running. The
  // call's result is stored first, because reading the captured text ends the capture.
  testing::internal::CaptureStderr();
  int ret = plix_topology_set_synthetic(topology, description.c_str());
  return {ret, testing::internal::GetCapturedStderr()};
}

// Joins n copies with single spaces and no trailing one: repeated("1", 3) gives "1 1 1". The tests
// of the level limit use it.
std::string repeated(const std::string &item, int n)
{
  std::string out;
  for (int i = 0; i < n; i++)
    out += (i ? " " : "") + item;
  return out;
}

TEST(SyntheticExamples, TwoCoresOfTwo)
{
  Context ctx;
  // Each number counts children per parent, so "2 2" means 2 cores with 2 processors each, 4 in
  // all. Untyped items get their types from their position, counted from the last.
  ASSERT_EQ(set_synthetic(ctx, "2 2").ret, 0);
  EXPECT_EQ(ctx->backend_type, PLIX_BACKEND_SYNTHETIC);
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_EQ(levels(ctx), "System{0-3} | Core#0{0-1} Core#1{2-3} | P#0{0} P#1{1} P#2{2} P#3{3}");
  // Memory comes from NUMA nodes alone, and this description has none.
  EXPECT_EQ(plix_get_obj_by_depth(ctx, 0, 0)->attr->system.memory_kB, 0u);
  struct plix_topology_info info;
  plix_topology_get_info(ctx, &info);
  EXPECT_EQ(info.is_fake, 1);
  EXPECT_EQ(info.depth, 3u);
  EXPECT_TRUE(loaded_consistently(ctx));
}

TEST(SyntheticExamples, SocketsCoresProcs)
{
  Context ctx;
  ASSERT_EQ(set_synthetic(ctx, "sockets:2 cores:2 procs:2").ret, 0);
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_EQ(levels(ctx),
            "System{0-7} | Socket#0{0-3} Socket#1{4-7} | Core#0{0-1} Core#1{2-3} Core#2{4-5} Core#3{6-7} | "
            "P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} P#6{6} P#7{7}");
  EXPECT_TRUE(loaded_consistently(ctx));
}

TEST(SyntheticExamples, MachinesNodesTwoCacheLevels)
{
  Context ctx;
  // The counts multiply downwards: 2 machines, 4 nodes, 8 L2, 8 L1 and 16 processors. Each node
  // brings 1048576 kB, so a machine with two nodes has 2097152 kB and the root, with four, 4194304
  // kB.
  ASSERT_EQ(set_synthetic(ctx, "machines:2 nodes:2 caches:2 caches:1 procs:2").ret, 0);
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_EQ(shape(ctx), "System:1 Machine:2 Node:4 L2:8 L1:8 P:16");
  EXPECT_EQ(plix_get_obj_by_depth(ctx, 0, 0)->attr->system.memory_kB, 4194304u);
  for (unsigned i = 0; i < 2; i++)
    EXPECT_EQ(plix_get_obj_by_depth(ctx, 1, i)->attr->machine.memory_kB, 2097152u);
  for (unsigned i = 0; i < 4; i++)
    EXPECT_EQ(plix_get_obj_by_depth(ctx, 2, i)->attr->node.memory_kB, 1048576u);
  for (unsigned i = 0; i < 8; i++) {
    plix_obj_t l2 = plix_get_obj_by_depth(ctx, 3, i);
    plix_obj_t l1 = plix_get_obj_by_depth(ctx, 4, i);
    EXPECT_EQ(l2->attr->cache.memory_kB, 4194304u);
    EXPECT_EQ(l1->attr->cache.memory_kB, 32768u);
    EXPECT_EQ(l2->os_index, static_cast<int>(i));
    EXPECT_EQ(l1->father, l2);
    // With one L1 per L2 both cover the same processors, yet both levels stay, and the L1 remains
    // the child of its L2.
    EXPECT_TRUE(plix_cpuset_isequal(&l1->cpuset, &l2->cpuset));
  }
  EXPECT_EQ(plix_test::label(plix_get_obj_by_depth(ctx, 3, 7)), "L2#7{14-15}");
  EXPECT_TRUE(loaded_consistently(ctx));
}

TEST(SyntheticDescriptions, Shapes)
{
  // Untyped items are typed from the end upwards: P, Core, L2, Socket, Node, Machine, then Misc1,
  // Misc2 and so on. Names match by prefix in either case, and a word that matches no type, such
  // as "foo" or the bare "m", is typed by position. Numbers follow C notation, so "010" is 8 and
  // "0x10" is 16. Caches are numbered from the innermost, L1, but a lone cache level is L2. In the
  // row with sockets, the L1 is written below the cores and loads above them, since both cover the
  // same processors.
  struct Case {
    const char *description;
    std::string shape;
  } cases[] = {
      {"4", "System:1 P:4"},
      {"2 2", "System:1 Core:2 P:4"},
      {"   2    2   ", "System:1 Core:2 P:4"},
      {"0x10", "System:1 P:16"},
      {"0X3 2", "System:1 Core:3 P:6"},
      {"010", "System:1 P:8"},
      {"PROCS:3", "System:1 P:3"},
      {"p:3", "System:1 P:3"},
      {"pr:3", "System:1 P:3"},
      {"procs: 3", "System:1 P:3"},
      {"procs:+3", "System:1 P:3"},
      {"m:2 p:2", "System:1 Core:2 P:4"},
      {"foo:2 2", "System:1 Core:2 P:4"},
      {"max:2 2", "System:1 Machine:2 P:4"},
      {"S:2 2", "System:1 Socket:2 P:4"},
      {"NODES:2 2", "System:1 Node:2 P:4"},
      {"ca:2 2", "System:1 L2:2 P:4"},
      {"co:3 2", "System:1 Core:3 P:6"},
      {"mi:2 2", "System:1 Misc1:2 P:4"},
      {"2procs:2", "System:1 Core:2 P:4"},
      {"2 procs:2", "System:1 Core:2 P:4"},
      {"2 2 2", "System:1 L2:2 Core:4 P:8"},
      {"2 2 2 2 2 2", "System:1 Machine:2 Node:4 Socket:8 L2:16 Core:32 P:64"},
      {"2 2 2 2 2 2 2", "System:1 Misc1:2 Machine:4 Node:8 Socket:16 L2:32 Core:64 P:128"},
      {"2 2 2 2 2 2 2 2", "System:1 Misc2:2 Misc1:4 Machine:8 Node:16 Socket:32 L2:64 Core:128 P:256"},
      {"caches:2 caches:2 caches:2 procs:2", "System:1 L3:2 L2:4 L1:8 P:16"},
      {"caches:2 procs:2", "System:1 L2:2 P:4"},
      {"sockets:2 caches:2 cores:2 caches:1 2", "System:1 Socket:2 L2:4 L1:8 Core:8 P:16"},
      {"1024", "System:1 P:1024"},
      {"32 32", "System:1 Core:32 P:1024"},
      {"2 2 2 2 2 2 2 2 2 2",
       "System:1 Misc4:2 Misc3:4 Misc2:8 Misc1:16 Machine:32 Node:64 Socket:128 L2:256 "
       "Core:512 P:1024"},
  };
  for (const auto &c : cases) {
    // All rows fail on the same source lines, so the trace names the description at fault. A
    // failed ASSERT leaves the whole test, and the later rows do not run.
    SCOPED_TRACE(c.description);
    Context ctx;
    Outcome o = set_synthetic(ctx, c.description);
    ASSERT_EQ(o.ret, 0) << o.err;
    EXPECT_EQ(o.err, "");
    ASSERT_EQ(ctx.load(), 0);
    EXPECT_EQ(shape(ctx), c.shape);
    EXPECT_TRUE(loaded_consistently(ctx));
  }
}

TEST(SyntheticDescriptions, SameHierarchyWhateverTheSpelling)
{
  // The last spelling mixes hexadecimal and octal notation, both giving 2.
  const char *spellings[] = {"2 2", "  2  2 ", "2procs:2", "cores:2 procs:2", "co:2 p:2", "0x2 02"};
  std::string first;
  for (const char *d : spellings) {
    SCOPED_TRACE(d);
    Context ctx;
    ASSERT_EQ(set_synthetic(ctx, d).ret, 0);
    ASSERT_EQ(ctx.load(), 0);
    // The first spelling sets the reference for the rest. Comparing levels() rather than shape()
    // also covers object numbers and processor sets.
    if (first.empty())
      first = levels(ctx);
    EXPECT_EQ(levels(ctx), first);
  }
}

TEST(SyntheticDescriptions, FourProcessorsNumberedInOrder)
{
  Context ctx;
  ASSERT_EQ(set_synthetic(ctx, "4").ret, 0);
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_EQ(levels(ctx), "System{0-3} | P#0{0} P#1{1} P#2{2} P#3{3}");
}

TEST(SyntheticDescriptions, ObjectsAreNumberedAcrossTheWholeLevel)
{
  Context ctx;
  ASSERT_EQ(set_synthetic(ctx, "nodes:2 sockets:2 cores:2 procs:1").ret, 0);
  ASSERT_EQ(ctx.load(), 0);
  // Starts at 1 because the root carries no number. The counts are 2 nodes, 4 sockets, 8 cores and
  // 8 processors, and numbering runs on across parents instead of starting again under each one.
  for (unsigned d = 1; d < ctx->nb_levels; d++)
    for (unsigned i = 0; i < ctx->level_nbobjects[d]; i++) {
      plix_obj_t obj = plix_get_obj_by_depth(ctx, d, i);
      EXPECT_EQ(obj->os_index, static_cast<int>(i)) << plix_test::label(obj);
    }
  // Every processor's os_index is its processor number.
  for (unsigned i = 0; i < 8; i++)
    EXPECT_TRUE(plix_cpuset_isset(&plix_get_obj_by_depth(ctx, 4, i)->cpuset, i));
}

TEST(SyntheticErrors, Messages)
{
  // These two messages quote the rest of the description from where parsing stopped, so each row
  // appends that rest and the closing quote. The other messages are fixed text.
  const std::string no_colon = "synthetic string doesn't have a `:' after object type at '";
  const std::string no_number = "synthetic string doesn't have a number of objects at '";
  const std::string no_object = "synthetic string doesn't contain any object\n";
  const std::string machines = "synthetic string can not have several machine levels\n";
  const std::string nodes = "synthetic string can not have several NUMA node levels\n";
  const std::string procs = "synthetic string needs to have a number of processors\n";
  const std::string too_many = "synthetic string has too many levels\n";
  const std::string zero = "synthetic string can not have a level of 0 objects\n";
  const std::string procs_last = "synthetic string can only have processors at the last level\n";
  const std::string over_1024 = "synthetic string has more than 1024 processors\n";
  // Where a description breaks several rules, the row also fixes which message wins. "nodes 2
  // cores:3" does not count as lacking a colon, because one comes later in the string; it fails
  // for want of processors. In "machines:2 2 2 2 2 2 2" the six untyped items reach up to Machine
  // and clash with the named one. Large counts must not wrap: 65536 times 65536 is 0 in 32 bits,
  // yet the answer is the message about 1024 processors, not the one about 0 objects. "procs:-1"
  // counts as a huge number, while a bare "-1" is taken for a type name without a colon.
  struct Case {
    std::string description;
    std::string err;
  } cases[] = {
      {"", no_object},
      {" ", no_object},
      {"     ", no_object},
      {"2,3", no_colon + ",3'\n"},
      {"procs 2", no_colon + "procs 2'\n"},
      {"2 2 x", no_colon + "x'\n"},
      {"2\t2", no_colon + "\t2'\n"},
      {"\t2", no_colon + "\t2'\n"},
      {"procs:", no_number + "'\n"},
      {"procs:x", no_number + "x'\n"},
      {"2 cores:-", no_number + "-'\n"},
      {"procs::3", no_number + ":3'\n"},
      {"nodes 2 cores:3", procs},
      {"2 sockets:2", procs},
      {"procs:2 cores:2", procs},
      {"ma:2 ma:2 p:2", machines},
      {"machines:2 2 2 2 2 2 2", machines},
      {"nodes:2 nodes:2 2", nodes},
      {"machines:2 nodes:2 machines:2 nodes:2 2", machines},
      {"nodes:2 machines:2 nodes:2 machines:2 2", nodes},
      {repeated("1", 127), too_many},
      {repeated("1", 200), too_many},
      {"0", zero},
      {"2 0 2", zero},
      {"2 0", zero},
      {"procs:2 2", procs_last},
      {"2 p:2 2", procs_last},
      {"1025", over_1024},
      {"2 513", over_1024},
      {"33 32", over_1024},
      {"65536 65536 2", over_1024},
      {"4294967296 2", over_1024},
      {"0x100000000 1", over_1024},
      {"99999999999999999999", over_1024},
      {"99999999999999999999 99999999999999999999", over_1024},
      {"-1", no_colon + "-1'\n"},
      {"procs:-1", over_1024},
      {"2 2 2 2 2 2 2 2 2 2 2", over_1024},
  };
  for (const auto &c : cases) {
    // Long descriptions are shortened in the trace; the one with 200 items has 399 characters.
    SCOPED_TRACE(c.description.size() > 60 ? c.description.substr(0, 60) + "..." : c.description);
    Context ctx;
    Outcome o = set_synthetic(ctx, c.description);
    EXPECT_EQ(o.ret, -1);
    EXPECT_EQ(o.err, c.err);
    // A refusal on a fresh context leaves no back end selected and does not mark the topology as
    // fake.
    EXPECT_EQ(ctx->backend_type, PLIX_BACKEND_NONE);
    EXPECT_EQ(ctx->is_fake, 0);
  }
}

TEST(SyntheticErrors, NullDescriptionIsRefused)
{
  Context ctx;
  testing::internal::CaptureStderr();
  // Called directly, because set_synthetic takes a std::string, which cannot be built from a null
  // pointer.
  EXPECT_EQ(plix_topology_set_synthetic(ctx, nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "synthetic string doesn't contain any object\n");
}

TEST(SyntheticErrors, RefusalDropsThePreviousDescription)
{
  // Loaded without any description, this context gives the levels of the machine running the test,
  // which cannot be written down in advance.
  Context machine;
  ASSERT_EQ(machine.load(), 0);

  Context ctx;
  ASSERT_EQ(set_synthetic(ctx, "3").ret, 0);
  Outcome o = set_synthetic(ctx, "3 x");
  EXPECT_EQ(o.ret, -1);
  EXPECT_EQ(ctx->backend_type, PLIX_BACKEND_NONE);
  EXPECT_EQ(ctx->is_fake, 1); // set by the first description, never cleared
  // With the description gone, loading succeeds and falls back to the same discovery as the
  // context above; the 3 processors of the first description must not show.
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_EQ(levels(ctx), levels(machine));
}

TEST(SyntheticLimits, LongestAcceptedDescription)
{
  // 126 items; without the Misc merges every level stays.
  Context ctx;
  // The root adds one level to the 126 items, which makes 127. The six lowest items take the types
  // P up to Machine, and the other 120 become Misc1 to Misc120, with Misc120 at the top.
  Outcome o = set_synthetic(ctx, repeated("1", 126));
  ASSERT_EQ(o.ret, 0) << o.err;
  // Set before loading, since by default a Misc level that adds no structure is merged away, as
  // the second half of this test shows.
  ctx->ignored_types[PLIX_OBJ_MISC] = PLIX_IGNORE_TYPE_NEVER;
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_EQ(ctx->nb_levels, 127u);
  EXPECT_TRUE(loaded_consistently(ctx));
  // Equal sets: the type order puts the machine above every Misc level.
  EXPECT_EQ(plix_test::label(plix_get_obj_by_depth(ctx, 1, 0)), "Machine#0{0}");
  EXPECT_EQ(plix_test::label(plix_get_obj_by_depth(ctx, 2, 0)), "Misc120#0{0}");
  // Misc120 at depth 2 down to Misc1 at depth 121 fill 120 levels; Node, Socket, L2 and Core
  // follow at 122 to 125, and P at 126.
  EXPECT_EQ(plix_test::label(plix_get_obj_by_depth(ctx, 121, 0)), "Misc1#0{0}");
  EXPECT_EQ(plix_test::label(plix_get_obj_by_depth(ctx, 126, 0)), "P#0{0}");

  // With the default configuration the one-child Misc levels go.
  Context merged;
  ASSERT_EQ(set_synthetic(merged, repeated("1", 126)).ret, 0);
  ASSERT_EQ(merged.load(), 0);
  EXPECT_EQ(shape(merged), "System:1 Machine:1 Node:1 Socket:1 L2:1 Core:1 P:1");
}

TEST(SyntheticCaches, SizesByDepth)
{
  // k cache levels of one cache each: depths k down to 1.
  const int k = 20;
  // Each item leaves a trailing space, so the processors can be appended directly. They must come
  // last, or the description is refused.
  std::string description;
  for (int i = 0; i < k; i++)
    description += "caches:1 ";
  description += "procs:1";
  Context ctx;
  ASSERT_EQ(set_synthetic(ctx, description).ret, 0);
  ASSERT_EQ(ctx.load(), 0);
  // The caches plus the root and the processors. All the caches cover the same single processor,
  // and none is merged.
  ASSERT_EQ(ctx->nb_levels, static_cast<unsigned>(k + 2));
  // Indexed by cache depth; entry 0 is unused. From depth 2 to 6 each size is four times the one
  // before, and deeper caches report 0.
  const unsigned sizes[] = {0, 32768, 4194304, 16777216, 67108864, 268435456, 1073741824};
  for (int d = 1; d <= k; d++) {
    // Cache depth runs against tree depth: with k = 20, the cache of depth 20 is at tree level 1
    // and that of depth 1 at level 20.
    plix_obj_t cache = plix_get_obj_by_depth(ctx, static_cast<unsigned>(k + 1 - d), 0);
    ASSERT_EQ(cache->type, PLIX_OBJ_CACHE);
    EXPECT_EQ(cache->attr->cache.depth, static_cast<unsigned>(d));
    EXPECT_EQ(cache->attr->cache.memory_kB, d <= 6 ? sizes[d] : 0u) << "depth " << d;
  }
}

TEST(SyntheticMemory, NodesCountEvenWhenIgnored)
{
  // Two nodes of 1048576 kB give each machine 2097152 kB. The second row expects the same sums
  // although the node level is missing from the tree, so memory must be added up independently of
  // whether nodes are kept. Without nodes in the description the sums are 0.
  struct Case {
    const char *description;
    bool ignore_nodes;
    unsigned machine_kB, root_kB;
    std::string shape;
  } cases[] = {
      {"machines:2 nodes:2 procs:2", false, 2097152, 4194304, "System:1 Machine:2 Node:4 P:8"},
      {"machines:2 nodes:2 procs:2", true, 2097152, 4194304, "System:1 Machine:2 P:8"},
      {"machines:2 procs:2", false, 0, 0, "System:1 Machine:2 P:4"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.description) + (c.ignore_nodes ? " without nodes" : ""));
    Context ctx;
    // The filter is set before the load, which is when the tree is built.
    if (c.ignore_nodes) {
      ASSERT_EQ(plix_topology_ignore_type(ctx, PLIX_OBJ_NODE), 0);
    }
    ASSERT_EQ(set_synthetic(ctx, c.description).ret, 0);
    ASSERT_EQ(ctx.load(), 0);
    EXPECT_EQ(shape(ctx), c.shape);
    EXPECT_EQ(plix_get_obj_by_depth(ctx, 0, 0)->attr->system.memory_kB, c.root_kB);
    EXPECT_EQ(plix_get_obj_by_depth(ctx, 1, 0)->attr->machine.memory_kB, c.machine_kB);
    // Looking at the second machine too shows that each one adds up its own nodes only.
    EXPECT_EQ(plix_get_obj_by_depth(ctx, 1, 1)->attr->machine.memory_kB, c.machine_kB);
  }
}

TEST(SyntheticMemory, NodesWithoutMachineFeedTheRoot)
{
  Context ctx;
  ASSERT_EQ(set_synthetic(ctx, "nodes:3 procs:1").ret, 0);
  ASSERT_EQ(ctx.load(), 0);
  // With no machine level in between, the three nodes count directly towards the root: 3145728 kB.
  EXPECT_EQ(plix_get_obj_by_depth(ctx, 0, 0)->attr->system.memory_kB, 3u * 1048576u);
}

TEST(SyntheticLifecycle, ReloadGivesTheSameNumbering)
{
  Context ctx;
  ASSERT_EQ(set_synthetic(ctx, "nodes:2 cores:2 2").ret, 0);
  ASSERT_EQ(ctx.load(), 0);
  // Text and a plain number are kept rather than object pointers, because the next load builds the
  // tree anew.
  const std::string first = levels(ctx);
  const unsigned long long memory = plix_get_obj_by_depth(ctx, 0, 0)->attr->system.memory_kB;
  // The description outlives a load, so it need not be set again. Numbering must start over and
  // the memory sums must not add to those of the first load.
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_EQ(levels(ctx), first);
  EXPECT_EQ(plix_get_obj_by_depth(ctx, 0, 0)->attr->system.memory_kB, memory);
  EXPECT_TRUE(loaded_consistently(ctx));
}

TEST(SyntheticLifecycle, ExitKeepsIsFake)
{
  Context ctx;
  ASSERT_EQ(set_synthetic(ctx, "2").ret, 0);
  // Calls the back end's own exit, without a load. The back end is deselected, but is_fake stays
  // 1, and the information call reports it.
  plix_backend_synthetic_exit(ctx);
  EXPECT_EQ(ctx->backend_type, PLIX_BACKEND_NONE);
  struct plix_topology_info info;
  plix_topology_get_info(ctx, &info);
  EXPECT_EQ(info.is_fake, 1);
}

TEST(SyntheticLifecycle, ANewDescriptionReplacesTheOld)
{
  Context ctx;
  ASSERT_EQ(set_synthetic(ctx, "2 2 2").ret, 0);
  // Setting a second description needs no load or exit in between, and nothing of the first three
  // levels remains.
  ASSERT_EQ(set_synthetic(ctx, "3").ret, 0);
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_EQ(shape(ctx), "System:1 P:3");
}

TEST(SyntheticLifecycleDeathTest, BackEndPreconditionsAreAsserted)
{
  // GoogleTest runs each block in a child process, so the abort does not end the test program. The
  // first block starts the back end while one is already selected, the second ends it when none
  // is. The expected text is that of assert, so both need a build in which assert is active.
  EXPECT_DEATH(
      {
        Context ctx;
        plix_topology_set_synthetic(ctx, "2");
        plix_backend_synthetic_init(ctx, "2");
      },
      "Assertion");
  EXPECT_DEATH(
      {
        Context ctx;
        plix_backend_synthetic_exit(ctx);
      },
      "Assertion");
}

TEST(SyntheticBinding, HooksSucceedAndBindNothing)
{
  Context ctx;
  ASSERT_EQ(set_synthetic(ctx, "2 2").ret, 0);
  ASSERT_EQ(ctx.load(), 0);
  ASSERT_NE(ctx->set_cpubind, nullptr);
  // The three hooks that act on the caller share one function. Those for another process or thread
  // take a further argument, so only their presence is checked.
  EXPECT_EQ(ctx->set_thisproc_cpubind, ctx->set_cpubind);
  EXPECT_EQ(ctx->set_thisthread_cpubind, ctx->set_cpubind);
  ASSERT_NE(ctx->set_proc_cpubind, nullptr);
  ASSERT_NE(ctx->set_thread_cpubind, nullptr);

#ifdef __linux__
  cpu_set_t before;
  // Process id 0 means the calling thread. Its real affinity is saved here, to be compared once
  // all the binding calls are done.
  ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
#endif
  plix_cpuset_t one = plix_test::cpus({1});
  plix_cpuset_t root_set = plix_get_obj_by_depth(ctx, 0, 0)->cpuset;
  // No target, process and thread, each with and without the strict flag. Each is tried with a
  // single processor and with the whole root set.
  const int policies[] = {0,
                          PLIX_CPUBIND_PROCESS,
                          PLIX_CPUBIND_THREAD,
                          PLIX_CPUBIND_STRICT,
                          PLIX_CPUBIND_PROCESS | PLIX_CPUBIND_STRICT,
                          PLIX_CPUBIND_THREAD | PLIX_CPUBIND_STRICT};
  for (int policy : policies) {
    SCOPED_TRACE(policy);
    EXPECT_EQ(plix_set_cpubind(ctx, &one, policy), 0);
    EXPECT_EQ(plix_set_cpubind(ctx, &root_set, policy), 0);
  }
  // The hooks are also called directly, with default-made process and thread ids, and must still
  // report success.
  EXPECT_EQ(ctx->set_cpubind(ctx, &one, 1), 0);
  EXPECT_EQ(ctx->set_proc_cpubind(ctx, plix_pid_t(), &one, 0), 0);
  EXPECT_EQ(ctx->set_thread_cpubind(ctx, plix_thread_t(), &one, 0), 0);
#ifdef __linux__
  cpu_set_t after;
  ASSERT_EQ(sched_getaffinity(0, sizeof(after), &after), 0);
  // The affinity is unchanged although each call reported success: binding on a synthetic topology
  // must not touch the real machine.
  EXPECT_TRUE(CPU_EQUAL(&before, &after));
#endif
}

} // namespace
