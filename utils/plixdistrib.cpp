// plixdistrib: spreads N work items evenly over the topology and prints one
// CPU set per item, one per line, so that a launcher can place N tasks.
#include <topology.h>
#include <topology/cpuset.h>
#include <topology/helper.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

void usage(FILE* where) {
  std::fputs("Usage: plixdistrib [options] number\n", where);
  std::fputs("Options:\n", where);
  std::fputs("   -v\t\t\tverbose messages\n", where);
  std::fputs("   --synthetic \"2 2\"\tsimulate a fake hierarchy\n", where);
}

// The decimal number at the start of text: leading white space and a sign
// allowed, stops at the first non-digit, 0 without digits. Saturates instead
// of wrapping, so a huge number is never mistaken for a small one (a long
// has only 32 bits on Windows).
long long read_number(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const long long limit = LLONG_MAX / 10 - 1;
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (value < limit) value = value * 10 + (*p - '0');
  return negative ? -value : value;
}

// Collects output lines and hands them to stdio in large blocks; the line
// count can be in the hundreds of millions.
class Output {
 public:
  void put(const char* text, size_t len) {
    if (len > sizeof buffer_ - used_) [[unlikely]]
      flush();
    std::memcpy(buffer_ + used_, text, len);
    used_ += len;
  }
  void flush() {
    if (used_ && std::fwrite(buffer_, 1, used_, stdout) != used_ && !error_) error_ = errno ? errno : EIO;
    used_ = 0;
  }
  // Flushes stdio too; the errno of the first failed write, 0 when all went out.
  int finish() {
    flush();
    if (std::fflush(stdout) != 0 && !error_) error_ = errno ? errno : EIO;
    if (std::ferror(stdout) && !error_) error_ = EIO;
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
  void put(Output& out, const plix_cpuset_t& set, long count = 1) {
    if (!valid_ || !plix_cpuset_isequal(&set, &last_)) {
      int len = plix_cpuset_snprintf(text_, PLIX_CPUSET_STRING_LENGTH + 1, &set);
      len_ = static_cast<size_t>(len - 1);
      text_[len_++] = '\n';
      last_ = set;
      valid_ = true;
    }
    for (long i = 0; i < count; ++i) out.put(text_, len_);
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

void emit(plix_topology_t topology, plix_obj_t obj, long n, plix_cpuset_t* batch, Output& out,
          LineMaker& lines) {
  if (n <= 0) return;
  if (n <= kBatchSets) {
    plix_distribute(topology, obj, batch, static_cast<int>(n));
    for (long i = 0; i < n; ++i) lines.put(out, batch[i]);
    return;
  }
  if (obj->arity == 0) {
    lines.put(out, obj->cpuset, n);
    return;
  }
  const unsigned arity = obj->arity;
  const unsigned chunk = (static_cast<unsigned>(n) + arity - 1) / arity;
  unsigned complete_chunks = static_cast<unsigned>(n) % arity;
  if (complete_chunks == 0) complete_chunks = arity;
  for (unsigned i = 0; i < arity; ++i)
    emit(topology, obj->children[i], i < complete_chunks ? chunk : chunk - 1, batch, out, lines);
}

}  // namespace

int main(int argc, char* argv[]) {
  long long n = -1;
  bool have_number = false;  // a number given as " -1" must not read as "none yet"
  const char* synthetic = nullptr;
  int verbose = 0;

  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!std::strcmp(arg, "--")) break;
    if (!std::strcmp(arg, "-v")) {
      verbose = 1;
    } else if (!std::strcmp(arg, "--help")) {
      usage(stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    } else if (!std::strcmp(arg, "--synthetic")) {
      if (i + 2 >= argc) {
        usage(stdout);
        return 1;
      }
      synthetic = argv[++i];
    } else if (arg[0] == '-') {
      usage(stderr);
      return 1;
    } else {
      if (have_number) {
        std::fputs("duplicate number\n", stderr);
        usage(stderr);
        return 1;
      }
      n = read_number(arg);
      have_number = true;
    }
  }

  if (!have_number) {
    std::fputs("need a number\n", stderr);
    usage(stderr);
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

  if (verbose) std::fprintf(stderr, "distributing %ld\n", static_cast<long>(n));

  plix_cpuset_t* batch = nullptr;
  if (n > 0) {
    const long sets = n < kBatchSets ? static_cast<long>(n) : kBatchSets;
    batch = new (std::nothrow) plix_cpuset_t[static_cast<size_t>(sets)];
    if (!batch) {
      std::fprintf(stderr, "not enough memory for %ld CPU sets\n", sets);
      return 1;
    }
  }

  plix_topology_t topology = nullptr;
  if (plix_topology_init(&topology) != 0 || !topology) {
    std::fputs("cannot create a topology context\n", stderr);
    delete[] batch;
    return 1;
  }
  if (synthetic) plix_topology_set_synthetic(topology, synthetic);
  plix_obj_t root = nullptr;
  if (plix_topology_load(topology) != 0 || !(root = plix_get_top_obj(topology))) {
    std::fputs("cannot load the topology\n", stderr);
    plix_topology_destroy(topology);
    delete[] batch;
    return 1;
  }

  Output out;
  LineMaker lines;
  emit(topology, root, static_cast<long>(n), batch, out, lines);
  const int error = out.finish();

  plix_topology_destroy(topology);
  delete[] batch;

  if (error) {
    std::fprintf(stderr, "cannot write the output: %s\n", std::strerror(error));
    return 1;
  }
  return 0;
}
