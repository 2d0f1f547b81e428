// Board strings, from the kernel's DMI files or a raw SMBIOS table.
#include "core/smbios.h"

#include <string.h>

namespace {

constexpr unsigned char kBaseboard = 2;
constexpr unsigned char kEndOfTable = 127;
constexpr size_t kHeader = 4; // type, length, handle

// String number k (from 1) of the strings that follow a structure, from
// strings to end; nullptr for 0 or a number past them.
char *structure_string(const unsigned char *strings, const unsigned char *end, unsigned k)
{
  if (k == 0)
    return nullptr;
  const unsigned char *s = strings;
  for (unsigned n = 1; s < end && *s; n++) {
    const unsigned char *nul = static_cast<const unsigned char *>(memchr(s, 0, (size_t)(end - s)));
    if (!nul)
      return nullptr;
    if (n == k)
      return plix__board_text(reinterpret_cast<const char *>(s), (size_t)(nul - s));
    s = nul + 1;
  }
  return nullptr;
}

} // namespace

char *plix__board_text(const char *text, size_t len)
{
  const char *stop = static_cast<const char *>(memchr(text, '\0', len));
  if (stop)
    len = (size_t)(stop - text);
  const char *nl = static_cast<const char *>(memchr(text, '\n', len));
  if (nl)
    len = (size_t)(nl - text);
  while (len && (text[len - 1] == ' ' || text[len - 1] == '\t' || text[len - 1] == '\r' ||
                 text[len - 1] == '\v' || text[len - 1] == '\f'))
    len--;
  if (len > PLIX_BOARD_TEXT_MAX)
    len = PLIX_BOARD_TEXT_MAX;
  if (!len)
    return nullptr;
  char *copy = static_cast<char *>(malloc(len + 1));
  if (!copy)
    return nullptr;
  memcpy(copy, text, len);
  copy[len] = '\0';
  return copy;
}

void plix__set_board(plix_topology_t topology, char *vendor, char *name)
{
  struct plix_machine_attr_u *system = &topology->levels[0][0]->attr->system;
  free(system->dmi_board_vendor);
  free(system->dmi_board_name);
  system->dmi_board_vendor = vendor;
  system->dmi_board_name = name;
}

void plix__smbios_board(const unsigned char *table, size_t size, char **vendor, char **name)
{
  *vendor = *name = nullptr;
  const unsigned char *end = table + size;
  // Every structure takes at least its header and the two NULs after it, so
  // the walk ends within size / 6 steps.
  for (const unsigned char *p = table; (size_t)(end - p) >= kHeader;) {
    const unsigned char type = p[0], length = p[1];
    if (length < kHeader || length > (size_t)(end - p))
      return;
    const unsigned char *strings = p + length;
    // The strings end with an empty one: two NULs in a row.
    const unsigned char *next = nullptr;
    for (const unsigned char *s = strings; s + 1 < end; s++)
      if (s[0] == 0 && s[1] == 0) {
        next = s + 2;
        break;
      }
    if (!next)
      return;
    if (type == kBaseboard) {
      // Manufacturer and Product are string numbers at offsets 4 and 5.
      if (length > 4)
        *vendor = structure_string(strings, next, p[4]);
      if (length > 5)
        *name = structure_string(strings, next, p[5]);
      return;
    }
    if (type == kEndOfTable)
      return;
    p = next;
  }
}
