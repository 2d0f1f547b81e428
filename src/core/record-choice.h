/*
 * The pieces of the choice of record kinds (record-kinds.h), which
 * plix__choose_records runs in order:
 *
 *   sort_into_kinds, partition   record-partition.cpp: each kind as a map
 *                                from processor to the record holding it
 *   Nesting                      record-nesting.cpp: the kinds kept, each
 *                                nesting evenly with those kept before it
 *   leave_out_merged_kinds       record-merging.cpp: keep-structure kinds
 *                                that some branches would lose
 *
 * A kind is a partition of the processors when no processor maps to two
 * records and none to no record. Two partitions make the same levels on
 * every branch when, on every processor, the record of one contains the
 * record of the other (equal sets are ordered by the type order, as
 * insertion orders them), and the same one contains the other on every
 * processor. Kinds that pass these tests pairwise make a tree whose every
 * path meets them in one order, which the level builder lays out one kind
 * per level. Every piece may throw std::bad_alloc. Library-internal, C++ only.
 */
#ifndef PLIX_RECORD_CHOICE_H
#define PLIX_RECORD_CHOICE_H

#include <stddef.h>

#include <vector>

#include "core/record-kinds.h"

namespace plix__records {

/* The records of one type and depth. */
struct Kind {
  plix_obj_type_t type;
  unsigned depth;
  std::vector<size_t> members; /* records with processors, in their order */
  /* Per processor (position in the list of processors): its record, or -1. */
  std::vector<int> owner;
  bool kept = false;
};

/* One choice: the records, the processors of the tree and the kinds found. */
struct Choice {
  Choice(plix_topology_t topology_, plix_proc_record_s *records_, size_t nb_records_,
         const plix_cpuset_t &processors_, unsigned char *fates_);

  plix_topology_t topology;
  plix_proc_record_s *records;
  size_t nb_records;
  const plix_cpuset_t &processors;
  unsigned char *fates;
  /* The processors in increasing order, and each one's place in that list. */
  std::vector<unsigned> cpus;
  int position[PLIX_CPUSET_MAX_CPUS];
  std::vector<Kind> kinds;
  std::vector<size_t> without_processors; /* NUMA node records */
};

/* Notes in the context that kind is left out, for reason on cpus, against other (or none). */
void drop_kind(plix_topology_t topology, const Kind &kind, plix_dropped_reason_t reason,
               const plix_cpuset_t &cpus, const Kind *other);

/*
 * Gives every record its first fate: dropped when it makes no object, is of
 * a type always ignored or has no processor of the tree; else inserted, as
 * a member of its kind. Cuts the records' sets to the processors.
 */
void sort_into_kinds(Choice &choice);

/*
 * Maps each processor to its record of kind (a record over the very set of
 * an earlier one is dropped as that object again); false, the kind noted as
 * dropped, when a processor has two records or none.
 */
bool partition(Choice &choice, Kind &kind);

/* The kinds kept so far, and how they stand to each other. */
class Nesting {
public:
  explicit Nesting(Choice &choice);

  /* Keeps kind, a partition, when it nests evenly with every kind kept; else notes it dropped. */
  void weigh(Kind &kind);

  /* The kept kinds from the root down, as every branch meets them. */
  std::vector<size_t> path_order() const;

  /* Leaves out the kept kinds whose merged[i] is set. */
  void leave_out(const std::vector<bool> &merged);

  /* Inserts the nodes without processors when the nodes are the highest kind kept, else sets them outside. */
  void place_nodes_without_processors() const;

  const std::vector<Kind *> &kept() const
  {
    return kept_;
  }

private:
  Choice &choice_;
  std::vector<Kind *> kept_;
  /* above_[i][j]: kept kind i stands above kept kind j (indexes into kept_). */
  std::vector<std::vector<bool>> above_;
  /* Three arrays of one entry per record, for fits_in: on the stack for
   * the records of most machines. */
  int small_work_[3 * 256];
  std::vector<int> large_work_;
  int *work_ = small_work_;

  enum Way { kFirstAbove, kSecondAbove, kCrossing };
  void fits_in(const Kind &inner, const Kind &outer, int *fits, int *first) const;
  bool nests_evenly(const Kind &kept, const Kind &kind, bool *kind_above);
};

/*
 * Leaves out the kept kinds of types in keep-structure mode that the load
 * would merge away on some branches only.
 */
void leave_out_merged_kinds(Choice &choice, Nesting &nesting);

} // namespace plix__records

#endif /* PLIX_RECORD_CHOICE_H */
