// Machines with devices, shared by the discovery's and the tools' tests, the
// fuzz seeds and the benchmarks.
#pragma once

#include <string>

#include "sysfs_fixture.h"

namespace plix_test {

// Two sockets of 8 cores of 2 threads (socket 0: processors 0-15, socket 1:
// 16-31; or of `cores` cores of `threads` threads, the lists below then
// being each socket's), a NUMA node each, and beside them:
//   8 GPUs behind switches, 4 per socket, each with numa_node and
//     local_cpulist: 0000:1b..1e:00.0 on socket 0, 0000:9b..9e:00.0 on
//     socket 1; the drm names interleave the sockets: card0 renderD128 on
//     1b, card1 renderD129 on 9b, card2 on 1c, card3 on 9c, ...
//   4 InfiniBand adapters (class 0x0207) named ib<i> and mlx5_<i>:
//     0000:3b:00.0 and 0000:3c:00.0 on socket 0, 0000:bb:00.0 and
//     0000:bc:00.0 on socket 1
//   an NVMe disk behind a bridge, 0000:5e:00.0, nvme0n1 with its
//     partition nvme0n1p1, numa_node 0 and local_cpulist 0-15
//   a SATA controller 0000:00:17.0 with sda, numa_node -1, no local_cpulist
//   a processing accelerator 0000:d8:00.0, numa_node 1 only
//   a network function 0000:00:1f.6 with eth0, behind nothing
//   the host bridge 0000:00:00.0 and the bridges, which make no device
MachineShape gpu_node(unsigned cores = 8, unsigned threads = 2);

// n GPUs (class 0x0302), one per bus and device of domain 0, each named
// card<i>, on a one-socket machine of 4 processors.
MachineShape many_devices(unsigned n);

// "0000:3b:00.0" of domain, bus, device and function.
std::string pci_address(unsigned domain, unsigned bus, unsigned device, unsigned function);

} // namespace plix_test
