// The devices as plixinfo's formats show them: each below the object it is
// near, in PCI address order.
#include <cstdio>

#include "plixinfo/format.h"

namespace plixinfo {

const char *device_kind_word(plix_device_kind_t kind)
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
  return "Device";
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
