// The tools near devices: plixmask's dev: locations, plixbind's locations
// and --rank over a kind of device, plixdistrib --at a kind, on a described
// node of GPUs and adapters and on this machine's own devices.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <sched.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <topology.h>
#include <topology/cpuset.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device_machines.h"
#include "sysfs_fixture.h"
#include "tool_environment.h"

using plix_test::ProgramResult;
using plix_test::run_tool_in;

namespace {

namespace fs = std::filesystem;

TEST(DeviceTools, PlixmaskOnTheGpuNode)
{
  const plix_test::SysfsFixture fixture(plix_test::gpu_node());
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      // card3 is the second GPU of socket 1; renderD128 the first of socket 0.
      {{"dev:card3"}, "ffff0000\n"},
      {{"dev:renderD128"}, "0000ffff\n"},
      {{"dev:0000:9c:00.0"}, "ffff0000\n"},
      {{"dev:9c:00.0"}, "ffff0000\n"},
      {{"DEV:mlx5_2"}, "ffff0000\n"},
      // The first core, and the first processor of the third core, near an adapter.
      {{"dev:mlx5_0.core:0"}, "00000003\n"},
      {{"dev:mlx5_3.core:2.proc:0"}, "00100000\n"},
      {{"dev:0000:bb:00.0.core:0-1"}, "000f0000\n"},
      // A chain past the device's processors selects nothing.
      {{"dev:card0.core:8"}, "0\n"},
      {{"dev:eth0", "~dev:card1"}, "0000ffff\n"},
      {{"dev:nvme0n1", "--proclist"}, "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n"},
      {{"dev:d8:00.0", "--nodelist"}, "1\n"},
      // A partition, a connector, a bridge, and a name of nothing select nothing.
      {{"dev:nvme0n1p1"}, "0\n"},
      {{"dev:card3-DP-1"}, "0\n"},
      {{"dev:0000:5d:00.0"}, "0\n"},
      {{"dev:"}, "0\n"},
      {{"dev:card3.", "0x1"}, "00000001\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = {"--fsys-root", fixture.root()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramResult r = run_tool_in("plixmask", args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  ProgramResult verbose =
      run_tool_in("plixmask", {"--fsys-root", fixture.root(), "-v", "dev:card3", "dev:nothing.core:0"});
  EXPECT_EQ(verbose.out, "device card3 near cpuset ffff0000\nffff0000\n");
  EXPECT_EQ(verbose.err, "adding ffff0000 to 0\nignoring unknown device nothing.core:0\n");
}

// Whether running the tool opens the devices' directories below root, as
// the kernel tells watchers of them.
bool opens_devices(const std::string &root, const std::string &name, const std::vector<std::string> &args,
                   const std::vector<std::pair<std::string, std::string>> &env = {})
{
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(fd, 0);
  for (const char *dir : {"/sys/bus/pci/devices", "/sys/class/drm", "/sys/class/net"})
    EXPECT_GE(inotify_add_watch(fd, (root + dir).c_str(), IN_OPEN), 0) << dir;
  run_tool_in(name, args, root, env);
  char events[4096];
  const bool opened = read(fd, events, sizeof events) > 0;
  close(fd);
  return opened;
}

// The tools that bind read the devices only for a dev: location or a kind
// of device; plixinfo always does.
TEST(DeviceTools, DevicesReadOnlyWhenNeeded)
{
  const plix_test::SysfsFixture fixture(plix_test::gpu_node(1, 1));
  const std::vector<std::pair<std::string, std::string>> rank = {{"PLIX_LOCAL_RANK", "0"},
                                                                 {"PLIX_LOCAL_SIZE", "2"}};
  const struct {
    const char *tool;
    std::vector<std::string> args;
    bool devices;
  } cases[] = {
      {"plixmask", {"socket:1"}, false},
      {"plixmask", {"0x1"}, false},
      {"plixmask", {"dev:card3"}, true},
      {"plixmask", {"~dev:card3", "socket:0"}, true},
      {"plixbind", {"socket:1", "--", "true"}, false},
      {"plixbind", {"0x1", "--", "true"}, false},
      {"plixbind", {"dev:card3", "--", "true"}, true},
      {"plixbind", {"--rank", "socket", "--", "true"}, false},
      {"plixbind", {"--rank", "gpu", "--", "true"}, true},
      {"plixdistrib", {"--at", "core", "4"}, false},
      {"plixdistrib", {"4"}, false},
      {"plixdistrib", {"--at", "network", "4"}, true},
      {"plixinfo", {}, true},
  };
  for (const auto &c : cases) {
    std::string line = c.tool;
    for (const std::string &arg : c.args)
      line += " " + arg;
    SCOPED_TRACE(line);
    EXPECT_EQ(opens_devices(fixture.root(), c.tool, c.args, rank), c.devices);
  }
}

// Processors this test may bind to.
bool usable(unsigned cpu)
{
  cpu_set_t mask;
  CPU_ZERO(&mask);
  return sched_getaffinity(0, sizeof(mask), &mask) == 0 && CPU_ISSET(cpu, &mask);
}

const std::vector<std::string> kGrep = {"--", "grep", "Cpus_allowed_list", "/proc/self/status"};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// plixbind on the tree below PLIX_FSYS_ROOT binds on this machine: a node
// of one processor a socket (0 and 1), whose GPUs are 4 near each, lets the
// command show where each location put it.
TEST(DeviceTools, PlixbindLocationsOnTheGpuNode)
{
  if (!usable(0) || !usable(1))
    GTEST_SKIP() << "processors 0 and 1 are not both available";
  const plix_test::SysfsFixture fixture(plix_test::gpu_node(1, 1));
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"dev:card3"}, 0, "Cpus_allowed_list:\t1\n", ""},
      {{"dev:0000:1b:00.0"}, 0, "Cpus_allowed_list:\t0\n", ""},
      {{"dev:mlx5_2.core:0"}, 0, "Cpus_allowed_list:\t1\n", ""},
      {{"socket:1"}, 0, "Cpus_allowed_list:\t1\n", ""},
      {{"socket:0-1"}, 0, "Cpus_allowed_list:\t0-1\n", ""},
      {{"-v", "dev:eth0", "--single"}, 0, "Cpus_allowed_list:\t0\n", "Will bind on cpu set 00000003\n"},
      // A CPU-set string is what it always was.
      {{"0x2"}, 0, "Cpus_allowed_list:\t1\n", ""},
      // Locations that select nothing start no command.
      {{"dev:nothing"}, 1, "", "plixbind: dev:nothing selects no processor\n"},
      {{"socket:7"}, 1, "", "plixbind: socket:7 selects no processor\n"},
      {{"dev:card1", "core:0"}, 1, "", "more than one cpuset\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.back());
    ProgramResult r = run_tool_in("plixbind", concat(c.args, kGrep), fixture.root());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (c.err.starts_with("more"))
      EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    else
      EXPECT_EQ(r.err, c.err);
  }
}

// One rank per GPU: rank r of n near GPU r mod 8 in PCI address order, the
// first four near socket 0, the others near socket 1; the shares are those
// of plixdistrib --at gpu.
TEST(DeviceTools, RankPerDevice)
{
  if (!usable(0) || !usable(1))
    GTEST_SKIP() << "processors 0 and 1 are not both available";
  const plix_test::SysfsFixture fixture(plix_test::gpu_node(1, 1));
  ProgramResult shares = run_tool_in("plixdistrib", {"--at", "gpu", "10"}, fixture.root());
  ASSERT_EQ(shares.status, 0) << shares.err;
  EXPECT_EQ(shares.out, "00000001\n00000001\n00000001\n00000001\n00000002\n00000002\n00000002\n00000002\n"
                        "00000001\n00000001\n");
  for (int rank = 0; rank < 10; rank++) {
    SCOPED_TRACE(rank);
    ProgramResult r = run_tool_in("plixbind", concat({"--rank", "gpu"}, kGrep), fixture.root(),
                                  {{"PLIX_LOCAL_RANK", std::to_string(rank)}, {"PLIX_LOCAL_SIZE", "10"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("Cpus_allowed_list:\t") + (rank % 8 < 4 ? "0" : "1") + "\n");
    EXPECT_EQ(r.err, "");
  }
  // The sixth of eight, and what -v says of it.
  ProgramResult sixth = run_tool_in("plixbind", concat({"-v", "--rank", "gpu"}, kGrep), fixture.root(),
                                    {{"PLIX_LOCAL_RANK", "5"}, {"PLIX_LOCAL_SIZE", "8"}});
  EXPECT_EQ(sixth.out, "Cpus_allowed_list:\t1\n");
  EXPECT_EQ(sixth.err, "PLIX_LOCAL_RANK: local rank 5 of 8 at gpu, cpu set 00000002\n");
  // Two ranks per adapter share it; a kind the node lacks is refused.
  ProgramResult fabric = run_tool_in("plixbind", concat({"-v", "--rank", "fabric"}, kGrep), fixture.root(),
                                     {{"PLIX_LOCAL_RANK", "6"}, {"PLIX_LOCAL_SIZE", "8"}});
  EXPECT_EQ(fabric.out, "Cpus_allowed_list:\t1\n");
  EXPECT_EQ(fabric.err,
            "PLIX_LOCAL_RANK: local rank 6 of 8 at fabric, cpu set 00000002, shared by 2 ranks (8 ranks on 4 "
            "fabric adapters)\n");
  plix_test::MachineShape plain;
  plain.cores = 2;
  const plix_test::SysfsFixture without(plain);
  ProgramResult none = run_tool_in("plixbind", concat({"--rank", "accelerator"}, kGrep), without.root(),
                                   {{"PLIX_LOCAL_RANK", "0"}, {"PLIX_LOCAL_SIZE", "1"}});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "plixbind: --rank accelerator: the topology has 0 accelerators\n");
  ProgramResult distrib = run_tool_in("plixdistrib", {"--at", "storage", "1"}, without.root());
  EXPECT_EQ(distrib.status, 1);
  EXPECT_EQ(distrib.err, "plixdistrib: --at storage: the topology has 0 storage devices\n");
}

// The processors the kernel's files give for a device of this machine,
// within what this process may use; all of those when they give none there.
std::string expected_set(const std::string &address)
{
  plix_topology_t topology;
  EXPECT_EQ(plix_topology_init(&topology), 0);
  EXPECT_EQ(plix_topology_load(topology), 0);
  plix_cpuset_t allowed;
  plix_topology_get_allowed_cpuset(topology, &allowed);
  plix_topology_destroy(topology);
  std::ifstream in("/sys/bus/pci/devices/" + address + "/local_cpulist");
  std::string list;
  in >> list;
  plix_cpuset_t set;
  plix_cpuset_zero(&set);
  for (const unsigned cpu : plix_test::parse_kernel_list(list))
    if (cpu < PLIX_CPUSET_MAX_CPUS)
      plix_cpuset_set(&set, cpu);
  plix_cpuset_andset(&set, &allowed);
  if (plix_cpuset_iszero(&set))
    set = allowed;
  char text[PLIX_CPUSET_STRING_LENGTH + 1];
  plix_cpuset_snprintf(text, sizeof text, &set);
  return text;
}

// The PCI function a class entry of this machine leads to, "" for none.
std::string function_of(const std::string &entry)
{
  std::error_code error;
  fs::path at = fs::canonical(entry, error);
  for (; !error && !at.empty() && at != at.parent_path(); at = at.parent_path())
    if (fs::exists("/sys/bus/pci/devices/" + at.filename().string()))
      return at.filename().string();
  return "";
}

TEST(DeviceTools, ThisMachinesDevices)
{
  const struct {
    const char *name, *entry, *kind;
  } devices[] = {{"eth0", "/sys/class/net/eth0", "Network"}, {"vda", "/sys/class/block/vda", "Storage"}};
  ProgramResult info = run_tool_in("plixinfo", {});
  ASSERT_EQ(info.status, 0) << info.err;
  bool any = false;
  for (const auto &d : devices) {
    const std::string address = function_of(d.entry);
    if (address.empty())
      continue;
    any = true;
    SCOPED_TRACE(d.name);
    // "PCI 0000:00:03.0 Network (eth0) 1af4:1041", below the object it is near.
    const std::string line = std::string("PCI ") + address + " " + d.kind + " (" + d.name + ")";
    EXPECT_NE(info.out.find(line), std::string::npos) << info.out;
    ProgramResult mask = run_tool_in("plixmask", {std::string("dev:") + d.name});
    EXPECT_EQ(mask.out, expected_set(address) + "\n");
    EXPECT_EQ(run_tool_in("plixmask", {"dev:" + address}).out, mask.out);
    // Bound there: the command's own status says so.
    plix_cpuset_t set;
    plix_cpuset_from_string(mask.out.c_str(), &set);
    ProgramResult bound = run_tool_in("plixbind", concat({std::string("dev:") + d.name}, kGrep));
    EXPECT_EQ(bound.status, 0) << bound.err;
    EXPECT_EQ(bound.err, "");
    plix_cpuset_t shown;
    plix_cpuset_zero(&shown);
    const std::string prefix = "Cpus_allowed_list:\t";
    ASSERT_EQ(bound.out.rfind(prefix, 0), 0u) << bound.out;
    for (const unsigned cpu :
         plix_test::parse_kernel_list(bound.out.substr(prefix.size(), bound.out.size() - prefix.size() - 1)))
      plix_cpuset_set(&shown, cpu);
    EXPECT_TRUE(plix_cpuset_isequal(&shown, &set)) << bound.out;
  }
  if (!any)
    GTEST_SKIP() << "this machine has neither eth0 nor vda on a PCI function";
}

} // namespace

#endif // _WIN32
