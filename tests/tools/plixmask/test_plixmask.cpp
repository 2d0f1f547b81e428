// plixmask driven as a program, on the machine of 2 sockets x 2 cores x 2
// threads (processors 0-7, no NUMA node): a fixture tree mounted over
// /sys/devices/system in a private mount namespace where that can be done
// (root), the same tree below PLIX_FSYS_ROOT, and the same machine as a
// synthetic description. Every case must give the same answer every way.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "run_program.h"
#include "sysfs_fixture.h"

#ifndef _WIN32
#include <unistd.h>
#endif

using plix_test::ProgramOptions;
using plix_test::ProgramResult;
using plix_test::run_program;
using plix_test::tool_path;

namespace {

// Runs plixmask with many argument lists and compares exit status, standard output and standard
// error with exact texts. Most tests are tables of Case rows handed to check, which runs each row
// once for every Way collected when the suite starts; mask_by turns a Way into the actual command.
// The fixture tree and the list of ways are built once and shared by all tests, which only read
// them. ProcessorKinds is the exception: it writes a machine of its own and starts the tool
// directly.
const std::string kUsage =
    "Usage: plixmask [options] [string] ...\n"
    "\n<string> may be <depth:index>\n"
    "  -  <depth> may be system, machine, node, socket, core, proc or a numeric depth\n"
    "  -  <index> may be\n"
    "    .  X\tone object with index X\n"
    "    .  X-Y\tall objects with index between X and Y\n"
    "    .  X-\tall objects with index at least X\n"
    "    .  X:N\tN objects starting with index X, possibly wrapping-around the end of the level\n"
    "  -  several <depth:index> may be concatenated with `.' to select some specific children\n"
    "  -  kind:<index> selects the processors of one kind, from the least powerful (0) up\n"
    "  -  dev:<name> selects the processors near a device, by its system name or PCI address,\n"
    "     and may start a chain (dev:mlx5_0.core:0)\n"
    "\n<string> may also be a cpuset string\n"
    "\nIf prefixed with `~', the given string will be cleared instead of added to the current cpuset\n"
    "\nOptions:\n"
    "  -v\tverbose\n"
    "  --proclist\treport the list of processors in the CPU set\n"
    "  --nodelist\treport the list of memory nodes near the CPU set\n"
    "  --synthetic \"2 2\"\tuse a fake hierarchy instead of this machine\n"
    "  --fsys-root DIR\tread the kernel's files below DIR instead of /\n"
    "  --input FILE\tread the topology from a JSON document (- for standard input)\n"
    "  --restrict SET\tcut the topology to SET: a CPU set, a location, or allowed\n"
    "  --version\tshow the versions of the tool and of the library\n"
    "  --whole-system\tuse the whole machine, not only the processors this process may use\n";

// One run and its expected result. A row that gives only a title, arguments and output also
// demands an empty standard error and exit status 0, through the defaults.
struct Case {
  const char *what;
  std::vector<std::string> args;
  std::string out;
  std::string err = "";
  int status = 0;
};

// The example machine as a synthetic description: the same tree, so the same answers.
const char kSyntheticMachine[] = "sockets:2 cores:2 procs:2";

// The ways the tool is shown the example machine: its kernel files mounted
// over /sys/devices/system (the machine's own files, as a user runs it;
// needs root), the same files below PLIX_FSYS_ROOT, and --synthetic.
enum class Way { kMounted, kFsysRoot, kSynthetic };

const char *way_name(Way way)
{
  switch (way) {
  case Way::kMounted:
    return "mounted over /sys/devices/system";
  case Way::kFsysRoot:
    return "below PLIX_FSYS_ROOT";
  case Way::kSynthetic:
    return "--synthetic";
  }
  // Reached only for a value that is none of the enumerators; the switch itself returns for all
  // three.
  return "";
}

// Members are static because the suite's set-up and tear-down run without a test object, and
// because writing the fixture once serves all tests.
class PlixmaskTool : public testing::Test {
protected:
  static void SetUpTestSuite()
  {
    // Created before anything can fail, so the pointer is valid even when the fixture cannot be
    // written; the list is then empty.
    ways_ = new std::vector<Way>;
#ifndef _WIN32
    plix_test::MachineShape shape;
    shape.sockets = 2;
    shape.cores = 2;
    shape.threads = 2;
    try {
      fixture_ = new plix_test::SysfsFixture(shape);
    } catch (const std::exception &e) {
      // The error is kept rather than reported here, so that SetUp can fail each test with the
      // reason.
      setup_error_ = new std::string(std::string("cannot write the fixture machine: ") + e.what());
      return;
    }
    // Being root is not enough, since a container may still forbid new mount namespaces; the
    // harmless command true finds out whether unshare works.
    if (::geteuid() == 0 && run_program("unshare", {"-m", "true"}).status == 0)
      ways_->push_back(Way::kMounted);
    ways_->push_back(Way::kFsysRoot);
#endif
    // The order of the list matters: mask uses its first entry, which is the mounted tree where
    // possible, then the fsys root, and the synthetic machine only on Windows.
    ways_->push_back(Way::kSynthetic);
  }
  static void TearDownTestSuite()
  {
    delete fixture_;
    // Reset to null so that no dangling pointer is left if the suite is set up again in the same
    // process.
    fixture_ = nullptr;
    delete ways_;
    ways_ = nullptr;
    delete setup_error_;
    setup_error_ = nullptr;
  }
  void SetUp() override
  {
    // A fatal failure in SetUp keeps the test body from running. Bodies rely on this: after a
    // failed set-up the list of ways is empty and mask would take the front of an empty vector.
    if (setup_error_)
      FAIL() << *setup_error_;
  }

  // Runs plixmask on the example machine, one way. A redirection, such as
  // ">/dev/full" or "2>&1", applies to the tool's streams (not on Windows).
  static ProgramResult mask_by(Way way, const std::vector<std::string> &args,
                               const std::string &redirect = "")
  {
    std::vector<std::string> tool_args = args;
    if (way == Way::kSynthetic)
      tool_args.insert(tool_args.begin(), {"--synthetic", kSyntheticMachine});
#ifdef _WIN32
    (void)redirect;
    return plix_test::run_tool("plixmask", tool_args);
#else
    ProgramOptions options;
    options.timeout_seconds = 30;
    // A PLIX_FSYS_ROOT in the environment of the tests would replace the example machine, so it is
    // removed; only the fsys root way sets it again.
    options.unset_env = {"PLIX_FSYS_ROOT"};
    // The root and the tool come as the first two parameters, and shift 2 leaves exactly the
    // tool's own arguments in "$@". Passed this way, "~proc:1" or an empty argument reaches the
    // tool unchanged, with no expansion or splitting by the shell.
    std::string script = "root=$1; tool=$2; shift 2; ";
    if (way == Way::kMounted)
      script += "mount --bind \"$root/sys/devices/system\" /sys/devices/system || exit 125; ";
    if (way == Way::kFsysRoot) {
      options.unset_env.clear();
      options.env = {{"PLIX_FSYS_ROOT", fixture_->root()}};
    }
    // exec replaces the shell, so the exit status seen is the tool's own. The redirection is
    // pasted in unquoted because the shell has to interpret it.
    script += "exec \"$tool\" \"$@\" " + redirect;
    // The word after the script becomes $0; the root is then $1 and the tool $2.
    std::vector<std::string> argv = {"-c", script, "sh", fixture_->root(), tool_path("plixmask")};
    argv.insert(argv.end(), tool_args.begin(), tool_args.end());
    if (way != Way::kMounted)
      return run_program("sh", argv, options);
    // The command becomes unshare -m sh -c script and so on: the shell and its mount live in a
    // private namespace that disappears with them, leaving the machine's own /sys as it was.
    argv.insert(argv.begin(), {"-m", "sh"});
    ProgramResult r = run_program("unshare", argv, options);
    EXPECT_NE(r.status, 125) << "cannot mount the fixture: " << r.err;
    return r;
#endif
  }

  // The first way there is: the machine's own files where possible.
  static ProgramResult mask(const std::vector<std::string> &args, const std::string &redirect = "")
  {
    return mask_by(ways_->front(), args, redirect);
  }

  // The case, every way there is (those that read kernel files only, when
  // the case is about them).
  static void check(const Case &c, bool files_only = false)
  {
    SCOPED_TRACE(c.what);
    for (Way way : *ways_) {
      // The synthetic machine reads no kernel files, so errors about those files cannot occur
      // there.
      if (files_only && way == Way::kSynthetic)
        continue;
      // Together with the case's title this names the failing combination, since the checks below
      // run for several ways.
      SCOPED_TRACE(way_name(way));
      ProgramResult r = mask_by(way, c.args);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
    }
  }

  static plix_test::SysfsFixture *fixture_; // holds sys/devices/system of the fixture machine
  static std::vector<Way> *ways_;
  static std::string *setup_error_;
};

// Null until the suite is set up. A null error message is also what SetUp takes as success.
plix_test::SysfsFixture *PlixmaskTool::fixture_ = nullptr;
std::vector<Way> *PlixmaskTool::ways_ = nullptr;
std::string *PlixmaskTool::setup_error_ = nullptr;

// Confirms that every way shows processors 0-7 before the other tests are believed. If this one
// fails, failures elsewhere may come from the set-up and not from the tool.
TEST_F(PlixmaskTool, FixtureIsTheExampleMachine)
{
  for (Way way : *ways_) {
    SCOPED_TRACE(way_name(way));
    ProgramResult r = mask_by(way, {"--proclist", "proc:0-"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out, "0,1,2,3,4,5,6,7\n");
  }
}

TEST_F(PlixmaskTool, WorkedExamples)
{
  // Socket s covers four bits and core c two, so core 1 is 0c and core 2 is 30, together 3c.
  // "core:3:2" takes core 3 (c0), wraps to core 0 (03) and gives c3. Inside a chain the index
  // counts within the previous selection: core 0 of socket 1 is 30, the machine's core 2. With -v
  // the "found" lines go to standard output and the "adding" lines to standard error.
  const Case cases[] = {
      {"no argument", {}, "0\n"},
      {"a socket", {"socket:1"}, "000000f0\n"},
      {"a range of cores", {"core:1-2"}, "0000003c\n"},
      {"cores from an index on", {"core:2-"}, "000000f0\n"},
      {"a count wrapping at the width", {"core:3:2"}, "000000c3\n"},
      {"a core inside a socket", {"socket:1.core:0"}, "00000030\n"},
      {"clearing a processor", {"socket:0", "~proc:1"}, "0000000d\n"},
      {"absent machine resolves to the root", {"machine:0"}, "000000ff\n"},
      {"absent node resolves to the root", {"node:0"}, "000000ff\n"},
      {"numeric depth", {"2:1"}, "0000000c\n"},
      {"a CPU-set string", {"0x5"}, "00000005\n"},
      {"-v with a CPU-set string", {"-v", "0x5"}, "00000005\n", "adding 00000005 to 0\n"},
      {"--proclist", {"--proclist", "socket:1"}, "4,5,6,7\n"},
      {"--nodelist without nodes", {"--nodelist", "socket:1"}, "\n"},
      {"-v with an invalid depth", {"-v", "9:0"}, "0\n", "ignoring invalid depth 9\n"},
      {"-v with a core",
       {"-v", "core:1"},
       "object #1 depth 2 below cpuset 000000ff found\n0000000c\n",
       "adding 0000000c to 0\n"},
      {"-v with a chain and no wrap inside a socket",
       {"-v", "socket:1.core:1:2"},
       "object #1 depth 1 below cpuset 000000ff found\n"
       "object #1 depth 2 below cpuset 000000f0 found\n"
       "object #2 depth 2 below cpuset 000000f0 does not exist\n"
       "000000c0\n",
       "adding 000000c0 to 0\n"},
      {"-v with a chain item without colon",
       {"-v", "socket:0-1.core"},
       "object #0 depth 1 below cpuset 000000ff found\n"
       "object #1 depth 1 below cpuset 000000ff found\n"
       "0\n",
       "missing colon separator in argument core\nmissing colon separator in argument core\n"},
  };
  for (const Case &c : cases)
    check(c);
}

// Lines of both streams in evaluation order, as a terminal shows them.
TEST_F(PlixmaskTool, VerboseLinesInterleaveInEvaluationOrder)
{
#ifdef _WIN32
  // On Windows mask_by ignores the redirection, so the streams would stay apart and the comparison
  // would fail.
  GTEST_SKIP() << "the two streams are joined by a POSIX shell";
#endif
  // The same arguments as two rows of WorkedExamples, which compare the streams separately and so
  // cannot see the order between them.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-v", "socket:1.core:1:2"},
       "object #1 depth 1 below cpuset 000000ff found\n"
       "object #1 depth 2 below cpuset 000000f0 found\n"
       "adding 000000c0 to 0\n"
       "object #2 depth 2 below cpuset 000000f0 does not exist\n"
       "000000c0\n"},
      {{"-v", "socket:0-1.core"},
       "object #0 depth 1 below cpuset 000000ff found\n"
       "missing colon separator in argument core\n"
       "object #1 depth 1 below cpuset 000000ff found\n"
       "missing colon separator in argument core\n"
       "0\n"},
  };
  for (const auto &c : cases) {
    for (Way way : *ways_) {
      SCOPED_TRACE(way_name(way));
      // With both streams on one pipe, the expected text matches only if the tool writes out its
      // pending standard output before it writes to standard error.
      ProgramResult r = mask_by(way, c.args, "2>&1");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, c.out);
    }
  }
}

TEST_F(PlixmaskTool, LocationSyntax)
{
  // "socket:0-.core:1" reads as sockets 0 to 0, because no number follows the dash, and core 1 of
  // socket 0 is 0c; "socket:1-.core:0" becomes 1 to 0, which is empty. "socket:1.core:2-" starts
  // at index 2 inside a socket that has only cores 0 and 1, so nothing is found. Wrapping needs an
  // index that meets the width of 4 exactly: "core:3:3" visits 3, 0 and 1 (c0 + 03 + 0c = cf),
  // while "core:5:2" starts beyond it and finds nothing.
  const Case cases[] = {
      // Type words: the first one or two letters, any case.
      {"SO is socket", {"SO:1"}, "000000f0\n"},
      {"Sockets is socket", {"Sockets:1"}, "000000f0\n"},
      {"sys is the root", {"sys:0"}, "000000ff\n"},
      {"cache reads as core", {"cache:0"}, "00000003\n"},
      {"s alone is no word but depth 0", {"s:0"}, "000000ff\n"},
      {"P is proc", {"P:6"}, "00000040\n"},
      {"nothing after the colon is index 0", {"core:"}, "00000003\n"},
      {"numeric depth 1", {"1:1"}, "000000f0\n"},
      // X- only when '-' ends the argument.
      {"X- inside a chain reads the next number", {"socket:0-.core:1"}, "0000000c\n"},
      {"X- inside a chain giving a count of 0", {"socket:1-.core:0"}, "0\n"},
      {"X- inside a chain counts from the whole level", {"socket:1.core:2-"}, "0\n"},
      {"X- at the end inside a socket", {"socket:1.core:0-"}, "000000f0\n"},
      {"X-Y of one object", {"core:3-3"}, "000000c0\n"},
      {"'-' takes precedence over ':'", {"core:1:3-2"}, "0000003c\n"},
      // Wrap only at the exact width of the level.
      {"index equal to the width wraps", {"core:4:1"}, "00000003\n"},
      {"index past the width does not wrap", {"core:5:2"}, "0\n"},
      {"a count of 0", {"core:1:0"}, "0\n"},
      {"a count beyond the width selects each once", {"core:1:9"}, "000000ff\n"},
      {"-v wraps only at the width",
       {"-v", "core:3:3"},
       "object #3 depth 2 below cpuset 000000ff found\n"
       "object #0 depth 2 below cpuset 000000ff found\n"
       "object #1 depth 2 below cpuset 000000ff found\n"
       "000000cf\n",
       "adding 000000c0 to 0\nadding 00000003 to 000000c0\nadding 0000000c to 000000c3\n"},
      // Chains that select nothing.
      {"a level above the previous one", {"core:1.socket:0"}, "0\n"},
      {"an index beyond the objects inside", {"socket:0.core:2"}, "0\n"},
      {"an invalid depth inside a chain", {"socket:0.7:0"}, "0\n"},
      {"-v an invalid depth inside a chain",
       {"-v", "socket:0.7:0"},
       "object #0 depth 1 below cpuset 000000ff found\n0\n",
       "ignoring invalid depth 7\n"},
      {"the root below the root", {"sys:0.sys:0.proc:5"}, "00000020\n"},
      // The colon of a chain item is searched to the end of the argument.
      {"-v an item without colon borrows the next one's",
       {"-v", "core.sys:1"},
       "object #1 depth 2 below cpuset 000000ff found\n0000000c\n",
       "adding 0000000c to 0\n"},
      // '~' applies to the whole argument.
      {"~ clears a chain's selection", {"socket:0", "~socket:0.core:1"}, "00000003\n"},
      {"~ of nothing selected", {"socket:0", "~socket:0.core:2"}, "0000000f\n"},
      {"~ alone clears the empty set", {"socket:1", "~"}, "000000f0\n"},
      {"~ of a CPU-set string, verbose",
       {"0xff", "-v", "~0x3"},
       "000000fc\n",
       "clearing 00000003 from 000000ff\n"},
      {"-v acts from where it stands", {"0x5", "-v", "0x2"}, "00000007\n", "adding 00000002 to 00000005\n"},
      {"an empty argument is the empty set", {"-v", ""}, "0\n", "adding 0 to 0\n"},
      {"a string without ':' is a CPU set", {"core.socket"}, "0000000c\n"},
      {"a CPU-set string of two words", {"1,0"}, "00000001,0\n"},
      // Processor kinds: without kinds, kind 0 is every processor.
      {"kind 0 of a machine without kinds", {"kind:0"}, "000000ff\n"},
      {"a kind beyond those there are", {"kind:1"}, "0\n"},
      {"Kinds is kind", {"Kinds:0-"}, "000000ff\n"},
      {"a kind below an object", {"socket:1.kind:0"}, "000000f0\n"},
      {"an object below a kind", {"kind:0.core:3"}, "000000c0\n"},
      {"-v a kind",
       {"-v", "socket:1.kind:0-1"},
       "object #1 depth 1 below cpuset 000000ff found\n"
       "kind #0 below cpuset 000000f0 found\n"
       "kind #1 below cpuset 000000f0 does not exist\n"
       "000000f0\n",
       "adding 000000f0 to 0\n"},
  };
  for (const Case &c : cases)
    check(c);
}

#ifndef _WIN32
// A hybrid machine: one socket of two fast cores of two threads (processors
// 0-3) and four efficient cores (4-7), told apart by their PMUs.
TEST_F(PlixmaskTool, ProcessorKinds)
{
  // Numbering follows the shape: the fast cores are 03 and 0c, and the four others are 10, 20, 40
  // and 80. Core indexes run on across both sorts, so core 2 is the first efficient one.
  plix_test::MachineShape shape;
  shape.cores = 2;
  shape.threads = 2;
  plix_test::CoreRun efficient;
  efficient.cores = 4;
  efficient.threads = 1;
  shape.other_cores = {efficient};
  // The kinds come from these two lists. Kind 0, the least powerful, is the atom list (f0), and
  // kind 1 the core list (0f).
  shape.pmu_core_cpus = {0, 1, 2, 3};
  shape.pmu_atom_cpus = {4, 5, 6, 7};
  plix_test::SysfsFixture hybrid(shape);
  struct Row {
    std::vector<std::string> args;
    std::string out;
    std::string err = "";
  } rows[] = {
      {{"kind:0"}, "000000f0\n"},
      {{"kind:1"}, "0000000f\n"},
      {{"kind:0-"}, "000000ff\n"},
      {{"kind:2"}, "0\n"},
      {{"kind:1.core:1"}, "0000000c\n"},
      {{"kind:0.core:0"}, "00000010\n"},
      {{"core:1-2.kind:1"}, "0000000c\n"},
      {{"core:1-2.kind:0"}, "00000010\n"},
      {{"kind:1:2.kind:0"}, "000000f0\n"},
      {{"--proclist", "kind:0"}, "4,5,6,7\n"},
      {{"0xff", "~kind:1"}, "000000f0\n"},
      {{"-v", "kind:1.proc:1"},
       "kind #1 below cpuset 000000ff found\nobject #1 depth 3 below cpuset 0000000f found\n00000002\n",
       "adding 00000002 to 0\n"},
  };
  for (const Row &row : rows) {
    // Runs the tool directly, since mask_by knows only the example machine. The root goes first,
    // ahead of the strings of the row.
    std::vector<std::string> args = {"--fsys-root", hybrid.root()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    ProgramResult r = plix_test::run_tool("plixmask", args);
    // The last argument serves as the label of a row, as rows carry no title.
    EXPECT_EQ(r.status, 0) << row.args.back();
    EXPECT_EQ(r.out, row.out) << row.args.back();
    EXPECT_EQ(r.err, row.err) << row.args.back();
  }
}
#endif

TEST_F(PlixmaskTool, Options)
{
  // Requested help goes to standard output with status 0, while the same text goes to standard
  // error with status 1 after a bad option. Arguments are handled from left to right, so -v output
  // printed before --help stays. "proc:9" exists only on the machine of 16 processors, where its
  // bit is 200; the example machine has 8, so that row shows that the description was loaded
  // before the string was read.
  const Case cases[] = {
      {"--help", {"--help"}, kUsage},
      {"--help ends at once", {"socket:1", "--help", "--bogus"}, kUsage},
      {"--help after verbose output", {"-v", "0x1", "--help"}, kUsage, "adding 00000001 to 0\n"},
      {"-- is not recognised", {"--"}, "", kUsage, 1},
      {"an unknown option", {"socket:1", "--bogus"}, "", kUsage, 1},
      {"a lone dash", {"-"}, "", kUsage, 1},
      {"options match whole arguments only", {"--proclists"}, "", kUsage, 1},
      {"--proclist of an empty set", {"--proclist"}, "\n"},
      {"--proclist anywhere", {"socket:1", "--proclist"}, "4,5,6,7\n"},
      {"--proclist of a part of a core", {"--proclist", "0x6"}, "1,2\n"},
      {"--proclist wins over --nodelist", {"--nodelist", "--proclist", "socket:0"}, "0,1,2,3\n"},
      {"--nodelist of everything without nodes", {"--nodelist", "0xff"}, "\n"},
      {"-h is --help", {"socket:1", "-h", "--bogus"}, kUsage},
      {"--version", {"--version"}, "plixmask 0.1.0 (libplix API 0x00010000)\n"},
      {"--version ends at once", {"--version", "--bogus"}, "plixmask 0.1.0 (libplix API 0x00010000)\n"},
      // The topology is loaded before any string is read.
      {"--synthetic acts wherever it stands", {"proc:9", "--synthetic", "16"}, "00000200\n"},
      {"the last --synthetic counts", {"--synthetic", "2", "--synthetic", "16", "proc:9"}, "00000200\n"},
      {"a refused description",
       {"--synthetic", "bad", "0x1"},
       "",
       "synthetic string doesn't have a `:' after object type at 'bad'\n",
       1},
      {"--synthetic after --help is not read", {"--help", "--synthetic", "bad"}, kUsage},
      {"--synthetic without its argument",
       {"0x1", "--synthetic"},
       "",
       "--synthetic needs an argument\n" + kUsage,
       1},
      {"a description taken for an option",
       {"--synthetic", "-v", "0x1"},
       "",
       "synthetic string doesn't have a `:' after object type at '-v'\n",
       1},
  };
  for (const Case &c : cases)
    check(c);
}

#ifndef _WIN32
// A fsys root that cannot be used ends the tool before any string is read;
// a description would need no files.
TEST_F(PlixmaskTool, UnusableFsysRoot)
{
  // A path below the fixture that is not created, so the message can be predicted in full.
  const std::string missing = fixture_->root() + "/missing";
  // Each row carries its own --fsys-root, which takes precedence over the PLIX_FSYS_ROOT that one
  // of the ways sets. The last row points at the fixture's sys directory: the tool looks for the
  // kernel's paths below the given root, and from there they are not found.
  const Case cases[] = {
      {"a missing directory",
       {"--fsys-root", missing, "0x1"},
       "",
       "cannot read " + missing + ": No such file or directory\n",
       1},
      {"a file",
       {"0x1", "--fsys-root", fixture_->root() + "/sys/devices/system/cpu/online"},
       "",
       "cannot read " + fixture_->root() + "/sys/devices/system/cpu/online: Not a directory\n",
       1},
      {"a directory without processors",
       {"--fsys-root", fixture_->root() + "/sys", "0x1"},
       "",
       "no processor found below " + fixture_->root() + "/sys\n",
       1},
  };
  for (const Case &c : cases)
    check(c, true);
}
#endif

// Ranges whose count would be negative select nothing, and arguments that
// would ask for billions of useless iterations answer at once.
TEST_F(PlixmaskTool, NegativeAndHugeRanges)
{
  // The values are picked so that cutting them to 32 bits would show. 4294967297 is 2^32 + 1 and
  // would become a count of 1, giving 30 instead of ff; 4294967300 is 2^32 + 4 and would become
  // the width, which wraps. In "core:-1" the minus sign serves twice, as the sign of the start and
  // as the dash before the end, so the range runs from -1 to 1 and finds cores 0 and 1.
  const Case cases[] = {
      {"Y below X", {"core:3-1"}, "0\n"},
      {"-v Y below X reports nothing", {"-v", "core:3-1"}, "0\n"},
      {"X- beyond the level", {"core:6-"}, "0\n"},
      {"X- beyond the level inside a chain", {"socket:0.core:9-"}, "0\n"},
      {"a negative start counts up to Y", {"core:-2"}, "0000003f\n"},
      {"-v a negative start",
       {"-v", "core:-1"},
       "object #-1 depth 2 below cpuset 000000ff does not exist\n"
       "object #0 depth 2 below cpuset 000000ff found\n"
       "object #1 depth 2 below cpuset 000000ff found\n"
       "0000000f\n",
       "adding 00000003 to 0\nadding 0000000c to 00000003\n"},
      {"a huge count with wrap", {"core:1:1000000000000"}, "000000ff\n"},
      {"a count beyond 32 bits", {"core:2:4294967297"}, "000000ff\n"},
      {"a huge range", {"proc:0-999999999999999"}, "000000ff\n"},
      {"a number beyond 64 bits", {"core:1:99999999999999999999999999"}, "000000ff\n"},
      // Big numbers never shrink into small ones.
      {"an index of 2^32 is not index 0", {"core:4294967296"}, "0\n"},
      {"a start past the width never wraps", {"core:4294967300:100"}, "0\n"},
      {"a depth of 2^32 is not depth 0",
       {"-v", "4294967296:0"},
       "0\n",
       "ignoring invalid depth 4294967296\n"},
      {"a negative depth in a chain",
       {"-v", "sys:0.-3:0"},
       "object #0 depth 0 below cpuset 000000ff found\n0\n",
       "ignoring invalid depth -3\n"},
      {"huge repeats at every item of a chain",
       {"sys:0:1000000000.sys:0:1000000000.core:0:1000000000"},
       "000000ff\n"},
  };
  // The tool's run has a time limit of 30 seconds outside Windows, so a count that was really
  // stepped through would show up as a failure.
  for (const Case &c : cases)
    check(c);
}

// Arguments of over 100 KiB holding thousands of chain items.
TEST_F(PlixmaskTool, LongChains)
{
#ifdef _WIN32
  GTEST_SKIP() << "a Windows command line holds at most 32767 characters";
#endif
  // Repeats the item with a dot after each one and ends with last, which therefore decides what is
  // finally selected: chain("sys:0", 2, "proc:1") gives "sys:0.sys:0.proc:1".
  auto chain = [](const std::string &item, size_t count, const std::string &last) {
    std::string s;
    for (size_t i = 0; i < count; ++i)
      s += item + ".";
    return s + last;
  };
  {
    // Every item selects the root again: without -v each (item, object) is
    // evaluated once.
    std::string arg = chain("sys:0:1000000", 7500, "core:3");
    // 14 characters times 7500, plus the last item, is 105006 bytes. The assertion keeps the test
    // honest if the item or the count is changed. Linux usually limits a single argument to 128
    // KiB, so the counts cannot grow much either.
    ASSERT_GT(arg.size(), 100u * 1024);
    // The root level has a width of 1, so a count of a million wraps onto the same object each
    // time. Evaluating every repeat at each of the 7500 items could not finish.
    check({"repeated wrapping items", {arg}, "000000c0\n"});
  }
  {
    std::string arg = chain("socket:0-", 12000, "proc:0-");
    ASSERT_GT(arg.size(), 100u * 1024);
    // socket:0- inside the chain reads as socket 0 alone (X-Y with Y = 0).
    check({"thousands of nested items", {arg}, "0000000f\n"});
    // The leading '~' covers the whole chain: its selection 0f is taken from ff and leaves f0.
    check({"thousands of nested items, cleared", {"0xff", "~" + arg}, "000000f0\n"});
  }
  {
    std::string arg = chain("sys:0", 20000, "proc:1");
    ASSERT_GT(arg.size(), 100u * 1024);
    // Run one way only. With -v each item prints its line, so none of the 20000 items may be
    // skipped as a repeat; the output is close to a megabyte.
    ProgramResult r = mask({"-v", arg});
    EXPECT_EQ(r.status, 0);
    std::string line = "object #0 depth 0 below cpuset 000000ff found\n";
    std::string expected;
    for (int i = 0; i < 20000; ++i)
      expected += line;
    expected += "object #1 depth 3 below cpuset 000000ff found\n00000002\n";
    // Compared inside EXPECT_TRUE so that a mismatch does not print both huge strings, as
    // EXPECT_EQ would.
    EXPECT_TRUE(r.out == expected);
    EXPECT_EQ(r.err, "adding 00000002 to 0\n");
  }
}

TEST_F(PlixmaskTool, WriteErrorIsReported)
{
#ifdef _WIN32
  GTEST_SKIP() << "no /dev/full";
#endif
  // Every write to /dev/full fails for lack of space. Output this short may sit in a buffer until
  // the end, so the tool must also notice an error when the buffer is finally written out.
  ProgramResult r = mask({"socket:1"}, ">/dev/full");
  EXPECT_EQ(r.status, 1);
  // Standard error is not redirected, so the message still arrives.
  EXPECT_EQ(r.err, "cannot write the output: No space left on device\n");
}

} // namespace
