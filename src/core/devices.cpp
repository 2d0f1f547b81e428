// The devices beside the tree (core/devices.h): a back end adds what it
// found while it discovers; once the tree is built the load orders them and
// places each near the smallest object that covers its processors.
#include "core/devices.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/internal.h"

// Keeps a topology's PCI devices in one flat list and answers queries by index, name or address.
// plix__devices_add and plix__devices_name fill it during discovery; plix__devices_settle then
// sorts it, drops repeats and gives each entry its processors and a nearby object. The public
// queries see no devices until settled is set. Settling reorders the entries, so handles from
// adding must not be used afterwards. Since entries point into the tree, plix__devices_restrict
// must run once a restriction has rebuilt it.
struct plix__devices {
  struct Entry {
    plix__device_found found;
    plix_device_kind_t kind;
    std::vector<std::string> names;
    plix_cpuset_t cpuset;
    plix_obj_t near;
  };
  std::vector<Entry> list;
  bool settled = false;
};

namespace {

// More functions than PCI addresses fit in a few domains would be garbage;
// the bound keeps a hostile tree from growing the list without end.
constexpr size_t kMaxDevices = 1u << 18;

// Compares numbers from domain down to function, so 0000:3b:00.1 comes before 0001:00:00.0.
bool address_before(const plix__devices::Entry &a, const plix__devices::Entry &b)
{
  const plix__device_found &x = a.found, &y = b.found;
  if (x.domain != y.domain)
    return x.domain < y.domain;
  if (x.bus != y.bus)
    return x.bus < y.bus;
  if (x.device != y.device)
    return x.device < y.device;
  return x.function < y.function;
}

// Derived from the sort order itself, so equal addresses are adjacent after sorting and
// std::unique finds every repeat.
bool same_address(const plix__devices::Entry &a, const plix__devices::Entry &b)
{
  return !address_before(a, b) && !address_before(b, a);
}

// Looks for the system's number, not the position in the level; an unknown node (-1) or a negative
// depth gives null.
plix_obj_t node_of(plix_topology_t topology, int os_index)
{
  const int depth = topology->type_depth[PLIX_OBJ_NODE];
  if (depth < 0 || os_index < 0)
    return nullptr;
  for (unsigned i = 0; i < topology->level_nbobjects[depth]; i++)
    if (topology->levels[depth][i]->os_index == os_index)
      return topology->levels[depth][i];
  return nullptr;
}

// Requires settled because cpuset and near are not filled before. The pointer is good only until
// the list changes or is cleared.
const plix__devices::Entry *entry_of(plix_topology_t topology, unsigned index)
{
  if (!topology || !topology->is_loaded || !topology->devices || !topology->devices->settled ||
      index >= topology->devices->list.size())
    return nullptr;
  return &topology->devices->list[index];
}

// "0000:3b:00.0" or "3b:00.0" (domain 0), hex digits in either case: a
// domain of up to 8 digits, bus and device of 2, function of 1.
bool parse_address(const char *text, plix__device_found *address)
{
  // For "3b:00.0" the loop ends with part 2, parts 3b, 0, 0 and separators ':' and '.'; the shift
  // below turns that into 0, 3b, 0, 0 with ':', ':' and '.', so one check serves both forms.
  unsigned parts[4] = {0, 0, 0, 0};
  size_t digits[4] = {0, 0, 0, 0};
  char separators[3] = {0, 0, 0};
  unsigned part = 0;
  for (const char *p = text; *p; p++) {
    const int h = plix__cpuset_hexval(*p);
    // Eight hex digits fill 32 bits, so a part cannot overflow; a ninth digit or a fourth
    // separator is rejected.
    if (h >= 0 && digits[part] < 8) {
      parts[part] = parts[part] * 16 + static_cast<unsigned>(h);
      digits[part]++;
    } else if (h < 0 && part < 3) {
      separators[part++] = *p;
    } else {
      return false;
    }
  }
  const bool domain = part == 3;
  if (!domain) {
    if (part != 2)
      return false;
    // Without the domain the parts are bus, device and function.
    for (int i = 3; i > 0; i--) {
      parts[i] = parts[i - 1];
      digits[i] = digits[i - 1];
    }
    parts[0] = 0;
    digits[0] = 4;
    separators[2] = separators[1];
    separators[1] = separators[0];
    separators[0] = ':';
  }
  if (separators[0] != ':' || separators[1] != ':' || separators[2] != '.' || !digits[0] || digits[1] != 2 ||
      digits[2] != 2 || digits[3] != 1 || parts[2] > 0x1f || parts[3] > 7)
    return false;
  address->domain = parts[0];
  address->bus = parts[1];
  address->device = parts[2];
  address->function = parts[3];
  return true;
}

} // namespace

// The high byte is the base class: 0x0302 gives 0x03, a GPU. The whole-value tests must come
// first, or 0x0207 would pass for a network device by its base 0x02.
plix_device_kind_t plix__device_kind_of_class(unsigned class_id)
{
  const unsigned base = class_id >> 8;
  if (class_id == 0x0207 || class_id == 0x0c06)
    return PLIX_DEVICE_FABRIC;
  if (class_id == 0x0b40 || base == 0x12)
    return PLIX_DEVICE_ACCELERATOR;
  switch (base) {
  case 0x01:
    return PLIX_DEVICE_STORAGE;
  case 0x02:
    return PLIX_DEVICE_NETWORK;
  case 0x03:
    return PLIX_DEVICE_GPU;
  default:
    return static_cast<plix_device_kind_t>(0);
  }
}

// The handle is the entry's index, good until plix__devices_settle sorts the list. Running out of
// memory becomes -1 instead of an exception that reaches the caller.
int plix__devices_add(plix_topology_t topology, const struct plix__device_found *found)
{
  const plix_device_kind_t kind = plix__device_kind_of_class(found->class_id);
  if (!kind)
    return -1;
  try {
    if (!topology->devices)
      topology->devices = new plix__devices;
    std::vector<plix__devices::Entry> &list = topology->devices->list;
    if (list.size() >= kMaxDevices)
      return -1;
    list.push_back({*found, kind, {}, {}, nullptr});
    return static_cast<int>(list.size() - 1);
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

void plix__devices_name(plix_topology_t topology, int handle, const char *name)
{
  if (!topology->devices || handle < 0 || static_cast<size_t>(handle) >= topology->devices->list.size())
    return;
  std::vector<std::string> &names = topology->devices->list[static_cast<size_t>(handle)].names;
  // The limit also bounds the loop in plix_get_device that fills info->names.
  if (names.size() >= PLIX_DEVICE_MAX_NAMES || std::find(names.begin(), names.end(), name) != names.end())
    return;
  try {
    names.emplace_back(name);
  } catch (const std::bad_alloc &) {
    // The device stays, with the names it has.
  }
}

void plix__devices_settle(plix_topology_t topology)
{
  if (!topology->devices)
    return;
  std::vector<plix__devices::Entry> &list = topology->devices->list;
  // Stable, so among entries with one address the first added survives, with its own names only.
  std::stable_sort(list.begin(), list.end(), address_before);
  // One function listed twice (its address spelt in two cases) is one device.
  list.erase(std::unique(list.begin(), list.end(), same_address), list.end());
  const plix_obj_t root = plix__root(topology);
  for (plix__devices::Entry &e : list) {
    plix_cpuset_zero(&e.cpuset);
    // A local set takes precedence over the node: if cutting it to the tree empties it, the root's
    // set is used, not the node's.
    if (e.found.has_local) {
      e.cpuset = e.found.local;
      plix_cpuset_andset(&e.cpuset, &root->cpuset);
    } else if (plix_obj_t node = node_of(topology, e.found.numa_node)) {
      e.cpuset = node->cpuset;
    }
    // Nothing known, or nothing of it loaded: the device is as near to every
    // processor as to any.
    if (plix_cpuset_iszero(&e.cpuset))
      e.cpuset = root->cpuset;
    e.near = plix__covering_object(root, &e.cpuset);
  }
  topology->devices->settled = true;
}

// Starts from the set stored by settling, not from found, so repeated restrictions keep narrowing
// it unless keep resets an empty one to the root's.
void plix__devices_restrict(plix_topology_t topology, int keep)
{
  if (!topology->devices)
    return;
  std::vector<plix__devices::Entry> &list = topology->devices->list;
  const plix_obj_t root = plix__root(topology);
  for (plix__devices::Entry &e : list) {
    plix_cpuset_andset(&e.cpuset, &root->cpuset);
    if (plix_cpuset_iszero(&e.cpuset) && keep)
      e.cpuset = root->cpuset;
  }
  // Moves entries within the vector and keeps their order, so the list stays sorted, but later
  // devices may get a lower index.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](const plix__devices::Entry &e) { return plix_cpuset_iszero(&e.cpuset); }),
             list.end());
  // Every near is looked up again, because the old pointers belong to the former layout of the
  // tree.
  for (plix__devices::Entry &e : list)
    e.near = plix__covering_object(root, &e.cpuset);
}

void plix__devices_clear(plix_topology_t topology)
{
  delete topology->devices;
  topology->devices = nullptr;
}

// Usable before settling, since it reads just the kind and the node number found. Numbers without
// a bit in the set are skipped.
void plix__devices_numa_nodes(plix_topology_t topology, plix_device_kind_t kind, plix_nodeset_t *nodes)
{
  plix_cpuset_zero(nodes);
  if (!topology->devices)
    return;
  for (const plix__devices::Entry &e : topology->devices->list)
    if (e.kind == kind && e.found.numa_node >= 0 && e.found.numa_node < PLIX_CPUSET_MAX_CPUS)
      plix_cpuset_set(nodes, static_cast<unsigned>(e.found.numa_node));
}

extern "C" {

int plix_get_nbdevices(plix_topology_t topology)
{
  if (!topology || !topology->is_loaded || !topology->devices || !topology->devices->settled)
    return 0;
  return static_cast<int>(topology->devices->list.size());
}

int plix_get_device(plix_topology_t topology, unsigned index, struct plix_device_info *info)
{
  const plix__devices::Entry *e = entry_of(topology, index);
  if (!e || !info) {
    errno = EINVAL;
    return -1;
  }
  std::memset(info, 0, sizeof(*info));
  info->kind = e->kind;
  info->pci_domain = e->found.domain;
  info->pci_bus = e->found.bus;
  info->pci_device = e->found.device;
  info->pci_function = e->found.function;
  info->vendor_id = e->found.vendor_id;
  info->device_id = e->found.device_id;
  info->class_id = e->found.class_id;
  info->numa_node = e->found.numa_node;
  info->cpuset = e->cpuset;
  info->near = e->near;
  info->nb_names = static_cast<unsigned>(e->names.size());
  // The strings are lent, not copied: these pointers must not be used after a restriction or a
  // clear.
  for (size_t i = 0; i < e->names.size(); i++)
    info->names[i] = e->names[i].c_str();
  return 0;
}

int plix_get_device_by_name(plix_topology_t topology, const char *name)
{
  const int nb = plix_get_nbdevices(topology);
  if (!name || !nb)
    return -1;
  const std::vector<plix__devices::Entry> &list = topology->devices->list;
  for (int i = 0; i < nb; i++)
    for (const std::string &n : list[static_cast<size_t>(i)].names)
      if (n == name)
        return i;
  // Reached only when no name matched. Numbers are compared, not text, so "3B:00.0" finds the
  // device at 0000:3b:00.0.
  plix__device_found address;
  if (!parse_address(name, &address))
    return -1;
  for (int i = 0; i < nb; i++) {
    const plix__device_found &f = list[static_cast<size_t>(i)].found;
    if (f.domain == address.domain && f.bus == address.bus && f.device == address.device &&
        f.function == address.function)
      return i;
  }
  return -1;
}

} // extern "C"
