// plixinfo driven as a program: the text tree, option errors, and the SVG
// drawing checked as XML (one box per object, boxes nested as the tree) and
// rendered to PNG where rsvg-convert is installed.
#include <gtest/gtest.h>

#include <topology.h>
#include <topology/cpuset.h>
#include <topology/helper.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "json.h"
#include "plixinfo/svg.h"
#include "run_program.h"
#include "device_machines.h"
#include "sysfs_fixture.h"
#include "tree_builder.h"

using plix_test::ProgramResult;
using plix_test::run_program;
using plix_test::run_tool;
using plix_test::set_text;
using plix_test::tool_path;

namespace {

// Runs plixinfo as a separate process and compares its exit status, standard output and standard
// error with exact texts, this usage text among them. Drawings are checked by structure instead:
// XmlReader turns the SVG into a tree of Element, expect_document checks the picture's size and
// title, and expect_drawn then walks the boxes and the topology's objects side by side. The
// expected objects come from the library itself, through Synthetic or a direct load. Other tests
// call the drawing functions without the process, to put board texts into a topology first.
// Machines read from files are simulated by SysfsFixture below a root directory.
const std::string kUsage =
    "Usage: plixinfo [options]\n"
    "Options:\n"
    "   -v\t\t\tverbose object texts\n"
    "   --synthetic \"2 2\"\tshow a fake hierarchy instead of this machine\n"
    "   --svg FILE\t\tdraw the topology as nested boxes into FILE (- for standard output)\n"
    "   --fsys-root DIR\tread the kernel's files below DIR instead of /\n"
    "   --input FILE\t\tread the topology from a JSON document (- for standard input)\n"
    "   --restrict SET\tcut the topology to SET: a CPU set, a location, or allowed\n"
    "   --capture DIR\tcopy the files that the topology is read from into DIR (new or empty)\n"
    "   --json\t\twrite the topology as a JSON document\n"
    "   --version\t\tshow the versions of the tool and of the library\n"
    "   --whole-system\tshow the whole machine, marking what this process may not use\n"
    "   --distances\t\tprint the distances between NUMA nodes after the tree\n"
    "   --memattrs\t\tprint the memory nodes' kinds, tiers and speeds after the tree\n"
    "   --cache\t\twrite the node's topology cache of this machine now and print its path\n";

// Reads in binary mode, so the bytes can be compared with what the tool wrote to its output. A
// file that cannot be opened gives an empty string, which the XML and PNG checks then refuse.
std::string read_file(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A scratch file name for this test, removed at the end of the scope. The
// name is this run's own: another run of the suite (another build tree) may
// use the same folder at the same time.
class ScratchFile {
public:
  // Must be constructed inside a running test, since the name is built from the current test's.
  // Two files in one test need different suffixes, or they share one path.
  explicit ScratchFile(const std::string &suffix)
  {
    const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Drawn once per process, so the files of one run carry the same number.
    static const std::string run = std::to_string(std::random_device{}());
    path_ = ::testing::TempDir() + "plixinfo_" + run + "_" + test->name() + suffix;
    // Clears a leftover, so that a file found at this path later was written by the test or by the
    // tool it ran.
    std::remove(path_.c_str());
  }
  ~ScratchFile()
  {
    std::remove(path_.c_str());
  }
  // A copy would remove the file at the end of its own scope, while the first object still names
  // it.
  ScratchFile(const ScratchFile &) = delete;
  ScratchFile &operator=(const ScratchFile &) = delete;
  const std::string &path() const
  {
    return path_;
  }

private:
  std::string path_;
};

// ---------------------------------------------------------------------------
// The text tree.

struct TreeCase {
  // Passed to the tool unchanged as the argument of --synthetic, and shown in the trace.
  const char *description;
  bool verbose;
  std::string out;
};

TEST(PlixinfoTool, TextTreeOfSyntheticMachines)
{
  // Sets are hexadecimal with one bit per processor number. In "2 2", Core#1 holds P#2 and P#3, so
  // its set is 4 + 8 = 0000000c, and the root's is the union of both cores, 0000000f. Whole
  // outputs are compared, so indentation and the blanks inside the parentheses count as well.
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
    std::vector<std::string> args = {"--synthetic", c.description};
    if (c.verbose)
      args.push_back("-v");
    ProgramResult r = run_tool("plixinfo", args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
  }
}

// Line ends are dropped, so a last line without one looks the same as a line with it. Empty text
// gives no lines, and a blank line gives an empty string.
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
    // One root, 2 sockets and 40 processors make 43 lines.
    ASSERT_EQ(lines.size(), 43u);
    EXPECT_EQ(lines[0], "System(0KB) 000000ff,ffffffff");
    EXPECT_EQ(lines[22], "  Socket#1 000000ff,fff00000");
    EXPECT_EQ(lines[35], "    P#32 00000001,0");
  }
  {
    ProgramResult r = run_tool("plixinfo", {"--synthetic", "sockets:4 cores:16 procs:16"});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = lines_of(r.out);
    // 4 sockets, 4 * 16 = 64 cores and 64 * 16 = 1024 processors, below one root.
    ASSERT_EQ(lines.size(), 1u + 4 + 64 + 1024);
    // A full set is 32 words of 32 bits; the loop adds the 31 words after the first.
    std::string full = "ffffffff";
    for (int i = 1; i < 32; i++)
      full += ",ffffffff";
    EXPECT_EQ(lines.front(), "System(0KB) " + full);
    // Zero words between the highest set word and the lowest word are left empty, with only their
    // commas kept.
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
  // rfind with start 0 can match only at the beginning, so this is a test for a prefix.
  EXPECT_EQ(lines[0].rfind("System(", 0), 0u) << lines[0];
  size_t procs = 0;
  for (const std::string &line : lines) {
    // The machine is unknown here, so only the form is checked: two blanks of indentation a level,
    // no blank line and at least one processor.
    const size_t text = line.find_first_not_of(' ');
    ASSERT_NE(text, std::string::npos);
    EXPECT_EQ(text % 2, 0u) << line;
    if (line.compare(text, 2, "P#") == 0)
      procs++;
  }
  EXPECT_GE(procs, 1u);
}

// One run of the tool: the arguments, then the exact status and the exact text of both output
// streams. what only names the run in a failure.
struct Case {
  const char *what;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

TEST(PlixinfoTool, OptionsAndErrors)
{
  // The plain tree of "2 2", shared by the rows that must print it. The -v row swaps its first
  // word: the first blank of tree22 comes right after "System(0KB)", so substr keeps the root's
  // set and the lines below it.
  const std::string tree22 = "System(0KB) 0000000f\n  Core#0 00000003\n    P#0 00000001\n    P#1 00000002\n"
                             "  Core#1 0000000c\n    P#2 00000004\n    P#3 00000008\n";
  // Help that was asked for goes to standard output with status 0; a refused command line leaves
  // standard output empty and gives status 1. The rows also pin the order of work: --version
  // answers before a later bad option is looked at, a bad description is reported before any
  // drawing starts, and only the last --synthetic is used.
  const Case cases[] = {
      {"--help", {"--help"}, 0, kUsage, ""},
      {"--help after other options", {"-v", "--synthetic", "2 2", "--help"}, 0, kUsage, ""},
      {"-h is --help", {"-h"}, 0, kUsage, ""},
      {"--version", {"--version"}, 0, "plixinfo 0.1.0 (libplix API 0x00010000)\n", ""},
      {"--version before a bad option",
       {"--version", "--bogus"},
       0,
       "plixinfo 0.1.0 (libplix API 0x00010000)\n",
       ""},
      {"-v after the description",
       {"--synthetic", "2 2", "-v"},
       0,
       "System(0KB HP=0*0kB  )" + tree22.substr(tree22.find(' ')),
       ""},
      {"the last description counts", {"--synthetic", "bad", "--synthetic", "2 2"}, 0, tree22, ""},
      // A simulated machine restricts nothing: no mark, and no node to allow.
      {"--whole-system",
       {"--whole-system", "--synthetic", "2 2"},
       0,
       tree22 + "allowed cpuset 0000000f\nallowed nodeset 0\n",
       ""},
      {"--whole-system twice, after the description",
       {"--synthetic", "2 2", "--whole-system", "--whole-system"},
       0,
       tree22 + "allowed cpuset 0000000f\nallowed nodeset 0\n",
       ""},
      {"unrecognised option", {"--bogus"}, 1, "", kUsage},
      {"options match whole arguments only", {"-vv"}, 1, "", kUsage},
      {"a lone dash", {"-"}, 1, "", kUsage},
      {"--", {"--"}, 1, "", kUsage},
      {"--synthetic without its argument",
       {"--synthetic"},
       1,
       "",
       "--synthetic needs an argument\n" + kUsage},
      {"--svg without its argument",
       {"--synthetic", "2 2", "--svg"},
       1,
       "",
       "--svg needs an argument\n" + kUsage},
      {"a stray argument", {"--synthetic", "2 2", "extra"}, 1, "", "unexpected argument extra\n" + kUsage},
      // A refused description is never replaced by this machine.
      {"missing colon",
       {"--synthetic", "bad"},
       1,
       "",
       "synthetic string doesn't have a `:' after object type at 'bad'\n"},
      {"missing number",
       {"--synthetic", "procs:"},
       1,
       "",
       "synthetic string doesn't have a number of objects at ''\n"},
      {"empty description", {"--synthetic", ""}, 1, "", "synthetic string doesn't contain any object\n"},
      {"no processor level",
       {"--synthetic", "2 sockets:2"},
       1,
       "",
       "synthetic string needs to have a number of processors\n"},
      {"a level of no objects",
       {"--synthetic", "0 2"},
       1,
       "",
       "synthetic string can not have a level of 0 objects\n"},
      {"more processors than a set holds",
       {"--synthetic", "2048"},
       1,
       "",
       "synthetic string has more than 1024 processors\n"},
      {"a huge number",
       {"--synthetic", "99999999999999999999 2"},
       1,
       "",
       "synthetic string has more than 1024 processors\n"},
      {"the description refused before the drawing",
       {"--synthetic", "bad", "--svg", "-"},
       1,
       "",
       "synthetic string doesn't have a `:' after object type at 'bad'\n"},
      {"a drawing too large to be readable",
       {"--synthetic",
        "1024 ca:1 ca:1 ca:1 ca:1 ca:1 ca:1 ca:1 ca:1 ca:1 ca:1 ca:1 ca:1 ca:1 ca:1 ca:1 ca:1 p:1", "--svg",
        "-"},
       1,
       "",
       "cannot draw 17409 objects: a drawing holds at most 16384\n"},
      {"a folder that does not exist",
       {"--synthetic", "2 2", "--svg", "no/such/folder/drawing.svg"},
       1,
       "",
       "cannot write no/such/folder/drawing.svg: No such file or directory\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ProgramResult r = run_tool("plixinfo", c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

#ifndef _WIN32
// A failed write is a failure, not a silent success; and the file named by
// --svg is removed after a failed write only when it is a regular file.
TEST(PlixinfoTool, WriteErrorsAreReported)
{
  // sh takes the argument after the script as $0 and the rest as $@, so the line runs the tool
  // with its own arguments. exec replaces the shell, and the status seen is the tool's. /dev/full
  // accepts an open but fails a write with "No space left on device".
  ProgramResult text =
      run_program("sh", {"-c", "exec \"$0\" \"$@\" >/dev/full", tool_path("plixinfo"), "--synthetic", "2 2"});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err, "cannot write the output: No space left on device\n");

  // The same full device behind "-": a drawing written to standard output has to report the
  // failure as the tree does.
  ProgramResult piped = run_program("sh", {"-c", "exec \"$0\" \"$@\" >/dev/full", tool_path("plixinfo"),
                                           "--synthetic", "2 2", "--svg", "-"});
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err, "cannot write the output: No space left on device\n");

  // Now the tool opens the device itself, by name, so the message names the path instead of "the
  // output".
  ProgramResult device = run_tool("plixinfo", {"--synthetic", "2 2", "--svg", "/dev/full"});
  EXPECT_EQ(device.status, 1);
  EXPECT_EQ(device.err, "cannot write /dev/full: No space left on device\n");
  struct stat st {};
  // stat after the failed run shows that the clean-up left the device node alone, and the next
  // line that it is still a character device.
  ASSERT_EQ(stat("/dev/full", &st), 0) << "the device was removed";
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  // A directory cannot be opened for writing, so this fails at the open and not at the write.
  ProgramResult folder = run_tool("plixinfo", {"--synthetic", "2 2", "--svg", "/"});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "cannot write /: Is a directory\n");
}
#endif

#ifndef _WIN32
// What the machine's files tell beyond the tree: its memory, huge pages and
// board in the root's verbose text, and its processor kinds after the tree.
TEST(PlixinfoTool, MachineFactsAndProcessorKinds)
{
  // Two cores of two threads give P#0 to P#3, and the run of two other cores adds P#4 and P#5, one
  // processor each as the tree below shows: six processors, set 0000003f.
  plix_test::MachineShape shape;
  shape.cores = 2;
  shape.threads = 2;
  plix_test::CoreRun efficient;
  efficient.cores = 2;
  shape.other_cores = {efficient};
  shape.numa_nodes = 1;
  // 16777216 kB is 16 * 1024 * 1024 kB, printed as 16GB.
  shape.node_memory_kB = 16777216;
  shape.huge_pages_free = 3;
  shape.node_huge_pages_free = 3;
  shape.board_vendor = "ACME Corp.";
  shape.board_name = "X99 Deluxe";
  // These two lists become the two kinds printed after the tree: processors 4 and 5 are 10 + 20 =
  // 00000030, and 0 to 3 are 0000000f. The order of the printed kinds is not the order of these
  // fields.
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
  // The two machines differ in their number of sockets, so their trees differ and a test can tell
  // which root was read.
  plix_test::MachineShape two, four;
  two.cores = 2;
  four.sockets = 2;
  four.cores = 2;
  const plix_test::SysfsFixture a(two), b(four);
  const std::string missing = a.root() + "/missing";
  // A null root takes the variable out of the tool's environment, so a value set for the test run
  // itself cannot leak in. An empty string is different: the variable is then set, but to nothing.
  auto info = [](const std::vector<std::string> &args, const char *root) {
    plix_test::ProgramOptions options;
    if (root)
      options.env = {{"PLIX_FSYS_ROOT", root}};
    else
      options.unset_env = {"PLIX_FSYS_ROOT"};
    return run_program(tool_path("plixinfo"), args, options);
  };
  // The expected trees are taken from runs with the option alone, or with neither option nor
  // variable; the rows below must reproduce them.
  const ProgramResult tree_a = info({"--fsys-root", a.root()}, nullptr);
  const ProgramResult tree_b = info({"--fsys-root", b.root()}, nullptr);
  const ProgramResult machine = info({}, nullptr);
  ASSERT_EQ(tree_a.status, 0) << tree_a.err;
  // Were the two trees equal, the row where the option wins would pass whichever root was read.
  ASSERT_NE(tree_a.out, tree_b.out);
  // root is the variable's value and is set in each row. The last row pairs a good option with a
  // bad variable: the variable must not even be checked when the option is given.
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
    ProgramResult r = info(c.args, c.root.c_str());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}
#endif

// ---------------------------------------------------------------------------
// A small XML reader: enough of XML 1.0 to tell whether a document is well
// formed (one root element, tags nested and closed, attributes quoted and
// not repeated, only the predefined and numeric entities, UTF-8 text without
// forbidden characters) and to give back its element tree.

struct Element {
  std::string name;
  // A map, so the order of the attributes is lost; a repeated one is refused while reading.
  std::map<std::string, std::string> attributes;
  // In document order, and owned by this element. Only elements are kept: comments and processing
  // instructions leave no trace, and text goes to the field below without its place among the
  // children.
  std::vector<std::unique_ptr<Element>> children;
  std::string text; // character data directly inside, entities decoded
};

// A recursive descent over one string, with i_ as the shared cursor: each helper starts at i_ and
// leaves it after what it consumed. An object reads one document once, because neither the cursor
// nor the error is reset.
class XmlReader {
public:
  // The text is copied into the reader, so a temporary such as the result of read_file may be
  // passed.
  explicit XmlReader(const std::string &doc) : s_(doc) {}

  // The root element, or null with error() telling why.
  std::unique_ptr<Element> read()
  {
    // Checked for the whole text first. The code after it can then treat bytes of 0x80 and above
    // as parts of proper characters without decoding them.
    if (!valid_utf8())
      return nullptr;
    // The declaration counts only at byte 0, which is why it is taken before blanks are skipped.
    if (s_.compare(0, 5, "<?xml") == 0 && !skip_past("?>"))
      return fail("unterminated XML declaration");
    skip_misc();
    if (at_end() || s_[i_] != '<')
      return fail("no root element");
    std::unique_ptr<Element> root = element(0);
    // element() has already recorded the reason, so it is not replaced here.
    if (!root)
      return nullptr;
    skip_misc();
    // After the root only blanks, comments and processing instructions may follow; "<a/><b/>"
    // stops here at the second element.
    if (!at_end())
      return fail("content after the root element");
    return root;
  }
  const std::string &error() const
  {
    return error_;
  }

private:
  const std::string s_;
  // Index of the next unread byte. It may equal the size of the text, where compare() still works
  // and simply finds no match, but must never go beyond it.
  size_t i_ = 0;
  std::string error_;

  bool at_end() const
  {
    return i_ >= s_.size();
  }
  // Returns nullptr_t so that a function giving a unique_ptr can write "return fail(...)". Only
  // the first reason is kept, as it is the closest to the cause, and it carries the cursor's
  // position at that moment.
  std::nullptr_t fail(const std::string &why)
  {
    if (error_.empty())
      error_ = why + " at byte " + std::to_string(i_);
    return nullptr;
  }
  // Moves behind the next occurrence of end, or leaves the cursor alone and returns false when
  // there is none.
  bool skip_past(const char *end)
  {
    const size_t at = s_.find(end, i_);
    if (at == std::string::npos)
      return false;
    i_ = at + std::strlen(end);
    return true;
  }
  void skip_space()
  {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      i_++;
  }
  // Blanks, comments and processing instructions outside the root.
  void skip_misc()
  {
    for (;;) {
      skip_space();
      // When the closing mark is absent the cursor stays at the '<' and the loop ends. read() then
      // refuses the text itself: before the root because "!" or "?" cannot start an element name,
      // after it because content remains.
      if (s_.compare(i_, 4, "<!--") == 0) {
        if (!skip_past("-->"))
          return;
      } else if (s_.compare(i_, 2, "<?") == 0) {
        if (!skip_past("?>"))
          return;
      } else {
        return;
      }
    }
  }

  // Decodes each character and checks its value, not just the pattern of its bytes. On failure i_
  // is set to the offending byte first, so that fail() reports that position.
  bool valid_utf8()
  {
    for (size_t k = 0; k < s_.size();) {
      const unsigned char c = static_cast<unsigned char>(s_[k]);
      if (c < 0x80) {
        // Below 0x20, XML text may hold only tab, line feed and carriage return.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          i_ = k;
          fail("a control character");
          return false;
        }
        k++;
        continue;
      }
      // The length follows from the lead byte. A stray continuation byte, C0, C1 and anything
      // above F4 get length 0, which makes ok false below.
      size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
      uint32_t cp = len == 4 ? c & 0x07 : len == 3 ? c & 0x0F : c & 0x1F;
      // Comes before the loop reads ahead, so a character cut off by the end of the text is
      // refused without reading past it.
      bool ok = len && k + len <= s_.size();
      for (size_t j = 1; ok && j < len; j++) {
        const unsigned char cc = static_cast<unsigned char>(s_[k + j]);
        ok = (cc & 0xC0) == 0x80;
        // Each continuation byte adds six bits: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
        cp = (cp << 6) | (cc & 0x3F);
      }
      // The smallest value that needs this many bytes; a smaller one is overlong. E0 80 AF decodes
      // to 0x2F, below 0x800, and is refused. F4 90 80 80 gives 0x110000 and fails the upper limit
      // instead.
      const uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
      if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE ||
          cp == 0xFFFF) {
        i_ = k;
        fail("not well-formed UTF-8");
        return false;
      }
      k += len;
    }
    return true;
  }

  // A byte of 0x80 or more counts as a name character, so a non-ASCII character is taken whole
  // without being decoded. Digits, '-' and '.' are allowed only after the first character, which
  // is what refuses "<1a/>".
  static bool name_char(char c, bool first)
  {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || u >= 0x80)
      return true;
    return !first && ((c >= '0' && c <= '9') || c == '-' || c == '.');
  }
  // On failure neither the cursor nor out has changed.
  bool name(std::string &out)
  {
    const size_t start = i_;
    if (at_end() || !name_char(s_[i_], true))
      return false;
    while (!at_end() && name_char(s_[i_], false))
      i_++;
    out = s_.substr(start, i_ - start);
    return true;
  }

  // At '&': appends the entity's character and moves past the ';'.
  bool entity(std::string &out)
  {
    const size_t end = s_.find(';', i_);
    // At most 11 characters may stand between '&' and ';'. A bare '&' is thus refused even when a
    // semicolon turns up much later in the text.
    if (end == std::string::npos || end - i_ > 12)
      return false;
    const std::string body = s_.substr(i_ + 1, end - i_ - 1);
    static const std::map<std::string, char> named = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    if (const auto it = named.find(body); it != named.end()) {
      out += it->second;
    } else if (body.size() > 1 && body[0] == '#') {
      // Only a small x marks hexadecimal: &#x41; has the digits 41 in base 16, which is 'A', and
      // &#66; is read in base 10, which is 'B'.
      const bool hex = body[1] == 'x';
      const std::string digits = body.substr(hex ? 2 : 1);
      // strtoul would also take blanks, a sign or a second 0x, so the digits are checked before it
      // is called.
      if (digits.empty() ||
          digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return false;
      const unsigned long cp = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
      // A reference may not bring in a character that would be forbidden if written directly. A
      // number too large for unsigned long comes back from strtoul as its maximum and fails the
      // upper limit here.
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF ||
          (cp < 0x20 && cp != 9 && cp != 10 && cp != 13))
        return false;
      plix_test::append_utf8(out, static_cast<uint32_t>(cp));
    } else {
      return false;
    }
    i_ = end + 1;
    return true;
  }

  // At '<' of a start tag.
  std::unique_ptr<Element> element(unsigned depth)
  {
    // Bounds the recursion, since each nested element is one more call.
    if (depth > 512)
      return fail("nesting too deep");
    auto e = std::make_unique<Element>();
    i_++;
    if (!name(e->name))
      return fail("bad element name");
    for (;;) {
      // Remembers the place before the blanks. If skip_space did not move and the tag does not end
      // here, two attributes touch, as in x='1'y='2'.
      const size_t before = i_;
      skip_space();
      if (at_end())
        return fail("unterminated start tag");
      // An empty element is complete here and has neither content nor an end tag to look for.
      if (s_.compare(i_, 2, "/>") == 0) {
        i_ += 2;
        return e;
      }
      if (s_[i_] == '>') {
        i_++;
        break;
      }
      if (i_ == before)
        return fail("attributes must be separated by blanks");
      std::string attribute;
      if (!name(attribute))
        return fail("bad attribute name");
      skip_space();
      if (at_end() || s_[i_] != '=')
        return fail("attribute without '='");
      i_++;
      skip_space();
      if (at_end() || (s_[i_] != '"' && s_[i_] != '\''))
        return fail("unquoted attribute value");
      const char quote = s_[i_++];
      std::string value;
      while (!at_end() && s_[i_] != quote) {
        // Only a '<' written directly is refused; &lt; goes through entity() and puts the
        // character into the value.
        if (s_[i_] == '<')
          return fail("'<' in an attribute value");
        if (s_[i_] == '&') {
          if (!entity(value))
            return fail("bad entity");
          // entity() has already moved past the ';', so the step below must not take another
          // character.
          continue;
        }
        value += s_[i_++];
      }
      if (at_end())
        return fail("unterminated attribute value");
      i_++;
      // emplace does not overwrite: for a name already present it returns false, which is how a
      // repeated attribute shows.
      if (!e->attributes.emplace(attribute, value).second)
        return fail("repeated attribute " + attribute);
    }
    // Content up to the matching end tag.
    for (;;) {
      if (at_end())
        return fail("element " + e->name + " not closed");
      const char c = s_[i_];
      if (c == '&') {
        if (!entity(e->text))
          return fail("bad entity");
      } else if (c != '<') {
        // XML forbids "]]>" in plain text, so at a '>' the two bytes before it are looked at.
        if (c == '>' && s_.compare(i_ >= 2 ? i_ - 2 : 0, 2, "]]") == 0)
          return fail("']]>' in text");
        e->text += c;
        i_++;
      } else if (s_.compare(i_, 4, "<!--") == 0) {
        // Looks for the first "--", not for "-->": inside a comment two dashes may stand only as
        // part of its end, so "<!-- x -- y -->" is refused.
        const size_t end = s_.find("--", i_ + 4);
        if (end == std::string::npos || s_.compare(end, 3, "-->") != 0)
          return fail("bad comment");
        i_ = end + 3;
      } else if (s_.compare(i_, 9, "<![CDATA[") == 0) {
        const size_t end = s_.find("]]>", i_ + 9);
        if (end == std::string::npos)
          return fail("unterminated CDATA");
        // Taken as it stands: inside CDATA neither '<' nor '&' has a meaning, so <z> becomes text
        // and not an element.
        e->text += s_.substr(i_ + 9, end - i_ - 9);
        i_ = end + 3;
      } else if (s_.compare(i_, 2, "<?") == 0) {
        if (!skip_past("?>"))
          return fail("unterminated processing instruction");
      } else if (s_.compare(i_, 2, "</") == 0) {
        i_ += 2;
        std::string closing;
        // Comparing with the name of the element being read is what enforces nesting: in
        // "<a><b></a></b>" the call for b meets </a> and fails.
        if (!name(closing) || closing != e->name)
          return fail("end tag does not match " + e->name);
        skip_space();
        if (at_end() || s_[i_] != '>')
          return fail("bad end tag");
        i_++;
        return e;
      } else {
        // Whatever else follows '<' is tried as a start tag, so a DOCTYPE inside an element fails
        // on its '!' as a bad element name.
        std::unique_ptr<Element> child = element(depth + 1);
        if (!child)
          return nullptr;
        e->children.push_back(std::move(child));
      }
    }
  }
};

// The reader must refuse what is not XML, or the checks below prove nothing.
TEST(PlixinfoXmlReader, RefusesMalformedDocuments)
{
  const char *bad[] = {
      "",
      "<a>",
      "<a></b>",
      "<a><b></a></b>",
      "<a x=1/>",
      "<a x='1' x='2'/>",
      "<a x='1'y='2'/>",
      "<a>&nbsp;</a>",
      "<a>& </a>",
      "<a>&#0;</a>",
      "<a x='<'/>",
      "<a>\x01</a>",
      "<a>\xff</a>",
      "<a>\xc0\x80</a>",
      "<a/><b/>",
      "text<a/>",
      "<1a/>",
      "<a><!-- x -- y --></a>",
  };
  for (const char *doc : bad) {
    SCOPED_TRACE(doc);
    // A new reader for each text, since the cursor and the first error stay in the object.
    XmlReader reader(doc);
    EXPECT_EQ(reader.read(), nullptr);
  }
  // Passes through the paths a refusal does not show: declaration, named, hexadecimal and decimal
  // references, an empty child, a comment and CDATA. The text on both sides of the child and the
  // comment is joined into "x & y<z>".
  XmlReader good(
      "<?xml version=\"1.0\"?>\n<a k=\"&lt;&#x41;&#66;\">x &amp; y<b/><!-- c --><![CDATA[<z>]]></a>\n");
  const std::unique_ptr<Element> root = good.read();
  ASSERT_NE(root, nullptr) << good.error();
  EXPECT_EQ(root->attributes.at("k"), "<AB");
  EXPECT_EQ(root->text, "x & y<z>");
  ASSERT_EQ(root->children.size(), 1u);
}

// ---------------------------------------------------------------------------
// The drawing.

struct Rect {
  int64_t x = 0, y = 0, width = 0, height = 0;
};

// Accepts only a whole decimal integer, so a fraction or a unit such as "12px" is a failure. Uses
// EXPECT because ASSERT cannot be used in a function that returns a value; an absent attribute
// therefore reports a failure and counts as 0.
int64_t number(const Element &e, const char *attribute)
{
  const auto it = e.attributes.find(attribute);
  EXPECT_NE(it, e.attributes.end()) << e.name << " has no " << attribute;
  if (it == e.attributes.end())
    return 0;
  char *end = nullptr;
  const long long value = std::strtoll(it->second.c_str(), &end, 10);
  EXPECT_TRUE(!it->second.empty() && *end == '\0') << attribute << "=\"" << it->second << "\"";
  return value;
}

Rect rect_of(const Element &e)
{
  return {number(e, "x"), number(e, "y"), number(e, "width"), number(e, "height")};
}

// Strict on all four sides: a box that touches the edge of the outer one is not inside it.
bool inside(const Rect &inner, const Rect &outer)
{
  return inner.x > outer.x && inner.y > outer.y && inner.x + inner.width < outer.x + outer.width &&
         inner.y + inner.height < outer.y + outer.height;
}

// Boxes that share an edge count as disjoint: one from x 0 with width 10 and one from x 10 do not
// overlap.
bool disjoint(const Rect &a, const Rect &b)
{
  return a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
}

// The expected text comes from the library's own formatter, so a label is checked against the
// object and not against a copy of the format.
std::string object_text(plix_obj_t obj, bool verbose)
{
  char text[512];
  plix_obj_snprintf(text, sizeof text, nullptr, obj, "#", verbose ? 1 : 0);
  return text;
}

int count_elements(const Element &e, const std::string &name)
{
  // The comparison gives 1 or 0, so e itself is counted along with its descendants.
  int n = e.name == name;
  for (const auto &child : e.children)
    n += count_elements(*child, name);
  return n;
}

// The chain that one box draws: obj and each only child below it.
std::vector<plix_obj_t> chain_of(plix_obj_t obj)
{
  // Follows only children and stops at a leaf or where the tree branches. For "caches:1 cores:4
  // procs:1" the root and its cache are one chain, and each core with its processor is another: 10
  // objects in 5 boxes.
  std::vector<plix_obj_t> chain = {obj};
  while (chain.back()->arity == 1)
    chain.push_back(chain.back()->children[0]);
  return chain;
}

// One <g> per box, a chain of objects each holding the next as its only
// child: its <rect> (titled with each object's text and set, one per line),
// a band <rect> inside the box for each label after the first, one <text>
// label per object, top down, then the <g> of each child of the chain's
// last object in sibling order. Every child's box lies inside its parent's,
// below the labels, and sibling boxes do not overlap. Counts the boxes and
// the objects drawn.
void expect_drawn(const Element &g, plix_obj_t obj, bool verbose, const Rect *parent, size_t &boxes,
                  size_t &objects)
{
  // The indices below follow from the chain's length n: the box is child 0, the bands 1 to n - 1,
  // the labels n to 2n - 1 and the child groups start at 2n.
  const std::vector<plix_obj_t> chain = chain_of(obj);
  const plix_obj_t last = chain.back();
  std::string title;
  for (plix_obj_t o : chain)
    title += (title.empty() ? "" : "\n") + object_text(o, verbose) + " " + set_text(o->cpuset);
  SCOPED_TRACE(title);
  ASSERT_EQ(g.name, "g");
  const size_t n = chain.size();
  // Checked before anything is indexed. A chain of three objects ending in a leaf has 1 box, 2
  // bands and 3 labels, so 6 children.
  ASSERT_EQ(g.children.size(), 1 + (n - 1) + n + last->arity);
  const Element &rect = *g.children[0];
  ASSERT_EQ(rect.name, "rect");
  boxes++;
  objects += n;
  ASSERT_EQ(rect.children.size(), 1u);
  EXPECT_EQ(rect.children[0]->name, "title");
  EXPECT_EQ(rect.children[0]->text, title);

  const Rect box = rect_of(rect);
  EXPECT_GT(box.width, 0);
  EXPECT_GT(box.height, 0);
  if (parent) {
    EXPECT_TRUE(inside(box, *parent));
  }
  for (size_t i = 1; i < n; i++) {
    const Element &band = *g.children[i];
    ASSERT_EQ(band.name, "rect");
    const Rect r = rect_of(band);
    // A band may reach the left and right edges of its box, but must stay clear of the top and the
    // bottom.
    EXPECT_TRUE(r.x >= box.x && r.y > box.y && r.x + r.width <= box.x + box.width &&
                r.y + r.height < box.y + box.height)
        << "band " << i << " leaves its box";
  }
  // The labels' baselines are inside the box, one under the other, above
  // every child box.
  int64_t ly = box.y;
  for (size_t i = 0; i < n; i++) {
    const Element &label = *g.children[n + i];
    ASSERT_EQ(label.name, "text");
    EXPECT_EQ(label.text, object_text(chain[i], verbose));
    const int64_t lx = number(label, "x"), y = number(label, "y");
    // ly is the baseline of the label before, or the top of the box for the first one, so
    // requiring y > ly keeps the labels in the chain's order from top to bottom.
    EXPECT_TRUE(lx > box.x && lx < box.x + box.width && y > ly && y < box.y + box.height);
    ly = y;
  }

  std::vector<Rect> children;
  for (unsigned i = 0; i < last->arity; i++) {
    const Element &child = *g.children[2 * n + i];
    ASSERT_EQ(child.name, "g");
    // Guards the access to children[0], which happens here before the recursive call checks the
    // child's own layout.
    ASSERT_FALSE(child.children.empty());
    children.push_back(rect_of(*child.children[0]));
    // ly now holds the last label's baseline, so the child has to start below the labels as a
    // group.
    EXPECT_GT(children.back().y, ly) << "child " << i << " overlaps the labels";
    // This box becomes the child's parent, and the counters are shared by the whole walk. A fatal
    // failure inside the call ends only that call; the siblings are still checked.
    expect_drawn(child, last->children[i], verbose, &box, boxes, objects);
  }
  for (size_t a = 0; a < children.size(); a++)
    for (size_t b = a + 1; b < children.size(); b++)
      if (!disjoint(children[a], children[b])) {
        // Compares each pair once, which for 1024 siblings is 523776 pairs. A check is recorded
        // only for the first overlap, and the return keeps one bad layout from flooding the
        // report.
        ADD_FAILURE() << "children " << a << " and " << b << " overlap";
        return;
      }
}

// The boxes a tree is drawn as: one per chain.
size_t count_boxes(plix_obj_t obj)
{
  // Counts like expect_drawn walks: "2 2" has no only child, so its 1 + 2 + 4 objects are 7 boxes.
  const plix_obj_t last = chain_of(obj).back();
  size_t n = 1;
  for (unsigned i = 0; i < last->arity; i++)
    n += count_boxes(last->children[i]);
  return n;
}

// The object labels of a drawing: every <text> but the title.
int count_labels(const Element &e)
{
  // The title is told apart by its class attribute, which an object's label must therefore not
  // have. The <title> tooltips are elements of another name and do not count.
  int n = e.name == "text" && e.attributes.count("class") == 0;
  for (const auto &child : e.children)
    n += count_labels(*child);
  return n;
}

// Owns a topology loaded in the test process from the same description that the tool gets, to
// serve as the expected result.
class Synthetic {
public:
  explicit Synthetic(const std::string &description)
  {
    // The description has to be set between init and load. EXPECT is used because ASSERT does not
    // work in a constructor.
    EXPECT_EQ(plix_topology_init(&topology_), 0);
    EXPECT_EQ(plix_topology_set_synthetic(topology_, description.c_str()), 0);
    EXPECT_EQ(plix_topology_load(topology_), 0);
  }
  ~Synthetic()
  {
    plix_topology_destroy(topology_);
  }
  // A copy would destroy the same topology a second time.
  Synthetic(const Synthetic &) = delete;
  Synthetic &operator=(const Synthetic &) = delete;
  plix_topology_t get() const
  {
    return topology_;
  }
  plix_obj_t root() const
  {
    return plix_get_top_obj(topology_);
  }
  size_t objects() const
  {
    struct plix_topology_info info {};
    plix_topology_get_info(topology_, &info);
    size_t n = 0;
    // Adds up the objects level by level, the root at depth 0 included. For "2 2" that is 1 + 2 +
    // 4 = 7.
    for (unsigned depth = 0; depth < info.depth; depth++)
      n += plix_get_depth_nbobjs(topology_, depth);
    return n;
  }

private:
  plix_topology_t topology_ = nullptr;
};

// The whole document: the <svg> root sized to hold the title line and the
// root box below it, and the boxes as above.
void expect_document(const std::string &svg, const Synthetic &topology, bool verbose, int64_t max_side,
                     const std::string &title)
{
  XmlReader reader(svg);
  const std::unique_ptr<Element> doc = reader.read();
  ASSERT_NE(doc, nullptr) << reader.error();
  ASSERT_EQ(doc->name, "svg");
  // operator[] gives an empty string for an absent attribute, so this fails as a comparison
  // instead of throwing.
  EXPECT_EQ(doc->attributes["xmlns"], "http://www.w3.org/2000/svg");
  // Labels are counted per object and groups per chain, so the two numbers differ as soon as a box
  // holds more than one object.
  EXPECT_EQ(count_labels(*doc), static_cast<int>(topology.objects()));
  EXPECT_EQ(count_elements(*doc, "g"), static_cast<int>(count_boxes(topology.root())));
  const int64_t width = number(*doc, "width"), height = number(*doc, "height");
  EXPECT_LE(width, max_side);
  EXPECT_LE(height, max_side);
  const Element *root_group = nullptr;
  const Element *title_text = nullptr;
  // Exactly one group and one text are expected at the top; elements of other names are passed
  // over.
  for (const auto &child : doc->children)
    if (child->name == "g") {
      EXPECT_EQ(root_group, nullptr) << "more than one top-level group";
      root_group = child.get();
    } else if (child->name == "text") {
      EXPECT_EQ(title_text, nullptr) << "more than one title";
      title_text = child.get();
    }
  ASSERT_NE(root_group, nullptr);
  ASSERT_NE(title_text, nullptr);
  EXPECT_EQ(title_text->attributes.at("class"), "title");
  EXPECT_EQ(title_text->text, title);
  // One pixel wider than the drawing on each side. As inside() is strict, the root box may then
  // touch the picture's edge but not cross it: x > -1 allows 0, and a right edge below width + 1
  // allows width.
  const Rect picture{-1, -1, width + 2, height + 2};
  const Rect root_box = rect_of(*root_group->children[0]);
  EXPECT_TRUE(inside(root_box, picture));
  EXPECT_LT(number(*title_text, "y"), root_box.y) << "the title overlaps the tree";
  size_t boxes = 0, objects = 0;
  expect_drawn(*root_group, topology.root(), verbose, &picture, boxes, objects);
  // The walk counted each object it compared, so this shows that it reached the whole topology.
  EXPECT_EQ(objects, topology.objects());
}

struct DrawCase {
  const char *description;
  bool verbose;
  int64_t max_side; // pixels: the drawing must stay this small to read at a glance
};

// SvgRendersToPng picks entries by their index, 1 and 5; putting a new row before those changes
// what it renders.
const DrawCase kDrawings[] = {
    {"2 2", false, 400},
    {"sockets:2 cores:8 procs:2", false, 1200},
    {"sockets:2 cores:8 procs:2", true, 1200},
    {"machines:2 nodes:2 caches:2 caches:1 procs:2", true, 2000},
    {"misc:2 caches:2 caches:1 procs:1", false, 800},
    {"sockets:4 cores:16 procs:16", false, 3000},
    {"nodes:4 sockets:2 caches:2 cores:32 procs:2", false, 3000},
    {"1024", false, 3000},
    // Chains of only children: L2, L1 and core in one box; the root and its
    // only cache in one box; a processor alone in its core.
    {"sockets:2 caches:2 caches:1 cores:1 procs:2", false, 800},
    {"caches:1 cores:4 procs:1", true, 800},
    {"1", false, 400},
};

// Adds what plix_cpuset_isset returns for each possible number, so the root's set decides and not
// the lowest level of the tree.
unsigned processors_of(const Synthetic &topology)
{
  unsigned n = 0;
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++)
    n += plix_cpuset_isset(&topology.root()->cpuset, cpu);
  return n;
}

TEST(PlixinfoTool, SvgHasOneNestedBoxPerChain)
{
  for (const DrawCase &c : kDrawings) {
    SCOPED_TRACE(std::string(c.description) + (c.verbose ? " -v" : ""));
    // The name is the same in each round, but the destructor removes the file at the end of it, so
    // a drawing is never mistaken for the one before.
    ScratchFile file(".svg");
    std::vector<std::string> args = {"--synthetic", c.description, "--svg", file.path()};
    if (c.verbose)
      args.push_back("-v");
    ProgramResult r = run_tool("plixinfo", args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const std::string svg = read_file(file.path());
    Synthetic topology(c.description);
    const unsigned n = processors_of(topology);
    // The word is singular for exactly one processor, which the description "1" exercises.
    expect_document(svg, topology, c.verbose, c.max_side,
                    "synthetic machine, " + std::to_string(n) + (n == 1 ? " processor" : " processors"));

    // "-" writes the same document to standard output.
    args[3] = "-";
    // args[3] was the file's path, the argument of --svg, so the order in which args is built
    // matters. A -v at the end stays in place.
    ProgramResult piped = run_tool("plixinfo", args);
    EXPECT_EQ(piped.status, 0);
    // EXPECT_TRUE and not EXPECT_EQ, so that a difference does not print two whole documents.
    EXPECT_TRUE(piped.out == svg);
  }
}

// This machine's drawing, whatever its shape.
TEST(PlixinfoTool, SvgOfThisMachine)
{
  ProgramResult r = run_tool("plixinfo", {"--svg", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  XmlReader reader(r.out);
  const std::unique_ptr<Element> doc = reader.read();
  ASSERT_NE(doc, nullptr) << reader.error();
  plix_topology_t machine = nullptr;
  ASSERT_EQ(plix_topology_init(&machine), 0);
  // The tool draws devices as well, so they have to be asked for here, before the load, or the
  // counts below would not agree.
  plix_topology_set_flags(machine, PLIX_FLAGS_IO_DEVICES);
  ASSERT_EQ(plix_topology_load(machine), 0);
  struct plix_topology_info info {};
  plix_topology_get_info(machine, &info);
  size_t objects = 0;
  for (unsigned depth = 0; depth < info.depth; depth++)
    objects += plix_get_depth_nbobjs(machine, depth);
  // A device is one more box with one label.
  const int devices = plix_get_nbdevices(machine);
  // Devices are not part of any level, so they are added to the sum over the depths.
  EXPECT_EQ(count_labels(*doc), static_cast<int>(objects) + devices);
  EXPECT_EQ(count_elements(*doc, "g"), static_cast<int>(count_boxes(plix_get_top_obj(machine))) + devices);
  // The second child of <svg> is the title line; the tool and the test must build it from the same
  // machine in the same way.
  EXPECT_EQ(doc->children[1]->text, plixinfo::title_of(machine, plix_get_top_obj(machine), nullptr));
  plix_topology_destroy(machine);
}

// An existing file is replaced, not appended to.
TEST(PlixinfoTool, SvgReplacesAnExistingFile)
{
  ScratchFile file(".svg");
  {
    std::ofstream old(file.path(), std::ios::binary);
    // The filler has no markup, so any of it left in the file makes the XML check fail: behind the
    // drawing it is content after the root, before it there is no root element. The inner scope
    // closes the stream before the tool runs.
    old << std::string(100000, 'x');
  }
  ProgramResult r = run_tool("plixinfo", {"--synthetic", "2 2", "--svg", file.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  XmlReader reader(read_file(file.path()));
  EXPECT_NE(reader.read(), nullptr) << reader.error();
}

TEST(PlixinfoDraw, XmlEscape)
{
  // A tab, line feed or carriage return becomes a blank. Another control character, a noncharacter
  // or an ill-formed sequence becomes U+FFFD, EF BF BD, once for each byte: "\xE2\x82" gives two.
  // The nul row passes its length, as the string would otherwise end at the zero byte.
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain P#3", "plain P#3"},
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"tab\tline\nreturn\r", "tab line return "},
      {std::string("nul\0x", 5), "nul\xEF\xBF\xBDx"},
      {"bell\x07", "bell\xEF\xBF\xBD"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"lone \xFF byte", "lone \xEF\xBF\xBD byte"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"beyond \xF4\x90\x80\x80", "beyond \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"nonchar \xEF\xBF\xBF", "nonchar \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(plixinfo::xml_escape(c.in), c.out);
    // The escaped text has to hold both between quotes and as content, so it is read back in both
    // places.
    XmlReader reader("<a t=\"" + plixinfo::xml_escape(c.in) + "\">" + plixinfo::xml_escape(c.in) + "</a>");
    EXPECT_NE(reader.read(), nullptr) << reader.error();
  }
}

// Board texts come from the machine and may hold anything: the drawing of
// a verbose Machine line must stay well formed and say the same text.
TEST(PlixinfoDraw, HostileLabelsStayWellFormed)
{
  Synthetic topology("machines:2 procs:1");
  plix_obj_t machine = plix_get_obj_by_depth(topology.get(), 1, 0);
  ASSERT_NE(machine, nullptr);
  // Holds each character that XML reserves, "]]>" and a ready-made &amp;. The last must come back
  // as those five characters, which shows that the ampersand itself was escaped.
  machine->attr->machine.dmi_board_vendor = strdup("A&B <Corp> \"q\" 'a' ]]> &amp;");
  machine->attr->machine.dmi_board_name = strdup("bad\x01\xff\xc3\xa9\tend");
  // layout and svg are called directly, as the changed texts exist only in this process's
  // topology.
  const plixinfo::Drawing drawing = plixinfo::layout(topology.root(), true);
  const std::string svg = plixinfo::svg(drawing);
  XmlReader reader(svg);
  const std::unique_ptr<Element> doc = reader.read();
  ASSERT_NE(doc, nullptr) << reader.error();
  // The root's box, and a box of a machine and its processor each.
  EXPECT_EQ(count_elements(*doc, "g"), 3);
  // No title was passed, so the root's group is the second child of <svg>. Inside it come its box,
  // its one label and then the first machine, at index 2.
  const Element &machine_group = *doc->children[1]->children[2];
  // The machine and its only processor share a box, so the children are the box, one band and then
  // the machine's label at index 2.
  EXPECT_EQ(machine_group.children[2]->text,
            "Machine(0KB HP=0*0kB A&B <Corp> \"q\" 'a' ]]> &amp; bad\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9 end)");
}

// The title names the board where the firmware gives it, else what the
// topology is of; the processor count follows. Board texts stay well
// formed in it.
TEST(PlixinfoDraw, Titles)
{
  const struct {
    const char *what;
    const char *description;
    // For vendor and name, null leaves the text unset. An empty one must act the same, as the row
    // with two empty texts expects.
    const char *vendor;
    const char *name;
    const char *fsys_root;
    std::string title;
  } cases[] = {
      {"a synthetic machine", "2 2", nullptr, nullptr, nullptr, "synthetic machine, 4 processors"},
      {"one processor", "1", nullptr, nullptr, nullptr, "synthetic machine, 1 processor"},
      {"a board", "2 2", "Vendor", "Board 1", nullptr, "Vendor Board 1, 4 processors"},
      {"a board without vendor", "2 2", nullptr, "Board 1", nullptr, "Board 1, 4 processors"},
      {"empty board texts", "2 2", "", "", nullptr, "synthetic machine, 4 processors"},
      {"hostile board texts", "4", "A&B <x>", "bad\xff\x01", nullptr,
       "A&B <x> bad\xEF\xBF\xBD\xEF\xBF\xBD, 4 processors"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Synthetic topology(c.description);
    plix_obj_t root = topology.root();
    // Replaces whatever the topology holds with heap copies, or with null, before the title is
    // built from it.
    root->attr->machine.dmi_board_vendor = c.vendor ? strdup(c.vendor) : nullptr;
    root->attr->machine.dmi_board_name = c.name ? strdup(c.name) : nullptr;
    const std::string title = plixinfo::title_of(topology.get(), root, c.fsys_root);
    const plixinfo::Drawing drawing = plixinfo::layout(root, false, nullptr, title);
    XmlReader reader(plixinfo::svg(drawing));
    const std::unique_ptr<Element> doc = reader.read();
    ASSERT_NE(doc, nullptr) << reader.error();
    EXPECT_EQ(doc->children[1]->text, c.title);
    // The picture is wide enough for the title, 7 pixels or more a character.
    int64_t characters = 0;
    // Counts characters and not bytes by leaving out UTF-8 continuation bytes, which have the form
    // 10xxxxxx. "synthetic machine, 4 processors" has 31 characters, so its picture must be at
    // least 217 wide.
    for (char ch : c.title)
      characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    EXPECT_GE(number(*doc, "width"), characters * 7);
  }
}

#ifndef _WIN32
// A tree read below a fsys root is named by it, not by this host.
TEST(PlixinfoTool, SvgTitleOfAFsysRoot)
{
  plix_test::MachineShape shape;
  shape.cores = 3;
  const plix_test::SysfsFixture fixture(shape);
  ProgramResult r = run_tool("plixinfo", {"--fsys-root", fixture.root(), "--svg", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  XmlReader reader(r.out);
  const std::unique_ptr<Element> doc = reader.read();
  ASSERT_NE(doc, nullptr) << reader.error();
  // The number of processors comes from the fixture's three cores, so a title taken from the host
  // would not match.
  EXPECT_EQ(doc->children[1]->text, "machine below " + fixture.root() + ", 3 processors");
}
#endif

// ---------------------------------------------------------------------------
// The picture itself, where a renderer is installed.

bool have_rsvg_convert()
{
#ifdef _WIN32
  return false;
#else
  // Any status other than 0 counts as not installed, and the rendering test is then skipped
  // instead of failing.
  return run_program("rsvg-convert", {"--version"}).status == 0;
#endif
}

// PNG stores its numbers with the highest byte first: 00 00 01 90 is 400. The cast keeps a byte
// such as 0x90 from being widened with its sign and setting the upper bits. The caller makes sure
// that four bytes follow at.
uint32_t big_endian(const std::string &bytes, size_t at)
{
  uint32_t v = 0;
  for (size_t k = 0; k < 4; k++)
    v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
  return v;
}

TEST(PlixinfoTool, SvgRendersToPng)
{
  if (!have_rsvg_convert())
    GTEST_SKIP() << "rsvg-convert is not installed";
  const DrawCase cases[] = {kDrawings[1], kDrawings[5]};
  for (const DrawCase &c : cases) {
    SCOPED_TRACE(c.description);
    ScratchFile svg(".svg"), png(".png");
    ProgramResult r = run_tool("plixinfo", {"--synthetic", c.description, "--svg", svg.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The drawing is parsed as well, because the size it declares is what the image is compared
    // with.
    XmlReader reader(read_file(svg.path()));
    const std::unique_ptr<Element> doc = reader.read();
    ASSERT_NE(doc, nullptr) << reader.error();

    ProgramResult render = run_program("rsvg-convert", {svg.path(), "-o", png.path()});
    // Its standard error is not looked at: font caches may complain there.
    ASSERT_EQ(render.status, 0) << render.err;
    const std::string image = read_file(png.path());
    // 33 bytes are the 8 of the signature and the 25 of the first chunk: length, type, 13 bytes of
    // data and checksum. The offsets below stay within them.
    ASSERT_GT(image.size(), 33u);
    EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(image.substr(12, 4), "IHDR");
    // The chunk's data starts at 8 + 4 + 4 = 16, with the width in the first four bytes and the
    // height in the next four.
    EXPECT_EQ(big_endian(image, 16), static_cast<uint32_t>(number(*doc, "width")));
    EXPECT_EQ(big_endian(image, 20), static_cast<uint32_t>(number(*doc, "height")));
  }
}

#ifndef _WIN32
// The devices of a described node: each below the object it is near, after
// that object's children in the text tree, and drawn inside its box.
TEST(PlixinfoTool, DevicesBelowTheObjectsTheyAreNear)
{
  const plix_test::SysfsFixture fixture(plix_test::gpu_node());
  ProgramResult text = run_tool("plixinfo", {"--fsys-root", fixture.root()});
  ASSERT_EQ(text.status, 0) << text.err;
  std::istringstream lines(text.out);
  std::string outline;
  for (std::string line; std::getline(lines, line);)
    if (line.find("P#") == std::string::npos && line.find("Core#") == std::string::npos)
      outline += line + "\n";
  EXPECT_EQ(outline, "System(8192MB) ffffffff\n"
                     "  Node#0(4096MB) 0000ffff\n"
                     "    Socket#0 0000ffff\n"
                     "      PCI 0000:1b:00.0 GPU (card0 renderD128) 10de:2330\n"
                     "      PCI 0000:1c:00.0 GPU (card2 renderD130) 10de:2330\n"
                     "      PCI 0000:1d:00.0 GPU (card4 renderD132) 10de:2330\n"
                     "      PCI 0000:1e:00.0 GPU (card6 renderD134) 10de:2330\n"
                     "      PCI 0000:3b:00.0 Fabric (ib0 mlx5_0) 15b3:101b\n"
                     "      PCI 0000:3c:00.0 Fabric (ib1 mlx5_1) 15b3:101b\n"
                     "      PCI 0000:5e:00.0 Storage (nvme0n1) 144d:a80a\n"
                     "  Node#1(4096MB) ffff0000\n"
                     "    Socket#1 ffff0000\n"
                     "      PCI 0000:9b:00.0 GPU (card1 renderD129) 10de:2330\n"
                     "      PCI 0000:9c:00.0 GPU (card3 renderD131) 10de:2330\n"
                     "      PCI 0000:9d:00.0 GPU (card5 renderD133) 10de:2330\n"
                     "      PCI 0000:9e:00.0 GPU (card7 renderD135) 10de:2330\n"
                     "      PCI 0000:bb:00.0 Fabric (ib2 mlx5_2) 15b3:101b\n"
                     "      PCI 0000:bc:00.0 Fabric (ib3 mlx5_3) 15b3:101b\n"
                     "      PCI 0000:d8:00.0 Accelerator 1da3:1020\n"
                     "  PCI 0000:00:17.0 Storage (sda) 8086:a182\n"
                     "  PCI 0000:00:1f.6 Network (eth0) 8086:15bb\n");
  // The last line of each device line's enclosing box title names the
  // object it is near; the device's box lies inside that box, apart from
  // its siblings.
  ProgramResult svg = run_tool("plixinfo", {"--fsys-root", fixture.root(), "--svg", "-"});
  ASSERT_EQ(svg.status, 0) << svg.err;
  XmlReader reader(svg.out);
  const std::unique_ptr<Element> doc = reader.read();
  ASSERT_NE(doc, nullptr) << reader.error();
  std::map<std::string, std::string> near; // device label: the enclosing box's last object
  // A std::function, because the lambda has to call itself for nested groups.
  std::function<void(const Element &)> walk = [&](const Element &g) {
    std::vector<Rect> boxes;
    // The boxes of the child groups are gathered first, so that a device can be compared with
    // siblings that come after it too.
    for (const auto &child : g.children)
      if (child->name == "g")
        boxes.push_back(rect_of(*child->children[0]));
    const Rect box = rect_of(*g.children[0]);
    const std::string title = g.children[0]->children[0]->text;
    size_t k = 0;
    for (const auto &child : g.children) {
      if (child->name != "g")
        continue;
      // k counts only the groups, in the same order as boxes was filled, so boxes[self] belongs to
      // this child.
      const size_t self = k++;
      // Objects are walked into, while a device is a leaf and is checked on the spot.
      if (child->attributes["class"] != "Device") {
        walk(*child);
        continue;
      }
      const std::string label = child->children[1]->text;
      // The tooltip has one line for each object of the chain, so its last line names the object
      // the devices hang from. With a single line rfind gives npos, and npos + 1 is 0, which takes
      // the whole title.
      near[label] = title.substr(title.rfind('\n') + 1);
      const Rect r = boxes[self];
      EXPECT_TRUE(inside(r, box)) << label;
      for (size_t other = 0; other < boxes.size(); other++)
        EXPECT_TRUE(other == self || disjoint(r, boxes[other])) << label;
      // The tooltip adds the device's processors.
      EXPECT_EQ(child->children[0]->children[0]->text.rfind(label + " ", 0), 0u) << label;
    }
  };
  for (const auto &child : doc->children)
    if (child->name == "g")
      walk(*child);
  // 8 GPUs, 4 fabric, 2 storage, 1 accelerator and 1 network device. Labels are the keys, so two
  // devices drawn with the same label would make the count too small.
  ASSERT_EQ(near.size(), 16u);
  EXPECT_EQ(near["PCI 0000:9c:00.0 GPU (card3 renderD131) 10de:2330"], "Socket#1 ffff0000");
  EXPECT_EQ(near["PCI 0000:1b:00.0 GPU (card0 renderD128) 10de:2330"], "Socket#0 0000ffff");
  EXPECT_EQ(near["PCI 0000:00:1f.6 Network (eth0) 8086:15bb"], "System(8192MB) ffffffff");
  EXPECT_EQ(near["PCI 0000:d8:00.0 Accelerator 1da3:1020"], "Socket#1 ffff0000");
}
#endif

} // namespace
