// plixinfo's options: the usage text, the errors of bad arguments, and
// write failures reported as failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "run_program.h"

using plix_test::ProgramResult;
using plix_test::run_program;
using plix_test::run_tool;
using plix_test::tool_path;

namespace {

// Runs the built plixinfo program as a child process and compares its exit status, standard output
// and standard error byte for byte with fixed texts. One test walks a table of argument lists,
// most of which describe a synthetic machine so that the expected tree doesn't depend on the host.
// The other, left out on Windows, points the output at places that refuse it. The usage text is
// shared by both outcomes: on standard output with status 0 when asked for, on standard error with
// status 1 after an argument error.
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

// One run of the tool; the three expected values are compared whole, so an empty string demands
// that nothing was written to that stream.
struct Case {
  const char *what;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

// Cases start separate processes, so no option or description carries over from one to the next.
TEST(PlixinfoTool, OptionsAndErrors)
{
  // The tree of "2 2": two cores of two processors each. The sets are hexadecimal masks with one
  // bit per processor, so Core#1 with P#2 and P#3 has 4 + 8 = c, and the root has 3 + c = f. The
  // -v case reuses this text from its first space on, because only the root's label differs there.
  const std::string tree22 = "System(0KB) 0000000f\n  Core#0 00000003\n    P#0 00000001\n    P#1 00000002\n"
                             "  Core#1 0000000c\n    P#2 00000004\n    P#3 00000008\n";
  // Order matters in several rows: --version wins over a later bad option, and an early bad
  // description does no harm when a good one follows. The oversized drawing keeps to 1024
  // processors, the most a description may have, by adding only levels of one child; its 17 * 1024
  // + 1 = 17409 objects then exceed the drawing's own limit of 16384.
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
    // These checks don't stop the test, so a wrong status still shows both streams, and the
    // remaining cases still run.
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
  // The tool's path becomes $0 and the other arguments "$@", so none of them is parsed again by
  // the shell. Only standard output goes to /dev/full, where writes fail for want of space; exec
  // makes the status the tool's own, and its message still arrives on standard error.
  ProgramResult text =
      run_program("sh", {"-c", "exec \"$0\" \"$@\" >/dev/full", tool_path("plixinfo"), "--synthetic", "2 2"});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err, "cannot write the output: No space left on device\n");

  // With "-" the drawing goes to the same full standard output, and the message speaks of the
  // output, not of a file.
  ProgramResult piped = run_program("sh", {"-c", "exec \"$0\" \"$@\" >/dev/full", tool_path("plixinfo"),
                                           "--synthetic", "2 2", "--svg", "-"});
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err, "cannot write the output: No space left on device\n");

  ProgramResult device = run_tool("plixinfo", {"--synthetic", "2 2", "--svg", "/dev/full"});
  EXPECT_EQ(device.status, 1);
  EXPECT_EQ(device.err, "cannot write /dev/full: No space left on device\n");
  // A missing device ends the test here, before the mode is read; the mode then shows that no
  // regular file has taken its place.
  struct stat st {};
  ASSERT_EQ(stat("/dev/full", &st), 0) << "the device was removed";
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  // A directory can't be opened for writing, so this fails earlier than the full device does, at
  // the opening.
  ProgramResult folder = run_tool("plixinfo", {"--synthetic", "2 2", "--svg", "/"});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "cannot write /: Is a directory\n");
}
#endif

} // namespace
