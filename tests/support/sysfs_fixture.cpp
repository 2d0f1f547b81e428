// Writes kernel-style sysfs trees; see sysfs_fixture.h.
#include "sysfs_fixture.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#ifndef _WIN32
#include <stdlib.h>
#endif

namespace fs = std::filesystem;

namespace plix_test {

// Sets one bit per processor in 32-bit words, the lowest word first, then prints the words from
// the highest down. Throws for a zero width or a processor that does not fit in it.
std::string kernel_mask(const std::set<unsigned> &cpus, unsigned width_bits)
{
  if (width_bits == 0)
    throw std::invalid_argument("a mask has at least one bit");
  unsigned nwords = (width_bits + 31) / 32;
  std::vector<unsigned> words(nwords, 0);
  for (unsigned cpu : cpus) {
    if (cpu >= width_bits)
      throw std::invalid_argument("processor " + std::to_string(cpu) + " beyond the mask width");
    words[cpu / 32] |= 1u << (cpu % 32);
  }
  // Bits left for the highest word, 1 to 32. A width of 36 gives two words and 4 top bits, so that
  // word prints as one digit: processor 35 alone becomes "8,00000000".
  unsigned top_bits = width_bits - 32 * (nwords - 1);
  std::string out;
  char piece[16];
  for (unsigned i = nwords; i-- > 0;) {
    // Only the highest word is shortened; the others keep all 8 digits, since a dropped leading
    // zero would make the text differ from the kernel's form.
    int digits = i == nwords - 1 ? static_cast<int>((top_bits + 3) / 4) : 8;
    std::snprintf(piece, sizeof(piece), "%0*x", digits, words[i]);
    if (!out.empty())
      out += ",";
    out += piece;
  }
  return out;
}

// Relies on the set being sorted and free of duplicates, so that one pass finds each run of
// consecutive numbers.
std::string kernel_list(const std::set<unsigned> &cpus)
{
  std::string out;
  for (auto it = cpus.begin(); it != cpus.end();) {
    unsigned first = *it, last = first;
    // Extends the run while the next number follows directly, and leaves the iterator at the start
    // of the next run. For 0, 1, 2, 5 the first round ends with last = 2 and the iterator at 5,
    // giving "0-2,5".
    for (++it; it != cpus.end() && *it == last + 1; ++it)
      last = *it;
    if (!out.empty())
      out += ",";
    out += std::to_string(first);
    if (last != first)
      out += "-" + std::to_string(last);
  }
  return out;
}

// Empty text gives an empty set, and a comma at the very end is accepted. Blanks and line breaks
// are not, so the newline of a file's content must be removed before the call.
std::set<unsigned> parse_kernel_list(const std::string &text)
{
  std::set<unsigned> out;
  size_t i = 0;
  // Reads digits from position i and moves i past them; no digit at all is an error.
  auto number = [&]() {
    size_t start = i;
    unsigned long v = 0;
    // Stopping at 100000000 keeps v within 32 bits, even where unsigned long has no more: the
    // largest value that can arise is 999999999.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && v < 100000000)
      v = v * 10 + static_cast<unsigned>(text[i++] - '0');
    if (i == start || v >= 100000000)
      throw std::invalid_argument("bad list: " + text);
    return static_cast<unsigned>(v);
  };
  while (i < text.size()) {
    unsigned first = number(), last = first;
    if (i < text.size() && text[i] == '-') {
      i++;
      last = number();
    }
    // Refuses a reversed range such as "5-3", and bounds the span so that a short text cannot fill
    // an enormous set.
    if (last < first || last - first > 1u << 20)
      throw std::invalid_argument("bad list: " + text);
    for (unsigned c = first; c <= last; c++)
      out.insert(c);
    // Consumes the separator. Anything but a comma after a number or range is an error, which also
    // covers "1-2-3".
    if (i < text.size() && text[i++] != ',')
      throw std::invalid_argument("bad list: " + text);
  }
  return out;
}

namespace {

// One hardware thread and its place in the machine. The core is counted in three ways because NUMA
// nodes divide the cores of the whole machine, core_id restarts in each socket, and caches are
// shared among the cores of one run.
struct Cpu {
  unsigned number;
  unsigned socket;
  unsigned core; // over all sockets
  unsigned thread;
  unsigned run;         // 0 for the shape's own cores, r for other_cores[r - 1]
  unsigned core_in_run; // within its socket
  unsigned core_in_socket;
};

// Creates missing parent directories and replaces an existing file. Binary mode keeps "\n" as a
// single byte on Windows too.
void put(const fs::path &file, const std::string &content)
{
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  // Closing before the test flushes the buffer, so a write that fails only at that point is
  // reported as well.
  out.close();
  if (!out)
    throw std::runtime_error("cannot write " + file.string());
}

// sys/devices/pci<domain>:<bus>/<bridges>/<address>: the root complex is
// named by the domain and bus of the outermost function.
std::string device_dir(const DeviceShape &d)
{
  // Cutting at the last colon drops device and function: "0000:3b:00.0" leaves "0000:3b", and the
  // directory starts with sys/devices/pci0000:3b.
  const std::string &top = d.bridges.empty() ? d.address : d.bridges.front();
  std::string dir = "sys/devices/pci" + top.substr(0, top.rfind(':'));
  for (const std::string &bridge : d.bridges)
    dir += "/" + bridge;
  return dir + "/" + d.address;
}

// Used for both the uevent file in sysfs_files and the link target in sysfs_links, so that the
// link points to a directory that exists.
std::string name_below(const DeviceNameShape &n)
{
  return n.below.empty() ? n.cls + "/" + n.name : n.below;
}

const char *type_name(CacheType type)
{
  switch (type) {
  case CacheType::Data:
    return "Data";
  case CacheType::Instruction:
    return "Instruction";
  case CacheType::Unified:
    return "Unified";
  }
  // Reached only by a value outside the enumeration.
  return "Unified";
}

// Adds the process's cgroup membership, its mount table and the files of each described cgroup.
// The paths in the mount table and those in mounts must agree, since a reader finds the cgroup
// files through the mount points.
void put_cgroups(const MachineShape &shape, std::map<std::string, std::string> &files)
{
  if (shape.cgroup_version == 0)
    return;
  if (shape.cgroup_version > 2)
    throw std::invalid_argument("cgroups have versions 1 and 2");
  const bool v1 = shape.cgroup_version == 1;
  const std::string &path = shape.cgroup_path;
  const std::string &root = shape.cgroup_mount_root;
  // Version 1 has a line for each hierarchy, with cpuset and cpu,cpuacct apart, and the "0::" line
  // for the unified one. Version 2 has the "0::" line alone.
  files["proc/self/cgroup"] = v1 ? "12:pids:" + path + "\n11:cpuset:" + path + "\n10:cpu,cpuacct:" + path +
                                       "\n1:name=systemd:" + path + "\n0::" + path + "\n"
                                 : "0::" + path + "\n";
  std::string mountinfo = "22 1 0:21 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
                          "23 22 0:22 / /sys rw,nosuid,nodev,noexec,relatime shared:2 - sysfs sysfs rw\n"
                          "24 22 0:23 / /proc rw,nosuid,nodev,noexec,relatime shared:3 - proc proc rw\n";
  std::vector<std::string> mounts; // below the fsys root, in the order of the cgroups' files
  if (v1) {
    mountinfo +=
        "25 23 0:24 / /sys/fs/cgroup ro,nosuid,nodev,noexec shared:4 - tmpfs tmpfs ro,mode=755\n"
        "26 25 0:25 " +
        root +
        " /sys/fs/cgroup/cpuset rw,nosuid,nodev,noexec,relatime shared:5 - cgroup cgroup rw,cpuset\n"
        "27 25 0:26 " +
        root +
        " /sys/fs/cgroup/cpu,cpuacct rw,nosuid,nodev,noexec,relatime shared:6 - cgroup cgroup "
        "rw,cpu,cpuacct\n"
        "28 25 0:27 / /sys/fs/cgroup/unified rw,nosuid,nodev,noexec,relatime shared:7 - cgroup2 cgroup2 rw\n";
    // Index 0 is where the cpuset files go and index 1 where the bandwidth files go. Version 2 has
    // a single hierarchy, so both entries are the same there.
    mounts = {"sys/fs/cgroup/cpuset", "sys/fs/cgroup/cpu,cpuacct"};
  } else {
    mountinfo += "25 23 0:24 " + root +
                 " /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
    mounts = {"sys/fs/cgroup", "sys/fs/cgroup"};
  }
  files["proc/self/mountinfo"] = mountinfo;
  for (const CgroupShape &cgroup : shape.cgroups) {
    const std::string cpuset = mounts[0] + (cgroup.dir.empty() ? "" : "/" + cgroup.dir) + "/";
    const std::string cpu = mounts[1] + (cgroup.dir.empty() ? "" : "/" + cgroup.dir) + "/";
    // An empty cgroup.procs makes the directory exist even when the cgroup describes no limits.
    files[cpuset + "cgroup.procs"] = "";
    files[cpu + "cgroup.procs"] = "";
    if (!cgroup.cpus.empty()) {
      // Version 2 gets only the effective file. Version 1 gets the configured file and, with
      // cgroup_effective, an effective one with the same text.
      files[cpuset + (!v1 ? "cpuset.cpus.effective" : "cpuset.cpus")] = cgroup.cpus + "\n";
      if (v1 && shape.cgroup_effective)
        files[cpuset + "cpuset.effective_cpus"] = cgroup.cpus + "\n";
    }
    if (!cgroup.mems.empty()) {
      files[cpuset + (!v1 ? "cpuset.mems.effective" : "cpuset.mems")] = cgroup.mems + "\n";
      if (v1 && shape.cgroup_effective)
        files[cpuset + "cpuset.effective_mems"] = cgroup.mems + "\n";
    }
    if (!cgroup.quota.empty()) {
      if (!v1) {
        files[cpu + "cpu.max"] = cgroup.quota + "\n";
      } else {
        // Version 1 keeps quota and period in separate files: "150000 100000" puts 150000 in
        // cpu.cfs_quota_us and 100000 in cpu.cfs_period_us. Without a blank, the whole text is the
        // quota and no period file is written.
        const size_t blank = cgroup.quota.find(' ');
        files[cpu + "cpu.cfs_quota_us"] = cgroup.quota.substr(0, blank) + "\n";
        if (blank != std::string::npos)
          files[cpu + "cpu.cfs_period_us"] = cgroup.quota.substr(blank + 1) + "\n";
      }
    }
  }
}

} // namespace

// Works in stages: lay out the processors, number them, work out which are online, then fill the
// map for processors, nodes, memory, devices and cgroups. Nothing touches the disk here;
// write_sysfs_tree does that.
std::map<std::string, std::string> sysfs_files(const MachineShape &shape)
{
  // The shape's own cores become run 0, so that hybrid and plain machines share the code below.
  std::vector<CoreRun> runs = {{shape.cores, shape.threads, shape.caches}};
  runs.insert(runs.end(), shape.other_cores.begin(), shape.other_cores.end());
  unsigned cores_per_socket = 0, cpus_per_socket = 0;
  for (const CoreRun &run : runs) {
    cores_per_socket += run.cores;
    cpus_per_socket += run.cores * run.threads;
  }
  const unsigned ncores = shape.sockets * cores_per_socket;
  const unsigned ncpus = shape.sockets * cpus_per_socket;
  // Zero sockets, or no run with both cores and threads, ends up here as zero processors. Later
  // code relies on at least one processor being present.
  if (ncpus == 0 || ncpus > 65536 || shape.sockets > 65536 || cores_per_socket > 65536)
    throw std::invalid_argument("sockets, cores and threads make no machine");
  if (shape.numa_nodes && ncores % shape.numa_nodes)
    throw std::invalid_argument("NUMA nodes must divide the cores");
  if (!shape.numbering.empty() && shape.numbering.size() < ncpus)
    throw std::invalid_argument("numbering names fewer processors than the machine has");

  // Thread t of every core, in core order: the first threads first when interleaved.
  std::vector<Cpu> cpus;
  // k counts cores over the whole machine, while in_socket restarts at 0 in each socket and
  // carries on from one run to the next.
  for (unsigned s = 0, k = 0; s < shape.sockets; s++)
    for (unsigned r = 0, in_socket = 0; r < runs.size(); r++)
      for (unsigned i = 0; i < runs[r].cores; i++, k++, in_socket++)
        for (unsigned t = 0; t < runs[r].threads; t++)
          cpus.push_back({0, s, k, t, r, i, in_socket});
  // The sort must be stable to keep core order among equal threads. With 2 cores of 2 threads,
  // core 0 gets the numbers 0 and 2, and core 1 gets 1 and 3.
  if (shape.interleave_threads)
    std::stable_sort(cpus.begin(), cpus.end(),
                     [](const Cpu &a, const Cpu &b) { return a.thread < b.thread; });
  std::set<unsigned> all;
  // The position in the current order is the processor's number, or the index into numbering, so
  // this must come after the interleaving sort.
  for (unsigned base = 0; base < cpus.size(); base++) {
    Cpu &c = cpus[base];
    c.number = shape.numbering.empty() ? base : shape.numbering[base];
    if (!all.insert(c.number).second)
      throw std::invalid_argument("processor " + std::to_string(c.number) + " numbered twice");
  }
  // Back to core order now that the numbers are fixed. It shows only in the order of the entries
  // in proc/cpuinfo, as the other results go through sorted sets and maps.
  std::stable_sort(cpus.begin(), cpus.end(), [](const Cpu &a, const Cpu &b) { return a.core < b.core; });
  for (unsigned off : shape.offline)
    if (!all.count(off))
      throw std::invalid_argument("offline processor " + std::to_string(off) + " is not in the machine");
  // A mask_bits too small for an online processor is not caught here; kernel_mask throws when it
  // meets that processor.
  const unsigned width = shape.mask_bits ? shape.mask_bits : *all.rbegin() + 1;

  for (unsigned extra : shape.online_without_directory)
    if (all.count(extra))
      throw std::invalid_argument("processor " + std::to_string(extra) + " is in the machine");

  std::set<unsigned> online;
  for (const Cpu &c : cpus)
    if (!shape.offline.count(c.number))
      online.insert(c.number);
  // The extra numbers appear in the online file alone. The masks and lists below come from online,
  // which holds only processors of the machine.
  std::set<unsigned> listed_online = online;
  listed_online.insert(shape.online_without_directory.begin(), shape.online_without_directory.end());
  // Numbers of the online processors that satisfy pred. Every sibling, cache and node mask is
  // built with it, which is what keeps offline processors out of them.
  auto online_where = [&](auto pred) {
    std::set<unsigned> out;
    for (const Cpu &c : cpus)
      if (online.count(c.number) && pred(c))
        out.insert(c.number);
    return out;
  };

  std::map<std::string, std::string> files;
  // Hides the namespace's put, which writes to disk: inside this function put only fills the map,
  // and a repeated path replaces the earlier content.
  auto put = [&files](const std::string &path, std::string content) { files[path] = std::move(content); };

  const std::string cpu_dir = "sys/devices/system/cpu/";
  put(cpu_dir + "online", kernel_list(listed_online) + "\n");
  put(cpu_dir + "offline", kernel_list(shape.offline) + "\n");
  put(cpu_dir + "possible", kernel_list(all) + "\n");
  put(cpu_dir + "present", kernel_list(all) + "\n");
  put(cpu_dir + "kernel_max", std::to_string(width - 1) + "\n");
  if (!shape.smt_control.empty())
    put(cpu_dir + "smt/control", shape.smt_control + "\n");
  // Written without an added newline, so the description supplies its own.
  if (!shape.isolated.empty())
    put(cpu_dir + "isolated", shape.isolated);
  if (!shape.nohz_full.empty())
    put(cpu_dir + "nohz_full", shape.nohz_full);

  std::string cpuinfo;
  for (const Cpu &c : cpus) {
    const std::string d = cpu_dir + "cpu" + std::to_string(c.number) + "/";
    if (!online.count(c.number)) {
      put(d + "online", "0\n");
      continue;
    }
    put(d + "online", "1\n");
    // Includes the processor itself, so a core with one online thread has a mask with one bit.
    const auto threads = online_where([&](const Cpu &o) { return o.core == c.core; });
    const auto package = online_where([&](const Cpu &o) { return o.socket == c.socket; });
    const std::string topo = d + "topology/";
    put(topo + "thread_siblings", kernel_mask(threads, width) + "\n");
    put(topo + "thread_siblings_list", kernel_list(threads) + "\n");
    put(topo + "core_cpus", kernel_mask(threads, width) + "\n");
    put(topo + "core_cpus_list", kernel_list(threads) + "\n");
    put(topo + "core_siblings", kernel_mask(package, width) + "\n");
    put(topo + "core_siblings_list", kernel_list(package) + "\n");
    if (shape.package_cpus) {
      put(topo + "package_cpus", kernel_mask(package, width) + "\n");
      put(topo + "package_cpus_list", kernel_list(package) + "\n");
    }
    if (auto capacity = shape.capacities.find(c.number); capacity != shape.capacities.end())
      put(d + "cpu_capacity", std::to_string(capacity->second) + "\n");
    put(topo + "core_id", std::to_string(c.core_in_socket) + "\n");
    put(topo + "physical_package_id", std::to_string(c.socket) + "\n");
    put(topo + "die_id", "0\n");

    const std::vector<CacheShape> &caches = runs[c.run].caches;
    for (size_t i = 0; i < caches.size(); i++) {
      const CacheShape &cache = caches[i];
      const unsigned run_cores = runs[c.run].cores;
      // Cannot be zero: c belongs to this run, so the run has at least one core.
      const unsigned share = cache.cores ? cache.cores : run_cores;
      // Rounded up, so a last group may be smaller. A run of 6 cores with 4 to a cache has 2
      // groups: cores 0 to 3 in group 0, cores 4 and 5 in group 1.
      const unsigned groups = (run_cores + share - 1) / share;
      const unsigned group = c.core_in_run / share;
      // Another run's cache of this level and type, shared by its whole socket too.
      auto socket_wide = [&](unsigned run) {
        for (const CacheShape &other : runs[run].caches)
          if (other.cores == 0 && other.level == cache.level && other.type == cache.type)
            return true;
        return false;
      };
      const auto shared = online_where([&](const Cpu &o) {
        if (o.socket != c.socket)
          return false;
        // A cache of the whole socket also covers runs that describe a socket-wide cache of the
        // same level and type; a run without one stays out of the mask.
        if (cache.cores == 0)
          return o.run == c.run || socket_wide(o.run);
        return o.run == c.run && o.core_in_run / share == group;
      });
      // Numbered as one run per socket would be; other runs' after those.
      const unsigned id = cache.cores == 0 ? c.socket : 1000 * c.run + c.socket * groups + group;
      const std::string idx = d + "cache/index" + std::to_string(i) + "/";
      put(idx + "level", std::to_string(cache.level) + "\n");
      put(idx + "type", std::string(type_name(cache.type)) + "\n");
      put(idx + "size", std::to_string(cache.size_kB) + "K\n");
      put(idx + "shared_cpu_map", kernel_mask(shared, width) + "\n");
      put(idx + "shared_cpu_list", kernel_list(shared) + "\n");
      put(idx + "id", std::to_string(id) + "\n");
      put(idx + "coherency_line_size", "64\n");
      put(idx + "ways_of_associativity", "8\n");
      // Follows from the line size and ways written above: 32 kB gives 32 * 1024 / 64 / 8 = 64
      // sets. A size of 0 still gives one set.
      put(idx + "number_of_sets", std::to_string(std::max(1u, cache.size_kB * 1024 / 64 / 8)) + "\n");
      put(idx + "physical_line_partition", "1\n");
    }
    cpuinfo += "processor\t: " + std::to_string(c.number) +
               "\nvendor_id\t: GenuineIntel\nmodel name\t: Fixture CPU\n" +
               "physical id\t: " + std::to_string(c.socket) +
               "\nsiblings\t: " + std::to_string(package.size()) +
               "\ncore id\t\t: " + std::to_string(c.core_in_socket) +
               "\ncpu cores\t: " + std::to_string(cores_per_socket) + "\n\n";
  }
  put("proc/cpuinfo", cpuinfo);

  // Nodes below numa_nodes have processors; those from there on hold only memory and index
  // memory_nodes_kB.
  const unsigned nnodes = shape.numa_nodes + static_cast<unsigned>(shape.memory_nodes_kB.size());
  if (!shape.node_numbers.empty() && shape.node_numbers.size() != nnodes)
    throw std::invalid_argument("node_numbers must number every node");
  auto node_number = [&](unsigned n) { return shape.node_numbers.empty() ? n : shape.node_numbers[n]; };
  if (nnodes) {
    const std::string node_dir = "sys/devices/system/node/";
    std::set<unsigned> numbers;
    for (unsigned n = 0; n < nnodes; n++)
      numbers.insert(node_number(n));
    const std::string nodes = kernel_list(numbers);
    put(node_dir + "online", nodes + "\n");
    put(node_dir + "possible", nodes + "\n");
    // At least 1 when there are NUMA nodes, since they were checked to divide the cores.
    const unsigned per_node = shape.numa_nodes ? ncores / shape.numa_nodes : 0;
    for (unsigned n = 0; n < nnodes; n++) {
      const bool memory_only = n >= shape.numa_nodes;
      const unsigned long long memory_kB =
          memory_only ? shape.memory_nodes_kB[n - shape.numa_nodes] : shape.node_memory_kB;
      // The memory_only test must come first: without NUMA nodes per_node is 0, and the division
      // must not be reached. With 8 cores on 4 nodes, per_node is 2 and core 5 falls to node 2.
      const auto mine = online_where([&](const Cpu &o) { return !memory_only && o.core / per_node == n; });
      const std::string nd = node_dir + "node" + std::to_string(node_number(n)) + "/";
      put(nd + "cpumap", kernel_mask(mine, width) + "\n");
      put(nd + "cpulist", kernel_list(mine) + "\n");
      const std::string k = std::to_string(node_number(n));
      char meminfo[256];
      // MemUsed is the total minus the halved free part, so the two add up for odd totals too: 5
      // kB gives 2 free and 3 used.
      std::snprintf(meminfo, sizeof(meminfo),
                    "Node %s MemTotal:       %llu kB\nNode %s MemFree:        %llu kB\nNode %s MemUsed:      "
                    "  %llu kB\n",
                    k.c_str(), memory_kB, k.c_str(), memory_kB / 2, k.c_str(), memory_kB - memory_kB / 2);
      put(nd + "meminfo", meminfo);
      const unsigned long long other_size_kB = shape.huge_page_size_kB == 2048 ? 1048576 : 2048;
      put(nd + "hugepages/hugepages-" + std::to_string(shape.huge_page_size_kB) + "kB/free_hugepages",
          std::to_string(shape.node_huge_pages_free) + "\n");
      put(nd + "hugepages/hugepages-" + std::to_string(other_size_kB) + "kB/free_hugepages", "0\n");
    }
  }

  if (shape.meminfo) {
    // Without NUMA nodes, node_memory_kB counts once as the machine's own memory. A nonzero
    // mem_total_kB then replaces the whole sum.
    unsigned long long total_kB = shape.node_memory_kB * (shape.numa_nodes ? shape.numa_nodes : 1);
    for (unsigned long long kB : shape.memory_nodes_kB)
      total_kB += kB;
    if (shape.mem_total_kB)
      total_kB = shape.mem_total_kB;
    put("proc/meminfo",
        "MemTotal:       " + std::to_string(total_kB) +
            " kB\nMemFree:        " + std::to_string(total_kB / 2) +
            " kB\nHugePages_Total:     " + std::to_string(shape.huge_pages_free) +
            "\nHugePages_Free:      " + std::to_string(shape.huge_pages_free) +
            "\nHugePages_Rsvd:        0\nHugepagesize:       " + std::to_string(shape.huge_page_size_kB) +
            " kB\nHugetlb:        " + std::to_string(shape.huge_pages_free * shape.huge_page_size_kB) +
            " kB\n");
  }
  if (!shape.board_vendor.empty())
    put("sys/class/dmi/id/board_vendor", shape.board_vendor + "\n");
  if (!shape.board_name.empty())
    put("sys/class/dmi/id/board_name", shape.board_name + "\n");
  if (!shape.pmu_core_cpus.empty())
    put("sys/devices/cpu_core/cpus", kernel_list(shape.pmu_core_cpus) + "\n");
  if (!shape.pmu_atom_cpus.empty())
    put("sys/devices/cpu_atom/cpus", kernel_list(shape.pmu_atom_cpus) + "\n");

  put_cgroups(shape, files);
  for (const DeviceShape &d : shape.devices) {
    const std::string dir = device_dir(d);
    // The pairs refer to the strings of d without copying them, which works because d outlives the
    // loop.
    for (const auto &[file, text] : {std::pair<const char *, const std::string &>{"class", d.class_code},
                                     {"vendor", d.vendor},
                                     {"device", d.device},
                                     {"numa_node", d.numa_node},
                                     {"local_cpulist", d.local_cpulist}})
      if (!text.empty())
        put(dir + "/" + file, text);
    // This file also brings the name's directory into being, the one that the sys/class link leads
    // to.
    for (const DeviceNameShape &n : d.names)
      put(dir + "/" + name_below(n) + "/uevent", "INTERFACE=" + n.name + "\n");
  }
  add_memory_node_files(shape, files);
  return files;
}

std::map<std::string, std::string> sysfs_links(const MachineShape &shape)
{
  std::map<std::string, std::string> links;
  for (const DeviceShape &d : shape.devices) {
    const std::string dir = device_dir(d);
    // substr(4) drops "sys/". The link lies in sys/bus/pci/devices, so three steps up reach sys.
    links["sys/bus/pci/devices/" + d.address] = "../../../" + dir.substr(4);
    for (const DeviceNameShape &n : d.names)
      links["sys/class/" + n.cls + "/" + n.name] = "../../" + dir.substr(4) + "/" + name_below(n);
  }
  add_memory_node_links(shape, links);
  return links;
}

// Expects a tree without these links: files are overwritten, but create_symlink throws when the
// link already exists.
void write_sysfs_tree(const std::string &dir, const MachineShape &shape)
{
  for (const auto &[path, content] : sysfs_files(shape))
    put(fs::path(dir) / path, content);
  for (const auto &[path, target] : sysfs_links(shape)) {
    const fs::path link = fs::path(dir) / path;
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
  }
}

SysfsFixture::SysfsFixture(const MachineShape &shape)
{
#ifndef _WIN32
  // mkdtemp replaces the X's in place and creates the directory, so pattern holds the real name
  // afterwards and needs a writable buffer.
  std::string pattern = (fs::temp_directory_path() / "plix-sysfs-XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("cannot create a temporary directory");
  root_ = pattern;
#else
  std::random_device random;
  for (int attempt = 0; root_.empty(); attempt++) {
    fs::path candidate = fs::temp_directory_path() / ("plix-sysfs-" + std::to_string(random()));
    // Returns true only when this call made the directory, so a name already taken leads to
    // another try and is never shared.
    if (fs::create_directory(candidate))
      root_ = candidate.string();
    else if (attempt > 100)
      throw std::runtime_error("cannot create a temporary directory");
  }
#endif
  try {
    write_sysfs_tree(root_, shape);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the partly written
    // tree is removed here. The error code keeps a failed removal from replacing the original
    // exception.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    throw;
  }
}

SysfsFixture::~SysfsFixture()
{
  // The overload with an error code does not report failure by throwing, which would end the
  // program if it left a destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void SysfsFixture::write(const std::string &path, const std::string &content) const
{
  // The path must not start with a slash: joining an absolute path discards root_.
  put(fs::path(root_) / path, content);
}

void SysfsFixture::remove(const std::string &path) const
{
  // A path that does not exist is no error, and a link is removed without following it to its
  // target. As in write, the path must be relative.
  fs::remove_all(fs::path(root_) / path);
}

} // namespace plix_test
