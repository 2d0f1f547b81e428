// The share of one item among n: the walk down the tree gives exactly the
// set that plix_distribute writes for that item, the partition's item is
// the set plix_partition writes for it, and the spread over the objects of
// one type takes them in turn.
#include <gtest/gtest.h>

#include <topology/helper.h>

#include <functional>
#include <string>
#include <vector>

#include "common/rank-share.h"
#include "tree_builder.h"

namespace {

using plix_test::add;
using plix_test::Context;
using plix_test::cpu_list;
using plix_test::cpu_range;
using plix_test::cpus;

// Socket 0 of one processor, socket 1 of three cores, the last of two
// processors, and a lone core below the root: children with unequal
// subtrees, where a count of items can exceed a subtree's processors.
void uneven(plix_topology_t t)
{
  plix_setup_proc_level(t, 6, nullptr);
  add(t, PLIX_OBJ_SOCKET, 0, cpus({0}));
  add(t, PLIX_OBJ_CORE, 0, cpus({1}));
  add(t, PLIX_OBJ_CORE, 1, cpus({2}));
  add(t, PLIX_OBJ_CORE, 2, cpu_range(3, 4));
  add(t, PLIX_OBJ_SOCKET, 1, cpu_range(1, 4));
  add(t, PLIX_OBJ_CORE, 3, cpus({5}));
}

struct Machine {
  const char *what;
  std::function<int(Context &)> load;
};

const Machine kMachines[] = {
    {"2 2", [](Context &c) { return plix_topology_set_synthetic(c, "2 2") || c.load(); }},
    {"sockets:2 cores:2 procs:2",
     [](Context &c) { return plix_topology_set_synthetic(c, "sockets:2 cores:2 procs:2") || c.load(); }},
    {"3 5", [](Context &c) { return plix_topology_set_synthetic(c, "3 5") || c.load(); }},
    {"nodes:2 sockets:1 caches:2 cores:3 procs:2",
     [](Context &c) {
       return plix_topology_set_synthetic(c, "nodes:2 sockets:1 caches:2 cores:3 procs:2") || c.load();
     }},
    {"1", [](Context &c) { return plix_topology_set_synthetic(c, "1") || c.load(); }},
    {"uneven", [](Context &c) { return c.load_with(uneven); }},
    {"this machine", [](Context &c) { return c.load(); }},
};

// Every set as {cpu list}xholders, the holders of a set being the sets
// equal to it.
std::string with_holders(const std::vector<plix_cpuset_t> &sets)
{
  std::string out;
  for (const plix_cpuset_t &set : sets) {
    int holders = 0;
    for (const plix_cpuset_t &other : sets)
      holders += plix_cpuset_isequal(&set, &other);
    out += "{" + cpu_list(set) + "}x" + std::to_string(holders) + " ";
  }
  return out;
}

// Every item of plix_distribute as {cpu list}xholders: in these trees only
// items that land on the same object receive equal sets.
std::string reference(plix_topology_t t, int n)
{
  std::vector<plix_cpuset_t> sets(static_cast<size_t>(n));
  plix_distribute(t, plix_get_top_obj(t), sets.data(), n);
  return with_holders(sets);
}

std::string walked(plix_topology_t t, int n)
{
  std::string out;
  for (int r = 0; r < n; ++r) {
    rank_share::Share s = rank_share::distribute_item(plix_get_top_obj(t), r, n);
    out += "{" + cpu_list(s.set) + "}x" + std::to_string(s.holders) + " ";
  }
  return out;
}

TEST(RankShare, ItemIsWhatPlixDistributeWrites)
{
  for (const Machine &m : kMachines) {
    SCOPED_TRACE(m.what);
    Context ctx;
    ASSERT_EQ(m.load(ctx), 0);
    for (int n = 1; n <= 70; ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(walked(ctx, n), reference(ctx, n));
    }
    EXPECT_EQ(walked(ctx, 1000), reference(ctx, 1000));
  }
}

// plix_partition's n sets as {cpu list}xholders, each through
// partition_item, and through plix_partition itself.
std::string partitioned(plix_topology_t t, int n)
{
  std::string out;
  for (int r = 0; r < n; ++r) {
    rank_share::Share s{};
    EXPECT_TRUE(rank_share::partition_item(t, plix_get_top_obj(t), r, n, &s));
    out += "{" + cpu_list(s.set) + "}x" + std::to_string(s.holders) + " ";
  }
  return out;
}

std::string partition_reference(plix_topology_t t, int n)
{
  std::vector<plix_cpuset_t> sets(static_cast<size_t>(n));
  EXPECT_EQ(plix_partition(t, plix_get_top_obj(t), sets.data(), static_cast<unsigned>(n)), 0);
  return with_holders(sets);
}

TEST(RankShare, PartitionItemIsWhatPlixPartitionWrites)
{
  for (const Machine &m : kMachines) {
    SCOPED_TRACE(m.what);
    Context ctx;
    ASSERT_EQ(m.load(ctx), 0);
    for (int n = 1; n <= 70; ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(partitioned(ctx, n), partition_reference(ctx, n));
    }
    EXPECT_EQ(partitioned(ctx, 1000), partition_reference(ctx, 1000));
  }
  // The last item of the largest count, without an array of that many sets.
  Context ctx;
  ASSERT_EQ(plix_topology_set_synthetic(ctx, "sockets:2 cores:2 procs:2"), 0);
  ASSERT_EQ(ctx.load(), 0);
  rank_share::Share last{};
  ASSERT_TRUE(rank_share::partition_item(ctx, plix_get_top_obj(ctx), INT_MAX - 1, INT_MAX, &last));
  // Item 2^31 - 2 is processor 6, as are items 6, 14, ... : 2^28 of them.
  EXPECT_EQ(cpu_list(last.set), "6");
  EXPECT_EQ(last.holders, 1 << 28);
  struct plix_obj empty = {};
  EXPECT_FALSE(rank_share::partition_item(ctx, &empty, 0, 1, &last));
  EXPECT_FALSE(rank_share::partition_item(ctx, nullptr, 0, 1, &last));
}

TEST(RankShare, ItemsOfTheDistributionTable)
{
  Context ctx;
  ASSERT_EQ(plix_topology_set_synthetic(ctx, "sockets:2 cores:2 procs:2"), 0);
  ASSERT_EQ(ctx.load(), 0);
  const struct {
    int n;
    std::string items;
  } cases[] = {
      {1, "{0-7}x1 "},
      {3, "{0-1}x1 {2-3}x1 {4-7}x1 "},
      {5, "{0}x1 {1}x1 {2-3}x1 {4-5}x1 {6-7}x1 "},
      {10, "{0}x2 {0}x2 {1}x1 {2}x1 {3}x1 {4}x2 {4}x2 {5}x1 {6}x1 {7}x1 "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(walked(ctx, c.n), c.items);
  }
  // The last item of the largest count, without an array of that many sets.
  rank_share::Share last = rank_share::distribute_item(plix_get_top_obj(ctx), INT_MAX - 1, INT_MAX);
  EXPECT_EQ(cpu_list(last.set), "7");
  EXPECT_EQ(last.holders, INT_MAX / 8);
}

// "word: objects | item sets for n" for each spread word, or "refused".
TEST(RankShare, SpreadOverTheObjectsOfAType)
{
  const struct {
    const char *description;
    const char *word;
    int n;
    std::string result;
  } cases[] = {
      {"nodes:2 sockets:1 caches:2 cores:2 procs:2", "node", 3,
       "2 nodes {0-7} {8-15} | {0-7}x2 {8-15}x1 {0-7}x2"},
      {"nodes:2 sockets:1 caches:2 cores:2 procs:2", "socket", 2,
       "2 sockets {0-7} {8-15} | {0-7}x1 {8-15}x1"},
      {"nodes:2 sockets:1 caches:2 cores:2 procs:2", "L2", 5,
       "4 L2 caches {0-3} {4-7} {8-11} {12-15} | {0-3}x2 {4-7}x1 {8-11}x1 {12-15}x1 {0-3}x2"},
      {"nodes:2 sockets:1 caches:2 cores:2 procs:2", "core", 2,
       "8 cores {0-1} {2-3} {4-5} {6-7} {8-9} {10-11} "
       "{12-13} {14-15} | {0-1}x1 {2-3}x1"},
      {"nodes:2 sockets:1 caches:2 cores:2 procs:2", "proc", 1,
       "16 processors {0} {1} {2} {3} {4} {5} {6} {7} {8} {9} {10} {11} {12} {13} {14} {15} | {0}x1"},
      {"nodes:2 sockets:1 caches:2 cores:2 procs:2", "L3", 1, "0 L3 caches"},
      {"sockets:1 caches:1 caches:2 caches:2 procs:1", "L3", 2, "1 L3 cache {0-3} | {0-3}x2 {0-3}x2"},
      {"sockets:1 caches:1 caches:2 caches:2 procs:1", "L2", 2, "2 L2 caches {0-1} {2-3} | {0-1}x1 {2-3}x1"},
      {"2 2", "socket", 1, "0 sockets"},
      {"2 2", "core", 3, "2 cores {0-1} {2-3} | {0-1}x2 {2-3}x1 {0-1}x2"},
      {"2 2", "L999", 1, "0 L999 caches"},
      {"2 2", "sockets", 1, "refused"},
      {"2 2", "Socket", 1, "refused"},
      {"2 2", "cache", 1, "refused"},
      {"2 2", "machine", 1, "refused"},
      {"2 2", "l2", 1, "refused"},
      {"2 2", "L", 1, "refused"},
      {"2 2", "L0", 1, "refused"},
      {"2 2", "L02", 1, "refused"},
      {"2 2", "L1000", 1, "refused"},
      {"2 2", "L2x", 1, "refused"},
      {"2 2", "", 1, "refused"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.description) + " / " + c.word);
    Context ctx;
    ASSERT_EQ(plix_topology_set_synthetic(ctx, c.description), 0);
    ASSERT_EQ(ctx.load(), 0);
    rank_share::Spread spread;
    std::string result;
    if (!rank_share::parse_spread(c.word, &spread)) {
      result = "refused";
    } else {
      rank_share::SpreadObjects objects;
      rank_share::spread_objects(ctx, spread, &objects);
      char count[64];
      rank_share::counted(spread, objects.count, count, sizeof(count));
      result = count;
      for (unsigned i = 0; i < objects.count; ++i)
        result += " {" + cpu_list(objects.objects[i]->cpuset) + "}";
      if (objects.count) {
        result += " |";
        for (int r = 0; r < c.n; ++r) {
          rank_share::Share s = rank_share::spread_item(objects, r, c.n);
          result += " {" + cpu_list(s.set) + "}x" + std::to_string(s.holders);
        }
      }
    }
    EXPECT_EQ(result, c.result);
  }
}

} // namespace
