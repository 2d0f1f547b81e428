// The consistency checker, and the debug check that PLIX_DEBUG_CHECK adds to
// every load.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/internal.h"
#include "tree_builder.h"

namespace {

using plix_test::add;
using plix_test::Context;
using plix_test::cpu_range;
using plix_test::cpus;
using plix_test::EnvGuard;

// Two sockets of two cores of two processors, inserted by hand.
void regular(plix_topology_t t)
{
  // The eight processors form the lowest level. Cores are added before the sockets that contain
  // them, so the nesting must come from the CPU sets and not from the order of the calls: core 1
  // covers {2-3}, which lies inside socket 0 with {0-3}.
  plix_setup_proc_level(t, 8, nullptr);
  for (unsigned c = 0; c < 4; c++)
    add(t, PLIX_OBJ_CORE, static_cast<int>(c), cpu_range(2 * c, 2 * c + 1));
  add(t, PLIX_OBJ_SOCKET, 0, cpu_range(0, 3));
  add(t, PLIX_OBJ_SOCKET, 1, cpu_range(4, 7));
}

// Socket 0 over cores 0 and 1, and core 2 straight below the root.
void irregular(plix_topology_t t)
{
  plix_setup_proc_level(t, 3, nullptr);
  add(t, PLIX_OBJ_CORE, 0, cpus({0}));
  add(t, PLIX_OBJ_CORE, 1, cpus({1}));
  add(t, PLIX_OBJ_CORE, 2, cpus({2}));
  // Processors 0 and 1 now have three objects above them, processor 2 only two. This uneven depth
  // is what the checker has to notice.
  add(t, PLIX_OBJ_SOCKET, 0, cpu_range(0, 1));
}

class Check : public ::testing::Test {
protected:
  void SetUp() override
  {
    // A PLIX_DEBUG_CHECK inherited from the caller's environment would make loads of the irregular
    // tree abort in tests that expect them to succeed.
    debug_check.unset();
  }
  EnvGuard debug_check{"PLIX_DEBUG_CHECK"};
};

TEST_F(Check, RegularTopologiesPass)
{
  const char *descriptions[] = {"1",
                                "4",
                                "2 2",
                                "sockets:2 cores:2 procs:2",
                                "machines:2 nodes:2 caches:2 caches:1 procs:2",
                                "2 2 2 2 2 2 2 2 2 2",
                                "1024"};
  for (const char *d : descriptions) {
    SCOPED_TRACE(d);
    Context ctx;
    ASSERT_EQ(plix_topology_set_synthetic(ctx, d), 0);
    ASSERT_EQ(ctx.load(), 0);
    // The checker returns nothing to compare; not aborting is the pass.
    plix_topology_check(ctx);
  }
  Context by_hand;
  ASSERT_EQ(by_hand.load_with(regular), 0);
  plix_topology_check(by_hand);
  Context machine;
  ASSERT_EQ(machine.load(), 0);
  plix_topology_check(machine);
}

using CheckDeathTest = Check;

TEST_F(CheckDeathTest, IrregularTreeAborts)
{
  // The block runs in a child process whose stderr is matched against the pattern, so the abort
  // does not end the test run. Naming next_cousin makes an abort for some other reason count as a
  // failure.
  EXPECT_DEATH(
      {
        Context ctx;
        ctx.load_with(irregular);
        plix_topology_check(ctx);
      },
      "Assertion.*next_cousin");
}

TEST_F(CheckDeathTest, NeverLoadedContextAborts)
{
  // Before a load the context has one level, holding the System root, so the checker finds no
  // processor level at the bottom.
  EXPECT_DEATH(
      {
        Context ctx;
        plix_topology_check(ctx);
      },
      "Assertion.*PLIX_OBJ_PROC");
}

TEST_F(CheckDeathTest, CorruptedTreesAbort)
{
  // Each case damages the tree from regular(): level 1 holds 2 sockets, level 2 holds 4 cores and
  // level 3 holds 8 processors. So levels[3][4] is the first processor of socket 1, whose logical
  // index should be 4.
  struct Case {
    const char *name;
    std::function<void(plix_topology_t)> corrupt;
  } cases[] = {
      {"wrong depth", [](plix_topology_t t) { t->levels[2][1]->depth = 1; }},
      {"wrong logical index", [](plix_topology_t t) { t->levels[3][4]->logical_index = 5; }},
      {"broken cousin link", [](plix_topology_t t) { t->levels[2][1]->next_cousin = nullptr; }},
      {"first object with a previous cousin",
       [](plix_topology_t t) { t->levels[1][0]->prev_cousin = t->levels[1][1]; }},
      {"last object with a next cousin",
       [](plix_topology_t t) { t->levels[3][7]->next_cousin = t->levels[3][0]; }},
      {"wrong sibling rank", [](plix_topology_t t) { t->levels[2][0]->sibling_rank = 1; }},
      {"broken sibling link", [](plix_topology_t t) { t->levels[3][0]->next_sibling = nullptr; }},
      {"wrong type depth", [](plix_topology_t t) { t->type_depth[PLIX_OBJ_CORE] = 1; }},
      {"two objects on level 0", [](plix_topology_t t) { t->level_nbobjects[0] = 2; }},
      {"level type differs", [](plix_topology_t t) { t->levels[2][3]->type = PLIX_OBJ_SOCKET; }},
      {"level count too small", [](plix_topology_t t) { t->level_nbobjects[3] = 7; }},
      {"last level not processors", [](plix_topology_t t) { t->nb_levels = 3; }},
      {"leaf with a first child", [](plix_topology_t t) { t->levels[3][2]->first_child = t->levels[3][3]; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Loading and damaging both happen in the child, so every case starts from an intact tree and
    // the parent never has to destroy a broken one.
    EXPECT_DEATH(
        {
          Context ctx;
          ctx.load_with(regular);
          c.corrupt(ctx);
          plix_topology_check(ctx);
        },
        "Assertion");
  }
}

TEST_F(Check, UnsetVariableNeverChecksAtLoad)
{
  Context ctx;
  // Without the variable an uneven tree is no load error: the load returns 0 and the levels come
  // out as below, with the cores split over two of them.
  ASSERT_EQ(ctx.load_with(irregular), 0);
  EXPECT_EQ(plix_test::levels(ctx),
            "System{0-2} | Core#2{2} | P#2{2} | Socket#0{0-1} | Core#0{0} Core#1{1} | P#0{0} P#1{1}");
}

TEST_F(Check, SetVariableChecksRegularLoadsQuietly)
{
  debug_check.set("1");
  Context ctx;
  // Capturing starts before the first load, so that a message from any of the loads would be seen.
  testing::internal::CaptureStderr();
  ASSERT_EQ(ctx.load_with(regular), 0);
  ASSERT_EQ(plix_topology_set_synthetic(ctx, "2 2 2"), 0);
  ctx.load_with(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(CheckDeathTest, SetVariableChecksEveryLoad)
{
  // The variable's presence counts, not its value, which is why "0" and "no" must switch the check
  // on as well.
  struct Case {
    const char *value;
  } cases[] = {
      {"1"},
      {"0"},
      {"no"},
#ifndef _WIN32
      // The Windows C runtime removes a variable set to an empty value.
      {""},
#endif
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("PLIX_DEBUG_CHECK='") + c.value + "'");
    // The variable is set inside the child, so the parent's environment stays as SetUp left it.
    EXPECT_DEATH(
        {
          plix_test::set_env("PLIX_DEBUG_CHECK", c.value);
          Context ctx;
          ctx.load_with(irregular);
        },
        "Assertion.*next_cousin");
  }
}

} // namespace
