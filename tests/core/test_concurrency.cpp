// Read-only use of one loaded topology from several threads at once: level
// queries, CPU-set searches, the header helpers (plix_distribute into each
// thread's own array) and the renderers must give every thread what one
// thread alone gets, and (under ThreadSanitizer) race with nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/internal.h"
#include "tree_builder.h"

namespace {

using plix_test::Context;
using plix_test::set_text;

constexpr int kThreads = 8;
constexpr int kRounds = 3;

// Where an object sits, so that answers compare as text.
std::string where(plix_obj_t obj)
{
  if (!obj)
    return "-";
  return std::to_string(obj->depth) + "." + std::to_string(obj->logical_index);
}

// Everything the read-only interface says about the topology, as text.
std::string survey(plix_topology_t topology)
{
  std::string out;
  struct plix_topology_info info;
  plix_topology_get_info(topology, &info);
  out += "depth " + std::to_string(info.depth) + " fake " + std::to_string(info.is_fake) + "\n";

  for (int t = 0; t <= PLIX_OBJ_TYPE_NONE; t++) {
    plix_obj_type_t type = static_cast<plix_obj_type_t>(t);
    out += std::string(plix_obj_type_string(type)) + " depth " +
           std::to_string(static_cast<int>(plix_get_type_depth(topology, type)));
    if (t < PLIX_OBJ_TYPE_NONE)
      out += " or higher " + std::to_string(plix_get_type_depth_or_higher(topology, type)) + " parsed " +
             std::to_string(plix_obj_type_of_string(plix_obj_type_string(type)));
    out += "\n";
  }

  plix_obj_t root = plix_get_top_obj(topology);
  std::vector<plix_obj_t> objs(PLIX_CPUSET_MAX_CPUS);
  char text[256];
  for (unsigned d = 0; d <= info.depth; d++) {
    const unsigned width = plix_get_depth_nbobjs(topology, d);
    out += "level " + std::to_string(d) + " type " + std::to_string(plix_get_depth_type(topology, d)) +
           " width " + std::to_string(width) + ":";
    for (unsigned i = 0; i <= width; i++) {
      plix_obj_t obj = plix_get_obj_by_depth(topology, d, i);
      out += " " + where(obj);
      if (!obj)
        continue;
      plix_obj_snprintf(text, sizeof text, topology, obj, "#", 0);
      out += std::string(" ") + text;
      plix_obj_snprintf(text, sizeof text, topology, obj, "#", 1);
      out += std::string("/") + text;
      plix_obj_cpuset_snprintf(text, sizeof text, 1, &obj);
      out += std::string("{") + text + "}";
      out += " nth " + where(plix_get_nth_obj_in_cpuset_at_depth(topology, &obj->cpuset, d, 0));
      int n = plix_get_closest_objs(topology, obj, objs.data(), 4);
      out += " closest";
      for (int k = 0; k < n; k++)
        out += " " + where(objs[static_cast<size_t>(k)]);
    }
    out += "\n";
  }

  // Covers of every other processor, and the objects that meet that set.
  plix_cpuset_t half;
  plix_cpuset_zero(&half);
  bool take = true;
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++)
    if (plix_cpuset_isset(&root->cpuset, cpu)) {
      if (take)
        plix_cpuset_set(&half, cpu);
      take = !take;
    }
  for (const plix_cpuset_t *set : {&root->cpuset, &half}) {
    int n = plix_get_cpuset_objs(topology, set, objs.data(), static_cast<int>(objs.size()));
    out += "cover of " + set_text(*set) + ":";
    for (int k = 0; k < n; k++)
      out += " " + where(objs[static_cast<size_t>(k)]);
    out += "\nmeeting:";
    for (plix_obj_t obj = plix_get_next_intersecting_of_type(topology, set, PLIX_OBJ_PROC, nullptr); obj;
         obj = plix_get_next_intersecting_of_type(topology, set, PLIX_OBJ_PROC, obj))
      out += " " + std::to_string(obj->os_index);
    out += "\n";
  }

  // Distributions into this thread's own arrays.
  const int weight = static_cast<int>(plix_get_depth_nbobjs(topology, info.depth - 1));
  for (int n : {1, 3, weight, 2 * weight + 1}) {
    std::vector<plix_cpuset_t> spread(static_cast<size_t>(n));
    plix_distribute(topology, root, spread.data(), n);
    out += "distribute " + std::to_string(n) + ":";
    for (const plix_cpuset_t &set : spread)
      out += " " + set_text(set);
    out += "\n";
  }
  return out;
}

// Runs the survey on kThreads threads at once, kRounds times each, and
// compares every result with the one computed alone beforehand.
void expect_same_from_every_thread(plix_topology_t topology)
{
  const std::string alone = survey(topology);
  ASSERT_FALSE(alone.empty());
  std::vector<std::string> results(kThreads * kRounds);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int r = 0; r < kRounds; r++)
        results[static_cast<size_t>(t * kRounds + r)] = survey(topology);
    });
  for (std::thread &thread : threads)
    thread.join();
  for (size_t i = 0; i < results.size(); i++)
    EXPECT_TRUE(results[i] == alone) << "thread " << i / kRounds << " round " << i % kRounds;
}

TEST(ConcurrentReaders, SyntheticTopologies)
{
  for (const char *description :
       {"sockets:2 cores:4 procs:2", "machines:2 nodes:2 sockets:2 caches:2 caches:2 cores:2 procs:2",
        "misc:2 sockets:2 misc:2 cores:2 procs:2", "sockets:4 cores:16 procs:16"}) {
    SCOPED_TRACE(description);
    Context ctx;
    ASSERT_EQ(plix_topology_set_synthetic(ctx, description), 0);
    ASSERT_EQ(ctx.load(), 0);
    expect_same_from_every_thread(ctx);
  }
}

TEST(ConcurrentReaders, ThisMachine)
{
  Context ctx;
  ASSERT_EQ(ctx.load(), 0);
  expect_same_from_every_thread(ctx);
}

// Separate contexts need no coordination at all: each thread loads, reads
// and destroys its own while the others do the same.
TEST(ConcurrentReaders, ContextsOfTheirOwn)
{
  const char *description = "nodes:2 sockets:2 cores:4 procs:2";
  std::string alone;
  {
    Context ctx;
    ASSERT_EQ(plix_topology_set_synthetic(ctx, description), 0);
    ASSERT_EQ(ctx.load(), 0);
    alone = survey(ctx);
  }
  std::vector<std::string> results(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      plix_topology_t topology;
      if (plix_topology_init(&topology) != 0)
        return;
      if (plix_topology_set_synthetic(topology, description) == 0 && plix_topology_load(topology) == 0)
        results[static_cast<size_t>(t)] = survey(topology);
      plix_topology_destroy(topology);
    });
  for (std::thread &thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; t++)
    EXPECT_TRUE(results[static_cast<size_t>(t)] == alone) << "thread " << t;
}

} // namespace
