// The node's topology cache as the ranks of a parallel job meet it: 256
// `plixbind --rank core` started at once on the generated 1,024-processor
// tree (generated_machines.h), each with its PLIX_LOCAL_RANK, all reading
// the same kernel files; once without the cache and once with PLIX_CACHE
// naming a directory that an earlier run filled. Alternated in the same
// iterations, so that drift in the machine's load hits both alike; the
// counters give each wave's mean wall time, from the first start to the
// last exit, and the ratio without / with; floor_ms is a wave of plixbind
// that loads no topology (`plixbind -- /bin/true`), what no cache can save.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "generated_machines.h"
#include "sysfs_fixture.h"

namespace {

constexpr unsigned kRanks = 256;
const std::string kPlixbind = std::string(PLIX_BENCH_BIN_DIR) + "/plixbind";

struct Trees {
  std::filesystem::path base, root, cache;
  Trees()
  {
    std::string pattern = (std::filesystem::temp_directory_path() / "plix-bench-cache-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      std::abort();
    base = pattern;
    root = base / "root";
    cache = base / "cache";
    plix_test::write_sysfs_tree(root.string(), plix_bench::machine(8, 64, 16));
  }
  ~Trees()
  {
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
  }
};

const Trees &trees()
{
  static const Trees made;
  return made;
}

// Starts every rank, then waits for all: the wave's wall time in seconds,
// negative when a rank could not start or failed.
enum class Wave { kDiscover, kCached, kFloor };

double wave(Wave kind)
{
  const bool cached = kind == Wave::kCached;
  const Trees &t = trees();
  std::vector<std::string> env_text = {"PLIX_FSYS_ROOT=" + t.root.string(),
                                       "PLIX_LOCAL_SIZE=" + std::to_string(kRanks), ""};
  if (cached)
    env_text.push_back("PLIX_CACHE=" + t.cache.string());
  std::vector<std::string> argv_text = {kPlixbind, "--rank", "core", "--", "/bin/true"};
  if (kind == Wave::kFloor)
    argv_text = {kPlixbind, "--", "/bin/true"};
  std::vector<char *> argv;
  for (std::string &a : argv_text)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<pid_t> pids;
  bool ok = true;
  const auto start = std::chrono::steady_clock::now();
  for (unsigned rank = 0; rank < kRanks; rank++) {
    env_text[2] = "PLIX_LOCAL_RANK=" + std::to_string(rank);
    std::vector<char *> env;
    for (std::string &e : env_text)
      env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) {
      ok = false;
      break;
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  return ok ? seconds : -1;
}

void BM_RanksAtOnce(benchmark::State &state)
{
  // The first cached wave fills the cache: the node's start-up would have.
  if (wave(Wave::kCached) < 0) {
    state.SkipWithError("cannot run plixbind --rank core");
    return;
  }
  double without = 0, with = 0, floor = 0;
  long n = 0;
  for (auto _ : state) {
    const bool cached_first = n & 1;
    const double first = wave(cached_first ? Wave::kCached : Wave::kDiscover);
    const double second = wave(cached_first ? Wave::kDiscover : Wave::kCached);
    const double bare = wave(Wave::kFloor);
    floor += bare;
    if (first < 0 || second < 0 || bare < 0) {
      state.SkipWithError("a rank failed");
      break;
    }
    with += cached_first ? first : second;
    without += cached_first ? second : first;
    state.SetIterationTime(first + second);
    n++;
  }
  if (n) {
    state.counters["without_ms"] = without / static_cast<double>(n) * 1e3;
    state.counters["with_ms"] = with / static_cast<double>(n) * 1e3;
    state.counters["floor_ms"] = floor / static_cast<double>(n) * 1e3;
    state.counters["ratio"] = without / with;
  }
}

} // namespace

BENCHMARK(BM_RanksAtOnce)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
