// What the devices cost a load: the node of 8 GPUs, 4 fabric adapters and
// disks (device_machines.h) loaded with and without PLIX_FLAGS_IO_DEVICES,
// and 4096 devices, from memory (the library's own cost) and from files on
// disk (with the kernel's path walks and the links). Counters give the
// files and links one load asks the seam for.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "device_machines.h"
#include "linux/sysfs.h"
#include "memory_sysfs.h"
#include "sysfs_fixture.h"

namespace {

void look_in_memory(plix_topology_t topology, void *data)
{
  plix_sysfs_source_s source = static_cast<plix_test::MemorySysfs *>(data)->source();
  plix_linux_look_sysfs(topology, &source);
}

void load(plix_topology_t topology)
{
  plix_topology_load(topology);
  benchmark::DoNotOptimize(plix_get_nbdevices(topology));
}

void BM_FromMemory(benchmark::State &state, plix_test::MachineShape shape, unsigned long flags)
{
  plix_test::MemorySysfs memory = plix_test::MemorySysfs::from_shape(shape);
  plix_topology_t topology;
  plix_topology_init(&topology);
  plix_topology_set_flags(topology, flags);
  plix_topology_set_test_discovery(topology, look_in_memory, &memory);
  for (auto _ : state)
    load(topology);
  memory.record_reads();
  load(topology);
  state.counters["reads"] = static_cast<double>(memory.reads().size());
  state.counters["devices"] = plix_get_nbdevices(topology);
  plix_topology_destroy(topology);
}

void BM_FromFiles(benchmark::State &state, plix_test::MachineShape shape, unsigned long flags)
{
  const plix_test::SysfsFixture fixture(shape);
  plix_topology_t topology;
  plix_topology_init(&topology);
  plix_topology_set_flags(topology, flags);
  plix_topology_set_fsys_root(topology, fixture.root().c_str());
  for (auto _ : state)
    load(topology);
  state.counters["devices"] = plix_get_nbdevices(topology);
  plix_topology_destroy(topology);
}

void register_all()
{
  const struct {
    const char *name;
    plix_test::MachineShape shape;
  } machines[] = {{"gpu_node", plix_test::gpu_node()}, {"4096_devices", plix_test::many_devices(4096)}};
  for (const auto &m : machines)
    for (const unsigned long flags : {0ul, static_cast<unsigned long>(PLIX_FLAGS_IO_DEVICES)}) {
      const std::string suffix = std::string("/") + m.name + (flags ? "/devices" : "/processors");
      benchmark::RegisterBenchmark(("BM_FromMemory" + suffix).c_str(), BM_FromMemory, m.shape, flags)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("BM_FromFiles" + suffix).c_str(), BM_FromFiles, m.shape, flags)
          ->Unit(benchmark::kMicrosecond);
    }
}

} // namespace

int main(int argc, char **argv)
{
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
