// plixmask's evaluation: topology locations (socket:1.core:0-1, ~proc:3) and
// CPU-set strings turned into one CPU set, printed as text or as a processor
// or node list.
//
// A location is a chain of "depth:index" items joined by '.'; each item is
// evaluated below every object that the previous item selected. The word
// "kind" in place of a depth selects processor kinds, by their number: the
// processors of kind K below what the previous item selected. Chains are
// evaluated with an explicit stack (an argument may hold thousands of items),
// and the objects of a level that lie inside a set are found through a
// per-processor index instead of a walk of the whole level. "dev:NAME" at the
// head of a chain starts it from the processors near a device; the whole
// word "isolated:" is the processors that the system keeps apart.
#include "common/locations.h"

#include <topology.h>
#include <topology/cpuset.h>
#include <topology/helper.h>

#include "core/util.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

typedef enum plixmask_append_mode_e {
  PLIXMASK_APPEND_ADD = 0,
  PLIXMASK_APPEND_CLR = 1,
} plixmask_append_mode_t;

// Depths and indexes are printed as unsigned numbers; values that no unsigned
// int can hold (negative, or past its range) are printed as they were read.
std::string number_text(long long value)
{
  char text[32];
  if (value >= 0 && value <= static_cast<long long>(UINT_MAX))
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
  else
    std::snprintf(text, sizeof text, "%lld", value);
  return text;
}

std::string set_text(const plix_cpuset_t &set)
{
  char text[PLIX_CPUSET_STRING_LENGTH + 1];
  plix_cpuset_snprintf(text, sizeof text, &set);
  return text;
}

// One chain item, parsed once: its meaning never depends on the object that
// it is evaluated below.
struct Item {
  enum Kind { kInvalidDepth, kMissingColon, kRange } kind = kRange;
  const char *text = nullptr; // this item to the end of the argument
  bool cpukinds = false;      // kinds of processors instead of a level
  long long depth = 0;
  long long width = 0; // objects on the level at depth, or kinds
  long long first = 0;
  long long amount = 1;
  bool wrap = false;
  bool has_next = false; // a '.' follows the index part
};

// Splits a location into its items. Parsing stops at the first item that is
// invalid, since evaluation never gets past it.
std::vector<Item> parse_chain(plix_topology_t topology, unsigned topology_depth, long long nb_kinds,
                              const char *string)
{
  static const struct {
    const char *word;
    size_t count;
    plix_obj_type_t type;
  } words[] = {
      {"system", 2, PLIX_OBJ_SYSTEM}, {"machine", 1, PLIX_OBJ_MACHINE}, {"node", 1, PLIX_OBJ_NODE},
      {"socket", 2, PLIX_OBJ_SOCKET}, {"core", 1, PLIX_OBJ_CORE},       {"proc", 1, PLIX_OBJ_PROC},
  };
  std::vector<Item> items;
  const char *p = string;
  while (true) {
    Item item;
    item.text = p;
    bool matched = item.cpukinds = plix__prefix_nocase(p, "kind", 4);
    for (const auto &w : words)
      if (!matched && plix__prefix_nocase(p, w.word, w.count)) {
        item.depth = plix_get_type_depth_or_higher(topology, w.type);
        matched = true;
        break;
      }
    if (!matched)
      item.depth = plix__read_number(p);
    if (!item.cpukinds && (item.depth < 0 || item.depth >= static_cast<long long>(topology_depth))) {
      item.kind = Item::kInvalidDepth;
      items.push_back(item);
      break;
    }
    const char *colon = std::strchr(p, ':');
    if (!colon) {
      item.kind = Item::kMissingColon;
      items.push_back(item);
      break;
    }
    const char *index = colon + 1;
    const char *dot = std::strchr(index, '.');
    const char *end = dot ? dot : index + std::strlen(index);
    item.width =
        item.cpukinds ? nb_kinds : plix_get_depth_nbobjs(topology, static_cast<unsigned>(item.depth));
    item.first = plix__read_number(index);
    const char *dash = static_cast<const char *>(std::memchr(index, '-', static_cast<size_t>(end - index)));
    const char *second_colon =
        static_cast<const char *>(std::memchr(index, ':', static_cast<size_t>(end - index)));
    if (dash) {
      if (dash[1] == '\0')
        item.amount = item.width - item.first;
      else
        item.amount = plix__read_number(dash + 1) - item.first + 1;
    } else if (second_colon) {
      item.amount = plix__read_number(second_colon + 1);
      item.wrap = true;
    }
    item.has_next = dot != nullptr;
    items.push_back(item);
    if (!dot)
      break;
    p = dot + 1;
  }
  return items;
}

template <typename F>
void for_each_cpu(const plix_cpuset_t &set, F f)
{
  for (unsigned w = 0; w < PLIX_CPUSET_WORDS; ++w)
    for (uint32_t bits = set.s[w]; bits; bits &= bits - 1)
      f(w * PLIX_CPUSET_WORD_BITS + static_cast<unsigned>(std::countr_zero(bits)));
}

// The objects of one level in level order, with, for each processor, the
// positions of the objects whose set holds it.
struct Level {
  std::vector<plix_obj_t> objects;
  std::vector<uint32_t> empty;     // positions of objects with an empty set
  std::vector<uint32_t> cpu_start; // PLIX_CPUSET_MAX_CPUS + 1 offsets into cpu_objects
  std::vector<uint32_t> cpu_objects;
};

class Topology {
public:
  Topology(plix_topology_t topology, unsigned depth) : topology_(topology), levels_(depth)
  {
    // Without kinds, the whole machine is the one kind there is.
    for (int k = 0; k < plix_get_nbcpukinds(topology); k++) {
      plix_cpuset_t set;
      if (plix_get_cpukind(topology, static_cast<unsigned>(k), &set, nullptr) == 0)
        kinds_.push_back(set);
    }
    if (kinds_.empty())
      kinds_.push_back(plix_get_top_obj(topology)->cpuset);
  }

  plix_topology_t get() const
  {
    return topology_;
  }

  // The processor kinds, from the least to the most powerful.
  const std::vector<plix_cpuset_t> &kinds() const
  {
    return kinds_;
  }

  const Level &level(unsigned depth)
  {
    std::unique_ptr<Level> &slot = levels_[depth];
    if (!slot)
      slot = build(depth);
    return *slot;
  }

  // Positions, in level order, of the objects of level depth whose set lies
  // wholly inside set: the same objects, in the same order, that
  // plix_get_nth_obj_in_cpuset_at_depth counts.
  void inside(unsigned depth, const plix_cpuset_t &set, std::vector<uint32_t> &result)
  {
    const Level &l = level(depth);
    result.assign(l.empty.begin(), l.empty.end());
    for_each_cpu(set, [&](unsigned cpu) {
      result.insert(result.end(), l.cpu_objects.begin() + l.cpu_start[cpu],
                    l.cpu_objects.begin() + l.cpu_start[cpu + 1]);
    });
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    result.erase(
        std::remove_if(result.begin(), result.end(),
                       [&](uint32_t pos) { return !plix_cpuset_isincluded(&l.objects[pos]->cpuset, &set); }),
        result.end());
  }

private:
  std::unique_ptr<Level> build(unsigned depth)
  {
    auto l = std::make_unique<Level>();
    for (plix_obj_t obj = plix_get_next_at_depth(topology_, depth, nullptr); obj;
         obj = plix_get_next_at_depth(topology_, depth, obj))
      l->objects.push_back(obj);
    std::vector<uint32_t> count(PLIX_CPUSET_MAX_CPUS, 0);
    for (uint32_t pos = 0; pos < l->objects.size(); ++pos) {
      const plix_cpuset_t &set = l->objects[pos]->cpuset;
      if (plix_cpuset_iszero(&set))
        l->empty.push_back(pos);
      for_each_cpu(set, [&](unsigned cpu) { ++count[cpu]; });
    }
    l->cpu_start.assign(PLIX_CPUSET_MAX_CPUS + 1, 0);
    for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; ++cpu)
      l->cpu_start[cpu + 1] = l->cpu_start[cpu] + count[cpu];
    l->cpu_objects.resize(l->cpu_start[PLIX_CPUSET_MAX_CPUS]);
    std::vector<uint32_t> fill(l->cpu_start.begin(), l->cpu_start.end() - 1);
    for (uint32_t pos = 0; pos < l->objects.size(); ++pos) {
      for_each_cpu(l->objects[pos]->cpuset, [&](unsigned cpu) { l->cpu_objects[fill[cpu]++] = pos; });
    }
    return l;
  }

  plix_topology_t topology_;
  std::vector<std::unique_ptr<Level>> levels_;
  std::vector<plix_cpuset_t> kinds_;
};

// Where the results and the messages go: the tool's standard streams.
struct Streams {
  FILE *out;
  FILE *err;
};

// Standard output is buffered and standard error is not: in verbose mode the
// object lines are flushed before each message so that a shared terminal or
// file shows them in evaluation order.
void message(const Streams &io, const char *format, const std::string &a,
             const std::string &b = std::string())
{
  std::fflush(io.out);
  std::fprintf(io.err, format, a.c_str(), b.c_str());
}

void append_cpuset(const Streams &io, plix_cpuset_t *set, const plix_cpuset_t *newset,
                   plixmask_append_mode_t mode, int verbose)
{
  if (mode == PLIXMASK_APPEND_ADD) {
    if (verbose)
      message(io, "adding %s to %s\n", set_text(*newset), set_text(*set));
    plix_cpuset_orset(set, newset);
  } else {
    if (verbose)
      message(io, "clearing %s from %s\n", set_text(*newset), set_text(*set));
    plix_cpuset_clearset(set, newset);
  }
}

// Evaluates the location string below rootset and applies the set of every
// selected object to set. Returns -1 when the first item names an invalid
// depth or has no colon, 0 otherwise.
//
// Without -v only the union of the selected sets matters, so each (item,
// object) pair is evaluated once and a range stops where further indexes can
// select nothing new. With -v every index of every range is reported, as
// asked, however many that is.
int append_object(const Streams &io, Topology &topo, const struct plix_topology_info &plixinfo,
                  const plix_cpuset_t &rootset, const char *string, plix_cpuset_t *set,
                  plixmask_append_mode_t mode, int verbose)
{
  const std::vector<Item> items =
      parse_chain(topo.get(), plixinfo.depth, static_cast<long long>(topo.kinds().size()), string);

  // One frame per chain item being evaluated below one object (or the
  // processors of one kind below it).
  struct Frame {
    size_t item;
    plix_cpuset_t root;
    std::vector<uint32_t> inside; // positions of the level's objects inside root, or every kind
    long long index;              // next index to look at
    long long left;               // iterations left
  };
  std::vector<Frame> stack;
  std::unordered_set<uint64_t> seen;          // (item, object) pairs already evaluated, without -v
  std::unordered_set<std::string> seen_kinds; // (item, processors of a kind) pairs, likewise
  std::vector<uint32_t> scratch;

  // Starts evaluating item k below root: reports an invalid item, or pushes
  // its frame with the iterations that can matter.
  auto start = [&](size_t k, const plix_cpuset_t &root) -> int {
    const Item &item = items[k];
    if (item.kind == Item::kInvalidDepth) {
      if (verbose)
        message(io, "ignoring invalid depth %s\n", number_text(item.depth));
      return -1;
    }
    if (item.kind == Item::kMissingColon) {
      if (verbose)
        message(io, "missing colon separator in argument %s\n", item.text);
      return -1;
    }
    if (item.amount <= 0)
      return 0; // Y below X, X past the level for X-, N of 0 or less
    Frame frame{k, root, {}, item.first, item.amount};
    if (item.cpukinds) {
      // A kind keeps its number below any object: all of them are counted.
      for (uint32_t i = 0; i < topo.kinds().size(); ++i)
        frame.inside.push_back(i);
    } else {
      topo.inside(static_cast<unsigned>(item.depth), root, frame.inside);
    }
    if (!verbose) {
      const long long count = static_cast<long long>(frame.inside.size());
      if (!item.wrap) {
        // Indexes first .. first+amount-1; only 0 .. count-1 select anything.
        long long from = std::max(item.first, 0LL);
        long long to = std::min(item.first + item.amount, count);
        if (from >= to)
          return 0;
        frame.index = from;
        frame.left = to - from;
      } else {
        // Only the exact width wraps, so a start past it never selects; from
        // a start at or below it, width - first + width steps visit every
        // index once and everything after repeats.
        if (item.first > item.width)
          return 0;
        frame.left = std::min(item.amount, item.width - item.first + item.width);
      }
    }
    stack.push_back(std::move(frame));
    return 0;
  };

  const int result = start(0, rootset);
  while (!stack.empty()) {
    Frame &frame = stack.back();
    if (frame.left <= 0) {
      stack.pop_back();
      continue;
    }
    const Item &item = items[frame.item];
    --frame.left;
    if (item.wrap && frame.index == item.width)
      frame.index = 0;
    const long long index = frame.index++;
    // The selected object's set, or the processors of the kind below the root.
    plix_cpuset_t selected;
    bool found = index >= 0 && index < static_cast<long long>(frame.inside.size());
    if (found && item.cpukinds) {
      selected = topo.kinds()[frame.inside[static_cast<size_t>(index)]];
      plix_cpuset_andset(&selected, &frame.root);
      found = !plix_cpuset_iszero(&selected);
    } else if (found) {
      selected = topo.level(static_cast<unsigned>(item.depth))
                     .objects[frame.inside[static_cast<size_t>(index)]]
                     ->cpuset;
    }
    if (verbose && item.cpukinds)
      std::fprintf(io.out, "kind #%s below cpuset %s %s\n", number_text(index).c_str(),
                   set_text(frame.root).c_str(), found ? "found" : "does not exist");
    else if (verbose)
      std::fprintf(io.out, "object #%s depth %u below cpuset %s %s\n", number_text(index).c_str(),
                   static_cast<unsigned>(item.depth), set_text(frame.root).c_str(),
                   found ? "found" : "does not exist");
    if (!found)
      continue;
    if (!item.has_next) {
      append_cpuset(io, set, &selected, mode, verbose);
      continue;
    }
    if (!verbose && item.cpukinds) {
      // Below different objects a kind selects different processors: the
      // pair of item and processors is what is evaluated once.
      std::string key(reinterpret_cast<const char *>(&frame.item), sizeof frame.item);
      key.append(reinterpret_cast<const char *>(selected.s), sizeof selected.s);
      if (!seen_kinds.insert(std::move(key)).second)
        continue;
    } else if (!verbose) {
      uint64_t key = (static_cast<uint64_t>(frame.item) << 32) | frame.inside[static_cast<size_t>(index)];
      if (!seen.insert(key).second)
        continue;
    }
    // frame may move when the stack grows; nothing below uses it.
    start(frame.item + 1, selected);
  }
  return result;
}

// No system name of a device, nor a PCI address, is longer: past it no
// candidate is looked up, whatever the argument holds.
constexpr size_t kMaxDeviceName = 256;

// The device that text (what follows "dev:") starts with, and the length of
// its name there: the longest run that ends at a '.' or at the end of text
// and names one, since names and PCI addresses may hold dots themselves.
// -1 when none does.
int device_at(plix_topology_t topology, const char *text, size_t *name_len)
{
  const size_t len = std::strlen(text);
  std::vector<size_t> ends;
  for (size_t i = 0; i < len && i <= kMaxDeviceName; ++i)
    if (text[i] == '.')
      ends.push_back(i);
  if (len <= kMaxDeviceName)
    ends.push_back(len);
  for (size_t k = ends.size(); k-- > 0;) {
    const std::string name(text, ends[k]);
    const int index = plix_get_device_by_name(topology, name.c_str());
    if (index >= 0) {
      *name_len = ends[k];
      return index;
    }
  }
  return -1;
}

// A location that starts at a device: its processors, or the chain after
// it evaluated below them.
void append_device(const Streams &io, Topology &topo, const struct plix_topology_info &plixinfo,
                   const char *string, plix_cpuset_t *set, plixmask_append_mode_t mode, int verbose)
{
  const char *name = string + 4;
  size_t name_len = 0;
  const int index = device_at(topo.get(), name, &name_len);
  struct plix_device_info device;
  if (index < 0 || plix_get_device(topo.get(), static_cast<unsigned>(index), &device) != 0) {
    if (verbose)
      message(io, "ignoring unknown device %s\n", name);
    return;
  }
  if (verbose)
    std::fprintf(io.out, "device %s near cpuset %s\n", std::string(name, name_len).c_str(),
                 set_text(device.cpuset).c_str());
  if (name[name_len] == '\0')
    append_cpuset(io, set, &device.cpuset, mode, verbose);
  else
    append_object(io, topo, plixinfo, device.cpuset, name + name_len + 1, set, mode, verbose);
}

// Writes the os_index of every object of type whose set meets set, comma
// separated, then a newline.
void print_list(FILE *out, plix_topology_t topology, const plix_cpuset_t &set, plix_obj_type_t type)
{
  std::string line;
  for (plix_obj_t obj = plix_get_next_intersecting_of_type(topology, &set, type, nullptr); obj;
       obj = plix_get_next_intersecting_of_type(topology, &set, type, obj)) {
    if (!line.empty())
      line += ',';
    line += std::to_string(static_cast<unsigned>(obj->os_index));
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), out);
}

} // namespace

struct plixmask::Evaluation::State {
  State(plix_topology_t topology, FILE *out, FILE *err)
      : io{out, err}, info(info_of(topology)), topo(topology, info.depth)
  {
  }

  static struct plix_topology_info info_of(plix_topology_t topology)
  {
    struct plix_topology_info info {};
    plix_topology_get_info(topology, &info);
    return info;
  }

  const Streams io;
  const struct plix_topology_info info;
  Topology topo;
  plix_cpuset_t set{};
};

plixmask::Evaluation::Evaluation(plix_topology_t topology, FILE *out, FILE *err)
    : state_(std::make_unique<State>(topology, out, err))
{
}

plixmask::Evaluation::~Evaluation() = default;

void plixmask::Evaluation::apply(const char *arg, bool verbose)
{
  State &s = *state_;
  plixmask_append_mode_t mode = PLIXMASK_APPEND_ADD;
  if (arg[0] == '~') {
    mode = PLIXMASK_APPEND_CLR;
    ++arg;
  }
  if (!std::strcmp(arg, "isolated:")) {
    plix_cpuset_t isolated;
    plix_topology_get_isolated_cpuset(s.topo.get(), &isolated);
    append_cpuset(s.io, &s.set, &isolated, mode, verbose);
  } else if (plix__prefix_nocase(arg, "dev:", 4)) {
    append_device(s.io, s.topo, s.info, arg, &s.set, mode, verbose);
  } else if (std::strchr(arg, ':')) {
    append_object(s.io, s.topo, s.info, plix_get_top_obj(s.topo.get())->cpuset, arg, &s.set, mode, verbose);
  } else {
    plix_cpuset_t newset;
    plix_cpuset_from_string(arg, &newset);
    append_cpuset(s.io, &s.set, &newset, mode, verbose);
  }
}

void plixmask::Evaluation::print(Listing listing) const
{
  const State &s = *state_;
  switch (listing) {
  case Listing::kProcessors:
    print_list(s.io.out, s.topo.get(), s.set, PLIX_OBJ_PROC);
    break;
  case Listing::kNodes:
    print_list(s.io.out, s.topo.get(), s.set, PLIX_OBJ_NODE);
    break;
  case Listing::kSet: {
    std::string text = set_text(s.set);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), s.io.out);
    break;
  }
  }
}

bool plixmask::names_device(const char *arg)
{
  if (arg[0] == '~')
    ++arg;
  return plix__prefix_nocase(arg, "dev:", 4);
}

const plix_cpuset_t &plixmask::Evaluation::set() const
{
  return state_->set;
}
