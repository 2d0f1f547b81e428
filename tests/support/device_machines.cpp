/*
 * Builds machine descriptions in memory: a two-socket node with GPUs, adapters, disks and bridges,
 * and a one-socket machine with any number of GPUs. Each device is filled in as a DeviceShape and
 * appended to the shape's device list, with its address, bridges, locality and names. Locality
 * strings end in a newline, like the other attribute texts set here.
 */
#include "device_machines.h"

#include <cstdio>
#include <set>

namespace plix_test {

std::string pci_address(unsigned domain, unsigned bus, unsigned device, unsigned function)
{
  char text[32];
  std::snprintf(text, sizeof text, "%04x:%02x:%02x.%x", domain, bus, device, function);
  return text;
}

namespace {

// Half-open: end is left out, so range(0, 16) holds 0 to 15, and equal bounds give an empty set.
std::set<unsigned> range(unsigned first, unsigned end)
{
  std::set<unsigned> cpus;
  for (unsigned cpu = first; cpu < end; cpu++)
    cpus.insert(cpu);
  return cpus;
}

} // namespace

MachineShape gpu_node(unsigned cores, unsigned threads)
{
  MachineShape shape;
  shape.sockets = 2;
  shape.cores = cores;
  shape.threads = threads;
  shape.numa_nodes = 2;
  // Socket 1's processors follow directly after socket 0's. With 8 cores of 2 threads, per_socket
  // is 16 and the ranges start at 0 and 16.
  const unsigned per_socket = cores * threads;
  const std::string local[2] = {kernel_list(range(0, per_socket)) + "\n",
                                kernel_list(range(per_socket, 2 * per_socket)) + "\n"};
  const std::string node[2] = {"0\n", "1\n"};
  // Takes the shape by value, so a bridge passed in stays intact here and its address can still be
  // put into the bridges of the devices behind it.
  auto add = [&shape](DeviceShape d) { shape.devices.push_back(std::move(d)); };
  DeviceShape host;
  host.address = "0000:00:00.0";
  host.class_code = "0x060000\n";
  host.vendor = "0x8086\n";
  host.device = "0x09a2\n";
  add(host);
  for (unsigned s = 0; s < 2; s++) {
    // The socket's bus numbers derive from base: 0x18 puts the bridge on bus 0x17 and the GPUs on
    // 0x1b to 0x1e; 0x98 gives 0x97 and 0x9b to 0x9e.
    const unsigned base = s ? 0x98 : 0x18;
    DeviceShape bridge;
    bridge.address = pci_address(0, base - 1, 0, 0);
    bridge.class_code = "0x060400\n";
    bridge.vendor = "0x1000\n";
    bridge.device = "0xc010\n";
    bridge.numa_node = node[s];
    bridge.local_cpulist = local[s];
    add(bridge);
    for (unsigned g = 0; g < 4; g++) {
      DeviceShape gpu;
      gpu.address = pci_address(0, base + 3 + g, 0, 0);
      gpu.bridges = {bridge.address};
      gpu.class_code = "0x030200\n";
      gpu.numa_node = node[s];
      gpu.local_cpulist = local[s];
      // Even cards land on socket 0 and odd ones on socket 1, so card order differs from bus
      // order: g = 1 gives card2 on 1c and card3 on 9c.
      const unsigned card = 2 * g + s;
      gpu.names = {{"drm", "card" + std::to_string(card), ""},
                   {"drm", "renderD" + std::to_string(128 + card), ""},
                   {"drm", "card" + std::to_string(card) + "-DP-1",
                    "drm/card" + std::to_string(card) + "/card" + std::to_string(card) + "-DP-1"}};
      add(gpu);
    }
    for (unsigned a = 0; a < 2; a++) {
      DeviceShape hca;
      hca.address = pci_address(0, (s ? 0xbb : 0x3b) + a, 0, 0);
      hca.class_code = "0x020700\n";
      hca.vendor = "0x15b3\n";
      hca.device = "0x101b\n";
      hca.numa_node = node[s];
      hca.local_cpulist = local[s];
      // Unlike the cards, adapters are numbered socket by socket: 0 and 1 on socket 0, 2 and 3 on
      // socket 1.
      const std::string i = std::to_string(2 * s + a);
      hca.names = {{"net", "ib" + i, ""}, {"infiniband", "mlx5_" + i, ""}};
      add(hca);
    }
  }
  DeviceShape nvme_bridge;
  nvme_bridge.address = "0000:5d:00.0";
  nvme_bridge.class_code = "0x060400\n";
  nvme_bridge.vendor = "0x8086\n";
  nvme_bridge.device = "0x347a\n";
  add(nvme_bridge);
  DeviceShape nvme;
  nvme.address = "0000:5e:00.0";
  nvme.bridges = {nvme_bridge.address};
  nvme.class_code = "0x010802\n";
  nvme.vendor = "0x144d\n";
  nvme.device = "0xa80a\n";
  nvme.numa_node = "0\n";
  nvme.local_cpulist = local[0];
  nvme.names = {{"block", "nvme0n1", "nvme/nvme0/nvme0n1"},
                {"block", "nvme0n1p1", "nvme/nvme0/nvme0n1/nvme0n1p1"}};
  add(nvme);
  DeviceShape sata;
  sata.address = "0000:00:17.0";
  sata.class_code = "0x010601\n";
  sata.vendor = "0x8086\n";
  sata.device = "0xa182\n";
  sata.names = {{"block", "sda", "ata1/host0/target0:0:0/0:0:0:0/block/sda"},
                {"block", "sda1", "ata1/host0/target0:0:0/0:0:0:0/block/sda/sda1"}};
  add(sata);
  DeviceShape accelerator;
  accelerator.address = "0000:d8:00.0";
  accelerator.class_code = "0x120000\n";
  accelerator.vendor = "0x1da3\n";
  accelerator.device = "0x1020\n";
  accelerator.numa_node = "1\n";
  add(accelerator);
  DeviceShape nic;
  nic.address = "0000:00:1f.6";
  nic.class_code = "0x020000\n";
  nic.vendor = "0x8086\n";
  nic.device = "0x15bb\n";
  nic.names = {{"net", "eth0", ""}};
  add(nic);
  return shape;
}

MachineShape many_devices(unsigned n)
{
  MachineShape shape;
  shape.cores = 4;
  for (unsigned i = 0; i < n; i++) {
    DeviceShape gpu;
    // The low 5 bits of i are the device, the next 8 the bus and the rest the domain, which keeps
    // addresses distinct: i = 33 gives 0000:01:01.0, and i = 8192 is the first in domain 1.
    gpu.address = pci_address(i >> 13, (i >> 5) & 0xff, i & 0x1f, 0);
    gpu.numa_node = "-1\n";
    gpu.local_cpulist = "0-3\n";
    gpu.names = {{"drm", "card" + std::to_string(i), ""}};
    shape.devices.push_back(std::move(gpu));
  }
  return shape;
}

} // namespace plix_test
