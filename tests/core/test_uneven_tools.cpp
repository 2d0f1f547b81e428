// The tools on unevenly described machines, through --fsys-root: the
// level-based locations select every processor, plixinfo tells what the
// tree leaves out, and a root without processors ends them with status 1.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <algorithm>
#include <string>
#include <vector>

#include "run_program.h"
#include "sysfs_fixture.h"
#include "tree_builder.h"
#include "uneven_machines.h"

namespace {

// The tools on such machines, through --fsys-root: the level-based
// locations select every processor, plixinfo tells what the tree leaves
// out, and a root without processors ends them with status 1.
TEST(UnevenMachines, Tools)
{
  const SysfsFixture hybrid(hybrid_low_power());
  MachineShape below_packages = two_nodes_three_caches();
  below_packages.numa_nodes = 4;
  below_packages.memory_nodes_kB = {65536};
  const SysfsFixture memory_node(below_packages);
  SysfsFixture bare(two_nodes_three_caches());
  bare.remove("sys");
  const std::string missing = bare.root() + "/missing";
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    std::string out; // the end of standard output
    std::string err;
    int status;
  } cases[] = {
      {"plixmask", {"--fsys-root", hybrid.root(), "core:0-"}, "000003ff\n", "", 0},
      {"plixmask", {"--fsys-root", hybrid.root(), "proc:0-"}, "000003ff\n", "", 0},
      {"plixmask", {"--fsys-root", hybrid.root(), "core:0.proc:1"}, "00000002\n", "", 0},
      {"plixmask", {"--fsys-root", hybrid.root(), "--proclist", "proc:2-4"}, "2,3,4\n", "", 0},
      {"plixmask", {"core:6-", "--fsys-root", hybrid.root()}, "00000300\n", "", 0},
      {"plixdistrib", {"--fsys-root", hybrid.root(), "3"}, "00000003\n0000000c\n000000f0\n", "", 0},
      {"plixinfo", {"--fsys-root", hybrid.root()}, "      P#9 00000200\n", "", 0},
      {"plixinfo",
       {"-v", "--fsys-root", hybrid.root()},
       "      P#9 00000200\ndropped every L3Cache: processors 00000300 are in none of them\n",
       "",
       0},
      {"plixinfo",
       {"--fsys-root", memory_node.root()},
       "          P#7 00000080\n  Node#4(64MB) UNKNOWN from System\n",
       "",
       0},
      {"plixinfo",
       {"-v", "--fsys-root", memory_node.root()},
       "          P#7 00000080\n  NUMANode#4(64MB) UNKNOWN from System\n",
       "",
       0},
      {"plixinfo", {"--fsys-root", bare.root()}, "", "no processor found below " + bare.root() + "\n", 1},
      {"plixmask",
       {"--fsys-root", bare.root(), "proc:0-"},
       "",
       "no processor found below " + bare.root() + "\n",
       1},
      {"plixdistrib",
       {"--fsys-root", bare.root(), "2"},
       "",
       "no processor found below " + bare.root() + "\n",
       1},
      {"plixinfo",
       {"--fsys-root", missing},
       "",
       "cannot read " + missing + ": No such file or directory\n",
       1},
      {"plixmask",
       {"proc:0", "--fsys-root", missing},
       "",
       "cannot read " + missing + ": No such file or directory\n",
       1},
  };
  for (const Case &c : cases) {
    std::string line = c.tool;
    for (const std::string &arg : c.args)
      line += " " + arg;
    SCOPED_TRACE(line);
    plix_test::ProgramResult r = plix_test::run_tool(c.tool, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_GE(r.out.size(), c.out.size());
    EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), c.out.size())), c.out) << r.out;
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    }
  }
}

} // namespace

#endif // !_WIN32
