// Load + destroy of synthetic topologies, and the distribution of items.
// Regular trees should cost about n log n; the flat tree shows the cost of
// appending to one long list of siblings.
#include <benchmark/benchmark.h>

#include <vector>

#include <topology.h>

namespace {

// Init, parsing of the description, load and destroy all sit inside the timed loop, because each
// iteration needs a fresh topology.
void load_destroy(benchmark::State &state, const char *description)
{
  for (auto _ : state) {
    plix_topology_t topology;
    plix_topology_init(&topology);
    plix_topology_set_synthetic(topology, description);
    plix_topology_load(topology);
    // Depth 1 is the level just below the root; handing its width to DoNotOptimize keeps the
    // query's result in use.
    benchmark::DoNotOptimize(plix_get_depth_nbobjs(topology, 1));
    plix_topology_destroy(topology);
  }
}

// Each number is the arity of one level, so six twos give 2^6 = 64 leaves.
BENCHMARK_CAPTURE(load_destroy, binary_64, "2 2 2 2 2 2")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(load_destroy, binary_256, "2 2 2 2 2 2 2 2")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(load_destroy, binary_1024, "2 2 2 2 2 2 2 2 2 2")->Unit(benchmark::kMicrosecond);
// The same 64 leaves as binary_64 (4 * 4 * 4), but in three levels instead of six.
BENCHMARK_CAPTURE(load_destroy, quad_64, "nodes:4 cores:4 procs:4")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(load_destroy, quad_256, "sockets:4 nodes:4 cores:4 procs:4")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(load_destroy, quad_1024, "machines:4 nodes:4 sockets:4 cores:4 procs:4")
    ->Unit(benchmark::kMicrosecond);
// A single level: the root gets all 64 children directly.
BENCHMARK_CAPTURE(load_destroy, flat_64, "64")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(load_destroy, flat_256, "256")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(load_destroy, flat_1024, "1024")->Unit(benchmark::kMicrosecond);

// The topology is built once, outside the loop, so that only plix_distribute is timed.
void distribute(benchmark::State &state)
{
  plix_topology_t topology;
  plix_topology_init(&topology);
  plix_topology_set_synthetic(topology, "machines:4 nodes:4 sockets:4 cores:4 procs:4");
  plix_topology_load(topology);
  // Sized before the loop to keep the allocation out of the timing; every iteration reuses the
  // same array.
  std::vector<plix_cpuset_t> sets(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    plix_distribute(topology, plix_get_top_obj(topology), sets.data(), static_cast<int>(sets.size()));
    benchmark::DoNotOptimize(sets.data());
  }
  plix_topology_destroy(topology);
}

// The tree has 4^5 = 1024 processors, so there are as many items as processors.
BENCHMARK(distribute)->Arg(1024)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
