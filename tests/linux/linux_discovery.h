// What the tests of the Linux discovery share: the kernel's directories,
// two described machines, and loads of a tree on disk or in memory that
// check every invariant of a load.
#pragma once

#ifndef _WIN32
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linux/sysfs.h"
#include "memory_sysfs.h"
#include "sysfs_fixture.h"
#include "tree_builder.h"

using plix_test::CacheShape;
using plix_test::CacheType;
using plix_test::Context;
using plix_test::MachineShape;
using plix_test::MemorySysfs;
using plix_test::SysfsFixture;

inline const std::string kCpu = "sys/devices/system/cpu/";
inline const std::string kNode = "sys/devices/system/node/";

// The machine of the plixmask worked example: 2 sockets, 2 cores, 2 threads, no NUMA node.
inline MachineShape two_by_two_by_two()
{
  MachineShape shape;
  shape.sockets = 2;
  shape.cores = 2;
  shape.threads = 2;
  return shape;
}

// One socket of two cores of two threads: L1d, L1i, L2 per core, L3 shared; one node.
inline MachineShape small_cached()
{
  MachineShape shape;
  shape.cores = 2;
  shape.threads = 2;
  shape.numa_nodes = 1;
  shape.node_memory_kB = 8388608;
  shape.caches = {{1, CacheType::Data, 32, 1},
                  {1, CacheType::Instruction, 32, 1},
                  {2, CacheType::Unified, 256, 1},
                  {3, CacheType::Unified, 4096, 0}};
  return shape;
}

const char kSmallCachedLevels[] =
    "System{0-3} | Node#0{0-3} | Socket#0{0-3} | L3#0{0-3} | L2{0-1} L2{2-3} | L1{0-1} L1{2-3} | "
    "Core#0{0-1} Core#1{2-3} | P#0{0} P#1{1} P#2{2} P#3{3}";

// Loads the tree below root into ctx and checks every invariant of a load,
// the library's checker included: whatever the files lost, each type keeps
// one level.
inline void load_root(Context &ctx, const std::string &root)
{
  ASSERT_EQ(plix_topology_set_fsys_root(ctx, root.c_str()), 0);
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_TRUE(plix_test::loaded_consistently(ctx));
  plix_topology_check(ctx);
}

inline std::string load_levels(const SysfsFixture &fixture)
{
  Context ctx;
  load_root(ctx, fixture.root());
  return plix_test::levels(ctx);
}

inline std::vector<plix_obj_t> objs_of(plix_topology_t topology, plix_obj_type_t type,
                                       unsigned cache_depth = 0)
{
  std::vector<plix_obj_t> out;
  for (unsigned d = 0; d < topology->nb_levels; d++)
    for (unsigned i = 0; i < topology->level_nbobjects[d]; i++) {
      plix_obj_t obj = topology->levels[d][i];
      if (obj->type == type && (type != PLIX_OBJ_CACHE || obj->attr->cache.depth == cache_depth))
        out.push_back(obj);
    }
  return out;
}

// Loads the tree through the seam and checks every invariant of a load.
inline std::string load_levels(MemorySysfs &memory)
{
  plix_sysfs_source_s source = memory.source();
  Context ctx;
  EXPECT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
  EXPECT_TRUE(plix_test::loaded_consistently(ctx));
  plix_topology_check(ctx);
  return plix_test::levels(ctx);
}

#endif // !_WIN32
