// Processor-relationship records turned into objects: the mapping that every
// platform's discovery goes through, and on Windows the discovery loop over
// the system service (fed here by fake services) and the binding hooks.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "windows/records.h"
#include "tree_builder.h"

#ifdef _WIN32
#include <windows.h>
#endif

using plix_test::Context;

namespace {

plix_win_slpi_s core(uintptr_t mask)
{
  plix_win_slpi_s r{};
  r.ProcessorMask = mask;
  r.Relationship = PLIX_WIN_RELATION_PROCESSOR_CORE;
  return r;
}

plix_win_slpi_s cache(uintptr_t mask, unsigned level, uint32_t size, plix_win_cache_type_t type)
{
  plix_win_slpi_s r{};
  r.ProcessorMask = mask;
  r.Relationship = PLIX_WIN_RELATION_CACHE;
  r.u.Cache.Level = static_cast<uint8_t>(level);
  r.u.Cache.Associativity = 8;
  r.u.Cache.LineSize = 64;
  r.u.Cache.Size = size;
  r.u.Cache.Type = type;
  return r;
}

plix_win_slpi_s relation(uintptr_t mask, int relationship, uint32_t node_number = 0)
{
  plix_win_slpi_s r{};
  r.ProcessorMask = mask;
  // The relationship comes as an int so that a case can pass a number that has no enumerator, such
  // as 9.
  r.Relationship = static_cast<plix_win_relationship_t>(relationship);
  if (relationship == PLIX_WIN_RELATION_NUMA_NODE)
    r.u.NumaNode.NodeNumber = node_number;
  return r;
}

// One package of two cores of two threads, in the order the service reports them.
std::vector<plix_win_slpi_s> worked_example()
{
  // Mask 0x3 is processors 0 and 1, 0xC is 2 and 3, 0xF is all four. The two instruction caches
  // make no object, so these eleven records give nine objects.
  return {core(0x3),
          core(0xC),
          cache(0x3, 1, 32768, PLIX_WIN_CACHE_DATA),
          cache(0x3, 1, 32768, PLIX_WIN_CACHE_INSTRUCTION),
          cache(0xC, 1, 32768, PLIX_WIN_CACHE_DATA),
          cache(0xC, 1, 32768, PLIX_WIN_CACHE_INSTRUCTION),
          cache(0x3, 2, 262144, PLIX_WIN_CACHE_UNIFIED),
          cache(0xC, 2, 262144, PLIX_WIN_CACHE_UNIFIED),
          cache(0xF, 3, 4194304, PLIX_WIN_CACHE_UNIFIED),
          relation(0xF, PLIX_WIN_RELATION_PROCESSOR_PACKAGE),
          relation(0xF, PLIX_WIN_RELATION_NUMA_NODE, 0)};
}

// The tree right after the records went in, before processors and the load's passes.
std::string inserted_tree(const std::vector<plix_win_slpi_s> &records)
{
  Context ctx;
  std::string tree;
  // The tree is copied within the callback, while the root still spans 0-1023 and no processor
  // exists; what the load returns afterwards plays no part here.
  ctx.load_with([&](plix_topology_t t) {
    plix_win_insert_records(t, records.data(), records.size());
    tree = plix_test::tree(t);
  });
  return tree;
}

std::vector<plix_obj_t> all_objs(plix_topology_t topology)
{
  // Objects come level by level from the root, and left to right within a level; the tests that
  // join labels into one string depend on that order.
  std::vector<plix_obj_t> out;
  for (unsigned d = 0; d < topology->nb_levels; d++)
    for (unsigned i = 0; i < topology->level_nbobjects[d]; i++)
      out.push_back(topology->levels[d][i]);
  return out;
}

TEST(WindowsRecords, WorkedExample)
{
  const auto records = worked_example();
  Context ctx;
  ASSERT_EQ(ctx.load_with([&](plix_topology_t t) {
    plix_win_insert_records(t, records.data(), records.size());
    // The records name processors only through their masks, so the processor objects are made by
    // this separate call, after the records are in.
    plix_setup_proc_level(t, 4, nullptr);
  }),
            0);
  EXPECT_TRUE(plix_test::loaded_consistently(ctx));
  plix_topology_check(ctx);
  // Node, socket and L3 all cover 0-3 and still take a level each: objects with equal sets are
  // nested by type.
  EXPECT_EQ(plix_test::levels(ctx),
            "System{0-3} | Node#0{0-3} | Socket{0-3} | L3{0-3} | L2{0-1} L2{2-3} | L1{0-1} L1{2-3} | "
            "Core{0-1} Core{2-3} | P#0{0} P#1{1} P#2{2} P#3{3}");
  for (plix_obj_t obj : all_objs(ctx)) {
    SCOPED_TRACE(plix_test::label(obj));
    switch (obj->type) {
    case PLIX_OBJ_CACHE:
      // Cache sizes arrive in bytes and are kept in kB: 32768 / 1024 = 32, 262144 / 1024 = 256,
      // 4194304 / 1024 = 4096.
      EXPECT_EQ(obj->attr->cache.memory_kB, obj->attr->cache.depth == 1   ? 32u
                                            : obj->attr->cache.depth == 2 ? 256u
                                                                          : 4096u);
      // The records have no number for a cache, core or package, so os_index stays -1; only a NUMA
      // node brings its own.
      EXPECT_EQ(obj->os_index, -1);
      break;
    case PLIX_OBJ_NODE:
      EXPECT_EQ(obj->attr->node.memory_kB, 0u);
      EXPECT_EQ(obj->attr->node.huge_page_free, 0u);
      break;
    case PLIX_OBJ_CORE:
    case PLIX_OBJ_SOCKET:
      EXPECT_EQ(obj->os_index, -1);
      break;
    default:
      break;
    }
  }
}

TEST(WindowsRecords, TheTreeDoesNotDependOnTheOrder)
{
  auto records = worked_example();
  const std::string expected = inserted_tree(records);
  EXPECT_EQ(expected, "System{0-1023}[Node#0{0-3}[Socket{0-3}[L3{0-3}[L2{0-1}[L1{0-1}[Core{0-1}]] "
                      "L2{2-3}[L1{2-3}[Core{2-3}]]]]]]");
  // Reversed, the widest records come first and the cores last, so objects have to find their
  // place below others instead of above them. Ties between equal sets must not fall to whichever
  // came first.
  std::vector<plix_win_slpi_s> reversed(records.rbegin(), records.rend());
  EXPECT_EQ(inserted_tree(reversed), expected);
}

TEST(WindowsRecords, OneRecordEach)
{
  struct Case {
    const char *name;
    plix_win_slpi_s record;
    const char *tree; // the root's subtree after insertion
    // Sizes are divided by 1024 and rounded down: 393216 gives 384, 1000 gives 0 and 0xffffffff
    // gives 4194303. Records that make neither a cache nor a node expect 0.
    unsigned memory_kB;
  } cases[] = {
      {"sizes round down to kB", cache(0x1, 2, 393216, PLIX_WIN_CACHE_UNIFIED), "L2{0}", 384},
      {"a size below 1 kB is 0", cache(0x1, 1, 1000, PLIX_WIN_CACHE_DATA), "L1{0}", 0},
      {"the largest size", cache(0x1, 3, 0xffffffffu, PLIX_WIN_CACHE_UNIFIED), "L3{0}", 4194303},
      {"instruction caches make no object", cache(0x1, 1, 32768, PLIX_WIN_CACHE_INSTRUCTION), "", 0},
      {"trace caches make no object", cache(0x1, 1, 32768, PLIX_WIN_CACHE_TRACE), "", 0},
      {"unknown cache types make no object", cache(0x1, 1, 32768, static_cast<plix_win_cache_type_t>(7)), "",
       0},
      {"a group is Misc of depth 1", relation(0x3, PLIX_WIN_RELATION_GROUP), "Misc1{0-1}", 0},
      {"an unknown relationship is Misc of depth 0", relation(0x3, 9), "Misc0{0-1}", 0},
      {"a node has its number", relation(0x3, PLIX_WIN_RELATION_NUMA_NODE, 5), "Node#5{0-1}", 0},
      {"a package", relation(0x6, PLIX_WIN_RELATION_PROCESSOR_PACKAGE), "Socket{1-2}", 0},
      {"a core", core(0x30), "Core{4-5}", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected = std::string("System{0-1023}") + (*c.tree ? "[" + std::string(c.tree) + "]" : "");
    Context ctx;
    std::string tree;
    unsigned memory_kB = 0;
    ctx.load_with([&](plix_topology_t t) {
      plix_win_insert_records(t, &c.record, 1);
      tree = plix_test::tree(t);
      plix_obj_t first = t->levels[0][0]->first_child;
      // Each type has its own member of attr, so the memory is read just from a cache or a node;
      // for other objects memory_kB stays 0.
      if (first && (first->type == PLIX_OBJ_CACHE || first->type == PLIX_OBJ_NODE))
        memory_kB =
            first->type == PLIX_OBJ_CACHE ? first->attr->cache.memory_kB : first->attr->node.memory_kB;
    });
    EXPECT_EQ(tree, expected);
    EXPECT_EQ(memory_kB, c.memory_kB);
  }
}

// Records that would make the same object twice: insertion asserts that a
// duplicate agrees with its twin, so disagreeing twins must never reach it.
TEST(WindowsRecords, TwinsKeepTheFirst)
{
  // Twins are records of one object type and level over one mask. A data and a unified cache of
  // the same level are twins, as both would make an L1. An instruction cache makes no object, so
  // it cannot take the place of the data cache that comes after it.
  struct Case {
    const char *name;
    std::vector<plix_win_slpi_s> records;
    const char *tree;
  } cases[] = {
      {"two nodes over one mask",
       {relation(0x3, PLIX_WIN_RELATION_NUMA_NODE, 0), relation(0x3, PLIX_WIN_RELATION_NUMA_NODE, 1)},
       "Node#0{0-1}"},
      {"one cache reported with two sizes",
       {cache(0x3, 2, 262144, PLIX_WIN_CACHE_UNIFIED), cache(0x3, 2, 524288, PLIX_WIN_CACHE_UNIFIED)},
       "L2{0-1}"},
      {"a data and a unified cache of one level",
       {cache(0x3, 1, 32768, PLIX_WIN_CACHE_DATA), cache(0x3, 1, 65536, PLIX_WIN_CACHE_UNIFIED)},
       "L1{0-1}"},
      {"an instruction cache is no twin",
       {cache(0x3, 1, 65536, PLIX_WIN_CACHE_INSTRUCTION), cache(0x3, 1, 32768, PLIX_WIN_CACHE_DATA)},
       "L1{0-1}"},
      {"other levels are no twins",
       {cache(0x3, 1, 32768, PLIX_WIN_CACHE_DATA), cache(0x3, 2, 262144, PLIX_WIN_CACHE_UNIFIED)},
       "L2{0-1}[L1{0-1}]"},
      {"other masks are no twins",
       {relation(0x3, PLIX_WIN_RELATION_NUMA_NODE, 0), relation(0xC, PLIX_WIN_RELATION_NUMA_NODE, 1)},
       "Node#0{0-1} Node#1{2-3}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inserted_tree(c.records), std::string("System{0-1023}[") + c.tree + "]");
  }
  // The first one's size stands.
  std::vector<plix_win_slpi_s> sizes = {cache(0x3, 2, 262144, PLIX_WIN_CACHE_UNIFIED),
                                        cache(0x3, 2, 524288, PLIX_WIN_CACHE_UNIFIED)};
  Context ctx;
  unsigned memory_kB = 0;
  // The tree text shows no sizes, so the size is read from the root's first child: the first
  // record's 262144 bytes give 256, where the second would give 512.
  ctx.load_with([&](plix_topology_t t) {
    plix_win_insert_records(t, sizes.data(), sizes.size());
    memory_kB = t->levels[0][0]->first_child->attr->cache.memory_kB;
  });
  EXPECT_EQ(memory_kB, 256u);
}

TEST(WindowsRecords, MasksArePointerWide)
{
  if (sizeof(uintptr_t) < 8)
    GTEST_SKIP() << "a 32-bit build names processors 0-31 only";
  const uint64_t upper = 0xffffffff00000000ull;
  // Relationship 3 is the package, as the Socket expected below shows. The upper half of the mask
  // gives processors 32-63, and bit 63 is the last of them; a mask cut to 32 bits would be empty.
  const std::vector<plix_win_slpi_s> records = {relation(static_cast<uintptr_t>(upper), 3),
                                                core(static_cast<uintptr_t>(1ull << 63))};
  EXPECT_EQ(inserted_tree(records), "System{0-1023}[Socket{32-63}[Core{63}]]");
}

TEST(WindowsRecords, ProcessorsFollowTheCountNotTheMasks)
{
  // Records cover processors 0-3; eight processors are counted.
  const auto records = worked_example();
  Context ctx;
  ctx.load_with([&](plix_topology_t t) {
    plix_win_insert_records(t, records.data(), records.size());
    plix_setup_proc_level(t, 8, nullptr);
  });
  EXPECT_TRUE(plix_test::loaded_consistently(ctx));
  // Processors 4-7 sit right below the root, 0-3 below their cores.
  std::string procs;
  // The walk goes level by level, so processors 4-7, one step below the root, come before 0-3,
  // which lie under caches and cores.
  for (plix_obj_t obj : all_objs(ctx))
    if (obj->type == PLIX_OBJ_PROC)
      procs += plix_test::label(obj);
  EXPECT_EQ(procs, "P#4{4}P#5{5}P#6{6}P#7{7}P#0{0}P#1{1}P#2{2}P#3{3}");
  EXPECT_EQ(plix_test::cpu_list(plix_get_obj_by_depth(ctx, 0, 0)->cpuset), "0-7");
}

TEST(WindowsRecords, RecordsOfOtherSourcesCarryFullSetsAndMemory)
{
  // The record type of every source: 1024-processor sets, node memory, sizes beyond 32 bits.
  plix_proc_record_s node{};
  node.relationship = PLIX_RELATION_NUMA_NODE;
  node.cpuset = plix_test::cpu_range(512, 1023);
  node.node_number = 1;
  node.has_node_memory = 1;
  // Node memory is given in kB, unlike the cache size below, which is in bytes: 8 << 32 is
  // 34359738368 kB, while the cache's 1 << 33 bytes become 8388608 kB.
  node.node_memory_kB = 8ull << 32; // past 32 bits: held whole
  plix_proc_record_s l3{};
  l3.relationship = PLIX_RELATION_CACHE;
  l3.cpuset = plix_test::cpu_range(512, 1023);
  l3.cache_level = 3;
  l3.cache_type = PLIX_CACHE_UNIFIED;
  l3.cache_size = 1ull << 33; // 8 GiB
  plix_proc_record_s node0 = node;
  node0.cpuset = plix_test::cpu_range(0, 511);
  node0.node_number = 0;
  node0.node_memory_kB = 16777216;
  // Node 1 comes before node 0 here, yet the children of the root are expected in the order of
  // their sets.
  const plix_proc_record_s records[] = {node, l3, node0};

  Context ctx;
  std::string tree;
  std::vector<unsigned long long> memory;
  ctx.load_with([&](plix_topology_t t) {
    plix_insert_proc_records(t, records, 3);
    tree = plix_test::tree(t);
    for (plix_obj_t o = t->levels[0][0]->first_child; o; o = o->next_sibling)
      memory.push_back(o->attr->node.memory_kB);
    memory.push_back(t->levels[0][0]->first_child->next_sibling->first_child->attr->cache.memory_kB);
  });
  EXPECT_EQ(tree, "System{0-1023}[Node#0{0-511} Node#1{512-1023}[L3{512-1023}]]");
  EXPECT_EQ(memory, (std::vector<unsigned long long>{16777216u, 8ull << 32, 8388608u}));
}

// The core records of a hybrid machine carry the system's efficiency of
// each core: the kinds, from the least to the most powerful, whatever order
// the records come in and whether or not cores become objects.
TEST(WindowsRecords, HybridCoresGiveTheKinds)
{
  struct Core {
    unsigned first, last;
    int efficiency; // -2: the record gives none
  };
  // Loads the cores and writes the result as the number of kinds and then each kind as
  // processors:efficiency, so "2 4-7:0 0-3:1" is two kinds, the less powerful one first.
  auto kinds_of = [](const std::vector<Core> &cores, unsigned processors, bool ignore_cores) {
    std::vector<plix_proc_record_s> records;
    for (const Core &c : cores) {
      plix_proc_record_s rec{};
      rec.relationship = PLIX_RELATION_PROCESSOR_CORE;
      rec.cpuset = plix_test::cpu_range(c.first, c.last);
      // The flag tells an efficiency of 0, which is a class like the others, from a record that
      // gives none.
      rec.has_efficiency = c.efficiency != -2;
      rec.efficiency = c.efficiency;
      records.push_back(rec);
    }
    Context ctx;
    if (ignore_cores) {
      // With cores ignored there is no Core object to read from, so equal results show that the
      // kinds come from the records themselves.
      EXPECT_EQ(plix_topology_ignore_type(ctx, PLIX_OBJ_CORE), 0);
    }
    EXPECT_EQ(ctx.load_with([&](plix_topology_t t) {
      // This set bounds the kinds: with 4 processors counted, the core on 8-9 falls out, and its
      // class 2 with it.
      const plix_cpuset_t all = plix_test::cpu_range(0, processors - 1);
      plix__insert_discovered_records(t, records.data(), records.size(), &all);
    }),
              0);
    std::string out = std::to_string(plix_get_nbcpukinds(ctx));
    for (unsigned k = 0; k < static_cast<unsigned>(plix_get_nbcpukinds(ctx)); k++) {
      plix_cpuset_t set;
      int efficiency;
      EXPECT_EQ(plix_get_cpukind(ctx, k, &set, &efficiency), 0);
      out += " " + plix_test::cpu_list(set) + ":" + std::to_string(efficiency);
    }
    // The number of kinds is one past the last index, so asking for it must fail; with no kinds at
    // all that is index 0.
    EXPECT_EQ(plix_get_cpukind(ctx, static_cast<unsigned>(plix_get_nbcpukinds(ctx)), nullptr, nullptr), -1);
    return out;
  };
  struct Case {
    const char *name;
    std::vector<Core> cores;
    unsigned processors;
    // In the overlap case core 0-1 claims processor 1 first, so core 1-2 adds just processor 2 to
    // the kind of efficiency 0, giving 2-3:0 and 0-1:1. Cores that are all of one class give no
    // kinds.
    std::string kinds;
  } cases[] = {
      {"two fast cores of two threads, four efficient ones",
       {{0, 1, 1}, {2, 3, 1}, {4, 4, 0}, {5, 5, 0}, {6, 6, 0}, {7, 7, 0}},
       8,
       "2 4-7:0 0-3:1"},
      {"the efficient cores first", {{0, 0, 0}, {1, 1, 0}, {2, 3, 1}}, 4, "2 0-1:0 2-3:1"},
      {"three classes, out of order", {{0, 0, 2}, {1, 1, 0}, {2, 2, 1}, {3, 3, 0}}, 4, "3 1,3:0 2:1 0:2"},
      {"one class: no kinds", {{0, 1, 0}, {2, 3, 0}}, 4, "0"},
      {"records without efficiency: no kinds", {{0, 1, -2}, {2, 3, -2}}, 4, "0"},
      {"a processor in two cores stays in its first kind",
       {{0, 1, 1}, {1, 2, 0}, {3, 3, 0}},
       4,
       "2 2-3:0 0-1:1"},
      {"cores beyond the processors counted", {{0, 1, 1}, {2, 3, 0}, {8, 9, 2}}, 4, "2 2-3:0 0-1:1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kinds_of(c.cores, c.processors, false), c.kinds);
    EXPECT_EQ(kinds_of(c.cores, c.processors, true), c.kinds);
  }
}

#ifdef _WIN32

// Fake services: what each call does is scripted by the test.
struct FakeService {
  std::vector<plix_win_slpi_s> records;
  std::vector<unsigned long> needed; // the length each failing call asks for, in turn
  DWORD error = ERROR_INSUFFICIENT_BUFFER;
  unsigned long report_extra = 0; // bytes claimed beyond what was written
  bool forever = false;           // always too small
  int calls = 0;
};
FakeService fake;

int __stdcall fake_glpi(plix_win_slpi_s *buffer, unsigned long *length)
{
  fake.calls++;
  unsigned long size = static_cast<unsigned long>(fake.records.size() * sizeof(plix_win_slpi_s));
  // This refuses whatever the buffer and asks for 32 bytes more at each call, so a caller that
  // grows to the length named does not catch up.
  if (fake.forever || fake.error != ERROR_INSUFFICIENT_BUFFER) {
    *length = size + static_cast<unsigned long>(fake.calls) * 32;
    SetLastError(fake.error);
    return FALSE;
  }
  size_t turn = static_cast<size_t>(fake.calls - 1);
  unsigned long want = turn < fake.needed.size() ? fake.needed[turn] : size;
  // While scripted lengths remain, even a large enough buffer is refused. With {32, 64, 200},
  // calls 1 to 3 fail; call 4, holding 200 bytes, is told the real size where the records need
  // more, and call 5 copies them.
  if (!buffer || *length < want || turn < fake.needed.size()) {
    *length = want;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Just the records' own bytes are copied. With report_extra the length then claims more, and a
  // caller that believed it would read past what was written.
  memcpy(buffer, fake.records.data(), size);
  *length = size + fake.report_extra;
  return TRUE;
}

unsigned system_processors()
{
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

// Loads with the fake service; the number of processors and the objects other than processors.
std::pair<unsigned, std::string> load_with_fake(plix_win_glpi_fn glpi)
{
  Context ctx;
  ctx.load_with([&](plix_topology_t t) { plix_win_look_with(t, glpi); });
  EXPECT_TRUE(plix_test::loaded_consistently(ctx));
  std::string others;
  unsigned procs = 0;
  for (plix_obj_t obj : all_objs(ctx)) {
    // Processors are counted rather than listed, as their number depends on the machine; the root
    // is left out, and the rest keeps its level order.
    if (obj->type == PLIX_OBJ_PROC)
      procs++;
    else if (obj->type != PLIX_OBJ_SYSTEM)
      others += (others.empty() ? "" : " ") + plix_test::label(obj);
  }
  return {procs, others};
}

// The records of this machine as one package of single-thread cores, each
// with its L2, below one L3 and one node; and the objects they give, level
// by level.
std::pair<std::vector<plix_win_slpi_s>, std::string> machine_records(unsigned n)
{
  // Shifting by the full width of the type is undefined, so 64 processors in a 64-bit mask take
  // the all-ones branch; 4 processors give (1 << 4) - 1 = 0xF.
  const uintptr_t all = n >= sizeof(uintptr_t) * 8 ? ~uintptr_t(0) : (uintptr_t(1) << n) - 1;
  const std::string cpus = n > 1 ? "{0-" + std::to_string(n - 1) + "}" : "{0}";
  std::vector<plix_win_slpi_s> records = {relation(all, PLIX_WIN_RELATION_NUMA_NODE, 0),
                                          relation(all, PLIX_WIN_RELATION_PROCESSOR_PACKAGE),
                                          cache(all, 3, 4194304, PLIX_WIN_CACHE_UNIFIED)};
  std::string l2s, cores;
  for (unsigned cpu = 0; cpu < n; cpu++) {
    records.push_back(core(uintptr_t(1) << cpu));
    records.push_back(cache(uintptr_t(1) << cpu, 2, 262144, PLIX_WIN_CACHE_UNIFIED));
    l2s += " L2{" + std::to_string(cpu) + "}";
    cores += " Core{" + std::to_string(cpu) + "}";
  }
  // The L2 labels all precede the Core labels, because all_objs lists a whole level before the
  // next one.
  return {records, "Node#0" + cpus + " Socket" + cpus + " L3" + cpus + l2s + cores};
}

TEST(WindowsService, GrowAndRetry)
{
  const unsigned n = system_processors();
  if (n > sizeof(uintptr_t) * 8)
    GTEST_SKIP() << "the fake records name the processors of one mask";
  const auto [records, found] = machine_records(n);
  struct Case {
    const char *name;
    std::vector<unsigned long> needed;
    DWORD error;
    bool forever;
    unsigned long report_extra;
    // Two calls are one to measure and one to fetch. An error other than ERROR_INSUFFICIENT_BUFFER
    // ends the loop after 1, and a service that is never satisfied is dropped after 16.
    int calls;
    std::string others;
  } cases[] = {
      {"asked once", {}, ERROR_INSUFFICIENT_BUFFER, false, 0, 2, found},
      {"the needed length grows between calls", {32, 64, 200}, ERROR_INSUFFICIENT_BUFFER, false, 0, 5, found},
      {"a length beyond the buffer is not read", {}, ERROR_INSUFFICIENT_BUFFER, false, 4096, 2, found},
      {"another error: no records, still the processors", {}, ERROR_ACCESS_DENIED, false, 0, 1, ""},
      {"always too small: it gives up", {}, ERROR_INSUFFICIENT_BUFFER, true, 0, 16, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The whole fake is replaced, so that calls starts at 0. The values follow the order of
    // FakeService, where report_extra stands before forever, not that of Case.
    fake = FakeService{records, c.needed, c.error, c.report_extra, c.forever, 0};
    auto [procs, others] = load_with_fake(fake_glpi);
    EXPECT_EQ(procs, n);
    EXPECT_EQ(others, c.others);
    EXPECT_EQ(fake.calls, c.calls);
  }
}

TEST(WindowsService, WithoutTheServiceOnlyProcessors)
{
  auto [procs, others] = load_with_fake(nullptr);
  EXPECT_EQ(procs, system_processors());
  EXPECT_EQ(others, "");
}

TEST(WindowsHooks, InstalledAndBindingThroughTheAffinityServices)
{
  Context ctx;
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_EQ(ctx->set_cpubind, plix_win_set_cpubind);
  EXPECT_EQ(ctx->set_thisproc_cpubind, plix_win_set_thisproc_cpubind);
  EXPECT_EQ(ctx->set_thisthread_cpubind, plix_win_set_thisthread_cpubind);
  EXPECT_EQ(ctx->set_proc_cpubind, plix_win_set_proc_cpubind);
  EXPECT_EQ(ctx->set_thread_cpubind, plix_win_set_thread_cpubind);

  // The binding below changes the affinity of the whole test process, so the mask found here is
  // put back by the last line, for the tests that follow.
  DWORD_PTR before, system;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &before, &system));
  plix_cpuset_t one = plix_test::cpus({0});
  ASSERT_EQ(plix_set_cpubind(ctx, &one, 0), 0);
  DWORD_PTR now;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &now, &system));
  EXPECT_EQ(now, 1u);
  EXPECT_EQ(plix_set_cpubind(ctx, &one, PLIX_CPUBIND_THREAD), 0);
  // The full set stands for every processor of the machine, whatever the
  // process was allowed when it started (a launcher may have narrowed it).
  plix_cpuset_t full = plix_test::full_set();
  EXPECT_EQ(plix_set_cpubind(ctx, &full, PLIX_CPUBIND_PROCESS | PLIX_CPUBIND_STRICT), 0);
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &now, &system));
  const plix_cpuset_t &machine = plix_get_obj_by_depth(ctx, 0, 0)->cpuset;
  // Each word of the set holds 32 processors: s[0] has 0-31 and s[1] has 32-63.
  DWORD_PTR machine_mask = machine.s[0];
  // A 32-bit mask has no room for the second word. The shift is done in 64 bits, since shifting a
  // 32-bit value by 32 is undefined.
  if (sizeof(DWORD_PTR) > 4)
    machine_mask |= static_cast<DWORD_PTR>(static_cast<unsigned long long>(machine.s[1]) << 32);
  EXPECT_EQ(now, machine_mask);
  SetProcessAffinityMask(GetCurrentProcess(), before);
}

TEST(WindowsHooks, FailuresSetErrno)
{
  Context ctx;
  ASSERT_EQ(ctx.load(), 0);
  struct Case {
    const char *name;
    // On 64 bits the second case asks for processors 0 and 64: 0 alone could be bound, but the set
    // is refused as a whole rather than cut down.
    plix_cpuset_t set;
    bool bogus_handle;
    int error;
  } cases[] = {
      {"no processor", plix_test::cpus({}), false, EINVAL},
      {"a processor no mask names", plix_test::cpus({0, sizeof(DWORD_PTR) * 8}), false, EXDEV},
      {"a processor of the top words", plix_test::cpus({1023}), false, EXDEV},
      {"a handle that is none", plix_test::cpus({0}), true, ESRCH},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE proc =
        c.bogus_handle ? reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7ffffff0)) : GetCurrentProcess();
    HANDLE thread = c.bogus_handle ? proc : GetCurrentThread();
    // errno is cleared before each of the two calls, so that a value left by the one before cannot
    // pass for this call's.
    errno = 0;
    EXPECT_EQ(plix_win_set_proc_cpubind(ctx, proc, &c.set, 0), -1);
    EXPECT_EQ(errno, c.error);
    errno = 0;
    EXPECT_EQ(plix_win_set_thread_cpubind(ctx, thread, &c.set, 0), -1);
    EXPECT_EQ(errno, c.error);
  }
}

#endif // _WIN32

} // namespace
