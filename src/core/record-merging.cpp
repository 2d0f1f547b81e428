/*
 * Kinds in keep-structure mode that the load would merge away on some
 * branches only (record-choice.h). The load merges an object of such a type
 * away when it has one child or is an only child; where it does so on some
 * branches only, those branches lose a level, so the kind is left out whole.
 * Leaving out a kind only gives the others more children and siblings, so
 * one pass settles it.
 */
#include <algorithm>
#include <utility>

#include "core/record-choice.h"

namespace plix__records {

namespace {

/* Whether some record a of the pairs (a, b), one per processor, comes
 * with a single b: the pairs are sorted and made unique on the way. */
bool some_single(std::vector<std::pair<int, int>> &pairs, size_t extra)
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

} // namespace

void leave_out_merged_kinds(Choice &choice, Nesting &nesting)
{
  const std::vector<Kind *> &kept = nesting.kept();
  const plix_ignore_type_e *ignored = choice.topology->ignored_types;
  bool merging = false;
  for (const Kind *kind : kept)
    merging |= ignored[kind->type] == PLIX_IGNORE_TYPE_KEEP_STRUCTURE;
  if (!merging)
    return;
  const std::vector<size_t> order = nesting.path_order();
  std::vector<bool> merged(kept.size());
  bool any = false;
  std::vector<std::pair<int, int>> pairs;
  const size_t nb_cpus = choice.cpus.size();
  for (size_t q = 0; q < order.size(); q++) {
    const Kind &kind = *kept[order[q]];
    if (ignored[kind.type] != PLIX_IGNORE_TYPE_KEEP_STRUCTURE)
      continue;
    const Kind *above = q ? kept[order[q - 1]] : nullptr;
    const Kind *below = q + 1 < order.size() ? kept[order[q + 1]] : nullptr;
    /* Its objects' children: the records below, or the processors. */
    pairs.clear();
    for (size_t p = 0; p < nb_cpus; p++)
      pairs.emplace_back(kind.owner[p], below ? below->owner[p] : (int)p);
    bool merges = some_single(pairs, 0);
    /* Its objects' siblings; below the root, nodes without processors too. */
    pairs.clear();
    for (size_t p = 0; p < nb_cpus; p++)
      pairs.emplace_back(above ? above->owner[p] : -1, kind.owner[p]);
    merges |= some_single(pairs, !above && kind.type == PLIX_OBJ_NODE ? choice.without_processors.size() : 0);
    merged[order[q]] = merges;
    any |= merges;
  }
  if (any)
    nesting.leave_out(merged);
}

} // namespace plix__records
