/*
 * Choosing the kinds of records that give every branch the same levels; see
 * record-kinds.h.
 *
 * Each kind that has processors is looked at as a map from processor to the
 * record holding it. A kind is a partition of the processors when no
 * processor maps to two records and none to no record. Two partitions make
 * the same levels on every branch when, on every processor, the record of
 * one contains the record of the other (equal sets are ordered by the type
 * order, as insertion orders them), and the same one contains the other on
 * every processor. Kinds that pass these tests pairwise make a tree whose
 * every path meets them in one order, which the level builder lays out one
 * kind per level.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "core/record-kinds.h"
#include "core/util.h"

namespace {

struct Kind {
  plix_obj_type_t type;
  unsigned depth;
  std::vector<size_t> members; /* records with processors, in their order */
  /* Per processor (position in the list of processors): its record, or -1. */
  std::vector<int> owner;
  bool kept = false;
};

/* Cores first: the finest grouping is what placement uses most, and a
 * coarser grouping that contradicts it is the likelier to be wrong. */
int priority(const Kind &kind)
{
  switch (kind.type) {
  case PLIX_OBJ_CORE:
    return 0;
  case PLIX_OBJ_CACHE:
    return 1;
  case PLIX_OBJ_SOCKET:
    return 2;
  case PLIX_OBJ_NODE:
    return 3;
  default:
    return 4;
  }
}

bool weighed_before(const Kind *a, const Kind *b)
{
  if (priority(*a) != priority(*b))
    return priority(*a) < priority(*b);
  return a->depth < b->depth;
}

/* Whether an object of kind a stands above one of kind b with the same set. */
bool higher_kind(const Kind &a, const Kind &b)
{
  int ra = plix_get_type_order(a.type), rb = plix_get_type_order(b.type);
  if (ra != rb)
    return ra < rb;
  return a.depth > b.depth;
}

template <typename Fn>
void for_each_cpu(const plix_cpuset_t &set, Fn fn)
{
  for (int i = 0; i < PLIX_CPUSET_WORDS; i++)
    for (plix_cpuset_word_t w = set.s[i]; w; w &= w - 1)
      fn((unsigned)(i * PLIX_CPUSET_WORD_BITS + __builtin_ctz(w)));
}

/* Appends to a malloc'd array of the context; false without memory. */
template <typename T>
bool append(T **array, unsigned *count, const T &item)
{
  T *grown = (T *)realloc(*array, (*count + 1) * sizeof(T));
  if (!grown)
    return false;
  grown[(*count)++] = item;
  *array = grown;
  return true;
}

void drop_kind(plix_topology_t topology, const Kind &kind, plix_dropped_reason_t reason,
               const plix_cpuset_t &cpus, const Kind *other)
{
  plix_dropped_kind_s note{};
  note.type = kind.type;
  note.depth = kind.depth;
  note.reason = reason;
  note.cpuset = cpus;
  note.other_type = other ? other->type : (plix_obj_type_t)PLIX_OBJ_TYPE_NONE;
  note.other_depth = other ? other->depth : 0;
  /* Without memory the note is lost, never the load. */
  append(&topology->dropped_kinds, &topology->nb_dropped_kinds, note);
}

class Chooser {
public:
  Chooser(plix_topology_t topology, plix_proc_record_s *records, size_t nb_records,
          const plix_cpuset_t &processors, unsigned char *fates)
      : topology_(topology), records_(records), nb_records_(nb_records), processors_(processors),
        fates_(fates)
  {
  }

  void run()
  {
    for_each_cpu(processors_, [this](unsigned cpu) {
      position_[cpu] = (int)cpus_.size();
      cpus_.push_back(cpu);
    });
    sort_into_kinds();
    if (nb_records_ > 256) {
      large_work_.assign(3 * nb_records_, 0);
      work_ = large_work_.data();
    }

    std::vector<Kind *> order;
    for (Kind &kind : kinds_)
      order.push_back(&kind);
    std::stable_sort(order.begin(), order.end(), weighed_before);
    for (Kind *kind : order)
      weigh(*kind);
    leave_out_merged_kinds();

    for (Kind &kind : kinds_)
      if (!kind.kept)
        for (size_t r : kind.members)
          fates_[r] = PLIX__RECORD_DROP;
    place_nodes_without_processors();
  }

private:
  plix_topology_t topology_;
  plix_proc_record_s *records_;
  size_t nb_records_;
  const plix_cpuset_t &processors_;
  unsigned char *fates_;
  int position_[PLIX_CPUSET_MAX_CPUS];
  std::vector<unsigned> cpus_;
  std::vector<Kind> kinds_;
  std::vector<Kind *> kept_;
  std::vector<size_t> without_processors_; /* NUMA node records */
  /* Three arrays of one entry per record, for fits_in: on the stack for
   * the records of most machines. */
  int small_work_[3 * 256];
  std::vector<int> large_work_;
  int *work_ = small_work_;
  /* above_[i][j]: kept kind i stands above kept kind j (indexes into kept_). */
  std::vector<std::vector<bool>> above_;

  void sort_into_kinds()
  {
    for (size_t r = 0; r < nb_records_; r++) {
      plix_proc_record_s &rec = records_[r];
      plix_obj_type_t type;
      unsigned depth;
      fates_[r] = PLIX__RECORD_DROP;
      if (!plix__record_kind(&rec, &type, &depth) ||
          topology_->ignored_types[type] == PLIX_IGNORE_TYPE_ALWAYS)
        continue;
      plix_cpuset_andset(&rec.cpuset, &processors_);
      if (plix_cpuset_iszero(&rec.cpuset)) {
        if (type == PLIX_OBJ_NODE)
          without_processors_.push_back(r);
        continue;
      }
      fates_[r] = PLIX__RECORD_INSERT;
      Kind *kind = nullptr;
      for (Kind &k : kinds_)
        if (k.type == type && k.depth == depth)
          kind = &k;
      if (!kind) {
        kinds_.push_back(Kind{type, depth, {}, {}, false});
        kind = &kinds_.back();
      }
      kind->members.push_back(r);
    }
  }

  /* Maps each processor to its record; false (the kind noted as dropped)
   * when a processor has two records or none. */
  bool partition(Kind &kind)
  {
    kind.owner.assign(cpus_.size(), -1);
    plix_cpuset_t shared;
    plix_cpuset_zero(&shared);
    for (size_t r : kind.members) {
      const plix_cpuset_t &set = records_[r].cpuset;
      /* A record over the very set of an earlier one is that object again. */
      int earlier = kind.owner[(size_t)position_[plix__cpuset_first(&set)]];
      if (earlier >= 0 && plix__records_collide(&records_[earlier], &records_[r])) {
        fates_[r] = PLIX__RECORD_DROP;
        continue;
      }
      for_each_cpu(set, [&](unsigned cpu) {
        int &owner = kind.owner[(size_t)position_[cpu]];
        if (owner >= 0)
          plix_cpuset_set(&shared, cpu);
        else
          owner = (int)r;
      });
    }
    if (!plix_cpuset_iszero(&shared)) {
      drop_kind(topology_, kind, PLIX_DROPPED_OVERLAP, shared, nullptr);
      return false;
    }
    plix_cpuset_t missing;
    plix_cpuset_zero(&missing);
    for (size_t p = 0; p < cpus_.size(); p++)
      if (kind.owner[p] < 0)
        plix_cpuset_set(&missing, cpus_[p]);
    if (!plix_cpuset_iszero(&missing)) {
      drop_kind(topology_, kind, PLIX_DROPPED_UNCOVERED, missing, nullptr);
      return false;
    }
    return true;
  }

  /* How the records of two kinds nest on each processor. */
  enum Nesting { kFirstAbove, kSecondAbove, kCrossing };

  /* Per record of inner (indexed by record): whether all its processors
   * lie in one record of outer. Linear in the processors, no set compared. */
  void fits_in(const Kind &inner, const Kind &outer, int *fits, int *first) const
  {
    for (size_t r : inner.members) {
      fits[r] = 1;
      first[r] = -1;
    }
    for (size_t p = 0; p < cpus_.size(); p++) {
      int r = inner.owner[p];
      if (first[r] < 0)
        first[r] = outer.owner[p];
      else if (first[r] != outer.owner[p])
        fits[r] = 0;
    }
  }

  /* Whether kind nests with the kept kind the same way on every processor;
   * *kind_above tells which way. */
  bool nests_evenly(const Kind &kept, const Kind &kind, bool *kind_above)
  {
    /* On a processor, the record of one kind lies inside the record of the
     * other exactly when all its processors lie in one record of the other
     * kind, that one. */
    int *kind_fits = work_, *kept_fits = kind_fits + nb_records_, *first = kept_fits + nb_records_;
    fits_in(kind, kept, kind_fits, first);
    fits_in(kept, kind, kept_fits, first);
    const bool kept_higher = higher_kind(kept, kind);
    plix_cpuset_t where[3];
    for (plix_cpuset_t &set : where)
      plix_cpuset_zero(&set);
    for (size_t p = 0; p < cpus_.size(); p++) {
      bool kind_inside = kind_fits[kind.owner[p]], kept_inside = kept_fits[kept.owner[p]];
      Nesting way = kind_inside && kept_inside ? (kept_higher ? kFirstAbove : kSecondAbove)
                    : kind_inside              ? kFirstAbove
                    : kept_inside              ? kSecondAbove
                                               : kCrossing;
      plix_cpuset_set(&where[way], cpus_[p]);
    }
    const plix_cpuset_t *bad = nullptr;
    if (!plix_cpuset_iszero(&where[kCrossing]))
      bad = &where[kCrossing];
    else if (!plix_cpuset_iszero(&where[kFirstAbove]) && !plix_cpuset_iszero(&where[kSecondAbove]))
      /* The processors of the rarer way are where the files disagree. */
      bad = plix__cpuset_weight(&where[kFirstAbove]) < plix__cpuset_weight(&where[kSecondAbove])
                ? &where[kFirstAbove]
                : &where[kSecondAbove];
    if (bad) {
      drop_kind(topology_, kind, PLIX_DROPPED_NESTING, *bad, &kept);
      return false;
    }
    *kind_above = !plix_cpuset_iszero(&where[kSecondAbove]);
    return true;
  }

  void weigh(Kind &kind)
  {
    if (!partition(kind))
      return;
    std::vector<bool> kind_above(kept_.size());
    for (size_t i = 0; i < kept_.size(); i++) {
      bool above;
      if (!nests_evenly(*kept_[i], kind, &above))
        return;
      kind_above[i] = above;
    }
    kind.kept = true;
    for (size_t i = 0; i < kept_.size(); i++) {
      above_[i].push_back(!kind_above[i]);
    }
    above_.push_back(kind_above);
    above_.back().push_back(false);
    kept_.push_back(&kind);
  }

  /* The kept kinds from the root down, as every branch meets them. */
  std::vector<size_t> path_order() const
  {
    std::vector<size_t> order(kept_.size()), above(kept_.size());
    for (size_t i = 0; i < kept_.size(); i++) {
      order[i] = i;
      for (size_t j = 0; j < kept_.size(); j++)
        above[i] += above_[j][i];
    }
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return above[a] < above[b]; });
    return order;
  }

  /* Whether some record a of the pairs (a, b), one per processor, comes
   * with a single b: the pairs are sorted and made unique on the way. */
  static bool some_single(std::vector<std::pair<int, int>> &pairs, size_t extra)
  {
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    for (size_t i = 0; i < pairs.size();) {
      size_t j = i;
      while (j < pairs.size() && pairs[j].first == pairs[i].first)
        j++;
      if (j - i + extra == 1)
        return true;
      i = j;
    }
    return false;
  }

  /* The load merges an object of a type in keep-structure mode away when
   * it has one child or is an only child; where it does so on some
   * branches only, those branches lose a level. Such a kind is left out
   * whole. Leaving out a kind only gives the others more children and
   * siblings, so one pass settles it. */
  void leave_out_merged_kinds()
  {
    bool merging = false;
    for (const Kind *kind : kept_)
      merging |= topology_->ignored_types[kind->type] == PLIX_IGNORE_TYPE_KEEP_STRUCTURE;
    if (!merging)
      return;
    const std::vector<size_t> order = path_order();
    std::vector<bool> merged(kept_.size());
    bool any = false;
    std::vector<std::pair<int, int>> pairs;
    for (size_t q = 0; q < order.size(); q++) {
      const Kind &kind = *kept_[order[q]];
      if (topology_->ignored_types[kind.type] != PLIX_IGNORE_TYPE_KEEP_STRUCTURE)
        continue;
      const Kind *above = q ? kept_[order[q - 1]] : nullptr;
      const Kind *below = q + 1 < order.size() ? kept_[order[q + 1]] : nullptr;
      /* Its objects' children: the records below, or the processors. */
      pairs.clear();
      for (size_t p = 0; p < cpus_.size(); p++)
        pairs.emplace_back(kind.owner[p], below ? below->owner[p] : (int)p);
      bool merges = some_single(pairs, 0);
      /* Its objects' siblings; below the root, nodes without processors too. */
      pairs.clear();
      for (size_t p = 0; p < cpus_.size(); p++)
        pairs.emplace_back(above ? above->owner[p] : -1, kind.owner[p]);
      merges |= some_single(pairs, !above && kind.type == PLIX_OBJ_NODE ? without_processors_.size() : 0);
      merged[order[q]] = merges;
      any |= merges;
    }
    if (!any)
      return;
    std::vector<Kind *> kept;
    std::vector<std::vector<bool>> above;
    for (size_t i = 0; i < kept_.size(); i++) {
      if (merged[i]) {
        kept_[i]->kept = false;
        continue;
      }
      kept.push_back(kept_[i]);
      above.emplace_back();
      for (size_t j = 0; j < kept_.size(); j++)
        if (!merged[j])
          above.back().push_back(above_[i][j]);
    }
    kept_ = kept;
    above_ = above;
  }

  /* Nodes without processors can only join the nodes' level when that
   * level is the first below the root on every branch. */
  void place_nodes_without_processors()
  {
    bool on_top = false;
    for (size_t i = 0; i < kept_.size(); i++) {
      if (kept_[i]->type != PLIX_OBJ_NODE)
        continue;
      on_top = true;
      for (size_t j = 0; j < kept_.size(); j++)
        if (j != i && !above_[i][j])
          on_top = false;
    }
    for (size_t r : without_processors_)
      fates_[r] = on_top ? PLIX__RECORD_INSERT : PLIX__RECORD_OUTSIDE;
  }
};

} // namespace

int plix__choose_records(plix_topology_t topology, struct plix_proc_record_s *records, size_t nb_records,
                         const plix_cpuset_t *processors, unsigned char *fates)
{
  try {
    Chooser(topology, records, nb_records, *processors, fates).run();
    return 0;
  } catch (const std::bad_alloc &) {
    for (size_t r = 0; r < nb_records; r++)
      fates[r] = PLIX__RECORD_DROP;
    return -1;
  }
}

void plix__add_node_outside(plix_topology_t topology, int os_index, const struct plix_memory_attr_u *memory)
{
  plix__node_outside node{os_index, *memory};
  append(&topology->nodes_outside, &topology->nb_nodes_outside, node);
}

void plix__clear_record_choice(plix_topology_t topology)
{
  free(topology->dropped_kinds);
  topology->dropped_kinds = nullptr;
  topology->nb_dropped_kinds = 0;
  free(topology->nodes_outside);
  topology->nodes_outside = nullptr;
  topology->nb_nodes_outside = 0;
}

int plix_topology_get_dropped_kind(plix_topology_t topology, unsigned index, struct plix_dropped_kind_s *kind)
{
  if (index >= topology->nb_dropped_kinds)
    return -1;
  *kind = topology->dropped_kinds[index];
  return 0;
}

int plix_topology_get_node_outside(plix_topology_t topology, unsigned index, int *os_index,
                                   struct plix_memory_attr_u *memory)
{
  if (index >= topology->nb_nodes_outside)
    return -1;
  *os_index = topology->nodes_outside[index].os_index;
  *memory = topology->nodes_outside[index].memory;
  return 0;
}
