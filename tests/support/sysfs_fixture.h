// Kernel-style sysfs trees written from a compact description of a machine,
// so that the Linux discovery can be run on machines we do not have.
//
// The tree below a root DIR is what Linux shows of its processors:
//   DIR/sys/devices/system/cpu/{online,offline,possible,present,kernel_max}, smt/control
//   DIR/sys/devices/system/cpu/cpuN/online
//   DIR/sys/devices/system/cpu/cpuN/topology/{thread_siblings,core_siblings,package_cpus,...}
//   DIR/sys/devices/system/cpu/cpuN/cache/indexM/{level,type,size,shared_cpu_map,...}
//   DIR/sys/devices/system/node/{online,possible}, nodeK/{cpumap,cpulist,meminfo}
//   DIR/sys/devices/system/node/nodeK/hugepages/hugepages-<size>kB/free_hugepages
//   DIR/sys/devices/system/cpu/cpuN/cpu_capacity
//   DIR/sys/devices/{cpu_core,cpu_atom}/cpus (hybrid processors' PMUs)
//   DIR/sys/class/dmi/id/{board_vendor,board_name}
//   DIR/proc/cpuinfo (one "processor" entry per online processor)
//   DIR/proc/meminfo
//   DIR/proc/self/{cgroup,mountinfo}, DIR/sys/fs/cgroup/... (when described)
//   DIR/sys/devices/pci<domain>:<bus>/.../<address>/{class,vendor,device,numa_node,local_cpulist}
//   DIR/sys/bus/pci/devices/<address>, DIR/sys/class/<class>/<name>: links (sysfs_links)
//   DIR/sys/devices/system/node/nodeK/access{0,1}/initiators/..., the memory
//   tiers and the memory regions of sys/bus/{nd,dax,cxl} (memory_node_files.cpp)
// Offline processors keep their cpuN directory with online = 0 and nothing
// else, and are left out of every mask, as the kernel does.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace plix_test {

enum class CacheType { Data, Instruction, Unified };

struct CacheShape {
  unsigned level = 1;
  CacheType type = CacheType::Unified;
  unsigned size_kB = 0;
  // Consecutive cores of one socket that share one instance; 0 for the whole socket.
  unsigned cores = 1;
};

// Cores of another kind, as hybrid processors have beside their fast cores.
struct CoreRun {
  unsigned cores = 1;   // per socket
  unsigned threads = 1; // per core
  // Caches as in MachineShape::caches; `cores` counts cores of this run. A
  // cache shared by the whole socket (cores 0) is one with the caches of the
  // same level and type that other runs share by the whole socket.
  std::vector<CacheShape> caches;
};

// One cgroup of the process's hierarchy and what its files say; an empty
// text writes no file.
struct CgroupShape {
  std::string dir;  // below the mount point: "" for its top, "job/step"
  std::string cpus; // the cpuset's processors, "0-3"
  std::string mems; // the cpuset's memory nodes, "0"
  // The bandwidth: quota and period, "150000 100000" or "max 100000" (v2
  // cpu.max; v1 cpu.cfs_quota_us and cpu.cfs_period_us, "-1 100000").
  std::string quota;
};

// One system name of a PCI function, as sys/class/<cls>/<name> links to it.
struct DeviceNameShape {
  std::string cls;   // "net", "block", "drm", "infiniband"
  std::string name;  // "eth0"
  std::string below; // the name's directory below the function; empty: "<cls>/<name>"
};

// A PCI function. Each file's text is written as it is; an empty one
// writes no file.
struct DeviceShape {
  std::string address; // "0000:3b:00.0"
  // The bridges above it, outermost first: its directory is
  // sys/devices/pci<domain>:<bus of the first>/<bridge>/.../<address>.
  std::vector<std::string> bridges;
  std::string class_code = "0x030200\n";
  std::string vendor = "0x10de\n";
  std::string device = "0x2330\n";
  std::string numa_node = "-1\n";
  std::string local_cpulist;
  std::vector<DeviceNameShape> names;
};

// What the kernel says of a node's memory for its best initiators
// (nodeK/access0 for any initiator, access1 for processors).
struct AccessShape {
  // Node numbers: each a link initiators/node<i> to ../../../node<i>, which
  // dangles where the machine has no such node.
  std::vector<unsigned> initiators;
  // The files' texts ("200000\n"), in MB/s and ns; an empty one writes no file.
  std::string read_bandwidth, write_bandwidth, read_latency, write_latency;
};

// A region of sys/bus/<bus>/devices that places memory on a node: a link
// there to its directory sys/devices/<device_path>, which holds target_node.
struct MemoryRegionShape {
  std::string bus;         // "nd", "dax", "cxl"
  std::string name;        // "region0", "dax0.0"
  std::string device_path; // "platform/ACPI0012:00/ndbus0/region0/dax0.0"
  std::string target_node; // the file's text; empty writes none
};

struct MachineShape {
  unsigned sockets = 1;
  unsigned cores = 1;   // per socket
  unsigned threads = 1; // per core
  // NUMA nodes, each taking an equal run of consecutive cores (they must
  // divide sockets * cores); 0 writes no node directory at all.
  unsigned numa_nodes = 0;
  unsigned long long node_memory_kB = 4194304;
  // Top-level cache first or last, in the kernel's index order (index0 first).
  std::vector<CacheShape> caches;
  // Processor numbers: thread t of core k (counting cores over all sockets)
  // is k * threads + t, or k + t * sockets * cores with interleave_threads,
  // as many x86 machines number them.
  bool interleave_threads = false;
  // When not empty, numbering[n] replaces processor number n of the above.
  std::vector<unsigned> numbering;
  std::set<unsigned> offline;
  // Width of every mask in bits; 0 is the highest processor number plus 1,
  // the kernel's nr_cpu_ids (so 15 processors give a 4-digit mask "7fff").
  unsigned mask_bits = 0;
  // false: only topology/core_siblings, as kernels before package_cpus.
  bool package_cpus = true;
  // Runs of other cores after the shape's own in every socket (hybrid
  // processors); NUMA nodes then divide all the cores. Processors are
  // numbered core after core, or with interleave_threads the first thread
  // of every core first, then the second threads, and so on.
  std::vector<CoreRun> other_cores;
  // NUMA nodes without processors (memory expanders, high-bandwidth memory)
  // after the numa_nodes others: the memory of each, in kB.
  std::vector<unsigned long long> memory_nodes_kB;
  // Numbers that the online list names beyond the machine's processors,
  // with no cpuN directory.
  std::set<unsigned> online_without_directory;
  // proc/meminfo, unless false: MemTotal is mem_total_kB, or when that is 0
  // the memory of all nodes (node_memory_kB without nodes).
  bool meminfo = true;
  unsigned long long mem_total_kB = 0;
  unsigned long long huge_page_size_kB = 2048; // Hugepagesize: the default size
  unsigned long long huge_pages_free = 0;      // HugePages_Free
  // Free huge pages of the default size on each node; the nodes also have a
  // directory of another size (1 GiB, or 2 MiB when that is the default) with none.
  unsigned long long node_huge_pages_free = 0;
  // The DMI files, each one line; empty writes no file.
  std::string board_vendor;
  std::string board_name;
  // The processors of the PMUs of a hybrid processor; empty writes no PMU.
  std::set<unsigned> pmu_core_cpus;
  std::set<unsigned> pmu_atom_cpus;
  // cpu_capacity by processor number; a processor without one has no file.
  std::map<unsigned, unsigned> capacities;
  // sys/devices/system/cpu/smt/control ("on", "notsupported", ...); empty writes none.
  std::string smt_control;
  // sys/devices/system/cpu/isolated and nohz_full, as written; empty writes none.
  std::string isolated;
  std::string nohz_full;
  // The process's control groups: proc/self/cgroup, proc/self/mountinfo and
  // the files of `cgroups`; 0 writes none of them. Version 2 mounts one
  // hierarchy at sys/fs/cgroup; version 1 mounts cpuset and cpu,cpuacct
  // apart below it, beside an empty version 2 hierarchy, as hybrid systems do.
  unsigned cgroup_version = 0;
  std::string cgroup_path = "/";       // the process's cgroup, as proc/self/cgroup names it
  std::string cgroup_mount_root = "/"; // the root of the mounts in mountinfo
  bool cgroup_effective = true;        // v1 false: only cpuset.cpus and cpuset.mems, as older kernels
  std::vector<CgroupShape> cgroups;
  // PCI functions, bridges included, and their names.
  std::vector<DeviceShape> devices;
  // The numbers of the nodes, the numa_nodes first, then those of
  // memory_nodes_kB; empty numbers them from 0.
  std::vector<unsigned> node_numbers;
  // By node number: access0 and access1 (memory_node_files.cpp).
  std::map<unsigned, std::vector<AccessShape>> node_access;
  // sys/devices/virtual/memory_tiering/memory_tier<T>/nodelist, by T.
  std::map<unsigned, std::string> memory_tiers;
  std::vector<MemoryRegionShape> memory_regions;
};

// The files and links of the memory nodes' attributes, tiers and regions,
// added to those of sysfs_files and sysfs_links.
void add_memory_node_files(const MachineShape &shape, std::map<std::string, std::string> &files);
void add_memory_node_links(const MachineShape &shape, std::map<std::string, std::string> &links);

// A kernel mask of that width: 32-bit hex words, most significant first,
// the first word with only as many digits as the width needs.
std::string kernel_mask(const std::set<unsigned> &cpus, unsigned width_bits);

// A kernel list: "0-3,8,10-11"; "" for no processor.
std::string kernel_list(const std::set<unsigned> &cpus);

// Parses a kernel list; throws std::invalid_argument on malformed text.
std::set<unsigned> parse_kernel_list(const std::string &text);

// The files of the tree of the machine `shape`: path relative to the root
// ("sys/devices/system/cpu/online") to content. Both the tree on disk and the
// one in memory (memory_sysfs.h) are made of these, so a file that discovery
// starts reading is added here once. Throws std::invalid_argument for a
// description that makes no machine.
std::map<std::string, std::string> sysfs_files(const MachineShape &shape);

// The symbolic links of the tree: path to target, relative to the link's
// directory (the devices' entries in sys/bus/pci/devices and sys/class).
std::map<std::string, std::string> sysfs_links(const MachineShape &shape);

// Writes the files of sysfs_files(shape) and the links of sysfs_links(shape) below dir (created if needed). Throws
// as sysfs_files does, and std::runtime_error when a file cannot be written.
void write_sysfs_tree(const std::string &dir, const MachineShape &shape);

// A tree in a new temporary directory, removed with the object.
class SysfsFixture {
public:
  explicit SysfsFixture(const MachineShape &shape);
  ~SysfsFixture();
  SysfsFixture(const SysfsFixture &) = delete;
  SysfsFixture &operator=(const SysfsFixture &) = delete;

  // The fsys root: absolute path of the directory holding sys/ and proc/.
  const std::string &root() const
  {
    return root_;
  }

  // Replaces or creates the file at path relative to the root (parents made).
  void write(const std::string &path, const std::string &content) const;
  // Removes the file or directory tree at path relative to the root.
  void remove(const std::string &path) const;

private:
  std::string root_;
};

} // namespace plix_test
