// Restriction on machines of the Linux discovery: the captures and the
// described machines cut to random sets pass the checker; devices, node
// distances, nodes without processors, the allowed nodes and the isolated
// and offline processors follow the cut.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "device_machines.h"
#include "linux/sysfs.h"
#include "memory_sysfs.h"
#include "tree_builder.h"

using plix_test::Context;
using plix_test::cpu_list;
using plix_test::cpu_range;
using plix_test::MachineShape;
using plix_test::MemorySysfs;

namespace {

namespace fs = std::filesystem;

std::vector<std::pair<std::string, MemorySysfs>> machines()
{
  std::vector<std::pair<std::string, MemorySysfs>> out;
  for (const fs::directory_entry &entry :
       fs::directory_iterator(fs::path(PLIX_TEST_SOURCE_DIR) / "captures")) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    out.emplace_back(entry.path().filename().string(), MemorySysfs::from_capture(text.str()));
  }
  MachineShape hybrid;
  hybrid.sockets = 1;
  hybrid.cores = 4;
  hybrid.threads = 2;
  hybrid.other_cores = {{8, 1, {}}};
  hybrid.numa_nodes = 2;
  hybrid.memory_nodes_kB = {65536};
  hybrid.offline = {3};
  hybrid.isolated = "1-2,9\n";
  out.emplace_back("described hybrid", MemorySysfs::from_shape(hybrid));
  out.emplace_back("described devices", MemorySysfs::from_shape(plix_test::gpu_node()));
  return out;
}

int load(Context &ctx, MemorySysfs &tree, unsigned long flags = PLIX_FLAGS_IO_DEVICES)
{
  plix_topology_set_flags(ctx, flags);
  plix_sysfs_source_s source = tree.source();
  return ctx.load_with([source](plix_topology_t t) { plix_linux_look_sysfs(t, &source); });
}

// The checker passes on every tree cut from every machine to random sets,
// with and without PLIX_RESTRICT_KEEP_IO, and what stays is what was cut to.
TEST(RestrictMachines, RandomSetsPassTheChecker)
{
  std::mt19937 random(35);
  for (auto &[name, tree] : machines()) {
    for (int round = 0; round < 30; round++) {
      Context ctx;
      ASSERT_EQ(load(ctx, tree), 0) << name;
      const plix_cpuset_t whole = plix_get_obj_by_depth(ctx, 0, 0)->cpuset;
      int first = -1, last = -1;
      plix__cpuset_bounds(&whole, &first, &last);
      plix_cpuset_t set{};
      const unsigned density = 1 + random() % 16;
      for (unsigned cpu = 0; cpu <= static_cast<unsigned>(last); cpu++)
        if (random() % density == 0)
          plix_cpuset_set(&set, cpu);
      plix_cpuset_andset(&set, &whole);
      if (plix_cpuset_iszero(&set))
        plix_cpuset_set(&set, static_cast<unsigned>(first));
      SCOPED_TRACE(name + " to " + cpu_list(set));
      const int devices = plix_get_nbdevices(ctx);
      const unsigned long flags = round % 2 ? PLIX_RESTRICT_KEEP_IO : 0;
      ASSERT_EQ(plix_topology_restrict(ctx, &set, flags), 0);
      plix_topology_check(ctx);
      ASSERT_TRUE(plix_test::loaded_consistently(ctx));
      EXPECT_EQ(cpu_list(plix_get_obj_by_depth(ctx, 0, 0)->cpuset), cpu_list(set));
      if (flags) {
        EXPECT_EQ(plix_get_nbdevices(ctx), devices);
      }
      for (int i = 0; i < plix_get_nbdevices(ctx); i++) {
        plix_device_info info;
        ASSERT_EQ(plix_get_device(ctx, static_cast<unsigned>(i), &info), 0);
        EXPECT_TRUE(plix_cpuset_isincluded(&info.cpuset, &set));
        EXPECT_TRUE(plix_cpuset_isincluded(&info.cpuset, &info.near->cpuset));
      }
      plix_cpuset_t isolated;
      plix_topology_get_isolated_cpuset(ctx, &isolated);
      EXPECT_TRUE(plix_cpuset_isincluded(&isolated, &set));
    }
  }
}

std::vector<std::string> device_names(plix_topology_t topology)
{
  std::vector<std::string> out;
  for (int i = 0; i < plix_get_nbdevices(topology); i++) {
    plix_device_info info;
    plix_get_device(topology, static_cast<unsigned>(i), &info);
    out.push_back(std::string(info.nb_names ? info.names[0] : "?") + "{" + cpu_list(info.cpuset) + "}" +
                  plix_test::label(info.near));
  }
  return out;
}

// Cut to socket 1: the devices of socket 0 go, or with KEEP_IO move to the
// root, their set the whole tree; those near the whole machine are near the
// whole cut tree.
TEST(RestrictMachines, DevicesFollowTheCut)
{
  MemorySysfs tree = MemorySysfs::from_shape(plix_test::gpu_node(2, 1));
  const plix_cpuset_t socket1 = cpu_range(2, 3);
  Context ctx;
  ASSERT_EQ(load(ctx, tree), 0);
  ASSERT_EQ(plix_topology_restrict(ctx, &socket1, 0), 0);
  const std::vector<std::string> kept = device_names(ctx);
  // The socket left covers the whole tree: every device is near it.
  EXPECT_EQ(kept, (std::vector<std::string>{
                      "sda{2-3}Socket#1{2-3}", "eth0{2-3}Socket#1{2-3}", "card1{2-3}Socket#1{2-3}",
                      "card3{2-3}Socket#1{2-3}", "card5{2-3}Socket#1{2-3}", "card7{2-3}Socket#1{2-3}",
                      "ib2{2-3}Socket#1{2-3}", "ib3{2-3}Socket#1{2-3}", "?{2-3}Socket#1{2-3}"}));
  ASSERT_EQ(load(ctx, tree), 0);
  const int all = plix_get_nbdevices(ctx);
  ASSERT_EQ(plix_topology_restrict(ctx, &socket1, PLIX_RESTRICT_KEEP_IO), 0);
  EXPECT_EQ(plix_get_nbdevices(ctx), all);
  const int nvme = plix_get_device_by_name(ctx, "nvme0n1");
  ASSERT_GE(nvme, 0);
  plix_device_info info;
  ASSERT_EQ(plix_get_device(ctx, static_cast<unsigned>(nvme), &info), 0);
  EXPECT_EQ(cpu_list(info.cpuset), "2-3");
  EXPECT_EQ(plix_test::label(info.near), "Socket#1{2-3}");
}

// Cut to socket 1 of the described NPS4 machine: its four nodes keep their
// distances, the others have none, and the allowed nodes are those left.
TEST(RestrictMachines, DistancesAndAllowedNodesOfTheNodesLeft)
{
  std::ifstream in(fs::path(PLIX_TEST_SOURCE_DIR) / "captures" / "amd-epyc-2s-nps4-described",
                   std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  MemorySysfs tree = MemorySysfs::from_capture(text.str());
  Context ctx;
  ASSERT_EQ(load(ctx, tree), 0);
  int before[8][8];
  for (unsigned a = 0; a < 8; a++)
    for (unsigned b = 0; b < 8; b++)
      before[a][b] = plix_get_node_distance(ctx, a, b);
  ASSERT_GT(before[4][5], 0);
  plix_cpuset_t socket1 = cpu_range(16, 31);
  plix_cpuset_t upper = cpu_range(48, 63);
  plix_cpuset_orset(&socket1, &upper);
  // Nodes 5 and 7 only: rows of the matrix are cut as well as columns.
  plix_cpuset_t nodes57 = cpu_range(20, 23);
  plix_cpuset_t node7 = cpu_range(28, 31);
  plix_cpuset_orset(&nodes57, &node7);
  ASSERT_EQ(plix_topology_restrict(ctx, &socket1, 0), 0);
  ASSERT_EQ(plix_topology_restrict(ctx, &nodes57, 0), 0);
  for (unsigned a = 0; a < 8; a++)
    for (unsigned b = 0; b < 8; b++) {
      const bool kept = (a == 5 || a == 7) && (b == 5 || b == 7);
      EXPECT_EQ(plix_get_node_distance(ctx, a, b), kept ? before[a][b] : -1) << a << " " << b;
    }
  plix_cpuset_t allowed;
  plix_topology_get_allowed_nodeset(ctx, &allowed);
  EXPECT_EQ(cpu_list(allowed), "5,7");
}

// A node without processors stays where it was, whatever the cut; the
// isolated and offline processors are cut with the tree.
TEST(RestrictMachines, NodesWithoutProcessorsAndProcessorsApart)
{
  MachineShape shape;
  shape.sockets = 2;
  shape.cores = 2;
  shape.numa_nodes = 2;
  shape.memory_nodes_kB = {65536};
  shape.isolated = "1-2\n";
  shape.offline = {3};
  MemorySysfs tree = MemorySysfs::from_shape(shape);
  Context ctx;
  ASSERT_EQ(load(ctx, tree, PLIX_FLAGS_WHOLE_SYSTEM), 0);
  const std::string whole = plix_test::levels(ctx);
  const plix_cpuset_t one = cpu_range(2, 2);
  ASSERT_EQ(plix_topology_restrict(ctx, &one, 0), 0);
  plix_cpuset_t isolated, offline, nodes;
  plix_topology_get_isolated_cpuset(ctx, &isolated);
  plix_topology_get_offline_cpuset(ctx, &offline);
  plix_topology_get_allowed_nodeset(ctx, &nodes);
  EXPECT_EQ(cpu_list(isolated), "2");
  EXPECT_EQ(cpu_list(offline), "");
  EXPECT_EQ(plix_test::levels(ctx).find("Node#0"), std::string::npos);
  EXPECT_NE(plix_test::levels(ctx).find("Node#1"), std::string::npos);
  EXPECT_EQ(cpu_list(nodes), "1-2");
  ASSERT_EQ(load(ctx, tree, PLIX_FLAGS_WHOLE_SYSTEM), 0);
  EXPECT_EQ(plix_test::levels(ctx), whole);
}

} // namespace

#else

TEST(RestrictMachines, NotOnWindows)
{
  GTEST_SKIP() << "the captures are Linux kernel trees";
}

#endif
