// The CPU-set ids of a machine of several processor groups, read from the
// records as GetSystemCpuSetInformation lays them out, on every platform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows/cpu-sets.h"
#include "tree_builder.h"
#include "windows_groups.h"

namespace {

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
  // A group record alone is enough for the walk to number the processors, so no cores or caches
  // are built.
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
  // The spoiling records come after the eight good ones, so a case that expects `all` shows that
  // they neither replace an id nor stop the earlier ones from being read.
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
  // Groups of four put index i of group 1 at processor 4 + i, which is why the record (1, 3, 9)
  // reads as "7:9".
  const plix__proc_groups groups = groups_of({4, 4});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    plix__win_cpu_set_ids ids;
    // The extra leading byte moves the records to an odd offset, so the reader may not count on
    // alignment. It also keeps the pointer valid when a case has no records.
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
  // An unknown id makes the result -1, yet the ids that are known still reach the set: of 0x103
  // and 0x42 only processor 4 comes back.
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

} // namespace
