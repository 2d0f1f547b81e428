// The devices of a Linux machine: which PCI functions make one, their ids,
// locality and names, on described machines in memory and on disk, on this
// machine against its own files, and through a capture; and that a load
// without PLIX_FLAGS_IO_DEVICES reads none of their files.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device_machines.h"
#include "linux/sysfs.h"
#include "memory_sysfs.h"
#include "sysfs_fixture.h"
#include "tree_builder.h"

using plix_test::Context;
using plix_test::DeviceShape;
using plix_test::MachineShape;
using plix_test::MemorySysfs;
using plix_test::SysfsFixture;

namespace {

namespace fs = std::filesystem;

// The words are the second column of the expected texts below, so changing one means changing
// those strings too. The switch has no default, which lets a compiler that warns about unhandled
// enumerators point at a kind added later.
const char *kind_word(plix_device_kind_t kind)
{
  switch (kind) {
  case PLIX_DEVICE_GPU:
    return "GPU";
  case PLIX_DEVICE_NETWORK:
    return "Network";
  case PLIX_DEVICE_STORAGE:
    return "Storage";
  case PLIX_DEVICE_FABRIC:
    return "Fabric";
  case PLIX_DEVICE_ACCELERATOR:
    return "Accelerator";
  }
  // Reached only by a value that is none of the kinds above; the "?" then shows up as a mismatch
  // in the compared text.
  return "?";
}

// "0-15,20": the processors of a set as the kernel lists them.
std::string set_text(const plix_cpuset_t &set)
{
  // An empty set gives an empty text, which devices_text shows as {}.
  std::string text;
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++) {
    if (!plix_cpuset_isset(&set, cpu))
      continue;
    // Stretches the run as far as the next processors are also set. The bound is tested before the
    // set is asked, so last + 1 stays below PLIX_CPUSET_MAX_CPUS. With 0 to 3 and 20 set, the
    // first run ends at last = 3 and the second at last = 20, giving "0-3,20".
    unsigned last = cpu;
    while (last + 1 < PLIX_CPUSET_MAX_CPUS && plix_cpuset_isset(&set, last + 1))
      last++;
    text += (text.empty() ? "" : ",") + std::to_string(cpu) + (last > cpu ? "-" + std::to_string(last) : "");
    // Continues from the end of the run; the loop's own increment then steps past it. Without
    // this, 0 to 3 would come out as "0-3,1-3,2-3,3".
    cpu = last;
  }
  return text;
}

// One line per device, in the library's order: address, kind, class,
// vendor:device, node, processors, the object near it, names.
std::string devices_text(plix_topology_t topology)
{
  std::string out;
  const int nb = plix_get_nbdevices(topology);
  for (int i = 0; i < nb; i++) {
    struct plix_device_info d;
    // A device that cannot be fetched leaves a "?" line, so the comparison fails visibly and the
    // fields of d are not read.
    if (plix_get_device(topology, static_cast<unsigned>(i), &d) != 0) {
      out += "?\n";
      continue;
    }
    char line[256];
    // The address is printed as the kernel spells it, in lower-case hex padded to 4:2:2.1 digits,
    // which lets tests compare it with sysfs names. class_id has four digits, base class and
    // subclass: a class file of 0x030200 shows as 0302. The string set_text returns lives until
    // the call ends, so its c_str() is valid here.
    std::snprintf(line, sizeof line, "%04x:%02x:%02x.%x %s %04x %04x:%04x node %d {%s} %s#%u", d.pci_domain,
                  d.pci_bus, d.pci_device, d.pci_function, kind_word(d.kind), d.class_id, d.vendor_id,
                  d.device_id, d.numa_node, set_text(d.cpuset).c_str(), plix_obj_type_string(d.near->type),
                  d.near->logical_index);
    out += line;
    // Names are appended to the string and not to the fixed buffer, so their number and length do
    // not matter to line. A device without names ends right after its object.
    for (unsigned n = 0; n < d.nb_names; n++)
      out += std::string(" ") + d.names[n];
    out += '\n';
  }
  return out;
}

// Loads the tree in memory with flags; the paths read go to *reads.
std::string load_memory(MemorySysfs &memory, unsigned long flags, std::vector<std::string> *reads = nullptr)
{
  // Recording has to be on before the load, or the paths it reads would be missing from *reads.
  memory.record_reads();
  // The load reads the tree through this source by reference. It is declared before ctx and
  // therefore outlives it.
  plix_sysfs_source_s source = memory.source();
  Context ctx;
  plix_topology_set_flags(ctx, flags);
  // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and cannot be
  // used in a function that returns a string.
  EXPECT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
  EXPECT_TRUE(plix_test::loaded_consistently(ctx));
  if (reads)
    *reads = memory.reads();
  return devices_text(ctx);
}

// Builds a fresh tree for each call, so one load cannot see changes made for another. Tests that
// edit files build the MemorySysfs themselves and call load_memory.
std::string load_shape(const MachineShape &shape, unsigned long flags = PLIX_FLAGS_IO_DEVICES)
{
  MemorySysfs memory = MemorySysfs::from_shape(shape);
  return load_memory(memory, flags);
}

// Takes the ordinary load with the file system root moved to a directory, where load_memory hands
// the sysfs reader a source directly. Both end in devices_text, so their results can be compared
// as strings.
std::string load_root(const std::string &root, unsigned long flags = PLIX_FLAGS_IO_DEVICES)
{
  Context ctx;
  EXPECT_EQ(plix_topology_set_fsys_root(ctx, root.c_str()), 0);
  plix_topology_set_flags(ctx, flags);
  EXPECT_EQ(ctx.load(), 0);
  return devices_text(ctx);
}

const char kGpuNodeDevices[] = "0000:00:17.0 Storage 0106 8086:a182 node -1 {0-31} System#0 sda\n"
                               "0000:00:1f.6 Network 0200 8086:15bb node -1 {0-31} System#0 eth0\n"
                               "0000:1b:00.0 GPU 0302 10de:2330 node 0 {0-15} Socket#0 card0 renderD128\n"
                               "0000:1c:00.0 GPU 0302 10de:2330 node 0 {0-15} Socket#0 card2 renderD130\n"
                               "0000:1d:00.0 GPU 0302 10de:2330 node 0 {0-15} Socket#0 card4 renderD132\n"
                               "0000:1e:00.0 GPU 0302 10de:2330 node 0 {0-15} Socket#0 card6 renderD134\n"
                               "0000:3b:00.0 Fabric 0207 15b3:101b node 0 {0-15} Socket#0 ib0 mlx5_0\n"
                               "0000:3c:00.0 Fabric 0207 15b3:101b node 0 {0-15} Socket#0 ib1 mlx5_1\n"
                               "0000:5e:00.0 Storage 0108 144d:a80a node 0 {0-15} Socket#0 nvme0n1\n"
                               "0000:9b:00.0 GPU 0302 10de:2330 node 1 {16-31} Socket#1 card1 renderD129\n"
                               "0000:9c:00.0 GPU 0302 10de:2330 node 1 {16-31} Socket#1 card3 renderD131\n"
                               "0000:9d:00.0 GPU 0302 10de:2330 node 1 {16-31} Socket#1 card5 renderD133\n"
                               "0000:9e:00.0 GPU 0302 10de:2330 node 1 {16-31} Socket#1 card7 renderD135\n"
                               "0000:bb:00.0 Fabric 0207 15b3:101b node 1 {16-31} Socket#1 ib2 mlx5_2\n"
                               "0000:bc:00.0 Fabric 0207 15b3:101b node 1 {16-31} Socket#1 ib3 mlx5_3\n"
                               "0000:d8:00.0 Accelerator 1200 1da3:1020 node 1 {16-31} Socket#1\n";

// One described machine is loaded by three routes, which must agree to the letter: from memory,
// from files on disk through the root setting, and from those files copied back into memory.
TEST(Devices, GpuNodeInMemoryAndOnDisk)
{
  EXPECT_EQ(load_shape(plix_test::gpu_node()), kGpuNodeDevices);
  const SysfsFixture fixture(plix_test::gpu_node());
  EXPECT_EQ(load_root(fixture.root()), kGpuNodeDevices);
  // The tree read back from disk, links included, is the same tree.
  MemorySysfs copy = MemorySysfs::from_directory(fixture.root());
  EXPECT_EQ(load_memory(copy, PLIX_FLAGS_IO_DEVICES), kGpuNodeDevices);
}

// Checks both the result and the files touched. PLIX_FLAGS_PROCESSORS_ONLY wins over
// PLIX_FLAGS_IO_DEVICES when both are set, and PLIX_FLAGS_WHOLE_SYSTEM alone does not bring
// devices in.
TEST(Devices, OnlyWhenAskedFor)
{
  const MachineShape shape = plix_test::gpu_node();
  struct Case {
    unsigned long flags;
    bool devices;
  } cases[] = {
      {0, false},
      {PLIX_FLAGS_WHOLE_SYSTEM, false},
      {PLIX_FLAGS_IO_DEVICES | PLIX_FLAGS_PROCESSORS_ONLY, false},
      {PLIX_FLAGS_IO_DEVICES, true},
      {PLIX_FLAGS_IO_DEVICES | PLIX_FLAGS_WHOLE_SYSTEM, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    // A new tree for each case keeps the recorded paths to those of one load.
    MemorySysfs memory = MemorySysfs::from_shape(shape);
    std::vector<std::string> reads;
    const std::string text = load_memory(memory, c.flags, &reads);
    EXPECT_EQ(text, c.devices ? kGpuNodeDevices : "");
    bool device_files = false;
    for (const std::string &path : reads) {
      // The board's DMI files are read in every load.
      const bool device_file = path.starts_with("sys/bus/") ||
                               (path.starts_with("sys/class/") && !path.starts_with("sys/class/dmi/"));
      EXPECT_TRUE(c.devices || !device_file) << path;
      device_files = device_files || device_file;
    }
    // Checked in both directions: a load with devices must have read at least one such path.
    // Otherwise a wrong prefix above would let the cases without devices pass while testing
    // nothing.
    EXPECT_EQ(device_files, c.devices);
  }
}

TEST(Devices, SyntheticAndUnloadedTopologiesHaveNone)
{
  // Before any load the count is 0 and both lookups give -1, so a caller may ask without checking
  // first.
  Context unloaded;
  EXPECT_EQ(plix_get_nbdevices(unloaded), 0);
  struct plix_device_info info;
  EXPECT_EQ(plix_get_device(unloaded, 0, &info), -1);
  EXPECT_EQ(plix_get_device_by_name(unloaded, "eth0"), -1);
  Context synthetic;
  // The flag is set on purpose, so that the count of 0 comes from the topology being synthetic and
  // not from devices being left out.
  plix_topology_set_flags(synthetic, PLIX_FLAGS_IO_DEVICES);
  ASSERT_EQ(plix_topology_set_synthetic(synthetic, "2 2"), 0);
  ASSERT_EQ(synthetic.load(), 0);
  EXPECT_EQ(plix_get_nbdevices(synthetic), 0);
  EXPECT_EQ(plix_get_device_by_name(synthetic, "0000:00:00.0"), -1);
}

TEST(Devices, ByNameOrAddress)
{
  MemorySysfs memory = MemorySysfs::from_shape(plix_test::gpu_node());
  plix_sysfs_source_s source = memory.source();
  Context ctx;
  plix_topology_set_flags(ctx, PLIX_FLAGS_IO_DEVICES);
  ASSERT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
  // Each name of a device finds it, and so does its address in either letter case, without the
  // domain, or with extra leading zeros in the domain. The text must match whole: "card" and a
  // trailing x find nothing, nor do partitions and connectors such as sda1 and card3-DP-1. In
  // 0000:9c:20.0 the device number is 0x20, past the largest possible 0x1f.
  struct Case {
    const char *name;
    int index; // in kGpuNodeDevices
  } cases[] = {
      {"card3", 10},
      {"renderD131", 10},
      {"0000:9c:00.0", 10},
      {"9c:00.0", 10},
      {"0000:9C:00.0", 10},
      {"mlx5_2", 13},
      {"ib2", 13},
      {"nvme0n1", 8},
      {"sda", 0},
      {"eth0", 1},
      {"0000:d8:00.0", 15},
      {"nvme0n1p1", -1},
      {"sda1", -1},
      {"card3-DP-1", -1},
      {"0000:9c:00.1", -1},
      {"0000:5d:00.0", -1},
      {"0000:00:00.0", -1},
      {"0000:9c:00.0x", -1},
      {"00000:9c:00.0", 10},
      {"0001:9c:00.0", -1},
      {"9c:0.0", -1},
      {"", -1},
      {"card", -1},
      {"0000:9c:20.0", -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(plix_get_device_by_name(ctx, c.name), c.index) << c.name;
  EXPECT_EQ(plix_get_device_by_name(ctx, nullptr), -1);
  struct plix_device_info info;
  // The machine has 16 devices, so 16 is the first index past the end.
  EXPECT_EQ(plix_get_device(ctx, 16, &info), -1);
  EXPECT_EQ(plix_get_device(ctx, 0, nullptr), -1);
  // Fatal assertions here and on nb_names, because the lines after them read info and names[0],
  // which mean nothing if these fail.
  ASSERT_EQ(plix_get_device(ctx, 10, &info), 0);
  EXPECT_EQ(info.pci_bus, 0x9cu);
  ASSERT_EQ(info.nb_names, 2u);
  EXPECT_STREQ(info.names[0], "card3");
}

// Only the processors a cgroup allows are loaded: a device near none of
// them is near the whole tree that is left.
TEST(Devices, ProcessorsOutsideTheAllowedPart)
{
  // The job may use 8-15, which are all on the first socket. A device there has 0-15 cut down to
  // 8-15; one on the second socket has 16-31, of which nothing is left, and falls back to the
  // loaded tree, also 8-15.
  MachineShape shape = plix_test::gpu_node();
  shape.cgroup_version = 2;
  shape.cgroup_path = "/job";
  shape.cgroups = {{"job", "8-15", "0", ""}};
  std::istringstream lines(load_shape(shape));
  std::map<std::string, std::string> near; // address: set and object
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string address, kind, cls, ids, node_word, node, set, obj;
    // Splitting at blanks works because a set is printed without any: "{8-15}" is one word. Names
    // after the object are left unread.
    words >> address >> kind >> cls >> ids >> node_word >> node >> set >> obj;
    near[address] = set + " " + obj;
  }
  // An address missing from the text gives an empty string from the map's operator[], so a lost
  // device fails here too.
  EXPECT_EQ(near["0000:1b:00.0"], "{8-15} Socket#0");
  EXPECT_EQ(near["0000:9b:00.0"], "{8-15} Socket#0");
  EXPECT_EQ(near["0000:d8:00.0"], "{8-15} Socket#0");
  EXPECT_EQ(near["0000:00:17.0"], "{8-15} Socket#0");
  // The whole machine, with the flag that asks for it.
  std::string whole = load_shape(shape, PLIX_FLAGS_IO_DEVICES | PLIX_FLAGS_WHOLE_SYSTEM);
  EXPECT_EQ(whole, kGpuNodeDevices);
}

// One GPU on 4 processors, its files changed one at a time.
TEST(Devices, GarbageFilesLoseTheirOwnFact)
{
  // Two nodes of two processors each: node 1 has 2-3, the same as the GPU's own list. Cases that
  // fall back from the list to the node therefore still expect {2-3}.
  MachineShape base;
  base.cores = 4;
  base.numa_nodes = 2;
  DeviceShape gpu;
  gpu.address = "0000:3b:00.0";
  gpu.numa_node = "1\n";
  gpu.local_cpulist = "2-3\n";
  gpu.names = {{"drm", "card0", ""}};
  base.devices = {gpu};
  const std::string dir = "sys/devices/pci0000:3b/0000:3b:00.0/";
  // As many digits as PLIX_SYSFS_FILE_MAX, for a file that is too large to be read whole.
  const std::string huge(PLIX_SYSFS_FILE_MAX, '1');
  // Only the class decides whether there is a device at all; a bad id becomes 0000 and a bad node
  // -1, and the rest stays. The list outranks the node: "1-2" spans both nodes and gives Socket#0,
  // though numa_node says 1. A missing or garbled list falls back to the node's processors, while
  // a readable one that names no loaded processor gives the whole tree. Since "" removes a file,
  // an empty file is written as "\n".
  struct Case {
    const char *what;
    std::string file, text; // "" text removes the file
    std::string expected;
  } cases[] = {
      {"as written", "", "", "0000:3b:00.0 GPU 0302 10de:2330 node 1 {2-3} NUMANode#1 card0\n"},
      {"no class", "class", "", ""},
      {"garbage class", "class", "display\n", ""},
      {"class of nine digits", "class", "0x1030200\n", ""},
      {"class past 24 bits", "class", "0x123030200\n", ""},
      {"class too large to read", "class", huge, ""},
      {"a bridge", "class", "0x060400\n", ""},
      {"a host bridge", "class", "0x060000\n", ""},
      {"an unclassified function", "class", "0xff0000\n", ""},
      {"class without 0x", "class", "030000\n",
       "0000:3b:00.0 GPU 0300 10de:2330 node 1 {2-3} NUMANode#1 card0\n"},
      {"garbage vendor", "vendor", "0xnvidia\n",
       "0000:3b:00.0 GPU 0302 0000:2330 node 1 {2-3} NUMANode#1 card0\n"},
      {"vendor past 16 bits", "vendor", "0x110de\n",
       "0000:3b:00.0 GPU 0302 0000:2330 node 1 {2-3} NUMANode#1 card0\n"},
      {"no device id", "device", "", "0000:3b:00.0 GPU 0302 10de:0000 node 1 {2-3} NUMANode#1 card0\n"},
      {"empty device id", "device", "\n", "0000:3b:00.0 GPU 0302 10de:0000 node 1 {2-3} NUMANode#1 card0\n"},
      {"garbage node, the list stays", "numa_node", "one\n",
       "0000:3b:00.0 GPU 0302 10de:2330 node -1 {2-3} NUMANode#1 card0\n"},
      {"negative node", "numa_node", "-7\n",
       "0000:3b:00.0 GPU 0302 10de:2330 node -1 {2-3} NUMANode#1 card0\n"},
      {"huge node", "numa_node", "99999999999999999999\n",
       "0000:3b:00.0 GPU 0302 10de:2330 node -1 {2-3} NUMANode#1 card0\n"},
      {"no list: the node's processors", "local_cpulist", "",
       "0000:3b:00.0 GPU 0302 10de:2330 node 1 {2-3} NUMANode#1 card0\n"},
      {"garbage list: the node's processors", "local_cpulist", "3-2\n",
       "0000:3b:00.0 GPU 0302 10de:2330 node 1 {2-3} NUMANode#1 card0\n"},
      {"a list that spans the nodes", "local_cpulist", "1-2\n",
       "0000:3b:00.0 GPU 0302 10de:2330 node 1 {1-2} Socket#0 card0\n"},
      {"an empty list: the whole tree", "local_cpulist", "\n",
       "0000:3b:00.0 GPU 0302 10de:2330 node 1 {0-3} Socket#0 card0\n"},
      {"processors that are not there: the whole tree", "local_cpulist", "8-11,2000\n",
       "0000:3b:00.0 GPU 0302 10de:2330 node 1 {0-3} Socket#0 card0\n"},
      {"one processor", "local_cpulist", "0\n", "0000:3b:00.0 GPU 0302 10de:2330 node 1 {0} Proc#0 card0\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MemorySysfs memory = MemorySysfs::from_shape(base);
    // An empty file name, as in the first case, leaves the tree as it was built.
    if (!c.file.empty() && c.text.empty())
      memory.remove(dir + c.file);
    else if (!c.file.empty())
      memory.write(dir + c.file, c.text);
    EXPECT_EQ(load_memory(memory, PLIX_FLAGS_IO_DEVICES), c.expected);
  }
  // A node without its list, and with no node, or one the tree lacks: the whole tree.
  for (const char *node : {"-1\n", "5\n"}) {
    MemorySysfs memory = MemorySysfs::from_shape(base);
    memory.remove(dir + "local_cpulist");
    memory.write(dir + "numa_node", node);
    // The node is reported as the file gives it, even 5 on a machine with nodes 0 and 1; only the
    // processors fall back to the whole tree, {0-3}.
    EXPECT_EQ(load_memory(memory, PLIX_FLAGS_IO_DEVICES),
              std::string("0000:3b:00.0 GPU 0302 10de:2330 node ") + (node[0] == '5' ? "5" : "-1") +
                  " {0-3} Socket#0 card0\n");
  }
}

// Names in the listings that are no address, addresses spelt twice, and
// links that go round, lead nowhere or take detours.
TEST(Devices, HostileListingsAndLinks)
{
  MachineShape shape;
  shape.cores = 2;
  DeviceShape nic;
  nic.address = "0000:0a:00.0";
  nic.class_code = "0x020000\n";
  nic.local_cpulist = "0-1\n";
  // Copied after the class and list are set, so the two functions differ only in their address.
  DeviceShape other = nic;
  other.address = "0000:0b:00.0";
  shape.devices = {nic, other};
  MemorySysfs memory = MemorySysfs::from_shape(shape);
  // Entries of sys/bus/pci/devices that are no address, or no function.
  for (const char *name : {"garbage", "0000:0a:00", "0000:0a:00.0.1", "0000:0a:00.8", "000:0a:00.0",
                           "0000:0a:40.0", "0000:a:00.0", "123456789:0a:00.0", "0000:0g:00.0"}) {
    // Each false entry gets a valid network class and list, so its name alone must keep it out.
    // Some names have the wrong shape, others a number out of range: function 8 where 7 is the
    // last, or device 0x40 where 0x1f is.
    memory.write(std::string("sys/bus/pci/devices/") + name + "/class", "0x020000\n");
    memory.write(std::string("sys/bus/pci/devices/") + name + "/local_cpulist", "0\n");
  }
  // The same function by its address in capitals: one device.
  memory.link("sys/bus/pci/devices/0000:0A:00.0", "../../../devices/pci0000:0a/0000:0a:00.0");
  // The target is the text of the link itself, so a relative one starts from sys/class/net:
  // "../../devices" leads to sys/devices.
  struct Name {
    std::string name, target;
  };
  std::vector<Name> links = {
      {"eth0", "../../devices/pci0000:0a/0000:0a:00.0/net/eth0"},
      // Through another link first, and absolute from the root.
      {"eth1", "eth1-alias"},
      {"eth1-alias", "/sys/devices/pci0000:0a/0000:0a:00.0/virtio3/net/eth1"},
      // Going round, alone and in pairs; dangling; outside any function; above the root.
      {"self", "self"},
      {"ping", "pong"},
      {"pong", "ping"},
      {"nowhere", "../../nowhere/at/all"},
      {"lo", "../../devices/virtual/net/lo"},
      {"up", "../../../../../../../../.."},
      // Below a name of the class: part of that one.
      {"eth0.sub", "../../devices/pci0000:0a/0000:0a:00.0/net/eth0/eth0.sub"},
      // An address that is no device of ours, nearer than one that is.
      {"stranger", "../../devices/pci0000:0a/0000:0a:00.0/0000:0c:00.0/net/stranger"},
  };
  // More names than a device keeps: the first ones in name order stay.
  for (int i = 0; i < 10; i++)
    links.push_back(
        {"n" + std::to_string(i), "../../devices/pci0000:0a/0000:0a:00.0/net/n" + std::to_string(i)});
  // A chain of ten links to the other function: the eight nearest its end are followed.
  for (int i = 0; i < 10; i++)
    links.push_back({"z" + std::to_string(i),
                     i < 9 ? "z" + std::to_string(i + 1) : "../../devices/pci0000:0b/0000:0b:00.0/net/z"});
  for (const Name &l : links)
    memory.link("sys/class/net/" + l.name, l.target);
  // An older layout: a directory with a device link.
  memory.link("sys/class/net/old0/device", "../../../devices/pci0000:0a/0000:0a:00.0");
  // The first function keeps eight names, eth0 to n4 in name order, so n5 to n9 and old0 are
  // dropped. On the second, z2 reaches the function over exactly eight links (z2 to z9); z1 would
  // need nine and z0 ten, so both are left out.
  EXPECT_EQ(load_memory(memory, PLIX_FLAGS_IO_DEVICES),
            "0000:0a:00.0 Network 0200 10de:2330 node -1 {0-1} Socket#0 eth0 eth1 eth1-alias n0 n1 n2 n3 n4\n"
            "0000:0b:00.0 Network 0200 10de:2330 node -1 {0-1} Socket#0 z2 z3 z4 z5 z6 z7 z8 z9\n");
  // In the load above old0 sorted behind the eight names kept, so it could not show. With the
  // other entries gone, the device links of the older layout are tested by themselves.
  memory.remove("sys/class/net");
  for (const char *old : {"old0", "old1"})
    memory.link(std::string("sys/class/net/") + old + "/device", "../../../devices/pci0000:0a/0000:0a:00.0");
  EXPECT_EQ(load_memory(memory, PLIX_FLAGS_IO_DEVICES),
            "0000:0a:00.0 Network 0200 10de:2330 node -1 {0-1} Socket#0 old0 old1\n"
            "0000:0b:00.0 Network 0200 10de:2330 node -1 {0-1} Socket#0\n");
}

TEST(Devices, ManyDevices)
{
  // The devices fill 128 buses of 32 devices each, so device i is expected at bus i / 32, device i
  // % 32.
  const unsigned n = 4096;
  MemorySysfs memory = MemorySysfs::from_shape(plix_test::many_devices(n));
  plix_sysfs_source_s source = memory.source();
  Context ctx;
  plix_topology_set_flags(ctx, PLIX_FLAGS_IO_DEVICES);
  ASSERT_EQ(ctx.load_with([&](plix_topology_t t) { plix_linux_look_sysfs(t, &source); }), 0);
  ASSERT_EQ(plix_get_nbdevices(ctx), static_cast<int>(n));
  // The first two, the two on either side of a bus boundary (31 is bus 0 device 31, 32 is bus 1
  // device 0), and the last, bus 127 device 31.
  for (unsigned i : {0u, 1u, 31u, 32u, 4095u}) {
    const std::string name = "card" + std::to_string(i);
    EXPECT_EQ(plix_get_device_by_name(ctx, name.c_str()), static_cast<int>(i)) << name;
    struct plix_device_info info;
    ASSERT_EQ(plix_get_device(ctx, i, &info), 0);
    EXPECT_EQ(info.pci_bus * 32 + info.pci_device, i);
    ASSERT_EQ(info.nb_names, 1u);
    EXPECT_EQ(info.names[0], name);
  }
  // Reading them opened one directory handle at a time and left none open.
  EXPECT_EQ(memory.open_handles(), 0u);
}

// What /sys/bus/pci/devices says of a function, read here apart from the library.
struct RealFunction {
  // The names are a set because directories are read in no fixed order; the comparison ignores
  // order on both sides.
  std::string address;
  unsigned class_id = 0, vendor = 0, device = 0;
  int node = -1;
  std::set<std::string> names;
};

// strtoul in base 16 accepts the 0x the kernel writes. A file that cannot be opened leaves the
// text empty and gives 0, which made_device refuses when it is the class.
unsigned hex_file(const fs::path &path)
{
  std::ifstream in(path);
  std::string text;
  in >> text;
  return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 16));
}

// Takes the 24-bit code from the class file: base class, subclass and interface, one byte each.
// 0x030200 splits into cls 0x03 and sub 0x02 and is accepted; the bridge 0x060400 is not. Classes
// 0x0c and 0x0b count only with the one subclass named. This repeats the library's choice of
// devices and must change along with it.
bool made_device(unsigned class_code)
{
  const unsigned cls = class_code >> 16, sub = (class_code >> 8) & 0xff;
  return cls == 0x01 || cls == 0x02 || cls == 0x03 || cls == 0x12 || (cls == 0x0c && sub == 0x06) ||
         (cls == 0x0b && sub == 0x40);
}

TEST(Devices, ThisMachine)
{
  const fs::path bus = "/sys/bus/pci/devices";
  std::error_code error;
  if (!fs::is_directory(bus, error))
    GTEST_SKIP() << "this machine shows no PCI bus";
  // Keyed by address, so walking the map gives text order. For addresses of equal width in
  // lower-case hex that is also numeric order, the order in which the library numbers its devices.
  std::map<std::string, RealFunction> expected;
  for (const auto &entry : fs::directory_iterator(bus)) {
    RealFunction f;
    f.address = entry.path().filename().string();
    const unsigned class_code = hex_file(entry.path() / "class");
    if (!made_device(class_code))
      continue;
    // Drops the interface byte, as the library's class_id does: 0x020000 becomes 0x0200.
    f.class_id = class_code >> 8;
    f.vendor = hex_file(entry.path() / "vendor");
    f.device = hex_file(entry.path() / "device");
    std::ifstream node(entry.path() / "numa_node");
    // If the file is missing, the read leaves f.node at its initial -1, the value for no node.
    node >> f.node;
    expected[f.address] = f;
  }
  // The names: what each class entry's link leads below.
  for (const char *cls : {"net", "block", "drm", "infiniband"}) {
    const fs::path dir = fs::path("/sys/class") / cls;
    if (!fs::is_directory(dir, error))
      continue;
    for (const auto &entry : fs::directory_iterator(dir)) {
      // A partition's directory holds a file named partition. Partitions are not names of the
      // disk's device, just as sda1 finds nothing in ByNameOrAddress.
      if (std::string(cls) == "block" && fs::exists(entry.path() / "partition"))
        continue;
      // Follows every link to the real path. On an error the result is empty and matches no
      // address below.
      const std::string target = fs::canonical(entry.path(), error).string();
      for (auto &[address, f] : expected)
        if (target.find("/" + address + "/") != std::string::npos)
          f.names.insert(entry.path().filename().string());
    }
  }
  Context ctx;
  plix_topology_set_flags(ctx, PLIX_FLAGS_IO_DEVICES);
  ASSERT_EQ(plix_topology_set_fsys_root(ctx, "/"), 0);
  ASSERT_EQ(ctx.load(), 0);
  // Fatal, because the loop below moves through expected and the library's devices in step and
  // would run past the end of the map if the counts differed.
  ASSERT_EQ(plix_get_nbdevices(ctx), static_cast<int>(expected.size()));
  auto it = expected.begin();
  for (int i = 0; i < plix_get_nbdevices(ctx); i++, it++) {
    struct plix_device_info d;
    ASSERT_EQ(plix_get_device(ctx, static_cast<unsigned>(i), &d), 0);
    const RealFunction &f = it->second;
    char address[32];
    std::snprintf(address, sizeof address, "%04x:%02x:%02x.%x", d.pci_domain, d.pci_bus, d.pci_device,
                  d.pci_function);
    EXPECT_EQ(address, f.address);
    EXPECT_EQ(d.class_id, f.class_id) << address;
    EXPECT_EQ(d.vendor_id, f.vendor) << address;
    EXPECT_EQ(d.device_id, f.device) << address;
    EXPECT_EQ(d.numa_node, f.node) << address;
    EXPECT_EQ(std::set<std::string>(d.names, d.names + d.nb_names), f.names) << address;
    // Holds whatever this machine allows the process, since a device's processors are cut down to
    // those that were loaded.
    EXPECT_TRUE(plix_cpuset_isincluded(&d.cpuset, &plix_get_top_obj(ctx)->cpuset));
  }
  // The virtio devices this machine is known to have, when it has them.
  for (const char *name : {"eth0", "vda"}) {
    if (!fs::exists(fs::path(std::string("/sys/class/") + (name[0] == 'e' ? "net/" : "block/") + name)))
      continue;
    // The index depends on the machine, so only being found is checked.
    EXPECT_GE(plix_get_device_by_name(ctx, name), 0) << name;
  }
}

} // namespace

#endif // _WIN32
