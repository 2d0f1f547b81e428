/*
 * Works out which processors one rank of a parallel job should run on. The type word and the
 * launcher's variables are checked first, so a usage error costs no topology load. The tree is
 * then loaded, cut to the restriction and shared out, either by partitioning it whole or by
 * handing out objects of one kind in turn. The result is copied out of the share before the
 * optional narrowing and the verbose line. Each failure after the load destroys the topology
 * before returning, and *set is written only once nothing can fail any more.
 */
#include "plixbind/rank.h"

#include <topology/cpuset.h>
#include <topology/helper.h>

#include <cstdio>

#include "common/rank-share.h"
#include "common/restrict.h"

namespace {

// Counted bit by bit: a popcount builtin would be a call into libgcc_s
// without the processor's instruction.
unsigned weight(const plix_cpuset_t &set)
{
  unsigned count = 0;
  // Clearing the lowest set bit each time makes the inner loop run once per processor present:
  // 1011 becomes 1010, 1000, then 0, which counts 3.
  for (unsigned w = 0; w < PLIX_CPUSET_WORDS; ++w)
    for (auto bits = set.s[w]; bits; bits &= bits - 1)
      ++count;
  return count;
}

} // namespace

int plixbind_rank_set(const tool::Policy &policy, const char *type_word, bool single, bool verbose,
                      const char *restrict_set, launcher_env::Lookup lookup, void *context,
                      plix_cpuset_t *set)
{
  rank_share::Spread spread;
  if (type_word && !rank_share::parse_spread(type_word, &spread)) {
    std::fprintf(stderr, "plixbind: unknown type \"%s\" for --rank (%s)\n", type_word,
                 rank_share::kSpreadWords);
    return 1;
  }
  launcher_env::Detection found;
  launcher_env::detect(lookup, context, &found);
  if (!found.found) {
    std::fprintf(stderr, "plixbind: --rank: %s\n", found.error);
    return 1;
  }
  const launcher_env::LocalRank local = found.local;

  // Without a topology there is no share, and an unbound rank would
  // silently overlap the others.
  tool::Policy fatal = policy;
  // Changed on a copy, as the caller's policy is const; the restriction below uses the same copy.
  fatal.load_failure = tool::LoadFailure::kFatal;
  tool::Options load_options;
  // Load flags take effect while the tree is built, so both additions must come before tool::load.
  if (spread.device_kind)
    load_options.load_flags |= PLIX_FLAGS_IO_DEVICES;
  load_options.load_flags |= tool::restrict_load_flags(restrict_set);
  plix_topology_t topology = tool::load(fatal, load_options);
  if (!topology)
    return 1;
  // Cut before anything is shared out, so that the shares are taken only from the processors that
  // remain.
  if (tool::restrict_topology(fatal, topology, restrict_set) != 0) {
    plix_topology_destroy(topology);
    return 1;
  }
  plix_obj_t root = plix_get_top_obj(topology);
  rank_share::Share share;
  unsigned units;
  char units_text[64];
  if (spread.whole_tree) {
    // A loaded tree's root always holds a processor.
    if (!rank_share::partition_item(topology, root, local.rank, local.size, &share)) {
      std::fputs("plixbind: --rank: the topology has no processor\n", stderr);
      plix_topology_destroy(topology);
      return 1;
    }
    // Read while the tree still exists: root points into it and must not be used after the destroy
    // below.
    units = weight(root->cpuset);
  } else {
    rank_share::SpreadObjects objects;
    rank_share::spread_objects(topology, spread, &objects);
    if (objects.count == 0) {
      rank_share::counted(spread, 0, units_text, sizeof(units_text));
      std::fprintf(stderr, "plixbind: --rank %s: the topology has %s\n", type_word, units_text);
      plix_topology_destroy(topology);
      return 1;
    }
    // Ranks beyond the object count wrap around: with 4 objects and 6 ranks, ranks 1 and 5 both
    // get object 1.
    share = rank_share::spread_item(objects, local.rank, local.size);
    units = objects.count;
  }
  plix_topology_destroy(topology);

  *set = share.set;
  // Narrowing changes only *set. The verbose line then prints the narrowed set, while its count of
  // sharing ranks still refers to the whole share.
  if (single)
    plix_cpuset_singlify(set);
  if (verbose) {
    // One write: the launcher may join the ranks' standard error streams,
    // and a line written in pieces would mix with the others.
    char text[PLIX_CPUSET_STRING_LENGTH + 1], shared[128] = "", line[sizeof(text) + sizeof(shared) + 128];
    plix_cpuset_snprintf(text, sizeof(text), set);
    if (share.holders > 1) {
      rank_share::counted(spread, units, units_text, sizeof(units_text));
      std::snprintf(shared, sizeof(shared), ", shared by %lld ranks (%d ranks on %s)", share.holders,
                    local.size, units_text);
    }
    std::snprintf(line, sizeof(line), "%s: local rank %d of %d%s%s, cpu set %s%s\n", local.launcher,
                  local.rank, local.size, type_word ? " at " : "", type_word ? type_word : "", text, shared);
    std::fputs(line, stderr);
  }
  return 0;
}
