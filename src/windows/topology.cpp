/*
 * Discovery of a Windows machine: the system's logical-processor records,
 * looked up at run time, then its processors. The extended service names
 * every processor group; the current one, the fallback, sees one group.
 */
#include <errno.h>
#include <stdlib.h>

#include <windows.h>

#include "windows/firmware.h"
#include "windows/job.h"
#include "windows/memory-nodes.h"
#include "core/os.h"
#include "windows/records-ex.h"
#include "windows/records.h"
#include "windows/slit.h"
#include "windows/services.h"

static_assert(sizeof(struct plix_win_slpi_s) == sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION),
              "same size as the system's record");
static_assert(offsetof(struct plix_win_slpi_s, u) == offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION, Cache),
              "same layout as the system's record");

/* How often the grow-and-retry loop asks before giving up on the records:
 * the needed length only grows when processors are added meanwhile, so a
 * service that keeps asking for more is faulty, and must not hang the load. */
enum { PLIX_WIN_GLPI_ATTEMPTS = 16 };

namespace {

/*
 * Asks a service of the grow-and-retry protocol (call(buffer, &length):
 * FALSE with ERROR_INSUFFICIENT_BUFFER and the length needed while the
 * buffer is too small) for its records. Returns 1 with *buffer (freed by
 * the caller) holding *used bytes; 0 when the service failed, kept asking
 * for more, or memory ran out.
 */
template <class Call>
int fetch_records(Call call, void **buffer, unsigned long *used)
{
  *buffer = NULL;
  *used = 0;
  unsigned long allocated = 0;
  unsigned long length = 0;
  for (int attempt = 0; attempt < PLIX_WIN_GLPI_ATTEMPTS; attempt++) {
    if (call(*buffer, &length)) {
      if (!*buffer)
        return 0;
      /* A length beyond what was handed out would read past the buffer. */
      *used = length < allocated ? length : allocated;
      return 1;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
      return 0;
    free(*buffer);
    allocated = length;
    *buffer = malloc(allocated ? allocated : 1);
    if (!*buffer)
      return 0;
  }
  return 0;
}

} // namespace

void plix_win_look_with(plix_topology_t topology, plix_win_glpi_fn glpi)
{
  /* This service sees the calling thread's group only, and names no group. */
  plix__os_state_clear(topology);
  void *buffer = NULL;
  unsigned long used = 0;
  if (glpi)
    fetch_records([&](void *b, unsigned long *length) { return glpi((struct plix_win_slpi_s *)b, length); },
                  &buffer, &used);
  /* Even when the service failed, the machine's processors are known: a
   * topology without any processor would refuse every binding. */
  plix_win_insert_machine_records(topology, (const struct plix_win_slpi_s *)buffer,
                                  used / sizeof(struct plix_win_slpi_s), plix__os_nbprocessors());
  free(buffer);
}

void plix_win_look_groups_with(plix_topology_t topology, plix_win_glpi_ex_fn glpi_ex, plix_win_glpi_fn glpi)
{
  if (glpi_ex) {
    void *buffer = NULL;
    unsigned long used = 0;
    int ok = fetch_records(
        [&](void *b, unsigned long *length) { return glpi_ex(PLIX_WIN_RELATION_ALL, b, length); }, &buffer,
        &used);
    ok = ok && plix__win_insert_records_ex(topology, buffer, used) == 0;
    free(buffer);
    if (ok)
      return;
  }
  plix_win_look_with(topology, glpi);
}

void plix__os_look(plix_topology_t topology)
{
  /* What this process may use, its job object's limits, comes first: the
   * records are chosen for that part. The load keeps it within the machine
   * found. */
  struct plix__job_limits limits;
  plix__job_read(&limits);
  if (limits.has_cpus)
    topology->allowed_cpuset = limits.cpus;
  topology->cpu_quota = limits.cpu_quota;

  plix_win_glpi_fn glpi = NULL;
  plix_win_glpi_ex_fn glpi_ex = NULL;
  HMODULE kernel32 = LoadLibraryA("kernel32.dll");
  if (kernel32) {
    glpi = plix__win_lookup<plix_win_glpi_fn>(kernel32, "GetLogicalProcessorInformation");
    glpi_ex = plix__win_lookup<plix_win_glpi_ex_fn>(kernel32, "GetLogicalProcessorInformationEx");
  }
  plix_win_look_groups_with(topology, glpi_ex, glpi);
  if (kernel32)
    FreeLibrary(kernel32);
  /* The memory, the board and the node distances, once the nodes are in; a
   * load of the processors alone gives none of them. */
  if (!(topology->flags & PLIX_FLAGS_PROCESSORS_ONLY)) {
    ULONG highest;
    if (GetNumaHighestNodeNumber(&highest))
      plix__win_add_memory_nodes(topology, highest, plix__win_node_memory);
    plix__win_read_machine(topology);
    plix__win_read_distances(topology);
  }
}

unsigned plix__os_nbprocessors(void)
{
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

/* Discovery reads no files. */
int plix__os_check_fsys_root(const char *)
{
  return 0;
}

/* Discovery reads no files: there is nothing to cache. */
int plix__os_write_cache(plix_topology_t, char *, size_t)
{
  errno = ENOSYS;
  return -1;
}

int plix__os_open_capture(const char *, struct plix__capture **)
{
  errno = ENOSYS;
  return -1;
}

void plix__os_close_capture(struct plix__capture *) {}
