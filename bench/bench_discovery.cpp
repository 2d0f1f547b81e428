// Discovery of a real machine: init + load + destroy of this machine, and of
// a captured tree of a 128-processor machine (2 sockets of 32 cores of 2
// threads, L1d/L1i/L2 per core, L3 per socket, 2 NUMA nodes), the latter
// both from its files and from memory (the library's own cost without the
// file system). For comparison, lscpu on the same tree, the same discovery
// as a whole process, and a bare process start: `lscpu -s DIR` costs that
// process start plus its own work.
//
// The tree is written by the make-sysfs-fixture tool of the test suite, so
// the build must have the tests enabled.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "../src/linux-sysfs.h"
#include "process_runner.h"

namespace {

namespace fs = std::filesystem;

// The 128-processor tree, written once and removed at exit.
struct Fixture {
  std::string root;
  std::string error;

  Fixture()
  {
    std::string pattern = (fs::temp_directory_path() / "plix-bench-sysfs-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      error = "cannot create a temporary directory";
      return;
    }
    root = pattern;
    int status = plix_bench::run_status({std::string(PLIX_BENCH_BIN_DIR) + "/make-sysfs-fixture", root, "--sockets", "2", "--cores",
                      "32", "--threads", "2", "--nodes", "2", "--interleave", "--cache", "1:data:48",
                      "--cache", "1:instruction:32", "--cache", "2:unified:2048", "--cache", "3:unified:65536:0"});
    if (status != 0)
      error = "make-sysfs-fixture failed (build with the tests enabled)";
  }
  ~Fixture()
  {
    if (!root.empty()) {
      std::error_code ignored;
      fs::remove_all(root, ignored);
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

// The files of the tree held in memory, served through the discovery's seam.
// Looked up by the path as given, without making a string of it, so that the
// seam adds as little as it can to the library's own cost.
struct PathHash {
  using is_transparent = void;
  size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
};

struct MemoryTree {
  std::unordered_map<std::string, std::string, PathHash, std::equal_to<>> files;
  plix_sysfs_source_s source{this, read_file, nullptr};

  explicit MemoryTree(const std::string& root)
  {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file())
        continue;
      std::ifstream in(entry.path(), std::ios::binary);
      files[fs::relative(entry.path(), root).generic_string()].assign(std::istreambuf_iterator<char>(in),
                                                                      std::istreambuf_iterator<char>());
    }
  }

  static long read_file(void* data, const char* path, char* buf, size_t cap)
  {
    auto* self = static_cast<MemoryTree*>(data);
    auto it = self->files.find(std::string_view(path));
    if (it == self->files.end() || it->second.size() >= cap)
      return -1;
    std::memcpy(buf, it->second.data(), it->second.size());
    return static_cast<long>(it->second.size());
  }

  static void look(plix_topology_t topology, void* data)
  {
    plix_linux_look_sysfs(topology, &static_cast<MemoryTree*>(data)->source);
  }
};

void BM_Load128FromMemory(benchmark::State& state)
{
  const Fixture& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  MemoryTree memory(f.root);
  for (auto _ : state) {
    plix_topology_t topology;
    plix_topology_init(&topology);
    plix_topology_set_test_discovery(topology, MemoryTree::look, &memory);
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
