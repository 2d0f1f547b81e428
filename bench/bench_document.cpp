// The JSON document as a source, on the 1,024-processor machine of
// bench_discovery (8 sockets of 64 cores of 2 threads, 16 NUMA nodes, four
// caches a core): a load from its document against a discovery of its
// kernel tree, in the process and as whole processes; and
// `plixmask --input DOC --proclist proc:0-` against `lscpu -s DIR -p`.
// Whole processes alternate in the same iterations (process_runner.h); the
// ratio counters are the document's time over the other's (goals: 0.25 for
// the load, 0.03 against lscpu).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/internal.h"
#include "process_runner.h"
#include "sysfs_fixture.h"

namespace {

using plix_test::CacheType;
using plix_test::MachineShape;

MachineShape wide_machine()
{
  MachineShape shape;
  shape.sockets = 8;
  shape.cores = 64;
  shape.threads = 2;
  shape.numa_nodes = 16;
  shape.interleave_threads = true;
  shape.caches = {{1, CacheType::Data, 48, 1},
                  {1, CacheType::Instruction, 32, 1},
                  {2, CacheType::Unified, 2048, 1},
                  {3, CacheType::Unified, 65536, 0}};
  for (unsigned cpu = 0; cpu < 1024; cpu++)
    shape.capacities[cpu] = 1024;
  return shape;
}

// The tree on disk and its document, in memory and in a file beside it.
struct Wide {
  plix_test::SysfsFixture tree{wide_machine()};
  std::string document;
  std::string path;
  Wide()
  {
    plix_topology_t topology;
    plix_topology_init(&topology);
    plix_topology_set_fsys_root(topology, tree.root().c_str());
    plix_topology_load(topology);
    plix__document_write(topology, document);
    plix_topology_destroy(topology);
    path = tree.root() + "/../plix-wide-machine.json";
    std::ofstream(path, std::ios::binary) << document;
  }
  ~Wide()
  {
    std::remove(path.c_str());
  }
};

Wide &wide()
{
  static Wide w;
  return w;
}

void BM_LoadDocument(benchmark::State &state)
{
  Wide &w = wide();
  for (auto _ : state) {
    plix_topology_t topology;
    plix_topology_init(&topology);
    plix_topology_set_json_buffer(topology, w.document.data(), w.document.size());
    if (plix_topology_load(topology) != 0)
      state.SkipWithError("the document does not load");
    benchmark::DoNotOptimize(topology->nb_levels);
    plix_topology_destroy(topology);
  }
  state.counters["bytes"] = static_cast<double>(w.document.size());
}
BENCHMARK(BM_LoadDocument)->Unit(benchmark::kMicrosecond);

void BM_Discover(benchmark::State &state)
{
  Wide &w = wide();
  for (auto _ : state) {
    plix_topology_t topology;
    plix_topology_init(&topology);
    plix_topology_set_fsys_root(topology, w.tree.root().c_str());
    plix_topology_load(topology);
    benchmark::DoNotOptimize(topology->nb_levels);
    plix_topology_destroy(topology);
  }
}
BENCHMARK(BM_Discover)->Unit(benchmark::kMicrosecond);

void BM_WriteDocument(benchmark::State &state)
{
  Wide &w = wide();
  plix_topology_t topology;
  plix_topology_init(&topology);
  plix_topology_set_json_buffer(topology, w.document.data(), w.document.size());
  plix_topology_load(topology);
  std::string out;
  for (auto _ : state) {
    plix__document_write(topology, out);
    benchmark::DoNotOptimize(out.data());
  }
  plix_topology_destroy(topology);
}
BENCHMARK(BM_WriteDocument)->Unit(benchmark::kMicrosecond);

const std::string kLoadOnce = std::string(PLIX_BENCH_BIN_DIR) + "/plix-load-once";

void BM_ProcessDocumentVsDiscovery(benchmark::State &state)
{
  Wide &w = wide();
  plix_bench::alternate(state, "document", {kLoadOnce, "--input", w.path}, "discovery", {kLoadOnce, w.tree.root()},
                        plix_bench::Output::discard_all);
}
BENCHMARK(BM_ProcessDocumentVsDiscovery)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PlixmaskDocumentVsLscpu(benchmark::State &state)
{
  Wide &w = wide();
  const std::vector<std::string> lscpu = {"lscpu", "-s", w.tree.root(), "-p"};
  if (plix_bench::run_status(lscpu) != 0) {
    state.SkipWithError("lscpu -s is not available");
    return;
  }
  plix_bench::alternate(state, "plixmask",
                        {std::string(PLIX_BENCH_BIN_DIR) + "/plixmask", "--input", w.path, "--proclist", "proc:0-"},
                        "lscpu", lscpu, plix_bench::Output::discard_stdout);
}
BENCHMARK(BM_PlixmaskDocumentVsLscpu)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
