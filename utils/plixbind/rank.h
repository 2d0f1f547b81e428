// plixbind --rank: the share of the node that belongs to this process, as
// one rank of a parallel job started by a launcher.
#pragma once

#include <topology.h>

#include "common/launcher-env.h"
#include "common/tool.h"

// Finds the local rank r and size n through lookup, loads this machine's
// topology (through tool::load, a failure being fatal whatever policy says)
// and gives in *set item r of n: set r of plix_partition over the tree (the
// part this process may use) without a type_word, else object r mod count
// of the objects of that type, narrowed to one processor by
// single. With verbose, one line on standard error tells the launcher, r, n
// and the set, and how many ranks share it when others do. Returns 0, or 1
// after one line on standard error (unknown type, no or broken launcher
// variables, no topology, a restrict_set that selects nothing). The tree is
// first cut to restrict_set when it is not null (common/restrict.h). Uses
// the C library only.
int plixbind_rank_set(const tool::Policy &policy, const char *type_word, bool single, bool verbose,
                      const char *restrict_set, launcher_env::Lookup lookup, void *context,
                      plix_cpuset_t *set);
