// Type order, object creation, and the context's lifecycle and configuration.
#include <gtest/gtest.h>

#include <string>

#include "core/internal.h"
#include "tree_builder.h"

namespace {

using plix_test::Context;

// The loops over types rely on this list being complete. A type missing here would go untested
// without any failure.
const plix_obj_type_t all_types[] = {PLIX_OBJ_SYSTEM, PLIX_OBJ_MACHINE, PLIX_OBJ_NODE, PLIX_OBJ_SOCKET,
                                     PLIX_OBJ_CACHE,  PLIX_OBJ_CORE,    PLIX_OBJ_PROC, PLIX_OBJ_MISC};

TEST(TypeOrder, RanksOfEveryType)
{
  // Ranks run from the outermost type, system at 0, to the innermost, processor at 7. Misc has
  // rank 2, between machine and node, although the list above puts it last.
  struct Case {
    plix_obj_type_t type;
    int rank;
  } cases[] = {
      {PLIX_OBJ_SYSTEM, 0}, {PLIX_OBJ_MACHINE, 1}, {PLIX_OBJ_MISC, 2}, {PLIX_OBJ_NODE, 3},
      {PLIX_OBJ_SOCKET, 4}, {PLIX_OBJ_CACHE, 5},   {PLIX_OBJ_CORE, 6}, {PLIX_OBJ_PROC, 7},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(plix_get_type_order(c.type), c.rank);
    EXPECT_EQ(plix_get_order_type(c.rank), c.type);
  }
}

TEST(TypeOrder, TablesAreInversePermutations)
{
  // Both directions are needed to rule out shared ranks. If node and socket both had rank 3,
  // plix_get_order_type(3) could name only one of them and the other would fail in this first
  // loop.
  for (auto t : all_types)
    EXPECT_EQ(plix_get_order_type(plix_get_type_order(t)), t);
  for (int r = 0; r < 8; r++)
    EXPECT_EQ(plix_get_type_order(plix_get_order_type(r)), r);
}

TEST(ObjectCreation, FreshObjectHasNoLinksAndAnEmptySet)
{
  for (auto t : all_types) {
    SCOPED_TRACE(t);
    // The index is 7 rather than 0, so that an object that was merely zeroed cannot pass the
    // os_index check.
    plix_obj_t obj = plix_alloc_object(t, 7);
    EXPECT_EQ(obj->type, t);
    EXPECT_EQ(obj->os_index, 7);
    EXPECT_NE(obj->attr, nullptr);
    EXPECT_TRUE(plix_cpuset_iszero(&obj->cpuset));
    EXPECT_EQ(obj->arity, 0u);
    EXPECT_EQ(obj->children, nullptr);
    EXPECT_EQ(obj->first_child, nullptr);
    EXPECT_EQ(obj->next_sibling, nullptr);
    EXPECT_EQ(obj->prev_sibling, nullptr);
    EXPECT_EQ(obj->next_cousin, nullptr);
    EXPECT_EQ(obj->prev_cousin, nullptr);
    EXPECT_EQ(obj->father, nullptr);
    EXPECT_EQ(obj->userdata, nullptr);
    // The object was never put into a tree, so no context will free it and the test has to.
    plix_test::release_object(obj);
  }
}

TEST(FreshContext, HoldsTheSystemRootAlone)
{
  Context ctx;
  ASSERT_NE(ctx.get(), nullptr);

  // Both fields start at 99, a value neither may end with, so the call must really write them.
  struct plix_topology_info info = {99, 99};
  EXPECT_EQ(plix_topology_get_info(ctx, &info), 0);
  EXPECT_EQ(info.depth, 1u);
  EXPECT_EQ(info.is_fake, 0);

  plix_obj_t root = plix_get_obj_by_depth(ctx, 0, 0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->type, PLIX_OBJ_SYSTEM);
  EXPECT_EQ(root->os_index, 0);
  EXPECT_EQ(root->depth, 0u);
  EXPECT_EQ(root->logical_index, 0u);
  EXPECT_EQ(root->sibling_rank, 0u);
  // The full set is why any set passes the machine check of a bind before the first load.
  EXPECT_TRUE(plix_cpuset_isfull(&root->cpuset));
  EXPECT_EQ(root->father, nullptr);
  EXPECT_EQ(root->first_child, nullptr);
  EXPECT_EQ(root->next_sibling, nullptr);
  EXPECT_EQ(root->arity, 0u);
  EXPECT_EQ(root->userdata, nullptr);
  ASSERT_NE(root->attr, nullptr);
  EXPECT_EQ(root->attr->system.dmi_board_vendor, nullptr);
  EXPECT_EQ(root->attr->system.dmi_board_name, nullptr);
  EXPECT_EQ(root->attr->system.memory_kB, 0u);
  EXPECT_EQ(root->attr->system.huge_page_free, 0u);
  EXPECT_EQ(root->attr->system.huge_page_size_kB, 0u);

  EXPECT_EQ(plix_get_depth_nbobjs(ctx, 0), 1u);
  // Asking past the last level or past the end of a level is no error. The answers are a width of
  // 0, a null object and, for the type, PLIX_OBJ_TYPE_NONE.
  EXPECT_EQ(plix_get_depth_nbobjs(ctx, 1), 0u);
  EXPECT_EQ(plix_get_obj_by_depth(ctx, 0, 1), nullptr);
  EXPECT_EQ(plix_get_obj_by_depth(ctx, 1, 0), nullptr);
  EXPECT_EQ(plix_get_depth_type(ctx, 0), PLIX_OBJ_SYSTEM);
  EXPECT_EQ(static_cast<int>(plix_get_depth_type(ctx, 1)), PLIX_OBJ_TYPE_NONE);

  for (auto t : all_types) {
    SCOPED_TRACE(t);
    // Types without a level answer with a special value instead of a depth, so callers must test
    // for it before they use the result as a level number.
    int expected = t == PLIX_OBJ_SYSTEM ? 0 : PLIX_TYPE_DEPTH_UNKNOWN;
    EXPECT_EQ(static_cast<int>(plix_get_type_depth(ctx, t)), expected);
  }
}

TEST(FreshContext, InternalState)
{
  Context ctx;
  EXPECT_EQ(ctx->is_fake, 0);
  EXPECT_EQ(ctx->is_loaded, 0);
  EXPECT_EQ(ctx->flags, 0u);
  EXPECT_EQ(ctx->backend_type, PLIX_BACKEND_NONE);
  // Empty slots are what makes a bind on a context that was never loaded fail with ENOSYS.
  EXPECT_EQ(ctx->set_cpubind, nullptr);
  EXPECT_EQ(ctx->set_thisproc_cpubind, nullptr);
  EXPECT_EQ(ctx->set_thisthread_cpubind, nullptr);
  EXPECT_EQ(ctx->set_proc_cpubind, nullptr);
  EXPECT_EQ(ctx->set_thread_cpubind, nullptr);
  EXPECT_EQ(ctx->nb_levels, 1u);
  EXPECT_EQ(ctx->level_nbobjects[0], 1u);
  // Starts at 1 because level 0 already holds the root. No level beyond it may claim any objects.
  for (unsigned d = 1; d < PLIX_DEPTH_MAX; d++)
    EXPECT_EQ(ctx->level_nbobjects[d], 0u) << d;
  for (auto t : all_types) {
    SCOPED_TRACE(t);
    // Misc objects are dropped where they bring no structure, without any call.
    EXPECT_EQ(ctx->ignored_types[t],
              t == PLIX_OBJ_MISC ? PLIX_IGNORE_TYPE_KEEP_STRUCTURE : PLIX_IGNORE_TYPE_NEVER);
  }
}

TEST(FreshContext, ContextsAreIndependent)
{
  Context a, b;
  EXPECT_NE(a.get(), b.get());
  EXPECT_NE(plix_get_obj_by_depth(a, 0, 0), plix_get_obj_by_depth(b, 0, 0));
  // Changing one context must not show in the other, which would happen if the ignore table were
  // shared between them.
  plix_topology_ignore_type(a, PLIX_OBJ_CACHE);
  EXPECT_EQ(b->ignored_types[PLIX_OBJ_CACHE], PLIX_IGNORE_TYPE_NEVER);
}

using IgnoreCall = int (*)(plix_topology_t, plix_obj_type_t);

TEST(IgnoreCalls, AcceptedAndRefusedTypes)
{
  struct Call {
    const char *name;
    IgnoreCall call;
    plix_ignore_type_e mode;
  } calls[] = {
      {"ignore_type", plix_topology_ignore_type, PLIX_IGNORE_TYPE_ALWAYS},
      {"ignore_type_keep_structure", plix_topology_ignore_type_keep_structure,
       PLIX_IGNORE_TYPE_KEEP_STRUCTURE},
  };
  // The type is kept as an int so that the table can also hold values that name no type: 8 is the
  // first one past the eight types, -1 lies below them and 1000 far above.
  struct Case {
    int type;
    bool accepted;
  } cases[] = {
      {PLIX_OBJ_MACHINE, true},
      {PLIX_OBJ_NODE, true},
      {PLIX_OBJ_SOCKET, true},
      {PLIX_OBJ_CACHE, true},
      {PLIX_OBJ_CORE, true},
      {PLIX_OBJ_MISC, true},
      {PLIX_OBJ_SYSTEM, false},
      {PLIX_OBJ_PROC, false},
      {8, false},
      {-1, false},
      {1000, false},
  };
  for (const auto &call : calls) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(call.name) + " type " + std::to_string(c.type));
      Context ctx;
      // The modes are saved because they do not all start alike: misc begins with keep-structure,
      // the others with never.
      plix_ignore_type_e before[PLIX_OBJ_TYPE_NONE];
      for (int t = 0; t < PLIX_OBJ_TYPE_NONE; t++)
        before[t] = ctx->ignored_types[t];
      int ret = call.call(ctx, static_cast<plix_obj_type_t>(c.type));
      EXPECT_EQ(ret, c.accepted ? 0 : -1);
      // For an accepted cache call, only the cache entry may take the new mode and every other
      // entry must equal its saved value. For a refused type such as 8 the first branch is never
      // chosen, so the whole table must be unchanged.
      for (int t = 0; t < PLIX_OBJ_TYPE_NONE; t++)
        EXPECT_EQ(ctx->ignored_types[t], c.accepted && t == c.type ? call.mode : before[t]) << "type " << t;
    }
  }
}

TEST(IgnoreCalls, TheLastCallWins)
{
  // The mode is switched in both directions, which shows that neither one outranks the other.
  Context ctx;
  EXPECT_EQ(plix_topology_ignore_type(ctx, PLIX_OBJ_SOCKET), 0);
  EXPECT_EQ(plix_topology_ignore_type_keep_structure(ctx, PLIX_OBJ_SOCKET), 0);
  EXPECT_EQ(ctx->ignored_types[PLIX_OBJ_SOCKET], PLIX_IGNORE_TYPE_KEEP_STRUCTURE);
  EXPECT_EQ(plix_topology_ignore_type(ctx, PLIX_OBJ_SOCKET), 0);
  EXPECT_EQ(ctx->ignored_types[PLIX_OBJ_SOCKET], PLIX_IGNORE_TYPE_ALWAYS);
}

TEST(IgnoreCalls, AllKeepStructureOverridesAlwaysButSparesSystemAndProc)
{
  Context ctx;
  // Cache is set to always first, to show that the next call overwrites modes chosen earlier and
  // does more than fill in the types still at never.
  ASSERT_EQ(plix_topology_ignore_type(ctx, PLIX_OBJ_CACHE), 0);
  EXPECT_EQ(plix_topology_ignore_all_keep_structure(ctx), 0);
  for (auto t : all_types) {
    SCOPED_TRACE(t);
    // The root and the processors have to stay in every tree, so the call passes over these two
    // and still returns 0.
    bool fixed = t == PLIX_OBJ_SYSTEM || t == PLIX_OBJ_PROC;
    EXPECT_EQ(ctx->ignored_types[t], fixed ? PLIX_IGNORE_TYPE_NEVER : PLIX_IGNORE_TYPE_KEEP_STRUCTURE);
  }
}

TEST(Configuration, FlagsAreRecordedAndChangeNothing)
{
  Context plain, whole;
  EXPECT_EQ(plix_topology_set_flags(whole, PLIX_FLAGS_WHOLE_SYSTEM), 0);
  EXPECT_EQ(whole->flags, static_cast<unsigned>(PLIX_FLAGS_WHOLE_SYSTEM));
  // Both contexts get the same description, so the flag is the only difference left when the
  // levels are compared.
  for (Context *ctx : {&plain, &whole})
    ASSERT_EQ(plix_topology_set_synthetic(*ctx, "sockets:2 cores:2 2"), 0);
  ASSERT_EQ(plain.load(), 0);
  ASSERT_EQ(whole.load(), 0);
  EXPECT_EQ(plix_test::levels(whole), plix_test::levels(plain));
}

TEST(Configuration, FlagsDoNotChangeTheMachineTopology)
{
  // The two loads examine the same machine one after the other. The comparison needs its set of
  // processors to stay the same in between.
  Context plain, whole;
  plix_topology_set_flags(whole, PLIX_FLAGS_WHOLE_SYSTEM);
  ASSERT_EQ(plain.load(), 0);
  ASSERT_EQ(whole.load(), 0);
  EXPECT_EQ(plix_test::levels(whole), plix_test::levels(plain));
}

TEST(Configuration, XmlIsRefusedAndKeepsTheSyntheticDescription)
{
  Context ctx;
  // Tried once with no description and twice with one, as a refusal must leave the back end as it
  // was in either state. The load at the end proves that the description "3" itself survived, not
  // just the back end's type.
  EXPECT_EQ(plix_topology_set_xml(ctx, "topology.xml"), -1);
  EXPECT_EQ(ctx->backend_type, PLIX_BACKEND_NONE);
  ASSERT_EQ(plix_topology_set_synthetic(ctx, "3"), 0);
  EXPECT_EQ(plix_topology_set_xml(ctx, "topology.xml"), -1);
  EXPECT_EQ(plix_topology_set_xml(ctx, nullptr), -1);
  EXPECT_EQ(ctx->backend_type, PLIX_BACKEND_SYNTHETIC);
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_EQ(plix_test::levels(ctx), "System{0-2} | P#0{0} P#1{1} P#2{2}");
}

TEST(Configuration, FsysRootDropsTheSyntheticDescription)
{
  Context ctx;
  ASSERT_EQ(plix_topology_set_synthetic(ctx, "2 2"), 0);
  EXPECT_EQ(plix_topology_set_fsys_root(ctx, "/"), 0);
  // The back end returns to none while is_fake stays 1, so the two must not be taken for the same
  // fact: is_fake can be set on a context that has no synthetic description any more.
  EXPECT_EQ(ctx->backend_type, PLIX_BACKEND_NONE);
  struct plix_topology_info info;
  plix_topology_get_info(ctx, &info);
  EXPECT_EQ(info.is_fake, 1); // only init clears it
}

TEST(Configuration, FsysRootWithoutSyntheticChangesNothing)
{
  Context ctx, other;
  EXPECT_EQ(plix_topology_set_fsys_root(ctx, "/"), 0);
  // A null root is accepted here too, unlike the null arguments of the bind calls.
  EXPECT_EQ(plix_topology_set_fsys_root(ctx, nullptr), 0);
  EXPECT_EQ(ctx->backend_type, PLIX_BACKEND_NONE);
  EXPECT_EQ(ctx->is_fake, 0);
  ASSERT_EQ(ctx.load(), 0);
  // A second context that never had a root set gives the levels to compare with, as the real
  // machine's tree cannot be written down in advance.
  ASSERT_EQ(other.load(), 0);
  EXPECT_EQ(plix_test::levels(ctx), plix_test::levels(other));
}

TEST(Configuration, CallsOnALoadedContextWaitForTheNextLoad)
{
  Context ctx;
  ASSERT_EQ(plix_topology_set_synthetic(ctx, "sockets:2 cores:2 procs:1"), 0);
  ASSERT_EQ(ctx.load(), 0);
  const std::string before = plix_test::levels(ctx);
  // Two sockets of two cores with one processor each make four processors, so every core covers
  // exactly one of them. The expected result after the second load depends on this.
  EXPECT_EQ(before, "System{0-3} | Socket#0{0-1} Socket#1{2-3} | Core#0{0} Core#1{1} Core#2{2} Core#3{3} | "
                    "P#0{0} P#1{1} P#2{2} P#3{3}");

  // The calls succeed at once but only record what the next load should do. The tree that is
  // already built must keep its levels and its links.
  EXPECT_EQ(plix_topology_ignore_type(ctx, PLIX_OBJ_SOCKET), 0);
  EXPECT_EQ(plix_topology_ignore_type_keep_structure(ctx, PLIX_OBJ_CORE), 0);
  EXPECT_EQ(plix_topology_set_flags(ctx, PLIX_FLAGS_WHOLE_SYSTEM), 0);
  EXPECT_EQ(plix_topology_set_xml(ctx, "x"), -1);
  EXPECT_EQ(plix_test::levels(ctx), before);
  EXPECT_TRUE(plix_test::loaded_consistently(ctx));

  ASSERT_EQ(ctx.load(), 0);
  // Sockets go because they are always ignored. Cores go because each has a single processor and
  // so adds no structure. The root is left directly above the four processors.
  EXPECT_EQ(plix_test::levels(ctx), "System{0-3} | P#0{0} P#1{1} P#2{2} P#3{3}");

  // The new description is accepted, yet the old tree with four processors stays readable until a
  // load builds the one with five.
  ASSERT_EQ(plix_topology_set_synthetic(ctx, "5"), 0);
  EXPECT_EQ(plix_test::levels(ctx), "System{0-3} | P#0{0} P#1{1} P#2{2} P#3{3}");
}

TEST(Configuration, InfoReportsTheLoadedDepth)
{
  Context ctx;
  ASSERT_EQ(plix_topology_set_synthetic(ctx, "2 2 2"), 0);
  ASSERT_EQ(ctx.load(), 0);
  struct plix_topology_info info;
  EXPECT_EQ(plix_topology_get_info(ctx, &info), 0);
  // Three numbers in the description give three levels, and the root adds the fourth.
  EXPECT_EQ(info.depth, 4u);
  EXPECT_EQ(info.is_fake, 1);
}

} // namespace
