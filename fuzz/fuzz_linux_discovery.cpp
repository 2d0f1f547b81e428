// The Linux discovery on kernel files made of arbitrary bytes, served from
// memory through the file seam.
//
// The input is a captured tree (MemorySysfs::from_capture), a list of files
// each a line ">path" followed by the file's content, or a link ">>path"
// followed by its target:
//
//   >cpu/online
//   0-3
//   >cpu/cpu0/topology/thread_siblings
//   3
//
// The loaded tree is checked from the raw fields and by the library's
// checker, whatever the files say, and queried; so are the devices and the
// memory nodes beside it; the tree cut to part of its processors, too.
// Files that name no processor fail the load and leave the context as new.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz-checks.h"

#ifdef __linux__
#include "linux/sysfs.h"
#include "memory_sysfs.h"

namespace {

struct Discovery {
  plix_sysfs_source_s source;

  static void look(plix_topology_t topology, void *data)
  {
    plix_linux_look_sysfs(topology, &static_cast<Discovery *>(data)->source);
  }
};

// Each device is a PCI function of a kind, in address order, near the
// smallest object that covers its processors, which the tree has; its names
// and its address find it.
void check_devices(plix_topology_t topology)
{
  const int nb = plix_get_nbdevices(topology);
  FUZZ_CHECK(nb >= 0 && nb <= (1 << 18));
  const plix_obj_t root = plix_get_top_obj(topology);
  unsigned long long previous = 0;
  for (int i = 0; i < nb; i++) {
    plix_device_info d;
    FUZZ_CHECK(plix_get_device(topology, static_cast<unsigned>(i), &d) == 0);
    FUZZ_CHECK(d.kind >= PLIX_DEVICE_GPU && d.kind <= PLIX_DEVICE_ACCELERATOR);
    FUZZ_CHECK(d.pci_bus <= 0xff && d.pci_device <= 0x1f && d.pci_function <= 7);
    FUZZ_CHECK(d.vendor_id <= 0xffff && d.device_id <= 0xffff && d.class_id <= 0xffff);
    FUZZ_CHECK(d.numa_node >= -1 && d.numa_node < PLIX_CPUSET_MAX_CPUS);
    const unsigned long long address = (static_cast<unsigned long long>(d.pci_domain) << 16) |
                                       (d.pci_bus << 8) | (d.pci_device << 3) | d.pci_function;
    FUZZ_CHECK(i == 0 || address > previous);
    previous = address;
    FUZZ_CHECK(plix_cpuset_isincluded(&d.cpuset, &root->cpuset));
    FUZZ_CHECK(plix_cpuset_iszero(&d.cpuset) == plix_cpuset_iszero(&root->cpuset));
    FUZZ_CHECK(d.near && plix_cpuset_isincluded(&d.cpuset, &d.near->cpuset));
    for (unsigned c = 0; c < d.near->arity; c++)
      FUZZ_CHECK(!plix_cpuset_isincluded(&d.cpuset, &d.near->children[c]->cpuset));
    FUZZ_CHECK(d.nb_names <= PLIX_DEVICE_MAX_NAMES);
    for (unsigned n = 0; n < d.nb_names; n++) {
      FUZZ_CHECK(d.names[n] && d.names[n][0]);
      const int found = plix_get_device_by_name(topology, d.names[n]);
      FUZZ_CHECK(found >= 0 && found <= i);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04x:%02x:%02x.%x", d.pci_domain, d.pci_bus, d.pci_device,
                  d.pci_function);
    const int by_address = plix_get_device_by_name(topology, text);
    FUZZ_CHECK(by_address >= 0 && by_address <= i);
  }
  plix_device_info past;
  FUZZ_CHECK(plix_get_device(topology, static_cast<unsigned>(nb), &past) == -1);
}

// The memory nodes are in number order, of a kind, each near the smallest
// object that covers its set, which the tree has; every attribute is a value
// or a refusal, and the best node is one of the list.
void check_memory_nodes(plix_topology_t topology)
{
  const int nb = plix_get_nbmemory_nodes(topology);
  FUZZ_CHECK(nb >= 0 && nb <= PLIX_CPUSET_MAX_CPUS);
  const plix_obj_t root = plix_get_top_obj(topology);
  plix_nodeset_t listed;
  plix_cpuset_zero(&listed);
  int previous = -1;
  for (int i = 0; i < nb; i++) {
    plix_memory_node_info m;
    FUZZ_CHECK(plix_get_memory_node(topology, static_cast<unsigned>(i), &m) == 0);
    FUZZ_CHECK(m.os_index<PLIX_CPUSET_MAX_CPUS &&static_cast<int>(m.os_index)> previous);
    previous = static_cast<int>(m.os_index);
    plix_cpuset_set(&listed, m.os_index);
    FUZZ_CHECK(m.kind >= PLIX_MEMORY_UNKNOWN && m.kind <= PLIX_MEMORY_GPU);
    FUZZ_CHECK(m.tier >= -1 && m.tier < PLIX_CPUSET_MAX_CPUS);
    FUZZ_CHECK(!plix_cpuset_iszero(&m.cpuset) && plix_cpuset_isincluded(&m.cpuset, &root->cpuset));
    FUZZ_CHECK(m.near && plix_cpuset_isincluded(&m.cpuset, &m.near->cpuset));
    for (unsigned c = 0; c < m.near->arity; c++)
      FUZZ_CHECK(!plix_cpuset_isincluded(&m.cpuset, &m.near->children[c]->cpuset));
    for (int attr = PLIX_MEMATTR_CAPACITY; attr <= PLIX_MEMATTR_WRITE_LATENCY; attr++) {
      unsigned long long value = 0;
      const plix_cpuset_t *initiators[] = {nullptr, &m.cpuset};
      for (const plix_cpuset_t *initiator : initiators) {
        errno = 0;
        const int got =
            plix_get_memattr(topology, m.os_index, static_cast<plix_memattr_t>(attr), initiator, &value);
        FUZZ_CHECK(got == 0 || (got == -1 && errno == ENOENT));
        FUZZ_CHECK(got != 0 || attr == PLIX_MEMATTR_LOCALITY || value > 0);
      }
    }
  }
  plix_memory_node_info past;
  FUZZ_CHECK(plix_get_memory_node(topology, static_cast<unsigned>(nb), &past) == -1);
  for (int attr = PLIX_MEMATTR_CAPACITY; attr <= PLIX_MEMATTR_WRITE_LATENCY; attr++) {
    unsigned node = 0;
    errno = 0;
    const int got =
        plix_get_best_memory_node(topology, static_cast<plix_memattr_t>(attr), &root->cpuset, &node, nullptr);
    FUZZ_CHECK(got == 0 ? plix_cpuset_isset(&listed, node) : errno == ENOENT);
  }
  plix_nodeset_t local;
  FUZZ_CHECK(plix_get_local_memory_nodes(topology, &root->cpuset, PLIX_LOCAL_MEMORY_ALL, &local) == 0);
  FUZZ_CHECK(plix_cpuset_isequal(&local, &listed));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  plix_test::MemorySysfs tree =
      plix_test::MemorySysfs::from_capture(std::string_view(reinterpret_cast<const char *>(data), size));
  Discovery discovery{tree.source()};

  plix_topology_t topology;
  FUZZ_CHECK(plix_topology_init(&topology) == 0);
  plix_topology_set_test_discovery(topology, Discovery::look, &discovery);
  plix_topology_set_flags(topology, PLIX_FLAGS_IO_DEVICES);
  // Every third input also merges each type where it brings no structure,
  // which must not leave some branches a level short either.
  if (size % 3 == 0)
    plix_topology_ignore_all_keep_structure(topology);
  int loaded, error;
  {
    // Objects that insertion refuses are reported on standard error.
    fuzz::QuietStderr quiet;
    loaded = plix_topology_load(topology);
    error = errno;
  }

  // The processors are the online list's that have a cpuN directory; without
  // a list, every cpuN directory counts. Nothing stands in for them.
  plix_cpuset_t dirs;
  plix_cpuset_zero(&dirs);
  discovery.source.list_dir(
      discovery.source.data, "sys/devices/system/cpu",
      [](void *arg, const char *name) {
        const std::string_view entry(name);
        if (entry.size() <= 3 || entry.substr(0, 3) != "cpu" ||
            entry.find_first_not_of("0123456789", 3) != std::string_view::npos)
          return;
        unsigned long long number = 0;
        for (char c : entry.substr(3))
          number = std::min(number * 10 + static_cast<unsigned>(c - '0'), 1ull << 40);
        if (number < PLIX_CPUSET_MAX_CPUS)
          plix_cpuset_set(static_cast<plix_cpuset_t *>(arg), static_cast<unsigned>(number));
      },
      &dirs);
  const std::string *online = tree.file("sys/devices/system/cpu/online");
  plix_cpuset_t expected;
  if (online && online->size() < PLIX_SYSFS_FILE_MAX &&
      plix_linux_parse_list(online->data(), online->size(), &expected) == 0 && !plix_cpuset_iszero(&expected))
    plix_cpuset_andset(&expected, &dirs);
  else
    expected = dirs;
  // Files that name no processor load nothing.
  FUZZ_CHECK((loaded == 0) == !plix_cpuset_iszero(&expected));
  if (loaded != 0) {
    fuzz::check_failed_load(topology, error);
    plix_topology_destroy(topology);
    return 0;
  }
  // Whatever the files say, each type has one level: the checker accepts
  // every tree that loads.
  FUZZ_CHECK(fuzz::check_loaded(topology));
  plix_topology_check(topology);
  plix_obj_t root = plix_get_top_obj(topology);
  // The tree holds those that this process may use, as the capture's cgroup
  // files tell: some of them always, all where the files restrict nothing.
  plix_cpuset_t allowed, nodes;
  FUZZ_CHECK(plix_topology_get_allowed_cpuset(topology, &allowed) == 0);
  FUZZ_CHECK(plix_topology_get_allowed_nodeset(topology, &nodes) == 0);
  FUZZ_CHECK(plix_cpuset_isincluded(&allowed, &expected));
  FUZZ_CHECK(plix_cpuset_iszero(&allowed) == plix_cpuset_iszero(&expected));
  FUZZ_CHECK(plix_cpuset_isequal(&allowed, &root->cpuset));
  const double quota = plix_topology_get_cpu_quota(topology);
  FUZZ_CHECK(quota == -1 || (quota > 0 && quota < 1e300));

  // What was left out is reported consistently.
  plix_dropped_kind_s kind;
  for (unsigned i = 0; plix_topology_get_dropped_kind(topology, i, &kind) == 0; i++) {
    FUZZ_CHECK(i < 64);
    FUZZ_CHECK(kind.reason >= PLIX_DROPPED_UNCOVERED && kind.reason <= PLIX_DROPPED_NESTING);
    FUZZ_CHECK(!plix_cpuset_iszero(&kind.cpuset) && plix_cpuset_isincluded(&kind.cpuset, &root->cpuset));
    FUZZ_CHECK(plix_get_type_depth(topology, kind.type) == static_cast<unsigned>(PLIX_TYPE_DEPTH_UNKNOWN) ||
               kind.type == PLIX_OBJ_CACHE || kind.type == PLIX_OBJ_MISC);
  }
  int node;
  plix_memory_attr_u memory;
  for (unsigned i = 0; plix_topology_get_node_outside(topology, i, &node, &memory) == 0; i++)
    FUZZ_CHECK(i < PLIX_CPUSET_MAX_CPUS);

  // Distances are a whole matrix of positive values over known nodes, or none.
  for (unsigned from = 0; from < 64; from++)
    for (unsigned to = 0; to < 64; to++) {
      const int distance = plix_get_node_distance(topology, from, to);
      FUZZ_CHECK(distance == -1 || distance >= 1);
      if (distance >= 1)
        FUZZ_CHECK(plix_get_node_distance(topology, from, from) >= 1 &&
                   plix_get_node_distance(topology, to, from) >= 1);
    }

  fuzz::exercise_queries(topology, static_cast<unsigned>(size));
  check_devices(topology);
  check_memory_nodes(topology);

  // Loading again reads the same files into the same tree.
  const std::string first = fuzz::levels_text(topology);
  {
    fuzz::QuietStderr quiet;
    FUZZ_CHECK(plix_topology_load(topology) == 0);
  }
  FUZZ_CHECK(fuzz::levels_text(topology) == first);
  // The whole machine: every processor found, and the same allowed part.
  plix_topology_set_flags(topology, PLIX_FLAGS_WHOLE_SYSTEM | PLIX_FLAGS_IO_DEVICES);
  {
    fuzz::QuietStderr quiet;
    FUZZ_CHECK(plix_topology_load(topology) == 0);
  }
  fuzz::check_loaded(topology);
  FUZZ_CHECK(plix_cpuset_isequal(&expected, &plix_get_top_obj(topology)->cpuset));
  plix_cpuset_t again;
  FUZZ_CHECK(plix_topology_get_allowed_cpuset(topology, &again) == 0 &&
             plix_cpuset_isequal(&again, &allowed));
  FUZZ_CHECK(plix_topology_get_allowed_nodeset(topology, &again) == 0 && plix_cpuset_isequal(&again, &nodes));
  FUZZ_CHECK(plix_topology_get_cpu_quota(topology) == quota);
  check_devices(topology);
  check_memory_nodes(topology);

  // Cut to some of its processors, chosen by the input's size, the tree
  // still passes both checks, holds those alone, and so does what goes
  // with it; the processors kept apart are within it.
  plix_cpuset_t part;
  plix_cpuset_zero(&part);
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++)
    if (plix_cpuset_isset(&expected, cpu) && ((cpu * 2654435761u + size) >> 7) % 3 == 0)
      plix_cpuset_set(&part, cpu);
  const int cut = plix_topology_restrict(topology, &part, size % 2 ? PLIX_RESTRICT_KEEP_IO : 0);
  FUZZ_CHECK((cut == 0) == !plix_cpuset_iszero(&part));
  FUZZ_CHECK(fuzz::check_loaded(topology));
  plix_topology_check(topology);
  if (cut == 0) {
    FUZZ_CHECK(plix_cpuset_isequal(&part, &plix_get_top_obj(topology)->cpuset));
    check_devices(topology);
    check_memory_nodes(topology);
  }
  plix_cpuset_t apart;
  FUZZ_CHECK(plix_topology_get_isolated_cpuset(topology, &apart) == 0);
  FUZZ_CHECK(plix_cpuset_isincluded(&apart, &plix_get_top_obj(topology)->cpuset));
  FUZZ_CHECK(plix_topology_get_offline_cpuset(topology, &apart) == 0);
  FUZZ_CHECK(!plix_cpuset_intersects(&apart, &plix_get_top_obj(topology)->cpuset));
  plix_topology_destroy(topology);
  return 0;
}

#else

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t)
{
  return 0;
}

#endif
