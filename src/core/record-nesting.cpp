/*
 * The kinds kept, each nesting the same way with every kind kept before it
 * on every processor (record-choice.h).
 */
#include <algorithm>

#include "core/record-choice.h"
#include "core/util.h"

namespace plix__records {

namespace {

/* Whether an object of kind a stands above one of kind b with the same set. */
bool higher_kind(const Kind &a, const Kind &b)
{
  int ra = plix_get_type_order(a.type), rb = plix_get_type_order(b.type);
  if (ra != rb)
    return ra < rb;
  return a.depth > b.depth;
}

} // namespace

Nesting::Nesting(Choice &choice) : choice_(choice)
{
  if (choice.nb_records > 256) {
    large_work_.assign(3 * choice.nb_records, 0);
    work_ = large_work_.data();
  }
}

/* Per record of inner (indexed by record): whether all its processors
 * lie in one record of outer. Linear in the processors, no set compared. */
void Nesting::fits_in(const Kind &inner, const Kind &outer, int *fits, int *first) const
{
  for (size_t r : inner.members) {
    fits[r] = 1;
    first[r] = -1;
  }
  for (size_t p = 0; p < choice_.cpus.size(); p++) {
    int r = inner.owner[p];
    if (first[r] < 0)
      first[r] = outer.owner[p];
    else if (first[r] != outer.owner[p])
      fits[r] = 0;
  }
}

/* Whether kind nests with the kept kind the same way on every processor;
 * *kind_above tells which way. */
bool Nesting::nests_evenly(const Kind &kept, const Kind &kind, bool *kind_above)
{
  /* On a processor, the record of one kind lies inside the record of the
   * other exactly when all its processors lie in one record of the other
   * kind, that one. */
  const size_t nb_records = choice_.nb_records;
  int *kind_fits = work_, *kept_fits = kind_fits + nb_records, *first = kept_fits + nb_records;
  fits_in(kind, kept, kind_fits, first);
  fits_in(kept, kind, kept_fits, first);
  const bool kept_higher = higher_kind(kept, kind);
  plix_cpuset_t where[3];
  for (plix_cpuset_t &set : where)
    plix_cpuset_zero(&set);
  for (size_t p = 0; p < choice_.cpus.size(); p++) {
    bool kind_inside = kind_fits[kind.owner[p]], kept_inside = kept_fits[kept.owner[p]];
    Way way = kind_inside && kept_inside ? (kept_higher ? kFirstAbove : kSecondAbove)
              : kind_inside              ? kFirstAbove
              : kept_inside              ? kSecondAbove
                                         : kCrossing;
    plix_cpuset_set(&where[way], choice_.cpus[p]);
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
    drop_kind(choice_.topology, kind, PLIX_DROPPED_NESTING, *bad, &kept);
    return false;
  }
  *kind_above = !plix_cpuset_iszero(&where[kSecondAbove]);
  return true;
}

void Nesting::weigh(Kind &kind)
{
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

std::vector<size_t> Nesting::path_order() const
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

void Nesting::leave_out(const std::vector<bool> &merged)
{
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
void Nesting::place_nodes_without_processors() const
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
  for (size_t r : choice_.without_processors)
    choice_.fates[r] = on_top ? PLIX__RECORD_INSERT : PLIX__RECORD_OUTSIDE;
}

} // namespace plix__records
