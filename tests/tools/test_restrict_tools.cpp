// The tools on part of a machine: --restrict SET for plixinfo, plixmask,
// plixdistrib and plixbind, SET evaluated on the whole tree before the cut;
// and the isolated and offline processors as plixinfo shows them and as
// plixmask's isolated: selects them.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <filesystem>
#include <string>
#include <vector>

#include "sysfs_fixture.h"
#include "tool_environment.h"

using plix_test::MachineShape;
using plix_test::ProgramResult;
using plix_test::run_tool_in;

namespace {

namespace fs = std::filesystem;

const std::string kTwoSockets = "sockets:2 cores:4 procs:2";

size_t count(const std::string &text, const std::string &word)
{
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
    n++;
  return n;
}

TEST(RestrictTools, PlixinfoShowsThePart)
{
  const ProgramResult socket =
      run_tool_in("plixinfo", {"--synthetic", kTwoSockets, "--restrict", "socket:1"});
  EXPECT_EQ(socket.status, 0) << socket.err;
  EXPECT_EQ(count(socket.out, "Socket#"), 1u);
  EXPECT_EQ(count(socket.out, "Socket#1 0000ff00"), 1u);
  EXPECT_EQ(count(socket.out, "Core#"), 4u);
  EXPECT_EQ(socket.out.rfind("System(0KB) 0000ff00\n", 0), 0u);

  const ProgramResult two_cores = run_tool_in("plixinfo", {"--synthetic", kTwoSockets, "--restrict", "0x0f"});
  EXPECT_EQ(two_cores.out, "System(0KB) 0000000f\n"
                           "  Socket#0 0000000f\n"
                           "    Core#0 00000003\n"
                           "      P#0 00000001\n"
                           "      P#1 00000002\n"
                           "    Core#1 0000000c\n"
                           "      P#2 00000004\n"
                           "      P#3 00000008\n");
  // The logical indexes of the part start at 0.
  const ProgramResult json =
      run_tool_in("plixinfo", {"--synthetic", kTwoSockets, "--restrict", "socket:1", "--json"});
  EXPECT_NE(
      json.out.find("\"type\": \"Socket\",\n        \"depth\": 1,\n        \"logical_index\": 0,\n        "
                    "\"os_index\": 1"),
      std::string::npos)
      << json.out;
  // A synthetic description restricts nothing: its allowed part is all of it.
  EXPECT_EQ(run_tool_in("plixinfo", {"--synthetic", kTwoSockets, "--restrict", "allowed"}).out,
            run_tool_in("plixinfo", {"--synthetic", kTwoSockets}).out);
}

// The evaluation that follows a cut numbers the part from 0.
TEST(RestrictTools, PlixmaskAndPlixdistribOnThePart)
{
  struct Row {
    std::string name;
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {"plixmask", {"--restrict", "socket:1", "core:0"}, "00000300\n"},
      {"plixmask", {"core:0", "--restrict", "socket:1"}, "00000300\n"},
      {"plixmask", {"--restrict", "socket:1.core:1-2", "socket:0"}, "00003c00\n"},
      {"plixmask", {"--restrict", "0x00000ff0", "--proclist", "core:0-1"}, "4,5,6,7\n"},
      {"plixdistrib", {"--restrict", "socket:1", "2"}, "00000300\n00000c00\n"},
      {"plixdistrib", {"--restrict", "socket:0.core:3", "2"}, "00000040\n00000080\n"},
  };
  for (const Row &row : rows) {
    std::vector<std::string> args = {"--synthetic", kTwoSockets};
    args.insert(args.end(), row.args.begin(), row.args.end());
    SCOPED_TRACE(row.name + " " + row.args[0] + " " + row.args[1]);
    const ProgramResult r = run_tool_in(row.name, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, "");
  }
}

// A SET that selects nothing of the tree: a message and status 1, nothing
// shown.
TEST(RestrictTools, ASetOfNothingIsRefused)
{
  const char *sets[] = {"0x00ff0000", "socket:5", "~socket:0", "garbage"};
  for (const char *set : sets)
    for (const char *name : {"plixinfo", "plixmask", "plixdistrib"}) {
      SCOPED_TRACE(std::string(name) + " " + set);
      std::vector<std::string> args = {"--synthetic", kTwoSockets, "--restrict", set};
      if (std::string(name) == "plixdistrib")
        args.push_back("2");
      const ProgramResult r = run_tool_in(name, args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, std::string(name) + ": --restrict " + set + " selects no processor\n");
    }
  const ProgramResult missing = run_tool_in("plixinfo", {"--restrict"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("--restrict needs an argument\n", 0), 0u);
}

// plixbind's --rank shares and locations are taken within the part.
TEST(RestrictTools, PlixbindRanksAndLocationsOnThePart)
{
  MachineShape shape;
  shape.sockets = 2;
  shape.cores = 2;
  const plix_test::SysfsFixture fixture(shape);
  const ProgramResult location =
      run_tool_in("plixbind", {"-v", "--restrict", "socket:1", "core:0", "--", "true"}, fixture.root());
  EXPECT_EQ(location.status, 0) << location.err;
  EXPECT_EQ(location.err, "Will bind on cpu set 00000004\n");
  const ProgramResult rank =
      run_tool_in("plixbind", {"-v", "--restrict", "socket:1", "--rank", "core", "--", "true"},
                  fixture.root(), {{"PLIX_LOCAL_RANK", "1"}, {"PLIX_LOCAL_SIZE", "2"}});
  EXPECT_EQ(rank.status, 0) << rank.err;
  EXPECT_EQ(rank.err, "PLIX_LOCAL_RANK: local rank 1 of 2 at core, cpu set 00000008\n");
  // Nothing selected: the command does not start.
  const ProgramResult none =
      run_tool_in("plixbind", {"--restrict", "socket:7", "core:0", "--", "echo", "started"}, fixture.root());
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "plixbind: --restrict socket:7 selects no processor\n");
}

// A machine with processors 2-3 isolated and 8-15 offline, and a capture of
// it: plixinfo writes both lines after the tree, its document carries both,
// plixmask's isolated: selects 2-3.
TEST(RestrictTools, IsolatedAndOfflineProcessors)
{
  MachineShape shape;
  shape.sockets = 2;
  shape.cores = 8;
  shape.offline = {8, 9, 10, 11, 12, 13, 14, 15};
  shape.isolated = "2-3\n";
  const plix_test::SysfsFixture fixture(shape);
  const fs::path capture =
      fs::path(fixture.root()).parent_path() / (fs::path(fixture.root()).filename().string() + "-capture");
  fs::remove_all(capture);
  const ProgramResult captured = run_tool_in("plixinfo", {"--capture", capture.string()}, fixture.root());
  ASSERT_EQ(captured.status, 0) << captured.err;
  for (const std::string &root : {fixture.root(), capture.string()}) {
    SCOPED_TRACE(root);
    const ProgramResult text = run_tool_in("plixinfo", {}, root);
    const std::string tail = "isolated processors 2-3\noffline processors 8-15\n";
    ASSERT_GE(text.out.size(), tail.size());
    EXPECT_EQ(text.out.substr(text.out.size() - tail.size()), tail);
    const ProgramResult json = run_tool_in("plixinfo", {"--json"}, root);
    EXPECT_NE(json.out.find("\"isolated_cpuset\": \"0000000c\",\n  \"offline_cpuset\": \"0000ff00\","),
              std::string::npos)
        << json.out.substr(0, 400);
    EXPECT_EQ(run_tool_in("plixmask", {"isolated:"}, root).out, "0000000c\n");
    EXPECT_EQ(run_tool_in("plixmask", {"0xff", "~isolated:"}, root).out, "000000f3\n");
    // A part cuts them too.
    const ProgramResult part = run_tool_in("plixinfo", {"--restrict", "0x3"}, root);
    EXPECT_EQ(part.out.find("isolated processors"), std::string::npos);
    EXPECT_EQ(part.out.find("offline processors"), std::string::npos);
  }
  fs::remove_all(capture);
  // Neither line where the sets are empty.
  const ProgramResult plain = run_tool_in("plixinfo", {"--synthetic", kTwoSockets});
  EXPECT_EQ(plain.out.find(" processors "), std::string::npos);
}

} // namespace

#else

TEST(RestrictTools, NotOnWindows)
{
  GTEST_SKIP() << "the described machines are Linux kernel trees";
}

#endif
