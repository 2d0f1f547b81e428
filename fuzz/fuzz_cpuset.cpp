// The CPU-set text form and set algebra on arbitrary bytes.
//
// The input is read as text (up to its first NUL) into set A; the bytes
// after that NUL, or the second half of the text when there is none, give
// set B. Each parse is compared with a reference built on the C library's
// strtoull, each print (into every buffer size, each buffer ending where its
// heap block ends so that the address sanitizer sees a byte written past it) with a
// reference that builds the text piece by piece with snprintf, and the set
// operations with the identities that relate them.
#include <topology/cpuset.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz-checks.h"

namespace {

// One chunk as strtoul with base 16 reads it where unsigned long has 32 bits:
// the C library does the scanning; its 64-bit value is narrowed by hand.
const char *reference_word(const char *p, uint32_t *value)
{
  char *end;
  errno = 0;
  unsigned long long v = std::strtoull(p, &end, 16);
  if (end == p) {
    *value = 0;
    return p;
  }
  const char *s = p;
  while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
    s++;
  bool negative = *s == '-';
  unsigned long long magnitude = negative ? 0ULL - v : v;
  if (errno == ERANGE || magnitude > 0xffffffffULL)
    *value = 0xffffffffU;
  else
    *value = static_cast<uint32_t>(negative ? 0ULL - magnitude : magnitude);
  return end;
}

plix_cpuset_t reference_parse(const char *string)
{
  uint32_t words[PLIX_CPUSET_WORDS] = {};
  int count = 0;
  const char *p = string;
  while (*p) {
    const char *end = reference_word(p, &words[PLIX_CPUSET_WORDS - 1 - count]);
    count++;
    if (*end != ',')
      break;
    p = end + 1;
    if (count == PLIX_CPUSET_WORDS)
      break;
  }
  plix_cpuset_t set;
  for (int k = 0; k < PLIX_CPUSET_WORDS; k++)
    set.s[k] = k < count ? words[PLIX_CPUSET_WORDS - count + k] : 0;
  return set;
}

// The printer, step by step with the standard snprintf: each piece is cut at
// the end of the buffer and counts with its full length.
int reference_print(char *buf, size_t buflen, const plix_cpuset_t &set)
{
  if (buflen == 0)
    return 1;
  buf[0] = '\0';
  long remaining = static_cast<long>(buflen);
  size_t produced = 0;
  for (int i = PLIX_CPUSET_WORDS - 1; i >= 0; i--) {
    int n;
    if (produced) {
      n = std::snprintf(buf + produced, static_cast<size_t>(remaining), ",");
      produced += static_cast<size_t>(n);
      remaining -= n;
      if (remaining <= 1)
        break;
    }
    if (set.s[i])
      n = std::snprintf(buf + produced, static_cast<size_t>(remaining), "%08lx",
                        static_cast<unsigned long>(set.s[i]));
    else if (i == 0)
      n = std::snprintf(buf + produced, static_cast<size_t>(remaining), "0");
    else
      n = std::snprintf(buf + produced, static_cast<size_t>(remaining), "%s", "");
    produced += static_cast<size_t>(n);
    remaining -= n;
    if (remaining <= 1)
      break;
  }
  return static_cast<int>(produced) + 1;
}

// The lowest CPU by plix_cpuset_isset, or -1.
int first_cpu(const plix_cpuset_t &set)
{
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++)
    if (plix_cpuset_isset(&set, cpu))
      return static_cast<int>(cpu);
  return -1;
}

int sign(int v)
{
  return (v > 0) - (v < 0);
}

void check_text(const plix_cpuset_t &set)
{
  char full[PLIX_CPUSET_STRING_LENGTH + 1];
  int result = plix_cpuset_snprintf(full, sizeof full, &set);
  size_t len = std::strlen(full);
  FUZZ_CHECK(len <= PLIX_CPUSET_STRING_LENGTH - 1);
  FUZZ_CHECK(result == static_cast<int>(len) + 1);
  plix_cpuset_t back;
  std::memset(&back, 0xa5, sizeof back);
  plix_cpuset_from_string(full, &back);
  FUZZ_CHECK(plix_cpuset_isequal(&back, &set));

  // Each buffer ends where the heap block ends: a byte written beyond it is a report.
  const size_t block_len = len + 2;
  std::unique_ptr<char[]> block(new char[block_len]);
  char ref[PLIX_CPUSET_STRING_LENGTH + 1];
  for (size_t buflen = 0; buflen <= block_len; buflen++) {
    char *buf = block.get() + block_len - buflen;
    std::memset(buf, 'x', buflen);
    int got = plix_cpuset_snprintf(buf, buflen, &set);
    int want = reference_print(ref, buflen, set);
    FUZZ_CHECK(got == want);
    if (buflen == 0)
      continue;
    FUZZ_CHECK(std::memchr(buf, '\0', buflen) != nullptr);
    size_t stored = std::strlen(buf);
    FUZZ_CHECK(stored == (len < buflen - 1 ? len : buflen - 1));
    FUZZ_CHECK(std::memcmp(buf, full, stored) == 0);
    FUZZ_CHECK(std::strcmp(buf, ref) == 0);
    if (buflen > len)
      FUZZ_CHECK(got == result);
    else
      FUZZ_CHECK(got >= static_cast<int>(buflen) && got <= result);
  }
}

void check_algebra(const plix_cpuset_t &a, const plix_cpuset_t &b, const uint8_t *data, size_t size)
{
  const unsigned wa = fuzz::weight(a), wb = fuzz::weight(b);
  unsigned counted = 0;
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS + 40; cpu++)
    counted += static_cast<unsigned>(plix_cpuset_isset(&a, cpu));
  FUZZ_CHECK(counted == wa);
  FUZZ_CHECK(plix_cpuset_iszero(&a) == (wa == 0));
  FUZZ_CHECK(plix_cpuset_isfull(&a) == (wa == PLIX_CPUSET_MAX_CPUS));

  plix_cpuset_t both = a, either = a;
  plix_cpuset_andset(&both, &b);
  plix_cpuset_orset(&either, &b);
  FUZZ_CHECK(plix_cpuset_isincluded(&both, &a) && plix_cpuset_isincluded(&both, &b));
  FUZZ_CHECK(plix_cpuset_isincluded(&a, &either) && plix_cpuset_isincluded(&b, &either));
  FUZZ_CHECK(plix_cpuset_isincluded(&both, &either));
  FUZZ_CHECK(wa + wb == fuzz::weight(both) + fuzz::weight(either));
  FUZZ_CHECK(plix_cpuset_intersects(&a, &b) == !plix_cpuset_iszero(&both));
  FUZZ_CHECK(plix_cpuset_intersects(&a, &b) == plix_cpuset_intersects(&b, &a));
  FUZZ_CHECK(plix_cpuset_isincluded(&a, &b) == plix_cpuset_isequal(&both, &a));
  FUZZ_CHECK(plix_cpuset_isequal(&a, &b) ==
             (plix_cpuset_isincluded(&a, &b) && plix_cpuset_isincluded(&b, &a)));

  // Symmetric difference two ways: (a | b) - (a & b) and (a - b) | (b - a).
  plix_cpuset_t sym = either, only_a = a, only_b = b;
  plix_cpuset_clearset(&sym, &both);
  plix_cpuset_clearset(&only_a, &b);
  plix_cpuset_clearset(&only_b, &a);
  FUZZ_CHECK(!plix_cpuset_intersects(&only_a, &b));
  plix_cpuset_orset(&only_a, &only_b);
  FUZZ_CHECK(plix_cpuset_isequal(&sym, &only_a));
  FUZZ_CHECK(fuzz::weight(sym) == fuzz::weight(either) - fuzz::weight(both));
  for (int i = 0; i < PLIX_CPUSET_WORDS; i++)
    FUZZ_CHECK(sym.s[i] == (a.s[i] ^ b.s[i]));

  // A set with itself: through the same pointer.
  plix_cpuset_t self = a;
  plix_cpuset_orset(&self, &self);
  FUZZ_CHECK(plix_cpuset_isequal(&self, &a));
  plix_cpuset_andset(&self, &self);
  FUZZ_CHECK(plix_cpuset_isequal(&self, &a));
  FUZZ_CHECK(plix_cpuset_isincluded(&self, &self));
  plix_cpuset_clearset(&self, &self);
  FUZZ_CHECK(plix_cpuset_iszero(&self));

  // First-CPU order and singlify agree with the lowest CPU.
  const int fa = first_cpu(a), fb = first_cpu(b);
  int expected;
  if (fa < 0 && fb < 0)
    expected = 0;
  else if (fa < 0)
    expected = 1;
  else if (fb < 0)
    expected = -1;
  else
    expected = sign(fa - fb);
  FUZZ_CHECK(sign(plix_cpuset_compar_first(&a, &b)) == expected);
  FUZZ_CHECK(sign(plix_cpuset_compar_first(&b, &a)) == -expected);
  plix_cpuset_t single = a;
  plix_cpuset_singlify(&single);
  FUZZ_CHECK(fuzz::weight(single) == (fa < 0 ? 0u : 1u));
  if (fa >= 0)
    FUZZ_CHECK(plix_cpuset_isset(&single, static_cast<unsigned>(fa)));

  // Single CPUs named by the input, numbers of 1024 and more included.
  for (size_t i = 0; i + 1 < size && i < 16; i += 2) {
    unsigned cpu = (static_cast<unsigned>(data[i]) << 8 | data[i + 1]) % 1100;
    plix_cpuset_t one = a;
    plix_cpuset_cpu(&one, cpu);
    FUZZ_CHECK(fuzz::weight(one) == (cpu < PLIX_CPUSET_MAX_CPUS ? 1u : 0u));
    FUZZ_CHECK(plix_cpuset_isset(&one, cpu) == (cpu < PLIX_CPUSET_MAX_CPUS));
    plix_cpuset_t more = a;
    plix_cpuset_set(&more, cpu);
    FUZZ_CHECK(plix_cpuset_isincluded(&a, &more));
    FUZZ_CHECK(fuzz::weight(more) ==
               wa + (cpu < PLIX_CPUSET_MAX_CPUS && !plix_cpuset_isset(&a, cpu) ? 1u : 0u));
  }

  plix_cpuset_t word = a;
  plix_cpuset_from_ulong(&word, plix_cpuset_to_ulong(&a));
  FUZZ_CHECK(plix_cpuset_to_ulong(&word) == a.s[0]);
  FUZZ_CHECK(fuzz::weight(word) == static_cast<unsigned>(__builtin_popcount(a.s[0])));
  plix_cpuset_t all;
  plix_cpuset_fill(&all);
  FUZZ_CHECK(plix_cpuset_isfull(&all) && plix_cpuset_isincluded(&a, &all));
  plix_cpuset_zero(&all);
  FUZZ_CHECK(plix_cpuset_iszero(&all) && plix_cpuset_isincluded(&all, &a));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::string text(reinterpret_cast<const char *>(data), size);
  const char *first = text.c_str();
  size_t first_len = std::strlen(first);
  std::string second = first_len < size ? text.substr(first_len + 1) : text.substr(first_len / 2);

  plix_cpuset_t a, b;
  std::memset(&a, 0x5a, sizeof a);
  std::memset(&b, 0x5a, sizeof b);
  plix_cpuset_from_string(first, &a);
  plix_cpuset_from_string(second.c_str(), &b);
  plix_cpuset_t ra = reference_parse(first), rb = reference_parse(second.c_str());
  FUZZ_CHECK(plix_cpuset_isequal(&a, &ra));
  FUZZ_CHECK(plix_cpuset_isequal(&b, &rb));

  check_text(a);
  check_text(b);
  check_algebra(a, b, data, size);
  return 0;
}
