// plixbind's memory policy: the options that set one before the command
// starts (--membind, --interleave, --preferred, --localalloc), setting it,
// and --get-membind, which prints the policy of this process or of another.
#pragma once

#include <topology.h>

#include <cstddef>

#include "common/tool.h"
#include "plixbind/memory-choice.h"

namespace plixbind_membind {

// The policy the command line asks for.
struct Request {
  bool given = false;
  plix_membind_policy_t policy = PLIX_MEMBIND_DEFAULT;
  const char *nodes = nullptr; // the option's value; null for --localalloc
  const char *option = nullptr;
  Choice choice; // nodes named by what they are ("best:latency", "tier:4"), else kNone
};

// What take_option did with an argument.
enum class Step {
  kOther, // not a memory option
  kTaken,
  kExit, // a missing value, a malformed list or a second policy: messages written, exit status 1
};

// Offers argv[i] to the memory options; an option with a value consumes it.
// A node list that does not parse (see parse_nodes) is a usage error:
// "invalid node list "TEXT" for OPTION" and the usage text on standard
// error, then kExit.
Step take_option(const tool::Policy &policy, int argc, char *const *argv, int &i, Request &request);

// The nodes that text names on topology: a node list ("0,2-3", numbers
// below 1024) or, when it holds a ':', a location as plixmask takes it
// ("node:1", "socket:0"), which stands for the nodes of its processors.
// false for a list that is malformed or names a node past 1023.
bool parse_nodes(plix_topology_t topology, const char *text, plix_nodeset_t *nodes);

// Sets the requested policy on this process, loading its own topology. A
// refusal is reported on standard error as "plix_set_membind POLICY NODES
// failed (errno N TEXT)" and, unless strict, is not fatal: the command then
// starts without it. A choice (best:, tier:) is made for cpus, the set the
// command is to be bound to, or for the current binding when null; a best
// node that cannot be chosen is reported as "plix_get_best_memory_node ATTR
// of cpu set SET failed (errno N TEXT)" and treated as a refusal. Returns
// 0, or 1 when the tool must end with status 1.
int apply(const tool::Policy &policy, const Request &request, bool strict, bool verbose,
          const plix_cpuset_t *cpus);

// The policy's word: "default", "bind", "interleave", "preferred".
const char *policy_name(plix_membind_policy_t policy);

// Room for the longest text of format_policy: every other node of 1024.
constexpr size_t kPolicyTextMax = 4096;

// "0,2-3" into buf (always NUL-terminated, cut where it is too small).
void format_nodes(char *buf, size_t size, const plix_nodeset_t &nodes);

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
