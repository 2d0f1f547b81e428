/*
 * The kernel's plain text values as its files hold them, and the reading of
 * one such file through the seam: shared by the Linux readers. C++ only.
 */
#ifndef PLIX_LINUX_TEXT_H
#define PLIX_LINUX_TEXT_H

#include <stddef.h>

#include "linux/sysfs.h"

/* Decimal numbers saturate here: past it no count or size of ours is real. */
constexpr unsigned long long kPlixLinuxHuge = 1ULL << 40;

inline bool plix__is_space(char c)
{
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

inline size_t plix__trim_end(const char *text, size_t len)
{
  while (len && plix__is_space(text[len - 1]))
    len--;
  return len;
}

/* Reads decimal digits at text[*i], saturating at kPlixLinuxHuge; false without digits. */
inline bool plix__read_decimal(const char *text, size_t len, size_t *i, unsigned long long *value)
{
  size_t start = *i;
  unsigned long long v = 0;
  while (*i < len && text[*i] >= '0' && text[*i] <= '9') {
    v = v * 10 + (unsigned)(text[*i] - '0');
    if (v > kPlixLinuxHuge)
      v = kPlixLinuxHuge;
    (*i)++;
  }
  *value = v;
  return *i > start;
}

/* A text that is one decimal number below kPlixLinuxHuge, white space after it allowed. */
inline bool plix__parse_decimal(const char *text, size_t len, unsigned long long *value)
{
  size_t i = 0, end = plix__trim_end(text, len);
  return plix__read_decimal(text, end, &i, value) && i == end && *value < kPlixLinuxHuge;
}

/*
 * Reads the file at path into buf, which has room for PLIX_SYSFS_FILE_MAX
 * bytes, and ends it with a NUL. Returns its length, or -1 when it cannot
 * be read whole.
 */
inline long plix__linux_read(const struct plix_sysfs_source_s *source, const char *path, char *buf)
{
  long len = source->read_file(source->data, path, buf, PLIX_SYSFS_FILE_MAX);
  if (len < 0 || len >= PLIX_SYSFS_FILE_MAX)
    return -1;
  buf[len] = '\0';
  return len;
}

#endif /* PLIX_LINUX_TEXT_H */
