/*
 * The CPU set: a plain, fixed-size value naming logical processors 0 to 1023.
 *
 * Every operation is a static inline function so that the library and each
 * program compile their own copy; nothing here allocates or calls into the
 * library. CPU n is bit (n % 32) of word (n / 32); word 0 holds CPUs 0-31.
 *
 * The predicates are written as branch-free passes over all words: they give
 * the same answers as an early-exit loop, and compilers turn them into a few
 * vector instructions, which is what keeps insertion of large trees cheap.
 */
#ifndef PLIX_CPUSET_H
#define PLIX_CPUSET_H

#include <stddef.h>
#include <string.h>

#include "cpuset-bits.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct plix_cpuset {
  plix_cpuset_word_t s[PLIX_CPUSET_WORDS];
} plix_cpuset_t;

static inline void plix_cpuset_zero(plix_cpuset_t *set)
{
  int i;
  for (i = 0; i < PLIX_CPUSET_WORDS; i++)
    set->s[i] = 0;
}

static inline void plix_cpuset_fill(plix_cpuset_t *set)
{
  int i;
  for (i = 0; i < PLIX_CPUSET_WORDS; i++)
    set->s[i] = ~(plix_cpuset_word_t)0;
}

static inline void plix_cpuset_from_ulong(plix_cpuset_t *set, unsigned long mask)
{
  plix_cpuset_zero(set);
  set->s[0] = (plix_cpuset_word_t)mask;
}

static inline unsigned long plix_cpuset_to_ulong(const plix_cpuset_t *set)
{
  return (unsigned long)set->s[0];
}

/* Numbers of 1024 or more name no CPU of a set: they are ignored. */
static inline void plix_cpuset_set(plix_cpuset_t *set, unsigned cpu)
{
  if (cpu < PLIX_CPUSET_MAX_CPUS)
    set->s[cpu / PLIX_CPUSET_WORD_BITS] |= (plix_cpuset_word_t)1 << (cpu % PLIX_CPUSET_WORD_BITS);
}

/* The set holds exactly cpu afterwards, or nothing for a number of 1024 or more. */
static inline void plix_cpuset_cpu(plix_cpuset_t *set, unsigned cpu)
{
  plix_cpuset_zero(set);
  plix_cpuset_set(set, cpu);
}

static inline int plix_cpuset_isset(const plix_cpuset_t *set, unsigned cpu)
{
  if (cpu >= PLIX_CPUSET_MAX_CPUS)
    return 0;
  return (set->s[cpu / PLIX_CPUSET_WORD_BITS] >> (cpu % PLIX_CPUSET_WORD_BITS)) & 1;
}

static inline int plix_cpuset_iszero(const plix_cpuset_t *set)
{
  plix_cpuset_word_t acc = 0;
  int i;
  for (i = 0; i < PLIX_CPUSET_WORDS; i++)
    acc |= set->s[i];
  return acc == 0;
}

static inline int plix_cpuset_isfull(const plix_cpuset_t *set)
{
  plix_cpuset_word_t acc = ~(plix_cpuset_word_t)0;
  int i;
  for (i = 0; i < PLIX_CPUSET_WORDS; i++)
    acc &= set->s[i];
  return acc == ~(plix_cpuset_word_t)0;
}

static inline int plix_cpuset_isequal(const plix_cpuset_t *set1, const plix_cpuset_t *set2)
{
  plix_cpuset_word_t acc = 0;
  int i;
  for (i = 0; i < PLIX_CPUSET_WORDS; i++)
    acc |= set1->s[i] ^ set2->s[i];
  return acc == 0;
}

static inline int plix_cpuset_intersects(const plix_cpuset_t *set1, const plix_cpuset_t *set2)
{
  plix_cpuset_word_t acc = 0;
  int i;
  for (i = 0; i < PLIX_CPUSET_WORDS; i++)
    acc |= set1->s[i] & set2->s[i];
  return acc != 0;
}

/* 1 when every CPU of sub_set is in super_set. */
static inline int plix_cpuset_isincluded(const plix_cpuset_t *sub_set, const plix_cpuset_t *super_set)
{
  plix_cpuset_word_t acc = 0;
  int i;
  for (i = 0; i < PLIX_CPUSET_WORDS; i++)
    acc |= sub_set->s[i] & ~super_set->s[i];
  return acc == 0;
}

static inline void plix_cpuset_orset(plix_cpuset_t *set, const plix_cpuset_t *modifier_set)
{
  int i;
  for (i = 0; i < PLIX_CPUSET_WORDS; i++)
    set->s[i] |= modifier_set->s[i];
}

static inline void plix_cpuset_andset(plix_cpuset_t *set, const plix_cpuset_t *modifier_set)
{
  int i;
  for (i = 0; i < PLIX_CPUSET_WORDS; i++)
    set->s[i] &= modifier_set->s[i];
}

static inline void plix_cpuset_clearset(plix_cpuset_t *set, const plix_cpuset_t *modifier_set)
{
  int i;
  for (i = 0; i < PLIX_CPUSET_WORDS; i++)
    set->s[i] &= ~modifier_set->s[i];
}

/* 1-based position of the lowest set bit, 0 for an empty word. */
static inline int plix__cpuset_ffs(plix_cpuset_word_t w)
{
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_ffs((int)w);
#else
  int pos = 1;
  if (!w)
    return 0;
  while (!(w & 1)) {
    w >>= 1;
    pos++;
  }
  return pos;
#endif
}

/* Keeps only the lowest-numbered CPU; an empty set stays empty. */
static inline void plix_cpuset_singlify(plix_cpuset_t *set)
{
  int i, found = 0;
  for (i = 0; i < PLIX_CPUSET_WORDS; i++) {
    if (found) {
      set->s[i] = 0;
    } else if (set->s[i]) {
      set->s[i] &= ~set->s[i] + 1;
      found = 1;
    }
  }
}

/*
 * Orders two sets by their lowest CPU; an empty set counts as larger than
 * any non-empty one. Only the sign of the result is meaningful.
 */
static inline int plix_cpuset_compar_first(const plix_cpuset_t *set1, const plix_cpuset_t *set2)
{
  int i;
  for (i = 0; i < PLIX_CPUSET_WORDS; i++) {
    int f1 = plix__cpuset_ffs(set1->s[i]);
    int f2 = plix__cpuset_ffs(set2->s[i]);
    if (f1 || f2) {
      if (f1 && f2)
        return f1 - f2;
      return f2 - f1;
    }
  }
  return 0;
}

/*
 * Stores one piece of text the way snprintf(dst, remaining, "%s", piece)
 * would: at most remaining - 1 characters and a NUL. Returns the piece's
 * full length, as snprintf does when it cuts.
 */
static inline size_t plix__cpuset_put(char *dst, long remaining, const char *piece, size_t len)
{
  if (remaining > 0) {
    size_t n = len < (size_t)(remaining - 1) ? len : (size_t)(remaining - 1);
    memcpy(dst, piece, n);
    dst[n] = '\0';
  }
  return len;
}

/*
 * Writes the text form (words as 8 hex digits, most significant first,
 * comma-separated; zero words above word 0 as empty fields; leading zero
 * words omitted) and returns its length plus 1. The text is cut to fit buf
 * and always NUL-terminated. When cut, the result counts the text up to the
 * end of the word being written, so a result of buflen or more means the
 * text may have been cut: compare with a full print to be sure.
 * A buflen of 0 writes nothing and returns 1.
 */
static inline int plix_cpuset_snprintf(char *buf, size_t buflen, const plix_cpuset_t *set)
{
  static const char digits[] = "0123456789abcdef";
  /* The text never exceeds 287 characters, so a larger bound changes nothing. */
  long remaining = buflen > 4096 ? 4096 : (long)buflen;
  size_t produced = 0;
  int i;

  if (buflen == 0)
    return 1;
  buf[0] = '\0';
  for (i = PLIX_CPUSET_WORDS - 1; i >= 0; i--) {
    char piece[8];
    size_t len = 0;
    plix_cpuset_word_t w = set->s[i];

    if (produced) {
      len = plix__cpuset_put(buf + produced, remaining, ",", 1);
      produced += len;
      remaining -= (long)len;
      if (remaining <= 1)
        break;
    }
    if (w) {
      int d;
      for (d = 7; d >= 0; d--) {
        piece[d] = digits[w & 0xf];
        w >>= 4;
      }
      len = 8;
    } else if (i == 0) {
      piece[0] = '0';
      len = 1;
    } else {
      len = 0;
    }
    len = plix__cpuset_put(buf + produced, remaining, piece, len);
    produced += len;
    remaining -= (long)len;
    if (remaining <= 1)
      break;
  }
  return (int)produced + 1;
}

static inline int plix__cpuset_hexval(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

/*
 * Reads one chunk as strtoul(p, &end, 16) does with a 32-bit unsigned long:
 * white space, a sign and a 0x prefix are accepted; a value beyond 32 bits
 * gives 0xffffffff; a chunk without digits gives 0 and consumes nothing.
 * Done by hand so that every platform reads the same text the same way.
 */
static inline const char *plix__cpuset_read_word(const char *p, plix_cpuset_word_t *value)
{
  const char *s = p;
  unsigned long long v = 0;
  int neg = 0, overflow = 0;

  while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
    s++;
  if (*s == '+' || *s == '-') {
    neg = *s == '-';
    s++;
  }
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && plix__cpuset_hexval(s[2]) >= 0)
    s += 2;
  if (plix__cpuset_hexval(*s) < 0) {
    *value = 0;
    return p;
  }
  for (; plix__cpuset_hexval(*s) >= 0; s++) {
    if (!overflow) {
      v = v * 16 + (unsigned)plix__cpuset_hexval(*s);
      if (v > 0xffffffffULL)
        overflow = 1;
    }
  }
  if (overflow)
    *value = 0xffffffffU;
  else
    *value = neg ? (plix_cpuset_word_t)(0U - (plix_cpuset_word_t)v) : (plix_cpuset_word_t)v;
  return s;
}

/*
 * Reads the text form: comma-separated hex words, the last one being word 0.
 * Reading ends quietly at the first chunk not followed by a comma, or after
 * 32 chunks; it never fails.
 */
static inline void plix_cpuset_from_string(const char *string, plix_cpuset_t *set)
{
  int count = 0, k;
  const char *p = string;

  while (*p) {
    plix_cpuset_word_t value;
    const char *end = plix__cpuset_read_word(p, &value);
    set->s[PLIX_CPUSET_WORDS - 1 - count] = value;
    count++;
    if (*end != ',')
      break;
    p = end + 1;
    if (count == PLIX_CPUSET_WORDS)
      break;
  }
  for (k = 0; k < count; k++)
    set->s[k] = set->s[PLIX_CPUSET_WORDS - count + k];
  for (k = count; k < PLIX_CPUSET_WORDS; k++)
    set->s[k] = 0;
}

#ifdef __cplusplus
}
#endif

#endif /* PLIX_CPUSET_H */
