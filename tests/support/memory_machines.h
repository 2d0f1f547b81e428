// Machines with memory of several kinds, built like the kernel's files
// (links included), shared by the discovery's and the tools' tests and the
// fuzz seeds.
#pragma once

#include "sysfs_fixture.h"

namespace plix_test {

// Two sockets of 4 cores (socket 0: processors 0-3, socket 1: 4-7), a DRAM
// node each (0 and 1, 64 GiB), and beside each socket a node of flat-mode
// HBM without processors (2 for socket 0, 3 for socket 1, 16 GiB) whose
// best initiator is its socket's node. Through access0 and access1 alike:
// DRAM 100000 MB/s read, 80000 write, 90 ns read, 100 write; HBM twice the
// read bandwidth (200000, 160000 write) at 120 ns read, 130 write. Every node
// in memory tier 4.
MachineShape hbm_two_sockets();

// One socket of 4 cores, its DRAM node 0 (64 GiB, tier 4, 100000 MB/s and
// 90 ns for itself) and a CXL expander, node 1 without processors (128 GiB,
// tier 22), of 30000 MB/s read and 250 ns read, 260 write for node 0. No
// CXL region names it: its tier tells.
MachineShape cxl_expander();

// A CPU+GPU superchip: one socket of 8 cores, node 0 its memory (480 GiB),
// and the GPU's memory, node 1 without processors (96 GiB), which the GPU
// 0009:01:00.0 names as its numa_node. Both in tier 4.
MachineShape gpu_superchip();

// One socket of 4 cores, node 0 its DRAM, and persistent memory on node 1
// without processors (256 GiB, tier 22) behind dax0.0, a dax device below
// the nd bus's region0, whose target_node is 1.
MachineShape pmem_dax();

} // namespace plix_test
