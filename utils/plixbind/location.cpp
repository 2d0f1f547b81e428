#include "plixbind/location.h"

#include <topology/cpuset.h>

#include <cstdio>
#include <cstring>

#include "common/locations.h"
#include "common/restrict.h"

bool plixbind_is_location(const char *arg)
{
  return std::strchr(arg, ':') != nullptr;
}

LocationResult plixbind_location_set(const tool::Policy &policy, const char *location,
                                     const char *restrict_set, plix_cpuset_t *set)
{
  tool::Options options;
  if (plixmask::names_device(location))
    options.load_flags |= PLIX_FLAGS_IO_DEVICES;
  options.load_flags |= tool::restrict_load_flags(restrict_set);
  plix_topology_t topology = tool::load(policy, options);
  if (!topology)
    return policy.load_failure == tool::LoadFailure::kRunUnbound ? LocationResult::kUnbound
                                                                 : LocationResult::kFailed;
  // A SET that selects nothing ends the tool whatever the policy: the
  // command asked for a part that this machine does not have.
  if (tool::restrict_topology(policy, topology, restrict_set) != 0) {
    plix_topology_destroy(topology);
    return LocationResult::kFailed;
  }
  {
    // Not verbose: the evaluation writes nothing. Standard output is the command's.
    plixmask::Evaluation evaluation(topology, stderr, stderr);
    evaluation.apply(location, false);
    *set = evaluation.set();
  }
  plix_topology_destroy(topology);
  if (plix_cpuset_iszero(set)) {
    std::fprintf(stderr, "%s: %s selects no processor\n", policy.name, location);
    return LocationResult::kFailed;
  }
  return LocationResult::kSet;
}
