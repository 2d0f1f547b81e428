// "--restrict SET", which the tools that evaluate locations share: the
// topology they loaded cut to SET before they use it. SET is "allowed" (the
// processors this process may use), or a CPU-set string or any location
// plixmask takes, evaluated on the whole tree before the cut.
#pragma once

#include <topology.h>

#include "common/tool.h"

namespace tool {

// The load flags that SET needs besides the tool's own: the devices, for a
// location that starts at one; 0 for none, or for a null set.
unsigned long restrict_load_flags(const char *set);

// Cuts topology to set (null: nothing to do). Returns 0, or 1 after a line
// on standard error: "NAME: --restrict SET selects no processor" when it
// names none of the tree's, else "NAME: cannot restrict the topology:
// REASON". The topology is whole after a failure.
int restrict_topology(const Policy &policy, plix_topology_t topology, const char *set);

} // namespace tool
