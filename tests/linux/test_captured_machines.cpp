// The kernel files of real machines, captured (tests/captures, one machine a
// file, in the format of MemorySysfs::from_capture): each loads into the
// tree it must give, and every socket, core and cache carries the kernel's
// own number of it, as the files of each of its processors say.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "linux/sysfs.h"
#include "memory_sysfs.h"
#include "read_file.h"
#include "tree_builder.h"

using plix_test::Context;
using plix_test::MemorySysfs;
using plix_test::read_file;

namespace {

namespace fs = std::filesystem;

const fs::path kCaptures = fs::path(PLIX_TEST_SOURCE_DIR) / "captures";

// The number in the capture's file, or -1 without the file.
long long number_in(const MemorySysfs &tree, const std::string &path)
{
  const std::string *text = tree.file(path);
  return text ? std::stoll(*text) : -1;
}

std::string cpu_dir(unsigned cpu)
{
  return "sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/";
}

// The id of processor cpu's data or unified cache of that level, -1 without one.
long long cache_id(const MemorySysfs &tree, unsigned cpu, unsigned level)
{
  for (unsigned index = 0;; index++) {
    const std::string dir = cpu_dir(cpu) + "cache/index" + std::to_string(index) + "/";
    const std::string *type = tree.file(dir + "type");
    if (!type)
      return -1;
    if (type->rfind("Instruction", 0) != 0 && number_in(tree, dir + "level") == level)
      return number_in(tree, dir + "id");
  }
}

// Whether a cache of processor cpu lies within cpu's core, by its thread_siblings.
bool core_own(const MemorySysfs &tree, plix_obj_t cache, unsigned cpu)
{
  const std::string *siblings = tree.file(cpu_dir(cpu) + "topology/thread_siblings");
  plix_cpuset_t core;
  return siblings && plix_linux_parse_mask(siblings->data(), siblings->size(), &core) == 0 &&
         plix_cpuset_isincluded(&cache->cpuset, &core);
}

// The number that the files of processor cpu give an object of this type; a
// core's own cache takes none, only one that cores share has the kernel's.
long long kernel_number(const MemorySysfs &tree, plix_obj_t obj, unsigned cpu)
{
  switch (obj->type) {
  case PLIX_OBJ_SOCKET:
    return number_in(tree, cpu_dir(cpu) + "topology/physical_package_id");
  case PLIX_OBJ_CORE:
    return number_in(tree, cpu_dir(cpu) + "topology/core_id");
  case PLIX_OBJ_CACHE:
    return core_own(tree, obj, cpu) ? -1 : cache_id(tree, cpu, obj->attr->cache.depth);
  default:
    return obj->os_index;
  }
}

// The levels and the root's facts that each capture must give.
const std::map<std::string, std::string> kExpected = {
    // A described machine, not a captured one: two sockets of four nodes
    // each (NPS4), threads numbered across the sockets, with the nodes'
    // distance files.
    {"amd-epyc-2s-nps4-described",
     "System{0-63} | Socket#0{0-15,32-47} Socket#1{16-31,48-63} | Node#0{0-3,32-35} Node#1{4-7,36-39} "
     "Node#2{8-11,40-43} Node#3{12-15,44-47} Node#4{16-19,48-51} Node#5{20-23,52-55} Node#6{24-27,56-59} "
     "Node#7{28-31,60-63} | L3#0{0-3,32-35} L3#1{4-7,36-39} L3#2{8-11,40-43} L3#3{12-15,44-47} "
     "L3#4{16-19,48-51} L3#5{20-23,52-55} L3#6{24-27,56-59} L3#7{28-31,60-63} | L2{0,32} L2{1,33} "
     "L2{2,34} L2{3,35} L2{4,36} L2{5,37} L2{6,38} L2{7,39} L2{8,40} L2{9,41} "
     "L2{10,42} L2{11,43} L2{12,44} L2{13,45} L2{14,46} L2{15,47} L2{16,48} "
     "L2{17,49} L2{18,50} L2{19,51} L2{20,52} L2{21,53} L2{22,54} L2{23,55} "
     "L2{24,56} L2{25,57} L2{26,58} L2{27,59} L2{28,60} L2{29,61} L2{30,62} "
     "L2{31,63} | L1{0,32} L1{1,33} L1{2,34} L1{3,35} L1{4,36} L1{5,37} L1{6,38} "
     "L1{7,39} L1{8,40} L1{9,41} L1{10,42} L1{11,43} L1{12,44} L1{13,45} L1{14,46} "
     "L1{15,47} L1{16,48} L1{17,49} L1{18,50} L1{19,51} L1{20,52} L1{21,53} "
     "L1{22,54} L1{23,55} L1{24,56} L1{25,57} L1{26,58} L1{27,59} L1{28,60} "
     "L1{29,61} L1{30,62} L1{31,63} | Core#0{0,32} Core#1{1,33} Core#2{2,34} Core#3{3,35} "
     "Core#4{4,36} Core#5{5,37} Core#6{6,38} Core#7{7,39} Core#8{8,40} Core#9{9,41} Core#10{10,42} "
     "Core#11{11,43} Core#12{12,44} Core#13{13,45} Core#14{14,46} Core#15{15,47} Core#0{16,48} "
     "Core#1{17,49} Core#2{18,50} Core#3{19,51} Core#4{20,52} Core#5{21,53} Core#6{22,54} Core#7{23,55} "
     "Core#8{24,56} Core#9{25,57} Core#10{26,58} Core#11{27,59} Core#12{28,60} Core#13{29,61} "
     "Core#14{30,62} Core#15{31,63} | P#0{0} P#32{32} P#1{1} P#33{33} P#2{2} P#34{34} P#3{3} P#35{35} "
     "P#4{4} P#36{36} P#5{5} P#37{37} P#6{6} P#38{38} P#7{7} P#39{39} P#8{8} P#40{40} P#9{9} P#41{41} "
     "P#10{10} P#42{42} P#11{11} P#43{43} P#12{12} P#44{44} P#13{13} P#45{45} P#14{14} P#46{46} P#15{15} "
     "P#47{47} P#16{16} P#48{48} P#17{17} P#49{49} P#18{18} P#50{50} P#19{19} P#51{51} P#20{20} P#52{52} "
     "P#21{21} P#53{53} P#22{22} P#54{54} P#23{23} P#55{55} P#24{24} P#56{56} P#25{25} P#57{57} P#26{26} "
     "P#58{58} P#27{27} P#59{59} P#28{28} P#60{60} P#29{29} P#61{61} P#30{30} P#62{62} P#31{31} P#63{63} "
     "|| System(500GB HP=0*2048kB  ) kinds 0"},
    {"vm-amd-epyc-15-vcpus",
     "System{0-14} | Node#0{0-14} | Socket#0{0-14} | L3#0{0-14} | "
     "L2{0} L2{1} L2{2} L2{3} L2{4} L2{5} L2{6} L2{7} L2{8} L2{9} L2{10} L2{11} "
     "L2{12} L2{13} L2{14} | "
     "L1{0} L1{1} L1{2} L1{3} L1{4} L1{5} L1{6} L1{7} L1{8} L1{9} L1{10} L1{11} "
     "L1{12} L1{13} L1{14} | "
     "Core#0{0} Core#1{1} Core#2{2} Core#3{3} Core#4{4} Core#5{5} Core#6{6} Core#7{7} Core#8{8} Core#9{9} "
     "Core#10{10} Core#11{11} Core#12{12} Core#13{13} Core#14{14} | "
     "P#0{0} P#1{1} P#2{2} P#3{3} P#4{4} P#5{5} P#6{6} P#7{7} P#8{8} P#9{9} P#10{10} P#11{11} P#12{12} "
     "P#13{13} P#14{14} || System(23GB HP=0*2048kB  ) kinds 0"},
};

TEST(CapturedMachines, TheKernelsNumbersAndFacts)
{
  ASSERT_TRUE(fs::is_directory(kCaptures)) << kCaptures;
  size_t seen = 0;
  for (const auto &entry : fs::directory_iterator(kCaptures)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    seen++;
    MemorySysfs tree = MemorySysfs::from_capture(read_file(entry.path()));
    plix_sysfs_source_s source = tree.source();
    Context ctx;
    ASSERT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
    EXPECT_TRUE(plix_test::loaded_consistently(ctx));
    plix_topology_check(ctx);

    for (unsigned d = 0; d < ctx->nb_levels; d++)
      for (unsigned i = 0; i < ctx->level_nbobjects[d]; i++) {
        plix_obj_t obj = ctx->levels[d][i];
        if (obj->type != PLIX_OBJ_SOCKET && obj->type != PLIX_OBJ_CORE && obj->type != PLIX_OBJ_CACHE)
          continue;
        for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++) {
          if (plix_cpuset_isset(&obj->cpuset, cpu)) {
            EXPECT_EQ(obj->os_index, kernel_number(tree, obj, cpu)) << plix_test::label(obj) << " P#" << cpu;
          }
        }
      }

    char root[256];
    plix_obj_snprintf(root, sizeof(root), ctx, plix_get_obj_by_depth(ctx, 0, 0), "#", 1);
    const std::string got =
        plix_test::levels(ctx) + " || " + root + " kinds " + std::to_string(plix_get_nbcpukinds(ctx));
    auto expected = kExpected.find(name);
    ASSERT_NE(expected, kExpected.end()) << "a capture without its expected tree: " << got;
    EXPECT_EQ(got, expected->second);
  }
  EXPECT_EQ(seen, kExpected.size());
}

} // namespace

#else

TEST(CapturedMachines, NotOnWindows)
{
  GTEST_SKIP() << "the captures are Linux kernel trees";
}

#endif
