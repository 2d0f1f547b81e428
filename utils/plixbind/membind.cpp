#include "plixbind/membind.h"

#include <topology/cpuset.h>
#include <topology/helper.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/locations.h"
#include "plixbind/memory-choice.h"

namespace plixbind_membind {

namespace {

struct OptionRow {
  const char *name;
  plix_membind_policy_t policy;
  bool takes_nodes;
};

constexpr OptionRow kOptions[] = {
    {"--membind", PLIX_MEMBIND_BIND, true},
    {"--interleave", PLIX_MEMBIND_INTERLEAVE, true},
    {"--preferred", PLIX_MEMBIND_PREFERRED, true},
    {"--localalloc", PLIX_MEMBIND_DEFAULT, false},
};

// A node list needs the allowed nodes only, which a load of the processors
// alone gives; a location may name any level.
const tool::Options kForList = {.load_flags = PLIX_FLAGS_PROCESSORS_ONLY | PLIX_FLAGS_THIS_SYSTEM};
const tool::Options kWhole = {.load_flags = PLIX_FLAGS_THIS_SYSTEM};

// Lines of a numa_maps that are read before giving up: a process has a few
// hundred mappings, and one that keeps mapping must not keep us reading.
constexpr long kMaxMapsLines = 1L << 20;

// A decimal number below 1024 at *p, which is advanced past it.
bool read_node(const char *&p, unsigned *node)
{
  if (*p < '0' || *p > '9')
    return false;
  unsigned value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (unsigned)(*p - '0');
    if (value >= PLIX_CPUSET_MAX_CPUS)
      return false;
    p++;
  }
  *node = value;
  return true;
}

// A kernel list "0,2-3" that ends at one of the characters of end (or at
// the NUL); *p is left on that character.
bool read_list(const char *&p, const char *end, plix_nodeset_t *nodes)
{
  plix_cpuset_zero(nodes);
  for (;;) {
    unsigned first, last;
    if (!read_node(p, &first))
      return false;
    last = first;
    if (*p == '-') {
      p++;
      if (!read_node(p, &last) || last < first)
        return false;
    }
    for (unsigned node = first; node <= last; node++)
      plix_cpuset_set(nodes, node);
    if (*p != ',')
      break;
    p++;
  }
  return !*p || std::strchr(end, *p);
}

struct NameRow {
  const char *word;
  plix_membind_policy_t policy;
  bool local; // local allocation: no node list
};

// The kernel's words, the longer first where one starts another.
constexpr NameRow kKernelNames[] = {
    {"weighted interleave", PLIX_MEMBIND_INTERLEAVE, false},
    {"prefer (many)", PLIX_MEMBIND_PREFERRED, false},
    {"interleave", PLIX_MEMBIND_INTERLEAVE, false},
    {"prefer", PLIX_MEMBIND_PREFERRED, false},
    {"bind", PLIX_MEMBIND_BIND, false},
    {"default", PLIX_MEMBIND_DEFAULT, true},
    {"local", PLIX_MEMBIND_DEFAULT, true},
};

// Parses the policy at p, leaving p after it; see parse_numa_maps_policy.
bool read_kernel_policy(const char *&p, const plix_nodeset_t &allowed, plix_membind_policy_t *policy,
                        plix_nodeset_t *nodes)
{
  for (const NameRow &row : kKernelNames) {
    const size_t len = std::strlen(row.word);
    if (std::strncmp(p, row.word, len) != 0)
      continue;
    const char *q = p + len;
    if (*q == '=') // mode flags: static, relative, balancing
      while (*q && *q != ':' && *q != ' ' && *q != '\n')
        q++;
    if (row.local) {
      if (*q && *q != ' ' && *q != '\n')
        return false;
      *policy = PLIX_MEMBIND_DEFAULT;
      *nodes = allowed;
      p = q;
      return true;
    }
    // A preferred policy without its node is local allocation.
    if (*q != ':') {
      if (row.policy != PLIX_MEMBIND_PREFERRED || (*q && *q != ' ' && *q != '\n'))
        return false;
      *policy = PLIX_MEMBIND_DEFAULT;
      *nodes = allowed;
      p = q;
      return true;
    }
    q++;
    if (!read_list(q, " \n", nodes))
      return false;
    *policy = row.policy;
    p = q;
    return true;
  }
  return false;
}

int report_get_failure(long pid, int error)
{
  if (pid > 0)
    std::fprintf(stderr, "plix_get_membind on process %ld failed (errno %d %s)\n", pid, error,
                 std::strerror(error));
  else
    std::fprintf(stderr, "plix_get_membind failed (errno %d %s)\n", error, std::strerror(error));
  return 1;
}

// The policy of process pid's main thread, from the line of its stack.
int read_process_policy(long pid, const plix_nodeset_t &allowed, plix_membind_policy_t *policy,
                        plix_nodeset_t *nodes)
{
#ifdef _WIN32
  (void)pid, (void)allowed, (void)policy, (void)nodes;
  errno = ENOSYS; // no service tells another process's placement
  return -1;
#else
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/numa_maps", pid);
  FILE *maps = std::fopen(path, "re");
  if (!maps) {
    if (errno == ENOENT)
      errno = ESRCH;
    return -1;
  }
  char line[4096];
  int found = -1, error = ENOSYS; // a process without a stack shows no policy
  bool line_start = true;
  for (long n = 0; n < kMaxMapsLines && std::fgets(line, sizeof line, maps); n++) {
    // The rest of a line longer than the buffer is no line of its own.
    const bool start = line_start;
    line_start = std::strchr(line, '\n') != nullptr;
    if (!start)
      continue;
    const char *p = std::strchr(line, ' ');
    if (!p)
      continue;
    p++;
    plix_membind_policy_t got;
    plix_nodeset_t got_nodes;
    if (!read_kernel_policy(p, allowed, &got, &got_nodes))
      continue;
    if (std::strncmp(p, " stack", 6) == 0 && (p[6] == ' ' || p[6] == '\n' || !p[6])) {
      *policy = got;
      *nodes = got_nodes;
      found = 0;
      break;
    }
  }
  if (std::ferror(maps))
    error = errno ? errno : EIO;
  std::fclose(maps);
  if (found < 0)
    errno = error;
  return found;
#endif
}

// Whether a memory option's value can be read before the topology is
// known: a node list must parse; a location is evaluated on the topology.
bool well_formed(const char *text, Choice *choice)
{
  if (!parse_choice(text, choice))
    return false;
  if (choice->kind != Choice::Kind::kNone || std::strchr(text, ':'))
    return true;
  plix_nodeset_t nodes;
  const char *p = text;
  return read_list(p, "", &nodes);
}

// The nodes of a request's choice, for cpus or, without them, for the
// current binding within the tree (else every processor of the tree). A
// choice that cannot be made is reported.
int choose_nodes(plix_topology_t topology, const Request &request, bool verbose, const plix_cpuset_t *cpus,
                 plix_nodeset_t *nodes)
{
  const plix_cpuset_t &tree = plix_get_top_obj(topology)->cpuset;
  plix_cpuset_t set;
  if (cpus) {
    set = *cpus;
  } else {
    // A tree read below a fsys root may hold other processors than this
    // process is bound to.
    if (plix_get_cpubind(topology, &set, 0) != 0)
      plix_cpuset_zero(&set);
    plix_cpuset_andset(&set, &tree);
    if (plix_cpuset_iszero(&set))
      set = tree;
  }
  if (choose(topology, request.nodes, request.choice, set, verbose, nodes) == 0)
    return 0;
  // Only a best node can fail to be chosen: a tier without nodes is an empty set.
  const int error = errno;
  char text[PLIX_CPUSET_STRING_LENGTH + 1];
  plix_cpuset_snprintf(text, sizeof text, &set);
  std::fprintf(stderr, "plix_get_best_memory_node %.40s of cpu set %s failed (errno %d %s)\n",
               request.nodes + std::strlen("best:"), text, error, std::strerror(error));
  return -1;
}

} // namespace

Step take_option(const tool::Policy &policy, int argc, char *const *argv, int &i, Request &request)
{
  for (const OptionRow &row : kOptions) {
    if (std::strcmp(argv[i], row.name) != 0)
      continue;
    if (request.given) {
      std::fputs("more than one memory policy\n", stderr);
      tool::unknown_argument(policy);
      return Step::kExit;
    }
    const char *nodes = nullptr;
    if (row.takes_nodes && !(nodes = tool::option_value(policy, argc, argv, i)))
      return Step::kExit;
    // A list that cannot be read is the user's mistake, not the system's
    // refusal: nothing starts, whatever --strict says.
    Choice choice;
    if (nodes && !well_formed(nodes, &choice)) {
      std::fprintf(stderr, "invalid node list \"%s\" for %s\n", nodes, row.name);
      tool::unknown_argument(policy);
      return Step::kExit;
    }
    request.given = true;
    request.policy = row.policy;
    request.nodes = nodes;
    request.option = row.name;
    request.choice = choice;
    return Step::kTaken;
  }
  return Step::kOther;
}

bool parse_nodes(plix_topology_t topology, const char *text, plix_nodeset_t *nodes)
{
  if (!std::strchr(text, ':')) {
    const char *p = text;
    return read_list(p, "", nodes);
  }
  // Its reports of invalid locations would only repeat ours.
  FILE *quiet = std::fopen(
#ifdef _WIN32
      "NUL",
#else
      "/dev/null",
#endif
      "w");
  if (!quiet)
    return false;
  plix_cpuset_t cpus;
  {
    plixmask::Evaluation evaluation(topology, quiet, quiet);
    evaluation.apply(text, false);
    cpus = evaluation.set();
  }
  std::fclose(quiet);
  plix_cpuset_to_nodeset(topology, &cpus, nodes);
  return true;
}

int apply(const tool::Policy &policy, const Request &request, bool strict, bool verbose,
          const plix_cpuset_t *cpus)
{
  tool::Policy fatal = policy;
  fatal.load_failure = tool::LoadFailure::kFatal;
  const bool chosen = request.choice.kind != Choice::Kind::kNone;
  const bool list = !request.nodes || (!chosen && !std::strchr(request.nodes, ':'));
  plix_topology_t topology = tool::load(strict ? fatal : policy, list ? kForList : kWhole);
  if (!topology)
    return strict ? 1 : 0;
  char text[64];
  std::snprintf(text, sizeof text, "%s%s%.40s", policy_name(request.policy), request.nodes ? " " : "",
                request.nodes ? request.nodes : "");
  plix_nodeset_t nodes;
  plix_cpuset_zero(&nodes);
  if (chosen && choose_nodes(topology, request, verbose, cpus, &nodes) != 0) {
    plix_topology_destroy(topology);
    return strict ? 1 : 0;
  }
  int ret;
  if (!chosen && request.nodes && !parse_nodes(topology, request.nodes, &nodes)) {
    errno = EINVAL;
    ret = -1;
  } else {
    if (verbose) {
      char asked[kPolicyTextMax];
      format_policy(asked, sizeof asked, request.policy, nodes);
      std::fprintf(stderr, "Will set the memory policy %s\n", request.nodes ? asked : "default");
    }
    ret = plix_set_membind(topology, &nodes, request.policy,
                           PLIX_MEMBIND_PROCESS | (strict ? PLIX_MEMBIND_STRICT : 0));
  }
  const int error = errno;
  plix_topology_destroy(topology);
  if (ret == 0)
    return 0;
  std::fprintf(stderr, "plix_set_membind %s failed (errno %d %s)\n", text, error, std::strerror(error));
  return strict ? 1 : 0;
}

const char *policy_name(plix_membind_policy_t policy)
{
  // Indexed by the policy's value; anything else reads as the default.
  static constexpr const char *kNames[] = {"default", "bind", "interleave", "preferred"};
  const unsigned index = static_cast<unsigned>(policy);
  return index < std::size(kNames) ? kNames[index] : "default";
}

void format_nodes(char *buf, size_t size, const plix_nodeset_t &nodes)
{
  if (!size)
    return;
  size_t used = 0;
  buf[0] = '\0';
  for (unsigned node = 0; node < PLIX_CPUSET_MAX_CPUS && used < size; node++) {
    if (!plix_cpuset_isset(&nodes, node) || (node > 0 && plix_cpuset_isset(&nodes, node - 1)))
      continue;
    unsigned last = node;
    while (last + 1 < PLIX_CPUSET_MAX_CPUS && plix_cpuset_isset(&nodes, last + 1))
      last++;
    const char *comma = used ? "," : "";
    const int n = last == node ? std::snprintf(buf + used, size - used, "%s%u", comma, node)
                               : std::snprintf(buf + used, size - used, "%s%u-%u", comma, node, last);
    used += n > 0 ? (size_t)n : 0;
  }
  if (used >= size)
    buf[size - 1] = '\0';
}

void format_policy(char *buf, size_t size, plix_membind_policy_t policy, const plix_nodeset_t &nodes)
{
  if (!size)
    return;
  const int n = std::snprintf(buf, size, "%s%s", policy_name(policy), plix_cpuset_iszero(&nodes) ? "" : " ");
  const size_t used = n > 0 ? (size_t)n : 0;
  if (used < size)
    format_nodes(buf + used, size - used, nodes);
}

bool parse_numa_maps_policy(const char *line, const plix_nodeset_t &allowed, plix_membind_policy_t *policy,
                            plix_nodeset_t *nodes)
{
  const char *p = line;
  return read_kernel_policy(p, allowed, policy, nodes) && (!*p || *p == ' ' || *p == '\n');
}

int print(const tool::Policy &policy, long pid)
{
  tool::Policy fatal = policy;
  fatal.load_failure = tool::LoadFailure::kFatal;
  plix_topology_t topology = tool::load(fatal, kForList);
  if (!topology)
    return 1;
  plix_nodeset_t nodes;
  plix_membind_policy_t got = PLIX_MEMBIND_DEFAULT;
  int ret;
  if (pid > 0) {
    plix_nodeset_t allowed;
    plix_topology_get_allowed_nodeset(topology, &allowed);
    if (plix_cpuset_iszero(&allowed))
      plix_cpuset_set(&allowed, 0);
    ret = read_process_policy(pid, allowed, &got, &nodes);
  } else {
    ret = plix_get_membind(topology, &nodes, &got, PLIX_MEMBIND_PROCESS);
  }
  const int error = errno;
  plix_topology_destroy(topology);
  if (ret != 0)
    return report_get_failure(pid, error);
  char text[kPolicyTextMax];
  format_policy(text, sizeof text, got, nodes);
  std::fprintf(stdout, "%s\n", text);
  return tool::finish_output();
}

} // namespace plixbind_membind
