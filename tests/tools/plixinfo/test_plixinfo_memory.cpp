// plixinfo's memory nodes on machines with memory of several kinds: each
// node without processors inside the part of the tree it is near, with its
// kind and tier; the kinds and tiers of the others with -v; the table of
// --memattrs. The document and python -m plix are checked against the same
// machines where those are tested.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "json.h"
#include "memory_machines.h"
#include "run_program.h"
#include "sysfs_fixture.h"

using plix_test::MachineShape;
using plix_test::ProgramResult;
using plix_test::run_tool;
using plix_test::SysfsFixture;

namespace {

#ifndef _WIN32
// The text tree without its cores and processors.
std::string outline(const std::string &tree)
{
  std::istringstream lines(tree);
  std::string out;
  for (std::string line; std::getline(lines, line);)
    if (line.find("P#") == std::string::npos && line.find("Core#") == std::string::npos)
      out += line + "\n";
  return out;
}

TEST(PlixinfoMemory, NodesInThePartTheyAreNear)
{
  struct Case {
    const char *name;
    MachineShape shape;
    std::vector<std::string> options;
    const char *outline;
  } cases[] = {
      {"flat-mode HBM beside each socket",
       plix_test::hbm_two_sockets(),
       {},
       "System(160GB) 000000ff\n"
       "  Node#0(64GB) 0000000f\n"
       "    Socket#0 0000000f\n"
       "      Node#2(16GB) HBM tier 4 from Socket#0\n"
       "  Node#1(64GB) 000000f0\n"
       "    Socket#1 000000f0\n"
       "      Node#3(16GB) HBM tier 4 from Socket#1\n"},
      {"flat-mode HBM, verbose",
       plix_test::hbm_two_sockets(),
       {"-v"},
       "System(160GB HP=0*2048kB  ) 000000ff\n"
       "  NUMANode#0(64GB) DRAM tier 4 0000000f\n"
       "    Socket#0 0000000f\n"
       "      NUMANode#2(16GB) HBM tier 4 from Socket#0\n"
       "  NUMANode#1(64GB) DRAM tier 4 000000f0\n"
       "    Socket#1 000000f0\n"
       "      NUMANode#3(16GB) HBM tier 4 from Socket#1\n"},
      {"a CXL expander in a slower tier",
       plix_test::cxl_expander(),
       {},
       "System(192GB) 0000000f\n"
       "  Node#0(64GB) 0000000f\n"
       "    Socket#0 0000000f\n"
       "      Node#1(128GB) CXL tier 22 from Socket#0\n"},
      // The memory node comes before the devices near the same object.
      {"a CPU+GPU superchip",
       plix_test::gpu_superchip(),
       {},
       "System(576GB) 000000ff\n"
       "  Node#0(480GB) 000000ff\n"
       "    Socket#0 000000ff\n"
       "      Node#1(96GB) GPU tier 4 from Socket#0\n"
       "      PCI 0009:01:00.0 GPU (card0) 10de:2342\n"},
      {"persistent memory behind a dax region",
       plix_test::pmem_dax(),
       {},
       "System(320GB) 0000000f\n"
       "  Node#0(64GB) 0000000f\n"
       "    Socket#0 0000000f\n"
       "      Node#1(256GB) NVM tier 22 from Socket#0\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const SysfsFixture fixture(c.shape);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--fsys-root", fixture.root()});
    ProgramResult r = run_tool("plixinfo", args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(outline(r.out), c.outline);
    // Shown in the tree, a node is no longer a note outside it.
    EXPECT_EQ(r.out.find("outside the tree"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST(PlixinfoMemory, TableOfMemattrs)
{
  struct Case {
    const char *name;
    MachineShape shape;
    const char *table;
  } cases[] = {
      {"flat-mode HBM", plix_test::hbm_two_sockets(),
       "Memory attributes:\n"
       " node kind tier capacity initiators read-MB/s write-MB/s read-ns write-ns\n"
       "   #0 DRAM    4     64GB 0             100000      80000      90      100\n"
       "   #1 DRAM    4     64GB 1             100000      80000      90      100\n"
       "   #2 HBM     4     16GB 0             200000     160000     120      130\n"
       "   #3 HBM     4     16GB 1             200000     160000     120      130\n"},
      // No attribute files: a dash for every figure.
      {"a CPU+GPU superchip", plix_test::gpu_superchip(),
       "Memory attributes:\n"
       " node kind tier capacity initiators read-MB/s write-MB/s read-ns write-ns\n"
       "   #0 DRAM    4    480GB -                  -          -       -        -\n"
       "   #1 GPU     4     96GB -                  -          -       -        -\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const SysfsFixture fixture(c.shape);
    ProgramResult r = run_tool("plixinfo", {"--memattrs", "--fsys-root", fixture.root()});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t table = r.out.find("Memory attributes:\n");
    ASSERT_NE(table, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(table), c.table);
    // After the distances, when both are asked for.
    ProgramResult both = run_tool("plixinfo", {"--memattrs", "--distances", "--fsys-root", fixture.root()});
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_TRUE(both.out.ends_with(c.table)) << both.out;
  }
}
// The document's memory_nodes: every node, with processors or not, its kind,
// tier, place and figures; null where the system gives none.
TEST(PlixinfoMemory, DocumentMemoryNodes)
{
  const SysfsFixture fixture(plix_test::hbm_two_sockets());
  ProgramResult r = run_tool("plixinfo", {"--json", "--fsys-root", fixture.root()});
  ASSERT_EQ(r.status, 0) << r.err;
  plix_test::Json doc;
  std::string error;
  ASSERT_TRUE(plix_test::parse_json(r.out, &doc, &error)) << error;
  const plix_test::Json *nodes = doc.find("memory_nodes");
  ASSERT_NE(nodes, nullptr);
  ASSERT_EQ(nodes->items.size(), 4u);
  // The nodes' objects, below which the sockets are.
  const std::vector<plix_test::Json> &sockets = doc.find("root")->find("children")->items;
  ASSERT_EQ(sockets.size(), 2u);
  struct Row {
    long long os_index;
    const char *kind;
    bool has_processors;
    const char *cpuset;
    long long bandwidth, latency;
  } rows[] = {
      {0, "dram", true, "0000000f", 100000, 90},
      {1, "dram", true, "000000f0", 100000, 90},
      {2, "hbm", false, "0000000f", 200000, 120},
      {3, "hbm", false, "000000f0", 200000, 120},
  };
  for (size_t i = 0; i < 4; i++) {
    SCOPED_TRACE(rows[i].os_index);
    const plix_test::Json &node = nodes->items[i];
    EXPECT_EQ(node.find("os_index")->integer, rows[i].os_index);
    EXPECT_EQ(node.find("kind")->text, rows[i].kind);
    EXPECT_EQ(node.find("tier")->integer, 4);
    EXPECT_EQ(node.find("has_processors")->boolean, rows[i].has_processors);
    EXPECT_EQ(node.find("cpuset")->text, rows[i].cpuset);
    const plix_test::Json *attrs = node.find("memattrs");
    EXPECT_EQ(attrs->find("bandwidth")->integer, rows[i].bandwidth);
    EXPECT_EQ(attrs->find("latency")->integer, rows[i].latency);
    EXPECT_EQ(attrs->find("capacity")->integer, node.find("memory_kB")->integer);
    EXPECT_EQ(attrs->find("locality")->integer, 4);
    // Each node's best initiator is its socket's DRAM node.
    ASSERT_EQ(node.find("initiators")->items.size(), 1u);
    EXPECT_EQ(node.find("initiators")->items[0].integer, rows[i].os_index % 2);
  }
  // Node 3 is near socket 1, below node 1: deeper than the node, the same set.
  const plix_test::Json *near = nodes->items[3].find("near");
  const plix_test::Json &socket1 = sockets[1].find("children")->items.at(0);
  EXPECT_EQ(socket1.find("type")->text, "Socket");
  EXPECT_EQ(near->find("depth")->integer, socket1.find("depth")->integer);
  EXPECT_EQ(near->find("logical_index")->integer, socket1.find("logical_index")->integer);
  // Without attribute files, null.
  const SysfsFixture superchip(plix_test::gpu_superchip());
  r = run_tool("plixinfo", {"--json", "--fsys-root", superchip.root()});
  ASSERT_TRUE(plix_test::parse_json(r.out, &doc, &error)) << error;
  const plix_test::Json &gpu = doc.find("memory_nodes")->items.at(1);
  EXPECT_EQ(gpu.find("kind")->text, "gpu");
  EXPECT_TRUE(gpu.find("memattrs")->find("bandwidth")->is(plix_test::Json::Kind::kNull));
}
#endif

} // namespace
