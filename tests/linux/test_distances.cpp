// Node distances from the kernel's nodeK/distance files: the matrix as the
// files give it, or none at all when a row is missing or garbage, never a
// failed load; not read when the load is for processors only; and copied by
// a capture, so that its replay has them.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "linux/distances.h"
#include "memory_sysfs.h"
#include "read_file.h"
#include "sysfs_fixture.h"
#include "tree_builder.h"

using plix_test::Context;
using plix_test::MemorySysfs;
using plix_test::read_file;

namespace {

namespace fs = std::filesystem;

const std::string kCapture = std::string(PLIX_TEST_SOURCE_DIR) + "/captures/amd-epyc-2s-nps4-described";

std::string node_file(unsigned node)
{
  return "sys/devices/system/node/node" + std::to_string(node) + "/distance";
}

// The matrix the context holds, row after row, "" without one.
std::string matrix(plix_topology_t topology)
{
  std::string out;
  for (unsigned from = 0; from < 8; from++) {
    if (plix_get_node_distance(topology, from, from) < 0)
      continue;
    for (unsigned to = 0; to < 8; to++)
      out += (to ? " " : "") + std::to_string(plix_get_node_distance(topology, from, to));
    out += "\n";
  }
  return out;
}

// The matrix that the capture's files give, as its rows.
std::string capture_rows(const MemorySysfs &tree)
{
  std::string out;
  for (unsigned node = 0; node < 8; node++) {
    std::string row = *tree.file(node_file(node));
    while (!row.empty() && row.back() == '\n')
      row.pop_back();
    out += row + "\n";
  }
  return out;
}

TEST(Distances, RowText)
{
  struct Case {
    const char *text;
    unsigned n;
    std::vector<int> row; // empty: refused
  } cases[] = {
      {"10 21\n", 2, {10, 21}},
      {"10\t21  32", 3, {10, 21, 32}},
      {"10", 1, {10}},
      {"255 10", 2, {255, 10}},
      {"2147483647 10", 2, {2147483647, 10}},
      {"10 21", 3, {}},         // too few
      {"10 21 32", 2, {}},      // too many
      {"10,21", 2, {}},         // not blank-separated
      {" 10 21", 2, {}},        // blank first
      {"10 0", 2, {}},          // no distance is 0
      {"10 -21", 2, {}},        // nor negative
      {"10 2147483648", 2, {}}, // past an int
      {"10 99999999999999999999999", 2, {}},
      {"10 2x", 2, {}},
      {"", 1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<int> row(c.n, -7);
    const int ret = plix__linux_parse_distance_row(c.text, strlen(c.text), c.n, row.data());
    if (c.row.empty()) {
      EXPECT_EQ(ret, -1);
    } else {
      EXPECT_EQ(ret, 0);
      EXPECT_EQ(row, c.row);
    }
  }
}

// The capture's own files, then each way a file can be wrong: the load
// keeps its processors and nodes and loses the matrix alone.
TEST(Distances, FromTheFilesOrNotAtAll)
{
  struct Case {
    const char *name;
    unsigned node;       // the file changed
    bool remove;         // else its content becomes:
    std::string content; // "" with kept: the file as it is
    bool kept;
  } cases[] = {
      {"the capture's files", 0, false, "", true},
      {"a missing row", 3, true, "", false},
      {"a row too short", 5, false, "32 32 32 32 11 10 12\n", false},
      {"a row too long", 0, false, "10 11 12 12 32 32 32 32 40\n", false},
      {"garbage", 7, false, "\x01\xff garbage\n", false},
      {"an empty file", 1, false, "", false},
      {"a file larger than any row", 2, false, std::string(PLIX_SYSFS_FILE_MAX, '1'), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemorySysfs tree = MemorySysfs::from_capture(read_file(kCapture));
    const std::string expected = capture_rows(tree);
    if (c.remove)
      tree.remove(node_file(c.node));
    else if (!c.kept)
      tree.write(node_file(c.node), c.content);
    plix_sysfs_source_s source = tree.source();
    Context ctx;
    ASSERT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
    EXPECT_EQ(plix_get_depth_nbobjs(ctx, plix_get_type_depth(ctx, PLIX_OBJ_NODE)), 8u);
    EXPECT_EQ(plix_get_depth_nbobjs(ctx, plix_get_type_depth(ctx, PLIX_OBJ_PROC)), 64u);
    EXPECT_EQ(matrix(ctx), c.kept ? expected : "");
  }
}

// Reading what it would not use, for each load that does not use it.
TEST(Distances, NotReadWhenNotWanted)
{
  struct Case {
    const char *name;
    unsigned long flags;
    bool ignore_nodes;
    bool read;
  } cases[] = {
      {"a whole load", 0, false, true},
      {"processors only", PLIX_FLAGS_PROCESSORS_ONLY, false, false},
      {"without nodes", 0, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemorySysfs tree = MemorySysfs::from_capture(read_file(kCapture));
    tree.record_reads();
    plix_sysfs_source_s source = tree.source();
    Context ctx;
    plix_topology_set_flags(ctx, c.flags);
    if (c.ignore_nodes)
      plix_topology_ignore_type(ctx, PLIX_OBJ_NODE);
    ASSERT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
    size_t distance_reads = 0;
    for (const std::string &path : tree.reads())
      distance_reads += path.ends_with("/distance");
    EXPECT_EQ(distance_reads, c.read ? 8u : 0u);
    EXPECT_EQ(plix_get_node_distance(ctx, 0, 4), c.read ? 32 : -1);
  }
}

// A capture copies the distance files, so that loading from it gives them.
TEST(Distances, CapturedAndReplayed)
{
  plix_test::MachineShape shape;
  shape.sockets = 2;
  shape.cores = 2;
  shape.numa_nodes = 2;
  plix_test::SysfsFixture machine(shape);
  machine.write(node_file(0), "10 20\n");
  machine.write(node_file(1), "20 10\n");
  const fs::path capture =
      fs::path(machine.root()).parent_path() / (fs::path(machine.root()).filename().string() + "-capture");
  fs::remove_all(capture);
  {
    Context ctx;
    ASSERT_EQ(plix_topology_set_fsys_root(ctx, machine.root().c_str()), 0);
    ASSERT_EQ(plix_topology_set_capture_dir(ctx, capture.c_str()), 0);
    ASSERT_EQ(plix_topology_load(ctx), 0);
    EXPECT_EQ(plix_get_node_distance(ctx, 1, 0), 20);
  }
  EXPECT_EQ(read_file((capture / node_file(1)).string()), "20 10\n");
  Context replay;
  ASSERT_EQ(plix_topology_set_fsys_root(replay, capture.c_str()), 0);
  ASSERT_EQ(plix_topology_load(replay), 0);
  EXPECT_EQ(plix_get_node_distance(replay, 0, 1), 20);
  EXPECT_EQ(plix_get_node_distance(replay, 1, 1), 10);
  fs::remove_all(capture);
}

} // namespace

#else

TEST(Distances, NotOnWindows)
{
  GTEST_SKIP() << "the distance files are Linux's";
}

#endif
