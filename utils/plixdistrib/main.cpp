// plixdistrib: spreads N work items evenly over the topology and prints one
// CPU set per item, one per line, so that a launcher can place N tasks.
#include <topology.h>
#include <topology/cpuset.h>
#include <topology/helper.h>

#include "core/util.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "common/rank-share.h"
#include "common/restrict.h"
#include "common/tool.h"

namespace {

// The usage text, byte for byte as the tool has always written it.
constexpr char kUsage[] = R"usage(Usage: plixdistrib [options] number
Options:
   -v			verbose messages
   --synthetic "2 2"	simulate a fake hierarchy
   --fsys-root DIR	read the kernel's files below DIR instead of /
   --input FILE		read the topology from a JSON document (- for standard input)
   --restrict SET	cut the topology to SET: a CPU set, a location, or allowed
   --at TYPE		spread the items over the objects of TYPE, or near the devices of a kind
   --cover		cut the processors into number sets that cover them, whole cores first
   --version		show the versions of the tool and of the library
   --whole-system	distribute over the whole machine, not only the processors this process may use
)usage";

// A topology that cannot be loaded ends the tool, as its sets would be
// wrong; so does a refused description, whose sets would be this machine's.
constexpr tool::Policy kPolicy =
    tool::policy("plixdistrib", kUsage,
                 tool::kVerbose | tool::kHelp | tool::kVersion | tool::kSourceOptions | tool::kRestrict,
                 tool::HelpFailure::kStatus, tool::Value::kBeforeOperand, tool::LoadFailure::kFatal);

// Collects output lines and hands them to stdio in large blocks; the line
// count can be in the hundreds of millions.
class Output {
public:
  void put(const char *text, size_t len)
  {
    if (len > sizeof buffer_ - used_) [[unlikely]]
      flush();
    std::memcpy(buffer_ + used_, text, len);
    used_ += len;
  }
  void flush()
  {
    const int error = tool::write(stdout, std::string_view(buffer_, used_));
    if (!error_)
      error_ = error;
    used_ = 0;
  }
  // The reason of the first failed write, 0 when all went out so far.
  int error() const
  {
    return error_;
  }

private:
  char buffer_[1 << 16];
  size_t used_ = 0;
  int error_ = 0;
};

// Text of one set plus its newline; remembers the last set so that runs of
// the same set (leaves receiving many items) are formatted once.
class LineMaker {
public:
  void put(Output &out, const plix_cpuset_t &set, long count = 1)
  {
    if (!valid_ || !plix_cpuset_isequal(&set, &last_)) {
      int len = plix_cpuset_snprintf(text_, PLIX_CPUSET_STRING_LENGTH + 1, &set);
      len_ = static_cast<size_t>(len - 1);
      text_[len_++] = '\n';
      last_ = set;
      valid_ = true;
    }
    for (long i = 0; i < count; ++i)
      out.put(text_, len_);
  }

private:
  plix_cpuset_t last_{};
  bool valid_ = false;
  char text_[PLIX_CPUSET_STRING_LENGTH + 2];
  size_t len_ = 0;
};

// Sets held at once. plix_distribute fills an array of one set per item;
// rather than reserving n sets (128 bytes each: 10^8 items would need 12.8 GB)
// the distribution is cut into subtrees whose item count fits this array.
// The split below is plix_distribute's own first step, so the lines come out
// identical and in the same order.
constexpr long kBatchSets = 2048;

void emit(plix_topology_t topology, plix_obj_t obj, long n, plix_cpuset_t *batch, Output &out,
          LineMaker &lines)
{
  if (n <= 0)
    return;
  if (n <= kBatchSets) {
    plix_distribute(topology, obj, batch, static_cast<int>(n));
    for (long i = 0; i < n; ++i)
      lines.put(out, batch[i]);
    return;
  }
  if (obj->arity == 0) {
    lines.put(out, obj->cpuset, n);
    return;
  }
  const unsigned arity = obj->arity;
  const unsigned chunk = (static_cast<unsigned>(n) + arity - 1) / arity;
  unsigned complete_chunks = static_cast<unsigned>(n) % arity;
  if (complete_chunks == 0)
    complete_chunks = arity;
  for (unsigned i = 0; i < arity; ++i)
    emit(topology, obj->children[i], i < complete_chunks ? chunk : chunk - 1, batch, out, lines);
}

// The lines of plix_partition's n sets. Past one set per processor the
// sets repeat, processor after processor, so that the sets of one round
// (no more than the batch holds) give every line.
bool cover_lines(plix_topology_t topology, long n, plix_cpuset_t *batch, Output &out, LineMaker &lines)
{
  static_assert(kBatchSets >= PLIX_CPUSET_MAX_CPUS, "a round of sets fits the batch");
  plix_obj_t root = plix_get_top_obj(topology);
  const unsigned procs = rank_share::partition_processors(root);
  if (procs == 0)
    return false;
  if (n == 0)
    return true;
  const long round = n < static_cast<long>(procs) ? n : static_cast<long>(procs);
  if (plix_partition(topology, root, batch, static_cast<unsigned>(round)) != 0)
    return false;
  if (n == round) {
    for (long i = 0; i < n; ++i)
      lines.put(out, batch[i]);
    return true;
  }
  // Each line of the round formatted once: the rounds that follow are copies.
  static char text[PLIX_CPUSET_MAX_CPUS][PLIX_CPUSET_STRING_LENGTH + 2];
  static size_t length[PLIX_CPUSET_MAX_CPUS];
  for (long i = 0; i < round; ++i) {
    const int len = plix_cpuset_snprintf(text[i], PLIX_CPUSET_STRING_LENGTH + 1, &batch[i]);
    length[i] = static_cast<size_t>(len - 1);
    text[i][length[i]++] = '\n';
  }
  for (long i = 0, k = 0; i < n; ++i, k = k + 1 == round ? 0 : k + 1)
    out.put(text[k], length[k]);
  return true;
}

} // namespace

int main(int argc, char *argv[])
{
  long long n = -1;
  bool have_number = false; // a number given as " -1" must not read as "none yet"
  tool::Options options;
  const char *at = nullptr;
  bool cover = false;
  rank_share::Spread spread;

  tool::Arguments args(kPolicy, argc, argv, options);
  while (args.next()) {
    int &i = args.index();
    const char *arg = argv[i];
    if (!std::strcmp(arg, "--"))
      break;
    if (!std::strcmp(arg, "--at")) {
      // Only the type must follow: unlike --synthetic, --at may come last.
      if (i + 1 >= argc)
        return tool::unknown_argument(kPolicy);
      at = argv[++i];
      if (!rank_share::parse_spread(at, &spread)) {
        std::fprintf(stderr, "plixdistrib: unknown type \"%s\" for --at (%s)\n", at,
                     rank_share::kSpreadWords);
        return 1;
      }
    } else if (!std::strcmp(arg, "--cover")) {
      cover = true;
    } else if (arg[0] == '-') {
      return tool::unknown_argument(kPolicy);
    } else {
      if (have_number) {
        std::fputs("duplicate number\n", stderr);
        return tool::unknown_argument(kPolicy);
      }
      n = plix__read_number(arg);
      have_number = true;
    }
  }
  if (args.exit_status() >= 0)
    return args.exit_status();

  // Two ways of sharing out at once: say how to ask for one.
  if (cover && at)
    return tool::unknown_argument(kPolicy);
  if (!have_number) {
    std::fputs("need a number\n", stderr);
    std::fputs(kUsage, stderr);
    return 1;
  }
  if (n < 0) {
    std::fputs("the number of items can not be negative\n", stderr);
    return 1;
  }
  // plix_distribute counts items in an int.
  if (n > INT_MAX) {
    std::fprintf(stderr, "the number of items can not exceed %d\n", INT_MAX);
    return 1;
  }

  if (options.verbose)
    std::fprintf(stderr, "distributing %ld\n", static_cast<long>(n));

  plix_cpuset_t *batch = nullptr;
  if (n > 0) {
    const long sets = n < kBatchSets ? static_cast<long>(n) : kBatchSets;
    batch = new (std::nothrow) plix_cpuset_t[static_cast<size_t>(sets)];
    if (!batch) {
      std::fprintf(stderr, "not enough memory for %ld CPU sets\n", sets);
      return 1;
    }
  }

  if (tool::conflicting_sources(kPolicy, options)) {
    delete[] batch;
    return 1;
  }
  if (at && spread.device_kind)
    options.load_flags |= PLIX_FLAGS_IO_DEVICES;
  options.load_flags |= tool::restrict_load_flags(options.restrict_set);
  plix_topology_t topology = tool::load(kPolicy, options);
  if (!topology || tool::restrict_topology(kPolicy, topology, options.restrict_set) != 0) {
    if (topology)
      plix_topology_destroy(topology);
    delete[] batch;
    return 1;
  }

  Output out;
  LineMaker lines;
  if (at) {
    rank_share::SpreadObjects objects;
    rank_share::spread_objects(topology, spread, &objects);
    if (objects.count == 0) {
      char none[64];
      rank_share::counted(spread, 0, none, sizeof(none));
      std::fprintf(stderr, "plixdistrib: --at %s: the topology has %s\n", at, none);
      plix_topology_destroy(topology);
      delete[] batch;
      return 1;
    }
    for (long i = 0; i < static_cast<long>(n); ++i)
      lines.put(out, objects.sets[i % objects.count]);
  } else if (cover) {
    if (!cover_lines(topology, static_cast<long>(n), batch, out, lines)) {
      std::fputs("plixdistrib: --cover: the topology has no processor\n", stderr);
      plix_topology_destroy(topology);
      delete[] batch;
      return 1;
    }
  } else {
    emit(topology, plix_get_top_obj(topology), static_cast<long>(n), batch, out, lines);
  }
  out.flush();
  plix_topology_destroy(topology);
  delete[] batch;
  return tool::finish_output(out.error());
}
