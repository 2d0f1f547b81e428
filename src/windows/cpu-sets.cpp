// The walker of the CPU-set records. As with the logical-processor records,
// every field is read with memcpy at an offset checked against the record's
// size and the buffer's end.
#include <string.h>

#include "windows/cpu-sets.h"

namespace {

static_assert(offsetof(plix_win_cpu_set_s, CpuSet) == 8 && offsetof(plix_win_cpu_set_s, CpuSet.Group) == 12 &&
                  offsetof(plix_win_cpu_set_s, CpuSet.LogicalProcessorIndex) == 14 &&
                  offsetof(plix_win_cpu_set_s, CpuSet.AllocationTag) == 24 &&
                  sizeof(plix_win_cpu_set_s) == 32,
              "SYSTEM_CPU_SET_INFORMATION");

template <class T>
T read_at(const unsigned char *p)
{
  T value;
  memcpy(&value, p, sizeof value);
  return value;
}

} // namespace

void plix__win_read_cpu_set_ids(const void *buffer, size_t length, const plix__proc_groups *groups,
                                plix__win_cpu_set_ids *ids)
{
  plix_cpuset_zero(&ids->known);
  const unsigned char *bytes = static_cast<const unsigned char *>(buffer);
  if (!bytes)
    return;
  // The fields up to the processor's index; the rest is of no use here.
  constexpr size_t needed = offsetof(plix_win_cpu_set_s, CpuSet.LogicalProcessorIndex) + 1;
  constexpr size_t least = offsetof(plix_win_cpu_set_s, Type) + sizeof(uint32_t);
  size_t pos = 0;
  // Each step moves on by at least the size and type fields, so the walk
  // ends within length / 8 steps.
  while (length - pos >= least) {
    const unsigned char *rec = bytes + pos;
    uint32_t size = read_at<uint32_t>(rec + offsetof(plix_win_cpu_set_s, Size));
    if (size < least || size > length - pos)
      return;
    pos += size;
    if (size < needed ||
        read_at<uint32_t>(rec + offsetof(plix_win_cpu_set_s, Type)) != PLIX_WIN_CPU_SET_INFORMATION)
      continue;
    uint32_t id = read_at<uint32_t>(rec + offsetof(plix_win_cpu_set_s, CpuSet.Id));
    unsigned group = read_at<uint16_t>(rec + offsetof(plix_win_cpu_set_s, CpuSet.Group));
    unsigned index = read_at<uint8_t>(rec + offsetof(plix_win_cpu_set_s, CpuSet.LogicalProcessorIndex));
    if (group >= groups->nb_groups || index >= 64)
      continue;
    unsigned cpu = groups->first[group] + index;
    // Past its group's processors (past 1023 too), or named before.
    if (cpu >= groups->first[group + 1] || cpu >= PLIX_CPUSET_MAX_CPUS || plix_cpuset_isset(&ids->known, cpu))
      continue;
    ids->id[cpu] = id;
    plix_cpuset_set(&ids->known, cpu);
  }
}

int plix__win_cpu_set_ids_to_set(const plix__win_cpu_set_ids *ids, const uint32_t *list, size_t nb,
                                 plix_cpuset_t *set)
{
  plix_cpuset_zero(set);
  int result = 0;
  for (size_t i = 0; i < nb; i++) {
    bool found = false;
    for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS && !found; cpu++) {
      if (plix_cpuset_isset(&ids->known, cpu) && ids->id[cpu] == list[i]) {
        plix_cpuset_set(set, cpu);
        found = true;
      }
    }
    if (!found)
      result = -1;
  }
  return result;
}
