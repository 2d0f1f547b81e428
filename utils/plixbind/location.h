// plixbind's locations: in place of a CPU set, any location that plixmask
// takes (socket:1.core:0-3, dev:mlx5_0, kind:1), evaluated on this machine.
#pragma once

#include <topology.h>

#include "common/tool.h"

// Whether the argument is a location rather than a CPU-set string: like
// plixmask, a location holds a ':', which no CPU-set string does.
bool plixbind_is_location(const char *arg);

// What evaluating a location led to.
enum class LocationResult {
  kSet,     // *set holds its processors
  kUnbound, // no topology, and policy lets the command run unbound (its message written)
  kFailed,  // a message is written; the tool ends with status 1
};

// Loads this machine's topology (with its devices when the location starts
// at one) and evaluates the location as plixmask does. A location that
// selects no processor fails: "plixbind: LOCATION selects no processor".
// With restrict_set (not null) the tree is cut to it first, and a SET that
// selects nothing fails too (common/restrict.h).
LocationResult plixbind_location_set(const tool::Policy &policy, const char *location,
                                     const char *restrict_set, plix_cpuset_t *set);
