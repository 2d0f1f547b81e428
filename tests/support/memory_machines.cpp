// The machines of memory_machines.h.
#include "memory_machines.h"

namespace plix_test {

namespace {

// Sizes are written as multiples of this: 64 * kGiB is 67108864 kB.
constexpr unsigned long long kGiB = 1048576; // in kB

// The figures are the texts of the attribute files, newline included. An empty text would leave
// its file out of the tree.
AccessShape access(std::vector<unsigned> initiators, const char *read_bw, const char *write_bw,
                   const char *read_lat, const char *write_lat)
{
  return AccessShape{std::move(initiators), read_bw, write_bw, read_lat, write_lat};
}

// The same for any initiator and for processors, as HMAT gives it where
// every initiator has processors.
std::vector<AccessShape> both(const AccessShape &a)
{
  return {a, a};
}

// The base of the machines with one socket: node 0 is its DRAM, and what a caller puts in
// memory_nodes_kB is numbered from 1.
MachineShape one_socket(unsigned cores, unsigned long long dram_kB)
{
  MachineShape shape;
  shape.cores = cores;
  shape.numa_nodes = 1;
  shape.node_memory_kB = dram_kB;
  return shape;
}

} // namespace

MachineShape hbm_two_sockets()
{
  MachineShape shape;
  shape.sockets = 2;
  shape.cores = 4;
  shape.numa_nodes = 2;
  shape.node_memory_kB = 64 * kGiB;
  shape.memory_nodes_kB = {16 * kGiB, 16 * kGiB};
  for (unsigned socket : {0u, 1u}) {
    // Nodes 0 and 1 are the sockets' DRAM and the memory nodes follow, so socket + 2 is the HBM
    // beside a socket: node 3 has node 1 as its initiator.
    shape.node_access[socket] = both(access({socket}, "100000\n", "80000\n", "90\n", "100\n"));
    shape.node_access[socket + 2] = both(access({socket}, "200000\n", "160000\n", "120\n", "130\n"));
  }
  shape.memory_tiers = {{4, "0-3\n"}};
  return shape;
}

MachineShape cxl_expander()
{
  MachineShape shape = one_socket(4, 64 * kGiB);
  shape.memory_nodes_kB = {128 * kGiB};
  shape.node_access[0] = both(access({0}, "100000\n", "80000\n", "90\n", "100\n"));
  // The initiator is node 0, as the expander's own node has no processors.
  shape.node_access[1] = both(access({0}, "30000\n", "25000\n", "250\n", "260\n"));
  shape.memory_tiers = {{4, "0\n"}, {22, "1\n"}};
  return shape;
}

MachineShape gpu_superchip()
{
  MachineShape shape = one_socket(8, 480 * kGiB);
  shape.memory_nodes_kB = {96 * kGiB};
  DeviceShape gpu;
  gpu.address = "0009:01:00.0";
  gpu.class_code = "0x030200\n";
  gpu.vendor = "0x10de\n";
  gpu.device = "0x2342\n";
  // The GPU's numa_node is what ties it to node 1. Both nodes share a tier and no access figures
  // are given, so neither tells them apart.
  gpu.numa_node = "1\n";
  gpu.names = {{"drm", "card0", ""}};
  shape.devices = {gpu};
  shape.memory_tiers = {{4, "0-1\n"}};
  return shape;
}

MachineShape pmem_dax()
{
  MachineShape shape = one_socket(4, 64 * kGiB);
  shape.memory_nodes_kB = {256 * kGiB};
  shape.memory_tiers = {{4, "0\n"}, {22, "1\n"}};
  // The last field is the target_node file, which places the region on node 1.
  shape.memory_regions = {{"dax", "dax0.0", "platform/ACPI0012:00/ndbus0/region0/dax0.0", "1\n"}};
  return shape;
}

} // namespace plix_test
