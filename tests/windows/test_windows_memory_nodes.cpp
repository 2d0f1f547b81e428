// The memory nodes of a Windows machine: those of the processor records,
// and the nodes without processors that only the node services name, of
// kind UNKNOWN and without attributes. Built and run on every platform.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "windows/memory-nodes.h"
#include "windows/records.h"
#include "tree_builder.h"

using plix_test::Context;

namespace {

// Nodes 0-2 have memory, 1 GiB a node number; node 3 and beyond have none.
int scripted_memory(unsigned node, unsigned long long *bytes)
{
  if (node > 2)
    return -1;
  *bytes = (node + 1ull) << 30;
  return 0;
}

std::string memory_nodes(plix_topology_t topology)
{
  std::string text;
  for (int i = 0; i < plix_get_nbmemory_nodes(topology); i++) {
    plix_memory_node_info info;
    EXPECT_EQ(plix_get_memory_node(topology, static_cast<unsigned>(i), &info), 0);
    text += (text.empty() ? "" : ", ") + std::to_string(info.os_index) + " kind " +
            std::to_string(info.kind) + " tier " + std::to_string(info.tier) + " " +
            std::to_string(info.memory_kB) + "kB " + (info.has_processors ? "cpus " : "") + "{" +
            plix_test::cpu_list(info.cpuset) + "} near " + plix_obj_type_string(info.near->type);
  }
  return text;
}

TEST(WindowsMemoryNodes, NodesWithoutProcessorsFromTheNodeServices)
{
  struct Case {
    const char *name;
    // Nodes 0 and 1 come from the records, so a highest number of 1 adds nothing. With 5, only
    // node 2 of those beyond them has memory: (2 + 1) << 30 bytes are 3145728 kB. With 0xffffffff
    // the search has to stop by itself at the size of a node set.
    unsigned highest;
    unsigned long flags;
    std::string nodes;
  } cases[] = {
      {"every node the services name", 5, 0,
       "0 kind 1 tier -1 0kB cpus {0-1} near NUMANode, 1 kind 1 tier -1 0kB cpus {2-3} near NUMANode, "
       "2 kind 0 tier -1 3145728kB {0-3} near System"},
      {"a highest number past the node sets", 0xffffffffu, 0,
       "0 kind 1 tier -1 0kB cpus {0-1} near NUMANode, 1 kind 1 tier -1 0kB cpus {2-3} near NUMANode, "
       "2 kind 0 tier -1 3145728kB {0-3} near System"},
      {"only the nodes of the records", 1, 0,
       "0 kind 1 tier -1 0kB cpus {0-1} near NUMANode, 1 kind 1 tier -1 0kB cpus {2-3} near NUMANode"},
      {"a load of the processors alone", 5, PLIX_FLAGS_PROCESSORS_ONLY, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx;
    // The flags are set before the load because they decide what it adds: with
    // PLIX_FLAGS_PROCESSORS_ONLY no node is listed, not even those of the records.
    ASSERT_EQ(plix_topology_set_flags(ctx, c.flags), 0);
    ASSERT_EQ(ctx.load_with([&](plix_topology_t t) {
      plix_win_slpi_s nodes[2] = {};
      for (unsigned n = 0; n < 2; n++) {
        // Mask 0x3 puts processors 0-1 on node 0, and 0xc puts 2-3 on node 1.
        nodes[n].ProcessorMask = n ? 0xc : 0x3;
        nodes[n].Relationship = PLIX_WIN_RELATION_NUMA_NODE;
        nodes[n].u.NumaNode.NodeNumber = n;
      }
      plix_win_insert_machine_records(t, nodes, 2, 4);
      plix__win_add_memory_nodes(t, c.highest, scripted_memory);
    }),
              0);
    plix_topology_check(ctx);
    // Nodes 0 and 1 show 0kB although scripted_memory would answer for them: the call adds nodes
    // and leaves those already there as the records made them.
    EXPECT_EQ(memory_nodes(ctx), c.nodes);
  }

  // No attribute but capacity and locality; the node is every memory call's.
  Context ctx;
  ASSERT_EQ(ctx.load_with([&](plix_topology_t t) {
    plix_win_slpi_s node = {};
    node.ProcessorMask = 0x3;
    node.Relationship = PLIX_WIN_RELATION_NUMA_NODE;
    plix_win_insert_machine_records(t, &node, 1, 2);
    plix__win_add_memory_nodes(t, 1, scripted_memory);
  }),
            0);
  unsigned long long value = 0;
  EXPECT_EQ(plix_get_memattr(ctx, 1, PLIX_MEMATTR_CAPACITY, nullptr, &value), 0);
  // (1 + 1) << 30 bytes are 2097152 kB.
  EXPECT_EQ(value, 2097152u);
  EXPECT_EQ(plix_get_memattr(ctx, 1, PLIX_MEMATTR_LOCALITY, nullptr, &value), 0);
  // Locality counts processors: node 1 has none of its own and is near the whole machine, which
  // has two.
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(plix_get_memattr(ctx, 1, PLIX_MEMATTR_BANDWIDTH, nullptr, &value), -1);
  EXPECT_EQ(errno, ENOENT);
  plix_cpuset_t nodes;
  ASSERT_EQ(plix_topology_get_allowed_nodeset(ctx, &nodes), 0);
  EXPECT_EQ(plix_test::cpu_list(nodes), "0-1");
  // 9 is no node here, so an output left unwritten would show.
  unsigned best = 9;
  EXPECT_EQ(plix_get_best_memory_node(ctx, PLIX_MEMATTR_CAPACITY, nullptr, &best, &value), 0);
  // The record of node 0 states no memory, so node 1 has the highest capacity.
  EXPECT_EQ(best, 1u);
}

} // namespace
