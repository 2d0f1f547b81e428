// plixinfo's drawing, in-process, on described machines: where the boxes of
// what sits beside the children (devices) go, and that they leave the
// children's grid as it would be without them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "plixinfo/format.h"
#include "plixinfo/svg.h"
#include "device_machines.h"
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
#endif

} // namespace
