/*
 * Discovery of a Windows machine: the system's logical-processor records,
 * looked up at run time, then its processors.
 */
#include <stdlib.h>

#include <windows.h>

#include "os.h"
#include "windows-records.h"

static_assert(sizeof(struct plix_win_slpi_s) == sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION),
              "same size as the system's record");
static_assert(offsetof(struct plix_win_slpi_s, u) == offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION, Cache),
              "same layout as the system's record");

/* How often the grow-and-retry loop asks before giving up on the records:
 * the needed length only grows when processors are added meanwhile, so a
 * service that keeps asking for more is faulty, and must not hang the load. */
enum { PLIX_WIN_GLPI_ATTEMPTS = 16 };

void plix_win_look_with(plix_topology_t topology, plix_win_glpi_fn glpi)
{
  struct plix_win_slpi_s *buffer = NULL, *records = NULL;
  size_t nb_records = 0;
  if (glpi) {
    unsigned long allocated = 0;
    unsigned long length = 0;
    int ok = 0;

    for (int attempt = 0; attempt < PLIX_WIN_GLPI_ATTEMPTS; attempt++) {
      if (glpi(buffer, &length)) {
        ok = 1;
        break;
      }
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        break;
      free(buffer);
      allocated = length;
      buffer = (struct plix_win_slpi_s *)malloc(allocated ? allocated : 1);
      if (!buffer)
        break; /* no records, but the processors are still added below */
    }
    if (ok && buffer) {
      /* A length beyond what was handed out would read past the buffer. */
      unsigned long used = length < allocated ? length : allocated;
      nb_records = used / sizeof(*buffer);
      records = buffer;
    }
  }
  /* Even when the service failed, the machine's processors are known: a
   * topology without any processor would refuse every binding. */
  plix_win_insert_machine_records(topology, records, nb_records, plix__os_nbprocessors());
  free(buffer);
}

void plix__os_look(plix_topology_t topology)
{
  plix_win_glpi_fn glpi = NULL;
  HMODULE kernel32 = LoadLibraryA("kernel32.dll");
  if (kernel32) {
    /* Through void* because the looked-up address has no prototype. */
    void *address = reinterpret_cast<void *>(GetProcAddress(kernel32, "GetLogicalProcessorInformation"));
    glpi = reinterpret_cast<plix_win_glpi_fn>(address);
  }
  plix_win_look_with(topology, glpi);
  if (kernel32)
    FreeLibrary(kernel32);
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
