// plixbind against taskset, each as a whole process starting /bin/true on
// processor 0, plus the pieces of plixbind's own cost: discovering the
// machine and binding the process.
//
// Alternating compares the two in the same iterations, swapping which runs
// first, so that drift in the machine's load hits both alike; its counters
// give each one's mean time and the ratio plixbind / taskset.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <sched.h>

#include "process_runner.h"
#include "topology.h"

namespace {

using plix_bench::Output;
using plix_bench::run_process;

const std::string plixbind_path = std::string(PLIX_BENCH_BIN_DIR) + "/plixbind";

const std::vector<std::string> plixbind_cmd = {plixbind_path, "0x1", "--", "/bin/true"};
const std::vector<std::string> plixbind_unbound_cmd = {plixbind_path, "--", "/bin/true"};
const std::vector<std::string> taskset_cmd = {"taskset", "0x1", "/bin/true"};
const std::vector<std::string> true_cmd = {"/bin/true"};

void BM_Taskset(benchmark::State &state)
{
  run_process(state, taskset_cmd, Output::keep);
}
void BM_Plixbind(benchmark::State &state)
{
  run_process(state, plixbind_cmd, Output::keep);
}
// plixbind without a set: the process start and exec, no topology.
void BM_PlixbindNoBinding(benchmark::State &state)
{
  run_process(state, plixbind_unbound_cmd, Output::keep);
}
void BM_True(benchmark::State &state)
{
  run_process(state, true_cmd, Output::keep);
}

void BM_Alternating(benchmark::State &state)
{
  plix_bench::alternate(state, "plixbind", plixbind_cmd, "taskset", taskset_cmd, Output::keep);
}

// What plixbind does in its own process before the exec: a load of the
// processors alone; and a full load beside it.
void load_destroy(benchmark::State &state, bool processors_only)
{
  for (auto _ : state) {
    plix_topology_t topology;
    plix_topology_init(&topology);
    if (processors_only)
      plix_topology_set_flags(topology, PLIX_FLAGS_PROCESSORS_ONLY);
    plix_topology_load(topology);
    benchmark::DoNotOptimize(topology);
    plix_topology_destroy(topology);
  }
}

void BM_TopologyLoad(benchmark::State &state)
{
  load_destroy(state, true);
}
void BM_TopologyLoadFull(benchmark::State &state)
{
  load_destroy(state, false);
}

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
