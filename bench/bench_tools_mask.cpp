// plixmask --proclist proc:0- against lscpu -p, each as a whole process
// listing this machine's processors, output to /dev/null.
//
// Alternating runs both in the same iterations, swapping which runs first,
// so that drift in the machine's load hits both alike; its counters give
// each one's mean time and the ratio plixmask / lscpu (the goal is 0.5 or
// less). Also: plixmask without a location (load and print only), and a
// location chain of 10000 items, to show what evaluation itself costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const std::string plixmask_path = std::string(PLIX_BENCH_BIN_DIR) + "/plixmask";

const std::vector<std::string> plixmask_cmd = {plixmask_path, "--proclist", "proc:0-"};
const std::vector<std::string> plixmask_bare_cmd = {plixmask_path};
const std::vector<std::string> lscpu_cmd = {"lscpu", "-p"};

std::vector<std::string> long_chain_cmd()
{
  std::string chain;
  for (int i = 0; i < 10000; i++)
    chain += "sys:0:1000.";
  chain += "proc:0-";
  return {plixmask_path, "--proclist", chain};
}

// Starts the command with its output on /dev/null, waits for it, and returns
// its wall time in seconds; a negative value when it could not start or did
// not succeed.
double run(const std::vector<std::string> &cmd)
{
  std::vector<char *> argv;
  for (const std::string &a : cmd)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run_process(benchmark::State &state, const std::vector<std::string> &cmd)
{
  for (auto _ : state) {
    double t = run(cmd);
    if (t < 0) {
      state.SkipWithError(("cannot run " + cmd[0]).c_str());
      break;
    }
    state.SetIterationTime(t);
  }
}

void BM_Lscpu(benchmark::State &state) { run_process(state, lscpu_cmd); }
void BM_Plixmask(benchmark::State &state) { run_process(state, plixmask_cmd); }
void BM_PlixmaskNoLocation(benchmark::State &state) { run_process(state, plixmask_bare_cmd); }
void BM_PlixmaskLongChain(benchmark::State &state) { run_process(state, long_chain_cmd()); }

void BM_Alternating(benchmark::State &state)
{
  double plixmask_total = 0, lscpu_total = 0;
  long n = 0;
  for (auto _ : state) {
    bool plixmask_first = (n & 1) == 0;
    double a = run(plixmask_first ? plixmask_cmd : lscpu_cmd);
    double b = run(plixmask_first ? lscpu_cmd : plixmask_cmd);
    if (a < 0 || b < 0) {
      state.SkipWithError("cannot run plixmask or lscpu");
      break;
    }
    plixmask_total += plixmask_first ? a : b;
    lscpu_total += plixmask_first ? b : a;
    state.SetIterationTime(a + b);
    n++;
  }
  if (n) {
    state.counters["plixmask_us"] = plixmask_total / (double)n * 1e6;
    state.counters["lscpu_us"] = lscpu_total / (double)n * 1e6;
    state.counters["ratio"] = plixmask_total / lscpu_total;
  }
}

} // namespace

BENCHMARK(BM_Alternating)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_Lscpu)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Plixmask)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlixmaskNoLocation)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlixmaskLongChain)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
