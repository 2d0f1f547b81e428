// plixinfo's drawing, in-process, on described machines: where the boxes of
// what sits beside the children (memory nodes without processors, devices)
// go, and that they leave the children's grid as it would be without them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "plixinfo/format.h"
#include "plixinfo/svg.h"
#include "device_machines.h"
#include "memory_machines.h"
#include "sysfs_fixture.h"
#include "tree_builder.h"

using plix_test::CacheType;
using plix_test::Context;
using plix_test::MachineShape;
using plix_test::SysfsFixture;

namespace {

#ifndef _WIN32
// The columns and rows of the core boxes inside the box of the first socket.
struct CoreGrid {
  size_t columns = 0, rows = 0;
};

CoreGrid core_grid(const plixinfo::Drawing &d)
{
  std::set<int64_t> xs, ys;
  plix_cpuset_t socket{};
  for (const plixinfo::Box &box : d.boxes)
    for (plix_obj_t obj : box.objs)
      if (obj->type == PLIX_OBJ_SOCKET && obj->os_index == 0)
        socket = obj->cpuset;
  for (const plixinfo::Box &box : d.boxes) {
    if (box.device || box.objs.empty())
      continue;
    for (plix_obj_t obj : box.objs)
      if (obj->type == PLIX_OBJ_CORE && plix_cpuset_isincluded(&obj->cpuset, &socket)) {
        xs.insert(box.x);
        ys.insert(box.y);
      }
  }
  return {xs.size(), ys.size()};
}

// A socket's cores make a grid of several columns whether or not caches lie
// between them, and whether or not the socket's box also holds a row of
// devices, which is wider than the cores' grid.
TEST(PlixinfoLayout, CoresInAGridBesideDevices)
{
  MachineShape cached = plix_test::gpu_node();
  cached.caches = {
      {1, CacheType::Data, 48, 1}, {2, CacheType::Unified, 1024, 1}, {3, CacheType::Unified, 32768, 0}};
  MachineShape bare = plix_test::gpu_node();
  bare.caches.clear();
  for (const MachineShape &shape : {bare, cached}) {
    SCOPED_TRACE(shape.caches.empty() ? "no caches" : "caches");
    const SysfsFixture fixture(shape);
    Context ctx;
    ASSERT_EQ(plix_topology_set_fsys_root(ctx, fixture.root().c_str()), 0);
    ASSERT_EQ(plix_topology_set_flags(ctx, PLIX_FLAGS_IO_DEVICES), 0);
    ASSERT_EQ(plix_topology_load(ctx), 0);
    const plixinfo::DevicesNear devices = plixinfo::devices_near(ctx);
    ASSERT_FALSE(devices.empty());
    const CoreGrid alone = core_grid(plixinfo::layout(plix_get_top_obj(ctx), false));
    const CoreGrid beside = core_grid(plixinfo::layout(plix_get_top_obj(ctx), false, nullptr, {}, &devices));
    EXPECT_GT(alone.columns, 1u);
    EXPECT_GT(alone.rows, 1u);
    EXPECT_EQ(beside.columns, alone.columns);
    EXPECT_EQ(beside.rows, alone.rows);
  }
}
bool inside(const plixinfo::Box &inner, const plixinfo::Box &outer)
{
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

bool disjoint(const plixinfo::Box &a, const plixinfo::Box &b)
{
  return a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
}

// Each node without processors is a box inside the box of the socket it is
// near, below the socket's children and before its devices, tinted by its kind.
TEST(PlixinfoLayout, MemoryNodesInsideTheirSocket)
{
  struct Case {
    const char *name;
    MachineShape shape;
    std::vector<std::pair<std::string, unsigned>> boxes; // label, socket
    const char *group;                                   // the SVG of one of them
  } cases[] = {
      {"flat-mode HBM",
       plix_test::hbm_two_sockets(),
       {{"Node#2(16GB) HBM tier 4", 0}, {"Node#3(16GB) HBM tier 4", 1}},
       "<g class=\"MemoryNode HBM\">"},
      {"a CXL expander", plix_test::cxl_expander(), {{"Node#1(128GB) CXL tier 22", 0}}, "fill=\"#b8dbe9\""},
      {"a CPU+GPU superchip",
       plix_test::gpu_superchip(),
       {{"Node#1(96GB) GPU tier 4", 0}},
       "fill=\"#f0b3b3\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const SysfsFixture fixture(c.shape);
    Context ctx;
    ASSERT_EQ(plix_topology_set_fsys_root(ctx, fixture.root().c_str()), 0);
    ASSERT_EQ(plix_topology_set_flags(ctx, PLIX_FLAGS_IO_DEVICES), 0);
    ASSERT_EQ(plix_topology_load(ctx), 0);
    const plixinfo::DevicesNear devices = plixinfo::devices_near(ctx);
    const plixinfo::MemoryNear memory = plixinfo::memory_near(ctx);
    const plixinfo::Drawing d =
        plixinfo::layout(plix_get_top_obj(ctx), false, nullptr, {}, &devices, &memory);
    ASSERT_FALSE(d.boxes.empty());
    size_t found = 0;
    for (const auto &[label, socket] : c.boxes) {
      SCOPED_TRACE(label);
      for (const plixinfo::Box &outer : d.boxes) {
        bool holds_socket = false;
        for (plix_obj_t obj : outer.objs)
          holds_socket |= obj->type == PLIX_OBJ_SOCKET && obj->os_index == static_cast<int>(socket);
        if (!holds_socket)
          continue;
        for (size_t k = 0; k < outer.devices.size(); k++) {
          const plixinfo::Box &box = d.boxes[outer.devices[k]];
          if (!box.memory || box.labels[0] != label)
            continue;
          found++;
          EXPECT_TRUE(inside(box, outer));
          for (size_t child : outer.children)
            EXPECT_TRUE(disjoint(box, d.boxes[child]));
          // The memory nodes come first in the row.
          for (size_t j = 0; j < k; j++)
            EXPECT_TRUE(d.boxes[outer.devices[j]].memory);
        }
      }
    }
    EXPECT_EQ(found, c.boxes.size());
    EXPECT_NE(plixinfo::svg(d).find(c.group), std::string::npos);
  }
}
#endif

} // namespace
