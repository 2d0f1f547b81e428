// plixdistrib driven as a program: lines, streams, statuses and usage bytes.
#include <gtest/gtest.h>

#include <topology.h>
#include <topology/helper.h>

#include <string>
#include <vector>

#include "run_program.h"

using plix_test::ProgramResult;
using plix_test::run_program;
using plix_test::run_tool;
using plix_test::tool_path;

namespace {

// The tests run plixdistrib as a program and compare its status, standard output and standard
// error, kept apart, with what is expected. Small cases are written out by hand in tables of Case
// rows. For large counts the expected text comes from expected_lines, which calls the library
// in-process on the same synthetic tree, so tool and library must agree line for line. The last
// tests use the real machine and an output that can not be written. This usage text is compared
// byte for byte, tabs included, and must change together with the tool's.
const std::string kUsage =
    "Usage: plixdistrib [options] number\n"
    "Options:\n"
    "   -v\t\t\tverbose messages\n"
    "   --synthetic \"2 2\"\tsimulate a fake hierarchy\n"
    "   --fsys-root DIR\tread the kernel's files below DIR instead of /\n"
    "   --input FILE\t\tread the topology from a JSON document (- for standard input)\n"
    "   --restrict SET\tcut the topology to SET: a CPU set, a location, or allowed\n"
    "   --at TYPE\t\tspread the items over the objects of TYPE, or near the devices of a kind\n"
    "   --cover\t\tcut the processors into number sets that cover them, whole cores first\n"
    "   --version\t\tshow the versions of the tool and of the library\n"
    "   --whole-system\tdistribute over the whole machine, not only the processors this process may use\n";

// One run of the tool: the arguments after its name, then the exact status and streams. The member
// what only labels a failure.
struct Case {
  const char *what;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

// Two sockets of two cores of two processors: processors 0-7.
const std::string k222 = "2 2 2";

// The stream that carries the usage text is part of what is checked. Help prints it on standard
// output with status 0. An option such as --synthetic that lacks its two following words also
// prints it on standard output, but with status 1. Other misuse, such as --at without a type or an
// unknown option, sends it to standard error. Words after -- are ignored, so a number there does
// not count.
TEST(PlixdistribTool, OutputsStreamsAndStatuses)
{
  // Items are halved down the tree, the first child taking the odd one. Five items on 2 2 2 split
  // into 3 and 2: the first half gives its cores 2 and 1 items, hence 01, 02 and 0c, and the
  // second gives 30 and c0. With --at the objects are taken in turn, so item 3 of 5 gets the first
  // L2 again. With --cover, 3 items over 16 cores get 6, 5 and 5 cores; 6 items over 4 cores keep
  // two cores whole and cut the other two into four processors.
  const Case cases[] = {
      {"road of one request", {"--synthetic", "2 2", "3"}, 0, "00000001\n00000002\n0000000c\n", ""},
      {"one item gets the whole machine", {"--synthetic", k222, "1"}, 0, "000000ff\n", ""},
      {"two items", {"--synthetic", k222, "2"}, 0, "0000000f\n000000f0\n", ""},
      {"three items", {"--synthetic", k222, "3"}, 0, "00000003\n0000000c\n000000f0\n", ""},
      {"five items", {"--synthetic", k222, "5"}, 0, "00000001\n00000002\n0000000c\n00000030\n000000c0\n", ""},
      {"more items than processors repeat leaf sets",
       {"--synthetic", k222, "10"},
       0,
       "00000001\n00000001\n00000002\n00000004\n00000008\n00000010\n00000010\n00000020\n00000040\n00000080\n",
       ""},
      {"one item per leaf", {"--synthetic", "2 2", "4"}, 0, "00000001\n00000002\n00000004\n00000008\n", ""},
      {"zero items print nothing", {"--synthetic", k222, "0"}, 0, "", ""},
      {"a word without digits reads as zero", {"--synthetic", k222, "abc"}, 0, "", ""},
      {"conversion stops at the first non-digit",
       {"--synthetic", k222, "2xyz"},
       0,
       "0000000f\n000000f0\n",
       ""},
      {"leading blank and plus sign", {"--synthetic", k222, " +2"}, 0, "0000000f\n000000f0\n", ""},
      {"-v before the number",
       {"-v", "--synthetic", k222, "3"},
       0,
       "00000003\n0000000c\n000000f0\n",
       "distributing 3\n"},
      {"-v after the number",
       {"--synthetic", k222, "3", "-v"},
       0,
       "00000003\n0000000c\n000000f0\n",
       "distributing 3\n"},
      {"-v after -- is ignored",
       {"--synthetic", k222, "3", "--", "-v"},
       0,
       "00000003\n0000000c\n000000f0\n",
       ""},
      {"the number after -- is ignored",
       {"--synthetic", "2 2", "4", "--", "5"},
       0,
       "00000001\n00000002\n00000004\n00000008\n",
       ""},
      {"--synthetic after the number lacks a second argument", {"4", "--synthetic", "2 2"}, 1, kUsage, ""},
      {"--synthetic alone", {"--synthetic"}, 1, kUsage, ""},
      {"--synthetic may be followed by --", {"--synthetic", k222, "--"}, 1, "", "need a number\n" + kUsage},
      {"--at core: a core per item",
       {"--synthetic", k222, "--at", "core", "3"},
       0,
       "00000003\n0000000c\n00000030\n",
       ""},
      {"--at L2: the caches in turn",
       {"--synthetic", k222, "--at", "L2", "5"},
       0,
       "0000000f\n000000f0\n0000000f\n000000f0\n0000000f\n",
       ""},
      {"--at socket",
       {"--synthetic", "sockets:2 cores:2 procs:2", "--at", "socket", "3"},
       0,
       "0000000f\n000000f0\n0000000f\n",
       ""},
      {"--at proc, after the number",
       {"--synthetic", "2 2", "2", "--at", "proc"},
       0,
       "00000001\n00000002\n",
       ""},
      {"--at node on a machine of one node",
       {"--synthetic", "nodes:1 cores:2 procs:1", "--at", "node", "2"},
       0,
       "00000003\n00000003\n",
       ""},
      {"--at with 0 items", {"--synthetic", k222, "--at", "core", "0"}, 0, "", ""},
      {"--at a type the topology lacks",
       {"--synthetic", k222, "--at", "socket", "2"},
       1,
       "",
       "plixdistrib: --at socket: the topology has 0 sockets\n"},
      {"--at a cache level the topology lacks",
       {"--synthetic", k222, "--at", "L3", "2"},
       1,
       "",
       "plixdistrib: --at L3: the topology has 0 L3 caches\n"},
      {"--at an unknown type",
       {"--at", "cores", "2"},
       1,
       "",
       "plixdistrib: unknown type \"cores\" for --at "
       "(socket, node, core, proc, a cache level such as L3, or a device kind: gpu, network, storage, "
       "fabric, accelerator)\n"},
      {"--at a number is no type",
       {"--at", "2"},
       1,
       "",
       "plixdistrib: unknown type \"2\" for --at (socket, node, core, proc, a cache level such as L3, or a "
       "device kind: gpu, network, storage, fabric, accelerator)\n"},
      {"--at without a type", {"2", "--at"}, 1, "", kUsage},
      {"--cover: runs of whole cores, the larger first",
       {"--synthetic", "sockets:2 cores:8 procs:2", "--cover", "3"},
       0,
       "00000fff\n003ff000\nffc00000\n",
       ""},
      {"--cover after the number",
       {"--synthetic", k222, "3", "--cover"},
       0,
       "0000000f\n00000030\n000000c0\n",
       ""},
      {"--cover: more items than cores cut the processors",
       {"--synthetic", k222, "--cover", "6"},
       0,
       "00000003\n0000000c\n00000010\n00000020\n00000040\n00000080\n",
       ""},
      {"--cover: more items than processors take them in turn",
       {"--synthetic", k222, "--cover", "10"},
       0,
       "00000001\n00000002\n00000004\n00000008\n00000010\n00000020\n00000040\n00000080\n00000001\n00000002\n",
       ""},
      {"--cover without cores",
       {"--synthetic", "sockets:2 procs:2", "--cover", "3"},
       0,
       "00000003\n00000004\n00000008\n",
       ""},
      {"--cover with 0 items", {"--synthetic", k222, "--cover", "0"}, 0, "", ""},
      {"--cover without a number", {"--cover"}, 1, "", "need a number\n" + kUsage},
      {"--cover with --at", {"--synthetic", k222, "--cover", "--at", "core", "3"}, 1, "", kUsage},
      {"--at with --cover", {"--at", "core", "3", "--cover"}, 1, "", kUsage},
      {"--help", {"--help"}, 0, kUsage, ""},
      {"--help after a number", {"3", "--help"}, 0, kUsage, ""},
      {"--help after --synthetic", {"--synthetic", k222, "--help"}, 0, kUsage, ""},
      {"--help after -- is ignored", {"--", "--help"}, 1, "", "need a number\n" + kUsage},
      {"-h is --help", {"-h"}, 0, kUsage, ""},
      {"--version", {"--version"}, 0, "plixdistrib 0.1.0 (libplix API 0x00010000)\n", ""},
      {"--version after a number", {"3", "--version"}, 0, "plixdistrib 0.1.0 (libplix API 0x00010000)\n", ""},
      // A refused description never hands out this machine's sets.
      {"a refused description",
       {"--synthetic", "garbage", "3"},
       1,
       "",
       "synthetic string doesn't have a `:' after object type at 'garbage'\n"},
      {"a description of too many processors",
       {"--synthetic", "2048", "3"},
       1,
       "",
       "synthetic string has more than 1024 processors\n"},
      {"-v and a refused description",
       {"-v", "--synthetic", "0 2", "3"},
       1,
       "",
       "distributing 3\nsynthetic string can not have a level of 0 objects\n"},
      {"--fsys-root after the number lacks a second argument", {"4", "--fsys-root", "/"}, 1, kUsage, ""},
      {"no argument", {}, 1, "", "need a number\n" + kUsage},
      {"only --", {"--"}, 1, "", "need a number\n" + kUsage},
      {"-- before the number", {"--", "4"}, 1, "", "need a number\n" + kUsage},
      {"two numbers", {"4", "5"}, 1, "", "duplicate number\n" + kUsage},
      {"two numbers, the first without digits", {"x", "5"}, 1, "", "duplicate number\n" + kUsage},
      {"unrecognised option", {"--bogus", "4"}, 1, "", kUsage},
      {"a lone dash", {"-", "4"}, 1, "", kUsage},
      {"options match whole arguments only", {"-vv", "4"}, 1, "", kUsage},
      {"an option before a bad one still ends it", {"-v", "-x"}, 1, "", kUsage},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The checks below are EXPECT and not ASSERT, so one wrong row does not hide the rows after
    // it.
    ProgramResult r = run_tool("plixdistrib", c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// Numbers outside what the tool can hand to plix_distribute are refused with
// one line and status 1, before any topology work and without output.
TEST(PlixdistribTool, RefusesNegativeAndHugeNumbers)
{
  // The limits follow from the int count that plix_distribute takes: 0 to 2147483647.
  const std::string negative = "the number of items can not be negative\n";
  const std::string huge = "the number of items can not exceed 2147483647\n";
  // The blank before the minus keeps the word from beginning with a dash, the mark of an option.
  // The duplicate check comes before the range check, so " -1" followed by 5 is reported as two
  // numbers. The range check comes before the -v line, so nothing is announced. A number too long
  // for 64 bits must still be refused by its sign: negative below zero, huge above.
  const Case cases[] = {
      {"negative after a blank", {"--synthetic", k222, " -3"}, 1, "", negative},
      {"negative with -v announces nothing", {"-v", "--synthetic", k222, " -3"}, 1, "", negative},
      // " -1" would otherwise look like "no number yet".
      {"a second number after -1", {" -1", "5"}, 1, "", "duplicate number\n" + kUsage},
      {"-1 alone", {" -1"}, 1, "", negative},
      {"10^12", {"--synthetic", k222, "1000000000000"}, 1, "", huge},
      {"one past INT_MAX", {"--synthetic", k222, "2147483648"}, 1, "", huge},
      {"beyond 64 bits", {"--synthetic", k222, "99999999999999999999999999"}, 1, "", huge},
      {"beyond 64 bits, negative", {"--synthetic", k222, " -99999999999999999999999999"}, 1, "", negative},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ProgramResult r = run_tool("plixdistrib", c.args);
    EXPECT_EQ(r.status, c.status);
    // Each row expects this to be empty: a refused number must not leave part of a distribution
    // behind.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// The expected lines from plix_distribute (plix_partition with cover)
// itself on the same synthetic tree.
std::string expected_lines(const std::string &description, int n, bool cover = false)
{
  plix_topology_t topology = nullptr;
  // ASSERT can not be used here, since it returns without a value and this function returns a
  // string. A failed call is therefore recorded and the function goes on.
  EXPECT_EQ(plix_topology_init(&topology), 0);
  // The description has to be set between init and load, because load builds the tree from it.
  EXPECT_EQ(plix_topology_set_synthetic(topology, description.c_str()), 0);
  EXPECT_EQ(plix_topology_load(topology), 0);
  // One set per item. The count must not be negative, as the cast would turn it into a huge size.
  std::vector<plix_cpuset_t> sets(static_cast<size_t>(n));
  // The same choice as the tool's --cover option. Only plix_partition returns a status to check;
  // both calls start from the root and fill the sets in item order.
  if (cover)
    EXPECT_EQ(plix_partition(topology, plix_get_top_obj(topology), sets.data(), static_cast<unsigned>(n)), 0);
  else
    plix_distribute(topology, plix_get_top_obj(topology), sets.data(), n);
  std::string text;
  // The extra byte leaves room for the terminating null after the longest set.
  char line[PLIX_CPUSET_STRING_LENGTH + 1];
  for (const plix_cpuset_t &set : sets) {
    plix_cpuset_snprintf(line, sizeof line, &set);
    text += line;
    // The tool ends each line with a newline, the last one included, so the text here must as
    // well.
    text += '\n';
  }
  // The sets were written into the vector and are already text, so nothing below needs the
  // topology.
  plix_topology_destroy(topology);
  return text;
}

// Large counts are written in batches of subtrees: the lines must be the
// ones plix_distribute gives for the whole count, in the same order.
TEST(PlixdistribTool, LargeCountsMatchOneDistribution)
{
  struct Large {
    const char *description;
    int n;
  };
  // The counts are mostly no multiple of the number of leaves, so the uneven split shows up:
  // 123457 items over the 240 leaves of 2 3 4 5 2 are 514 each and 97 left over. 2048 and 2049 lie
  // on both sides of a power of two. The description 1 has a single leaf, which must be repeated
  // for all 40000 items.
  const Large cases[] = {
      {"2 2 2", 2048}, {"2 2 2", 2049}, {"2 2 2", 100003},     {"3 5", 70001},
      {"7", 50000},    {"1", 40000},    {"2 3 4 5 2", 123457}, {"sockets:4 cores:16 procs:16", 65537},
  };
  for (const Large &c : cases) {
    SCOPED_TRACE(std::string(c.description) + " with " + std::to_string(c.n) + " items");
    // The number goes last, since --synthetic needs a word after its description.
    ProgramResult r = run_tool("plixdistrib", {"--synthetic", c.description, std::to_string(c.n)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string expected = expected_lines(c.description, c.n);
    // The sizes are compared first, so a failure shows whether lines are missing or only differ.
    EXPECT_EQ(r.out.size(), expected.size());
    // EXPECT_TRUE on the comparison reports just false. EXPECT_EQ would print both texts, which
    // here run to as many as 123457 lines.
    EXPECT_TRUE(r.out == expected);
  }
}

// --cover hands out at most one round of sets, one per processor, and
// repeats it: the lines must be plix_partition's for the whole count.
TEST(PlixdistribTool, LargeCoverCountsMatchOnePartition)
{
  struct Large {
    const char *description;
    int n;
  };
  // The tree 2 2 2 has 8 processors, so 7 stays below one round and 9 starts a second. 100003 is
  // 12500 rounds and 3 more lines, which ends the output inside a round. The larger tree has 1024
  // processors: 1000 is under a round, 1024 is exactly one, and 65537 is 64 rounds and one line.
  const Large cases[] = {
      {"2 2 2", 7},
      {"2 2 2", 9},
      {"2 2 2", 100003},
      {"sockets:4 cores:16 procs:16", 1000},
      {"sockets:4 cores:16 procs:16", 1024},
      {"sockets:4 cores:16 procs:16", 65537},
  };
  for (const Large &c : cases) {
    SCOPED_TRACE(std::string(c.description) + " with " + std::to_string(c.n) + " items");
    ProgramResult r = run_tool("plixdistrib", {"--synthetic", c.description, "--cover", std::to_string(c.n)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The last argument selects plix_partition, which must itself repeat its sets past one per
    // processor for the texts to match.
    const std::string expected = expected_lines(c.description, c.n, true);
    EXPECT_EQ(r.out.size(), expected.size());
    EXPECT_TRUE(r.out == expected);
  }
}

// The machine's own topology: one line per item, each a set the machine has.
TEST(PlixdistribTool, MachineTopology)
{
  // Without --synthetic the tool reads the machine it runs on. The sets differ from one machine to
  // another, so the lines are counted.
  ProgramResult r = run_tool("plixdistrib", {"3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  size_t lines = 0;
  for (char c : r.out)
    lines += c == '\n';
  EXPECT_EQ(lines, 3u);
}

#ifndef _WIN32
// A failed write is a failure, not a silent success.
TEST(PlixdistribTool, WriteErrorIsReported)
{
  // The shell takes the word after the script as $0, here the tool's path, and the rest as $@.
  // With exec the tool replaces the shell, so the status is the tool's own. On Linux a write to
  // /dev/full fails with ENOSPC, whose text ends the expected message.
  ProgramResult r = run_program(
      "sh", {"-c", "exec \"$0\" \"$@\" >/dev/full", tool_path("plixdistrib"), "--synthetic", "2 2", "3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cannot write the output: No space left on device\n");
}
#endif

} // namespace
