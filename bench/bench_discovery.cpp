// Discovery of a real machine: init + load + destroy of this machine, and of
// a captured tree of a 128-processor machine (2 sockets of 32 cores of 2
// threads, L1d/L1i/L2 per core, L3 per socket, 2 NUMA nodes), the latter
// both from its files and from memory (the library's own cost without the
// file system). For comparison, lscpu on the same tree, the same discovery
// as a whole process, and a bare process start: `lscpu -s DIR` costs that
// process start plus its own work.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "../src/linux-sysfs.h"
#include "memory_sysfs.h"
#include "process_runner.h"
#include "sysfs_fixture.h"

namespace {

plix_test::MachineShape machine_128()
{
  plix_test::MachineShape shape;
  shape.sockets = 2;
  shape.cores = 32;
  shape.threads = 2;
  shape.numa_nodes = 2;
  shape.interleave_threads = true;
  shape.caches = {{1, plix_test::CacheType::Data, 48, 1},
                  {1, plix_test::CacheType::Instruction, 32, 1},
                  {2, plix_test::CacheType::Unified, 2048, 1},
                  {3, plix_test::CacheType::Unified, 65536, 0}};
  return shape;
}

// The 128-processor tree, written once and removed at exit.
struct Fixture {
  std::unique_ptr<plix_test::SysfsFixture> tree;
  std::string root;
  std::string error;

  Fixture()
  {
    try {
      tree = std::make_unique<plix_test::SysfsFixture>(machine_128());
      root = tree->root();
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
};

const Fixture& fixture()
{
  static Fixture f;
  return f;
}

void BM_LoadThisMachine(benchmark::State& state)
{
  for (auto _ : state) {
    plix_topology_t topology;
    plix_topology_init(&topology);
    plix_topology_load(topology);
    benchmark::DoNotOptimize(topology->nb_levels);
    plix_topology_destroy(topology);
  }
}
BENCHMARK(BM_LoadThisMachine)->Unit(benchmark::kMicrosecond);

void BM_Load128FromFiles(benchmark::State& state)
{
  const Fixture& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  for (auto _ : state) {
    plix_topology_t topology;
    plix_topology_init(&topology);
    plix_topology_set_fsys_root(topology, f.root.c_str());
    plix_topology_load(topology);
    benchmark::DoNotOptimize(topology->nb_levels);
    plix_topology_destroy(topology);
  }
}
BENCHMARK(BM_Load128FromFiles)->Unit(benchmark::kMicrosecond);

// The discovery on the files of the tree held in memory.
void look_in_memory(plix_topology_t topology, void* data)
{
  plix_sysfs_source_s source = static_cast<plix_test::MemorySysfs*>(data)->source();
  plix_linux_look_sysfs(topology, &source);
}

void BM_Load128FromMemory(benchmark::State& state)
{
  const Fixture& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  plix_test::MemorySysfs memory = plix_test::MemorySysfs::from_directory(f.root);
  for (auto _ : state) {
    plix_topology_t topology;
    plix_topology_init(&topology);
    plix_topology_set_test_discovery(topology, look_in_memory, &memory);
    plix_topology_load(topology);
    benchmark::DoNotOptimize(topology->nb_levels);
    plix_topology_destroy(topology);
  }
}
BENCHMARK(BM_Load128FromMemory)->Unit(benchmark::kMicrosecond);

void BM_Lscpu128(benchmark::State& state)
{
  const Fixture& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  if (plix_bench::run_status({"lscpu", "-s", f.root}) != 0) {
    state.SkipWithError("lscpu -s is not available");
    return;
  }
  plix_bench::run_process(state, {"lscpu", "-s", f.root}, plix_bench::Output::discard_all);
}
BENCHMARK(BM_Lscpu128)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same tree discovered by a whole process, as lscpu is measured: this
// program started again to load it once (with Google Benchmark and the C++
// runtime to map, a heavier start than a tool of ours has).
void BM_Process128(benchmark::State& state)
{
  const Fixture& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  const std::string self = std::string(PLIX_BENCH_BIN_DIR) + "/bench_discovery";
  if (plix_bench::run_status({self, "--load-once", f.root}) != 0) {
    state.SkipWithError("cannot run the benchmark program again");
    return;
  }
  plix_bench::run_process(state, {self, "--load-once", f.root}, plix_bench::Output::discard_all);
}
BENCHMARK(BM_Process128)->UseManualTime()->Unit(benchmark::kMicrosecond);

// What any process costs to start and end here: part of every lscpu run.
void BM_ProcessStart(benchmark::State& state)
{
  plix_bench::run_process(state, {"true"}, plix_bench::Output::discard_all);
}
BENCHMARK(BM_ProcessStart)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
  // bench_discovery --load-once DIR: one discovery of DIR, then exit.
  if (argc == 3 && std::strcmp(argv[1], "--load-once") == 0) {
    plix_topology_t topology;
    if (plix_topology_init(&topology) != 0 || plix_topology_set_fsys_root(topology, argv[2]) != 0 ||
        plix_topology_load(topology) != 0)
      return 1;
    int status = topology->nb_levels > 1 ? 0 : 1;
    plix_topology_destroy(topology);
    return status;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
