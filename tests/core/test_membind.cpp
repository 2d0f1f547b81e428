// Memory placement as every platform checks it: the refusals that never
// reach the system, the synthetic back end that places nothing, the node-set
// helpers, and the distance query over what a back end found.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "core/internal.h"
#include "core/os.h"
#include "tree_builder.h"

using plix_test::Context;
using plix_test::cpu_list;
using plix_test::cpus;

namespace {

// Numbers run on from node to node, so node n holds processors 2n and 2n + 1; the sets expected
// below follow from that.
const char kSyntheticNodes[] = "node:4 core:2 proc:1"; // nodes 0-3, processors 0-7

// A topology of four synthetic nodes, loaded.
struct SyntheticNodes : ::testing::Test {
  Context ctx;
  // ASSERT macros return from the function they are in and need it to be void, so this cannot be
  // done in a constructor. A fatal failure here also keeps the test body from running.
  void SetUp() override
  {
    ASSERT_EQ(plix_topology_set_synthetic(ctx, kSyntheticNodes), 0);
    ASSERT_EQ(plix_topology_load(ctx), 0);
  }
};

// Has bits far beyond the four nodes. Other sets with such bits are refused, but a full one is
// read as the machine's nodes.
plix_nodeset_t full()
{
  plix_nodeset_t set;
  plix_cpuset_fill(&set);
  return set;
}

plix_nodeset_t none()
{
  plix_nodeset_t set;
  plix_cpuset_zero(&set);
  return set;
}

// Every refusal of the core, for each entry point that takes what it checks.
TEST_F(SyntheticNodes, PlacementRefusals)
{
  static char area[8192];
  // The machine has nodes 0-3: node 1 is valid for the cases that must fail for another reason,
  // and 4 is the first number outside.
  const plix_nodeset_t one = cpus({1}), outside = cpus({4}), empty = none(), high = cpus({1023});
  // Each case has one bad argument and is valid otherwise, so a refusal can be traced to that
  // argument.
  struct Case {
    const char *name;
    const plix_nodeset_t *nodes;
    plix_membind_policy_t policy;
    int flags;
  } cases[] = {
      {"NULL set", nullptr, PLIX_MEMBIND_BIND, 0},
      {"empty set", &empty, PLIX_MEMBIND_INTERLEAVE, 0},
      {"a node the machine lacks", &outside, PLIX_MEMBIND_BIND, 0},
      {"node 1023", &high, PLIX_MEMBIND_PREFERRED, 0},
      {"policy past the last", &one, static_cast<plix_membind_policy_t>(4), 0},
      {"negative policy", &one, static_cast<plix_membind_policy_t>(-1), 0},
      {"unknown flag", &one, PLIX_MEMBIND_BIND, 16},
      {"every flag bit", &one, PLIX_MEMBIND_BIND, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each call, or the EINVAL of the previous call would hide one that is missing.
    // Allocation reports failure with null, the other two calls with -1.
    errno = 0;
    EXPECT_EQ(plix_set_membind(ctx, c.nodes, c.policy, c.flags), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(plix_alloc_membind(ctx, 4096, c.nodes, c.policy, c.flags), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(plix_set_area_membind(ctx, area, 1, c.nodes, c.policy, c.flags), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  errno = 0;
  EXPECT_EQ(plix_set_membind(nullptr, &one, PLIX_MEMBIND_BIND, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  // Nothing of the above was remembered.
  plix_nodeset_t nodes;
  plix_membind_policy_t policy;
  ASSERT_EQ(plix_get_membind(ctx, &nodes, &policy, 0), 0);
  EXPECT_EQ(policy, PLIX_MEMBIND_DEFAULT);
  EXPECT_EQ(cpu_list(nodes), "0-3");
}

TEST_F(SyntheticNodes, RangeRefusals)
{
  static char area[4096];
  const plix_nodeset_t one = cpus({1});
  plix_nodeset_t nodes;
  plix_membind_policy_t policy;
  // The checks concern the end of the range. From area, a length of SIZE_MAX wraps round.
  // UINTPTR_MAX - 10 plus 5 gives UINTPTR_MAX - 5 and does not wrap, but rounding that end up to a
  // page boundary does, so the rounded end counts too.
  struct Case {
    const char *name;
    const void *addr;
    size_t len;
  } cases[] = {
      {"len 0", area, 0},
      {"NULL address", nullptr, 64},
      {"past the address space", area, SIZE_MAX},
      {"rounded up past the address space", reinterpret_cast<const void *>(UINTPTR_MAX - 10), 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    EXPECT_EQ(plix_set_area_membind(ctx, c.addr, c.len, &one, PLIX_MEMBIND_BIND, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(plix_get_area_membind(ctx, c.addr, c.len, &nodes, &policy, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(plix_get_area_memlocation(ctx, c.addr, c.len, &nodes, 0), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  errno = 0;
  EXPECT_EQ(plix_free_membind(ctx, nullptr, 4096), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(plix_free_membind(ctx, area + 1, 4096), -1); // not what an allocation gives
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(plix_alloc_membind(ctx, 0, &one, PLIX_MEMBIND_BIND, 0), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(SyntheticNodes, ReadingRefusals)
{
  static char area[4096];
  plix_nodeset_t nodes;
  plix_membind_policy_t policy;
  // Both output pointers are required: a caller cannot pass null for the part it does not want.
  struct Case {
    const char *name;
    plix_topology_t topology;
    plix_nodeset_t *nodes;
    plix_membind_policy_t *policy;
    int flags;
  } cases[] = {
      {"NULL topology", nullptr, &nodes, &policy, 0},
      {"NULL nodes", ctx, nullptr, &policy, 0},
      {"NULL policy", ctx, &nodes, nullptr, 0},
      {"unknown flag", ctx, &nodes, &policy, 32},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    EXPECT_EQ(plix_get_membind(c.topology, c.nodes, c.policy, c.flags), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(plix_get_area_membind(c.topology, area, 1, c.nodes, c.policy, c.flags), -1);
    EXPECT_EQ(errno, EINVAL);
    // In the row with the null policy this call would get valid arguments and succeed.
    if (c.policy) { // the locations take no policy
      errno = 0;
      EXPECT_EQ(plix_get_area_memlocation(c.topology, area, 1, c.nodes, c.flags), -1);
      EXPECT_EQ(errno, EINVAL);
    }
  }
}

// A synthetic machine places nothing: it answers with the last policy it was
// given, whichever call gave it, and a full set stands for all its nodes.
TEST_F(SyntheticNodes, RemembersThePolicy)
{
  static char area[3 * 4096];
  // The steps run in order on one context, each replacing the policy of the one before.
  struct Step {
    const char *name;
    plix_nodeset_t nodes;
    plix_membind_policy_t policy;
    bool on_area;
    const char *read_back;
  } steps[] = {
      {"bind", cpus({1, 3}), PLIX_MEMBIND_BIND, false, "1,3"},
      {"full set is the machine's nodes", full(), PLIX_MEMBIND_INTERLEAVE, false, "0-3"},
      {"an area, unaligned", cpus({2}), PLIX_MEMBIND_PREFERRED, true, "2"},
      {"default reads no set", none(), PLIX_MEMBIND_DEFAULT, false, "0-3"},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.name);
    // The area call covers bytes 10 to 5009 of area, aligned at neither end. For the default
    // policy null is passed, so the none() of that row stays out of the call, and the nodes read
    // back are all four.
    if (s.on_area)
      ASSERT_EQ(plix_set_area_membind(ctx, area + 10, 5000, &s.nodes, s.policy, PLIX_MEMBIND_STRICT), 0);
    else
      ASSERT_EQ(plix_set_membind(ctx, s.policy == PLIX_MEMBIND_DEFAULT ? nullptr : &s.nodes, s.policy,
                                 PLIX_MEMBIND_THREAD | PLIX_MEMBIND_MIGRATE),
                0);
    plix_nodeset_t nodes;
    plix_membind_policy_t policy;
    ASSERT_EQ(plix_get_membind(ctx, &nodes, &policy, 0), 0);
    EXPECT_EQ(policy, s.policy);
    EXPECT_EQ(cpu_list(nodes), s.read_back);
    // Steps that were not made on an area must show here too, since this back end keeps one policy
    // and does not tell areas apart.
    ASSERT_EQ(plix_get_area_membind(ctx, area, 1, &nodes, &policy, 0), 0);
    EXPECT_EQ(policy, s.policy);
    ASSERT_EQ(plix_get_area_memlocation(ctx, area, 1, &nodes, 0), 0);
    EXPECT_EQ(cpu_list(nodes), s.read_back);
  }
  // A reload forgets.
  ASSERT_EQ(plix_topology_load(ctx), 0);
  plix_nodeset_t nodes;
  plix_membind_policy_t policy;
  ASSERT_EQ(plix_get_membind(ctx, &nodes, &policy, 0), 0);
  EXPECT_EQ(policy, PLIX_MEMBIND_DEFAULT);
}

TEST_F(SyntheticNodes, AllocatesWholePages)
{
  const plix_nodeset_t nodes = cpus({0});
  // 10000 is no multiple of a page: with pages of 4096 bytes it takes three, 12288 bytes. The free
  // below gets the length that was asked for, not the rounded one.
  char *p = static_cast<char *>(plix_alloc_membind(ctx, 10000, &nodes, PLIX_MEMBIND_BIND, 0));
  ASSERT_NE(p, nullptr);
  const size_t page = plix__os_page_size();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % page, 0u);
  // Steps smaller than a page reach every page. The last one writes at 9728, so the final byte
  // gets a write of its own.
  for (size_t i = 0; i < 10000; i += 512)
    p[i] = 1;
  p[9999] = 1;
  EXPECT_EQ(plix_free_membind(ctx, p, 10000), 0);
  errno = 0;
  // SIZE_MAX cannot be rounded up to whole pages without wrapping, so it is refused as an
  // argument.
  EXPECT_EQ(plix_alloc_membind(ctx, SIZE_MAX, &nodes, PLIX_MEMBIND_BIND, 0), nullptr);
  EXPECT_EQ(errno, EINVAL);
  // More than any address space holds: the system's refusal.
  errno = 0;
  // This length can be rounded and reaches the system. Which error comes back depends on the
  // platform, so the test asks just that errno is set.
  EXPECT_EQ(plix_alloc_membind(ctx, SIZE_MAX / 2, &nodes, PLIX_MEMBIND_BIND, 0), nullptr);
  EXPECT_NE(errno, 0);
}

// Without nodes, a machine's memory is node 0: the only one to place on.
TEST(Membind, MachineWithoutNodesHasNodeZero)
{
  Context ctx;
  ASSERT_EQ(plix_topology_set_synthetic(ctx, "core:2 proc:2"), 0);
  ASSERT_EQ(plix_topology_load(ctx), 0);
  const plix_nodeset_t zero = cpus({0}), one = cpus({1});
  // Node 0 is accepted although the tree has no node object; node 1 is refused like any number
  // outside the machine.
  EXPECT_EQ(plix_set_membind(ctx, &zero, PLIX_MEMBIND_BIND, 0), 0);
  errno = 0;
  EXPECT_EQ(plix_set_membind(ctx, &one, PLIX_MEMBIND_BIND, 0), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(Membind, NothingBeforeALoad)
{
  Context ctx;
  const plix_nodeset_t zero = cpus({0});
  plix_nodeset_t nodes;
  plix_membind_policy_t policy;
  static char area[4096];
  // The arguments are valid, so the error is ENOSYS and not EINVAL: before a load there is no back
  // end to ask.
  errno = 0;
  EXPECT_EQ(plix_set_membind(ctx, &zero, PLIX_MEMBIND_BIND, 0), -1);
  EXPECT_EQ(errno, ENOSYS);
  errno = 0;
  EXPECT_EQ(plix_get_membind(ctx, &nodes, &policy, 0), -1);
  EXPECT_EQ(errno, ENOSYS);
  errno = 0;
  EXPECT_EQ(plix_get_area_memlocation(ctx, area, 1, &nodes, 0), -1);
  EXPECT_EQ(errno, ENOSYS);
  errno = 0;
  EXPECT_EQ(plix_alloc_membind(ctx, 1, &zero, PLIX_MEMBIND_BIND, 0), nullptr);
  EXPECT_EQ(errno, ENOSYS);
  EXPECT_EQ(plix_get_node_distance(ctx, 0, 0), -1);
  EXPECT_EQ(plix_get_node_distance(nullptr, 0, 0), -1);
}

// Nodes by their processors and back, on trees with gaps in the numbers,
// nodes without processors, and no nodes at all.
TEST(Membind, NodeSetHelpers)
{
  // The way back widens to whole nodes: {1, 2, 7} touches nodes 0, 1 and 3, whose processors are
  // 0-3 and 6-7. Processor 100 is in no node and adds nothing. Without node objects, processor 1
  // gives node 0, which stands for all processors, 0-3.
  struct Case {
    const char *name;
    const char *synthetic; // or null for the hand-made tree
    plix_cpuset_t cpus;
    const char *nodes;
    const char *back; // the processors of those nodes
  } cases[] = {
      {"one processor", kSyntheticNodes, cpus({3}), "1", "2-3"},
      {"across nodes", kSyntheticNodes, cpus({1, 2, 7}), "0-1,3", "0-3,6-7"},
      {"empty set", kSyntheticNodes, cpus({}), "", ""},
      {"processors past the machine", kSyntheticNodes, cpus({100}), "", ""},
      {"no node objects", "core:2 proc:2", cpus({1}), "0", "0-3"},
      {"no node objects, empty set", "core:2 proc:2", cpus({}), "", ""},
      {"sparse numbers and a node without processors", nullptr, cpus({0, 3}), "2,5", "0-3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx;
    if (c.synthetic) {
      ASSERT_EQ(plix_topology_set_synthetic(ctx, c.synthetic), 0);
      ASSERT_EQ(plix_topology_load(ctx), 0);
    } else {
      // The sets hold the nodes' own numbers, 2 and 5, not their positions. No processor leads to
      // node 9, so it is absent from the result.
      ASSERT_EQ(ctx.load_with([](plix_topology_t t) {
        plix_test::add(t, PLIX_OBJ_NODE, 2, cpus({0, 1}));
        plix_test::add(t, PLIX_OBJ_NODE, 5, cpus({2, 3}));
        plix_test::add(t, PLIX_OBJ_NODE, 9, cpus({}));
        for (unsigned p = 0; p < 4; p++)
          plix_test::add(t, PLIX_OBJ_PROC, (int)p, cpus({p}));
      }),
                0);
    }
    plix_nodeset_t nodes;
    plix_cpuset_to_nodeset(ctx, &c.cpus, &nodes);
    EXPECT_EQ(cpu_list(nodes), c.nodes);
    plix_cpuset_t back;
    // The result is the second argument here but the third in the call above.
    plix_cpuset_from_nodeset(ctx, &back, &nodes);
    EXPECT_EQ(cpu_list(back), c.back);
  }
}

TEST(Membind, DistanceQuery)
{
  Context ctx;
  ASSERT_EQ(plix_topology_set_synthetic(ctx, kSyntheticNodes), 0);
  ASSERT_EQ(plix_topology_load(ctx), 0);
  const unsigned nodes[] = {0, 2, 1023};
  // Row by row in the order of nodes, with the row as the start. From 2 to 0 is row 1, column 0,
  // which is 21; from 1023 to 2 is row 2, column 1, which is 41. The values differ by direction so
  // that a swap would show.
  const int matrix[] = {10, 20, 30, 21, 10, 40, 31, 41, 10};
  ASSERT_EQ(plix__distances_set(ctx, nodes, 3, matrix), 0);
  // Node 1 is on the machine but not in the list, so it has no distance. 5000 to itself gives -1
  // too: equal numbers are no shortcut past the lookup.
  struct Case {
    unsigned from, to;
    int distance;
  } cases[] = {
      {0, 0, 10},    {0, 2, 20}, {2, 0, 21},    {0, 1023, 30},
      {1023, 2, 41}, {1, 0, -1}, {0, 1024, -1}, {5000, 5000, -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(plix_get_node_distance(ctx, c.from, c.to), c.distance) << c.from << " to " << c.to;
  // A reload starts again without them.
  ASSERT_EQ(plix_topology_load(ctx), 0);
  EXPECT_EQ(plix_get_node_distance(ctx, 0, 0), -1);
}

} // namespace
