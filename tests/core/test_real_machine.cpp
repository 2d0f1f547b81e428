// The machine these tests run on, discovered by a plain load, against what
// the system's own tools and services say of it: lscpu on Linux, the
// logical-processor information service and GetSystemInfo on Windows. Under
// wine, both Windows services and the Linux build on the same host must also
// give one tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tree_builder.h"

#include "run_program.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>

#include "windows/records-ex.h"
#endif

using plix_test::Context;

namespace {

// The sets of the objects of one type (and cache level), sorted as text.
std::vector<std::string> sets_of(plix_topology_t topology, plix_obj_type_t type, unsigned cache_level = 0)
{
  std::vector<std::string> out;
  for (unsigned d = 0; d < topology->nb_levels; d++)
    for (unsigned i = 0; i < topology->level_nbobjects[d]; i++) {
      plix_obj_t obj = topology->levels[d][i];
      // The level is read from the attributes only for caches; for other types cache_level plays
      // no part and the cache record is not looked at.
      if (obj->type != type || (type == PLIX_OBJ_CACHE && obj->attr->cache.depth != cache_level))
        continue;
      // Dropping these keeps the list comparable with tables that are built from processors, where
      // such a node cannot appear.
      if (type == PLIX_OBJ_NODE && plix_cpuset_iszero(&obj->cpuset))
        continue; // nodes without processors have no row anywhere
      out.push_back(plix_test::cpu_list(obj->cpuset));
    }
  // The order is that of text, so "10-11" comes before "2-3". Any fixed order will do, as long as
  // both sides of a comparison use the same one.
  std::sort(out.begin(), out.end());
  return out;
}

// Works on its own copy, so the caller's list keeps its order. The ordering must stay the same as
// in sets_of, or equal lists would compare as different.
std::vector<std::string> sorted(std::vector<std::string> v)
{
  std::sort(v.begin(), v.end());
  return v;
}

// Loads and runs the checks that the tests here share before they compare anything. It returns
// void because ASSERT_EQ leaves the function with a bare return.
void load_machine(Context &ctx)
{
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_TRUE(plix_test::loaded_consistently(ctx));
  plix_topology_check(ctx);
  struct plix_topology_info info;
  plix_topology_get_info(ctx, &info);
  // A tree discovered from the running machine must not be marked as fake, and it must come with a
  // hook for binding.
  EXPECT_EQ(info.is_fake, 0);
  EXPECT_NE(ctx->set_cpubind, nullptr);
}

#ifndef _WIN32

// Cuts a line of lscpu into fields at commas and colons alike, since the caches of a row may be
// joined by colons. Empty fields are kept, because a field is matched to its column by position:
// "0,0,0,0,,0:0:0:0" gives nine fields with the fifth empty. The line is taken by value as it is
// changed here.
std::vector<std::string> split(std::string line)
{
  std::replace(line.begin(), line.end(), ':', ',');
  std::vector<std::string> out;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, ','))
    out.push_back(field);
  // getline yields nothing after a final comma, so "3,1," would give two fields only; the third,
  // empty one is added by hand.
  if (!line.empty() && line.back() == ',')
    out.push_back("");
  return out;
}

TEST(RealMachine, MatchesLscpu)
{
  // The columns asked for are the ones compared below; CACHE expands to one column for each cache
  // the machine has.
  auto result = plix_test::run_program("lscpu", {"-p=CPU,CORE,SOCKET,NODE,CACHE"});
  if (result.status != 0)
    GTEST_SKIP() << "lscpu is not available: " << result.err;

  // "# CPU,Core,Socket,Node,,L1d,L1i,L2,L3" then one row per online processor.
  std::vector<std::string> header;
  std::map<std::string, std::map<std::string, plix_cpuset_t>> groups; // column -> id -> processors
  plix_cpuset_t rows;
  plix_cpuset_zero(&rows);
  unsigned nrows = 0;
  std::stringstream out(result.out);
  std::string line;
  while (std::getline(out, line)) {
    // This test must come before the one that skips comments, since the header starts with '#'
    // too. Dropping the first two characters leaves "CPU" as the name of column 0.
    if (line.rfind("# CPU", 0) == 0) {
      header = split(line.substr(2));
      continue;
    }
    if (line.empty() || line[0] == '#')
      continue;
    auto fields = split(line);
    // Without a header the columns have no names, and the groups below could not be filled.
    ASSERT_FALSE(header.empty()) << result.out;
    unsigned cpu = static_cast<unsigned>(std::stoul(fields.at(0)));
    plix_cpuset_set(&rows, cpu);
    nrows++;
    // Column 0 is the processor itself, so the grouping starts at 1. Both lengths bound the loop,
    // as a row and the header need not have equally many fields.
    for (size_t i = 1; i < fields.size() && i < header.size(); i++) {
      // An empty name is the separator column; an empty field means that lscpu gives this
      // processor no such id.
      if (header[i].empty() || fields[i].empty())
        continue;
      // The set is cleared only when an id is first met; clearing it again would lose the
      // processors already gathered. If the rows of processors 0 and 1 both have Core 0, that
      // group ends as {0,1}.
      auto [it, fresh] = groups[header[i]].try_emplace(fields[i]);
      if (fresh)
        plix_cpuset_zero(&it->second);
      plix_cpuset_set(&it->second, cpu);
    }
  }
  // These checks keep the comparison from passing on two empty sides when the output was not
  // understood.
  ASSERT_FALSE(plix_cpuset_iszero(&rows)) << result.out;
  ASSERT_FALSE(groups["Core"].empty()) << result.out;
  ASSERT_FALSE(groups["Socket"].empty()) << result.out;
  // Only the sets are compared, never the ids, which the two sides may number differently. A
  // column that lscpu did not print gives an empty list here, so the tree must then have no such
  // objects either.
  auto lscpu_sets = [&](const std::string &column) {
    std::vector<std::string> v;
    for (const auto &[id, set] : groups[column])
      v.push_back(plix_test::cpu_list(set));
    return sorted(v);
  };

  Context ctx;
  load_machine(ctx);
  plix_cpuset_t procs;
  plix_cpuset_zero(&procs);
  unsigned nprocs = 0;
  // Counts the processors as well as collecting them: two objects with one number would merge in
  // the set, and only the count would show it.
  for (unsigned d = 0; d < ctx->nb_levels; d++)
    for (unsigned i = 0; i < ctx->level_nbobjects[d]; i++)
      if (ctx->levels[d][i]->type == PLIX_OBJ_PROC) {
        plix_cpuset_set(&procs, static_cast<unsigned>(ctx->levels[d][i]->os_index));
        nprocs++;
      }
  EXPECT_EQ(plix_test::cpu_list(procs), plix_test::cpu_list(rows));
  EXPECT_EQ(nprocs, nrows);

  // Level 1 is compared with L1d, the data cache; the instruction caches in the L1i column are
  // left out.
  const struct {
    const char *column;
    plix_obj_type_t type;
    unsigned level;
  } compared[] = {
      {"Core", PLIX_OBJ_CORE, 0}, {"Socket", PLIX_OBJ_SOCKET, 0}, {"Node", PLIX_OBJ_NODE, 0},
      {"L1d", PLIX_OBJ_CACHE, 1}, {"L2", PLIX_OBJ_CACHE, 2},      {"L3", PLIX_OBJ_CACHE, 3},
      {"L4", PLIX_OBJ_CACHE, 4},
  };
  for (const auto &c : compared) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(sets_of(ctx, c.type, c.level), lscpu_sets(c.column));
  }
}

// The whole file below /, "" when it cannot be read.
std::string machine_file(const std::string &path)
{
  // Reading through rdbuf leaves the state of the stream itself alone, so the test at the end
  // tells only whether the file could be opened. An empty file gives "" as well.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return in ? text.str() : "";
}

// The number after key in /proc/meminfo, -1 without it.
long long meminfo_number(const std::string &meminfo, const std::string &key)
{
  // The newline in front makes the key match only at the start of a line, not inside another name.
  size_t at = meminfo.rfind("\n" + key, std::string::npos);
  // The first line has no newline before it and is checked separately. Elsewhere 1 is added to
  // step over the newline, but not to npos, which would wrap round to 0 and look like a match at
  // the start.
  at = meminfo.compare(0, key.size(), key) == 0 ? 0 : at == std::string::npos ? at : at + 1;
  // stoll skips the blanks before the number and stops at the unit, so "MemTotal:   16384 kB"
  // gives 16384.
  return at == std::string::npos ? -1 : std::stoll(meminfo.substr(at + key.size()));
}

// This machine's memory, huge pages, board and numbers, against its own files.
TEST(RealMachine, FactsOfTheKernelsFiles)
{
  const std::string meminfo = machine_file("/proc/meminfo");
  if (meminfo.empty())
    GTEST_SKIP() << "no /proc/meminfo";
  Context ctx;
  load_machine(ctx);
  const plix_machine_attr_u &system = plix_get_obj_by_depth(ctx, 0, 0)->attr->system;
  const long long total = meminfo_number(meminfo, "MemTotal:");
  EXPECT_EQ(system.memory_kB, static_cast<unsigned long long>(total));
  const long long huge_page = meminfo_number(meminfo, "Hugepagesize:");
  // A kernel without huge pages has no such line; the -1 then stands for a size of 0 in the tree.
  EXPECT_EQ(system.huge_page_size_kB, huge_page < 0 ? 0u : static_cast<unsigned>(huge_page));

  // Brings a board file to the form expected in the tree: the first line, without trailing white
  // space, at most 255 characters. A missing or blank file becomes "NULL", the same word that kept
  // gives for a null pointer.
  auto board = [](const char *file) {
    std::string text = machine_file(std::string("/sys/class/dmi/id/") + file);
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
      text.pop_back();
    return text.empty() ? std::string("NULL") : text.substr(0, 255);
  };
  auto kept = [](const char *text) { return text ? std::string(text) : std::string("NULL"); };
  EXPECT_EQ(kept(system.dmi_board_vendor), board("board_vendor"));
  EXPECT_EQ(kept(system.dmi_board_name), board("board_name"));

  for (unsigned d = 0; d < ctx->nb_levels; d++)
    for (unsigned i = 0; i < ctx->level_nbobjects[d]; i++) {
      plix_obj_t obj = ctx->levels[d][i];
      const char *file = obj->type == PLIX_OBJ_SOCKET ? "physical_package_id"
                         : obj->type == PLIX_OBJ_CORE ? "core_id"
                                                      : nullptr;
      if (!file)
        continue;
      // Each processor of the object is asked, not just the first, so an object that wrongly joins
      // two sockets or cores with different numbers fails.
      for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++) {
        if (!plix_cpuset_isset(&obj->cpuset, cpu))
          continue;
        const std::string number =
            machine_file("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/" + file);
        // Going through a number drops the newline of the file, so "3\n" compares as "3". Without
        // the file the object must have the index -1.
        EXPECT_EQ(std::to_string(obj->os_index), number.empty() ? "-1" : std::to_string(std::stoll(number)))
            << plix_test::label(obj) << " P#" << cpu;
      }
    }
}

#else

TEST(RealMachine, MatchesTheSystemService)
{
  SYSTEM_INFO system;
  GetSystemInfo(&system);

  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> records;
  DWORD length = 0;
  // The first call has no buffer and is meant to fail; it reports the number of bytes needed in
  // length.
  if (!GetLogicalProcessorInformation(nullptr, &length)) {
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    records.resize(length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
    ASSERT_TRUE(GetLogicalProcessorInformation(records.data(), &length));
    // length now holds the bytes really written, so records that were not filled are cut off.
    records.resize(length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
  }
  // Bit i of the mask is processor i: the mask 0xC has bits 2 and 3 set and gives the text for
  // processors 2 and 3.
  auto mask_text = [](ULONG_PTR mask) {
    plix_cpuset_t set;
    plix_cpuset_zero(&set);
    for (unsigned i = 0; i < sizeof(mask) * 8; i++)
      if (mask >> i & 1)
        plix_cpuset_set(&set, i);
    return plix_test::cpu_list(set);
  };
  std::map<std::string, std::vector<std::string>> expected;
  for (const auto &r : records) {
    switch (r.Relationship) {
    case RelationProcessorCore:
      expected["core"].push_back(mask_text(r.ProcessorMask));
      break;
    case RelationProcessorPackage:
      expected["package"].push_back(mask_text(r.ProcessorMask));
      break;
    case RelationNumaNode:
      expected["node"].push_back(mask_text(r.ProcessorMask));
      break;
    case RelationCache:
      // Instruction and trace caches are left out, so that "L1" holds only data or unified caches.
      if (r.Cache.Type == CacheData || r.Cache.Type == CacheUnified)
        expected["L" + std::to_string(r.Cache.Level)].push_back(mask_text(r.ProcessorMask));
      break;
    default:
      break;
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
  // A level that the machine lacks is an empty list on both sides and passes.
  for (unsigned level = 1; level <= 4; level++) {
    SCOPED_TRACE(level);
    EXPECT_EQ(sets_of(ctx, PLIX_OBJ_CACHE, level), sorted(expected["L" + std::to_string(level)]));
  }
}

// The sizes of the caches, each object's in the levels' order.
std::string cache_sizes(plix_topology_t topology)
{
  // Unlike sets_of this does not sort, so the order of the caches is compared along with their
  // sizes.
  std::string out;
  for (unsigned d = 0; d < topology->nb_levels; d++)
    for (unsigned i = 0; i < topology->level_nbobjects[d]; i++)
      if (topology->levels[d][i]->type == PLIX_OBJ_CACHE)
        out += std::to_string(topology->levels[d][i]->attr->cache.memory_kB) + " ";
  return out;
}

TEST(RealMachine, BothServicesGiveOneTree)
{
  Context extended;
  load_machine(extended);
  // Only the extended service numbers groups.
  ASSERT_GE(plix__proc_groups_of(extended)->nb_groups, 1u) << "the load did not use the extended service";
  Context current;
  // Builds the second tree from the plain service alone by handing its function to the discovery
  // in place of the extended one.
  ASSERT_EQ(current.load_with([](plix_topology_t t) {
    plix_win_look_with(t, reinterpret_cast<plix_win_glpi_fn>(&GetLogicalProcessorInformation));
  }),
            0);
  EXPECT_EQ(plix__proc_groups_of(current)->nb_groups, 0u);
  EXPECT_EQ(plix_test::levels(extended), plix_test::levels(current));
  EXPECT_EQ(cache_sizes(extended), cache_sizes(current));
}

// Runs a program of the host as it is, through its shell: wine starts a
// Linux program natively but can neither wait for it nor give it pipes, so
// the shell writes the output to a file and renames it when the program has
// ended. Its output; "" when none came within a minute.
std::string run_host_program(const std::string &path)
{
  // The process number keeps test programs that run at the same time from reading each other's
  // output.
  const std::string out =
      std::string(PLIX_TEST_BIN_DIR) + "/host-output-" + std::to_string(GetCurrentProcessId());
  // The rename comes last, so a file under the final name is complete. The ';' makes it happen
  // even when the program fails, and whatever it wrote to its error output is in the file too.
  std::string command =
      "/bin/sh -c \"'" + path + "' >'" + out + ".part' 2>&1; mv '" + out + ".part' '" + out + "'\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return "";
  // The handles are of no use for waiting here, so they are closed at once and the loop looks for
  // the file instead.
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  for (int wait = 0; wait < 600; wait++) { // 100 ms each: a minute
    std::ifstream in(out, std::ios::binary);
    if (in) {
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Windows does not remove a file that is still open here, so the stream is closed first.
      in.close();
      std::remove(out.c_str());
      return text;
    }
    Sleep(100);
  }
  return "";
}

// The tree lines of plixinfo's text with what the two systems' services do
// not both report taken out: the numbers of packages, cores and caches, and
// the memory of the machine and its nodes. What stays: the levels (by
// indentation), the types, the processors' and nodes' numbers, the cache
// sizes and every set.
std::string comparable_tree(const std::string &text)
{
  // The groups are 1 the indentation, 2 the type, 3 the number, 4 the text in parentheses and 5
  // the set. "  L2#0(256KB) 0-1" becomes "  L2(256KB) 0-1", and "Node#0(2048MB) 0-3" becomes
  // "Node#0 0-3".
  static const std::regex line(
      R"(^(\s*)(System|Machine|Misc[0-9]*|Node|Socket|L[0-9]+|Core|P)(#[0-9]+)?(\([^)]*\))? (\S+)$)");
  std::string out;
  std::stringstream in(text);
  std::string l;
  std::smatch m;
  while (std::getline(in, l)) {
    // Lines of any other shape are dropped, which also removes messages mixed into the output.
    if (!std::regex_match(l, m, line))
      continue;
    const std::string type = m[2];
    out += m[1].str() + type;
    if (type == "P" || type == "Node")
      out += m[3].str();
    if (type[0] == 'L')
      out += m[4].str();
    out += " " + m[5].str() + "\n";
  }
  return out;
}

TEST(RealMachine, MatchesTheLinuxBuild)
{
#ifndef PLIX_HOST_PLIXINFO
  GTEST_SKIP() << "not a build run under wine: no Linux build of this host to compare with";
#else
  if (!std::ifstream(PLIX_HOST_PLIXINFO))
    GTEST_SKIP() << "no Linux build of plixinfo at " << PLIX_HOST_PLIXINFO
                 << ": build the default preset first";
  const std::string linux_tree = comparable_tree(run_host_program(PLIX_HOST_PLIXINFO));
  // Two empty texts would compare as equal, so a run that gave no tree must fail here.
  ASSERT_FALSE(linux_tree.empty()) << PLIX_HOST_PLIXINFO << " gave no tree";
  plix_test::ProgramResult windows = plix_test::run_tool("plixinfo", {});
  ASSERT_EQ(windows.status, 0) << windows.err;
  EXPECT_EQ(comparable_tree(windows.out), linux_tree);
#endif
}

#endif

TEST(RealMachine, ReloadGivesTheSameTree)
{
  Context ctx;
  load_machine(ctx);
  // A copy as text, which stays valid when the second load replaces the tree in the same context.
  std::string first = plix_test::levels(ctx);
  ASSERT_EQ(ctx.load(), 0);
  EXPECT_EQ(plix_test::levels(ctx), first);
}

} // namespace
