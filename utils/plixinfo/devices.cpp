// The devices as plixinfo's formats show them: each below the object it is
// near, in PCI address order.
#include <cstdio>
#include <iterator>

#include "plixinfo/format.h"

namespace plixinfo {

const char *device_kind_word(plix_device_kind_t kind)
{
  // Indexed by the kind's value; anything else is a plain device.
  static constexpr const char *kWords[] = {"Device", "GPU", "Network", "Storage", "Fabric", "Accelerator"};
  const unsigned index = static_cast<unsigned>(kind);
  return index < std::size(kWords) ? kWords[index] : "Device";
}

std::string device_address(const struct plix_device_info &device)
{
  char text[32];
  std::snprintf(text, sizeof text, "%04x:%02x:%02x.%x", device.pci_domain, device.pci_bus, device.pci_device,
                device.pci_function);
  return text;
}

std::string device_text(const struct plix_device_info &device)
{
  std::string text = "PCI " + device_address(device) + " " + device_kind_word(device.kind);
  if (device.nb_names) {
    text += " (";
    for (unsigned i = 0; i < device.nb_names; i++)
      text += (i ? " " : "") + std::string(device.names[i]);
    text += ')';
  }
  char ids[16];
  std::snprintf(ids, sizeof ids, " %04x:%04x", device.vendor_id, device.device_id);
  return text + ids;
}

DevicesNear devices_near(plix_topology_t topology)
{
  DevicesNear by_object;
  const int nb = plix_get_nbdevices(topology);
  for (int i = 0; i < nb; i++) {
    struct plix_device_info device;
    if (plix_get_device(topology, static_cast<unsigned>(i), &device) == 0 && device.near)
      by_object[device.near].push_back(device);
  }
  return by_object;
}

} // namespace plixinfo
