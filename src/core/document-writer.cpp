// The writer of the JSON document: the loaded topology for programs to read,
// as docs/plix-topology.schema.json describes it, and for the reader to load
// back whole. Written by hand, in one pass over the tree: the document needs
// objects, arrays, strings, integers and one number. Every member a load
// fills is written, so that reading the document back loses nothing.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/document.h"
#include "core/internal.h"
#include "core/json-text.h"

namespace {

using namespace plix_json;

std::string device_address(const struct plix_device_info &d)
{
  char text[32];
  std::snprintf(text, sizeof text, "%04x:%02x:%02x.%x", d.pci_domain, d.pci_bus, d.pci_device,
                d.pci_function);
  return text;
}

// The nodes of the distance matrix in the order of their numbers.
std::vector<unsigned> distance_nodes(plix_topology_t topology)
{
  std::vector<unsigned> nodes;
  nodes.reserve(topology->nb_distance_nodes);
  for (unsigned i = 0; i < topology->nb_distance_nodes; i++)
    nodes.push_back(topology->distance_nodes[i]);
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

// The record of an object's type, its fields under their C names; false for
// the types that have none (Socket, Core, Proc).
bool append_attributes(std::string &out, plix_obj_t obj, unsigned indent)
{
  if (!obj->attr)
    return false;
  const union plix_obj_attr_u &attr = *obj->attr;
  switch (obj->type) {
  case PLIX_OBJ_SYSTEM:
  case PLIX_OBJ_MACHINE: {
    Members m(out, indent);
    append_string(m.key("dmi_board_vendor"), attr.machine.dmi_board_vendor);
    append_string(m.key("dmi_board_name"), attr.machine.dmi_board_name);
    append_amount(m.key("memory_kB"), attr.machine.memory_kB);
    append_amount(m.key("huge_page_free"), attr.machine.huge_page_free);
    append_number(m.key("huge_page_size_kB"), static_cast<long long>(attr.machine.huge_page_size_kB));
    m.close();
    return true;
  }
  case PLIX_OBJ_NODE: {
    Members m(out, indent);
    append_amount(m.key("memory_kB"), attr.node.memory_kB);
    append_amount(m.key("huge_page_free"), attr.node.huge_page_free);
    m.close();
    return true;
  }
  case PLIX_OBJ_CACHE: {
    Members m(out, indent);
    append_number(m.key("memory_kB"), static_cast<long long>(attr.cache.memory_kB));
    append_number(m.key("depth"), static_cast<long long>(attr.cache.depth));
    m.close();
    return true;
  }
  case PLIX_OBJ_MISC: {
    Members m(out, indent);
    append_number(m.key("depth"), static_cast<long long>(attr.misc.depth));
    m.close();
    return true;
  }
  default:
    return false;
  }
}

void append_object(std::string &out, plix_obj_t obj, unsigned indent)
{
  Members m(out, indent);
  append_string(m.key("type"), std::string_view(plix_obj_type_string(obj->type)));
  append_number(m.key("depth"), static_cast<long long>(obj->depth));
  append_number(m.key("logical_index"), static_cast<long long>(obj->logical_index));
  append_number(m.key("os_index"), static_cast<long long>(obj->os_index));
  append_string(m.key("cpuset"), set_text(obj->cpuset));
  append_cpus(m.key("cpus"), obj->cpuset);
  {
    // The key goes out only for a type that has a record.
    std::string attributes;
    if (append_attributes(attributes, obj, m.inner()))
      m.key("attributes") += attributes;
  }
  Elements children(m.key("children"), m.inner());
  for (unsigned i = 0; i < obj->arity; i++)
    append_object(children.next(), obj->children[i], children.inner());
  children.close();
  m.close();
}

// The processors this process may use and the memory nodes it may use, as
// the load found them whatever the flags; null where the library cannot
// tell.
void append_allowed_cpuset(std::string &out, plix_topology_t topology)
{
  plix_cpuset_t set;
  if (plix_topology_get_allowed_cpuset(topology, &set) == 0)
    append_string(out, set_text(set));
  else
    out += "null";
}

void append_allowed_nodeset(std::string &out, plix_topology_t topology)
{
  plix_cpuset_t set;
  if (plix_topology_get_allowed_nodeset(topology, &set) == 0)
    append_string(out, set_text(set));
  else
    out += "null";
}

// The bandwidth limit in processors; null when nothing limits it.
void append_cpu_quota(std::string &out, plix_topology_t topology)
{
  const double quota = plix_topology_get_cpu_quota(topology);
  if (!(quota > 0) || !std::isfinite(quota)) {
    out += "null";
    return;
  }
  // The shortest text that reads back as the same number.
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, quota);
  out.append(text, result.ptr);
}

// The kinds of processors, from the least to the most powerful; none when
// the machine reports fewer than two.
void append_cpukinds(std::string &out, plix_topology_t topology, unsigned indent)
{
  Elements list(out, indent);
  const int kinds = plix_get_nbcpukinds(topology);
  for (int kind = 0; kind < kinds; kind++) {
    plix_cpuset_t set;
    int efficiency = -1;
    if (plix_get_cpukind(topology, static_cast<unsigned>(kind), &set, &efficiency) != 0)
      break;
    Members m(list.next(), list.inner());
    append_string(m.key("cpuset"), set_text(set));
    append_number(m.key("efficiency"), static_cast<long long>(efficiency));
    m.close();
  }
  list.close();
}

// The node distances, when the machine reports them: the nodes' numbers and
// one row of the matrix a node, each row on a line of its own.
void append_distances(Members &doc, plix_topology_t topology)
{
  const std::vector<unsigned> nodes = distance_nodes(topology);
  if (nodes.empty())
    return;
  Members m(doc.key("distances"), doc.inner());
  std::string &list = m.key("nodes");
  list += '[';
  for (size_t i = 0; i < nodes.size(); i++) {
    if (i)
      list += ", ";
    list += std::to_string(nodes[i]);
  }
  list += ']';
  Elements matrix(m.key("matrix"), m.inner());
  for (size_t i = 0; i < nodes.size(); i++) {
    std::string &row = matrix.next();
    row += '[';
    for (size_t j = 0; j < nodes.size(); j++) {
      if (j)
        row += ", ";
      row += std::to_string(plix_get_node_distance(topology, nodes[i], nodes[j]));
    }
    row += ']';
  }
  matrix.close();
  m.close();
}

// The devices in PCI address order, their fields under their C names; the
// kind as the word --rank takes, the object near each by its level and
// index there.
void append_devices(std::string &out, plix_topology_t topology, unsigned indent)
{
  static const char *const kKinds[] = {"device", "gpu", "network", "storage", "fabric", "accelerator"};
  Elements list(out, indent);
  const int nb = plix_get_nbdevices(topology);
  for (int i = 0; i < nb; i++) {
    struct plix_device_info d;
    if (plix_get_device(topology, static_cast<unsigned>(i), &d) != 0)
      break;
    Members m(list.next(), list.inner());
    const unsigned kind = static_cast<unsigned>(d.kind);
    append_string(m.key("kind"), std::string_view(kind < std::size(kKinds) ? kKinds[kind] : kKinds[0]));
    append_string(m.key("pci_address"), device_address(d));
    append_number(m.key("pci_domain"), static_cast<long long>(d.pci_domain));
    append_number(m.key("pci_bus"), static_cast<long long>(d.pci_bus));
    append_number(m.key("pci_device"), static_cast<long long>(d.pci_device));
    append_number(m.key("pci_function"), static_cast<long long>(d.pci_function));
    append_number(m.key("vendor_id"), static_cast<long long>(d.vendor_id));
    append_number(m.key("device_id"), static_cast<long long>(d.device_id));
    append_number(m.key("class_id"), static_cast<long long>(d.class_id));
    append_number(m.key("numa_node"), static_cast<long long>(d.numa_node));
    append_string(m.key("cpuset"), set_text(d.cpuset));
    {
      Members place(m.key("near"), m.inner());
      append_number(place.key("depth"), static_cast<long long>(d.near->depth));
      append_number(place.key("logical_index"), static_cast<long long>(d.near->logical_index));
      place.close();
    }
    std::string &names = m.key("names");
    names += '[';
    for (unsigned n = 0; n < d.nb_names; n++) {
      names += n ? ", " : "";
      append_string(names, std::string_view(d.names[n]));
    }
    names += ']';
    m.close();
  }
  list.close();
}

// The memory nodes in node order, their fields under their C names; the
// kind as Python's word, the object near each as a device's; their
// attributes for their best initiators under plixbind's words, null where
// the system gives none.
void append_memory_nodes(std::string &out, plix_topology_t topology, unsigned indent)
{
  static const char *const kKinds[] = {"unknown", "dram", "hbm", "cxl", "nvm", "gpu"};
  static const struct {
    const char *key;
    plix_memattr_t attr;
  } kAttrs[] = {
      {"capacity", PLIX_MEMATTR_CAPACITY},   {"locality", PLIX_MEMATTR_LOCALITY},
      {"bandwidth", PLIX_MEMATTR_BANDWIDTH}, {"write_bandwidth", PLIX_MEMATTR_WRITE_BANDWIDTH},
      {"latency", PLIX_MEMATTR_LATENCY},     {"write_latency", PLIX_MEMATTR_WRITE_LATENCY},
  };
  std::vector<struct plix_memory_node_info> nodes;
  const int nb = plix_get_nbmemory_nodes(topology);
  for (int i = 0; i < nb; i++) {
    struct plix_memory_node_info info;
    if (plix_get_memory_node(topology, static_cast<unsigned>(i), &info) == 0)
      nodes.push_back(info);
  }
  Elements list(out, indent);
  for (const struct plix_memory_node_info &n : nodes) {
    Members m(list.next(), list.inner());
    append_number(m.key("os_index"), static_cast<long long>(n.os_index));
    const unsigned kind = static_cast<unsigned>(n.kind);
    append_string(m.key("kind"), std::string_view(kind < std::size(kKinds) ? kKinds[kind] : kKinds[0]));
    append_number(m.key("tier"), static_cast<long long>(n.tier));
    append_amount(m.key("memory_kB"), n.memory_kB);
    m.key("has_processors") += n.has_processors ? "true" : "false";
    append_string(m.key("cpuset"), set_text(n.cpuset));
    append_cpus(m.key("initiators"), n.initiators);
    if (n.near) {
      Members place(m.key("near"), m.inner());
      append_number(place.key("depth"), static_cast<long long>(n.near->depth));
      append_number(place.key("logical_index"), static_cast<long long>(n.near->logical_index));
      place.close();
    } else {
      m.key("near") += "null";
    }
    Members attrs(m.key("memattrs"), m.inner());
    for (const auto &row : kAttrs) {
      unsigned long long value = 0;
      if (plix_get_memattr(topology, n.os_index, row.attr, nullptr, &value) == 0)
        append_amount(attrs.key(row.key), value);
      else
        attrs.key(row.key) += "null";
    }
    attrs.close();
    m.close();
  }
  list.close();
}

// The NUMA nodes without processors that stand outside the tree (version 2).
void append_nodes_outside(std::string &out, plix_topology_t topology, unsigned indent)
{
  Elements list(out, indent);
  for (unsigned i = 0; i < topology->nb_nodes_outside; i++) {
    const plix__node_outside &node = topology->nodes_outside[i];
    Members m(list.next(), list.inner());
    append_number(m.key("os_index"), static_cast<long long>(node.os_index));
    append_amount(m.key("memory_kB"), node.memory.memory_kB);
    append_amount(m.key("huge_page_free"), node.memory.huge_page_free);
    m.close();
  }
  list.close();
}

// The kinds the load left out and why (version 2); other_type is null
// unless another kind was kept instead.
void append_dropped_kinds(std::string &out, plix_topology_t topology, unsigned indent)
{
  static const char *const kReasons[] = {"", "uncovered", "overlap", "nesting"};
  Elements list(out, indent);
  for (unsigned i = 0; i < topology->nb_dropped_kinds; i++) {
    const plix_dropped_kind_s &kind = topology->dropped_kinds[i];
    Members m(list.next(), list.inner());
    append_string(m.key("type"), std::string_view(plix_obj_type_string(kind.type)));
    append_number(m.key("depth"), static_cast<long long>(kind.depth));
    const unsigned reason = static_cast<unsigned>(kind.reason);
    append_string(m.key("reason"), std::string_view(reason < std::size(kReasons) ? kReasons[reason] : ""));
    append_string(m.key("cpuset"), set_text(kind.cpuset));
    if (plix__valid_type(kind.other_type))
      append_string(m.key("other_type"), std::string_view(plix_obj_type_string(kind.other_type)));
    else
      m.key("other_type") += "null";
    append_number(m.key("other_depth"), static_cast<long long>(kind.other_depth));
    m.close();
  }
  list.close();
}

void append_document(std::string &out, plix_topology_t topology, plix_obj_t root)
{
  struct plix_topology_info info {};
  plix_topology_get_info(topology, &info);
  Members doc(out, 0);
  append_string(doc.key("format"), std::string_view("plix-topology"));
  append_number(doc.key("version"), static_cast<long long>(kPlixDocumentVersion));
  {
    Members m(doc.key("info"), doc.inner());
    append_number(m.key("depth"), static_cast<long long>(info.depth));
    m.key("is_fake") += info.is_fake ? "true" : "false";
    m.close();
  }
  append_allowed_cpuset(doc.key("allowed_cpuset"), topology);
  append_allowed_nodeset(doc.key("allowed_nodeset"), topology);
  append_cpu_quota(doc.key("cpu_quota"), topology);
  // The processors that the system keeps apart: out of the scheduler's
  // balancing, and offline.
  append_string(doc.key("isolated_cpuset"), set_text(topology->isolated_cpuset));
  append_string(doc.key("offline_cpuset"), set_text(topology->offline_cpuset));
  append_cpukinds(doc.key("cpukinds"), topology, doc.inner());
  append_distances(doc, topology);
  append_devices(doc.key("devices"), topology, doc.inner());
  append_memory_nodes(doc.key("memory_nodes"), topology, doc.inner());
  append_nodes_outside(doc.key("nodes_outside"), topology, doc.inner());
  append_dropped_kinds(doc.key("dropped_kinds"), topology, doc.inner());
  append_object(doc.key("root"), root, doc.inner());
  doc.close();
  out += '\n';
}

} // namespace

int plix__document_write(plix_topology_t topology, std::string &out)
{
  out.clear();
  if (!topology || !topology->is_loaded) {
    errno = EINVAL;
    return -1;
  }
  try {
    append_document(out, topology, plix__root(topology));
  } catch (const std::bad_alloc &) {
    out.clear();
    errno = ENOMEM;
    return -1;
  }
  return 0;
}

extern "C" {

int plix_topology_export_json(plix_topology_t topology, unsigned long flags, char **buffer, size_t *length)
{
  if (!topology || !buffer || flags) {
    errno = EINVAL;
    return -1;
  }
  std::string out;
  if (plix__document_write(topology, out) < 0)
    return -1;
  char *copy = static_cast<char *>(malloc(out.size() + 1));
  if (!copy) {
    errno = ENOMEM;
    return -1;
  }
  memcpy(copy, out.c_str(), out.size() + 1);
  *buffer = copy;
  if (length)
    *length = out.size();
  return 0;
}

void plix_free_buffer(void *buffer)
{
  free(buffer);
}

} // extern "C"
