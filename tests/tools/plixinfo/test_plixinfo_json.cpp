// plixinfo --json: strings escaped whatever their bytes, documents of
// hostile board texts and of memory past 32 bits of kB, and the options that
// choose the format. The document against the text tree, machine by
// machine, is test_plixinfo_json_machines.cpp; the JSON reader and the
// schema validator are checked in test_json_reader.cpp.
#include <gtest/gtest.h>

#include <topology.h>
#include <topology/cpuset.h>
#include <topology/helper.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <stdlib.h>
#endif

#include "json.h"
#include "core/document.h"
#include "plixinfo/format.h"
#include "memory_machines.h"
#include "run_program.h"
#include "device_machines.h"
#include "sysfs_fixture.h"
#include "tree_builder.h"

#ifdef _WIN32
#include "windows/firmware.h"
#include "windows/records.h"
#endif
#include "plixinfo_json.h"

using plix_test::Json;
using plix_test::JsonSchema;
using plix_test::parse_json;
using plix_test::ProgramResult;
using plix_test::run_tool;

namespace {

// ---------------------------------------------------------------------------
// The escaping of strings.

TEST(PlixinfoJson, EscapesEveryByteThatNeedsIt)
{
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"quote \" backslash \\ slash /", "quote \\\" backslash \\\\ slash /"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {std::string("nul\0x", 5), "nul\\u0000x"},
      {"\x01\x1f\x7f", "\\u0001\\u001f\\u007f"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF"},
      {"lone \xFF byte", "lone \\ufffd byte"},
      {"cut \xE2\x82", "cut \\ufffd\\ufffd"},
      {"overlong \xC0\xAF", "overlong \\ufffd\\ufffd"},
      {"surrogate \xED\xA0\x80", "surrogate \\ufffd\\ufffd\\ufffd"},
      {"beyond \xF4\x90\x80\x80", "beyond \\ufffd\\ufffd\\ufffd\\ufffd"},
      {"continuation \x80 alone", "continuation \\ufffd alone"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    const std::string escaped = plix__json_escape(c.in);
    EXPECT_EQ(escaped, c.out);
    // Whatever the bytes, the string is JSON.
    Json value;
    std::string error;
    EXPECT_TRUE(parse_json("\"" + escaped + "\"", &value, &error)) << error;
  }
}

// Board texts come from the firmware and may hold any bytes: the document
// stays valid, and says the text where it is UTF-8.
TEST(PlixinfoJson, HostileBoardTexts)
{
  plix_topology_t topology = nullptr;
  ASSERT_EQ(plix_topology_init(&topology), 0);
  ASSERT_EQ(plix_topology_set_synthetic(topology, "machines:2 procs:1"), 0);
  ASSERT_EQ(plix_topology_load(topology), 0);
  plix_obj_t machine = plix_get_obj_by_depth(topology, 1, 0);
  ASSERT_NE(machine, nullptr);
  machine->attr->machine.dmi_board_vendor = strdup("A \"quoted\" \\ vendor\n\x01\x7f");
  machine->attr->machine.dmi_board_name = strdup("bad\xff\xc3\xa9\xe2\x82 end");
  const std::string text = plixinfo::json_document(topology);
  plix_topology_destroy(topology);

  Json doc;
  std::string error;
  ASSERT_TRUE(parse_json(text, &doc, &error)) << error;
  ASSERT_TRUE(schema().validate(doc, &error)) << error;
  const Json *attributes = doc.find("root")->find("children")->items.at(0).find("attributes");
  ASSERT_NE(attributes, nullptr);
  EXPECT_EQ(attributes->find("dmi_board_vendor")->text, "A \"quoted\" \\ vendor\n\x01\x7f");
  EXPECT_EQ(attributes->find("dmi_board_name")->text, "bad\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD end");
  EXPECT_TRUE(doc.find("root")->find("attributes")->find("dmi_board_vendor")->is(Json::Kind::kNull));
}

#ifdef _WIN32
// The memory-status services, scripted: the whole machine and every node.
unsigned long long scripted_total_bytes, scripted_node_bytes;
int scripted_total(unsigned long long *bytes)
{
  *bytes = scripted_total_bytes;
  return 0;
}
int scripted_node(unsigned, unsigned long long *bytes)
{
  *bytes = scripted_node_bytes;
  return 0;
}
#endif

// A machine of 8 TiB whose two NUMA nodes hold 4.5 TiB each, past 32 bits
// of kB: the objects' texts and the document show the whole amounts, from
// the kernel's files on Linux and from the memory-status services on
// Windows.
TEST(PlixinfoJson, MemoryPastFourTebibytes)
{
  const unsigned long long total_kB = 8589934592ull, node_kB = 4831838208ull;
  plix_test::Context ctx;
#ifndef _WIN32
  plix_test::MachineShape shape;
  shape.sockets = 2;
  shape.cores = 2;
  shape.numa_nodes = 2;
  shape.node_memory_kB = node_kB;
  shape.mem_total_kB = total_kB;
  shape.huge_pages_free = 5000000000ull;
  shape.node_huge_pages_free = 4294967296ull;
  const plix_test::SysfsFixture fixture(shape);
  ASSERT_EQ(plix_topology_set_fsys_root(ctx, fixture.root().c_str()), 0);
  ASSERT_EQ(ctx.load(), 0);
  const std::string huge_pages = "5000000000", node_huge_pages = "4294967296";
  // The tool's text tree.
  ProgramResult r = run_tool("plixinfo", {"--fsys-root", fixture.root()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out).at(0), "System(8192GB) 0000000f");
  EXPECT_EQ(lines_of(r.out).at(1), "  Node#0(4608GB) 00000003");
  r = run_tool("plixinfo", {"-v", "--fsys-root", fixture.root()});
  EXPECT_EQ(lines_of(r.out).at(0), "System(8192GB HP=5000000000*2048kB  ) 0000000f");
  EXPECT_EQ(lines_of(r.out).at(1), "  NUMANode#0(4608GB) DRAM 00000003");
#else
  scripted_total_bytes = total_kB << 10;
  scripted_node_bytes = node_kB << 10;
  const plix_win_machine_services_s services = {scripted_total, nullptr, scripted_node, nullptr};
  ASSERT_EQ(ctx.load_with([&](plix_topology_t t) {
    plix_win_slpi_s nodes[2] = {};
    for (unsigned n = 0; n < 2; n++) {
      nodes[n].ProcessorMask = n ? 0xc : 0x3;
      nodes[n].Relationship = PLIX_WIN_RELATION_NUMA_NODE;
      nodes[n].u.NumaNode.NodeNumber = n;
    }
    plix_win_insert_machine_records(t, nodes, 2, 4);
    plix__win_read_machine_with(t, &services);
  }),
            0);
  const std::string huge_pages = "0", node_huge_pages = "0";
#endif
  plix_obj_t root = plix_get_top_obj(ctx);
  const unsigned node_depth = plix_get_type_depth(ctx, PLIX_OBJ_NODE);
  ASSERT_EQ(plix_get_depth_nbobjs(ctx, node_depth), 2u);
  EXPECT_EQ(plixinfo::object_text(root, false), "System(8192GB)");
  for (unsigned i = 0; i < 2; i++) {
    plix_obj_t node = plix_get_obj_by_depth(ctx, node_depth, i);
    EXPECT_EQ(node->attr->node.memory_kB, node_kB);
    const std::string index = std::to_string(i);
    EXPECT_EQ(plixinfo::object_text(node, false), "Node#" + index + "(4608GB)");
    EXPECT_EQ(plixinfo::object_text(node, true), "NUMANode#" + index + "(4608GB)");
  }

  Json doc;
  std::string error;
  ASSERT_TRUE(parse_json(plixinfo::json_document(ctx), &doc, &error)) << error;
  ASSERT_TRUE(schema().validate(doc, &error)) << error;
  const Json *system = doc.find("root")->find("attributes");
  EXPECT_EQ(system->find("memory_kB")->text, "8589934592");
  EXPECT_EQ(system->find("huge_page_free")->text, huge_pages);
  // The nodes, wherever they are below the root.
  std::vector<const Json *> nodes;
  std::vector<const Json *> todo = {doc.find("root")};
  while (!todo.empty()) {
    const Json *obj = todo.back();
    todo.pop_back();
    if (obj->find("type")->text == "NUMANode")
      nodes.push_back(obj);
    for (const Json &child : obj->find("children")->items)
      todo.push_back(&child);
  }
  ASSERT_EQ(nodes.size(), 2u);
  for (const Json *node : nodes) {
    EXPECT_EQ(node->find("attributes")->find("memory_kB")->text, "4831838208");
    EXPECT_EQ(node->find("attributes")->find("huge_page_free")->text, node_huge_pages);
  }
}

TEST(PlixinfoJson, OptionsAndErrors)
{
  // The last format given is the one written.
  ProgramResult svg_then_json = run_tool("plixinfo", {"--synthetic", "2 2", "--svg", "-", "--json"});
  ProgramResult json = run_tool("plixinfo", {"--synthetic", "2 2", "--json"});
  EXPECT_EQ(svg_then_json.status, 0);
  EXPECT_EQ(svg_then_json.out, json.out);
  ProgramResult json_then_text = run_tool("plixinfo", {"--synthetic", "2 2", "--json", "--svg", "-"});
  EXPECT_EQ(json_then_text.out.rfind("<?xml", 0), 0u);
  // -v changes no member of the document.
  ProgramResult verbose = run_tool("plixinfo", {"-v", "--synthetic", "2 2", "--json"});
  EXPECT_EQ(verbose.out, json.out);
  // A refused description writes no document.
  ProgramResult refused = run_tool("plixinfo", {"--synthetic", "bad", "--json"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "synthetic string doesn't have a `:' after object type at 'bad'\n");
}

} // namespace
