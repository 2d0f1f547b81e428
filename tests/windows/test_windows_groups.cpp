// Machines of several processor groups as the extended logical-processor
// service describes them: the records are built here byte by byte with the
// documented layout, walked on every platform, and turned into trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "windows/cpu-sets.h"
#include "windows/records-ex.h"
#include "tree_builder.h"

#ifdef _WIN32
#include <windows.h>

#include <cerrno>
#include <functional>

#include "windows/bind.h"
#endif

using plix_test::Context;

namespace {

// A group and a mask of processors within it.
struct Mask {
  unsigned group;
  uint64_t bits;
};

uint64_t ones(unsigned n, unsigned from = 0)
{
  return (n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1) << from;
}

constexpr size_t kHeader = offsetof(plix_win_slpi_ex_s, u);

// A buffer of extended records, appended one by one as the service lays
// them out; the last record can then be spoiled field by field.
class Records {
public:
  Records &groups(const std::vector<unsigned> &active)
  {
    const size_t info = sizeof(plix_win_processor_group_info_s);
    begin(PLIX_WIN_RELATION_GROUP, offsetof(plix_win_group_relationship_s, GroupInfo) + active.size() * info);
    put<uint16_t>(offsetof(plix_win_group_relationship_s, MaximumGroupCount),
                  static_cast<uint16_t>(active.size()));
    put<uint16_t>(offsetof(plix_win_group_relationship_s, ActiveGroupCount),
                  static_cast<uint16_t>(active.size()));
    for (size_t g = 0; g < active.size(); g++) {
      size_t at = offsetof(plix_win_group_relationship_s, GroupInfo) + g * info;
      put<uint8_t>(at + offsetof(plix_win_processor_group_info_s, MaximumProcessorCount),
                   static_cast<uint8_t>(active[g]));
      put<uint8_t>(at + offsetof(plix_win_processor_group_info_s, ActiveProcessorCount),
                   static_cast<uint8_t>(active[g]));
      put<uintptr_t>(at + offsetof(plix_win_processor_group_info_s, ActiveProcessorMask),
                     static_cast<uintptr_t>(ones(active[g])));
    }
    return *this;
  }

  Records &processor(int relationship, const std::vector<Mask> &masks, unsigned efficiency = 0)
  {
    begin(relationship, offsetof(plix_win_processor_relationship_s, GroupMask) + masks.size() * kAffinity);
    put<uint8_t>(offsetof(plix_win_processor_relationship_s, EfficiencyClass),
                 static_cast<uint8_t>(efficiency));
    put<uint16_t>(offsetof(plix_win_processor_relationship_s, GroupCount),
                  static_cast<uint16_t>(masks.size()));
    put_masks(offsetof(plix_win_processor_relationship_s, GroupMask), masks);
    return *this;
  }
  Records &core(const std::vector<Mask> &masks, unsigned efficiency = 0)
  {
    return processor(PLIX_WIN_RELATION_PROCESSOR_CORE, masks, efficiency);
  }
  Records &package(const std::vector<Mask> &masks)
  {
    return processor(PLIX_WIN_RELATION_PROCESSOR_PACKAGE, masks);
  }

  // Systems before node records had a group count leave it 0 for one mask.
  Records &node(unsigned number, const std::vector<Mask> &masks, bool count_left_zero = false)
  {
    begin(PLIX_WIN_RELATION_NUMA_NODE,
          offsetof(plix_win_numa_node_relationship_s, GroupMask) + masks.size() * kAffinity);
    put<uint32_t>(offsetof(plix_win_numa_node_relationship_s, NodeNumber), number);
    put<uint16_t>(offsetof(plix_win_numa_node_relationship_s, GroupCount),
                  static_cast<uint16_t>(count_left_zero ? 0 : masks.size()));
    put_masks(offsetof(plix_win_numa_node_relationship_s, GroupMask), masks);
    return *this;
  }

  Records &cache(unsigned level, uint32_t size, plix_win_cache_type_t type, Mask mask)
  {
    begin(PLIX_WIN_RELATION_CACHE, offsetof(plix_win_cache_relationship_s, GroupMask) + kAffinity);
    put<uint8_t>(offsetof(plix_win_cache_relationship_s, Level), static_cast<uint8_t>(level));
    put<uint8_t>(offsetof(plix_win_cache_relationship_s, Associativity), 8);
    put<uint16_t>(offsetof(plix_win_cache_relationship_s, LineSize), 64);
    put<uint32_t>(offsetof(plix_win_cache_relationship_s, CacheSize), size);
    put<uint32_t>(offsetof(plix_win_cache_relationship_s, Type), static_cast<uint32_t>(type));
    put<uint16_t>(offsetof(plix_win_cache_relationship_s, GroupCount), 1);
    put_masks(offsetof(plix_win_cache_relationship_s, GroupMask), {mask});
    return *this;
  }

  // A record of any relationship with a body of the given size, all zero.
  Records &other(int relationship, size_t body)
  {
    begin(relationship, body);
    return *this;
  }

  // Spoils the last record: its Size field, or a field of its body.
  Records &size(uint32_t value)
  {
    std::memcpy(bytes.data() + last_ + offsetof(plix_win_slpi_ex_s, Size), &value, sizeof value);
    return *this;
  }
  template <class T>
  Records &put(size_t body_offset, T value)
  {
    std::memcpy(bytes.data() + last_ + kHeader + body_offset, &value, sizeof value);
    return *this;
  }

  std::vector<unsigned char> bytes;

private:
  static constexpr size_t kAffinity = sizeof(plix_win_group_affinity_s);

  void begin(int relationship, size_t body)
  {
    last_ = bytes.size();
    bytes.resize(last_ + kHeader + body);
    uint32_t rel = static_cast<uint32_t>(relationship), size = static_cast<uint32_t>(kHeader + body);
    std::memcpy(bytes.data() + last_, &rel, sizeof rel);
    std::memcpy(bytes.data() + last_ + offsetof(plix_win_slpi_ex_s, Size), &size, sizeof size);
  }

  void put_masks(size_t at, const std::vector<Mask> &masks)
  {
    for (size_t i = 0; i < masks.size(); i++) {
      put<uintptr_t>(at + i * kAffinity + offsetof(plix_win_group_affinity_s, Mask),
                     static_cast<uintptr_t>(masks[i].bits));
      put<uint16_t>(at + i * kAffinity + offsetof(plix_win_group_affinity_s, Group),
                    static_cast<uint16_t>(masks[i].group));
    }
  }

  size_t last_ = 0;
};

// Groups of two-thread cores, each core with its L1 data, L1 instruction and
// L2 caches, then per package its L3, the package and its node. A package
// of `cores` cores holds whole groups or spans `groups_per_package` of them.
std::vector<unsigned char> smt_machine(unsigned groups, unsigned per_group, unsigned groups_per_package)
{
  Records r;
  r.groups(std::vector<unsigned>(groups, per_group));
  for (unsigned g = 0; g < groups; g++)
    for (unsigned c = 0; c < per_group / 2; c++) {
      Mask m{g, ones(2, 2 * c)};
      r.core({m});
      r.cache(1, 49152, PLIX_WIN_CACHE_DATA, m);
      r.cache(1, 32768, PLIX_WIN_CACHE_INSTRUCTION, m);
      r.cache(2, 1310720, PLIX_WIN_CACHE_UNIFIED, m);
    }
  for (unsigned p = 0; p < groups / groups_per_package; p++) {
    std::vector<Mask> whole;
    for (unsigned g = p * groups_per_package; g < (p + 1) * groups_per_package; g++) {
      whole.push_back({g, ones(per_group)});
      r.cache(3, 32u << 20, PLIX_WIN_CACHE_UNIFIED, {g, ones(per_group)});
    }
    r.package(whole);
    r.node(p, whole);
  }
  return r.bytes;
}

// A hybrid part: six two-thread performance cores (class 1) with an L2 each,
// then eight efficient cores (class 0) in two modules of four sharing an L2.
std::vector<unsigned char> hybrid_machine()
{
  Records r;
  r.groups({20});
  for (unsigned c = 0; c < 6; c++) {
    r.core({{0, ones(2, 2 * c)}}, 1);
    r.cache(1, 49152, PLIX_WIN_CACHE_DATA, {0, ones(2, 2 * c)});
    r.cache(2, 1310720, PLIX_WIN_CACHE_UNIFIED, {0, ones(2, 2 * c)});
  }
  for (unsigned c = 0; c < 8; c++) {
    r.core({{0, ones(1, 12 + c)}}, 0);
    r.cache(1, 32768, PLIX_WIN_CACHE_DATA, {0, ones(1, 12 + c)});
  }
  for (unsigned m = 0; m < 2; m++) {
    r.processor(PLIX_WIN_RELATION_PROCESSOR_MODULE, {{0, ones(4, 12 + 4 * m)}});
    r.cache(2, 2097152, PLIX_WIN_CACHE_UNIFIED, {0, ones(4, 12 + 4 * m)});
  }
  r.cache(3, 25165824, PLIX_WIN_CACHE_UNIFIED, {0, ones(20)});
  r.package({{0, ones(20)}});
  r.processor(PLIX_WIN_RELATION_PROCESSOR_DIE, {{0, ones(20)}});
  r.node(0, {{0, ones(20)}});
  return r.bytes;
}

// The processors of a set: how many, the first and the last (-1 for none).
struct Span {
  int weight = 0, first = -1, last = -1;
};
Span span(const plix_cpuset_t &set)
{
  Span out;
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++)
    if (plix_cpuset_isset(&set, cpu)) {
      out.weight++;
      out.first = out.first < 0 ? static_cast<int>(cpu) : out.first;
      out.last = static_cast<int>(cpu);
    }
  return out;
}

// The levels of a loaded tree, as plix_test::levels gives them, but a run of
// three or more objects of one name whose sets are blocks of one width, each
// right after the one before (and numbers, if any, counting up by one), is
// written as "first..last (count)".
std::string compact_levels(plix_topology_t topology)
{
  std::string out;
  for (unsigned d = 0; d < topology->nb_levels; d++) {
    if (d)
      out += " | ";
    const unsigned n = topology->level_nbobjects[d];
    plix_obj_t *level = topology->levels[d];
    std::string text;
    for (unsigned i = 0; i < n;) {
      unsigned j = i + 1;
      const int width = span(level[i]->cpuset).weight;
      for (; j < n; j++) {
        plix_obj_t a = level[j - 1], b = level[j];
        Span sa = span(a->cpuset), sb = span(b->cpuset);
        bool numbered = a->os_index == -1 ? b->os_index == -1 : b->os_index == a->os_index + 1;
        bool block = sb.weight == width && sb.last - sb.first + 1 == width && sb.first == sa.last + 1;
        if (b->type != a->type || !numbered || !block ||
            (a->type == PLIX_OBJ_CACHE && a->attr->cache.depth != b->attr->cache.depth))
          break;
      }
      if (!text.empty())
        text += " ";
      if (j - i >= 3) {
        text += plix_test::label(level[i]) + ".." + plix_test::label(level[j - 1]) + " (" +
                std::to_string(j - i) + ")";
      } else {
        for (unsigned k = i; k < j; k++)
          text += (k > i ? " " : "") + plix_test::label(level[k]);
      }
      i = j;
    }
    out += text;
  }
  return out;
}

// The sizes of the caches of each level, in kB, each size once: "L1:48 L2:1280".
std::string cache_sizes(plix_topology_t topology)
{
  std::map<unsigned, std::vector<unsigned>> sizes;
  for (unsigned d = 0; d < topology->nb_levels; d++)
    for (unsigned i = 0; i < topology->level_nbobjects[d]; i++) {
      plix_obj_t obj = topology->levels[d][i];
      if (obj->type != PLIX_OBJ_CACHE)
        continue;
      auto &v = sizes[obj->attr->cache.depth];
      if (std::find(v.begin(), v.end(), obj->attr->cache.memory_kB) == v.end())
        v.push_back(obj->attr->cache.memory_kB);
    }
  std::string out;
  for (const auto &[level, v] : sizes)
    for (unsigned kB : v)
      out += (out.empty() ? "L" : " L") + std::to_string(level) + ":" + std::to_string(kB);
  return out;
}

// Where each group starts: "0 64" for two groups of 64.
std::string group_starts(const plix__proc_groups &groups)
{
  std::string out;
  for (unsigned g = 0; g <= groups.nb_groups; g++)
    out += (g ? " " : "") + std::to_string(groups.first[g]);
  return out;
}

// The processor kinds, from the least to the most powerful, each as its
// processors and efficiency: "12-19:0 0-11:1".
std::string kinds(plix_topology_t topology)
{
  std::string out;
  for (int k = 0; k < plix_get_nbcpukinds(topology); k++) {
    plix_cpuset_t set;
    int efficiency = -2;
    plix_get_cpukind(topology, static_cast<unsigned>(k), &set, &efficiency);
    out += (out.empty() ? "" : " ") + plix_test::cpu_list(set) + ":" + std::to_string(efficiency);
  }
  return out;
}

struct Loaded {
  int result = -2;
  std::string levels, sizes, groups, kinds;
};

Loaded load_records(const std::vector<unsigned char> &bytes)
{
  Loaded out;
  Context ctx;
  errno = 0;
  // Records that number no processor give no tree to load.
  if (ctx.load_with([&](plix_topology_t t) {
        out.result = plix__win_insert_records_ex(t, bytes.data(), bytes.size());
      }) != 0) {
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(plix_test::as_never_loaded(ctx));
    out.levels = "not loaded";
    return out;
  }
  EXPECT_TRUE(plix_test::loaded_consistently(ctx));
  out.levels = compact_levels(ctx);
  out.sizes = cache_sizes(ctx);
  out.groups = group_starts(*plix__proc_groups_of(ctx));
  out.kinds = kinds(ctx);
  return out;
}

// A buffer that the real service filled, kept with the fuzz corpus.
std::vector<unsigned char> captured(const char *name)
{
  std::ifstream in(std::string(PLIX_TEST_SOURCE_DIR) + "/../fuzz/corpus/fuzz_windows_records/" + name,
                   std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

TEST(WindowsGroups, Machines)
{
  struct Case {
    const char *name;
    std::vector<unsigned char> records;
    const char *levels;
    const char *sizes;
    const char *groups;
    const char *kinds;
  } cases[] = {
      {"2 groups of 64, a package and a node each", smt_machine(2, 64, 1),
       "System{0-127} | Node#0{0-63} Node#1{64-127} | Socket{0-63} Socket{64-127} | L3{0-63} L3{64-127} | "
       "L2{0-1}..L2{126-127} (64) | L1{0-1}..L1{126-127} (64) | Core{0-1}..Core{126-127} (64) | "
       "P#0{0}..P#127{127} (128)",
       "L1:48 L2:1280 L3:32768", "0 64 128", ""},
      {"2 groups of 48: group 1 starts at 48", smt_machine(2, 48, 1),
       "System{0-95} | Node#0{0-47} Node#1{48-95} | Socket{0-47} Socket{48-95} | L3{0-47} L3{48-95} | "
       "L2{0-1}..L2{94-95} (48) | L1{0-1}..L1{94-95} (48) | Core{0-1}..Core{94-95} (48) | P#0{0}..P#95{95} "
       "(96)",
       "L1:48 L2:1280 L3:32768", "0 48 96", ""},
      {"4 groups, packages and nodes spanning two each", smt_machine(4, 40, 2),
       "System{0-159} | Node#0{0-79} Node#1{80-159} | Socket{0-79} Socket{80-159} | L3{0-39}..L3{120-159} "
       "(4) | "
       "L2{0-1}..L2{158-159} (80) | L1{0-1}..L1{158-159} (80) | Core{0-1}..Core{158-159} (80) | "
       "P#0{0}..P#159{159} (160)",
       "L1:48 L2:1280 L3:32768", "0 40 80 120 160", ""},
      {"a hybrid part: modules and dies make no object", hybrid_machine(),
       "System{0-19} | Node#0{0-19} | Socket{0-19} | L3{0-19} | L2{0-1}..L2{10-11} (6) L2{12-15} L2{16-19} | "
       "L1{0-1}..L1{10-11} (6) L1{12}..L1{19} (8) | Core{0-1}..Core{10-11} (6) Core{12}..Core{19} (8) | "
       "P#0{0}..P#19{19} (20)",
       "L1:48 L1:32 L2:1280 L2:2048 L3:24576", "0 20", "12-19:0 0-11:1"},
      {"wine on a host of 15 processors in one group", captured("wine-15-processors"),
       "System{0-14} | Node#0{0-14} | Socket{0-14} | L3{0-14} | L2{0}..L2{14} (15) | L1{0}..L1{14} (15) | "
       "Core{0}..Core{14} (15) | P#0{0}..P#14{14} (15)",
       "L1:32 L2:512 L3:32768", "0 15", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Loaded loaded = load_records(c.records);
    EXPECT_EQ(loaded.result, 0);
    EXPECT_EQ(loaded.levels, c.levels);
    EXPECT_EQ(loaded.sizes, c.sizes);
    EXPECT_EQ(loaded.groups, c.groups);
    EXPECT_EQ(loaded.kinds, c.kinds);
    plix__win_machine machine;
    ASSERT_EQ(plix__win_walk_records_ex(c.records.data(), c.records.size(), &machine), 0);
    // The buffer needs no alignment: the same records one byte further on.
    std::vector<unsigned char> odd(c.records.size() + 1);
    std::memcpy(odd.data() + 1, c.records.data(), c.records.size());
    plix__win_machine moved;
    ASSERT_EQ(plix__win_walk_records_ex(odd.data() + 1, c.records.size(), &moved), 0);
    EXPECT_EQ(group_starts(moved.groups), c.groups);
    EXPECT_EQ(moved.records.size(), machine.records.size());
  }
}

// Two groups of four processors, two cores of two threads in each, an L2
// and a node per group.
Records two_small_groups()
{
  Records r;
  r.groups({4, 4});
  r.core({{0, 0x3}}).core({{0, 0xC}}).core({{1, 0x3}}).core({{1, 0xC}});
  r.cache(2, 1 << 20, PLIX_WIN_CACHE_UNIFIED, {0, 0xF}).cache(2, 1 << 20, PLIX_WIN_CACHE_UNIFIED, {1, 0xF});
  r.node(0, {{0, 0xF}}).node(1, {{1, 0xF}});
  return r;
}
const char *const kTwoSmallGroups =
    "System{0-7} | Node#0{0-3} Node#1{4-7} | L2{0-3} L2{4-7} | Core{0-1}..Core{6-7} (4) | P#0{0}..P#7{7} (8)";

// Each row spoils or adds records. A spoiled record is an L2 or a node over
// processors that others of its kind already hold: taken in, it would leave
// its kind uneven and so drop the kind's level, which lost alone it keeps.
TEST(WindowsGroups, MalformedRecordsLoseThemselves)
{
  auto with = [](auto spoil) {
    Records r = two_small_groups();
    spoil(r);
    return r.bytes;
  };
  auto l2 = [](Records &r, Mask mask) -> Records & {
    return r.cache(2, 1 << 20, PLIX_WIN_CACHE_UNIFIED, mask);
  };
  std::vector<unsigned> seventeen(17, 64);
  std::vector<Mask> first_fifteen, last_two = {{15, ones(64)}, {16, ones(64)}};
  for (unsigned g = 0; g < 15; g++)
    first_fifteen.push_back({g, ones(64)});
  struct Case {
    const char *name;
    std::vector<unsigned char> records;
    int result;
    std::string levels;
  } cases[] = {
      {"well formed", two_small_groups().bytes, 0, kTwoSmallGroups},
      {"a group number past the group count", with([&](Records &r) {
         l2(r, {2, 0x3});
       }),
       0, kTwoSmallGroups},
      {"a mask past its group's active count", with([&](Records &r) {
         l2(r, {1, 0x13});
       }),
       0, kTwoSmallGroups},
      {"one bad mask of several loses the record", with([](Records &r) {
         r.node(5, {{1, 0x3}, {0, 0x10}});
       }),
       0, kTwoSmallGroups},
      {"a size with no room for the mask", with([&](Records &r) {
         l2(r, {1, 0x3}).size(kHeader + 32);
       }),
       0, kTwoSmallGroups},
      {"a size with no room for the fixed part", with([](Records &r) {
         r.node(3, {{1, 0x3}}).size(kHeader + 8);
       }),
       0, kTwoSmallGroups},
      {"more masks counted than the record holds", with([](Records &r) {
         r.node(3, {{1, 0x3}}).put<uint16_t>(22, 3);
       }),
       0, kTwoSmallGroups},
      {"a size past the end loses the last record", with([&](Records &r) {
         l2(r, {1, 0x3}).size(4096);
       }),
       0, kTwoSmallGroups},
      {"a record cut short by the end", with([&](Records &r) {
         l2(r, {1, 0x3});
         r.bytes.resize(r.bytes.size() - 3);
       }),
       0, kTwoSmallGroups},
      {"bytes too few for a header after the last record",
       with([](Records &r) { r.bytes.resize(r.bytes.size() + 7); }), 0, kTwoSmallGroups},
      {"a size of zero ends the walk: what came before stands", with([&](Records &r) {
         l2(r.other(PLIX_WIN_RELATION_PROCESSOR_PACKAGE, 32).size(0), {1, 0x3});
       }),
       0, kTwoSmallGroups},
      {"a size below a header ends the walk", with([&](Records &r) {
         l2(r.other(PLIX_WIN_RELATION_CACHE, 32).size(7), {1, 0x3});
       }),
       0, kTwoSmallGroups},
      {"a core without any mask makes no object", with([](Records &r) { r.core({}); }), 0, kTwoSmallGroups},
      {"unknown relationships make nothing", with([](Records &r) { r.other(42, 64).other(0xffff, 64); }), 0,
       kTwoSmallGroups},
      {"dies and modules make nothing", with([](Records &r) {
         r.processor(PLIX_WIN_RELATION_PROCESSOR_DIE, {{0, 0xF}});
         r.processor(PLIX_WIN_RELATION_PROCESSOR_MODULE, {{1, 0x3}});
       }),
       0, kTwoSmallGroups},
      {"a second group record changes nothing", with([&](Records &r) {
         l2(r.groups({2, 2, 2, 2}), {3, 0x1});
       }),
       0, kTwoSmallGroups},
      {"a package over both groups", with([](Records &r) {
         r.package({{0, 0xF}, {1, 0xF}});
       }),
       0,
       "System{0-7} | Socket{0-7} | Node#0{0-3} Node#1{4-7} | L2{0-3} L2{4-7} | Core{0-1}..Core{6-7} (4) | "
       "P#0{0}..P#7{7} (8)"},
      {"a node reported once per group is one node",
       Records().groups({4, 4}).node(0, {{0, 0xF}}).node(0, {{1, 0xF}}).bytes, 0,
       "System{0-7} | Node#0{0-7} | P#0{0}..P#7{7} (8)"},
      {"nodes of older systems: a count of 0 means one mask",
       Records().groups({4, 4}).node(0, {{0, 0xF}}, true).node(1, {{1, 0xF}}, true).bytes, 0,
       "System{0-7} | Node#0{0-3} Node#1{4-7} | P#0{0}..P#7{7} (8)"},
      {"caches of older systems: a count of 0 means one mask",
       [] {
         Records r;
         r.groups({4, 4});
         r.cache(3, 1 << 22, PLIX_WIN_CACHE_UNIFIED, {0, 0xF}).put<uint16_t>(30, 0);
         r.cache(3, 1 << 22, PLIX_WIN_CACHE_UNIFIED, {1, 0xF}).put<uint16_t>(30, 0);
         return r.bytes;
       }(),
       0, "System{0-7} | L3{0-3} L3{4-7} | P#0{0}..P#7{7} (8)"},
      {"a group without active processors numbers none",
       Records().groups({4, 0, 2}).core({{0, 0xF}}).core({{2, 0x3}}).core({{1, 0x1}}).bytes, 0,
       "System{0-5} | Core{0-3} Core{4-5} | P#0{0}..P#5{5} (6)"},
      {"processors past 1023 are dropped",
       Records().groups(seventeen).node(0, first_fifteen).node(1, last_two).core({{16, 0x3}}).bytes, 0,
       "System{0-1023} | Node#0{0-959} Node#1{960-1023} | P#0{0}..P#1023{1023} (1024)"},
      {"no group record: nothing can be numbered", Records().core({{0, 0x3}}).bytes, -1, "not loaded"},
      {"a group record with no group", Records().groups({}).core({{0, 0x3}}).bytes, -1, "not loaded"},
      {"a group record too short for its groups",
       Records().groups({4, 4}).put<uint16_t>(2, 3).core({{0, 0x3}}).bytes, -1, "not loaded"},
      {"a group of more processors than a mask has bits",
       Records().groups({4}).put<uint8_t>(24 + 1, 65).core({{0, 0x3}}).bytes, -1, "not loaded"},
      {"an empty buffer", {}, -1, "not loaded"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Loaded loaded = load_records(c.records);
    EXPECT_EQ(loaded.result, c.result);
    EXPECT_EQ(loaded.levels, c.levels);
  }
}

// CPU-set records as GetSystemCpuSetInformation lays them out.
class CpuSets {
public:
  CpuSets &add(unsigned group, unsigned index, uint32_t id, uint32_t size = sizeof(plix_win_cpu_set_s))
  {
    last_ = bytes.size();
    bytes.resize(last_ + size);
    plix_win_cpu_set_s rec{};
    rec.Size = size;
    rec.Type = PLIX_WIN_CPU_SET_INFORMATION;
    rec.CpuSet.Id = id;
    rec.CpuSet.Group = static_cast<uint16_t>(group);
    rec.CpuSet.LogicalProcessorIndex = static_cast<uint8_t>(index);
    std::memcpy(bytes.data() + last_, &rec, std::min<size_t>(size, sizeof rec));
    return *this;
  }
  CpuSets &type(uint32_t value)
  {
    std::memcpy(bytes.data() + last_ + offsetof(plix_win_cpu_set_s, Type), &value, sizeof value);
    return *this;
  }
  CpuSets &size(uint32_t value)
  {
    std::memcpy(bytes.data() + last_, &value, sizeof value);
    return *this;
  }
  std::vector<unsigned char> bytes;

private:
  size_t last_ = 0;
};

// The ids of two groups of four, numbered the way a system might: not as the processors.
CpuSets two_groups_of_ids()
{
  CpuSets c;
  for (unsigned g = 0; g < 2; g++)
    for (unsigned i = 0; i < 4; i++)
      c.add(g, i, 0x100 + (1 - g) * 4 + (3 - i));
  return c;
}

plix__proc_groups groups_of(const std::vector<unsigned> &active)
{
  plix__win_machine machine;
  std::vector<unsigned char> bytes = Records().groups(active).bytes;
  EXPECT_EQ(plix__win_walk_records_ex(bytes.data(), bytes.size(), &machine), 0);
  return machine.groups;
}

// "processor:id" for each processor with an id, ids in hexadecimal.
std::string ids_text(const plix__win_cpu_set_ids &ids)
{
  std::string out;
  char hex[16];
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++)
    if (plix_cpuset_isset(&ids.known, cpu)) {
      std::snprintf(hex, sizeof hex, "%x", ids.id[cpu]);
      out += (out.empty() ? "" : " ") + std::to_string(cpu) + ":" + hex;
    }
  return out;
}

TEST(WindowsGroups, CpuSetIds)
{
  const char *const all = "0:107 1:106 2:105 3:104 4:103 5:102 6:101 7:100";
  auto with = [](auto spoil) {
    CpuSets c = two_groups_of_ids();
    spoil(c);
    return c.bytes;
  };
  struct Case {
    const char *name;
    std::vector<unsigned char> records;
    std::string ids;
  } cases[] = {
      {"ids are not processor numbers", two_groups_of_ids().bytes, all},
      {"records may grow", CpuSets().add(0, 0, 7, 48).add(1, 3, 9, 40).bytes, "0:7 7:9"},
      {"another type is skipped", with([](CpuSets &c) { c.add(0, 0, 0x1ff).type(1); }), all},
      {"a processor named twice keeps its first id", CpuSets().add(0, 1, 5).add(0, 1, 6).bytes, "1:5"},
      {"a group past the count", CpuSets().add(2, 0, 5).add(0, 0, 6).bytes, "0:6"},
      {"an index past the group", CpuSets().add(1, 4, 5).add(1, 63, 5).add(0, 200, 5).add(0, 3, 6).bytes,
       "3:6"},
      {"a record too short for the processor's index is skipped",
       CpuSets().add(0, 1, 5, 12).add(0, 2, 6).bytes, "2:6"},
      {"a size below the fields that lead on ends the walk",
       CpuSets().add(0, 1, 5).add(0, 2, 6).size(7).add(0, 3, 7).bytes, "1:5"},
      {"a size past the end", with([](CpuSets &c) { c.add(0, 0, 0x1ff).size(33); }), all},
      {"trailing bytes", with([](CpuSets &c) { c.bytes.resize(c.bytes.size() + 5); }), all},
      {"an empty buffer", {}, ""},
  };
  const plix__proc_groups groups = groups_of({4, 4});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    plix__win_cpu_set_ids ids;
    std::vector<unsigned char> odd(c.records.size() + 1);
    if (!c.records.empty())
      std::memcpy(odd.data() + 1, c.records.data(), c.records.size());
    plix__win_read_cpu_set_ids(odd.data() + 1, c.records.size(), &groups, &ids);
    EXPECT_EQ(ids_text(ids), c.ids);
  }

  // Back from ids to processors.
  plix__win_cpu_set_ids ids;
  std::vector<unsigned char> bytes = two_groups_of_ids().bytes;
  plix__win_read_cpu_set_ids(bytes.data(), bytes.size(), &groups, &ids);
  struct Back {
    std::vector<uint32_t> list;
    int result;
    const char *set;
  } backs[] = {
      {{0x107, 0x100}, 0, "0,7"},
      {{}, 0, ""},
      {{0x103, 0x42}, -1, "4"},
  };
  for (const Back &b : backs) {
    plix_cpuset_t set;
    EXPECT_EQ(plix__win_cpu_set_ids_to_set(&ids, b.list.data(), b.list.size(), &set), b.result);
    EXPECT_EQ(plix_test::cpu_list(set), b.set);
  }
}

#ifdef _WIN32

// A fake extended service that answers with a buffer, or fails, as scripted.
struct FakeExService {
  std::vector<unsigned char> bytes;
  DWORD error = ERROR_INSUFFICIENT_BUFFER; // another error fails every call
  bool forever = false;                    // always too small
  int relationship = -1;                   // what it was asked for
  int calls = 0;
};
FakeExService fake_ex;

int __stdcall fake_glpi_ex(int relationship, void *buffer, unsigned long *length)
{
  fake_ex.calls++;
  fake_ex.relationship = relationship;
  unsigned long size = static_cast<unsigned long>(fake_ex.bytes.size());
  if (fake_ex.error != ERROR_INSUFFICIENT_BUFFER || fake_ex.forever || !buffer || *length < size) {
    *length = size + (fake_ex.forever ? static_cast<unsigned long>(fake_ex.calls) : 0);
    SetLastError(fake_ex.error);
    return FALSE;
  }
  std::memcpy(buffer, fake_ex.bytes.data(), size);
  *length = size;
  return TRUE;
}

// The current service: one core of processors 0 and 1, to tell its trees.
int __stdcall fake_glpi(plix_win_slpi_s *buffer, unsigned long *length)
{
  if (!buffer || *length < sizeof(plix_win_slpi_s)) {
    *length = sizeof(plix_win_slpi_s);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  *buffer = {};
  buffer->ProcessorMask = 0x3;
  buffer->Relationship = PLIX_WIN_RELATION_PROCESSOR_CORE;
  *length = sizeof(plix_win_slpi_s);
  return TRUE;
}

TEST(WindowsGroupsService, TheExtendedServiceFirst)
{
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const std::string current = "processors 0-" + std::to_string(system.dwNumberOfProcessors - 1) + ", groups ";
  struct Case {
    const char *name;
    bool present;
    std::vector<unsigned char> bytes;
    DWORD error;
    bool forever;
    int calls;
    std::string found;
  } cases[] = {
      {"2 groups of 64", true, smt_machine(2, 64, 1), ERROR_INSUFFICIENT_BUFFER, false, 2,
       "processors 0-127, groups 0 64 128"},
      {"the system has no extended service", false, {}, ERROR_INSUFFICIENT_BUFFER, false, 0, current},
      {"the extended service fails", true, smt_machine(2, 64, 1), ERROR_INVALID_PARAMETER, false, 1, current},
      {"the extended service always asks for more", true, smt_machine(2, 64, 1), ERROR_INSUFFICIENT_BUFFER,
       true, 16, current},
      {"records that number nothing", true, Records().core({{0, 0x3}}).bytes, ERROR_INSUFFICIENT_BUFFER,
       false, 2, current},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake_ex = FakeExService{c.bytes, c.error, c.forever, -1, 0};
    Context ctx;
    ASSERT_EQ(ctx.load_with([&](plix_topology_t t) {
      plix_win_look_groups_with(t, c.present ? fake_glpi_ex : nullptr, fake_glpi);
    }),
              0);
    EXPECT_TRUE(plix_test::loaded_consistently(ctx));
    const plix__proc_groups &groups = *plix__proc_groups_of(ctx);
    std::string found = "processors " + plix_test::cpu_list(plix_get_obj_by_depth(ctx, 0, 0)->cpuset) +
                        ", groups " + (groups.nb_groups ? group_starts(groups) : "");
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(fake_ex.calls, c.calls);
    if (c.calls) {
      EXPECT_EQ(fake_ex.relationship, PLIX_WIN_RELATION_ALL);
    }
  }
}

// Doubles of the binding services: the calls that change a binding are
// logged, and every call answers as the test scripted.
struct Doubles {
  std::string log;
  bool refuse = false;                 // the services that change a binding fail, access denied
  std::vector<USHORT> process_groups;  // the groups of the process's threads
  GROUP_AFFINITY thread = {};          // the thread's affinity, read back
  DWORD_PTR process_mask = 0x3;        // in the process's group
  std::vector<ULONG> default_sets;     // the process's default CPU sets
  std::vector<unsigned char> cpu_sets; // the system's CPU-set records
  DWORD cpu_set_error = 0;             // the CPU-set information fails with it
};
Doubles doubles;

void log_call(const std::string &call)
{
  doubles.log += (doubles.log.empty() ? "" : " ") + call;
}

std::string hex(unsigned long long value)
{
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", value);
  return text;
}

BOOL refused()
{
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

DWORD_PTR WINAPI fake_set_thread_affinity_mask(HANDLE, DWORD_PTR mask)
{
  log_call("SetThreadAffinityMask(" + hex(mask) + ")");
  return doubles.refuse ? refused() : 1;
}

BOOL WINAPI fake_set_thread_group_affinity(HANDLE, const GROUP_AFFINITY *affinity, PGROUP_AFFINITY)
{
  log_call("SetThreadGroupAffinity(" + std::to_string(affinity->Group) + "," + hex(affinity->Mask) + ")");
  return doubles.refuse ? refused() : TRUE;
}

BOOL WINAPI fake_get_thread_group_affinity(HANDLE, PGROUP_AFFINITY affinity)
{
  *affinity = doubles.thread;
  return TRUE;
}

BOOL WINAPI fake_set_process_affinity_mask(HANDLE, DWORD_PTR mask)
{
  log_call("SetProcessAffinityMask(" + hex(mask) + ")");
  return doubles.refuse ? refused() : TRUE;
}

BOOL WINAPI fake_get_process_affinity_mask(HANDLE, PDWORD_PTR mask, PDWORD_PTR system)
{
  *mask = doubles.process_mask;
  *system = ~DWORD_PTR{0};
  return TRUE;
}

BOOL WINAPI fake_get_process_group_affinity(HANDLE, PUSHORT count, PUSHORT groups)
{
  if (*count < doubles.process_groups.size()) {
    *count = static_cast<USHORT>(doubles.process_groups.size());
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  *count = static_cast<USHORT>(doubles.process_groups.size());
  std::copy(doubles.process_groups.begin(), doubles.process_groups.end(), groups);
  return TRUE;
}

BOOL WINAPI fake_get_system_cpu_set_information(void *information, ULONG length, PULONG returned, HANDLE,
                                                ULONG)
{
  if (doubles.cpu_set_error) {
    SetLastError(doubles.cpu_set_error);
    return FALSE;
  }
  *returned = static_cast<ULONG>(doubles.cpu_sets.size());
  if (!information || length < doubles.cpu_sets.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(information, doubles.cpu_sets.data(), doubles.cpu_sets.size());
  return TRUE;
}

BOOL WINAPI fake_set_process_default_cpu_sets(HANDLE, const ULONG *ids, ULONG count)
{
  std::string list;
  for (ULONG i = 0; i < count; i++)
    list += (i ? "," : "") + hex(ids[i]);
  log_call("SetProcessDefaultCpuSets(" + list + ")");
  return doubles.refuse ? refused() : TRUE;
}

BOOL WINAPI fake_get_process_default_cpu_sets(HANDLE, PULONG ids, ULONG count, PULONG needed)
{
  *needed = static_cast<ULONG>(doubles.default_sets.size());
  if (count < doubles.default_sets.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::copy(doubles.default_sets.begin(), doubles.default_sets.end(), ids);
  return TRUE;
}

const plix__win_services kDoubles = {
    fake_set_thread_affinity_mask,       fake_set_thread_group_affinity,    fake_get_thread_group_affinity,
    fake_set_process_affinity_mask,      fake_get_process_affinity_mask,    fake_get_process_group_affinity,
    fake_get_system_cpu_set_information, fake_set_process_default_cpu_sets, fake_get_process_default_cpu_sets,
};

// The CPU-set ids of a machine of two groups of 64: 0x27f for processor 0
// down to 0x200 for processor 127, so that no id is its processor's number.
std::vector<unsigned char> cpu_sets_of_two_groups(unsigned leave_out = ~0u)
{
  CpuSets c;
  for (unsigned cpu = 0; cpu < 128; cpu++)
    if (cpu != leave_out)
      c.add(cpu / 64, cpu % 64, 0x200 + 127 - cpu);
  return c.bytes;
}

enum Call { kBindThread, kBindProcess, kReadThread, kReadProcess };

TEST(WindowsGroupsBinding, OverGroupsThroughTheServices)
{
  const std::string all = std::string("0x") + std::string(16, 'f');
  auto none = [](plix__win_services &) {};
  auto no_cpu_sets = [](plix__win_services &s) {
    s.get_system_cpu_set_information = nullptr;
    s.set_process_default_cpu_sets = nullptr;
    s.get_process_default_cpu_sets = nullptr;
  };
  struct Case {
    const char *name;
    Call call;
    bool groups; // the machine was discovered in groups, else by the current service
    plix_cpuset_t set;
    std::function<void(plix__win_services &)> services;
    std::function<void(Doubles &)> script;
    int result;
    int error;
    std::string log; // or, for the calls that read, the set read
  } cases[] = {
      {"a thread in group 0",
       kBindThread,
       true,
       plix_test::cpus({0, 1}),
       none,
       {},
       0,
       0,
       "SetThreadGroupAffinity(0,0x3)"},
      {"a thread in group 1",
       kBindThread,
       true,
       plix_test::cpus({64, 65}),
       none,
       {},
       0,
       0,
       "SetThreadGroupAffinity(1,0x3)"},
      {"a thread across groups is refused",
       kBindThread,
       true,
       plix_test::cpus({63, 64}),
       none,
       {},
       -1,
       EXDEV,
       ""},
      {"a thread to no processor", kBindThread, true, plix_test::cpus({}), none, {}, -1, EINVAL, ""},
      {"a thread the system refuses to bind", kBindThread, true, plix_test::cpus({127}), none,
       [](Doubles &d) { d.refuse = true; }, -1, EPERM, "SetThreadGroupAffinity(1,0x8000000000000000)"},
      {"a thread on a machine without groups",
       kBindThread,
       false,
       plix_test::cpus({0, 2}),
       none,
       {},
       0,
       0,
       "SetThreadAffinityMask(0x5)"},
      {"a thread past the mask on a machine without groups",
       kBindThread,
       false,
       plix_test::cpus({64}),
       none,
       {},
       -1,
       EXDEV,
       ""},
      {"a process in its own group",
       kBindProcess,
       true,
       plix_test::cpu_range(0, 3),
       none,
       {},
       0,
       0,
       "SetProcessAffinityMask(0xf) SetProcessDefaultCpuSets()"},
      {"a process in its own group, group 1", kBindProcess, true, plix_test::cpu_range(64, 67), none,
       [](Doubles &d) { d.process_groups = {1}; }, 0, 0,
       "SetProcessAffinityMask(0xf) SetProcessDefaultCpuSets()"},
      {"a process in its group without CPU sets",
       kBindProcess,
       true,
       plix_test::cpu_range(0, 3),
       no_cpu_sets,
       {},
       0,
       0,
       "SetProcessAffinityMask(0xf)"},
      {"a process in another group: its CPU sets",
       kBindProcess,
       true,
       plix_test::cpus({64}),
       none,
       {},
       0,
       0,
       "SetProcessAffinityMask(" + all + ") SetProcessDefaultCpuSets(0x23f)"},
      {"a process across groups: its CPU sets",
       kBindProcess,
       true,
       plix_test::cpus({0, 127}),
       none,
       {},
       0,
       0,
       "SetProcessAffinityMask(" + all + ") SetProcessDefaultCpuSets(0x27f,0x200)"},
      {"a process of the whole machine's mask keeps it", kBindProcess, true, plix_test::cpus({63, 64}), none,
       [](Doubles &d) { d.process_mask = ~DWORD_PTR{0}; }, 0, 0, "SetProcessDefaultCpuSets(0x240,0x23f)"},
      {"a process whose threads span groups: its CPU sets", kBindProcess, true, plix_test::cpus({1}), none,
       [](Doubles &d) {
         d.process_groups = {0, 1};
       },
       0, 0, "SetProcessAffinityMask(" + all + ") SetProcessDefaultCpuSets(0x27e)"},
      {"a process across groups without CPU sets is refused",
       kBindProcess,
       true,
       plix_test::cpus({63, 64}),
       no_cpu_sets,
       {},
       -1,
       EXDEV,
       ""},
      {"a processor without a CPU set is refused", kBindProcess, true, plix_test::cpus({63, 64}), none,
       [](Doubles &d) { d.cpu_sets = cpu_sets_of_two_groups(64); }, -1, EXDEV, ""},
      {"the CPU-set information refused", kBindProcess, true, plix_test::cpus({63, 64}), none,
       [](Doubles &d) { d.cpu_set_error = ERROR_ACCESS_DENIED; }, -1, EPERM, ""},
      {"the CPU sets refused", kBindProcess, true, plix_test::cpus({63, 64}), none,
       [](Doubles &d) {
         d.refuse = true;
         d.process_mask = ~DWORD_PTR{0};
       },
       -1, EPERM, "SetProcessDefaultCpuSets(0x240,0x23f)"},
      {"a process to no processor", kBindProcess, true, plix_test::cpus({}), none, {}, -1, EINVAL, ""},
      {"a process on a machine without groups",
       kBindProcess,
       false,
       plix_test::cpus({1}),
       none,
       {},
       0,
       0,
       "SetProcessAffinityMask(0x2)"},
      {"a thread's binding in group 1",
       kReadThread,
       true,
       {},
       none,
       [](Doubles &d) {
         d.thread = {0x5, 1, {}};
       },
       0,
       0,
       "64,66"},
      {"a thread's binding without groups",
       kReadThread,
       false,
       {},
       none,
       [](Doubles &d) {
         d.thread = {0x5, 0, {}};
       },
       0,
       0,
       "0,2"},
      {"a process's default CPU sets",
       kReadProcess,
       true,
       {},
       none,
       [](Doubles &d) {
         d.default_sets = {0x23f, 0x27f};
       },
       0,
       0,
       "0,64"},
      {"more default CPU sets than first asked for",
       kReadProcess,
       true,
       {},
       none,
       [](Doubles &d) {
         for (ULONG id = 0x200; id < 0x280; id++)
           d.default_sets.push_back(id);
       },
       0,
       0,
       "0-127"},
      {"a process in group 1",
       kReadProcess,
       true,
       {},
       none,
       [](Doubles &d) { d.process_groups = {1}; },
       0,
       0,
       "64-65"},
      {"a process whose threads span groups",
       kReadProcess,
       true,
       {},
       none,
       [](Doubles &d) {
         d.process_groups = {0, 1};
       },
       0,
       0,
       "0-127"},
      {"a process without CPU sets", kReadProcess, true, {}, no_cpu_sets, {}, 0, 0, "0-1"},
      {"a process on a machine without groups", kReadProcess, false, {}, none, {}, 0, 0, "0-1"},
  };
  const std::vector<unsigned char> records = smt_machine(2, 64, 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx;
    ASSERT_EQ(ctx.load_with([&](plix_topology_t t) {
      if (c.groups)
        plix__win_insert_records_ex(t, records.data(), records.size());
      else
        plix_setup_proc_level(t, 64, nullptr);
    }),
              0);
    doubles = Doubles{};
    doubles.process_groups = {0};
    doubles.cpu_sets = cpu_sets_of_two_groups();
    if (c.script)
      c.script(doubles);
    plix__win_services services = kDoubles;
    c.services(services);
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x1234));
    plix_cpuset_t read;
    errno = 0;
    int result = c.call == kBindThread    ? plix__win_bind_thread(&services, ctx, handle, &c.set)
                 : c.call == kBindProcess ? plix__win_bind_process(&services, ctx, handle, &c.set)
                 : c.call == kReadThread  ? plix__win_get_thread_binding(&services, ctx, handle, &read)
                                          : plix__win_get_process_binding(&services, ctx, handle, &read);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(c.call == kReadThread || c.call == kReadProcess ? plix_test::cpu_list(read) : doubles.log,
              c.log);
  }
}

// The system's own services: what is bound is what is read back.
TEST(WindowsGroupsBinding, ReadBackFromTheSystem)
{
  Context ctx;
  ASSERT_EQ(ctx.load(), 0);
  const plix_cpuset_t machine = plix_get_obj_by_depth(ctx, 0, 0)->cpuset;
  if (!plix_cpuset_isset(&machine, 2))
    GTEST_SKIP() << "binding to processors 0 and 2 needs 3 processors";
  DWORD_PTR before, system;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &before, &system));
  const plix_cpuset_t sets[] = {plix_test::cpus({2}), plix_test::cpus({0, 2}), machine};
  for (const plix_cpuset_t &set : sets) {
    SCOPED_TRACE(plix_test::cpu_list(set));
    plix_cpuset_t read;
    ASSERT_EQ(plix_set_cpubind(ctx, &set, PLIX_CPUBIND_PROCESS), 0);
    ASSERT_EQ(plix_get_cpubind(ctx, &read, PLIX_CPUBIND_PROCESS), 0);
    EXPECT_EQ(plix_test::cpu_list(read), plix_test::cpu_list(set));
    ASSERT_EQ(plix_set_cpubind(ctx, &set, PLIX_CPUBIND_THREAD), 0);
    ASSERT_EQ(plix_get_cpubind(ctx, &read, PLIX_CPUBIND_THREAD), 0);
    EXPECT_EQ(plix_test::cpu_list(read), plix_test::cpu_list(set));
  }
  SetProcessAffinityMask(GetCurrentProcess(), before);
}

#endif // _WIN32

} // namespace
