// plixinfo's text tree: of synthetic machines, of this one, and of the
// files below a fsys root (given by the option or the environment), with
// what those files tell beyond the tree.
#include <gtest/gtest.h>

#include <topology.h>

#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "sysfs_fixture.h"

using plix_test::ProgramResult;
using plix_test::run_program;
using plix_test::run_tool;
using plix_test::tool_path;

namespace {

// Runs plixinfo as a separate program and compares its text tree with the expected one. The tool
// is shown synthetic descriptions, the machine the tests run on, and fixture trees whose root is
// passed by option or by environment variable. Each test builds the arguments, runs the tool and
// checks its exit status, standard error and standard output, the output either whole or split by
// lines_of. The tree of the machine running the tests has no fixed text, so it is checked by its
// form, or against a second run.
struct TreeCase {
  const char *description;
  bool verbose;
  std::string out;
};

TEST(PlixinfoTool, TextTreeOfSyntheticMachines)
{
  // In these trees a line's mask is the union of the masks nested below it, and each level adds
  // two spaces. With "2 2", P#2 and P#3 hold bits 4 and 8, so Core#1 shows c, and the root shows 3
  // + c = f.
  const TreeCase cases[] = {
      {"2 2", false,
       "System(0KB) 0000000f\n"
       "  Core#0 00000003\n"
       "    P#0 00000001\n"
       "    P#1 00000002\n"
       "  Core#1 0000000c\n"
       "    P#2 00000004\n"
       "    P#3 00000008\n"},
      {"4", false,
       "System(0KB) 0000000f\n"
       "  P#0 00000001\n"
       "  P#1 00000002\n"
       "  P#2 00000004\n"
       "  P#3 00000008\n"},
      // Core numbers run across both sockets.
      {"sockets:2 cores:2 procs:2", false,
       "System(0KB) 000000ff\n"
       "  Socket#0 0000000f\n"
       "    Core#0 00000003\n"
       "      P#0 00000001\n"
       "      P#1 00000002\n"
       "    Core#1 0000000c\n"
       "      P#2 00000004\n"
       "      P#3 00000008\n"
       "  Socket#1 000000f0\n"
       "    Core#2 00000030\n"
       "      P#4 00000010\n"
       "      P#5 00000020\n"
       "    Core#3 000000c0\n"
       "      P#6 00000040\n"
       "      P#7 00000080\n"},
      // Memory of the nodes summed into machines and the root; a single
      // cache level is L2.
      {"machines:2 nodes:1 caches:1 procs:2", false,
       "System(2048MB) 0000000f\n"
       "  Machine#0(1024MB) 00000003\n"
       "    Node#0(1024MB) 00000003\n"
       "      L2#0(4096MB) 00000003\n"
       "        P#0 00000001\n"
       "        P#1 00000002\n"
       "  Machine#1(1024MB) 0000000c\n"
       "    Node#1(1024MB) 0000000c\n"
       "      L2#1(4096MB) 0000000c\n"
       "        P#2 00000004\n"
       "        P#3 00000008\n"},
      // Verbose: long type names, huge pages and board texts, no machine index.
      {"machines:2 nodes:1 caches:1 procs:2", true,
       "System(2048MB HP=0*0kB  ) 0000000f\n"
       "  Machine(1024MB HP=0*0kB  ) 00000003\n"
       "    NUMANode#0(1024MB) DRAM 00000003\n"
       "      L2Cache#0(4096MB) 00000003\n"
       "        P#0 00000001\n"
       "        P#1 00000002\n"
       "  Machine(1024MB HP=0*0kB  ) 0000000c\n"
       "    NUMANode#1(1024MB) DRAM 0000000c\n"
       "      L2Cache#1(4096MB) 0000000c\n"
       "        P#2 00000004\n"
       "        P#3 00000008\n"},
      {"misc:2 caches:2 caches:1 procs:1", false,
       "System(0KB) 0000000f\n"
       "  Misc1#0 00000003\n"
       "    L2#0(4096MB) 00000001\n"
       "      L1#0(32MB) 00000001\n"
       "        P#0 00000001\n"
       "    L2#1(4096MB) 00000002\n"
       "      L1#1(32MB) 00000002\n"
       "        P#1 00000002\n"
       "  Misc1#1 0000000c\n"
       "    L2#2(4096MB) 00000004\n"
       "      L1#2(32MB) 00000004\n"
       "        P#2 00000004\n"
       "    L2#3(4096MB) 00000008\n"
       "      L1#3(32MB) 00000008\n"
       "        P#3 00000008\n"},
      {"misc:2 caches:2 caches:1 procs:1", true,
       "System(0KB HP=0*0kB  ) 0000000f\n"
       "  Misc1#0 00000003\n"
       "    L2Cache#0(4096MB) 00000001\n"
       "      L1Cache#0(32MB) 00000001\n"
       "        P#0 00000001\n"
       "    L2Cache#1(4096MB) 00000002\n"
       "      L1Cache#1(32MB) 00000002\n"
       "        P#1 00000002\n"
       "  Misc1#1 0000000c\n"
       "    L2Cache#2(4096MB) 00000004\n"
       "      L1Cache#2(32MB) 00000004\n"
       "        P#2 00000004\n"
       "    L2Cache#3(4096MB) 00000008\n"
       "      L1Cache#3(32MB) 00000008\n"
       "        P#3 00000008\n"},
  };
  for (const TreeCase &c : cases) {
    SCOPED_TRACE(std::string(c.description) + (c.verbose ? " -v" : ""));
    // The description must directly follow --synthetic, because it is that option's argument; -v
    // can then be appended without coming between them.
    std::vector<std::string> args = {"--synthetic", c.description};
    if (c.verbose)
      args.push_back("-v");
    ProgramResult r = run_tool("plixinfo", args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
  }
}

// Splits at newlines. The newline that ends the text adds no empty last line, so the size of the
// result is the number of printed lines; an empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string &text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Sets of several words, and the largest machine a set can hold.
TEST(PlixinfoTool, TextTreeOfLargeMachines)
{
  {
    ProgramResult r = run_tool("plixinfo", {"--synthetic", "sockets:2 procs:20"});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = lines_of(r.out);
    // One root, 2 sockets and 2 x 20 processors make 43 lines. The assertion stops the test here,
    // since the fixed indexes below would otherwise read past the end.
    ASSERT_EQ(lines.size(), 43u);
    EXPECT_EQ(lines[0], "System(0KB) 000000ff,ffffffff");
    EXPECT_EQ(lines[22], "  Socket#1 000000ff,fff00000");
    EXPECT_EQ(lines[35], "    P#32 00000001,0");
  }
  {
    ProgramResult r = run_tool("plixinfo", {"--synthetic", "sockets:4 cores:16 procs:16"});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = lines_of(r.out);
    // 4 sockets, 4 x 16 = 64 cores and 64 x 16 = 1024 processors, plus the root.
    ASSERT_EQ(lines.size(), 1u + 4 + 64 + 1024);
    // 1024 bits are 32 words of 32 bits: one to start with and 31 added by the loop.
    std::string full = "ffffffff";
    for (int i = 1; i < 32; i++)
      full += ",ffffffff";
    EXPECT_EQ(lines.front(), "System(0KB) " + full);
    // Processor 1023 is bit 31 of the highest word. The zero words in the middle print as nothing
    // between their commas, and only the lowest is written as 0.
    EXPECT_EQ(lines.back(), "      P#1023 80000000,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,0");
  }
}

// This machine: a tree whose root covers every processor line below it.
TEST(PlixinfoTool, MachineTopology)
{
  ProgramResult r = run_tool("plixinfo", {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(lines[0].rfind("System(", 0), 0u) << lines[0];
  size_t procs = 0;
  for (const std::string &line : lines) {
    const size_t text = line.find_first_not_of(' ');
    // A blank line would give npos, and the compare below would throw for a position past the end
    // of the line, so the test stops first.
    ASSERT_NE(text, std::string::npos);
    // Two blanks per level, so an odd indent means a broken tree.
    EXPECT_EQ(text % 2, 0u) << line;
    if (line.compare(text, 2, "P#") == 0)
      procs++;
  }
  EXPECT_GE(procs, 1u);
}

#ifndef _WIN32
// What the machine's files tell beyond the tree: its memory, huge pages and
// board in the root's verbose text, and its processor kinds after the tree.
TEST(PlixinfoTool, MachineFactsAndProcessorKinds)
{
  // Two cores of two threads take processors 0-3, and the two other cores, of one thread each,
  // take 4 and 5: six processors, hence the root's mask 3f.
  plix_test::MachineShape shape;
  shape.cores = 2;
  shape.threads = 2;
  plix_test::CoreRun efficient;
  efficient.cores = 2;
  shape.other_cores = {efficient};
  shape.numa_nodes = 1;
  // In kB: 16777216 / 1024 / 1024 = 16, shown as 16GB for the root and for its single node.
  shape.node_memory_kB = 16777216;
  shape.huge_pages_free = 3;
  shape.node_huge_pages_free = 3;
  shape.board_vendor = "ACME Corp.";
  shape.board_name = "X99 Deluxe";
  // These two lists give the two CPUKind lines: {0, 1, 2, 3} is mask 0f and {4, 5} is mask 30. The
  // atom list comes out as kind 0, although it is set second.
  shape.pmu_core_cpus = {0, 1, 2, 3};
  shape.pmu_atom_cpus = {4, 5};
  const plix_test::SysfsFixture fixture(shape);
  ProgramResult r = run_tool("plixinfo", {"-v", "--fsys-root", fixture.root()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "System(16GB HP=3*2048kB ACME Corp. X99 Deluxe) 0000003f\n"
                   "  NUMANode#0(16GB) DRAM 0000003f\n"
                   "    Socket#0 0000003f\n"
                   "      Core#0 00000003\n"
                   "        P#0 00000001\n"
                   "        P#1 00000002\n"
                   "      Core#1 0000000c\n"
                   "        P#2 00000004\n"
                   "        P#3 00000008\n"
                   "      Core#2 00000010\n"
                   "        P#4 00000010\n"
                   "      Core#3 00000020\n"
                   "        P#5 00000020\n"
                   "CPUKind#0 00000030 efficiency=-1\n"
                   "CPUKind#1 0000000f efficiency=-1\n");
  EXPECT_EQ(r.err, "");
}

// PLIX_FSYS_ROOT is --fsys-root's default: the same tree, the same
// failures, and the option wins.
TEST(PlixinfoTool, FsysRootFromTheEnvironment)
{
  // The two shapes must differ, or a run that read the wrong root would go unnoticed.
  plix_test::MachineShape two, four;
  two.cores = 2;
  four.sockets = 2;
  four.cores = 2;
  const plix_test::SysfsFixture a(two), b(four);
  const std::string missing = a.root() + "/missing";
  // A null root removes the variable, so a value in the environment of the tests cannot leak into
  // the run. Any other root sets it, even an empty string, which is how the empty variable gets
  // tested.
  auto info = [](const std::vector<std::string> &args, const char *root) {
    plix_test::ProgramOptions options;
    if (root)
      options.env = {{"PLIX_FSYS_ROOT", root}};
    else
      options.unset_env = {"PLIX_FSYS_ROOT"};
    return run_program(tool_path("plixinfo"), args, options);
  };
  // The reference trees come from the option alone, with the variable unset; the rows below then
  // expect the same text when the variable supplies the root.
  const ProgramResult tree_a = info({"--fsys-root", a.root()}, nullptr);
  const ProgramResult tree_b = info({"--fsys-root", b.root()}, nullptr);
  const ProgramResult machine = info({}, nullptr);
  ASSERT_EQ(tree_a.status, 0) << tree_a.err;
  // If both trees were equal, the row where the option wins could not tell which root was used.
  ASSERT_NE(tree_a.out, tree_b.out);
  const struct {
    const char *what;
    std::vector<std::string> args;
    std::string root;
    int status;
    std::string out, err;
  } cases[] = {
      {"the variable's tree", {}, a.root(), 0, tree_a.out, ""},
      {"the option wins", {"--fsys-root", b.root()}, a.root(), 0, tree_b.out, ""},
      {"an empty variable is none", {}, "", 0, machine.out, ""},
      {"a description needs no files",
       {"--synthetic", "2 2"},
       a.root(),
       0,
       "System(0KB) 0000000f\n  Core#0 00000003\n    P#0 00000001\n    P#1 00000002\n"
       "  Core#1 0000000c\n    P#2 00000004\n    P#3 00000008\n",
       ""},
      {"a missing directory", {}, missing, 1, "", "cannot read " + missing + ": No such file or directory\n"},
      {"a directory without processors",
       {},
       a.root() + "/sys/devices",
       1,
       "",
       "no processor found below " + a.root() + "/sys/devices\n"},
      {"a missing directory, though the option's is good",
       {"--fsys-root", a.root()},
       missing,
       0,
       tree_a.out,
       ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The root is a string here, so its pointer is never null and each row runs with the variable
    // set.
    ProgramResult r = info(c.args, c.root.c_str());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}
#endif

} // namespace
