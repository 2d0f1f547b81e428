/*
 * The system services that plix calls on Windows are looked up by name at
 * run time: older systems lack some of them, and tests replace whole tables
 * of them with doubles. Library-internal, C++ only.
 */
#ifndef PLIX_WINDOWS_SERVICES_H
#define PLIX_WINDOWS_SERVICES_H

#include <windows.h>

/* kernel32.dll, which every process has mapped; NULL where it cannot be had. */
static inline HMODULE plix__win_kernel32(void)
{
  return GetModuleHandleA("kernel32.dll");
}

/* The service name of module as a pointer of type F, or NULL. */
template <typename F>
F plix__win_lookup(HMODULE module, const char *name)
{
  if (!module)
    return nullptr;
  // Through void* because the looked-up address has no prototype.
  return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

/* Fills slot with the service name of kernel32.dll, or NULL. */
template <typename F>
void plix__win_find(F &slot, const char *name)
{
  slot = plix__win_lookup<F>(plix__win_kernel32(), name);
}

#endif /* PLIX_WINDOWS_SERVICES_H */
