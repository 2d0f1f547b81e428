// plixinfo --json: the document parses as JSON, matches the schema in docs/,
// and says object by object what the text tree says, for synthetic
// machines, kernel trees read through --fsys-root and this machine.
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

} // namespace
