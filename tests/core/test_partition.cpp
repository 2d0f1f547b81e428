// plix_partition: the processors below an object cut into n sets that cover
// them, on regular machines, machines without cores, hybrid machines whose
// cores differ in size, trees with processors outside any core, and the
// allowed part of a cgroup. Every result is checked against the rule as a
// whole (disjoint, covering, contiguous runs of units in tree order, sizes
// within one unit, the larger first, no core split while there are enough
// cores) and some rows against the very sets.
#include <gtest/gtest.h>

#include <topology/helper.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sysfs_fixture.h"
#include "tree_builder.h"

namespace {

using plix_test::add;
using plix_test::Context;
using plix_test::cpu_list;
using plix_test::cpu_range;
using plix_test::cpus;
using plix_test::MachineShape;

// The processors below root in tree order, and their units: cores, and
// processors outside any core.
struct Pieces {
  std::vector<plix_obj_t> procs;
  std::vector<plix_obj_t> units; // in tree order, each once
};

// Depth first, children in order: tree order, even where processors lie at
// several depths (some outside any core).
void collect(plix_obj_t obj, plix_obj_t core, Pieces &p)
{
  if (obj->type == PLIX_OBJ_CORE && !core)
    core = obj;
  if (obj->type == PLIX_OBJ_PROC) {
    plix_obj_t unit = core ? core : obj;
    p.procs.push_back(obj);
    if (p.units.empty() || p.units.back() != unit)
      p.units.push_back(unit);
  }
  for (unsigned i = 0; i < obj->arity; ++i)
    collect(obj->children[i], core, p);
}

Pieces pieces_below(plix_obj_t root)
{
  Pieces p;
  collect(root, nullptr, p);
  return p;
}

// Sizes of runs, in pieces, must differ by at most one, the larger first.
::testing::AssertionResult even_runs(const std::vector<size_t> &sizes, const char *what)
{
  for (size_t r = 1; r < sizes.size(); ++r)
    if (sizes[r] > sizes[r - 1] || sizes[0] - sizes[r] > 1)
      return ::testing::AssertionFailure() << "run " << r << " of " << sizes[r] << " " << what << " after "
                                           << sizes[r - 1] << ", the first of " << sizes[0];
  return ::testing::AssertionSuccess();
}

// The rule, checked on the n sets written for root.
::testing::AssertionResult follows_the_rule(plix_obj_t root, const std::vector<plix_cpuset_t> &sets)
{
  const Pieces p = pieces_below(root);
  const size_t n = sets.size(), procs = p.procs.size(), units = p.units.size();
  if (n > procs) {
    for (size_t r = 0; r < n; ++r)
      if (!plix_cpuset_isequal(&sets[r], &p.procs[r % procs]->cpuset))
        return ::testing::AssertionFailure() << "set " << r << " {" << cpu_list(sets[r])
                                             << "} is not processor " << r % procs << " in tree order";
    return ::testing::AssertionSuccess();
  }
  // Each processor in exactly one set, whose index never goes down along the
  // tree and skips none: disjoint, covering, contiguous runs in tree order.
  std::vector<size_t> per_set(n, 0), units_per_set(n, 0);
  size_t last = 0;
  for (size_t k = 0; k < procs; ++k) {
    size_t holder = n, holders = 0;
    for (size_t r = 0; r < n; ++r)
      if (plix_cpuset_isincluded(&p.procs[k]->cpuset, &sets[r])) {
        holder = r;
        holders++;
      }
    if (holders != 1)
      return ::testing::AssertionFailure()
             << "processor " << cpu_list(p.procs[k]->cpuset) << " is in " << holders << " sets";
    if (holder < last || holder > last + 1 || (k == 0 && holder != 0))
      return ::testing::AssertionFailure()
             << "processor " << cpu_list(p.procs[k]->cpuset) << " in set " << holder << " after set " << last;
    last = holder;
    per_set[holder]++;
  }
  if (last != n - 1)
    return ::testing::AssertionFailure() << "sets past " << last << " are empty";
  plix_cpuset_t all, covered;
  plix_cpuset_zero(&all);
  plix_cpuset_zero(&covered);
  for (plix_obj_t proc : p.procs)
    plix_cpuset_orset(&all, &proc->cpuset);
  for (const plix_cpuset_t &set : sets)
    plix_cpuset_orset(&covered, &set);
  if (!plix_cpuset_isequal(&all, &covered))
    return ::testing::AssertionFailure()
           << "the sets hold {" << cpu_list(covered) << "}, not {" << cpu_list(all) << "}";
  if (n > units)
    return even_runs(per_set, "processors");
  for (plix_obj_t unit : p.units) {
    size_t holders = 0;
    for (size_t r = 0; r < n; ++r)
      if (plix_cpuset_intersects(&unit->cpuset, &sets[r])) {
        holders++;
        units_per_set[r]++;
      }
    if (holders != 1)
      return ::testing::AssertionFailure()
             << "unit {" << cpu_list(unit->cpuset) << "} split over " << holders << " sets";
  }
  return even_runs(units_per_set, "units");
}

// The n sets as "{list} {list} ...", after the rule is checked; a set past
// n that was changed is reported.
std::string partition(plix_topology_t t, plix_obj_t root, unsigned n)
{
  const plix_cpuset_t sentinel = cpus({999});
  std::vector<plix_cpuset_t> sets(n + 2, sentinel);
  EXPECT_EQ(plix_partition(t, root, sets.data(), n), 0);
  std::string out;
  for (size_t i = n; i < sets.size(); ++i)
    if (!plix_cpuset_isequal(&sets[i], &sentinel))
      out += "!written past the sets ";
  sets.resize(n);
  EXPECT_TRUE(follows_the_rule(root, sets));
  for (const plix_cpuset_t &set : sets)
    out += (out.empty() ? "{" : " {") + cpu_list(set) + "}";
  return out;
}

// A machine of the table, loaded; false when it cannot be.
using Loader = std::function<bool(Context &)>;

Loader synthetic(const char *description)
{
  return [description](Context &ctx) {
    return plix_topology_set_synthetic(ctx, description) == 0 && ctx.load() == 0;
  };
}

#ifndef _WIN32
Loader described(const MachineShape &shape)
{
  return [shape](Context &ctx) {
    // The tree on disk lives as long as the load reads it.
    plix_test::SysfsFixture fixture(shape);
    return plix_topology_set_fsys_root(ctx, fixture.root().c_str()) == 0 && ctx.load() == 0;
  };
}

// 2 fast cores of 2 threads (processors 0-3), then 4 efficient cores of one
// (4-7), in each socket.
MachineShape hybrid(unsigned sockets)
{
  MachineShape shape;
  shape.sockets = sockets;
  shape.cores = 2;
  shape.threads = 2;
  shape.other_cores = {plix_test::CoreRun{4, 1, {}}};
  return shape;
}

// 2 sockets of 2 cores of 2 threads (processors 0-7), inside a cgroup of
// processors 1-6: cores 0 and 3 keep one processor each.
MachineShape in_a_cgroup()
{
  MachineShape shape;
  shape.sockets = 2;
  shape.cores = 2;
  shape.threads = 2;
  shape.cgroup_version = 2;
  shape.cgroup_path = "/job";
  shape.cgroups = {{"", "0-7", "0", ""}, {"job", "1-6", "0", ""}};
  return shape;
}
#endif

// Processors 0-5: a core of 0-1, processors 2 and 3 outside any core,
// a core of 4-5.
bool cores_in_part(Context &ctx)
{
  return ctx.load_with([](plix_topology_t t) {
    plix_setup_proc_level(t, 6, nullptr);
    add(t, PLIX_OBJ_CORE, 0, cpu_range(0, 1));
    add(t, PLIX_OBJ_CORE, 2, cpu_range(4, 5));
  }) == 0;
}

struct Row {
  unsigned n;
  std::string expected; // "" to check the rule only
};

struct Machine {
  const char *name;
  Loader load;
  std::vector<Row> rows;
};

TEST(Partition, SetsCoverTheMachineInRunsOfWholeUnits)
{
  const Machine machines[] = {
      {"sockets:2 cores:8 procs:2",
       synthetic("sockets:2 cores:8 procs:2"),
       {{1, "{0-31}"},
        {2, "{0-15} {16-31}"},
        {3, "{0-11} {12-21} {22-31}"}, // 6, 5 and 5 cores, across the sockets
        {4, "{0-7} {8-15} {16-23} {24-31}"},
        {5, "{0-7} {8-13} {14-19} {20-25} {26-31}"},
        {16, ""},
        {17, "{0-1} {2-3} {4-5} {6-7} {8-9} {10-11} {12-13} {14-15} {16-17} {18-19} {20-21} {22-23} {24-25} "
             "{26-27} {28-29} {30} {31}"},
        {32, ""},
        {33, ""},
        {40, ""}}},
      {"2 2", synthetic("2 2"), {{1, "{0-3}"}, {2, "{0-1} {2-3}"}, {3, "{0-1} {2} {3}"}, {4, ""}, {5, ""}}},
      {"15 cores of one thread",
       synthetic("cores:15 procs:1"),
       {{4, "{0-3} {4-7} {8-11} {12-14}"}, {14, ""}, {15, ""}, {16, ""}}},
      {"no cores",
       synthetic("sockets:2 procs:3"),
       {{1, "{0-5}"}, {4, "{0-1} {2-3} {4} {5}"}, {6, ""}, {7, "{0} {1} {2} {3} {4} {5} {0}"}}},
      {"processors outside any core",
       cores_in_part,
       {{2, "{0-2} {3-5}"},
        {3, "{0-2} {3} {4-5}"},
        {4, "{0-1} {2} {3} {4-5}"},
        {5, "{0-1} {2} {3} {4} {5}"}}},
#ifndef _WIN32
      {"hybrid, cores of 2 threads and of 1",
       described(hybrid(1)),
       {{2, "{0-4} {5-7}"}, {3, "{0-3} {4-5} {6-7}"}, {4, "{0-3} {4-5} {6} {7}"}, {6, ""}, {7, ""}, {9, ""}}},
      {"hybrid, 2 sockets", described(hybrid(2)), {{3, "{0-5} {6-11} {12-15}"}, {5, ""}, {12, ""}, {13, ""}}},
      {"the allowed part of a cgroup",
       described(in_a_cgroup()),
       {{1, "{1-6}"},
        {2, "{1-3} {4-6}"},
        {4, "{1} {2-3} {4-5} {6}"},
        {5, "{1-2} {3} {4} {5} {6}"},
        {7, "{1} {2} {3} {4} {5} {6} {1}"}}},
#endif
  };
  for (const Machine &m : machines) {
    SCOPED_TRACE(m.name);
    Context ctx;
    ASSERT_TRUE(m.load(ctx));
    for (const Row &row : m.rows) {
      SCOPED_TRACE(std::to_string(row.n) + " sets");
      const std::string got = partition(ctx, plix_get_top_obj(ctx), row.n);
      if (!row.expected.empty()) {
        EXPECT_EQ(got, row.expected);
      }
    }
  }
}

// Below another object the sets cover that object only.
TEST(Partition, BelowAnObject)
{
  Context ctx;
  ASSERT_EQ(plix_topology_set_synthetic(ctx, "sockets:2 cores:2 procs:2"), 0);
  ASSERT_EQ(ctx.load(), 0);
  plix_obj_t socket1 = plix_get_obj_by_depth(ctx, 1, 1);
  EXPECT_EQ(partition(ctx, socket1, 2), "{4-5} {6-7}");
  EXPECT_EQ(partition(ctx, socket1, 3), "{4-5} {6} {7}");
  EXPECT_EQ(partition(ctx, socket1, 5), "{4} {5} {6} {7} {4}");
  plix_obj_t proc2 = plix_get_obj_by_depth(ctx, 3, 2);
  EXPECT_EQ(partition(ctx, proc2, 3), "{2} {2} {2}");
}

// n = 0 writes nothing; NULL or a root without processors: -1, nothing written.
TEST(Partition, NothingToCut)
{
  Context ctx;
  ASSERT_EQ(plix_topology_set_synthetic(ctx, "2 2"), 0);
  ASSERT_EQ(ctx.load(), 0);
  const plix_cpuset_t sentinel = cpus({999});
  plix_cpuset_t set = sentinel;
  EXPECT_EQ(plix_partition(ctx, plix_get_top_obj(ctx), &set, 0), 0);
  EXPECT_TRUE(plix_cpuset_isequal(&set, &sentinel));
  EXPECT_EQ(plix_partition(ctx, nullptr, &set, 1), -1);
  EXPECT_TRUE(plix_cpuset_isequal(&set, &sentinel));
  struct plix_obj empty = {};
  empty.type = PLIX_OBJ_CORE;
  EXPECT_EQ(plix_partition(ctx, &empty, &set, 1), -1);
  EXPECT_EQ(plix_partition(ctx, &empty, &set, 0), -1);
  EXPECT_TRUE(plix_cpuset_isequal(&set, &sentinel));
}

} // namespace
