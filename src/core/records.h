/*
 * Processor-relationship records: what a platform's discovery reports about
 * groups of logical processors (cores, packages, caches, NUMA nodes), and
 * the one mapping from them to objects. Linux builds them from sysfs files,
 * Windows from its logical-processor records. Library-internal.
 */
#ifndef PLIX_RECORDS_H
#define PLIX_RECORDS_H

#include <stddef.h>

#include "core/internal.h"

#ifdef __cplusplus
extern "C" {
#endif

enum plix_relation_e {
  PLIX_RELATION_PROCESSOR_CORE = 0,
  PLIX_RELATION_NUMA_NODE = 1,
  PLIX_RELATION_CACHE = 2,
  PLIX_RELATION_PROCESSOR_PACKAGE = 3,
  PLIX_RELATION_GROUP = 4
};

enum plix_cache_kind_e {
  PLIX_CACHE_UNIFIED = 0,
  PLIX_CACHE_INSTRUCTION = 1,
  PLIX_CACHE_DATA = 2,
  PLIX_CACHE_TRACE = 3
};

/* One relationship between logical processors, whatever source reported it. */
struct plix_proc_record_s {
  unsigned relationship; /* enum plix_relation_e; other values give Misc objects */
  plix_cpuset_t cpuset;
  unsigned node_number;          /* NUMA node records */
  unsigned cache_level;          /* cache records: 1 for L1 */
  unsigned long long cache_size; /* cache records, in bytes */
  unsigned cache_type;           /* cache records: enum plix_cache_kind_e */
  int has_node_memory;           /* NUMA node records: node_memory_kB is known */
  unsigned long long node_memory_kB;
  int has_os_index; /* cores, packages, caches: os_index is the system's number of the object */
  unsigned os_index;
  unsigned long long node_huge_page_free; /* NUMA node records: free huge pages of the default size */
  int has_efficiency; /* core records: efficiency is the system's performance rank of the core */
  int efficiency;     /* higher is more powerful */
};

/*
 * The type of object a record makes, and for caches and Misc objects their
 * attribute depth (0 for the others). Returns 0 for a record that makes no
 * object: a cache that holds no data (instruction, trace, unknown kinds).
 */
int plix__record_kind(const struct plix_proc_record_s *rec, plix_obj_type_t *type, unsigned *depth);

/*
 * Nonzero when the two records make one object: the same kind over the same
 * processors (none does not count). Insertion would take the second for a
 * duplicate and assert that its number or size agree, which a source that
 * reports two nodes over one mask, or one cache twice with two sizes, breaks:
 * of such records only the first may go on.
 */
int plix__records_collide(const struct plix_proc_record_s *a, const struct plix_proc_record_s *b);

/*
 * Turns each record into one object and inserts it, in the records' order;
 * a cache size beyond what its 32-bit attribute holds saturates.
 */
void plix_insert_proc_records(plix_topology_t topology, const struct plix_proc_record_s *records,
                              size_t nb_records);

/*
 * What discovery hands the tree: of the records, those that give every
 * branch the same levels (record-kinds.h), with their sets cut to the
 * processors (without PLIX_FLAGS_WHOLE_SYSTEM, to those of them that the
 * process may use, as the back end has set the context's allowed sets
 * before), then one processor object per processor. The records' sets are
 * changed. The core records' efficiencies give the processor kinds,
 * whichever cores become objects.
 */
void plix__insert_discovered_records(plix_topology_t topology, struct plix_proc_record_s *records,
                                     size_t nb_records, const plix_cpuset_t *processors);

#ifdef __cplusplus
}
#endif

#endif /* PLIX_RECORDS_H */
