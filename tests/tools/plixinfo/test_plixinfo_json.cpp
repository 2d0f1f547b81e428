// plixinfo --json: the document parses as JSON, matches the schema in docs/,
// and says object by object what the text tree says, for synthetic
// machines, kernel trees read through --fsys-root and this machine. The
// JSON reader and the schema validator of the support library are checked
// first: they must refuse what they exist to refuse.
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

using plix_test::Json;
using plix_test::JsonSchema;
using plix_test::parse_json;
using plix_test::ProgramResult;
using plix_test::run_tool;

namespace {

std::string read_file(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string schema_text()
{
  return read_file(std::string(PLIX_TEST_SOURCE_DIR) + "/../docs/plix-topology.schema.json");
}

const JsonSchema &schema()
{
  static const JsonSchema *loaded = [] {
    auto *s = new JsonSchema;
    std::string error;
    EXPECT_TRUE(s->load(schema_text(), &error)) << error;
    return s;
  }();
  return *loaded;
}

// ---------------------------------------------------------------------------
// The reader and the validator.

TEST(JsonReader, RefusesWhatIsNotJson)
{
  const std::string bad[] = {
      "",
      " ",
      "{",
      "[1,]",
      "[1 2]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{a:1}",
      "{\"a\":1,\"a\":2}",
      "'a'",
      "\"a",
      "\"tab\there\"",
      "\"\\x41\"",
      "\"\\u12\"",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\\ud800\\u0041\"",
      "01",
      "-",
      "1.",
      ".5",
      "1e",
      "+1",
      "NaN",
      "Infinity",
      "tru",
      "nul",
      "1 2",
      "{} x",
      "\"\xff\"",
      "\"\xc0\xaf\"",
      "\"\xed\xa0\x80\"",
      std::string(600, '[') + std::string(600, ']'),
  };
  for (const std::string &text : bad) {
    SCOPED_TRACE(text.substr(0, 40));
    Json value;
    std::string error;
    EXPECT_FALSE(parse_json(text, &value, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(JsonReader, ReadsValues)
{
  Json v;
  std::string error;
  ASSERT_TRUE(parse_json(
      " {\"s\": \"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0041\\u00e9\\ud83d\\ude00\", \"n\": [0, -1, 2.5, 1e3, "
      "-0.0, 12345678901], \"t\": true, \"f\": false, \"z\": null, \"o\": {}} ",
      &v, &error))
      << error;
  ASSERT_TRUE(v.is(Json::Kind::kObject));
  EXPECT_EQ(v.find("s")->text, "a\"\\/\b\f\n\r\tA\xC3\xA9\xF0\x9F\x98\x80");
  const Json &n = *v.find("n");
  ASSERT_EQ(n.items.size(), 6u);
  EXPECT_TRUE(n.items[0].integral);
  EXPECT_EQ(n.items[1].integer, -1);
  EXPECT_FALSE(n.items[2].integral);
  EXPECT_EQ(n.items[2].number, 2.5);
  EXPECT_EQ(n.items[3].number, 1000);
  EXPECT_EQ(n.items[5].integer, 12345678901LL);
  EXPECT_TRUE(v.find("t")->boolean);
  EXPECT_FALSE(v.find("f")->boolean);
  EXPECT_TRUE(v.find("z")->is(Json::Kind::kNull));
  EXPECT_TRUE(v.find("o")->members.empty());
  EXPECT_EQ(v.find("missing"), nullptr);
}

TEST(JsonSchemaValidator, RefusesSchemasBeyondItsSubset)
{
  const char *bad[] = {
      "[]",
      "{\"type\": \"integr\"}",
      "{\"uniqueItems\": true}",
      "{\"properties\": {\"a\": {\"format\": \"uri\"}}}",
      "{\"$ref\": \"#/$defs/nowhere\"}",
      "{\"$ref\": \"other.json\"}",
      "{\"pattern\": \"(\"}",
      "{\"allOf\": []}",
      "{\"required\": \"a\"}",
  };
  for (const char *text : bad) {
    SCOPED_TRACE(text);
    JsonSchema s;
    std::string error;
    EXPECT_FALSE(s.load(text, &error));
    EXPECT_FALSE(error.empty());
  }
}

// A small document of the schema's shape, changed one thing at a time: each
// change must be caught, or the checks of the tools' output prove nothing.
TEST(JsonSchemaValidator, CatchesEveryKindOfViolation)
{
  const std::string valid = R"({
  "format": "plix-topology", "version": 1, "info": {"depth": 2, "is_fake": true},
  "allowed_cpuset": null, "allowed_nodeset": "00000001", "cpu_quota": 1.5,
  "cpukinds": [{"cpuset": "00000001", "efficiency": 0}],
  "root": {"type": "System", "depth": 0, "logical_index": 0, "os_index": 0, "cpuset": "00000001", "cpus": [0],
    "attributes": {"dmi_board_vendor": null, "dmi_board_name": "b", "memory_kB": 0, "huge_page_free": 0,
                   "huge_page_size_kB": 0},
    "children": [{"type": "Proc", "depth": 1, "logical_index": 0, "os_index": 0, "cpuset": "00000001",
                  "cpus": [0], "children": []}]}
})";
  const struct {
    const char *what, *from, *to;
  } changes[] = {
      {"another format", "\"plix-topology\"", "\"plix\""},
      {"another version", "\"version\": 1", "\"version\": 3"},
      {"a missing key", "\"cpu_quota\": 1.5,", ""},
      {"an unknown key", "\"version\": 1,", "\"version\": 1, \"extra\": 0,"},
      {"a string for an integer", "\"depth\": 2", "\"depth\": \"2\""},
      {"a fraction for an integer", "\"depth\": 2", "\"depth\": 2.5"},
      {"an integer for a boolean", "\"is_fake\": true", "\"is_fake\": 1"},
      {"a depth of no level", "\"depth\": 2", "\"depth\": 0"},
      {"a quota of nothing", "\"cpu_quota\": 1.5", "\"cpu_quota\": 0"},
      {"a set in another form", "\"allowed_nodeset\": \"00000001\"", "\"allowed_nodeset\": \"0x1\""},
      {"a set with a cut word", "\"allowed_nodeset\": \"00000001\"", "\"allowed_nodeset\": \"00000001,\""},
      {"a kind without efficiency", ", \"efficiency\": 0", ""},
      {"an efficiency below -1", "\"efficiency\": 0", "\"efficiency\": -2"},
      {"a root of another type", "\"type\": \"System\"", "\"type\": \"Machine\""},
      {"an unknown type", "\"type\": \"Proc\"", "\"type\": \"Thread\""},
      {"a processor number past the set", "\"cpus\": [0], \"children\": []",
       "\"cpus\": [1024], \"children\": []"},
      {"no attributes on a System", "\"attributes\": {\"dmi_board_vendor\"",
       "\"attr\": {\"dmi_board_vendor\""},
      {"a board text that is a number", "\"dmi_board_name\": \"b\"", "\"dmi_board_name\": 7"},
      {"attributes on a processor", "\"cpus\": [0], \"children\": []",
       "\"cpus\": [0], \"attributes\": {}, \"children\": []"},
      {"an os_index below -1", "\"os_index\": 0, \"cpuset\": \"00000001\",\n                  \"cpus\"",
       "\"os_index\": -2, \"cpuset\": \"00000001\",\n                  \"cpus\""},
      {"a child that is no object", "\"children\": [{", "\"children\": [3, {"},
  };
  Json doc;
  std::string error;
  ASSERT_TRUE(parse_json(valid, &doc, &error)) << error;
  ASSERT_TRUE(schema().validate(doc, &error)) << error;
  for (const auto &c : changes) {
    SCOPED_TRACE(c.what);
    std::string text = valid;
    const size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::strlen(c.from), c.to);
    ASSERT_TRUE(parse_json(text, &doc, &error)) << error;
    EXPECT_FALSE(schema().validate(doc, &error));
  }
}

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

// ---------------------------------------------------------------------------
// The document of a topology against the schema and the text tree.

// The object text of plix_obj_snprintf (index prefix "#", not verbose), made
// from the document's own members: the two agree only when type, os_index
// and attributes do.
std::string amount_of(long long kB)
{
  if (kB < 10240)
    return "(" + std::to_string(kB) + "KB)";
  if (kB < 10485760)
    return "(" + std::to_string(kB / 1024) + "MB)";
  return "(" + std::to_string(kB / 1048576) + "GB)";
}

std::string text_of(const Json &obj)
{
  const std::string type = obj.find("type")->text;
  const long long os_index = obj.find("os_index")->integer;
  const std::string index = os_index == -1 ? "" : "#" + std::to_string(os_index);
  const Json *attributes = obj.find("attributes");
  auto attribute = [&](const char *name) { return attributes ? attributes->find(name)->integer : -1; };
  auto memory = [&]() { return amount_of(attribute("memory_kB")); };
  if (type == "System")
    return "System" + memory();
  if (type == "Machine")
    return "Machine" + index + memory();
  if (type == "NUMANode")
    return "Node" + index + memory();
  if (type == "Cache")
    return "L" + std::to_string(attribute("depth")) + index + memory();
  if (type == "Proc")
    return "P" + index;
  if (type == "Misc")
    return "Misc" + std::to_string(attribute("depth")) + index;
  return type + index;
}

std::vector<std::string> lines_of(const std::string &text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Walks the document's tree depth first beside the text tree's lines: the
// same objects in the same order, each at its depth, with its set; the
// processor list is the set's; logical indexes count up level by level.
// The text line of a device of the document.
std::string device_line(const Json &device, unsigned ancestors)
{
  static const std::map<std::string, std::string> kinds = {{"gpu", "GPU"},
                                                           {"network", "Network"},
                                                           {"storage", "Storage"},
                                                           {"fabric", "Fabric"},
                                                           {"accelerator", "Accelerator"}};
  std::string line = std::string(2 * ancestors, ' ') + "PCI " + device.find("pci_address")->text + " " +
                     kinds.at(device.find("kind")->text);
  std::string names;
  for (const Json &name : device.find("names")->items)
    names += (names.empty() ? "" : " ") + name.text;
  if (!names.empty())
    line += " (" + names + ")";
  char ids[16];
  std::snprintf(ids, sizeof ids, " %04llx:%04llx", device.find("vendor_id")->integer,
                device.find("device_id")->integer);
  return line + ids;
}

// Whether a memory node or a device of the document is near obj.
bool near_object(const Json &item, const Json &obj)
{
  const Json *near = item.find("near");
  return near && near->is(Json::Kind::kObject) &&
         near->find("depth")->integer == obj.find("depth")->integer &&
         near->find("logical_index")->integer == obj.find("logical_index")->integer;
}

// The text line of a memory node without processors of the document, near obj.
std::string memory_line(const Json &node, const Json &obj, unsigned ancestors)
{
  std::string kind = node.find("kind")->text;
  for (char &c : kind)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const long long tier = node.find("tier")->integer;
  const std::string near = text_of(obj);
  return std::string(2 * ancestors, ' ') + "Node#" + std::to_string(node.find("os_index")->integer) +
         amount_of(node.find("memory_kB")->integer) + " " + kind +
         (tier >= 0 ? " tier " + std::to_string(tier) : "") + " from " + near.substr(0, near.find('('));
}

void expect_agrees(const Json &obj, unsigned ancestors, const std::vector<std::string> &lines, size_t &line,
                   std::vector<long long> &next_index, const Json *devices, const Json *memory)
{
  ASSERT_LT(line, lines.size()) << "the document has more objects than the text tree";
  const std::string cpuset = obj.find("cpuset")->text;
  EXPECT_EQ(lines[line], std::string(2 * ancestors, ' ') + text_of(obj) + " " + cpuset);
  line++;
  EXPECT_EQ(obj.find("depth")->integer, static_cast<long long>(ancestors));
  if (next_index.size() <= ancestors)
    next_index.resize(ancestors + 1, 0);
  EXPECT_EQ(obj.find("logical_index")->integer, next_index[ancestors]++);

  plix_cpuset_t set, listed;
  plix_cpuset_from_string(cpuset.c_str(), &set);
  plix_cpuset_zero(&listed);
  long long previous = -1;
  for (const Json &cpu : obj.find("cpus")->items) {
    EXPECT_GT(cpu.integer, previous) << "processors out of order";
    previous = cpu.integer;
    plix_cpuset_set(&listed, static_cast<unsigned>(cpu.integer));
  }
  EXPECT_TRUE(plix_cpuset_isequal(&set, &listed)) << cpuset;

  for (const Json &child : obj.find("children")->items)
    expect_agrees(child, ancestors + 1, lines, line, next_index, devices, memory);
  // The memory nodes without processors, then the devices, near the object
  // follow its children.
  for (const Json &node : memory ? memory->items : std::vector<Json>{}) {
    if (node.find("has_processors")->boolean || !near_object(node, obj))
      continue;
    ASSERT_LT(line, lines.size()) << "the document has more memory nodes than the text tree";
    EXPECT_EQ(lines[line++], memory_line(node, obj, ancestors + 1));
  }
  for (const Json &device : devices ? devices->items : std::vector<Json>{}) {
    if (!near_object(device, obj))
      continue;
    ASSERT_LT(line, lines.size()) << "the document has more devices than the text tree";
    EXPECT_EQ(lines[line++], device_line(device, ancestors + 1));
  }
}

// The checks of one machine: plixinfo ARGS --json against the schema and
// against plixinfo ARGS. What the text tree writes after itself, the
// document writes beside itself on standard error.
void expect_document(const std::vector<std::string> &args, bool fake)
{
  std::vector<std::string> json_args = args;
  json_args.push_back("--json");
  ProgramResult r = run_tool("plixinfo", json_args);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  Json doc;
  std::string error;
  ASSERT_TRUE(parse_json(r.out, &doc, &error)) << error;
  ASSERT_TRUE(schema().validate(doc, &error)) << error;
  EXPECT_EQ(doc.find("info")->find("is_fake")->boolean, fake);

  ProgramResult text = run_tool("plixinfo", args);
  ASSERT_EQ(text.status, 0) << text.err;
  const std::vector<std::string> lines = lines_of(text.out);
  size_t line = 0;
  std::vector<long long> next_index;
  expect_agrees(*doc.find("root"), 0, lines, line, next_index, doc.find("devices"), doc.find("memory_nodes"));
  EXPECT_EQ(doc.find("info")->find("depth")->integer, static_cast<long long>(next_index.size()));
  // The processor kinds follow the tree, one line each.
  long long k = 0;
  for (const Json &kind : doc.find("cpukinds")->items) {
    ASSERT_LT(line, lines.size()) << "the text has fewer processor kinds than the document";
    EXPECT_EQ(lines[line++], "CPUKind#" + std::to_string(k++) + " " + kind.find("cpuset")->text +
                                 " efficiency=" + std::to_string(kind.find("efficiency")->integer));
  }
  std::string after_tree;
  for (; line < lines.size(); line++)
    after_tree += lines[line] + "\n";
  EXPECT_EQ(r.err, after_tree);
}

TEST(PlixinfoJson, SyntheticMachines)
{
  const char *descriptions[] = {
      "1",
      "2 2",
      "sockets:2 cores:2 procs:2",
      "machines:2 nodes:1 caches:1 procs:2",
      "misc:2 caches:2 caches:1 procs:1",
      "nodes:2 sockets:2 caches:2 cores:4 procs:2",
      "sockets:4 cores:16 procs:16",
  };
  for (const char *description : descriptions) {
    SCOPED_TRACE(description);
    expect_document({"--synthetic", description}, true);
  }
}

TEST(PlixinfoJson, ThisMachine)
{
  expect_document({}, false);
}

#ifndef _WIN32
// A capture of this machine, read back below its directory.
TEST(PlixinfoJson, CaptureOfThisMachine)
{
  char parent[] = "/tmp/plix-json-capture-XXXXXX";
  ASSERT_NE(mkdtemp(parent), nullptr);
  const std::string capture = std::string(parent) + "/machine";
  ProgramResult r = run_tool("plixinfo", {"--capture", capture, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_document({"--fsys-root", capture}, false);
  EXPECT_TRUE(run_tool("plixinfo", {"--fsys-root", capture, "--json"}).out == r.out);
  std::filesystem::remove_all(parent);
}
#endif

#ifndef _WIN32
// Kernel trees of described machines, read as a capture would be.
TEST(PlixinfoJson, KernelTrees)
{
  using plix_test::CacheShape;
  using plix_test::CacheType;
  plix_test::MachineShape two_nodes;
  two_nodes.sockets = 2;
  two_nodes.cores = 4;
  two_nodes.threads = 2;
  two_nodes.numa_nodes = 2;
  two_nodes.interleave_threads = true;
  two_nodes.caches = {{1, CacheType::Data, 32, 1},
                      {1, CacheType::Instruction, 32, 1},
                      {2, CacheType::Unified, 1024, 1},
                      {3, CacheType::Unified, 16384, 0}};
  plix_test::MachineShape offline;
  offline.cores = 6;
  offline.offline = {1, 4};
  offline.caches = {{2, CacheType::Unified, 512, 2}};
  // A node of memory only: on the nodes' level with no processor, or
  // outside the tree when the nodes sit below the sockets.
  plix_test::MachineShape memory_beside = two_nodes;
  memory_beside.memory_nodes_kB = {65536};
  plix_test::MachineShape memory_outside = two_nodes;
  memory_outside.numa_nodes = 4;
  memory_outside.memory_nodes_kB = {65536, 131072};
  // Low-power cores without the L3 of the others: the L3 kind is left out.
  plix_test::MachineShape hybrid;
  hybrid.cores = 2;
  hybrid.threads = 2;
  hybrid.caches = {{2, CacheType::Unified, 1024, 1}, {3, CacheType::Unified, 8192, 0}};
  hybrid.other_cores = {{4, 1, {{2, CacheType::Unified, 2048, 4}}}};
  // Processor kinds: of the PMUs of a hybrid processor, of capacities.
  plix_test::MachineShape pmus = hybrid;
  pmus.pmu_core_cpus = {0, 1, 2, 3};
  pmus.pmu_atom_cpus = {4, 5, 6, 7};
  plix_test::MachineShape capacities = offline;
  capacities.capacities = {{0, 512}, {1, 512}, {2, 512}, {3, 1024}, {4, 1024}, {5, 1024}};
  // Devices near sockets, near the whole machine, behind bridges.
  plix_test::MachineShape devices = plix_test::gpu_node();
  // Memory of every kind: nodes without processors inside the parts they
  // are near, in the text and in the document's memory_nodes.
  for (const plix_test::MachineShape &shape :
       {two_nodes, offline, memory_beside, memory_outside, hybrid, pmus, capacities, devices,
        plix_test::hbm_two_sockets(), plix_test::cxl_expander(), plix_test::gpu_superchip(),
        plix_test::pmem_dax()}) {
    plix_test::SysfsFixture fixture(shape);
    expect_document({"--fsys-root", fixture.root()}, false);
  }
}

// The kinds of processors, as the library reports them, in its order.
TEST(PlixinfoJson, ProcessorKinds)
{
  plix_test::MachineShape pmus;
  pmus.cores = 6;
  pmus.pmu_core_cpus = {0, 1};
  pmus.pmu_atom_cpus = {2, 3, 4, 5};
  plix_test::MachineShape capacities;
  capacities.cores = 4;
  capacities.capacities = {{0, 1024}, {1, 1024}, {2, 512}, {3, 512}};
  plix_test::MachineShape one_kind;
  one_kind.cores = 2;
  one_kind.capacities = {{0, 1024}, {1, 1024}};
  for (const plix_test::MachineShape &shape : {pmus, capacities, one_kind}) {
    plix_test::SysfsFixture fixture(shape);
    expect_document({"--fsys-root", fixture.root()}, false);
    ProgramResult r = run_tool("plixinfo", {"--fsys-root", fixture.root(), "--json"});
    Json doc;
    std::string error;
    ASSERT_TRUE(parse_json(r.out, &doc, &error)) << error;
    plix_topology_t topology = nullptr;
    ASSERT_EQ(plix_topology_init(&topology), 0);
    ASSERT_EQ(plix_topology_set_fsys_root(topology, fixture.root().c_str()), 0);
    ASSERT_EQ(plix_topology_load(topology), 0);
    const std::vector<Json> &kinds = doc.find("cpukinds")->items;
    ASSERT_EQ(kinds.size(), static_cast<size_t>(plix_get_nbcpukinds(topology)));
    for (unsigned k = 0; k < kinds.size(); k++) {
      plix_cpuset_t set;
      int efficiency = 0;
      ASSERT_EQ(plix_get_cpukind(topology, k, &set, &efficiency), 0);
      char text[PLIX_CPUSET_STRING_LENGTH + 1];
      plix_cpuset_snprintf(text, sizeof text, &set);
      EXPECT_EQ(kinds[k].find("cpuset")->text, text);
      EXPECT_EQ(kinds[k].find("efficiency")->integer, efficiency);
    }
    plix_topology_destroy(topology);
  }
}
#endif

#ifndef _WIN32
// The part of the machine this process may use, from the cgroup files of
// the tree: the allowed sets and the bandwidth limit, whatever the flags.
TEST(PlixinfoJson, AllowedPart)
{
  plix_test::MachineShape shape;
  shape.sockets = 2;
  shape.cores = 2;
  shape.threads = 2;
  shape.numa_nodes = 2;
  const struct {
    const char *what;
    unsigned version;
    std::vector<plix_test::CgroupShape> cgroups;
    std::string cpus, nodes; // the allowed sets as the document writes them
    const char *quota;       // as the document writes it
  } cases[] = {
      {"no cgroup", 0, {}, "000000ff", "00000003", "null"},
      {"v2, part of the machine and a limit",
       2,
       {{"", "0-3", "0", "150000 100000"}},
       "0000000f",
       "00000001",
       "1.5"},
      {"v2, no limit", 2, {{"", "2-5", "0-1", "max 100000"}}, "0000003c", "00000003", "null"},
      {"v1, a quarter of a processor", 1, {{"", "4-7", "1", "25000 100000"}}, "000000f0", "00000002", "0.25"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    plix_test::MachineShape s = shape;
    s.cgroup_version = c.version;
    s.cgroups = c.cgroups;
    plix_test::SysfsFixture fixture(s);
    expect_document({"--fsys-root", fixture.root()}, false);
    for (bool whole : {false, true}) {
      std::vector<std::string> args = {"--fsys-root", fixture.root(), "--json"};
      if (whole)
        args.push_back("--whole-system");
      ProgramResult r = run_tool("plixinfo", args);
      ASSERT_EQ(r.status, 0) << r.err;
      Json doc;
      std::string error;
      ASSERT_TRUE(parse_json(r.out, &doc, &error)) << error;
      ASSERT_TRUE(schema().validate(doc, &error)) << error;
      EXPECT_EQ(doc.find("allowed_cpuset")->text, c.cpus);
      EXPECT_EQ(doc.find("allowed_nodeset")->text, c.nodes);
      const Json *quota = doc.find("cpu_quota");
      EXPECT_EQ(quota->is(Json::Kind::kNull) ? std::string("null") : quota->text, c.quota);
      // The tree is the allowed part, or the whole machine.
      EXPECT_EQ(doc.find("root")->find("cpuset")->text, whole ? "000000ff" : c.cpus);
    }
  }
}

#endif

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
