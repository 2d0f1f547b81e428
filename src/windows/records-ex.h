/*
 * The extended Windows logical-processor records, which name processors by
 * group and mask and so describe machines of more than one processor group,
 * declared with the platform's documented layout under names of our own
 * (the toolchain's headers predate its newer fields), and their walker.
 * The walker reads any buffer on any platform, so tests build the records
 * on Linux too. Library-internal; never installed.
 */
#ifndef PLIX_WINDOWS_RECORDS_EX_H
#define PLIX_WINDOWS_RECORDS_EX_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "windows/proc-groups.h"
#include "windows/records.h"

/* LOGICAL_PROCESSOR_RELATIONSHIP values that only the extended service has. */
enum {
  PLIX_WIN_RELATION_PROCESSOR_DIE = 5,
  PLIX_WIN_RELATION_NUMA_NODE_EX = 6,
  PLIX_WIN_RELATION_PROCESSOR_MODULE = 7,
  PLIX_WIN_RELATION_ALL = 0xffff /* asks for every relationship */
};

/* GROUP_AFFINITY: a mask of processors within one group. */
struct plix_win_group_affinity_s {
  uintptr_t Mask; /* KAFFINITY */
  uint16_t Group;
  uint16_t Reserved[3];
};

/* PROCESSOR_RELATIONSHIP: cores, packages, dies and modules. */
struct plix_win_processor_relationship_s {
  uint8_t Flags;
  uint8_t EfficiencyClass; /* cores: higher is more powerful; 0 on systems without kinds */
  uint8_t Reserved[20];
  uint16_t GroupCount;
  struct plix_win_group_affinity_s GroupMask[1]; /* GroupCount of them */
};

/* NUMA_NODE_RELATIONSHIP. Older systems leave GroupCount 0 and mean one mask. */
struct plix_win_numa_node_relationship_s {
  uint32_t NodeNumber;
  uint8_t Reserved[18];
  uint16_t GroupCount;
  struct plix_win_group_affinity_s GroupMask[1];
};

/* CACHE_RELATIONSHIP. Older systems leave GroupCount 0 and mean one mask. */
struct plix_win_cache_relationship_s {
  uint8_t Level;
  uint8_t Associativity;
  uint16_t LineSize;
  uint32_t CacheSize; /* bytes */
  plix_win_cache_type_t Type;
  uint8_t Reserved[18];
  uint16_t GroupCount;
  struct plix_win_group_affinity_s GroupMask[1];
};

/* PROCESSOR_GROUP_INFO. */
struct plix_win_processor_group_info_s {
  uint8_t MaximumProcessorCount;
  uint8_t ActiveProcessorCount;
  uint8_t Reserved[38];
  uintptr_t ActiveProcessorMask; /* KAFFINITY */
};

/* GROUP_RELATIONSHIP. */
struct plix_win_group_relationship_s {
  uint16_t MaximumGroupCount;
  uint16_t ActiveGroupCount;
  uint8_t Reserved[20];
  struct plix_win_processor_group_info_s GroupInfo[1]; /* ActiveGroupCount of them */
};

/*
 * SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX: a header and one of the
 * relationships; Size counts the whole record with its arrays, and the
 * next record starts Size bytes after this one.
 */
struct plix_win_slpi_ex_s {
  plix_win_relationship_t Relationship;
  uint32_t Size;
  union {
    struct plix_win_processor_relationship_s Processor;
    struct plix_win_numa_node_relationship_s NumaNode;
    struct plix_win_cache_relationship_s Cache;
    struct plix_win_group_relationship_s Group;
  } u;
};

/* What one buffer of extended records says about the machine. */
struct plix__win_machine {
  struct plix__proc_groups groups;
  /* Records in the buffer's order: cores (with their efficiency class),
   * packages, caches and nodes, one record per node number. */
  std::vector<plix_proc_record_s> records;
};

/*
 * Walks length bytes of records from the extended service (all
 * relationships) into machine, never reading outside the buffer, which
 * needs no alignment. The group record numbers the processors; without a
 * well-formed one nothing can be numbered and it returns -1 with no
 * records, else 0. A malformed record (a size too small for what it holds
 * or running past the buffer, a group number past the group count, a mask
 * naming processors past its group's active count) is lost alone; a size
 * too small for the record header ends the walk, as nothing after it can be
 * found. Groups make no record, nor do dies and modules, which the object
 * model has no type for, nor relationships of unknown layout. May throw
 * std::bad_alloc.
 */
int plix__win_walk_records_ex(const void *buffer, size_t length, struct plix__win_machine *machine);

/*
 * Discovery from a buffer of extended records: the objects they describe,
 * then one processor for each processor of the groups, which the context
 * keeps for binding. Returns 0; -1 when the buffer cannot be numbered or
 * memory ran out while walking it, with nothing inserted.
 */
int plix__win_insert_records_ex(plix_topology_t topology, const void *buffer, size_t length);

#ifdef _WIN32
/* GetLogicalProcessorInformationEx: BOOL WINAPI (relationship, buffer, PDWORD length). */
typedef int(__stdcall *plix_win_glpi_ex_fn)(int relationship, void *buffer, unsigned long *length);

/*
 * Discovery with given services (NULL where the system has none): the
 * extended service's records of every relationship when it answers and they
 * number the processors, else plix_win_look_with with the current service.
 * plix__os_look calls it with the system's own services.
 */
void plix_win_look_groups_with(plix_topology_t topology, plix_win_glpi_ex_fn glpi_ex, plix_win_glpi_fn glpi);
#endif

#endif /* PLIX_WINDOWS_RECORDS_EX_H */
