/*
 * The kernel's two text forms of a set of processors or nodes: the mask
 * ("00000000,0000ff0f") and the list ("0-3,8,10-11").
 */
#include <string.h>

#include "linux/sysfs.h"
#include "linux/text.h"

int plix_linux_parse_mask(const char *text, size_t len, plix_cpuset_t *set)
{
  plix_cpuset_zero(set);
  len = plix__trim_end(text, len);
  if (len == 0)
    return -1;
  /* Read from the end, the least significant word first: a kernel built for
   * more processors than the set holds writes words that are all left out,
   * so the text before the last 32 words is not read at all. */
  size_t end = len;
  for (int word = 0; word < PLIX_CPUSET_WORDS; word++) {
    size_t start = end;
    if (end >= 8 && (end == 8 || text[end - 9] == ',')) {
      /* A word of 8 digits, as all but the first are: most are zero. */
      start = end - 8;
      if (memcmp(text + start, "00000000", 8) == 0) {
        set->s[word] = 0;
        if (start == 0)
          return 0;
        end = start - 1;
        if (end == 0)
          return -1;
        continue;
      }
    }
    while (start > 0 && text[start - 1] != ',' && end - start <= 8)
      start--;
    if (start == end || end - start > 8)
      return -1;
    plix_cpuset_word_t value = 0;
    for (size_t i = start; i < end; i++) {
      int h = plix__cpuset_hexval(text[i]);
      if (h < 0)
        return -1;
      value = (value << 4) | (plix_cpuset_word_t)h;
    }
    set->s[word] = value;
    if (start == 0)
      return 0;
    end = start - 1; /* before the comma */
    if (end == 0)
      return -1; /* a mask that starts with a comma */
  }
  return 0;
}

int plix_linux_parse_list(const char *text, size_t len, plix_cpuset_t *set)
{
  plix_cpuset_zero(set);
  len = plix__trim_end(text, len);
  for (size_t i = 0; i < len;) {
    unsigned long long first, last;
    if (!plix__read_decimal(text, len, &i, &first))
      return -1;
    last = first;
    if (i < len && text[i] == '-') {
      i++;
      if (!plix__read_decimal(text, len, &i, &last) || last < first)
        return -1;
    }
    if (last >= PLIX_CPUSET_MAX_CPUS)
      last = PLIX_CPUSET_MAX_CPUS - 1;
    for (unsigned long long cpu = first; cpu <= last; cpu++)
      plix_cpuset_set(set, (unsigned)cpu);
    if (i < len) {
      if (text[i] != ',' || i + 1 == len)
        return -1;
      i++;
    }
  }
  return 0;
}
