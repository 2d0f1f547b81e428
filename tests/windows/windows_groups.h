// What the tests of machines of several processor groups share: extended
// records built byte by byte with the documented layout, a machine of
// two-thread cores made of them, CPU-set records, and short texts of what
// a load gave.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "windows/cpu-sets.h"
#include "windows/records-ex.h"
#include "tree_builder.h"

// A group and a mask of processors within it.
struct Mask {
  unsigned group;
  uint64_t bits;
};

inline uint64_t ones(unsigned n, unsigned from = 0)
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
inline std::vector<unsigned char> smt_machine(unsigned groups, unsigned per_group,
                                              unsigned groups_per_package)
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

// The processors of a set: how many, the first and the last (-1 for none).
struct Span {
  int weight = 0, first = -1, last = -1;
};
inline Span span(const plix_cpuset_t &set)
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

// Where each group starts: "0 64" for two groups of 64.
inline std::string group_starts(const plix__proc_groups &groups)
{
  std::string out;
  for (unsigned g = 0; g <= groups.nb_groups; g++)
    out += (g ? " " : "") + std::to_string(groups.first[g]);
  return out;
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
