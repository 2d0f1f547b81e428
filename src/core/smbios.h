/*
 * The board of the machine, as the firmware's SMBIOS data names it: the
 * kernel shows its strings as DMI files, Windows hands out the raw table.
 * Both platforms keep the strings the same way. Library-internal.
 */
#ifndef PLIX_SMBIOS_H
#define PLIX_SMBIOS_H

#include <stddef.h>

#include "core/internal.h"

#define PLIX_BOARD_TEXT_MAX 255

/*
 * A board string as the System object keeps it: the first line of text, up
 * to a NUL, without trailing white space, at most PLIX_BOARD_TEXT_MAX bytes.
 * A heap copy, or NULL when nothing is left or memory is short.
 */
char *plix__board_text(const char *text, size_t len);

/* Gives the System object these strings (either may be NULL); takes them over. */
void plix__set_board(plix_topology_t topology, char *vendor, char *name);

/*
 * The manufacturer and product of the first baseboard structure (type 2) of
 * an SMBIOS structure table of size bytes, as plix__board_text keeps them;
 * NULL for a string that is absent. Reads nothing past the table, whatever
 * it holds.
 */
void plix__smbios_board(const unsigned char *table, size_t size, char **vendor, char **name);

#endif /* PLIX_SMBIOS_H */
