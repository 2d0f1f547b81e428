// The document's lists beside the tree: processor kinds, node distances,
// devices and, from version 2, the nodes outside the tree and the dropped
// kinds. Each list is checked whole before any of it reaches the context.
#include <rapidjson/document.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/devices.h"
#include "core/memory-nodes.h"
#include "core/document-values.h"
#include "core/internal.h"

namespace plix__document {

namespace {

// Reads the document's lists into a Lists value and later replays that value into a topology.
// check_lists runs one check function per list, each reporting a bad value through the Place that
// names its position; a failure leaves as an exception, and no topology has been touched by then.
// add_lists hands the checked entries to the same kind of add functions that serve discovery,
// filtered by the topology's flags. The Lists belongs to the caller of check_lists until
// free_lists, and add_lists only reads it.
constexpr size_t kMaxListed = 1u << 18;
// The matrix grows with the square of this: 1024 nodes already mean 1,048,576 distances.
constexpr unsigned kMaxDistanceNodes = 1024;

struct Kind {
  plix_cpuset_t cpuset;
  int efficiency;
};

// Names are held apart from found because plix__devices_name attaches them one at a time, once the
// device has a handle.
struct Device {
  plix__device_found found;
  std::vector<std::string> names;
};

// An absent optional list comes back as a shared empty array, so callers loop over the result
// without a special case. The static keeps that reference valid after the return.
const Value &list_at(const Value &doc, const char *key, const Place &top, bool required)
{
  static const Value empty(rapidjson::kArrayType);
  const Value *v = required ? &member(doc, key, top) : optional_member(doc, key, top);
  if (!v)
    return empty;
  array_at(*v, Place(&top, key));
  // Checked before the callers loop, so an oversized list fails before any entry is stored.
  if (v->Size() > kMaxListed)
    Place(&top, key).fail("too many entries");
  return *v;
}

// The copy into a std::string supplies the terminator that plix_obj_type_of_string needs, and the
// text for the error message.
plix_obj_type_t type_named(const Value &v, const Place &place)
{
  const std::string name(text(v, 32, place));
  const plix_obj_type_t type = plix_obj_type_of_string(name.c_str());
  if (!plix__valid_type(type))
    place.fail("unknown type \"" + name + "\"");
  return type;
}

// Limits are long long so that both -1 and UINT32_MAX can be given. Callers that allow -1 cast the
// result back to int: -1 travels as 4294967295 and becomes -1 again.
unsigned field(const Value &object, const char *key, long long min, long long max, const Place &place)
{
  return static_cast<unsigned>(integer(member(object, key, place), min, max, Place(&place, key)));
}

} // namespace

struct Lists {
  std::vector<Kind> kinds;
  std::vector<unsigned> distance_nodes;
  // Row by row, with one row and one column for each entry of distance_nodes: for 3 nodes, the
  // distance from the second to the third is at 1 * 3 + 2 = 5.
  std::vector<int> distances;
  std::vector<Device> devices;
  std::vector<plix__node_outside> outside;
  std::vector<plix_dropped_kind_s> dropped;
  std::vector<plix__memory_node_found> memory;
};

namespace {

// Keeps the document's order, which matters later: plix__cpukinds_add strips from each set the
// processors that earlier kinds already hold. An efficiency of -1 marks a kind without a rank.
void check_kinds(const Value &doc, const Place &top, Lists &lists)
{
  const Value &list = list_at(doc, "cpukinds", top, true);
  for (rapidjson::SizeType i = 0; i < list.Size(); i++) {
    const Place at(&top, "cpukinds", i);
    object_at(list[i], at);
    Kind k;
    k.cpuset = cpuset(member(list[i], "cpuset", at), Place(&at, "cpuset"));
    k.efficiency = static_cast<int>(field(list[i], "efficiency", -1, INT32_MAX, at));
    lists.kinds.push_back(k);
  }
}

// Distances are optional in every version. An empty node list with an empty matrix passes too, and
// add_lists then sets nothing.
void check_distances(const Value &doc, const Place &top, Lists &lists)
{
  const Value *distances = optional_member(doc, "distances", top);
  if (!distances)
    return;
  const Place at(&top, "distances");
  object_at(*distances, at);
  const Value &nodes = array_at(member(*distances, "nodes", at), Place(&at, "nodes"));
  const Value &matrix = array_at(member(*distances, "matrix", at), Place(&at, "matrix"));
  if (nodes.Size() > kMaxDistanceNodes)
    Place(&at, "nodes").fail("too many nodes");
  // Together with the row check below this makes the matrix square, which plix__distances_set
  // relies on when it copies n * n values from a bare pointer.
  if (matrix.Size() != nodes.Size())
    Place(&at, "matrix").fail("not one row a node");
  // A node named twice would have two rows, and plix_get_node_distance could answer from only one
  // of them.
  plix_cpuset_t seen;
  plix_cpuset_zero(&seen);
  for (rapidjson::SizeType i = 0; i < nodes.Size(); i++) {
    const Place n(&at, "nodes", i);
    const unsigned node = static_cast<unsigned>(integer(nodes[i], 0, PLIX_CPUSET_MAX_CPUS - 1, n));
    if (plix_cpuset_isset(&seen, node))
      n.fail("a node named twice");
    plix_cpuset_set(&seen, node);
    lists.distance_nodes.push_back(node);
  }
  for (rapidjson::SizeType i = 0; i < matrix.Size(); i++) {
    const Place r(&at, "matrix", i);
    const Value &row = array_at(matrix[i], r);
    if (row.Size() != nodes.Size())
      r.fail("not one value a node");
    // Appending in row order gives the flat layout that plix_get_node_distance indexes. The value
    // -1 is allowed and is also what that query returns when it has no distance.
    for (rapidjson::SizeType j = 0; j < row.Size(); j++)
      lists.distances.push_back(static_cast<int>(integer(row[j], -1, INT32_MAX, Place(&r, nullptr, j))));
  }
}

// The document repeats some facts, as numbers and as text. Here the kind must agree with the class
// and the address with its numbers, so that an edit to one alone is refused.
void check_devices(const Value &doc, const Place &top, Lists &lists)
{
  // Indexed by plix_device_kind_t, so the order must follow that enum. Entry 0 is never compared,
  // because a class of kind 0 fails first.
  static const char *const kKinds[] = {"device", "gpu", "network", "storage", "fabric", "accelerator"};
  const Value &list = list_at(doc, "devices", top, true);
  for (rapidjson::SizeType i = 0; i < list.Size(); i++) {
    const Place at(&top, "devices", i);
    const Value &d = object_at(list[i], at);
    Device device{};
    plix__device_found &f = device.found;
    f.domain = field(d, "pci_domain", 0, UINT32_MAX, at);
    f.bus = field(d, "pci_bus", 0, 0xff, at);
    f.device = field(d, "pci_device", 0, 0x1f, at);
    f.function = field(d, "pci_function", 0, 7, at);
    f.vendor_id = field(d, "vendor_id", 0, 0xffff, at);
    f.device_id = field(d, "device_id", 0, 0xffff, at);
    f.class_id = field(d, "class_id", 0, 0xffff, at);
    f.numa_node = static_cast<int>(field(d, "numa_node", -1, PLIX_CPUSET_MAX_CPUS - 1, at));
    // Makes plix__devices_settle start from the document's set instead of the processors of
    // numa_node.
    f.has_local = 1;
    f.local = cpuset(member(d, "cpuset", at), Place(&at, "cpuset"));
    const plix_device_kind_t kind = plix__device_kind_of_class(f.class_id);
    if (!kind)
      Place(&at, "class_id").fail("a class that makes no device");
    if (text(member(d, "kind", at), 32, Place(&at, "kind")) != kKinds[kind])
      Place(&at, "kind").fail("not the kind of its class");
    // The comparison is exact: domain 0, bus 0x3b, device 0 and function 0 must be written
    // "0000:3b:00.0", in lower case and with the domain. The longest result, "ffffffff:ff:1f.7",
    // has 16 characters and fits.
    char address[32];
    std::snprintf(address, sizeof address, "%04x:%02x:%02x.%x", f.domain, f.bus, f.device, f.function);
    if (text(member(d, "pci_address", at), 32, Place(&at, "pci_address")) != address)
      Place(&at, "pci_address").fail("not the address of its numbers");
    // The position is checked for form and range but not stored, since plix__devices_settle finds
    // the nearby object again in the tree that is loaded.
    const Place near(&at, "near");
    const Value &n = object_at(member(d, "near", at), near);
    field(n, "depth", 0, PLIX_DEPTH_MAX - 1, near);
    field(n, "logical_index", 0, INT32_MAX, near);
    const Place names_place(&at, "names");
    const Value &names = array_at(member(d, "names", at), names_place);
    // Refused here because plix__devices_name would silently ignore the names past the limit.
    if (names.Size() > PLIX_DEVICE_MAX_NAMES)
      names_place.fail("too many names");
    for (rapidjson::SizeType k = 0; k < names.Size(); k++)
      device.names.emplace_back(text(names[k], 4096, Place(&names_place, nullptr, k)));
    lists.devices.push_back(std::move(device));
  }
}

// With required false a missing list counts as empty, but a list that is present is still checked
// in full.
void check_outside(const Value &doc, const Place &top, Lists &lists, bool required)
{
  const Value &list = list_at(doc, "nodes_outside", top, required);
  for (rapidjson::SizeType i = 0; i < list.Size(); i++) {
    const Place at(&top, "nodes_outside", i);
    const Value &n = object_at(list[i], at);
    plix__node_outside node{};
    node.os_index = static_cast<int>(field(n, "os_index", 0, PLIX_CPUSET_MAX_CPUS - 1, at));
    node.memory.memory_kB = amount(member(n, "memory_kB", at), Place(&at, "memory_kB"));
    node.memory.huge_page_free = amount(member(n, "huge_page_free", at), Place(&at, "huge_page_free"));
    lists.outside.push_back(node);
  }
}

void check_dropped(const Value &doc, const Place &top, Lists &lists, bool required)
{
  static const char *const kReasons[] = {"uncovered", "overlap", "nesting"};
  const Value &list = list_at(doc, "dropped_kinds", top, required);
  for (rapidjson::SizeType i = 0; i < list.Size(); i++) {
    const Place at(&top, "dropped_kinds", i);
    const Value &k = object_at(list[i], at);
    plix_dropped_kind_s kind{};
    kind.type = type_named(member(k, "type", at), Place(&at, "type"));
    kind.depth = field(k, "depth", 0, UINT32_MAX, at);
    const std::string_view reason = text(member(k, "reason", at), 32, Place(&at, "reason"));
    unsigned r = 0;
    // The bound is tested first, so an unknown reason stops at 3 without reading past the table.
    while (r < 3 && reason != kReasons[r])
      r++;
    if (r == 3)
      Place(&at, "reason").fail("unknown reason");
    // The table starts at 0 and the reasons at 1: "overlap" is found at index 1 and stored as 2. A
    // new reason must keep both orders in step.
    kind.reason = static_cast<plix_dropped_reason_t>(r + 1);
    kind.cpuset = cpuset(member(k, "cpuset", at), Place(&at, "cpuset"));
    const Value &other = member(k, "other_type", at);
    // Null means that no other kind was involved; other_depth is still read in that case.
    kind.other_type =
        other.IsNull() ? static_cast<plix_obj_type_t>(PLIX_OBJ_TYPE_NONE) : type_named(other, Place(&at, "other_type"));
    kind.other_depth = field(k, "other_depth", 0, UINT32_MAX, at);
    lists.dropped.push_back(kind);
  }
}

// A memory node comes back as what its document says of it: its own
// processors, and its best initiators with what they see of it (as the
// class of processor initiators); what other initiators would see is not
// in the document.
void check_memory_nodes(const Value &doc, const Place &top, Lists &lists, bool required)
{
  // The index found here is cast straight to plix_memory_kind_t, so the order must follow that
  // enum.
  static const char *const kKinds[] = {"unknown", "dram", "hbm", "cxl", "nvm", "gpu"};
  static const struct {
    const char *key;
    int value; // plix__memory_value_e, or -1 for what the load computes
  } kAttrs[] = {{"capacity", -1},
                {"locality", -1},
                {"bandwidth", PLIX__READ_BANDWIDTH},
                {"write_bandwidth", PLIX__WRITE_BANDWIDTH},
                {"latency", PLIX__READ_LATENCY},
                {"write_latency", PLIX__WRITE_LATENCY}};
  const Value &list = list_at(doc, "memory_nodes", top, required);
  for (rapidjson::SizeType i = 0; i < list.Size(); i++) {
    const Place at(&top, "memory_nodes", i);
    const Value &n = object_at(list[i], at);
    plix__memory_node_found f{};
    f.os_index = field(n, "os_index", 0, PLIX_CPUSET_MAX_CPUS - 1, at);
    const std::string_view kind = text(member(n, "kind", at), 32, Place(&at, "kind"));
    unsigned k = 0;
    while (k < std::size(kKinds) && kind != kKinds[k])
      k++;
    if (k == std::size(kKinds))
      Place(&at, "kind").fail("unknown kind");
    f.kind = static_cast<plix_memory_kind_t>(k);
    f.tier = static_cast<int>(field(n, "tier", -1, PLIX_CPUSET_MAX_CPUS - 1, at));
    f.memory_kB = amount(member(n, "memory_kB", at), Place(&at, "memory_kB"));
    // An amount of 0 is taken as no memory known.
    f.has_memory = f.memory_kB != 0;
    f.listed = 1;
    const plix_cpuset_t set = cpuset(member(n, "cpuset", at), Place(&at, "cpuset"));
    // The set is read and checked in either case, but it becomes the node's own processors only
    // when has_processors says so; otherwise f.cpus stays empty.
    if (boolean(member(n, "has_processors", at), Place(&at, "has_processors")))
      f.cpus = set;
    // The last access class receives both the initiators and the values they see; the other
    // classes stay empty.
    plix__memory_access &best = f.access[PLIX__NB_ACCESS - 1];
    const Place init(&at, "initiators");
    const Value &initiators = array_at(member(n, "initiators", at), init);
    if (initiators.Size() > PLIX_CPUSET_MAX_CPUS)
      init.fail("too many nodes");
    for (rapidjson::SizeType j = 0; j < initiators.Size(); j++)
      plix_cpuset_set(&best.initiators,
                      static_cast<unsigned>(integer(initiators[j], 0, PLIX_CPUSET_MAX_CPUS - 1, Place(&init, nullptr, j))));
    // Null is accepted for a node without a nearby object. As with devices, the numbers are
    // checked and then discarded.
    const Value &near = member(n, "near", at);
    if (!near.IsNull()) {
      const Place np(&at, "near");
      object_at(near, np);
      field(near, "depth", 0, PLIX_DEPTH_MAX - 1, np);
      field(near, "logical_index", 0, INT32_MAX, np);
    }
    const Place ap(&at, "memattrs");
    const Value &attrs = object_at(member(n, "memattrs", at), ap);
    for (const auto &row : kAttrs) {
      const Value &v = member(attrs, row.key, ap);
      // Leaves the bit in has clear, which keeps an unknown value distinct from a known 0.
      if (v.IsNull())
        continue;
      const unsigned long long value = amount(v, Place(&ap, row.key));
      // Capacity and locality, marked -1, are checked like the rest but not kept.
      if (row.value >= 0) {
        best.value[row.value] = value;
        best.has |= 1u << row.value;
      }
    }
    lists.memory.push_back(f);
  }
}

// T must be trivially copyable, as the bytes are copied with memcpy. An empty list leaves both
// targets untouched, and an earlier pointer in *to is overwritten without being freed, so the
// topology's fields must be empty beforehand.
template <class T>
void copy_out(const std::vector<T> &from, T **to, unsigned *count)
{
  if (from.empty())
    return;
  *to = static_cast<T *>(malloc(from.size() * sizeof(T)));
  PLIX_ASSERT(*to);
  std::memcpy(static_cast<void *>(*to), from.data(), from.size() * sizeof(T));
  *count = static_cast<unsigned>(from.size());
}

} // namespace

// The caller owns the result and releases it with free_lists. Any exception frees the partly
// filled Lists and is passed on, so a failed check leaves nothing behind.
Lists *check_lists(const Value &doc, int version, const Place &top)
{
  Lists *lists = new Lists;
  try {
    check_kinds(doc, top, *lists);
    check_distances(doc, top, *lists);
    check_devices(doc, top, *lists);
    // Version 1 did not write them: a load of it has none.
    check_outside(doc, top, *lists, version >= 2);
    check_dropped(doc, top, *lists, version >= 2);
    check_memory_nodes(doc, top, *lists, version >= 2);
  } catch (...) {
    delete lists;
    throw;
  }
  return lists;
}

// What the flags keep, as a discovery would read it.
void add_lists(plix_topology_t topology, const Lists *lists)
{
  const bool all = !(topology->flags & PLIX_FLAGS_PROCESSORS_ONLY);
  if (all) {
    for (const Kind &k : lists->kinds)
      plix__cpukinds_add(topology, &k.cpuset, k.efficiency);
    if (!lists->distance_nodes.empty())
      plix__distances_set(topology, lists->distance_nodes.data(),
                          static_cast<unsigned>(lists->distance_nodes.size()), lists->distances.data());
  }
  // Devices need the I/O flag as well as a load that is not limited to processors.
  if (all && (topology->flags & PLIX_FLAGS_IO_DEVICES))
    for (const Device &d : lists->devices) {
      const int handle = plix__devices_add(topology, &d.found);
      // A device that was not added has no handle, so its names are skipped along with it.
      if (handle >= 0)
        for (const std::string &name : d.names)
          plix__devices_name(topology, handle, name.c_str());
    }
  // Depends on the node type being kept, not on the processors-only flag directly.
  if (plix__type_kept(topology, PLIX_OBJ_NODE))
    copy_out(lists->outside, &topology->nodes_outside, &topology->nb_nodes_outside);
  if (all && plix__type_kept(topology, PLIX_OBJ_NODE))
    for (const plix__memory_node_found &f : lists->memory)
      plix__memory_nodes_add(topology, &f);
  // Copied whatever the flags say.
  copy_out(lists->dropped, &topology->dropped_kinds, &topology->nb_dropped_kinds);
}

// The delete sits here because it needs the full definition of Lists to destroy its vectors.
void free_lists(Lists *lists)
{
  delete lists;
}

} // namespace plix__document
