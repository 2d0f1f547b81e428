/*
 * The board of a Linux machine, from the kernel's DMI files:
 *
 *   sys/class/dmi/id/board_vendor, sys/class/dmi/id/board_name
 *
 * Either may be missing (machines without DMI, or a kernel without it); that
 * string is then absent.
 */
#include "linux/facts.h"
#include "linux/text.h"
#include "core/smbios.h"

namespace {

char *board_file(const struct plix_sysfs_source_s *source, const char *path, char *buf)
{
  long len = plix__linux_read(source, path, buf);
  return len < 0 ? nullptr : plix__board_text(buf, (size_t)len);
}

} // namespace

void plix__linux_read_board(plix_topology_t topology, const struct plix_sysfs_source_s *source, char *buf)
{
  char *vendor = board_file(source, "sys/class/dmi/id/board_vendor", buf);
  char *name = board_file(source, "sys/class/dmi/id/board_name", buf);
  plix__set_board(topology, vendor, name);
}
