// The memory nodes of a Linux machine: their kinds, tiers, sets and places
// on described machines (HBM beside each socket, a CXL expander, a GPU's
// memory, persistent memory) and on spoilt ones; their attributes and the
// best node; the same through a capture; and this machine's own nodes.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "linux/sysfs.h"
#include "memory_machines.h"
#include "memory_sysfs.h"
#include "sysfs_fixture.h"
#include "tree_builder.h"

using plix_test::Context;
using plix_test::MachineShape;
using plix_test::MemorySysfs;
using plix_test::SysfsFixture;

namespace {

namespace fs = std::filesystem;

// Runs the library over made-up sysfs trees and compares its answers with exact expected text, so
// one string checks a node's number, kind, tier, size, set, place and initiators together. Most
// tests go the same way: a MachineShape becomes a tree, load_tree loads it into a Context, and
// memory_nodes, memattr or best turns the answer into a string. Refusals become strings too, as
// "errno N", so tables can mix values and errors. The capture test loads through an fsys root
// instead, and the last test reads the running machine. The order matters throughout: flags, root
// and capture directory are set before the load, and queries come after it.
const std::string kNode = "sys/devices/system/node/";

const char *kind_word(plix_memory_kind_t kind)
{
  switch (kind) {
  case PLIX_MEMORY_DRAM:
    return "DRAM";
  case PLIX_MEMORY_HBM:
    return "HBM";
  case PLIX_MEMORY_CXL:
    return "CXL";
  case PLIX_MEMORY_NVM:
    return "NVM";
  case PLIX_MEMORY_GPU:
    return "GPU";
  case PLIX_MEMORY_UNKNOWN:
    return "UNKNOWN";
  }
  // Reached only by a value outside the cases above. The switch has no default, so a compiler can
  // warn when a new kind is left out.
  return "?";
}

// "2 HBM tier 4 16777216kB {0-3} near Socket#0, ...": the list whole; "cpus"
// marks a node with processors of its own.
std::string memory_nodes(plix_topology_t topology)
{
  // The loop index is a place in the library's list, while the number printed is the node's
  // os_index; the two differ on sparsely numbered machines. A count of zero or less leaves the
  // text empty, which is what a load without nodes is compared with. The checks are EXPECT because
  // a gtest ASSERT cannot be used in a function that returns a value. The "from" part is left out
  // when the initiators are empty, so its absence in an expected string is itself checked.
  std::string text;
  const int n = plix_get_nbmemory_nodes(topology);
  for (int i = 0; i < n; i++) {
    plix_memory_node_info info;
    EXPECT_EQ(plix_get_memory_node(topology, static_cast<unsigned>(i), &info), 0);
    text += (text.empty() ? "" : ", ") + std::to_string(info.os_index) + " " + kind_word(info.kind) +
            " tier " + std::to_string(info.tier) + " " + std::to_string(info.memory_kB) + "kB " +
            (info.has_processors ? "cpus " : "") + "{" + plix_test::cpu_list(info.cpuset) + "} near " +
            plix_obj_type_string(info.near->type) + "#" + std::to_string(info.near->os_index) +
            (plix_cpuset_iszero(&info.initiators) ? "" : " from " + plix_test::cpu_list(info.initiators));
  }
  return text;
}

// Flags go in before the load, which depends on them. A failing ASSERT here returns from this
// helper only, so the calling test still runs on. The lambda holds source by reference, which is
// enough since it is used within load_with.
void load_tree(Context &ctx, MemorySysfs &tree, unsigned long flags = 0)
{
  plix_sysfs_source_s source = tree.source();
  ASSERT_EQ(plix_topology_set_flags(ctx, flags), 0);
  ASSERT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
  EXPECT_TRUE(plix_test::loaded_consistently(ctx));
  plix_topology_check(ctx);
}

// An empty list must parse too and give an empty set: the tables below use "" to hand the library
// a set with no processor.
plix_cpuset_t cpus(const char *list)
{
  plix_cpuset_t set;
  EXPECT_EQ(plix_linux_parse_list(list, std::strlen(list), &set), 0);
  return set;
}

// The value as "200000", or "errno N" for a refusal.
std::string memattr(plix_topology_t topology, unsigned node, plix_memattr_t attr, const char *initiator)
{
  // A null initiator reaches the library as a null pointer, "" as a pointer to an empty set; the
  // tables expect different answers for the two. errno is cleared first so that a number left by
  // an earlier call cannot pass for this one's refusal.
  unsigned long long value = 0;
  plix_cpuset_t set{};
  if (initiator)
    set = cpus(initiator);
  errno = 0;
  if (plix_get_memattr(topology, node, attr, initiator ? &set : nullptr, &value) != 0)
    return "errno " + std::to_string(errno);
  return std::to_string(value);
}

// "3:200000", or "errno N".
std::string best(plix_topology_t topology, plix_memattr_t attr, const char *initiator)
{
  // Follows the same convention as memattr for null and empty initiators. The node comes before
  // the colon and its value after it, so "1:90" is node 1 with a latency of 90.
  unsigned node = 0;
  unsigned long long value = 0;
  plix_cpuset_t set{};
  if (initiator)
    set = cpus(initiator);
  errno = 0;
  if (plix_get_best_memory_node(topology, attr, initiator ? &set : nullptr, &node, &value) != 0)
    return "errno " + std::to_string(errno);
  return std::to_string(node) + ":" + std::to_string(value);
}

// One GiB counted in kB, the unit of memory_kB: 16 of them give 16777216 and 64 give 67108864.
constexpr unsigned long long kGiB = 1048576;
const std::string k16 = std::to_string(16 * kGiB), k64 = std::to_string(64 * kGiB);

TEST(MemoryNodes, KindsTiersAndPlaces)
{
  // The shared pieces carry their own separators: the DRAM pieces end in ", " so that the next
  // node can follow, while hbm_node3 starts with one. A changed separator in memory_nodes must be
  // changed here as well.
  const std::string hbm_dram = "0 DRAM tier 4 " + k64 + "kB cpus {0-3} near Socket#0 from 0, 1 DRAM tier 4 " +
                               k64 + "kB cpus {4-7} near Socket#1 from 1, ";
  const std::string one_dram = "0 DRAM tier 4 " + k64 + "kB cpus {0-3} near Socket#0 from 0, ";
  const std::string plain_dram = "0 DRAM tier 4 " + k64 + "kB cpus {0-3} near Socket#0, ";
  const std::string untiered_dram = "0 DRAM tier -1 " + k64 + "kB cpus {0-3} near Socket#0 from 0, ";
  const std::string hbm_node3 = ", 3 HBM tier 4 " + k16 + "kB {4-7} near Socket#1 from 1";
  // Hands its argument back unchanged; its parameter type turns the lambda into a std::function.
  // It is used for the CXL trees as well as the HBM ones.
  auto spoil_hbm = [](std::function<void(MemorySysfs &)> f) { return f; };
  // Numbers 65, 130 and 131 need more than one 64-bit word in a node set, and they break any
  // assumption that a node's number equals its place in the list.
  MachineShape sparse = plix_test::hbm_two_sockets();
  sparse.node_numbers = {0, 65, 130, 131};
  // The entry of node 0 is copied into the new list before the old map is replaced. The other
  // entries name their initiators by the new numbers, so node 131 is reached from 65.
  sparse.node_access = {{0, sparse.node_access[0]},
                        {65, {{{65}, "100000\n", "", "90\n", ""}}},
                        {130, {{{0}, "200000\n", "", "120\n", ""}}},
                        {131, {{{65}, "200000\n", "", "120\n", ""}}}};
  sparse.node_access[0][0].initiators = {0};
  sparse.memory_tiers = {{4, "0,65,130-131\n"}};
  // With its tiers and node 1's access entry gone, the region is what is left to tell that node 1
  // is CXL. The expected line therefore has tier -1 and no "from".
  MachineShape cxl_region = plix_test::cxl_expander();
  cxl_region.memory_tiers = {};
  cxl_region.node_access.erase(1);
  cxl_region.memory_regions = {{"cxl", "region0", "platform/ACPI0017:00/root0/decoder0.0/region0", "1\n"}};
  // Copied after cxl_region has its region, since the next line edits that entry. The region then
  // no longer names a node, and the dax device, whose path runs below it, names node 1 instead.
  MachineShape cxl_dax = cxl_region;
  cxl_dax.memory_regions[0].target_node = "";
  cxl_dax.memory_regions.push_back(
      {"dax", "dax0.0", "platform/ACPI0017:00/root0/decoder0.0/region0/dax_region0/dax0.0", "1\n"});
  // Two sources now claim node 1, the GPU and an nd region. They disagree, so the expected kind is
  // UNKNOWN, while the tier stays 4.
  MachineShape gpu_pmem = plix_test::gpu_superchip();
  gpu_pmem.memory_regions = {{"nd", "region0", "platform/ACPI0012:00/ndbus0/region0", "1\n"}};
  // The dax device now sits below hmem instead of an nd region, so it no longer marks node 1 as
  // persistent. Both nodes are put in tier 4, and node 1 is expected as DRAM.
  MachineShape soft_reserved = plix_test::pmem_dax();
  soft_reserved.memory_regions[0].device_path = "platform/hmem.0/dax0.0";
  soft_reserved.memory_tiers = {{4, "0-1\n"}};
  // Node 1 is listed by tiers 4 and 22 at once. Neither wins: it gets tier -1, and its kind falls
  // back from CXL to DRAM, while node 0, listed once, keeps tier 4.
  MachineShape two_tiers = plix_test::cxl_expander();
  two_tiers.memory_tiers = {{4, "0-1\n"}, {22, "1\n"}};
  // Without attributes or tiers nothing tells the kind or the place of nodes 2 and 3, so they are
  // UNKNOWN and near the whole System. Nodes 0 and 1 are still DRAM, having processors.
  MachineShape bare = plix_test::hbm_two_sockets();
  bare.node_access.clear();
  bare.memory_tiers.clear();

  // A null spoil leaves the tree as the shape built it. flags comes last with a default of 0, so
  // only rows that need a load flag give one.
  struct Case {
    const char *name;
    MachineShape shape;
    std::function<void(MemorySysfs &)> spoil;
    std::string nodes;
    unsigned long flags = 0;
  } cases[] = {
      {"flat-mode HBM beside two sockets", plix_test::hbm_two_sockets(), nullptr,
       hbm_dram + "2 HBM tier 4 " + k16 + "kB {0-3} near Socket#0 from 0" + hbm_node3},
      {"a CXL expander in a slower tier", plix_test::cxl_expander(), nullptr,
       one_dram + "1 CXL tier 22 134217728kB {0-3} near Socket#0 from 0"},
      {"a CXL region names the expander", cxl_region, nullptr,
       untiered_dram + "1 CXL tier -1 134217728kB {0-3} near Socket#0"},
      {"a dax device below a CXL region", cxl_dax, nullptr,
       untiered_dram + "1 CXL tier -1 134217728kB {0-3} near Socket#0"},
      {"a GPU's memory", plix_test::gpu_superchip(), nullptr,
       "0 DRAM tier 4 503316480kB cpus {0-7} near Socket#0, 1 GPU tier 4 100663296kB {0-7} near Socket#0"},
      {"a GPU's memory, devices loaded", plix_test::gpu_superchip(), nullptr,
       "0 DRAM tier 4 503316480kB cpus {0-7} near Socket#0, 1 GPU tier 4 100663296kB {0-7} near Socket#0",
       PLIX_FLAGS_IO_DEVICES},
      {"persistent memory behind a dax device", plix_test::pmem_dax(), nullptr,
       plain_dram + "1 NVM tier 22 268435456kB {0-3} near Socket#0"},
      {"a GPU's memory that an nd region also targets", gpu_pmem, nullptr,
       "0 DRAM tier 4 503316480kB cpus {0-7} near Socket#0, 1 UNKNOWN tier 4 100663296kB {0-7} near "
       "Socket#0"},
      {"a dax device of soft-reserved memory says nothing", soft_reserved, nullptr,
       plain_dram + "1 DRAM tier 4 268435456kB {0-3} near Socket#0"},
      {"a node in two tiers has none", two_tiers, nullptr,
       one_dram + "1 DRAM tier -1 134217728kB {0-3} near Socket#0 from 0"},
      {"no attribute nor tier at all", bare, nullptr,
       "0 DRAM tier -1 " + k64 + "kB cpus {0-3} near Socket#0, 1 DRAM tier -1 " + k64 +
           "kB cpus {4-7} near Socket#1, 2 UNKNOWN tier -1 " + k16 +
           "kB {0-7} near System#0, 3 UNKNOWN tier -1 " + k16 + "kB {0-7} near System#0"},
      {"HBM's attribute files missing", plix_test::hbm_two_sockets(), spoil_hbm([](MemorySysfs &t) {
         // Only node 2 loses its files. Its tier still makes it DRAM, not UNKNOWN as on the bare
         // machine, but without initiators it is placed at System#0 with {0-7}. Node 3 must be
         // untouched by its neighbour's loss.
         t.remove(kNode + "node2/access0");
         t.remove(kNode + "node2/access1");
       }),
       hbm_dram + "2 DRAM tier 4 " + k16 + "kB {0-7} near System#0" + hbm_node3},
      {"garbage bandwidths", plix_test::hbm_two_sockets(), spoil_hbm([](MemorySysfs &t) {
         // Three ways for a bandwidth to be useless: no number, zero, and a number past 64 bits.
         // Node 3 is spoilt in access1 alone and is still expected as DRAM. The initiators' links
         // remain, so both nodes keep their socket and their "from".
         t.write(kNode + "node2/access0/initiators/read_bandwidth", "fast\n");
         t.write(kNode + "node2/access1/initiators/read_bandwidth", "0\n");
         t.write(kNode + "node3/access1/initiators/read_bandwidth", "99999999999999999999999\n");
       }),
       hbm_dram + "2 DRAM tier 4 " + k16 + "kB {0-3} near Socket#0 from 0, 3 DRAM tier 4 " + k16 +
           "kB {4-7} near Socket#1 from 1"},
      {"an initiator link that leads nowhere", plix_test::hbm_two_sockets(), spoil_hbm([](MemorySysfs &t) {
         // Both access directories are changed, or the intact one could still supply the
         // initiator. node9 does not exist, so the link dangles and node 2 is expected as if it
         // had no initiator.
         for (const char *a : {"access0", "access1"}) {
           const std::string dir = kNode + "node2/" + a + "/initiators/";
           t.remove(dir + "node0");
           t.link(dir + "node9", "../../../node9");
         }
       }),
       hbm_dram + "2 DRAM tier 4 " + k16 + "kB {0-7} near System#0" + hbm_node3},
      {"an initiator link that leads to another node", plix_test::hbm_two_sockets(),
       spoil_hbm([](MemorySysfs &t) {
         // Here the link resolves, but its name says node0 while its target is node1. Neither is
         // believed: node 2 ends near System#0 with no "from", as with the dangling link.
         for (const char *a : {"access0", "access1"}) {
           const std::string dir = kNode + "node2/" + a + "/initiators/";
           t.remove(dir + "node0");
           t.link(dir + "node0", "../../../node1");
         }
       }),
       hbm_dram + "2 DRAM tier 4 " + k16 + "kB {0-7} near System#0" + hbm_node3},
      {"garbage tiers", plix_test::cxl_expander(), spoil_hbm([](MemorySysfs &t) {
         // Tier 22 no longer lists anything readable, which takes node 1's tier. Tier 99999 lists
         // both nodes, yet node 0 keeps tier 4; had that tier been counted, node 0 would be in two
         // tiers and have none.
         t.write("sys/devices/virtual/memory_tiering/memory_tier22/nodelist", "one\n");
         t.write("sys/devices/virtual/memory_tiering/memory_tier99999/nodelist", "0-1\n");
       }),
       one_dram + "1 DRAM tier -1 134217728kB {0-3} near Socket#0 from 0"},
      {"nodes numbered sparsely past 64", sparse, nullptr,
       "0 DRAM tier 4 " + k64 + "kB cpus {0-3} near Socket#0 from 0, 65 DRAM tier 4 " + k64 +
           "kB cpus {4-7} near Socket#1 from 65, 130 HBM tier 4 " + k16 +
           "kB {0-3} near Socket#0 from 0, 131 HBM tier 4 " + k16 + "kB {4-7} near Socket#1 from 65"},
      {"a load of the processors alone", plix_test::hbm_two_sockets(), nullptr, "",
       PLIX_FLAGS_PROCESSORS_ONLY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The tree is built afresh for each case, so what one spoil removes or rewrites cannot reach
    // the next.
    MemorySysfs tree = MemorySysfs::from_shape(c.shape);
    if (c.spoil)
      c.spoil(tree);
    Context ctx;
    load_tree(ctx, tree, c.flags);
    EXPECT_EQ(memory_nodes(ctx), c.nodes);
  }
}

// The nodes without processors stay out of the tree, wherever the nodes are.
TEST(MemoryNodes, NodesWithoutProcessorsLeaveTheTree)
{
  MemorySysfs tree = MemorySysfs::from_shape(plix_test::hbm_two_sockets());
  Context ctx;
  load_tree(ctx, tree);
  // Nodes 2 and 3 are absent from the Node level, and the sockets and cores are laid out as if
  // those nodes did not exist.
  EXPECT_EQ(plix_test::levels(ctx), "System{0-7} | Node#0{0-3} Node#1{4-7} | Socket#0{0-3} Socket#1{4-7} | "
                                    "Core#0{0} Core#1{1} Core#2{2} Core#3{3} Core#0{4} Core#1{5} Core#2{6} "
                                    "Core#3{7} | P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} P#6{6} P#7{7}");
  std::string outside;
  int os_index;
  plix_memory_attr_u memory;
  // The index counts only the nodes outside the tree, from 0; the first call that does not return
  // 0 ends the loop. Nodes 2 and 3 are therefore found at indexes 0 and 1.
  for (unsigned i = 0; plix_topology_get_node_outside(ctx, i, &os_index, &memory) == 0; i++)
    outside += std::to_string(os_index) + ":" + std::to_string(memory.memory_kB) + " ";
  EXPECT_EQ(outside, "2:" + k16 + " 3:" + k16 + " ");
  plix_cpuset_t allowed;
  // The allowed set speaks of all four nodes, though only 0 and 1 are in the tree. Code that walks
  // the tree's Node level alone would miss half of them.
  ASSERT_EQ(plix_topology_get_allowed_nodeset(ctx, &allowed), 0);
  EXPECT_EQ(plix_test::cpu_list(allowed), "0-3");
}

TEST(MemoryNodes, AttributesAndTheBestNode)
{
  MemorySysfs hbm_tree = MemorySysfs::from_shape(plix_test::hbm_two_sockets());
  Context hbm;
  load_tree(hbm, hbm_tree);
  MemorySysfs cxl_tree = MemorySysfs::from_shape(plix_test::cxl_expander());
  Context cxl;
  load_tree(cxl, cxl_tree);
  const std::string einval = "errno " + std::to_string(EINVAL), enoent = "errno " + std::to_string(ENOENT);
  // Node 3's best initiators are processors 4-7. Any part of them gets the measured value, while
  // "3-4" reaches outside and is refused with ENOENT. Capacity does not depend on the initiator,
  // so "0" still gets 16777216, and locality counts the processors of the node's set, 4 for {4-7}.
  // A null initiator is accepted, whereas an empty set, an unlisted node and an attribute number
  // of 6 are EINVAL.
  struct Attr {
    plix_topology_t topology;
    unsigned node;
    plix_memattr_t attr;
    const char *initiator;
    std::string value;
  } attrs[] = {
      {hbm, 3, PLIX_MEMATTR_BANDWIDTH, "4", "200000"},
      {hbm, 3, PLIX_MEMATTR_BANDWIDTH, "4-7", "200000"},
      {hbm, 3, PLIX_MEMATTR_BANDWIDTH, nullptr, "200000"},
      {hbm, 3, PLIX_MEMATTR_WRITE_BANDWIDTH, "5", "160000"},
      {hbm, 3, PLIX_MEMATTR_LATENCY, "6", "120"},
      {hbm, 3, PLIX_MEMATTR_WRITE_LATENCY, "7", "130"},
      {hbm, 1, PLIX_MEMATTR_LATENCY, "4", "90"},
      // The kernel gives values for the best initiators only.
      {hbm, 3, PLIX_MEMATTR_BANDWIDTH, "0", enoent},
      {hbm, 3, PLIX_MEMATTR_BANDWIDTH, "3-4", enoent},
      {hbm, 3, PLIX_MEMATTR_CAPACITY, "0", k16},
      {hbm, 3, PLIX_MEMATTR_LOCALITY, nullptr, "4"},
      {hbm, 9, PLIX_MEMATTR_CAPACITY, nullptr, einval},
      {hbm, 3, static_cast<plix_memattr_t>(6), nullptr, einval},
      {hbm, 3, PLIX_MEMATTR_BANDWIDTH, "", einval},
      {cxl, 1, PLIX_MEMATTR_LATENCY, "0-3", "250"},
      {cxl, 1, PLIX_MEMATTR_WRITE_LATENCY, nullptr, "260"},
      {cxl, 1, PLIX_MEMATTR_BANDWIDTH, "2", "30000"},
  };
  for (const Attr &a : attrs) {
    SCOPED_TRACE("node " + std::to_string(a.node) + " attr " + std::to_string(a.attr) + " for " +
                 (a.initiator ? a.initiator : "NULL"));
    EXPECT_EQ(memattr(a.topology, a.node, a.attr, a.initiator), a.value);
  }

  // Higher wins for bandwidth and capacity, lower for latency: from processor 4, node 3 wins with
  // 200000, but node 1 wins on latency with 90 against 120. Only nodes local to the initiator
  // compete, so the capacity answer for "4" is node 1 and not node 0, which is as large. Locality
  // ties at 4 between nodes 1 and 3, and the lower number is given.
  struct Best {
    plix_memattr_t attr;
    const char *initiator;
    std::string node;
  } bests[] = {
      {PLIX_MEMATTR_BANDWIDTH, "4", "3:200000"},
      {PLIX_MEMATTR_LATENCY, "4", "1:90"},
      {PLIX_MEMATTR_BANDWIDTH, "1-2", "2:200000"},
      {PLIX_MEMATTR_LATENCY, "0", "0:90"},
      {PLIX_MEMATTR_WRITE_BANDWIDTH, "5-6", "3:160000"},
      {PLIX_MEMATTR_WRITE_LATENCY, "7", "1:100"},
      {PLIX_MEMATTR_CAPACITY, "4", "1:" + k64},
      {PLIX_MEMATTR_LOCALITY, "4", "1:4"},
      // Every node is local to the whole machine; the best initiators of
      // each are read, and the lower number wins a tie.
      {PLIX_MEMATTR_BANDWIDTH, nullptr, "2:200000"},
      // No node's best initiators cover both sockets.
      {PLIX_MEMATTR_BANDWIDTH, "0-7", enoent},
      {PLIX_MEMATTR_CAPACITY, "0-7", "0:" + k64},
      {PLIX_MEMATTR_BANDWIDTH, "", einval},
  };
  for (const Best &b : bests) {
    SCOPED_TRACE("attr " + std::to_string(b.attr) + " for " + (b.initiator ? b.initiator : "NULL"));
    EXPECT_EQ(best(hbm, b.attr, b.initiator), b.node);
  }

  // With flags 0 a node counts when its set holds the given processors or lies within them: "4" is
  // inside {4-7}, and "0-7" takes in every node. "3-4" straddles the sockets and matches none,
  // which is an empty answer and not an error. PLIX_LOCAL_MEMORY_ALL lifts the condition.
  struct Local {
    const char *cpus;
    int flags;
    std::string nodes;
  } locals[] = {
      {"4", 0, "1,3"},
      {"0-3", 0, "0,2"},
      {"3-4", 0, ""},
      {"0-7", 0, "0-3"},
      {"4", PLIX_LOCAL_MEMORY_ALL, "0-3"},
  };
  for (const Local &l : locals) {
    SCOPED_TRACE(l.cpus);
    plix_nodeset_t nodes;
    plix_cpuset_t set = cpus(l.cpus);
    ASSERT_EQ(plix_get_local_memory_nodes(hbm, &set, l.flags, &nodes), 0);
    EXPECT_EQ(plix_test::cpu_list(nodes), l.nodes);
  }
  // One bad argument at a time: first a flags value of 2 with a good set, then good flags with an
  // empty set. Unlike an empty answer, both must fail with EINVAL.
  plix_nodeset_t nodes;
  plix_cpuset_t set = cpus("0");
  EXPECT_EQ(plix_get_local_memory_nodes(hbm, &set, 2, &nodes), -1);
  EXPECT_EQ(errno, EINVAL);
  plix_cpuset_zero(&set);
  EXPECT_EQ(plix_get_local_memory_nodes(hbm, &set, 0, &nodes), -1);
  EXPECT_EQ(errno, EINVAL);
}

// Cut to part of the machine, the list keeps the nodes near what is left,
// placed anew; with PLIX_RESTRICT_KEEP_IO the nodes without processors stay.
TEST(MemoryNodes, RestrictedTopologies)
{
  // Down to processor 4, nodes 1 and 3 shrink to {4} and are placed near Proc#4 instead of
  // Socket#1. Keeping the nodes without processors brings back node 2, also shown with {4}, but
  // still "from 0": its initiator is not rewritten. Node 0 stays out in every case, because its
  // own processors are gone.
  struct Case {
    const char *cpus;
    unsigned long flags;
    std::string nodes;
  } cases[] = {
      {"4-7", 0,
       "1 DRAM tier 4 " + k64 + "kB cpus {4-7} near Socket#1 from 1, 3 HBM tier 4 " + k16 +
           "kB {4-7} near Socket#1 from 1"},
      {"4", 0,
       "1 DRAM tier 4 " + k64 + "kB cpus {4} near Proc#4 from 1, 3 HBM tier 4 " + k16 +
           "kB {4} near Proc#4 from 1"},
      {"4", PLIX_RESTRICT_KEEP_IO,
       "1 DRAM tier 4 " + k64 + "kB cpus {4} near Proc#4 from 1, 2 HBM tier 4 " + k16 +
           "kB {4} near Proc#4 from 0, 3 HBM tier 4 " + k16 + "kB {4} near Proc#4 from 1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.cpus) + (c.flags ? " keeping" : ""));
    // Restricting changes the topology in place, so each case needs a load of its own.
    MemorySysfs tree = MemorySysfs::from_shape(plix_test::hbm_two_sockets());
    Context ctx;
    load_tree(ctx, tree);
    const plix_cpuset_t set = cpus(c.cpus);
    ASSERT_EQ(plix_topology_restrict(ctx, &set, c.flags), 0);
    EXPECT_EQ(memory_nodes(ctx), c.nodes);
    // With node 2 kept, its set is {4} and its bandwidth is also 200000, so a tie would go to the
    // lower number. The answer must still be node 3, because node 2's values belong to initiator 0
    // and not to processor 4.
    EXPECT_EQ(best(ctx, PLIX_MEMATTR_BANDWIDTH, "4"), "3:200000");
  }
}

// A capture keeps the initiators' links and the files of the attributes,
// tiers and regions: its replay gives the same nodes.
TEST(MemoryNodes, CapturesReplayTheNodes)
{
  for (const MachineShape &shape : {plix_test::hbm_two_sockets(), plix_test::cxl_expander(),
                                    plix_test::gpu_superchip(), plix_test::pmem_dax()}) {
    const SysfsFixture fixture(shape);
    // An empty machine that only lends its root as a place for the capture. It must live until the
    // replay has been loaded.
    const SysfsFixture scratch(MachineShape{});
    const fs::path capture = fs::path(scratch.root()) / "capture";
    Context original;
    // Root and capture directory are both given before the load, since the capture is written
    // while the machine is read.
    ASSERT_EQ(plix_topology_set_fsys_root(original, fixture.root().c_str()), 0);
    ASSERT_EQ(plix_topology_set_capture_dir(original, capture.c_str()), 0);
    ASSERT_EQ(original.load(), 0) << std::strerror(errno);
    Context replay;
    ASSERT_EQ(plix_topology_set_fsys_root(replay, capture.c_str()), 0);
    ASSERT_EQ(replay.load(), 0);
    // Two empty lists would compare equal, so the original must first be shown to have nodes.
    EXPECT_NE(memory_nodes(original), "");
    EXPECT_EQ(memory_nodes(replay), memory_nodes(original));
    // A refusal reads "errno N" on both sides, so a machine without some attribute is compared as
    // well: the replay must refuse with the same number.
    for (plix_memattr_t attr : {PLIX_MEMATTR_BANDWIDTH, PLIX_MEMATTR_LATENCY, PLIX_MEMATTR_CAPACITY})
      EXPECT_EQ(best(replay, attr, "1"), best(original, attr, "1"));
  }
}

// This machine: every node the kernel lists with memory, node 0 with its
// own size, and DRAM where it has processors.
TEST(MemoryNodes, ThisMachine)
{
  std::ifstream meminfo("/sys/devices/system/node/node0/meminfo");
  if (!meminfo)
    GTEST_SKIP() << "this machine shows no NUMA node";
  // The number follows the first colon: from "Node 0 MemTotal: 16384 kB", strtoull skips the
  // blanks, reads 16384 and stops before the unit. The kernel's figure is in kB, as memory_kB is,
  // so the two compare directly.
  std::string line;
  unsigned long long kB = 0;
  while (std::getline(meminfo, line))
    if (line.find("MemTotal:") != std::string::npos)
      kB = std::strtoull(line.substr(line.find(':') + 1).c_str(), nullptr, 10);
  Context ctx;
  ASSERT_EQ(plix_topology_set_flags(ctx, PLIX_FLAGS_WHOLE_SYSTEM), 0);
  ASSERT_EQ(ctx.load(), 0);
  ASSERT_GE(plix_get_nbmemory_nodes(ctx), 1);
  plix_memory_node_info info;
  ASSERT_EQ(plix_get_memory_node(ctx, 0, &info), 0);
  EXPECT_EQ(info.os_index, 0u);
  EXPECT_EQ(info.memory_kB, kB);
  // A node 0 without processors may be of another kind, so the kind is checked only when it has
  // some.
  if (info.has_processors) {
    EXPECT_EQ(info.kind, PLIX_MEMORY_DRAM);
    // The node's own processors are the initiator here. Only success is asked for, since which
    // node is largest depends on the machine; the null last argument also shows that the value may
    // be left out.
    unsigned node = 99;
    plix_cpuset_t set = info.cpuset;
    ASSERT_EQ(plix_get_best_memory_node(ctx, PLIX_MEMATTR_CAPACITY, &set, &node, nullptr), 0);
  }
}

} // namespace

#else

// Keeps a test of this name on Windows, where it is reported as skipped instead of vanishing from
// the results.
TEST(MemoryNodes, NotOnWindows)
{
  GTEST_SKIP() << "the memory nodes' files are Linux's";
}

#endif
