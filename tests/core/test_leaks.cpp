// Every way an object enters and leaves a context, repeated: the heap in use
// must not grow. The same program also runs under valgrind (where
// installed) and under LeakSanitizer in the sanitizer builds, which catch
// what this in-process count cannot see.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/internal.h"
#include "tree_builder.h"

namespace {

using plix_test::add;
using plix_test::Context;
using plix_test::cpu_range;
using plix_test::cpus;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLIX_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PLIX_TEST_ASAN 1
#endif

// Bytes handed out by malloc and not yet freed; 0 where it cannot be known.
size_t heap_in_use()
{
#if defined(__GLIBC__) && !defined(PLIX_TEST_ASAN) &&                                                        \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  return mallinfo2().uordblks;
#else
  return 0;
#endif
}

// Runs the scenario some times so that one-time allocations and the
// allocator's caches (glibc keeps up to 7 freed blocks of each size, which
// it counts as in use, and a load of this machine allocates blocks of many
// sizes) settle, then many times more: one leaked object per run would add
// kilobytes.
void expect_no_growth(const std::function<void()> &scenario)
{
  testing::internal::CaptureStderr();
  for (int i = 0; i < 40; i++)
    scenario();
  const size_t before = heap_in_use();
  for (int i = 0; i < 50; i++)
    scenario();
  const size_t after = heap_in_use();
  testing::internal::GetCapturedStderr();
  EXPECT_LE(after, before + 512) << "the heap grew by " << (after - before) << " bytes over 50 runs";
}

char *text(const char *s)
{
  char *copy = static_cast<char *>(std::malloc(std::strlen(s) + 1));
  std::strcpy(copy, s);
  return copy;
}

// A Machine object owning both board strings, as a back end makes it.
void add_machine(plix_topology_t t, int os_index, const plix_cpuset_t &set)
{
  plix_obj_t m = plix_test::new_obj(PLIX_OBJ_MACHINE, os_index, set);
  m->attr->machine.dmi_board_vendor = text("Vendor");
  m->attr->machine.dmi_board_name = text("Board");
  plix_add_object(t, m);
}

// Kept, duplicate, refused and ignored insertions.
void insertions(plix_topology_t t)
{
  plix_setup_proc_level(t, 4, nullptr);
  add(t, PLIX_OBJ_SOCKET, 0, cpu_range(0, 1));
  add(t, PLIX_OBJ_SOCKET, 1, cpu_range(2, 3));
  add(t, PLIX_OBJ_SOCKET, 1, cpu_range(2, 3));         // duplicate
  add(t, PLIX_OBJ_CACHE, -1, cpu_range(1, 2), 2, 256); // intersection
  add(t, PLIX_OBJ_MISC, 0, cpu_range(0, 3), 1);        // kept, merged at load
  add(t, PLIX_OBJ_CORE, 0, cpus({0}));
  add(t, PLIX_OBJ_CORE, 0, cpus({0}));                // duplicate below a socket
  add(t, PLIX_OBJ_NODE, 0, cpus({}));                 // empty, kept at load
  add(t, PLIX_OBJ_CACHE, -1, cpu_range(8, 9), 1, 32); // emptied at load
  add_machine(t, 0, cpu_range(0, 3));
  add_machine(t, 0, cpu_range(0, 3));   // duplicate with strings
  add_machine(t, 1, cpu_range(16, 17)); // emptied at load
  plix_obj_t root = plix_get_obj_by_depth(t, 0, 0);
  root->attr->system.dmi_board_vendor = text("System vendor");
}

TEST(Leaks, InitAndDestroy)
{
  expect_no_growth([] { Context ctx; });
}

TEST(Leaks, InsertionsWithoutLoad)
{
  expect_no_growth([] {
    Context ctx;
    plix_topology_ignore_type(ctx, PLIX_OBJ_CORE);
    insertions(ctx);
  });
}

TEST(Leaks, IncludedInSeveralObjects)
{
  expect_no_growth([] {
    Context ctx;
    plix_topology_set_synthetic(ctx, "sockets:2 procs:2");
    ctx.load();
    plix_obj_t socket1 = plix_get_obj_by_depth(ctx, 1, 1);
    const plix_cpuset_t saved = socket1->cpuset;
    socket1->cpuset = cpu_range(1, 3);
    add(ctx, PLIX_OBJ_CORE, 0, cpus({1}));
    socket1->cpuset = saved;
  });
}

TEST(Leaks, LoadAndReload)
{
  expect_no_growth([] {
    Context ctx;
    ctx.load_with(insertions);
    ctx.load();
    plix_topology_ignore_type(ctx, PLIX_OBJ_SOCKET);
    plix_topology_ignore_all_keep_structure(ctx);
    ctx.load();
  });
}

TEST(Leaks, SyntheticThenMachine)
{
  expect_no_growth([] {
    Context ctx;
    plix_topology_set_synthetic(ctx, "machines:2 nodes:2 caches:2 caches:1 procs:2");
    ctx.load();
    plix_topology_set_synthetic(ctx, "2 2 2");
    ctx.load();
    plix_topology_set_synthetic(ctx, "2 x"); // refused
    plix_topology_set_fsys_root(ctx, "/");
    plix_topology_set_fsys_root(ctx, "/");
    ctx.load();
    ctx.load();
  });
}

TEST(Leaks, DestroyWithASyntheticDescriptionInForce)
{
  expect_no_growth([] {
    Context ctx;
    plix_topology_set_synthetic(ctx, "4");
  });
}

TEST(Leaks, CutDeepTree)
{
  expect_no_growth([] {
    Context ctx;
    ctx->ignored_types[PLIX_OBJ_MISC] = PLIX_IGNORE_TYPE_NEVER;
    ctx.load_with([](plix_topology_t t) {
      plix_setup_proc_level(t, 2, nullptr);
      for (unsigned d = 1; d <= 150; d++)
        add(t, PLIX_OBJ_MISC, static_cast<int>(d), cpus({1}), d);
    });
    ctx.load();
  });
}

// Synthetic objects refused at insertion or merged away by the load are
// released with the context, not one by one.
TEST(Leaks, SyntheticObjectsDroppedOrMerged)
{
  expect_no_growth([] {
    Context ctx;
    plix_topology_set_synthetic(ctx, "machines:2 nodes:2 sockets:1 caches:2 caches:1 cores:1 procs:2");
    plix_topology_ignore_type(ctx, PLIX_OBJ_SOCKET);
    plix_topology_ignore_type_keep_structure(ctx, PLIX_OBJ_CACHE);
    plix_topology_ignore_all_keep_structure(ctx);
    ctx.load();
    ctx.load();
  });
}

TEST(Leaks, LargeSyntheticTrees)
{
  expect_no_growth([] {
    Context ctx;
    plix_topology_set_synthetic(ctx, "1024");
    ctx.load();
    plix_topology_set_synthetic(ctx, "2 2 2 2 2 2 2 2 2 2");
    ctx.load();
  });
}

} // namespace
