// The machine's memory, large pages and board on Windows.
#include "windows/firmware.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <windows.h>

#include "core/smbios.h"
#include "windows/services.h"

namespace {

// The raw SMBIOS data: a header of 8 bytes, its length at offset 4, then the table.
constexpr unsigned kRawHeader = 8;
// Tables are a few kilobytes; past this the service is not answering sensibly.
constexpr unsigned kMaxSmbios = 1u << 20;
// The table may grow between the two calls; a service that keeps growing is faulty.
constexpr int kSmbiosAttempts = 4;

unsigned long long kilobytes(unsigned long long bytes)
{
  return bytes >> 10;
}

// The large-page size has a 32-bit attribute; no page comes near its limit.
unsigned page_kilobytes(unsigned long long bytes)
{
  const unsigned long long kB = kilobytes(bytes);
  return kB > UINT_MAX ? UINT_MAX : (unsigned)kB;
}

void read_board(plix_topology_t topology, unsigned (*smbios)(void *, unsigned))
{
  char *vendor = nullptr, *name = nullptr;
  unsigned char *data = nullptr;
  unsigned size = 0, needed = smbios(nullptr, 0);
  for (int attempt = 0; attempt < kSmbiosAttempts && needed > size && needed <= kMaxSmbios; attempt++) {
    free(data);
    size = needed;
    data = static_cast<unsigned char *>(malloc(size));
    needed = data ? smbios(data, size) : 0;
  }
  if (data && needed && needed <= size && needed >= kRawHeader) {
    unsigned length;
    memcpy(&length, data + 4, sizeof(length));
    if (length > needed - kRawHeader)
      length = needed - kRawHeader;
    plix__smbios_board(data + kRawHeader, length, &vendor, &name);
  }
  free(data);
  plix__set_board(topology, vendor, name);
}

// The NUMA nodes inserted so far; before the load links the tree, children
// are reached through first_child and next_sibling only.
void set_node_memory(plix_obj_t obj, int (*node_memory)(unsigned, unsigned long long *))
{
  for (plix_obj_t child = obj->first_child; child; child = child->next_sibling) {
    unsigned long long bytes;
    if (child->type == PLIX_OBJ_NODE && child->os_index >= 0 &&
        node_memory((unsigned)child->os_index, &bytes) == 0)
      child->attr->node.memory_kB = kilobytes(bytes);
    set_node_memory(child, node_memory);
  }
}

int system_total_memory(unsigned long long *bytes)
{
  MEMORYSTATUSEX status;
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status))
    return -1;
  *bytes = status.ullTotalPhys;
  return 0;
}

// The services that older systems lack are looked up by name.
template <typename F>
F kernel32_lookup(const char *name)
{
  return plix__win_lookup<F>(plix__win_kernel32(), name);
}

unsigned long long system_large_page_minimum(void)
{
  auto fn = kernel32_lookup<SIZE_T(WINAPI *)(void)>("GetLargePageMinimum");
  return fn ? fn() : 0;
}

} // namespace

int plix__win_node_memory(unsigned node, unsigned long long *bytes)
{
  auto fn = kernel32_lookup<BOOL(WINAPI *)(USHORT, PULONGLONG)>("GetNumaAvailableMemoryNodeEx");
  ULONGLONG available;
  if (!fn || node > USHRT_MAX || !fn((USHORT)node, &available))
    return -1;
  *bytes = available;
  return 0;
}

namespace {

unsigned system_smbios(void *buffer, unsigned size)
{
  auto fn = kernel32_lookup<UINT(WINAPI *)(DWORD, DWORD, PVOID, DWORD)>("GetSystemFirmwareTable");
  // 'RSMB', the raw SMBIOS provider, as the platform spells it.
  const DWORD raw_smbios = ('R' << 24) | ('S' << 16) | ('M' << 8) | 'B';
  return fn ? fn(raw_smbios, 0, buffer, size) : 0;
}

} // namespace

void plix__win_read_machine_with(plix_topology_t topology, const struct plix_win_machine_services_s *services)
{
  struct plix_machine_attr_u *system = &topology->levels[0][0]->attr->system;
  unsigned long long bytes;
  if (services->total_memory && services->total_memory(&bytes) == 0)
    system->memory_kB = kilobytes(bytes);
  if (services->large_page_minimum)
    system->huge_page_size_kB = page_kilobytes(services->large_page_minimum());
  if (services->node_memory) {
    set_node_memory(topology->levels[0][0], services->node_memory);
    for (unsigned i = 0; i < topology->nb_nodes_outside; i++) {
      struct plix__node_outside *node = &topology->nodes_outside[i];
      if (node->os_index >= 0 && services->node_memory((unsigned)node->os_index, &bytes) == 0)
        node->memory.memory_kB = kilobytes(bytes);
    }
  }
  if (services->smbios)
    read_board(topology, services->smbios);
}

void plix__win_read_machine(plix_topology_t topology)
{
  const struct plix_win_machine_services_s services = {system_total_memory, system_large_page_minimum,
                                                       plix__win_node_memory, system_smbios};
  plix__win_read_machine_with(topology, &services);
}
