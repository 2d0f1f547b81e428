// "--restrict SET" (common/restrict.h).
#include "common/restrict.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/locations.h"

namespace tool {

// Needed before load(), which takes such flags from Options::load_flags: restrict_topology
// evaluates the set on a tree already loaded, too late to add devices to it.
unsigned long restrict_load_flags(const char *set)
{
  return set && plixmask::names_device(set) ? PLIX_FLAGS_IO_DEVICES : 0;
}

int restrict_topology(const Policy &policy, plix_topology_t topology, const char *set)
{
  if (!set)
    return 0;
  plix_cpuset_t cpus;
  // Only this exact, case-sensitive word takes the process's own processors; any other text is
  // evaluated as a location.
  if (!std::strcmp(set, "allowed")) {
    plix_topology_get_allowed_cpuset(topology, &cpus);
  } else {
    // Not verbose: the evaluation writes nothing, and standard output may
    // be a command's.
    plixmask::Evaluation evaluation(topology, stderr, stderr);
    evaluation.apply(set, false);
    cpus = evaluation.set();
  }
  if (plix_topology_restrict(topology, &cpus, 0) == 0)
    return 0;
  // errno still holds the reason of the failed restrict, so no other call may come between the
  // two.
  if (errno == EINVAL)
    std::fprintf(stderr, "%s: --restrict %s selects no processor\n", policy.name, set);
  else
    std::fprintf(stderr, "%s: cannot restrict the topology: %s\n", policy.name, std::strerror(errno));
  return 1;
}

} // namespace tool
