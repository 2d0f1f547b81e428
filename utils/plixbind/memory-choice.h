// plixbind's memory nodes named by what they are rather than by number: the
// best node for an attribute near the processors being bound
// ("best:bandwidth", "best:latency", "best:capacity"), or every node of a
// memory tier ("tier:4").
#pragma once

#include <topology.h>

namespace plixbind_membind {

struct Choice {
  enum class Kind {
    kNone, // neither form: a node list or a location
    kBest,
    kTier,
  };
  Kind kind = Kind::kNone;
  plix_memattr_t attr = PLIX_MEMATTR_BANDWIDTH; // kBest
  int tier = -1;                                // kTier
};

// Reads text as a choice. true with kNone when it starts with neither
// "best:" nor "tier:"; false when it does but what follows is not an
// attribute word or a tier number (decimal digits, at most INT_MAX).
bool parse_choice(const char *text, Choice *choice);

// The nodes of the choice on topology (loaded with its memory facts) into
// *nodes, for the processors cpus: 0, or -1 with errno.
//   kBest: the best of the nodes local to cpus (plix_get_best_memory_node).
//     When the system gives the attribute for none of them and they are one
//     node, that node: memory without figures is still the nearest. ENOENT
//     when no node can be chosen.
//   kTier: every node of that tier; an empty set when none is.
// With verbose, the choice on standard error: "Chose node 3 for
// best:bandwidth of cpu set 0000ff00 (409600 MB/s)", or "Chose nodes 2-3
// for tier:4". A failed choice is not reported here.
int choose(plix_topology_t topology, const char *text, const Choice &choice, const plix_cpuset_t &cpus,
           bool verbose, plix_nodeset_t *nodes);

} // namespace plixbind_membind
