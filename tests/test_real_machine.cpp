// The machine these tests run on, discovered by a plain load, against what
// the system's own tools and services say of it: lscpu on Linux, the
// logical-processor information service and GetSystemInfo on Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tree_builder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "run_program.h"
#endif

using plix_test::Context;

namespace {

// The sets of the objects of one type (and cache level), sorted as text.
std::vector<std::string> sets_of(plix_topology_t topology, plix_obj_type_t type, unsigned cache_level = 0)
{
  std::vector<std::string> out;
  // Every level is walked because one type can sit on several levels, as caches do. Two objects
  // with equal sets both stay in the list, so a comparison also checks how many objects there are.
  for (unsigned d = 0; d < topology->nb_levels; d++)
    for (unsigned i = 0; i < topology->level_nbobjects[d]; i++) {
      plix_obj_t obj = topology->levels[d][i];
      // cache_level counts only for caches, and attr->cache is not read for other types.
      if (obj->type != type || (type == PLIX_OBJ_CACHE && obj->attr->cache.depth != cache_level))
        continue;
      if (type == PLIX_OBJ_NODE && plix_cpuset_iszero(&obj->cpuset))
        continue;  // nodes without processors have no row anywhere
      out.push_back(plix_test::cpu_list(obj->cpuset));
    }
  std::sort(out.begin(), out.end());
  return out;
}

// Takes a copy, so the caller's list keeps its order. The order is that of text, "10" before "2",
// which does no harm because sets_of sorts the same way.
std::vector<std::string> sorted(std::vector<std::string> v)
{
  std::sort(v.begin(), v.end());
  return v;
}

// Returns void because ASSERT_EQ leaves the function with a bare return.
void load_machine(Context& ctx)
{
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_TRUE(plix_test::loaded_consistently(ctx));
  plix_topology_check(ctx);
  struct plix_topology_info info;
  plix_topology_get_info(ctx, &info);
  EXPECT_EQ(info.is_fake, 0);
  EXPECT_NE(ctx->set_cpubind, nullptr);
}

#ifndef _WIN32

// Colons count as commas, since lscpu may join the cache columns with them: "0,0,0,,1:1:0" gives
// 0, 0, 0, an empty field, 1, 1, 0. Header and rows both pass through here, so their indices stay
// aligned.
std::vector<std::string> split(std::string line)
{
  std::replace(line.begin(), line.end(), ':', ',');
  std::vector<std::string> out;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, ','))
    out.push_back(field);
  // getline reports nothing after a final comma, so "0,1," would give two fields instead of three.
  if (!line.empty() && line.back() == ',')
    out.push_back("");
  return out;
}

TEST(RealMachine, MatchesLscpu)
{
  auto result = plix_test::run_program("lscpu", {"-p=CPU,CORE,SOCKET,NODE,CACHE"});
  if (result.status != 0)
    GTEST_SKIP() << "lscpu is not available: " << result.err;

  // "# CPU,Core,Socket,Node,,L1d,L1i,L2,L3" then one row per online processor.
  std::vector<std::string> header;
  std::map<std::string, std::map<std::string, plix_cpuset_t>> groups;  // column -> id -> processors
  plix_cpuset_t rows;
  plix_cpuset_zero(&rows);
  // Counted apart from the set, which would hide a processor listed twice.
  unsigned nrows = 0;
  std::stringstream out(result.out);
  std::string line;
  while (std::getline(out, line)) {
    // Dropping "# " makes header[0] "CPU", so header[i] names the column of fields[i].
    if (line.rfind("# CPU", 0) == 0) {
      header = split(line.substr(2));
      continue;
    }
    if (line.empty() || line[0] == '#')
      continue;
    auto fields = split(line);
    ASSERT_FALSE(header.empty()) << result.out;
    unsigned cpu = static_cast<unsigned>(std::stoul(fields.at(0)));
    plix_cpuset_set(&rows, cpu);
    nrows++;
    for (size_t i = 1; i < fields.size() && i < header.size(); i++) {
      // An empty header is the blank column before the caches; an empty field means that this
      // processor has no such object.
      if (header[i].empty() || fields[i].empty())
        continue;
      // Only the first row with an id clears its set; clearing again would lose the processors
      // gathered so far. Rows "0,0" and "1,0" leave Core 0 with processors 0 and 1.
      auto [it, fresh] = groups[header[i]].try_emplace(fields[i]);
      if (fresh)
        plix_cpuset_zero(&it->second);
      plix_cpuset_set(&it->second, cpu);
    }
  }
  ASSERT_FALSE(plix_cpuset_iszero(&rows)) << result.out;
  ASSERT_FALSE(groups["Core"].empty()) << result.out;
  ASSERT_FALSE(groups["Socket"].empty()) << result.out;
  // The ids are dropped and only the sets compared, so the numbering may differ from the
  // library's. A column that lscpu did not print gives an empty list, and the tree must then have
  // no such object either.
  auto lscpu_sets = [&](const std::string& column) {
    std::vector<std::string> v;
    for (const auto& [id, set] : groups[column])
      v.push_back(plix_test::cpu_list(set));
    return sorted(v);
  };

  Context ctx;
  load_machine(ctx);
  plix_cpuset_t procs;
  plix_cpuset_zero(&procs);
  unsigned nprocs = 0;
  for (unsigned d = 0; d < ctx->nb_levels; d++)
    for (unsigned i = 0; i < ctx->level_nbobjects[d]; i++)
      if (ctx->levels[d][i]->type == PLIX_OBJ_PROC) {
        plix_cpuset_set(&procs, static_cast<unsigned>(ctx->levels[d][i]->os_index));
        nprocs++;
      }
  EXPECT_EQ(plix_test::cpu_list(procs), plix_test::cpu_list(rows));
  EXPECT_EQ(nprocs, nrows);

  // L1i is grouped above but has no entry here: level 1 is compared with the data caches.
  const struct {
    const char* column;
    plix_obj_type_t type;
    unsigned level;
  } compared[] = {
      {"Core", PLIX_OBJ_CORE, 0}, {"Socket", PLIX_OBJ_SOCKET, 0}, {"Node", PLIX_OBJ_NODE, 0},
      {"L1d", PLIX_OBJ_CACHE, 1}, {"L2", PLIX_OBJ_CACHE, 2},      {"L3", PLIX_OBJ_CACHE, 3},
      {"L4", PLIX_OBJ_CACHE, 4},
  };
  for (const auto& c : compared) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(sets_of(ctx, c.type, c.level), lscpu_sets(c.column));
  }
}

#else

TEST(RealMachine, MatchesTheSystemService)
{
  SYSTEM_INFO system;
  GetSystemInfo(&system);

  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> records;
  DWORD length = 0;
  // The call without a buffer is meant to fail and to store the needed size in length.
  if (!GetLogicalProcessorInformation(nullptr, &length)) {
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    records.resize(length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
    ASSERT_TRUE(GetLogicalProcessorInformation(records.data(), &length));
    // The second call stores the size it really used, so records left unfilled are cut off.
    records.resize(length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
  }
  // Bit i stands for processor i: mask 0xc gives the set of 2 and 3.
  auto mask_text = [](ULONG_PTR mask) {
    plix_cpuset_t set;
    plix_cpuset_zero(&set);
    for (unsigned i = 0; i < sizeof(mask) * 8; i++)
      if (mask >> i & 1)
        plix_cpuset_set(&set, i);
    return plix_test::cpu_list(set);
  };
  std::map<std::string, std::vector<std::string>> expected;
  for (const auto& r : records) {
    switch (r.Relationship) {
      case RelationProcessorCore: expected["core"].push_back(mask_text(r.ProcessorMask)); break;
      case RelationProcessorPackage: expected["package"].push_back(mask_text(r.ProcessorMask)); break;
      case RelationNumaNode: expected["node"].push_back(mask_text(r.ProcessorMask)); break;
      case RelationCache:
        // Instruction and trace caches are left out, as L1i is in the lscpu comparison.
        if (r.Cache.Type == CacheData || r.Cache.Type == CacheUnified)
          expected["L" + std::to_string(r.Cache.Level)].push_back(mask_text(r.ProcessorMask));
        break;
      default: break;
    }
  }

  Context ctx;
  load_machine(ctx);
  unsigned nprocs = 0;
  for (unsigned d = 0; d < ctx->nb_levels; d++)
    for (unsigned i = 0; i < ctx->level_nbobjects[d]; i++)
      nprocs += ctx->levels[d][i]->type == PLIX_OBJ_PROC;
  EXPECT_EQ(nprocs, system.dwNumberOfProcessors);
  EXPECT_EQ(sets_of(ctx, PLIX_OBJ_CORE), sorted(expected["core"]));
  EXPECT_EQ(sets_of(ctx, PLIX_OBJ_SOCKET), sorted(expected["package"]));
  EXPECT_EQ(sets_of(ctx, PLIX_OBJ_NODE), sorted(expected["node"]));
  // A level without records gives an empty list, so the tree must have no cache there.
  for (unsigned level = 1; level <= 4; level++) {
    SCOPED_TRACE(level);
    EXPECT_EQ(sets_of(ctx, PLIX_OBJ_CACHE, level), sorted(expected["L" + std::to_string(level)]));
  }
}

#endif

TEST(RealMachine, ReloadGivesTheSameTree)
{
  Context ctx;
  load_machine(ctx);
  // Kept as text, so the second load into the same context cannot change it.
  std::string first = plix_test::levels(ctx);
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_EQ(plix_test::levels(ctx), first);
}

}  // namespace
