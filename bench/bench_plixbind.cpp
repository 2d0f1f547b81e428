// plixbind against taskset, each as a whole process starting /bin/true on
// processor 0, plus the pieces of plixbind's own cost: discovering the
// machine and binding the process.
//
// Alternating compares the two in the same iterations, swapping which runs
// first, so that drift in the machine's load hits both alike; its counters
// give each one's mean time and the ratio plixbind / taskset.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "topology.h"

extern char **environ;

namespace {

const std::string plixbind_path = std::string(PLIX_BENCH_BIN_DIR) + "/plixbind";

const std::vector<std::string> plixbind_cmd = {plixbind_path, "0x1", "--", "/bin/true"};
const std::vector<std::string> plixbind_unbound_cmd = {plixbind_path, "--", "/bin/true"};
const std::vector<std::string> taskset_cmd = {"taskset", "0x1", "/bin/true"};
const std::vector<std::string> true_cmd = {"/bin/true"};

// Starts the command, waits for it, and returns its wall time in seconds;
// a negative value when it could not start or did not succeed.
double run(const std::vector<std::string> &cmd)
{
  std::vector<char *> argv;
  for (const std::string &a : cmd)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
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

void BM_Taskset(benchmark::State &state) { run_process(state, taskset_cmd); }
void BM_Plixbind(benchmark::State &state) { run_process(state, plixbind_cmd); }
// plixbind without a set: the process start and exec, no topology.
void BM_PlixbindNoBinding(benchmark::State &state) { run_process(state, plixbind_unbound_cmd); }
void BM_True(benchmark::State &state) { run_process(state, true_cmd); }

void BM_Alternating(benchmark::State &state)
{
  double plixbind_total = 0, taskset_total = 0;
  long n = 0;
  for (auto _ : state) {
    bool plixbind_first = (n & 1) == 0;
    double a = run(plixbind_first ? plixbind_cmd : taskset_cmd);
    double b = run(plixbind_first ? taskset_cmd : plixbind_cmd);
    if (a < 0 || b < 0) {
      state.SkipWithError("cannot run plixbind or taskset");
      break;
    }
    plixbind_total += plixbind_first ? a : b;
    taskset_total += plixbind_first ? b : a;
    state.SetIterationTime(a + b);
    n++;
  }
  if (n) {
    state.counters["plixbind_us"] = plixbind_total / (double)n * 1e6;
    state.counters["taskset_us"] = taskset_total / (double)n * 1e6;
    state.counters["ratio"] = plixbind_total / taskset_total;
  }
}

// What plixbind does in its own process before the exec: a load of the
// processors alone, every other type ignored; and a full load beside it.
void load_destroy(benchmark::State &state, bool processors_only)
{
  static const plix_obj_type_t others[] = {PLIX_OBJ_MACHINE, PLIX_OBJ_NODE, PLIX_OBJ_SOCKET,
                                           PLIX_OBJ_CACHE,   PLIX_OBJ_CORE, PLIX_OBJ_MISC};
  for (auto _ : state) {
    plix_topology_t topology;
    plix_topology_init(&topology);
    if (processors_only)
      for (plix_obj_type_t type : others)
        plix_topology_ignore_type(topology, type);
    plix_topology_load(topology);
    benchmark::DoNotOptimize(topology);
    plix_topology_destroy(topology);
  }
}

void BM_TopologyLoad(benchmark::State &state) { load_destroy(state, true); }
void BM_TopologyLoadFull(benchmark::State &state) { load_destroy(state, false); }

void BM_BindProcess(benchmark::State &state)
{
  cpu_set_t original;
  sched_getaffinity(0, sizeof(original), &original);
  plix_topology_t topology;
  plix_topology_init(&topology);
  plix_topology_load(topology);
  plix_cpuset_t set;
  plix_cpuset_from_ulong(&set, 0x1);
  for (auto _ : state) {
    if (plix_set_cpubind(topology, &set, 0) != 0) {
      state.SkipWithError("plix_set_cpubind failed");
      break;
    }
  }
  plix_topology_destroy(topology);
  sched_setaffinity(0, sizeof(original), &original);
}

} // namespace

BENCHMARK(BM_Alternating)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_Taskset)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Plixbind)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlixbindNoBinding)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_True)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TopologyLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TopologyLoadFull)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BindProcess)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
