/*
 * Which processor-relationship records become objects, so that every branch
 * of the tree has the same levels whatever the platform reported.
 *
 * Records fall into kinds: NUMA nodes, packages, cores, the caches of one
 * level, the Misc groupings of one depth. The level builder gives each type
 * one level only when every path from the root to a processor meets the same
 * kinds in the same order; a kind that leaves out some processors, gives one
 * processor to two of its records, or contains another kind on some
 * processors and lies inside it on others, puts its type on several levels.
 * Such a kind is left out whole, and the context notes which and why.
 * Library-internal.
 */
#ifndef PLIX_RECORD_KINDS_H
#define PLIX_RECORD_KINDS_H

#include <stddef.h>

#include "core/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What becomes of one record. */
enum plix__record_fate_e {
  PLIX__RECORD_INSERT = 0,  /* made into an object of the tree */
  PLIX__RECORD_DROP = 1,    /* makes no object */
  PLIX__RECORD_OUTSIDE = 2, /* a NUMA node without processors that has no place in the tree */
};

/*
 * Decides the fate of each of records[0..nb_records), given the processors
 * that the tree will hold, and cuts each record's set to them:
 * - records that make no object, of a type the context always ignores, or
 *   left without processors (NUMA nodes excepted) are dropped;
 * - of records of one kind with equal sets, the first one stands;
 * - a kind is kept only when its records are disjoint, cover every
 *   processor, and nest with each kind kept before it the same way on every
 *   processor (cores are weighed first, then caches from L1 up, packages,
 *   NUMA nodes, Misc groupings); otherwise all its records are dropped and
 *   the kind is added to the context's dropped kinds;
 * - NUMA nodes that have no processor at all are outside the tree (their
 *   memory is in the memory nodes' list); those left without processors by
 *   the cut stay when the nodes are the highest kind kept, so that they
 *   share the nodes' level below the root, and are otherwise outside it.
 * fates has room for nb_records entries. Returns 0, or -1 without memory
 * for the work (every record is then dropped).
 */
int plix__choose_records(plix_topology_t topology, struct plix_proc_record_s *records, size_t nb_records,
                         const plix_cpuset_t *processors, unsigned char *fates);

/* Notes a NUMA node outside the tree: its number and memory (node attributes). */
void plix__add_node_outside(plix_topology_t topology, int os_index, const struct plix_memory_attr_u *memory);

/* Forgets the dropped kinds and the nodes outside the tree of the last load. */
void plix__clear_record_choice(plix_topology_t topology);

#ifdef __cplusplus
}
#endif

#endif /* PLIX_RECORD_KINDS_H */
