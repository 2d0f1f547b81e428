// Machines of several processor groups as the extended logical-processor
// service describes them: the records are built here byte by byte with the
// documented layout, walked on every platform, and turned into trees.
// The CPU-set ids are tested in test_windows_cpu_set_ids.cpp, the services
// on Windows in test_windows_groups_service.cpp and
// test_windows_groups_binding.cpp.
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
#include "windows_groups.h"

using plix_test::Context;

namespace {

// A hybrid part: six two-thread performance cores (class 1) with an L2 each,
// then eight efficient cores (class 0) in two modules of four sharing an L2.
std::vector<unsigned char> hybrid_machine()
{
  // Everything lies in one group of 20: processors 0 to 11 are the threads of the performance
  // cores, 12 to 19 the efficient cores.
  Records r;
  r.groups({20});
  for (unsigned c = 0; c < 6; c++) {
    // Core c holds the two processors from 2 * c on, so core 5 holds 10 and 11. The last argument
    // is the efficiency class, from which the expected kinds "12-19:0 0-11:1" follow.
    r.core({{0, ones(2, 2 * c)}}, 1);
    r.cache(1, 49152, PLIX_WIN_CACHE_DATA, {0, ones(2, 2 * c)});
    r.cache(2, 1310720, PLIX_WIN_CACHE_UNIFIED, {0, ones(2, 2 * c)});
  }
  for (unsigned c = 0; c < 8; c++) {
    r.core({{0, ones(1, 12 + c)}}, 0);
    r.cache(1, 32768, PLIX_WIN_CACHE_DATA, {0, ones(1, 12 + c)});
  }
  for (unsigned m = 0; m < 2; m++) {
    // The module covers the same four processors as the L2 after it, 12-15 and then 16-19. The
    // expected tree has the L2 alone, so a module taken for an object would show.
    r.processor(PLIX_WIN_RELATION_PROCESSOR_MODULE, {{0, ones(4, 12 + 4 * m)}});
    r.cache(2, 2097152, PLIX_WIN_CACHE_UNIFIED, {0, ones(4, 12 + 4 * m)});
  }
  // Record sizes are in bytes while the tree holds kB: 25165824 bytes are the "L3:24576" that the
  // case expects.
  r.cache(3, 25165824, PLIX_WIN_CACHE_UNIFIED, {0, ones(20)});
  r.package({{0, ones(20)}});
  r.processor(PLIX_WIN_RELATION_PROCESSOR_DIE, {{0, ones(20)}});
  r.node(0, {{0, ones(20)}});
  return r.bytes;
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
    // The loop has no step of its own: each pass writes one run and moves i to its end. A run
    // holds at least the object at i, so the loop always advances.
    for (unsigned i = 0; i < n;) {
      unsigned j = i + 1;
      // The first object sets the width for its run. In the hybrid part the L2 of 12-15 has width
      // 4 and so ends the run of six L2 of width 2.
      const int width = span(level[i]->cpuset).weight;
      for (; j < n; j++) {
        plix_obj_t a = level[j - 1], b = level[j];
        Span sa = span(a->cpuset), sb = span(b->cpuset);
        // Objects without a number carry -1 and go on only with others of -1. Numbered ones must
        // count up by one, so a gap or a swap in the numbering ends the run and shows in the text.
        bool numbered = a->os_index == -1 ? b->os_index == -1 : b->os_index == a->os_index + 1;
        // The set must have no holes (last - first + 1 equals its weight) and start right after
        // the previous one. Without this the short form could hide a missing or misplaced
        // processor.
        bool block = sb.weight == width && sb.last - sb.first + 1 == width && sb.first == sa.last + 1;
        // Caches of different depth share one type, so the depth is compared too.
        if (b->type != a->type || !numbered || !block ||
            (a->type == PLIX_OBJ_CACHE && a->attr->cache.depth != b->attr->cache.depth))
          break;
      }
      if (!text.empty())
        text += " ";
      // A run of two is written out in full, as in "Node#0{0-63} Node#1{64-127}".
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
  // The map puts the cache levels in rising order, while the sizes within a level stay in the
  // order they are first met, from the lowest processors up. The hybrid part therefore gives
  // "L1:48 L1:32".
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

// The processor kinds, from the least to the most powerful, each as its
// processors and efficiency: "12-19:0 0-11:1".
std::string kinds(plix_topology_t topology)
{
  std::string out;
  for (int k = 0; k < plix_get_nbcpukinds(topology); k++) {
    plix_cpuset_t set;
    // The start value of -2 appears in no expected text, so a call that leaves the efficiency
    // unset makes the comparison fail.
    int efficiency = -2;
    plix_get_cpukind(topology, static_cast<unsigned>(k), &set, &efficiency);
    out += (out.empty() ? "" : " ") + plix_test::cpu_list(set) + ":" + std::to_string(efficiency);
  }
  return out;
}

// The result starts at -2, which no case expects, so a load that never reaches the insertion
// cannot pass for a success or for a failure of -1.
struct Loaded {
  int result = -2;
  std::string levels, sizes, groups, kinds;
};

Loaded load_records(const std::vector<unsigned char> &bytes)
{
  Loaded out;
  Context ctx;
  // Cleared so that the ENOENT checked below must come from this load and not from an earlier
  // call.
  errno = 0;
  // Records that number no processor give no tree to load.
  if (ctx.load_with([&](plix_topology_t t) {
        // The result of the insertion is stored aside because the load reports its own. It thus
        // reaches the caller even when the load fails, where the cases expect -1 together with
        // "not loaded".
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
  // The text lists the first processor of each group and then the total: two groups of 48 give "0
  // 48 96".
  out.groups = group_starts(*plix__proc_groups_of(ctx));
  out.kinds = kinds(ctx);
  return out;
}

// A buffer that the real service filled, kept with the fuzz corpus.
std::vector<unsigned char> captured(const char *name)
{
  // Binary mode matters on Windows, where text mode would change line-end bytes inside the
  // records.
  std::ifstream in(std::string(PLIX_TEST_SOURCE_DIR) + "/../fuzz/corpus/fuzz_windows_records/" + name,
                   std::ios::binary);
  // The extra parentheses around the first iterator keep the line from being parsed as the
  // declaration of a function.
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened reads as an empty buffer. The check names it here, before the
  // case fails on its tree.
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

TEST(WindowsGroups, Machines)
{
  // The numbers given to `smt_machine` are the groups, the processors in each, and the groups that
  // one package and node span: (4, 40, 2) makes 160 processors in two packages of 80. Groups are
  // numbered without gaps, so group 1 of 48 starts at 48 and not at 64. The kinds stay empty where
  // the machine has no distinct classes of core.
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
    // Walked once more without a tree, to have a count of records against which the moved buffer
    // is compared.
    plix__win_machine machine;
    ASSERT_EQ(plix__win_walk_records_ex(c.records.data(), c.records.size(), &machine), 0);
    // The buffer needs no alignment: the same records one byte further on.
    std::vector<unsigned char> odd(c.records.size() + 1);
    // The copy starts at an odd offset, so fields read through an aligned pointer type would be
    // misplaced. The same group starts and the same number of records must come out.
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
  // Masks are relative to their group: 0x3 in group 1 means processors 4 and 5, and 0xC means 6
  // and 7. There is no package record, so the tree has no Socket level until a case adds one.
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
  // Each case spoils its own fresh machine, and the records it adds come after the good ones. A
  // case that expects `kTwoSmallGroups` therefore says that the addition left no trace.
  auto with = [](auto spoil) {
    Records r = two_small_groups();
    spoil(r);
    return r.bytes;
  };
  // Returns the records so that a call such as `size` can be chained and change the L2 just added.
  auto l2 = [](Records &r, Mask mask) -> Records & {
    return r.cache(2, 1 << 20, PLIX_WIN_CACHE_UNIFIED, mask);
  };
  // Seventeen groups of 64 make 1088 processors, 64 more than the 1024 that the case expects to be
  // kept. Groups 0 to 14 hold 0-959, group 15 holds 960-1023, and group 16 falls away, so the
  // second node keeps only its share of group 15 and the core in group 16 makes no object.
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
         // Only groups 0 and 1 exist, so the mask in group 2 has no processors to stand for.
         l2(r, {2, 0x3});
       }),
       0, kTwoSmallGroups},
      {"a mask past its group's active count", with([&](Records &r) {
         // The mask 0x13 has bits 0, 1 and 4, and bit 4 is past the four active processors. The
         // whole record goes, not only that bit.
         l2(r, {1, 0x13});
       }),
       0, kTwoSmallGroups},
      {"one bad mask of several loses the record", with([](Records &r) {
         // The first mask is good and the second has bit 4 in a group of four. Keeping the good
         // half would make a node over processors 4 and 5, which node 1 already holds.
         r.node(5, {{1, 0x3}, {0, 0x10}});
       }),
       0, kTwoSmallGroups},
      {"a size with no room for the mask", with([&](Records &r) {
         // The fixed fields of a cache record take 32 bytes after the header, so this size ends
         // just where the mask would begin.
         l2(r, {1, 0x3}).size(kHeader + 32);
       }),
       0, kTwoSmallGroups},
      {"a size with no room for the fixed part", with([](Records &r) {
         // Eight bytes after the header end before the node's count of masks, so even the count
         // lies outside the record.
         r.node(3, {{1, 0x3}}).size(kHeader + 8);
       }),
       0, kTwoSmallGroups},
      {"more masks counted than the record holds", with([](Records &r) {
         // Offsets given to `put` count from the end of the record's header. This one is the count
         // of masks, which now claims three where the record holds one.
         r.node(3, {{1, 0x3}}).put<uint16_t>(22, 3);
       }),
       0, kTwoSmallGroups},
      {"a size past the end loses the last record", with([&](Records &r) {
         l2(r, {1, 0x3}).size(4096);
       }),
       0, kTwoSmallGroups},
      {"a record cut short by the end", with([&](Records &r) {
         l2(r, {1, 0x3});
         // Three bytes go from the end of the buffer while the record's size still claims them, so
         // the record no longer fits.
         r.bytes.resize(r.bytes.size() - 3);
       }),
       0, kTwoSmallGroups},
      {"bytes too few for a header after the last record",
       with([](Records &r) { r.bytes.resize(r.bytes.size() + 7); }), 0, kTwoSmallGroups},
      {"a size of zero ends the walk: what came before stands", with([&](Records &r) {
         // A size of zero gives no way on to the next record, and a walk that trusted it would
         // stay in place. The L2 behind it must not be reached, or it would upset the L2 level.
         l2(r.other(PLIX_WIN_RELATION_PROCESSOR_PACKAGE, 32).size(0), {1, 0x3});
       }),
       0, kTwoSmallGroups},
      {"a size below a header ends the walk", with([&](Records &r) {
         // A size of 7 is less than the header of 8 bytes. Stepping on by it would read the next
         // header from the middle of this record.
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
         // The L2 names group 3, which exists only in the second group record. Were that record
         // taken in, the numbering would change and the L2 would count.
         l2(r.groups({2, 2, 2, 2}), {3, 0x1});
       }),
       0, kTwoSmallGroups},
      {"a package over both groups", with([](Records &r) {
         // The package holds all eight processors and so lies above the nodes, whereas a package
         // for each group would lie below them.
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
         // Built in a lambda called on the spot, since `put` changes the record added last and
         // each cache must be changed before the next one follows.
         Records r;
         r.groups({4, 4});
         // Sets the count of masks to 0, in the place where older systems have reserved bytes. The
         // mask itself stays and must still be read.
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
    // Spoiled records do not make the insertion fail. It is -1 only in the cases where no
    // processor can be numbered.
    EXPECT_EQ(loaded.result, c.result);
    EXPECT_EQ(loaded.levels, c.levels);
  }
}

} // namespace
