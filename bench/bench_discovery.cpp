// Discovery of kernel trees of machines of several sizes (generated_machines.h):
//
//   16     1 socket of 8 cores of 2 threads, 1 NUMA node
//   128    2 sockets of 32 cores of 2 threads, 2 NUMA nodes
//   1024   8 sockets of 64 cores of 2 threads, 16 NUMA nodes
//   1024w  the same with 4096-bit masks (a kernel built for 4096 processors)
//
// For each machine:
// the load from memory (the library's own cost, without the file system),
// the load from the files, and whole processes side by side with
// `lscpu -s DIR -p` (alternated, so that drift in the machine's load hits
// both alike). Counters give the files that one load asks the seam for.
//
//   bench_discovery --load-memory NAME N   loads machine NAME from memory N
//                                          times, for an instruction counter
//   bench_discovery --reads NAME           prints each file one load reads
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "generated_machines.h"
#include "linux/sysfs.h"
#include "memory_sysfs.h"
#include "process_runner.h"
#include "sysfs_fixture.h"

namespace {

using plix_test::MachineShape;

using plix_bench::machine;

const std::map<std::string, MachineShape> &machines()
{
  static const std::map<std::string, MachineShape> all = {
      {"16", machine(1, 8, 1)},
      {"128", machine(2, 32, 2)},
      {"1024", machine(8, 64, 16)},
      {"1024w", machine(8, 64, 16, 4096)},
  };
  return all;
}

unsigned processors(const MachineShape &shape)
{
  return shape.sockets * shape.cores * shape.threads;
}

// A machine's tree on disk, written once and removed at exit, and in memory.
struct Machine {
  std::unique_ptr<plix_test::SysfsFixture> tree;
  plix_test::MemorySysfs memory;
  std::string error;
};

Machine &machine_named(const std::string &name)
{
  static std::map<std::string, Machine> made;
  auto [it, fresh] = made.try_emplace(name);
  if (fresh) {
    try {
      it->second.tree = std::make_unique<plix_test::SysfsFixture>(machines().at(name));
      it->second.memory = plix_test::MemorySysfs::from_shape(machines().at(name));
    } catch (const std::exception &e) {
      it->second.error = e.what();
    }
  }
  return it->second;
}

void look_in_memory(plix_topology_t topology, void *data)
{
  plix_sysfs_source_s source = static_cast<plix_test::MemorySysfs *>(data)->source();
  plix_linux_look_sysfs(topology, &source);
}

void load_from_memory(plix_test::MemorySysfs &memory)
{
  plix_topology_t topology;
  plix_topology_init(&topology);
  plix_topology_set_test_discovery(topology, look_in_memory, &memory);
  plix_topology_load(topology);
  benchmark::DoNotOptimize(topology->nb_levels);
  plix_topology_destroy(topology);
}

// The files of one load, as the seam is asked for them.
std::vector<std::string> reads_of(const std::string &name)
{
  plix_test::MemorySysfs memory = plix_test::MemorySysfs::from_shape(machines().at(name));
  memory.record_reads();
  load_from_memory(memory);
  return memory.reads();
}

void file_counters(benchmark::State &state, const std::string &name)
{
  const double files = static_cast<double>(reads_of(name).size());
  state.counters["files"] = files;
  state.counters["files_per_proc"] = files / processors(machines().at(name));
}

void BM_FromMemory(benchmark::State &state, const std::string &name)
{
  Machine &m = machine_named(name);
  if (!m.error.empty()) {
    state.SkipWithError(m.error.c_str());
    return;
  }
  for (auto _ : state)
    load_from_memory(m.memory);
  file_counters(state, name);
}

void BM_FromFiles(benchmark::State &state, const std::string &name)
{
  Machine &m = machine_named(name);
  if (!m.error.empty()) {
    state.SkipWithError(m.error.c_str());
    return;
  }
  for (auto _ : state) {
    plix_topology_t topology;
    plix_topology_init(&topology);
    plix_topology_set_fsys_root(topology, m.tree->root().c_str());
    plix_topology_load(topology);
    benchmark::DoNotOptimize(topology->nb_levels);
    plix_topology_destroy(topology);
  }
  file_counters(state, name);
}

// One discovery by a whole process of ours (a program that links only the
// library, as the tools do) against lscpu on the same tree; the ratio
// counter is ours over lscpu's.
void BM_ProcessVsLscpu(benchmark::State &state, const std::string &name)
{
  Machine &m = machine_named(name);
  if (!m.error.empty()) {
    state.SkipWithError(m.error.c_str());
    return;
  }
  const std::vector<std::string> ours = {std::string(PLIX_BENCH_BIN_DIR) + "/plix-load-once", m.tree->root()};
  const std::vector<std::string> lscpu = {"lscpu", "-s", m.tree->root(), "-p"};
  if (plix_bench::run_status(ours) != 0) {
    state.SkipWithError("cannot run plix-load-once");
    return;
  }
  if (plix_bench::run_status(lscpu) != 0) {
    state.SkipWithError("lscpu -s is not available");
    return;
  }
  plix_bench::alternate(state, "plix", ours, "lscpu", lscpu, plix_bench::Output::discard_all);
}

// What any process costs to start and end here: part of every run above.
void BM_ProcessStart(benchmark::State &state)
{
  plix_bench::run_process(state, {"true"}, plix_bench::Output::discard_all);
}
BENCHMARK(BM_ProcessStart)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_LoadThisMachine(benchmark::State &state)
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

void register_machines()
{
  for (const auto &[name, shape] : machines()) {
    benchmark::RegisterBenchmark(("BM_FromMemory/" + name).c_str(), BM_FromMemory, name)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_FromFiles/" + name).c_str(), BM_FromFiles, name)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_ProcessVsLscpu/" + name).c_str(), BM_ProcessVsLscpu, name)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
}

} // namespace

int main(int argc, char **argv)
{
  if (argc == 4 && std::strcmp(argv[1], "--load-memory") == 0 && machines().count(argv[2])) {
    plix_test::MemorySysfs memory = plix_test::MemorySysfs::from_shape(machines().at(argv[2]));
    for (long n = std::atol(argv[3]); n > 0; n--)
      load_from_memory(memory);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--reads") == 0 && machines().count(argv[2])) {
    for (const std::string &path : reads_of(argv[2]))
      std::printf("%s\n", path.c_str());
    return 0;
  }
  register_machines();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
