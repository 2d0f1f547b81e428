// What a restriction costs beside the load it follows: synthetic machines
// of 256 and 1024 processors loaded, then cut to half of their processors
// (every other core) and to one socket.
#include <benchmark/benchmark.h>

#include <topology.h>

namespace {

enum class Cut { kNone, kHalf, kSocket };

void BM_LoadAndCut(benchmark::State &state, const char *description, Cut cut)
{
  plix_topology_t topology;
  plix_topology_init(&topology);
  plix_topology_set_synthetic(topology, description);
  for (auto _ : state) {
    plix_topology_load(topology);
    plix_cpuset_t set;
    plix_cpuset_zero(&set);
    const plix_obj_t root = plix_get_top_obj(topology);
    if (cut == Cut::kHalf) {
      // Both processors of every other core.
      for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++)
        if (plix_cpuset_isset(&root->cpuset, cpu) && (cpu / 2) % 2 == 0)
          plix_cpuset_set(&set, cpu);
    } else if (cut == Cut::kSocket) {
      set = plix_get_obj_by_depth(topology, plix_get_type_depth(topology, PLIX_OBJ_SOCKET), 0)->cpuset;
    }
    if (cut != Cut::kNone)
      benchmark::DoNotOptimize(plix_topology_restrict(topology, &set, 0));
  }
  plix_topology_destroy(topology);
}

constexpr const char *k256 = "node:4 sockets:1 cache:1 cores:32 procs:2";
constexpr const char *k1024 = "sockets:4 node:2 cache:4 cores:16 procs:2";

BENCHMARK_CAPTURE(BM_LoadAndCut, load_256, k256, Cut::kNone);
BENCHMARK_CAPTURE(BM_LoadAndCut, half_256, k256, Cut::kHalf);
BENCHMARK_CAPTURE(BM_LoadAndCut, socket_256, k256, Cut::kSocket);
BENCHMARK_CAPTURE(BM_LoadAndCut, load_1024, k1024, Cut::kNone);
BENCHMARK_CAPTURE(BM_LoadAndCut, half_1024, k1024, Cut::kHalf);
BENCHMARK_CAPTURE(BM_LoadAndCut, socket_1024, k1024, Cut::kSocket);

} // namespace

BENCHMARK_MAIN();
