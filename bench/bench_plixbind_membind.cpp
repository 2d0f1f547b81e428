// plixbind --membind 0 against numactl --membind 0, each as a whole process
// starting /bin/true, alternated in the same iterations so that drift in the
// machine's load hits both alike; the counters give each one's mean time and
// the ratio plixbind / numactl. Beside them, the library's own cost of
// setting a policy.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "process_runner.h"
#include "topology.h"

namespace {

using plix_bench::Output;
using plix_bench::run_process;

const std::string plixbind_path = std::string(PLIX_BENCH_BIN_DIR) + "/plixbind";

const std::vector<std::string> plixbind_cmd = {plixbind_path, "--membind", "0", "--", "/bin/true"};
const std::vector<std::string> numactl_cmd = {"numactl", "--membind", "0", "/bin/true"};

void BM_MembindAlternating(benchmark::State &state)
{
  plix_bench::alternate(state, "plixbind", plixbind_cmd, "numactl", numactl_cmd, Output::keep);
}
void BM_PlixbindMembind(benchmark::State &state)
{
  run_process(state, plixbind_cmd, Output::keep);
}
void BM_NumactlMembind(benchmark::State &state)
{
  run_process(state, numactl_cmd, Output::keep);
}

// The policy set and set back, on a loaded topology, in this thread.
void BM_SetMembind(benchmark::State &state)
{
  plix_topology_t topology;
  plix_topology_init(&topology);
  plix_topology_load(topology);
  plix_nodeset_t zero;
  plix_cpuset_zero(&zero);
  plix_cpuset_set(&zero, 0);
  for (auto _ : state) {
    if (plix_set_membind(topology, &zero, PLIX_MEMBIND_BIND, PLIX_MEMBIND_THREAD) != 0 ||
        plix_set_membind(topology, nullptr, PLIX_MEMBIND_DEFAULT, PLIX_MEMBIND_THREAD) != 0) {
      state.SkipWithError("plix_set_membind failed");
      break;
    }
  }
  plix_topology_destroy(topology);
}

} // namespace

BENCHMARK(BM_MembindAlternating)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_PlixbindMembind)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NumactlMembind)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetMembind)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
