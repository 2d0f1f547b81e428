/*
 * Processor groups: a system that numbers its processors per group of at
 * most one affinity mask (Windows) is numbered by plix in one row, group
 * after group, so that processor b of group g is plix processor
 * first[g] + b. The discovery that finds the groups fills this, and the
 * binding hooks turn a set back into a group and a mask with it.
 * Library-internal; never installed.
 */
#ifndef PLIX_PROC_GROUPS_H
#define PLIX_PROC_GROUPS_H

#include <stdint.h>

#include "topology.h"

/*
 * Groups past this number could only hold processors past 1023 unless the
 * groups before them held none, so their processors are dropped.
 */
#define PLIX__MAX_PROC_GROUPS PLIX_CPUSET_MAX_CPUS

struct plix__proc_groups {
  /* 0 when the machine was not described in groups. */
  unsigned nb_groups;
  /*
   * Group g holds the processors first[g] to first[g + 1] - 1; first[nb_groups]
   * is one past the last processor. Numbers are capped at 1024, so a group
   * (or the part of one) past processor 1023 holds nothing.
   */
  uint16_t first[PLIX__MAX_PROC_GROUPS + 1];
};

/*
 * The groups of the context's last discovery, kept as its platform state
 * (core/os.h): never NULL; without groups (none found, or no load yet) an
 * empty numbering (nb_groups 0).
 */
const struct plix__proc_groups *plix__proc_groups_of(plix_topology_t topology);

/*
 * Makes groups (copied) the context's numbering, replacing what it held; a
 * numbering of no group drops it. 0, or -1 when memory ran out (the context
 * then has none).
 */
int plix__proc_groups_set(plix_topology_t topology, const struct plix__proc_groups *groups);

/* Where a set lies among the groups (plix__group_mask_of). */
enum plix__group_place_e {
  PLIX__GROUPS_NONE = 0,    /* the set is empty */
  PLIX__GROUPS_ONE = 1,     /* every processor of the set lies in one group */
  PLIX__GROUPS_SEVERAL = 2, /* the set spans groups */
  PLIX__GROUPS_OUTSIDE = 3  /* a processor of the set lies in no group */
};

/*
 * Where set lies; for PLIX__GROUPS_ONE also the group and the set as a mask
 * of that group (bit b for processor first[group] + b). Without groups
 * (nb_groups 0) nothing lies in a group: every set that is not empty is
 * PLIX__GROUPS_OUTSIDE.
 */
enum plix__group_place_e plix__group_mask_of(const struct plix__proc_groups *groups, const plix_cpuset_t *set,
                                             unsigned *group, uint64_t *mask);

/* Adds to set the processors of mask in group; bits that name no processor of the group are ignored. */
void plix__group_mask_to_set(const struct plix__proc_groups *groups, unsigned group, uint64_t mask,
                             plix_cpuset_t *set);

#endif /* PLIX_PROC_GROUPS_H */
