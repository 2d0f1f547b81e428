// The node distances of a Windows machine: the firmware's SLIT
// (windows/slit.h), whose localities the system maps to its nodes.
#include <cstdlib>
#include <type_traits>

#include <windows.h>

#include "windows/slit.h"
#include "windows/services.h"

namespace {

constexpr DWORD kAcpi = (DWORD)'A' << 24 | (DWORD)'C' << 16 | (DWORD)'P' << 8 | (DWORD)'I';
// The table's signature as the bytes of a little-endian DWORD.
constexpr DWORD kSlit = (DWORD)'S' | (DWORD)'L' << 8 | (DWORD)'I' << 16 | (DWORD)'T' << 24;
// A table of 1024 localities is a megabyte; past this the service is not sensible.
constexpr UINT kMaxTable = (1u << 20) + PLIX__SLIT_HEADER;
// The table may change between the two calls; a service that keeps growing is faulty.
constexpr int kAttempts = 4;

using FirmwareTable = UINT(WINAPI *)(DWORD provider, DWORD id, PVOID buffer, DWORD size);
using ProximityNode = BOOL(WINAPI *)(ULONG proximity, PUSHORT node);

int node_of(void *data, unsigned locality, unsigned *node)
{
  USHORT number;
  if (!reinterpret_cast<ProximityNode>(data)(locality, &number))
    return -1;
  *node = number;
  return 0;
}

} // namespace

extern "C" void plix__win_read_distances(plix_topology_t topology)
{
  plix__distances_clear(topology);
  if (topology->flags & PLIX_FLAGS_PROCESSORS_ONLY)
    return;
  HMODULE kernel32 = plix__win_kernel32();
  if (!kernel32)
    return;
  auto table = plix__win_lookup<FirmwareTable>(kernel32, "GetSystemFirmwareTable");
  auto proximity = plix__win_lookup<ProximityNode>(kernel32, "GetNumaProximityNodeEx");
  if (!table || !proximity)
    return;
  unsigned char *data = nullptr;
  UINT size = 0, needed = table(kAcpi, kSlit, nullptr, 0);
  for (int attempt = 0; attempt < kAttempts && needed > size && needed <= kMaxTable; attempt++) {
    free(data);
    size = needed;
    data = static_cast<unsigned char *>(malloc(size));
    needed = data ? table(kAcpi, kSlit, data, size) : 0;
  }
  if (data && needed && needed <= size)
    plix__slit_set_distances(topology, data, needed, node_of, reinterpret_cast<void *>(proximity));
  free(data);
}
