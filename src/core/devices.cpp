// The devices beside the tree. Not discovered yet: every topology has none.
#include <cerrno>

#include "core/internal.h"

extern "C" {

int plix_get_nbdevices(plix_topology_t)
{
  return 0;
}

int plix_get_device(plix_topology_t, unsigned, struct plix_device_info *)
{
  return -1;
}

int plix_get_device_by_name(plix_topology_t, const char *)
{
  return -1;
}

} // extern "C"
