/*
 * The Windows CPU-set records, declared with the platform's documented
 * layout under names of our own (the toolchain's headers lack them), and
 * the map they give from plix processors to CPU-set ids, which the system
 * numbers as it likes: an id is never taken to be a processor number. The
 * walker reads any buffer on any platform. Library-internal; never installed.
 */
#ifndef PLIX_WINDOWS_CPU_SETS_H
#define PLIX_WINDOWS_CPU_SETS_H

#include <stddef.h>
#include <stdint.h>

#include "windows/proc-groups.h"

/* CPU_SET_INFORMATION_TYPE: the one kind of record there is. */
enum { PLIX_WIN_CPU_SET_INFORMATION = 0 };

/* SYSTEM_CPU_SET_INFORMATION: Size counts the whole record; the next starts Size bytes after it. */
struct plix_win_cpu_set_s {
  uint32_t Size;
  uint32_t Type;
  struct {
    uint32_t Id;
    uint16_t Group;
    uint8_t LogicalProcessorIndex;
    uint8_t CoreIndex;
    uint8_t LastLevelCacheIndex;
    uint8_t NumaNodeIndex;
    uint8_t EfficiencyClass;
    uint8_t AllFlags;
    uint32_t Reserved;
    uint64_t AllocationTag;
  } CpuSet;
};

/* The CPU-set id of each processor that the records name. */
struct plix__win_cpu_set_ids {
  plix_cpuset_t known; /* the processors with an id */
  uint32_t id[PLIX_CPUSET_MAX_CPUS];
};

/*
 * Fills ids from length bytes of CPU-set records (the buffer needs no
 * alignment), never reading outside the buffer. A record of another type,
 * too small for its fields, or naming a processor that no group holds is
 * skipped, and so is a second record for one processor; a size too small
 * for the fields that locate the next record, or running past the end,
 * ends the walk.
 */
void plix__win_read_cpu_set_ids(const void *buffer, size_t length, const struct plix__proc_groups *groups,
                                struct plix__win_cpu_set_ids *ids);

/*
 * The processors of nb CPU-set ids into set (cleared first). Returns 0, or
 * -1 when an id names no known processor (the processors of the others are
 * still in set).
 */
int plix__win_cpu_set_ids_to_set(const struct plix__win_cpu_set_ids *ids, const uint32_t *list, size_t nb,
                                 plix_cpuset_t *set);

#endif /* PLIX_WINDOWS_CPU_SETS_H */
