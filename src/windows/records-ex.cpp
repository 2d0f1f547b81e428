// The walker of the extended logical-processor records. The buffer comes
// from the system, or from a test or a fuzzer: every field is read with
// memcpy at an offset checked against the record's size and the buffer's
// end, so neither a bad size nor a misaligned buffer can make it read
// outside or fault.
#include <string.h>

#include <map>
#include <new>

#include "windows/records-ex.h"

namespace {

constexpr size_t kHeader = offsetof(plix_win_slpi_ex_s, u);
constexpr size_t kAffinitySize = sizeof(plix_win_group_affinity_s);
constexpr size_t kGroupInfoSize = sizeof(plix_win_processor_group_info_s);
// A group holds at most as many processors as a mask has bits.
constexpr unsigned kMaskBits = sizeof(uintptr_t) * 8;

// The platform's layout, whatever the pointer width (KAFFINITY is as wide as
// a pointer, and so aligns what follows it).
static_assert(sizeof(plix_win_relationship_t) == 4 && kHeader == 8, "record header");
static_assert(offsetof(plix_win_group_affinity_s, Group) == sizeof(uintptr_t) &&
                  kAffinitySize == sizeof(uintptr_t) + 8,
              "GROUP_AFFINITY");
static_assert(offsetof(plix_win_processor_relationship_s, EfficiencyClass) == 1 &&
                  offsetof(plix_win_processor_relationship_s, GroupCount) == 22 &&
                  offsetof(plix_win_processor_relationship_s, GroupMask) == 24,
              "PROCESSOR_RELATIONSHIP");
static_assert(offsetof(plix_win_numa_node_relationship_s, GroupCount) == 22 &&
                  offsetof(plix_win_numa_node_relationship_s, GroupMask) == 24,
              "NUMA_NODE_RELATIONSHIP");
static_assert(offsetof(plix_win_cache_relationship_s, CacheSize) == 4 &&
                  offsetof(plix_win_cache_relationship_s, Type) == 8 &&
                  offsetof(plix_win_cache_relationship_s, GroupCount) == 30 &&
                  offsetof(plix_win_cache_relationship_s, GroupMask) == 32,
              "CACHE_RELATIONSHIP");
static_assert(offsetof(plix_win_processor_group_info_s, ActiveProcessorCount) == 1 &&
                  offsetof(plix_win_processor_group_info_s, ActiveProcessorMask) == 40,
              "PROCESSOR_GROUP_INFO");
static_assert(offsetof(plix_win_group_relationship_s, ActiveGroupCount) == 2 &&
                  offsetof(plix_win_group_relationship_s, GroupInfo) == 24,
              "GROUP_RELATIONSHIP");

// One record of the buffer: its bytes, all inside the buffer.
struct Record {
  const unsigned char *bytes;
  size_t size;
  unsigned relationship;

  // Whether the record holds size bytes at offset (from its start).
  bool holds(size_t offset, size_t size_wanted) const
  {
    return offset <= size && size_wanted <= size - offset;
  }

  template <class T>
  T read(size_t offset) const
  {
    T value;
    memcpy(&value, bytes + offset, sizeof value);
    return value;
  }
};

// Calls fn for each record whose size fits in the buffer, in order. The
// walk ends at a size too small for a header (nothing after it can be
// found) or one that runs past the end. Each step moves on by at least a
// header, so the walk ends within length / 8 steps.
template <class Fn>
void each_record(const unsigned char *buffer, size_t length, Fn fn)
{
  size_t pos = 0;
  while (length - pos >= kHeader) {
    Record rec;
    uint32_t relationship, size;
    memcpy(&relationship, buffer + pos, sizeof relationship);
    memcpy(&size, buffer + pos + offsetof(plix_win_slpi_ex_s, Size), sizeof size);
    if (size < kHeader || size > length - pos)
      return;
    rec.bytes = buffer + pos;
    rec.size = size;
    rec.relationship = relationship;
    fn(rec);
    pos += size;
  }
}

// The numbering: group g starts where the active processors of the groups
// before it end. False for a malformed group record.
bool read_groups(const Record &rec, plix__proc_groups *groups, std::vector<unsigned> *counts)
{
  constexpr size_t info_at = kHeader + offsetof(plix_win_group_relationship_s, GroupInfo);
  if (!rec.holds(kHeader, info_at - kHeader))
    return false;
  unsigned nb = rec.read<uint16_t>(kHeader + offsetof(plix_win_group_relationship_s, ActiveGroupCount));
  if (nb == 0 || !rec.holds(info_at, nb * kGroupInfoSize))
    return false;
  counts->assign(nb, 0);
  for (unsigned g = 0; g < nb; g++) {
    unsigned count = rec.read<uint8_t>(info_at + g * kGroupInfoSize +
                                       offsetof(plix_win_processor_group_info_s, ActiveProcessorCount));
    if (count > kMaskBits)
      return false;
    (*counts)[g] = count;
  }
  groups->nb_groups = nb < PLIX__MAX_PROC_GROUPS ? nb : PLIX__MAX_PROC_GROUPS;
  unsigned next = 0;
  for (unsigned g = 0; g < groups->nb_groups; g++) {
    groups->first[g] = static_cast<uint16_t>(next);
    next += (*counts)[g];
    if (next > PLIX_CPUSET_MAX_CPUS)
      next = PLIX_CPUSET_MAX_CPUS; // processors past 1023 are dropped
  }
  groups->first[groups->nb_groups] = static_cast<uint16_t>(next);
  return true;
}

class Walker {
public:
  Walker(plix__win_machine *machine) : machine_(machine) {}

  bool number(const unsigned char *buffer, size_t length)
  {
    // The first well-formed group record stands; the service gives one.
    bool found = false;
    each_record(buffer, length, [&](const Record &rec) {
      if (!found && rec.relationship == PLIX_WIN_RELATION_GROUP)
        found = read_groups(rec, &machine_->groups, &counts_);
    });
    return found;
  }

  void add(const Record &rec)
  {
    plix_proc_record_s out{};
    size_t masks_at;
    unsigned nb_masks;
    switch (rec.relationship) {
    case PLIX_WIN_RELATION_PROCESSOR_CORE:
    case PLIX_WIN_RELATION_PROCESSOR_PACKAGE: {
      masks_at = kHeader + offsetof(plix_win_processor_relationship_s, GroupMask);
      if (!rec.holds(kHeader, masks_at - kHeader))
        return;
      nb_masks = rec.read<uint16_t>(kHeader + offsetof(plix_win_processor_relationship_s, GroupCount));
      out.relationship = rec.relationship;
      if (rec.relationship == PLIX_WIN_RELATION_PROCESSOR_CORE) {
        out.has_efficiency = 1;
        out.efficiency =
            rec.read<uint8_t>(kHeader + offsetof(plix_win_processor_relationship_s, EfficiencyClass));
      }
      break;
    }
    case PLIX_WIN_RELATION_NUMA_NODE:
    case PLIX_WIN_RELATION_NUMA_NODE_EX: {
      masks_at = kHeader + offsetof(plix_win_numa_node_relationship_s, GroupMask);
      if (!rec.holds(kHeader, masks_at - kHeader))
        return;
      nb_masks = rec.read<uint16_t>(kHeader + offsetof(plix_win_numa_node_relationship_s, GroupCount));
      nb_masks = nb_masks ? nb_masks : 1; // older systems: one mask, count left 0
      out.relationship = PLIX_RELATION_NUMA_NODE;
      out.node_number = rec.read<uint32_t>(kHeader + offsetof(plix_win_numa_node_relationship_s, NodeNumber));
      break;
    }
    case PLIX_WIN_RELATION_CACHE: {
      masks_at = kHeader + offsetof(plix_win_cache_relationship_s, GroupMask);
      if (!rec.holds(kHeader, masks_at - kHeader))
        return;
      nb_masks = rec.read<uint16_t>(kHeader + offsetof(plix_win_cache_relationship_s, GroupCount));
      nb_masks = nb_masks ? nb_masks : 1;
      out.relationship = PLIX_RELATION_CACHE;
      out.cache_level = rec.read<uint8_t>(kHeader + offsetof(plix_win_cache_relationship_s, Level));
      out.cache_size = rec.read<uint32_t>(kHeader + offsetof(plix_win_cache_relationship_s, CacheSize));
      out.cache_type = rec.read<uint32_t>(kHeader + offsetof(plix_win_cache_relationship_s, Type));
      break;
    }
    default:
      return; // groups number the processors; dies, modules and unknown layouts make nothing
    }
    if (!rec.holds(masks_at, nb_masks * kAffinitySize) || !read_masks(rec, masks_at, nb_masks, &out.cpuset))
      return;
    // A record whose processors all lie past 1023 describes nothing plix can name.
    if (plix_cpuset_iszero(&out.cpuset) && had_processors_)
      return;
    if (out.relationship == PLIX_RELATION_NUMA_NODE) {
      // A node reported once per group it spans is one node.
      auto [it, fresh] = node_at_.try_emplace(out.node_number, machine_->records.size());
      if (!fresh) {
        plix_cpuset_orset(&machine_->records[it->second].cpuset, &out.cpuset);
        return;
      }
    }
    machine_->records.push_back(out);
  }

private:
  // The union of the record's group masks in plix's numbering; false when a
  // mask names a group or a processor that the group record does not have.
  bool read_masks(const Record &rec, size_t at, unsigned nb_masks, plix_cpuset_t *set)
  {
    plix_cpuset_zero(set);
    had_processors_ = false;
    for (unsigned i = 0; i < nb_masks; i++) {
      size_t mask_at = at + i * kAffinitySize;
      uint64_t mask = rec.read<uintptr_t>(mask_at + offsetof(plix_win_group_affinity_s, Mask));
      unsigned group = rec.read<uint16_t>(mask_at + offsetof(plix_win_group_affinity_s, Group));
      if (group >= counts_.size())
        return false;
      unsigned count = counts_[group];
      if (count < 64 && mask >> count)
        return false;
      had_processors_ |= mask != 0;
      if (group < machine_->groups.nb_groups)
        plix__group_mask_to_set(&machine_->groups, group, mask, set);
    }
    return true;
  }

  plix__win_machine *machine_;
  std::vector<unsigned> counts_; // active processors of each group, uncapped
  std::map<unsigned, size_t> node_at_;
  bool had_processors_ = false;
};

} // namespace

int plix__win_walk_records_ex(const void *buffer, size_t length, plix__win_machine *machine)
{
  machine->groups.nb_groups = 0;
  machine->groups.first[0] = 0;
  machine->records.clear();
  const unsigned char *bytes = static_cast<const unsigned char *>(buffer);
  if (!bytes)
    return -1;
  Walker walker(machine);
  if (!walker.number(bytes, length))
    return -1;
  each_record(bytes, length, [&](const Record &rec) { walker.add(rec); });
  return 0;
}

int plix__win_insert_records_ex(plix_topology_t topology, const void *buffer, size_t length)
{
  plix__win_machine machine;
  try {
    if (plix__win_walk_records_ex(buffer, length, &machine) < 0)
      return -1;
  } catch (const std::bad_alloc &) {
    return -1;
  }
  if (plix__proc_groups_set(topology, &machine.groups) < 0)
    return -1;
  // The groups' processors are numbered without gaps from 0.
  plix_cpuset_t processors;
  plix_cpuset_zero(&processors);
  for (unsigned cpu = 0; cpu < machine.groups.first[machine.groups.nb_groups]; cpu++)
    plix_cpuset_set(&processors, cpu);
  plix__insert_discovered_records(topology, machine.records.data(), machine.records.size(), &processors);
  return 0;
}
