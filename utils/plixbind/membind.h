// plixbind's memory policy: the options that set one before the command
// starts (--membind, --interleave, --preferred, --localalloc), setting it,
// and --get-membind, which prints the policy of this process or of another.
#pragma once

#include <topology.h>

#include <cstddef>

#include "common/tool.h"

namespace plixbind_membind {

// The policy the command line asks for.
struct Request {
  bool given = false;
  plix_membind_policy_t policy = PLIX_MEMBIND_DEFAULT;
  const char *nodes = nullptr; // the option's value; null for --localalloc
  const char *option = nullptr;
};

// What take_option did with an argument.
enum class Step {
  kOther, // not a memory option
  kTaken,
  kExit, // a missing value or a second policy: messages written, exit status 1
};

// Offers argv[i] to the memory options; an option with a value consumes it.
Step take_option(const tool::Policy &policy, int argc, char *const *argv, int &i, Request &request);

// The nodes that text names on topology: a node list ("0,2-3", numbers
// below 1024) or, when it holds a ':', a location as plixmask takes it
// ("node:1", "socket:0"), which stands for the nodes of its processors.
// false for a list that is malformed or names a node past 1023.
bool parse_nodes(plix_topology_t topology, const char *text, plix_nodeset_t *nodes);

// Sets the requested policy on this process, loading its own topology. A
// refusal is reported on standard error as "plix_set_membind POLICY NODES
// failed (errno N TEXT)" and, unless strict, is not fatal: the command then
// starts without it. Returns 0, or 1 when the tool must end with status 1.
int apply(const tool::Policy &policy, const Request &request, bool strict, bool verbose);

// The policy's word: "default", "bind", "interleave", "preferred".
const char *policy_name(plix_membind_policy_t policy);

// Room for the longest text of format_policy: every other node of 1024.
constexpr size_t kPolicyTextMax = 4096;

// "bind 0,2-3" into buf (always NUL-terminated); the node list as a kernel list.
void format_policy(char *buf, size_t size, plix_membind_policy_t policy, const plix_nodeset_t &nodes);

// The policy of a /proc/PID/numa_maps line, as the kernel writes it after
// the address ("default", "bind:0-1", "interleave=static:0,2", "prefer:1",
// "local", "prefer (many):0-1", "weighted interleave:0-3"); local allocation
// is DEFAULT with allowed as its nodes. false for anything else.
bool parse_numa_maps_policy(const char *line, const plix_nodeset_t &allowed, plix_membind_policy_t *policy,
                            plix_nodeset_t *nodes);

// Prints the policy of this process, or of process pid when pid > 0, as
// format_policy writes it, with a newline. Returns the exit status. Another
// process's is read from its /proc/PID/numa_maps: the line of its stack, a
// mapping with no policy of its own, shows the policy of its main thread.
int print(const tool::Policy &policy, long pid);

} // namespace plixbind_membind
