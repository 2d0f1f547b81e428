// The JSON document as a source for every tool: for each captured machine
// and for this one, the tools print with --input DOC what they print with
// --fsys-root (or on the machine itself), byte for byte, and the document
// comes back unchanged; a malformed document ends every tool with status 1,
// one message and nothing on standard output.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture_on_disk.h"
#include "device_machines.h"
#include "memory_machines.h"
#include "run_program.h"

using plix_test::ProgramOptions;
using plix_test::ProgramResult;
using plix_test::run_program;
using plix_test::run_tool;
using plix_test::tool_path;

namespace {

namespace fs = std::filesystem;

// A file that is removed with the object.
class TempFile {
public:
  explicit TempFile(const std::string &text)
  {
    static int serial = 0;
    path_ = (fs::temp_directory_path() / ("plix-document-" + std::to_string(serial++) + "-" +
                                          std::to_string(reinterpret_cast<uintptr_t>(this)) + ".json"))
                .string();
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~TempFile()
  {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  const std::string &path() const
  {
    return path_;
  }

private:
  std::string path_;
};

// The drawing without its title line, which names the source.
std::string untitled(const std::string &svg)
{
  std::istringstream in(svg);
  std::string line, out;
  while (std::getline(in, line))
    if (line.find("class=\"title\"") == std::string::npos && line.rfind("<svg ", 0) != 0)
      out += line + '\n';
  return out;
}

struct ToolRun {
  const char *tool;
  std::vector<std::string> args;
  bool whole_system_document = false; // compared on the document of a --whole-system load
};

// What every source is compared on. The locations name levels that every
// machine has.
const ToolRun kRuns[] = {
    {"plixinfo", {}},
    {"plixinfo", {"-v"}},
    {"plixinfo", {"--distances"}},
    {"plixinfo", {"--memattrs"}},
    {"plixinfo", {"--json"}},
    {"plixinfo", {"--svg", "-"}},
    {"plixinfo", {"--whole-system"}, true},
    {"plixinfo", {"--whole-system", "-v", "--distances"}, true},
    {"plixinfo", {"--whole-system", "--json"}, true},
    {"plixmask", {"--proclist", "proc:0-"}},
    {"plixmask", {"core:0-1", "proc:1"}},
    {"plixmask", {"--nodelist", "proc:0"}},
    {"plixmask", {"-v", "socket:0.core:0"}},
    {"plixmask", {"--whole-system", "--proclist", "core:0-"}, true},
    {"plixdistrib", {"5"}},
    {"plixdistrib", {"--at", "core", "3"}},
    {"plixdistrib", {"--cover", "4"}},
};

// Compares every run with source_args (the fsys root, or nothing for this
// machine) and with --input of the source's documents.
void compare_sources(const std::vector<std::string> &source_args)
{
  auto run = [&](const char *tool, std::vector<std::string> args) {
    args.insert(args.begin(), source_args.begin(), source_args.end());
    return run_tool(tool, args);
  };
  std::vector<std::string> json_args = {"--json"};
  const ProgramResult doc = run("plixinfo", json_args);
  ASSERT_EQ(doc.status, 0) << doc.err;
  const ProgramResult whole_doc = run("plixinfo", {"--whole-system", "--json"});
  ASSERT_EQ(whole_doc.status, 0) << whole_doc.err;
  const TempFile file(doc.out), whole_file(whole_doc.out);

  // The document round-trips unchanged.
  for (const TempFile *f : {&file, &whole_file}) {
    std::vector<std::string> again_args = {"--input", f->path(), "--json"};
    if (f == &whole_file)
      again_args.push_back("--whole-system");
    const ProgramResult again = run_tool("plixinfo", again_args);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, f == &file ? doc.out : whole_doc.out);
  }
  for (const ToolRun &r : kRuns) {
    std::string name = std::string(r.tool);
    for (const std::string &a : r.args)
      name += " " + a;
    SCOPED_TRACE(name);
    const ProgramResult want = run(r.tool, r.args);
    std::vector<std::string> args = {"--input", (r.whole_system_document ? whole_file : file).path()};
    args.insert(args.end(), r.args.begin(), r.args.end());
    const ProgramResult got = run_tool(r.tool, args);
    EXPECT_EQ(got.status, want.status);
    const bool svg = r.args.size() > 1 && r.args[0] == "--svg";
    EXPECT_EQ(svg ? untitled(got.out) : got.out, svg ? untitled(want.out) : want.out);
    EXPECT_EQ(got.err, want.err);
  }
}

TEST(Documents, ThisMachine)
{
  compare_sources({});
}

#ifndef _WIN32
TEST(Documents, EveryCapture)
{
  for (const std::string &name : plix_test::capture_names()) {
    SCOPED_TRACE(name);
    const plix_test::CaptureOnDisk capture(plix_test::capture_path(name));
    compare_sources({"--fsys-root", capture.root()});
  }
}

// Machines described to carry what the captures lack: devices, processor
// kinds, nodes outside the tree, a dropped kind, an allowed part and a
// quota from a cgroup, board texts with quotes and control bytes.
TEST(Documents, DescribedMachines)
{
  std::vector<std::pair<const char *, plix_test::MachineShape>> shapes;
  shapes.emplace_back("devices", plix_test::gpu_node());
  shapes.emplace_back("HBM", plix_test::hbm_two_sockets());
  shapes.emplace_back("a CXL expander", plix_test::cxl_expander());
  shapes.emplace_back("a GPU's memory", plix_test::gpu_superchip());
  shapes.emplace_back("persistent memory", plix_test::pmem_dax());
  {
    plix_test::MachineShape hybrid;
    hybrid.cores = 2;
    hybrid.other_cores = {plix_test::CoreRun{}};
    hybrid.pmu_core_cpus = {0, 1};
    hybrid.pmu_atom_cpus = {2};
    shapes.emplace_back("kinds", hybrid);
  }
  {
    plix_test::MachineShape outside;
    outside.sockets = 2;
    outside.cores = 4;
    outside.numa_nodes = 4;
    outside.memory_nodes_kB = {1048576};
    outside.board_vendor = "Vendor \"Q\" \t x\x7f";
    // UTF-8: other bytes are written as U+FFFD, which no text brings back.
    outside.board_name = "Board \xc3\xa9t\xc3\xa9 \\";
    shapes.emplace_back("nodes outside", outside);
  }
  {
    plix_test::MachineShape dropped;
    dropped.sockets = 2;
    dropped.cores = 3;
    dropped.numa_nodes = 3;
    shapes.emplace_back("a dropped kind", dropped);
  }
  {
    plix_test::MachineShape cgroup;
    cgroup.cores = 4;
    cgroup.numa_nodes = 2;
    cgroup.cgroup_version = 2;
    cgroup.cgroup_path = "/job";
    cgroup.cgroups = {{"", "0-3", "0-1", "max 100000"}, {"job", "1-2", "1", "150000 100000"}};
    shapes.emplace_back("a cgroup", cgroup);
  }
  for (const auto &[name, shape] : shapes) {
    SCOPED_TRACE(name);
    const plix_test::SysfsFixture fixture(shape);
    compare_sources({"--fsys-root", fixture.root()});
  }
}

// The document as standard input, and PLIX_TOPOLOGY_FILE for a tool that
// names no source.
TEST(Documents, StandardInputAndEnvironment)
{
  const plix_test::CaptureOnDisk capture(plix_test::capture_path("amd-epyc-2s-nps4-described"));
  const ProgramResult want = run_tool("plixinfo", {"--fsys-root", capture.root(), "-v"});
  const ProgramResult doc = run_tool("plixinfo", {"--fsys-root", capture.root(), "--json"});
  ASSERT_EQ(doc.status, 0);
  const TempFile file(doc.out);

  ProgramOptions options;
  options.stdin_file = file.path();
  ProgramResult got = run_program(tool_path("plixinfo"), {"--input", "-", "-v"}, options);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, want.out);

  ProgramOptions env;
  env.env.push_back({"PLIX_TOPOLOGY_FILE", file.path()});
  env.unset_env.push_back("PLIX_FSYS_ROOT");
  got = run_program(tool_path("plixinfo"), {"-v"}, env);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, want.out);
  // Another source wins over the variable.
  got = run_program(tool_path("plixinfo"), {"--synthetic", "2"}, env);
  EXPECT_EQ(got.out, "System(0KB) 00000003\n  P#0 00000001\n  P#1 00000002\n");
}

// plixbind places the command by the document's numbers, on this machine.
TEST(Documents, PlixbindBindsByTheDocument)
{
  const ProgramResult doc = run_tool("plixinfo", {"--json"});
  ASSERT_EQ(doc.status, 0);
  const TempFile file(doc.out);
  const ProgramResult want = run_tool("plixbind", {"proc:0", "--", "grep", "Cpus_allowed_list", "/proc/self/status"});
  const ProgramResult got =
      run_tool("plixbind", {"--input", file.path(), "proc:0", "--", "grep", "Cpus_allowed_list", "/proc/self/status"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(got.err, want.err);

  // A rank's share, by the document's cores: rank 0 of 1 takes them all.
  ProgramOptions rank;
  rank.env = {{"PLIX_LOCAL_RANK", "0"}, {"PLIX_LOCAL_SIZE", "1"}};
  const std::vector<std::string> command = {"--", "grep", "Cpus_allowed_list", "/proc/self/status"};
  std::vector<std::string> plain = {"--rank", "core"}, from_doc = {"--input", file.path(), "--rank", "core"};
  plain.insert(plain.end(), command.begin(), command.end());
  from_doc.insert(from_doc.end(), command.begin(), command.end());
  const ProgramResult want_rank = run_program(tool_path("plixbind"), plain, rank);
  const ProgramResult got_rank = run_program(tool_path("plixbind"), from_doc, rank);
  EXPECT_EQ(got_rank.status, 0) << got_rank.err;
  EXPECT_EQ(got_rank.out, want_rank.out);
}
#endif

// Documents made bad in every way: each tool exits 1 with one line on
// standard error naming the document, and nothing on standard output.
TEST(Documents, MalformedDocumentsEndEveryTool)
{
  const ProgramResult good = run_tool("plixinfo", {"--synthetic", "node:2 core:2 pu:2", "--json"});
  ASSERT_EQ(good.status, 0);
  struct Case {
    const char *what;
    std::string text;
  };
  auto changed = [&](const std::string &from, const std::string &to) {
    std::string text = good.out;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
      text.replace(at, from.size(), to);
    return text;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"truncated", good.out.substr(0, good.out.size() / 2)},
      {"not JSON", "plix topology\n"},
      {"wrong format", changed("\"plix-topology\"", "\"other\"")},
      {"unknown version", changed("\"version\": 2", "\"version\": 9")},
      {"a wrong type", changed("\"depth\": 4", "\"depth\": \"4\"")},
      {"not a CPU set", changed("\"cpuset\": \"000000ff\"", "\"cpuset\": \"0xff\"")},
      {"a child outside its parent", changed("\"cpuset\": \"0000000f\",\n        \"cpus\": [0, 1, 2, 3]",
                                             "\"cpuset\": \"0000001f\",\n        \"cpus\": [0, 1, 2, 3, 4]")},
      {"a duplicate processor", changed("\"os_index\": 1,\n                \"cpuset\": \"00000002\",\n                \"cpus\": [1]",
                "\"os_index\": 0,\n                \"cpuset\": \"00000001\",\n                \"cpus\": [0]")},
      {"a depth past the levels", changed("\"depth\": 3", "\"depth\": 7")},
      {"nesting past bounds", std::string(100000, '[')},
      {"a number past 64 bits", changed("\"memory_kB\": 1048576", "\"memory_kB\": 18446744073709551616")},
      {"not UTF-8", changed("\"type\": \"Core\"", "\"type\": \"Co\xffre\"")},
      {"trailing garbage", good.out + "x"},
  };
  const char *tools[][3] = {{"plixinfo", nullptr, nullptr},
                            {"plixmask", "proc:0", nullptr},
                            {"plixdistrib", "2", nullptr},
                            {"plixbind", "0x1", "--"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const TempFile file(c.text);
    for (const auto &tool : tools) {
      SCOPED_TRACE(tool[0]);
      std::vector<std::string> args = {"--input", file.path()};
      for (int k = 1; k < 3 && tool[k]; k++)
        args.push_back(tool[k]);
      if (std::string(tool[0]) == "plixbind")
        args.insert(args.end(), {tool_path("plixinfo"), "--version"});
      const ProgramResult r = run_tool(tool[0], args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      const std::string prefix = std::string(tool[0]) + ": " + file.path() + ": ";
      EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
  }
  // A file that is not there.
  const ProgramResult r = run_tool("plixinfo", {"--input", "no-such-document.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "plixinfo: no-such-document.json: No such file or directory\n");
}

// --input names the whole source: with --synthetic or --fsys-root it is a
// usage error.
TEST(Documents, InputExcludesOtherSources)
{
  const struct {
    const char *tool;
    std::vector<std::string> args;
  } cases[] = {
      {"plixinfo", {"--input", "x.json", "--synthetic", "2"}},
      {"plixinfo", {"--fsys-root", ".", "--input", "x.json"}},
      {"plixmask", {"--input", "x.json", "--synthetic", "2", "proc:0"}},
      {"plixdistrib", {"--input", "x.json", "--fsys-root", ".", "2"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.tool);
    const ProgramResult r = run_tool(c.tool, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("--input cannot go with --", 0), 0u) << r.err;
  }
}

} // namespace
