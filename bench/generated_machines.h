// The machines that the benchmarks generate with the fixture builder, as the
// kernel writes them (thread siblings numbered k and k + cores, as many x86
// machines do): L1d, L1i and L2 per core, L3 per socket, and a cpu_capacity
// of 1024 for every processor, as today's kernels write them on uniform
// machines. machine(8, 64, 16) is the 1,024-processor tree.
#pragma once

#include "sysfs_fixture.h"

namespace plix_bench {

inline plix_test::MachineShape machine(unsigned sockets, unsigned cores, unsigned nodes,
                                       unsigned mask_bits = 0)
{
  using plix_test::CacheType;
  plix_test::MachineShape shape;
  shape.sockets = sockets;
  shape.cores = cores;
  shape.threads = 2;
  shape.numa_nodes = nodes;
  shape.interleave_threads = true;
  shape.mask_bits = mask_bits;
  shape.caches = {{1, CacheType::Data, 48, 1},
                  {1, CacheType::Instruction, 32, 1},
                  {2, CacheType::Unified, 2048, 1},
                  {3, CacheType::Unified, 65536, 0}};
  for (unsigned cpu = 0; cpu < sockets * cores * shape.threads; cpu++)
    shape.capacities[cpu] = 1024;
  return shape;
}

} // namespace plix_bench
