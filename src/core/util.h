// Small helpers that the library and the tools share. Header-only, and built
// on the public headers alone, so that a tool may include it without reaching
// anything internal; never installed.
#ifndef PLIX_UTIL_H
#define PLIX_UTIL_H

#include <stddef.h>
#include <stdint.h>

#include "topology.h"

// Whether type is one of the object types (PLIX_OBJ_TYPE_NONE is not).
inline bool plix__valid_type(plix_obj_type_t type)
{
  return static_cast<unsigned>(type) < PLIX_OBJ_TYPE_NONE;
}

// The number of processors in the set. Most words are zero, and without a
// population-count instruction each count is a call.
inline unsigned plix__cpuset_weight(const plix_cpuset_t *set)
{
  unsigned n = 0;
  for (int i = 0; i < PLIX_CPUSET_WORDS; i++)
    if (set->s[i])
      n += static_cast<unsigned>(__builtin_popcount(set->s[i]));
  return n;
}

// The lowest processor of the set, -1 when it is empty.
inline int plix__cpuset_first(const plix_cpuset_t *set)
{
  for (int i = 0; i < PLIX_CPUSET_WORDS; i++)
    if (set->s[i])
      return i * PLIX_CPUSET_WORD_BITS + __builtin_ctz(set->s[i]);
  return -1;
}

// The lowest and highest processor of the set, -1 for both when it is empty.
inline void plix__cpuset_bounds(const plix_cpuset_t *set, int *first, int *last)
{
  // Scanned as pairs of words, from each end up to the first that is not
  // zero: most sets that insertion sees are small.
  auto pair = [set](int i) { return static_cast<uint64_t>(set->s[2 * i + 1]) << 32 | set->s[2 * i]; };
  int lo = 0, hi = PLIX_CPUSET_WORDS / 2 - 1;
  while (lo <= hi && !pair(lo))
    lo++;
  if (lo > hi) {
    *first = *last = -1;
    return;
  }
  while (!pair(hi))
    hi--;
  *first = lo * 64 + __builtin_ctzll(pair(lo));
  *last = hi * 64 + 63 - __builtin_clzll(pair(hi));
}

// The decimal number at the start of text: leading white space and a sign
// allowed, stops at the first non-digit, 0 without digits. It saturates at
// +-10^18 instead of wrapping, so a huge number can never turn into a small
// valid one (a long has only 32 bits on Windows), and sums of two of them
// cannot overflow.
inline long long plix__read_number(const char *text)
{
  constexpr long long kLimit = 1000000000000000000LL;
  const char *p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
    ++p;
  bool negative = false;
  if (*p == '+' || *p == '-')
    negative = *p++ == '-';
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    long long next = value >= kLimit / 10 ? kLimit : value * 10 + (*p - '0');
    value = next < kLimit ? next : kLimit;
  }
  return negative ? -value : value;
}

// Whether the first n characters of text are those of word, a lowercase
// word, ignoring the case of ASCII letters whatever the locale; like
// strncasecmp, a text shorter than n does not match.
inline bool plix__prefix_nocase(const char *text, const char *word, size_t n)
{
  for (size_t i = 0; i < n; i++) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i])
      return false; // also stops at the end of text
  }
  return true;
}

#endif // PLIX_UTIL_H
