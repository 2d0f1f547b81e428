// plixmask's evaluation on arbitrary command lines, in-process, driven as
// the tool's main() drives it.
//
// The first byte picks one of a few topologies; the rest, split at newlines,
// is the argument list. Every command line is also evaluated by a plain
// reference that walks each location item by item and index by index (no
// per-processor index, no shortcuts) under a step budget. When the reference
// finishes, the tool's transcript (standard output and error written to one
// stream, so that their order shows), exit status and set must equal the
// reference's, and the tool without "-v", which takes every shortcut, must
// reach the same set. Without "-v" the tool must finish whatever the
// arguments ask.
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "fuzz-checks.h"
#include "common/locations.h"

namespace {

const char kUsage[] =
    "Usage: plixmask [options] [string] ...\n"
    "\n<string> may be <depth:index>\n"
    "  -  <depth> may be system, machine, node, socket, core, proc or a numeric depth\n"
    "  -  <index> may be\n"
    "    .  X\tone object with index X\n"
    "    .  X-Y\tall objects with index between X and Y\n"
    "    .  X-\tall objects with index at least X\n"
    "    .  X:N\tN objects starting with index X, possibly wrapping-around the end of the level\n"
    "  -  several <depth:index> may be concatenated with `.' to select some specific children\n"
    "\n<string> may also be a cpuset string\n"
    "\nIf prefixed with `~', the given string will be cleared instead of added to the current cpuset\n"
    "\nOptions:\n"
    "  -v\tverbose\n"
    "  --proclist\treport the list of processors in the CPU set\n"
    "  --nodelist\treport the list of memory nodes near the CPU set\n"
    "  --whole-system\tuse the whole machine, not only the processors this process may use\n";

// An irregular machine, as discovery can find one: socket 0 {0-3} with two
// cores, a core {4,5} straight below the root, processor 6 alone, and a NUMA
// node without processors. Cores and processors end up on several levels.
void look_irregular(plix_topology_t topology, void *)
{
  auto add = [&](plix_obj_type_t type, int os_index, std::initializer_list<unsigned> cpus) {
    plix_obj_t obj = plix_alloc_object(type, os_index);
    for (unsigned cpu : cpus)
      plix_cpuset_set(&obj->cpuset, cpu);
    plix_add_object(topology, obj);
  };
  add(PLIX_OBJ_NODE, 0, {});
  add(PLIX_OBJ_SOCKET, 0, {0, 1, 2, 3});
  add(PLIX_OBJ_CORE, 0, {0, 1});
  add(PLIX_OBJ_CORE, 1, {2, 3});
  add(PLIX_OBJ_CORE, 2, {4, 5});
  plix_setup_proc_level(topology, 7, nullptr);
}

// Loaded once, destroyed at exit so that the leak checker sees them released.
struct Topologies {
  std::vector<plix_topology_t> list;
  Topologies();
  ~Topologies()
  {
    for (plix_topology_t topology : list)
      plix_topology_destroy(topology);
  }
};

Topologies::Topologies()
{
  static const char *const descriptions[] = {
      "sockets:2 cores:4 procs:2",
      "nodes:2 sockets:2 caches:2 cores:2 procs:2",
      "machines:2 nodes:2 sockets:2 caches:2 caches:2 cores:4 procs:4",
  };
  std::vector<plix_topology_t> &out = list;
  for (const char *description : descriptions) {
    plix_topology_t topology;
    FUZZ_CHECK(plix_topology_init(&topology) == 0);
    FUZZ_CHECK(plix_topology_set_synthetic(topology, description) == 0);
    FUZZ_CHECK(plix_topology_load(topology) == 0);
    out.push_back(topology);
  }
  plix_topology_t topology;
  FUZZ_CHECK(plix_topology_init(&topology) == 0);
  plix_topology_set_test_discovery(topology, look_irregular, nullptr);
  FUZZ_CHECK(plix_topology_load(topology) == 0);
  out.push_back(topology);
}

// --- The reference ---------------------------------------------------------

constexpr long long kNumberLimit = 1000000000000000000LL;

// Decimal with leading white space and a sign, saturating at +-10^18.
long long read_number(const char *p)
{
  while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
    ++p;
  bool negative = false;
  if (*p == '+' || *p == '-')
    negative = *p++ == '-';
  long long value = 0;
  for (; *p >= '0' && *p <= '9' && value < kNumberLimit; ++p)
    value = value >= kNumberLimit / 10 ? kNumberLimit : std::min(value * 10 + (*p - '0'), kNumberLimit);
  return negative ? -value : value;
}

std::string number_text(long long value)
{
  return value >= 0 && value <= 0xffffffffLL ? std::to_string(static_cast<unsigned>(value))
                                             : std::to_string(value);
}

std::string set_text(const plix_cpuset_t &set)
{
  char text[PLIX_CPUSET_STRING_LENGTH + 1];
  plix_cpuset_snprintf(text, sizeof text, &set);
  return text;
}

struct Reference {
  plix_topology_t topology;
  unsigned depth_count;
  long steps_left;
  std::string transcript;
  plix_cpuset_t set;
  bool verbose = false;

  bool over() const
  {
    return steps_left < 0;
  }

  void append(const plix_cpuset_t &newset, bool clear)
  {
    if (verbose)
      transcript += std::string(clear ? "clearing " : "adding ") + set_text(newset) +
                    (clear ? " from " : " to ") + set_text(set) + "\n";
    if (clear)
      plix_cpuset_clearset(&set, &newset);
    else
      plix_cpuset_orset(&set, &newset);
  }

  void location(const plix_cpuset_t &rootset, const char *string, bool clear)
  {
    static const struct {
      const char *word;
      size_t count;
      plix_obj_type_t type;
    } words[] = {
        {"system", 2, PLIX_OBJ_SYSTEM}, {"machine", 1, PLIX_OBJ_MACHINE}, {"node", 1, PLIX_OBJ_NODE},
        {"socket", 2, PLIX_OBJ_SOCKET}, {"core", 1, PLIX_OBJ_CORE},       {"proc", 1, PLIX_OBJ_PROC},
    };
    long long depth = 0;
    bool matched = false;
    for (const auto &w : words) {
      if (strncasecmp(string, w.word, w.count) == 0) {
        depth = plix_get_type_depth_or_higher(topology, w.type);
        matched = true;
        break;
      }
    }
    if (!matched)
      depth = read_number(string);
    if (depth < 0 || depth >= depth_count) {
      if (verbose)
        transcript += "ignoring invalid depth " + number_text(depth) + "\n";
      return;
    }
    const long long width = plix_get_depth_nbobjs(topology, static_cast<unsigned>(depth));
    const char *colon = std::strchr(string, ':');
    if (!colon) {
      if (verbose)
        transcript += std::string("missing colon separator in argument ") + string + "\n";
      return;
    }
    const char *index_part = colon + 1;
    const char *dot = std::strchr(index_part, '.');
    const char *end = dot ? dot : index_part + std::strlen(index_part);
    long long first = read_number(index_part), amount = 1;
    bool wrap = false;
    const char *dash = nullptr;
    const char *second_colon = nullptr;
    for (const char *p = index_part; p < end; p++) {
      if (*p == '-' && !dash)
        dash = p;
      if (*p == ':' && !second_colon)
        second_colon = p;
    }
    if (dash) {
      amount = dash[1] == '\0' ? width - first : read_number(dash + 1) - first + 1;
    } else if (second_colon) {
      amount = read_number(second_colon + 1);
      wrap = true;
    }
    long long index = first;
    for (long long n = 0; n < amount; n++) {
      if (--steps_left < 0)
        return;
      if (wrap && index == width)
        index = 0;
      plix_obj_t obj = nullptr;
      if (index >= 0 && index <= 0xffffffffLL)
        obj = plix_get_nth_obj_in_cpuset_at_depth(topology, &rootset, static_cast<unsigned>(depth),
                                                  static_cast<unsigned>(index));
      if (verbose)
        transcript += "object #" + number_text(index) + " depth " + std::to_string(depth) + " below cpuset " +
                      set_text(rootset) + (obj ? " found\n" : " does not exist\n");
      if (obj) {
        if (dot)
          location(obj->cpuset, dot + 1, clear);
        else
          append(obj->cpuset, clear);
        if (over())
          return;
      }
      index++;
    }
  }

  // The whole command line; the exit status.
  int run(const std::vector<const char *> &args)
  {
    plix_cpuset_zero(&set);
    bool proclist = false, nodelist = false;
    for (const char *arg : args) {
      if (arg[0] == '-') {
        if (!std::strcmp(arg, "-v")) {
          verbose = true;
        } else if (!std::strcmp(arg, "--help")) {
          transcript += kUsage;
          plix_cpuset_zero(&set);
          return 0;
        } else if (!std::strcmp(arg, "--proclist")) {
          proclist = true;
        } else if (!std::strcmp(arg, "--nodelist")) {
          nodelist = true;
        } else if (!std::strcmp(arg, "--whole-system")) {
          // Decides what the tool loads; the topology here is given.
        } else {
          transcript += kUsage;
          plix_cpuset_zero(&set);
          return 1;
        }
        continue;
      }
      bool clear = arg[0] == '~';
      if (clear)
        arg++;
      if (!std::strcmp(arg, "isolated:")) {
        // The whole word only: the processors kept apart, as a set.
        plix_cpuset_t isolated;
        plix_topology_get_isolated_cpuset(topology, &isolated);
        append(isolated, clear);
      } else if (strncasecmp(arg, "dev:", 4) == 0) {
        // These topologies have no devices: a device location names none.
        if (verbose)
          transcript += std::string("ignoring unknown device ") + (arg + 4) + "\n";
      } else if (std::strchr(arg, ':')) {
        location(plix_get_top_obj(topology)->cpuset, arg, clear);
        if (over())
          return 0;
      } else {
        plix_cpuset_t newset;
        plix_cpuset_from_string(arg, &newset);
        append(newset, clear);
      }
    }
    if (proclist || nodelist) {
      // Objects of the type, in level order, whose set meets the result.
      std::string line;
      int d = static_cast<int>(plix_get_type_depth(topology, proclist ? PLIX_OBJ_PROC : PLIX_OBJ_NODE));
      for (unsigned i = 0; d >= 0 && i < plix_get_depth_nbobjs(topology, static_cast<unsigned>(d)); i++) {
        plix_obj_t obj = plix_get_obj_by_depth(topology, static_cast<unsigned>(d), i);
        if (plix_cpuset_intersects(&obj->cpuset, &set))
          line += (line.empty() ? "" : ",") + std::to_string(obj->os_index);
      }
      transcript += line + "\n";
    } else {
      transcript += set_text(set) + "\n";
    }
    return 0;
  }
};

// --- The tool ----------------------------------------------------------------

struct Outcome {
  int status;
  std::string transcript;
  plix_cpuset_t set;
};

// The evaluation driven as the tool's main() drives it: options act from
// where they stand, "--help" and unknown options end the command line with
// the usage text (and the set left empty).
int run_command_line(plix_topology_t topology, const std::vector<const char *> &args, FILE *stream,
                     plix_cpuset_t *set)
{
  plix_cpuset_zero(set);
  plixmask::Evaluation evaluation(topology, stream, stream);
  bool verbose = false, proclist = false, nodelist = false;
  for (const char *arg : args) {
    if (arg[0] != '-') {
      evaluation.apply(arg, verbose);
    } else if (!std::strcmp(arg, "-v")) {
      verbose = true;
    } else if (!std::strcmp(arg, "--proclist")) {
      proclist = true;
    } else if (!std::strcmp(arg, "--nodelist")) {
      nodelist = true;
    } else if (std::strcmp(arg, "--whole-system") != 0) {
      std::fputs(kUsage, stream);
      return std::strcmp(arg, "--help") ? 1 : 0;
    }
  }
  evaluation.print(proclist   ? plixmask::Listing::kProcessors
                   : nodelist ? plixmask::Listing::kNodes
                              : plixmask::Listing::kSet);
  *set = evaluation.set();
  return 0;
}

Outcome run_tool(plix_topology_t topology, const std::vector<const char *> &args)
{
  char *data = nullptr;
  size_t len = 0;
  FILE *stream = open_memstream(&data, &len);
  FUZZ_CHECK(stream);
  Outcome outcome;
  outcome.status = run_command_line(topology, args, stream, &outcome.set);
  FUZZ_CHECK(std::fclose(stream) == 0);
  outcome.transcript.assign(data, len);
  std::free(data);
  return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const Topologies loaded;
  const std::vector<plix_topology_t> &topologies = loaded.list;
  if (size == 0)
    return 0;
  plix_topology_t topology = topologies[data[0] % topologies.size()];

  // Arguments: the lines of the rest of the input, at most 32 of them.
  std::vector<std::string> lines;
  std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
  for (size_t pos = 0; pos <= rest.size() && lines.size() < 32;) {
    size_t nl = rest.find('\n', pos);
    if (nl == std::string::npos)
      nl = rest.size();
    lines.push_back(rest.substr(pos, nl - pos));
    pos = nl + 1;
  }
  std::vector<const char *> args, quiet_args;
  for (const std::string &line : lines) {
    args.push_back(line.c_str());
    if (std::strcmp(line.c_str(), "-v") != 0)
      quiet_args.push_back(line.c_str());
  }

  struct plix_topology_info info;
  plix_topology_get_info(topology, &info);
  Reference reference{topology, info.depth, 4000, {}, {}};
  const int status = reference.run(args);
  const bool finished = !reference.over();

  // The tool without -v takes its shortcuts and ends whatever was asked.
  Outcome quiet = run_tool(topology, quiet_args);
  if (!finished)
    return 0;
  Outcome full = run_tool(topology, args);
  FUZZ_CHECK(full.status == status);
  FUZZ_CHECK(full.transcript == reference.transcript);
  FUZZ_CHECK(plix_cpuset_isequal(&full.set, &reference.set));
  // Leaving out -v changes the messages, never the result.
  if (quiet.status == 0 && status == 0)
    FUZZ_CHECK(plix_cpuset_isequal(&quiet.set, &reference.set));
  return 0;
}
