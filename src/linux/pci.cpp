/*
 * The devices of a Linux machine, from the kernel's files:
 *
 *   sys/bus/pci/devices/<address>/{class,vendor,device,numa_node,local_cpulist}
 *   sys/class/{net,block,drm,infiniband}/<name>   links to what each name is
 *
 * Only the functions whose class makes a device read more than their class
 * file. A name's link leads into the device hierarchy, to the name's own
 * directory below the function it belongs to, maybe through a virtio device
 * or a controller (.../0000:3b:00.0/nvme/nvme0/nvme0n1): the nearest PCI
 * address above it is its function. An entry that is no link, as in older
 * layouts, is followed by its "device" link instead. A name directly below
 * another name of its class (a partition, a display connector) is a part of
 * that one, not a name of its own. Every link is read through the seam, so a
 * capture keeps it. A bad file loses its own fact: a class that cannot be
 * read drops the function, an id that cannot be read is 0, a node or a
 * processor list that cannot be read is unknown.
 */
#include "linux/pci.h"

#include <string.h>

#include <algorithm>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "linux/links.h"
#include "linux/text.h"
#include "core/devices.h"
#include "core/internal.h"

namespace {

/* Entries read of one directory. PCI gives 65536 functions to a domain;
 * a listing longer than that is garbage, and its rest is not looked at. */
constexpr size_t kMaxEntries = 1u << 16;
/* Node numbers as the node sets hold them. */
constexpr long kMaxNode = PLIX_CPUSET_MAX_CPUS - 1;

const char *const kClasses[] = {"net", "block", "drm", "infiniband"};
const char kDevices[] = "sys/bus/pci/devices";

struct Listing {
  std::vector<std::string> names;
};

void collect(void *arg, const char *name)
{
  Listing *l = static_cast<Listing *>(arg);
  if (l->names.size() >= kMaxEntries)
    return;
  try {
    l->names.emplace_back(name);
  } catch (const std::bad_alloc &) {
    // The names kept so far still make devices.
  }
}

/* "0000:3b:00.0": a domain of 4 to 8 hex digits, bus, device (below 32) and
 * function (below 8). The key orders like the address. */
bool parse_address(std::string_view text, plix__device_found *f, unsigned long long *key)
{
  size_t colon = text.find(':');
  if (colon < 4 || colon > 8 || text.size() != colon + 8 || text[colon + 3] != ':' || text[colon + 6] != '.')
    return false;
  unsigned long long value = 0;
  unsigned parts[4] = {0, 0, 0, 0};
  unsigned part = 0;
  for (size_t i = 0; i < text.size(); i++) {
    if (i == colon || i == colon + 3 || i == colon + 6) {
      part++;
      continue;
    }
    const int h = plix__cpuset_hexval(text[i]);
    if (h < 0)
      return false;
    parts[part] = parts[part] * 16 + (unsigned)h;
  }
  if (parts[2] > 0x1f || parts[3] > 7)
    return false;
  f->domain = parts[0];
  f->bus = parts[1];
  f->device = parts[2];
  f->function = parts[3];
  value = ((unsigned long long)parts[0] << 16) | (parts[1] << 8) | (parts[2] << 3) | parts[3];
  *key = value;
  return true;
}

/* A hex number, "0x" before it allowed, of at most max. */
bool parse_hex(const char *text, size_t len, unsigned long long max, unsigned *value)
{
  len = plix__trim_end(text, len);
  size_t i = 0;
  if (len >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    i = 2;
  if (i == len || len - i > 8)
    return false;
  unsigned long long v = 0;
  for (; i < len; i++) {
    const int h = plix__cpuset_hexval(text[i]);
    if (h < 0)
      return false;
    v = v * 16 + (unsigned)h;
  }
  if (v > max)
    return false;
  *value = (unsigned)v;
  return true;
}

/* The node number, -1 for none or for anything that is not one. */
int parse_node(const char *text, size_t len)
{
  len = plix__trim_end(text, len);
  unsigned long long v = 0;
  if (len > 0 && text[0] != '-' && plix__parse_decimal(text, len, &v) && v <= (unsigned long long)kMaxNode)
    return (int)v;
  return -1;
}

class Reader {
public:
  Reader(plix_topology_t topology, const plix_sysfs_source_s *source, char *buf)
      : topology_(topology), source_(source), buf_(buf)
  {
  }

  ~Reader()
  {
    if (devices_ >= 0)
      source_->close_dir(source_->data, devices_);
  }

  void run()
  {
    read_functions();
    if (handles_.empty() || !source_->read_link)
      return;
    for (const char *cls : kClasses)
      read_names(cls);
  }

private:
  plix_topology_t topology_;
  const plix_sysfs_source_s *source_;
  char *buf_;
  int devices_ = -1; /* a handle of sys/bus/pci/devices, when the seam gives them */
  std::unordered_map<unsigned long long, int> handles_; /* by address key */

  /* A file of one function; its length, or -1. */
  long read(const std::string &address, const char *file)
  {
    std::string path = address + "/" + file;
    long n = -1;
    if (devices_ >= 0)
      n = source_->read_at(source_->data, devices_, path.c_str(), buf_, PLIX_SYSFS_FILE_MAX);
    else
      n = source_->read_file(source_->data, (std::string(kDevices) + "/" + path).c_str(), buf_,
                             PLIX_SYSFS_FILE_MAX);
    return n < 0 || n >= PLIX_SYSFS_FILE_MAX ? -1 : n;
  }

  void read_functions()
  {
    Listing listing;
    if (source_->open_dir && source_->read_at && source_->list_at && source_->close_dir) {
      const int handle = source_->open_dir(source_->data, PLIX_SYSFS_ROOT, kDevices);
      devices_ = handle >= 0 ? handle : -1;
    }
    const int listed = devices_ >= 0 ? source_->list_at(source_->data, devices_, ".", collect, &listing)
                                     : source_->list_dir(source_->data, kDevices, collect, &listing);
    if (listed < 0)
      return;
    for (const std::string &address : listing.names) {
      plix__device_found f{};
      unsigned long long key;
      if (!parse_address(address, &f, &key) || handles_.count(key))
        continue;
      long n = read(address, "class");
      unsigned class_code = 0;
      if (n < 0 || !parse_hex(buf_, (size_t)n, 0xffffff, &class_code))
        continue;
      f.class_id = class_code >> 8; /* the programming interface is not ours */
      if (!plix__device_kind_of_class(f.class_id))
        continue;
      if ((n = read(address, "vendor")) < 0 || !parse_hex(buf_, (size_t)n, 0xffff, &f.vendor_id))
        f.vendor_id = 0;
      if ((n = read(address, "device")) < 0 || !parse_hex(buf_, (size_t)n, 0xffff, &f.device_id))
        f.device_id = 0;
      n = read(address, "numa_node");
      f.numa_node = n < 0 ? -1 : parse_node(buf_, (size_t)n);
      n = read(address, "local_cpulist");
      f.has_local = n >= 0 && plix_linux_parse_list(buf_, (size_t)n, &f.local) == 0;
      const int handle = plix__devices_add(topology_, &f);
      if (handle < 0)
        continue;
      try {
        handles_.emplace(key, handle);
      } catch (const std::bad_alloc &) {
        // The device stays, without names.
      }
    }
  }

  std::string follow(const std::string &path)
  {
    return plix__linux::follow_link(source_, buf_, path);
  }

  void read_names(const char *cls)
  {
    const std::string dir = std::string("sys/class/") + cls;
    Listing listing;
    if (source_->list_dir(source_->data, dir.c_str(), collect, &listing) < 0)
      return;
    std::sort(listing.names.begin(), listing.names.end());
    for (const std::string &name : listing.names) {
      const std::string entry = dir + "/" + name;
      std::string target = follow(entry);
      std::string_view rest = target;
      if (!target.empty()) {
        // Below another name of the class: a part of that one.
        const std::string_view above = plix__linux::parent_path(rest);
        const size_t slash = above.rfind('/');
        const std::string_view up = slash == std::string_view::npos ? above : above.substr(slash + 1);
        if (std::binary_search(listing.names.begin(), listing.names.end(), up))
          continue;
        rest = above;
      } else {
        target = follow(entry + "/device");
        rest = target;
      }
      // The nearest function above the name.
      while (!rest.empty()) {
        const size_t slash = rest.rfind('/');
        const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        plix__device_found f;
        unsigned long long key;
        if (parse_address(last, &f, &key)) {
          auto it = handles_.find(key);
          if (it != handles_.end())
            plix__devices_name(topology_, it->second, name.c_str());
          break;
        }
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
      }
    }
  }
};

} // namespace

void plix__linux_read_devices(plix_topology_t topology, const struct plix_sysfs_source_s *source, char *buf)
{
  if (!(topology->flags & PLIX_FLAGS_IO_DEVICES) || (topology->flags & PLIX_FLAGS_PROCESSORS_ONLY))
    return;
  try {
    Reader(topology, source, buf).run();
  } catch (const std::bad_alloc &) {
    // The devices added so far stay.
  }
}

void plix__linux_read_gpu_nodes(const struct plix_sysfs_source_s *source, char *buf, plix_cpuset_t *nodes)
{
  plix_cpuset_zero(nodes);
  try {
    Listing listing;
    if (source->list_dir(source->data, kDevices, collect, &listing) < 0)
      return;
    for (const std::string &address : listing.names) {
      plix__device_found f{};
      unsigned long long key;
      if (!parse_address(address, &f, &key))
        continue;
      const std::string dir = std::string(kDevices) + "/" + address + "/";
      long n = source->read_file(source->data, (dir + "class").c_str(), buf, PLIX_SYSFS_FILE_MAX);
      unsigned class_code = 0;
      if (n < 0 || n >= PLIX_SYSFS_FILE_MAX || !parse_hex(buf, (size_t)n, 0xffffff, &class_code) ||
          plix__device_kind_of_class(class_code >> 8) != PLIX_DEVICE_GPU)
        continue;
      n = source->read_file(source->data, (dir + "numa_node").c_str(), buf, PLIX_SYSFS_FILE_MAX);
      const int node = n < 0 || n >= PLIX_SYSFS_FILE_MAX ? -1 : parse_node(buf, (size_t)n);
      if (node >= 0)
        plix_cpuset_set(nodes, (unsigned)node);
    }
  } catch (const std::bad_alloc &) {
    // The nodes named so far stay.
  }
}
