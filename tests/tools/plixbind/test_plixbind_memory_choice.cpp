// plixbind's memory nodes by what they are (best:ATTR, tier:T) on machines
// with memory of several kinds, read through PLIX_FSYS_ROOT: the node -v
// names for the processors being bound, and the refusal when none can be
// chosen. The machines are not this one, so setting the policy itself is
// refused afterwards (reported, not fatal); what is checked is the choice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_machines.h"
#include "run_program.h"
#include "sysfs_fixture.h"

using plix_test::MachineShape;
using plix_test::ProgramOptions;
using plix_test::ProgramResult;
using plix_test::run_program;
using plix_test::SysfsFixture;
using plix_test::tool_path;

namespace {

#ifndef _WIN32
TEST(PlixbindMemoryChoice, NodesChosenForTheBoundSet)
{
  const SysfsFixture hbm(plix_test::hbm_two_sockets());
  const SysfsFixture cxl(plix_test::cxl_expander());
  const SysfsFixture pmem(plix_test::pmem_dax());
  struct Case {
    const SysfsFixture &machine;
    std::vector<std::string> args;
    const char *chosen; // the line -v writes
  } cases[] = {
      // Socket 1's HBM for bandwidth, its DRAM for latency and capacity.
      {hbm,
       {"--membind", "best:bandwidth", "0xf0"},
       "Chose node 3 for best:bandwidth of cpu set 000000f0 (200000 MB/s)"},
      {hbm,
       {"--membind", "best:bandwidth", "socket:1"},
       "Chose node 3 for best:bandwidth of cpu set 000000f0 (200000 MB/s)"},
      {hbm,
       {"--interleave", "best:latency", "0xf0"},
       "Chose node 1 for best:latency of cpu set 000000f0 (90 ns)"},
      {hbm,
       {"--preferred", "best:capacity", "0xf"},
       "Chose node 0 for best:capacity of cpu set 0000000f (67108864 kB)"},
      // One processor of socket 1 is covered by its HBM's initiators.
      {hbm,
       {"--single", "--membind", "best:bandwidth", "0xf0"},
       "Chose node 3 for best:bandwidth of cpu set 00000010 (200000 MB/s)"},
      {hbm, {"--membind", "tier:4", "0x1"}, "Chose nodes 0-3 for tier:4"},
      {hbm, {"--membind", "tier:5", "0x1"}, "Chose nodes none for tier:5"},
      // The expander is slower and larger.
      {cxl,
       {"--membind", "best:latency", "0xf"},
       "Chose node 0 for best:latency of cpu set 0000000f (90 ns)"},
      {cxl,
       {"--membind", "best:bandwidth", "0xf"},
       "Chose node 0 for best:bandwidth of cpu set 0000000f (100000 MB/s)"},
      {cxl,
       {"--membind", "best:capacity", "0xf"},
       "Chose node 1 for best:capacity of cpu set 0000000f (134217728 kB)"},
      {cxl, {"--membind", "tier:22", "0xf"}, "Chose node 1 for tier:22"},
      {pmem, {"--membind", "tier:22", "0xf"}, "Chose node 1 for tier:22"},
  };
  for (const Case &c : cases) {
    std::string trace;
    for (const std::string &arg : c.args)
      trace += arg + " ";
    SCOPED_TRACE(trace);
    std::vector<std::string> args = {"-v"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--", tool_path("plixbind"), "--version"});
    ProgramOptions options;
    options.env = {{"PLIX_FSYS_ROOT", c.machine.root()}};
    ProgramResult r = run_program(tool_path("plixbind"), args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string(c.chosen) + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("plixbind"), std::string::npos) << "the command did not start";
  }
}

// No node can be chosen: a set across both sockets, which no node's best
// initiators cover, or local nodes without figures that are more than one.
// Reported as a refused policy is: the command starts without one, or with
// --strict not at all.
TEST(PlixbindMemoryChoice, NoNodeToChoose)
{
  const SysfsFixture hbm(plix_test::hbm_two_sockets());
  const SysfsFixture superchip(plix_test::gpu_superchip());
  struct Case {
    const SysfsFixture &machine;
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {hbm,
       {"--membind", "best:bandwidth", "0xff"},
       "plix_get_best_memory_node bandwidth of cpu set 000000ff failed (errno 2 No such file or "
       "directory)\n"},
      {superchip,
       {"--interleave", "best:latency", "0xff"},
       "plix_get_best_memory_node latency of cpu set 000000ff failed (errno 2 No such file or directory)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    for (bool strict : {false, true}) {
      std::vector<std::string> args = c.args;
      if (strict)
        args.insert(args.begin(), "--strict");
      args.insert(args.end(), {"--", tool_path("plixbind"), "--version"});
      ProgramOptions options;
      options.env = {{"PLIX_FSYS_ROOT", c.machine.root()}};
      ProgramResult r = run_program(tool_path("plixbind"), args, options);
      EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
      EXPECT_EQ(r.status, strict ? 1 : 0);
      EXPECT_EQ(r.out.empty(), strict) << r.out;
    }
  }
}
#endif

} // namespace
