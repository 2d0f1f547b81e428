// plixmask --proclist proc:0- against lscpu -p, each as a whole process
// listing this machine's processors, output to /dev/null.
//
// Alternating runs both in the same iterations, swapping which runs first,
// so that drift in the machine's load hits both alike; its counters give
// each one's mean time and the ratio plixmask / lscpu (the goal is 0.5 or
// less). Also: plixmask without a location (load and print only), and a
// location chain of 10000 items, to show what evaluation itself costs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "process_runner.h"

namespace {

using plix_bench::Output;
using plix_bench::run_process;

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

void BM_Lscpu(benchmark::State &state)
{
  run_process(state, lscpu_cmd, Output::discard_stdout);
}
void BM_Plixmask(benchmark::State &state)
{
  run_process(state, plixmask_cmd, Output::discard_stdout);
}
void BM_PlixmaskNoLocation(benchmark::State &state)
{
  run_process(state, plixmask_bare_cmd, Output::discard_stdout);
}
void BM_PlixmaskLongChain(benchmark::State &state)
{
  run_process(state, long_chain_cmd(), Output::discard_stdout);
}

void BM_Alternating(benchmark::State &state)
{
  plix_bench::alternate(state, "plixmask", plixmask_cmd, "lscpu", lscpu_cmd, Output::discard_stdout);
}

} // namespace

BENCHMARK(BM_Alternating)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_Lscpu)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Plixmask)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlixmaskNoLocation)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlixmaskLongChain)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
