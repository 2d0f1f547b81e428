/*
 * The processors that a Linux machine keeps apart:
 *
 *   sys/devices/system/cpu/isolated, nohz_full   out of the scheduler's balancing
 *   sys/devices/system/cpu/offline, possible     present, or possible, but offline
 *
 * Each file is a processor list ("2-3,8"). A file that is missing or garbage
 * counts for nothing: nohz_full reads "(null)" on kernels built without it,
 * and neither set is worth a failed load.
 */
#include "linux/facts.h"
#include "linux/text.h"
#include "core/internal.h"

namespace {

/* The list in the file; false, and set empty, when it is missing or garbage. */
bool read_list(const struct plix_sysfs_source_s *source, const char *path, char *buf, plix_cpuset_t *set)
{
  const long len = plix__linux_read(source, path, buf);
  if (len < 0 || plix_linux_parse_list(buf, (size_t)len, set) < 0) {
    plix_cpuset_zero(set);
    return false;
  }
  return true;
}

} // namespace

void plix__linux_read_cpus_apart(plix_topology_t topology, const struct plix_sysfs_source_s *source,
                                 char *buf, const plix_cpuset_t *online)
{
  plix_cpuset_t set;
  read_list(source, "sys/devices/system/cpu/isolated", buf, &topology->isolated_cpuset);
  read_list(source, "sys/devices/system/cpu/nohz_full", buf, &set);
  plix_cpuset_orset(&topology->isolated_cpuset, &set);
  plix_cpuset_andset(&topology->isolated_cpuset, online);

  /* The kernel's offline list, and what is possible but not online: the
   * processors the machine could have, never one that is online. */
  plix_cpuset_t *offline = &topology->offline_cpuset;
  read_list(source, "sys/devices/system/cpu/offline", buf, offline);
  /* An empty possible list names no machine at all: it says nothing. */
  if (read_list(source, "sys/devices/system/cpu/possible", buf, &set) && !plix_cpuset_iszero(&set)) {
    plix_cpuset_t possible = set;
    plix_cpuset_clearset(&set, online);
    plix_cpuset_orset(offline, &set);
    plix_cpuset_andset(offline, &possible);
  }
  plix_cpuset_clearset(offline, online);
}
