// plixbind's memory nodes by what they are (memory-choice.h). Part of
// plixbind, which maps no C++ runtime library: C calls only.
#include "plixbind/memory-choice.h"

#include <topology/cpuset.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "plixbind/membind.h"

namespace plixbind_membind {

namespace {

// One row drives both directions: parse_choice looks up the word typed after "best:" to get the
// attribute, and row_of goes back from the attribute to the word and unit that the verbose
// messages print. A new row is therefore accepted and reported without other changes here.
struct AttrRow {
  const char *word;
  plix_memattr_t attr;
  const char *unit;
};

constexpr AttrRow kAttrs[] = {
    {"bandwidth", PLIX_MEMATTR_BANDWIDTH, "MB/s"},
    {"latency", PLIX_MEMATTR_LATENCY, "ns"},
    {"capacity", PLIX_MEMATTR_CAPACITY, "kB"},
};

// Arrays rather than pointers, so that sizeof less the NUL gives the prefix length: 5 for "best:".
constexpr char kBest[] = "best:";
constexpr char kTier[] = "tier:";

const AttrRow *row_of(plix_memattr_t attr)
{
  for (const AttrRow &row : kAttrs)
    if (row.attr == attr)
      return &row;
  return nullptr;
}

// How many nodes a set holds, and the lowest in *first.
unsigned count_nodes(const plix_nodeset_t &nodes, unsigned *first)
{
  unsigned n = 0;
  // Counting down makes the last write to *first the lowest node: for nodes 2 and 5 it holds 5,
  // then 2. An empty set leaves *first untouched. The test comes before the decrement, so the
  // unsigned counter still reaches node 0.
  for (unsigned node = PLIX_CPUSET_MAX_CPUS; node-- > 0;)
    if (plix_cpuset_isset(&nodes, node)) {
      *first = node;
      n++;
    }
  return n;
}

// The nodes of tier `tier` among the memory nodes.
void tier_nodes(plix_topology_t topology, int tier, plix_nodeset_t *nodes)
{
  plix_cpuset_zero(nodes);
  const int nb = plix_get_nbmemory_nodes(topology);
  for (int i = 0; i < nb; i++) {
    struct plix_memory_node_info info;
    // A node whose facts cannot be read is skipped, and the index is checked before it is used as
    // a bit position in the set.
    if (plix_get_memory_node(topology, (unsigned)i, &info) == 0 && info.tier == tier &&
        info.os_index < PLIX_CPUSET_MAX_CPUS)
      plix_cpuset_set(nodes, info.os_index);
  }
}

// The best node for attr near cpus, with its value; *known false when the
// system gives the attribute for no local node, and the only local node
// was taken.
int best_node(plix_topology_t topology, plix_memattr_t attr, const plix_cpuset_t &cpus, unsigned *node,
              unsigned long long *value, bool *known)
{
  *known = true;
  if (plix_get_best_memory_node(topology, attr, &cpus, node, value) == 0)
    return 0;
  // Only ENOENT leads to the fallback; after any other error errno is left for the caller.
  if (errno != ENOENT)
    return -1;
  plix_nodeset_t local;
  if (plix_get_local_memory_nodes(topology, &cpus, 0, &local) != 0)
    return -1;
  // The count also writes *node when the result is not 1, so *node means something only when 0 is
  // returned. *value is not set on this path.
  if (count_nodes(local, node) != 1) {
    errno = ENOENT;
    return -1;
  }
  *known = false;
  return 0;
}

} // namespace

bool parse_choice(const char *text, Choice *choice)
{
  *choice = Choice{};
  if (!std::strncmp(text, kBest, sizeof kBest - 1)) {
    const char *word = text + sizeof kBest - 1;
    // The whole remainder must match, so "best:" alone and "best:latency2" are both refused, with
    // *choice left at kNone.
    for (const AttrRow &row : kAttrs)
      if (!std::strcmp(word, row.word)) {
        choice->kind = Choice::Kind::kBest;
        choice->attr = row.attr;
        return true;
      }
    return false;
  }
  if (!std::strncmp(text, kTier, sizeof kTier - 1)) {
    const char *p = text + sizeof kTier - 1;
    // Without this test "tier:" would pass the digit loop untouched and be read as tier 0.
    if (!*p)
      return false;
    long long tier = 0;
    for (; *p; p++) {
      if (*p < '0' || *p > '9')
        return false;
      tier = tier * 10 + (*p - '0');
      // Checked after each digit, so the value multiplied next is at most INT_MAX and the long
      // long cannot overflow. "tier:2147483648" is refused at its last digit where int has 32
      // bits.
      if (tier > INT_MAX)
        return false;
    }
    choice->kind = Choice::Kind::kTier;
    choice->tier = (int)tier;
    return true;
  }
  return true;
}

int choose(plix_topology_t topology, const char *text, const Choice &choice, const plix_cpuset_t &cpus,
           bool verbose, plix_nodeset_t *nodes)
{
  plix_cpuset_zero(nodes);
  char list[kPolicyTextMax];
  if (choice.kind == Choice::Kind::kTier) {
    tier_nodes(topology, choice.tier, nodes);
    if (verbose) {
      unsigned first = 0;
      const unsigned n = count_nodes(*nodes, &first);
      format_nodes(list, sizeof list, *nodes);
      std::fprintf(stderr, "Chose %s %s for %s\n", n == 1 ? "node" : "nodes", n ? list : "none", text);
    }
    // A tier that no node belongs to is still a success, so the caller has to look for an empty
    // set itself.
    return 0;
  }
  if (choice.kind != Choice::Kind::kBest) {
    errno = EINVAL;
    return -1;
  }
  unsigned node = 0;
  unsigned long long value = 0;
  bool known = true;
  if (best_node(topology, choice.attr, cpus, &node, &value, &known) != 0 || node >= PLIX_CPUSET_MAX_CPUS)
    return -1;
  plix_cpuset_set(nodes, node);
  if (verbose) {
    char set[PLIX_CPUSET_STRING_LENGTH + 1];
    plix_cpuset_snprintf(set, sizeof set, &cpus);
    const AttrRow *row = row_of(choice.attr);
    // An unknown figure leaves value at its initial 0, which would read as a measurement; the
    // other message names the attribute instead.
    if (known)
      std::fprintf(stderr, "Chose node %u for %s of cpu set %s (%llu %s)\n", node, text, set, value,
                   row ? row->unit : "");
    else
      std::fprintf(stderr,
                   "Chose node %u for %s of cpu set %s (its only local node; the system gives no %s)\n", node,
                   text, set, row ? row->word : "figure");
  }
  return 0;
}

} // namespace plixbind_membind
