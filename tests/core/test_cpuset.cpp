// The CPU set: text form, cutting rule of the printer, parser, set algebra.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "topology/cpuset.h"
#include "tree_builder.h"

using plix_test::cpus;
using plix_test::set_text;

namespace {

// Builds a set straight from {word index, value} pairs, so a test can state bits without going
// through plix_cpuset_set. CPU n is bit n % 32 of word n / 32: {{1, 0x20}} is CPU 37. The index is
// not checked and must lie in 0 to 31; a repeated index keeps its last value.
plix_cpuset_t words(std::initializer_list<std::pair<int, plix_cpuset_word_t>> list)
{
  plix_cpuset_t set;
  // The loop assigns the listed words only, so the rest have to be zeroed first.
  plix_cpuset_zero(&set);
  for (auto [index, value] : list)
    set.s[index] = value;
  return set;
}

plix_cpuset_t parse(const char *string)
{
  plix_cpuset_t set = plix_test::full_set(); // the parser must overwrite every word
  plix_cpuset_from_string(string, &set);
  return set;
}

::testing::AssertionResult same_set(const plix_cpuset_t &actual, const plix_cpuset_t &expected)
{
  // Compares the raw words rather than calling plix_cpuset_isequal, which is itself under test
  // here. The text form serves the failure message only.
  if (std::memcmp(actual.s, expected.s, sizeof(actual.s)) == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << set_text(actual) << ", expected " << set_text(expected);
}

// Puts commas between the fields and none at the end: 32 fields of 8 digits give 32 * 8 + 31 = 287
// characters. A count of 0 gives an empty string.
std::string repeat_joined(const std::string &field, int count)
{
  std::string out;
  for (int i = 0; i < count; i++)
    out += (i ? "," : "") + field;
  return out;
}

TEST(CpusetConstants, SizesOfTheType)
{
  // The values depend on each other: 1024 CPUs / 32 bits = 32 words, 32 words of 4 bytes = 128
  // bytes, and 32 * 8 digits + 31 commas + the NUL = 288 characters.
  EXPECT_EQ(PLIX_CPUSET_MAX_CPUS, 1024);
  EXPECT_EQ(PLIX_CPUSET_WORD_BITS, 32);
  EXPECT_EQ(PLIX_CPUSET_WORDS, 32);
  EXPECT_EQ(PLIX_CPUSET_STRING_LENGTH, 288);
  EXPECT_EQ(sizeof(plix_cpuset_t), 128u);
}

// The text is the complete one, without its NUL. Tests that use the set alone may leave it empty.
struct TextCase {
  const char *name;
  plix_cpuset_t set;
  std::string text;
};

// The printer starts at the highest non-zero word and writes 8 digits for a non-zero word. A zero
// word in between becomes an empty field, and a zero word 0 becomes a single "0". CPU 64 is bit 0
// of word 2, hence "00000001,,0". The print tests and the read-back test share this table.
std::vector<TextCase> text_cases()
{
  return {
      {"empty", cpus({}), "0"},
      {"cpu 0", cpus({0}), "00000001"},
      {"cpus 0-31", plix_test::cpu_range(0, 31), "ffffffff"},
      {"cpus 4-7", plix_test::cpu_range(4, 7), "000000f0"},
      {"cpu 32", cpus({32}), "00000001,0"},
      {"cpus 0 and 32", cpus({0, 32}), "00000001,00000001"},
      {"cpu 64", cpus({64}), "00000001,,0"},
      {"cpus 0 and 64", cpus({0, 64}), "00000001,,00000001"},
      {"cpu 1023", cpus({1023}), "80000000" + std::string(31, ',') + "0"},
      {"all cpus", plix_test::full_set(), repeat_joined("ffffffff", 32)},
      {"low word hex digits", words({{0, 0x89abcdefU}}), "89abcdef"},
  };
}

TEST(CpusetPrint, TextTable)
{
  for (const auto &c : text_cases()) {
    SCOPED_TRACE(c.name);
    char buf[PLIX_CPUSET_STRING_LENGTH + 1];
    int ret = plix_cpuset_snprintf(buf, sizeof(buf), &c.set);
    EXPECT_EQ(std::string(buf), c.text);
    // The result counts the NUL as well: "000000f0" returns 9.
    EXPECT_EQ(ret, static_cast<int>(c.text.size()) + 1);
  }
}

TEST(CpusetPrint, LongestTextsFitTheDocumentedBuffer)
{
  // CPU 1023 alone needs 8 digits, 31 commas and the final "0", which makes 40 characters; the
  // zero words in between cost one comma each.
  EXPECT_EQ(set_text(cpus({1023})).size(), 40u);
  plix_cpuset_t all = plix_test::full_set();
  char buf[PLIX_CPUSET_STRING_LENGTH + 1];
  EXPECT_EQ(plix_cpuset_snprintf(buf, sizeof(buf), &all), 288);
  EXPECT_EQ(std::strlen(buf), 287u);
}

TEST(CpusetPrint, CutExamples)
{
  // The whole text is "0000000a,0000000b", 17 characters. Length 9 holds the first word and its
  // NUL, 10 adds the comma, and 18 is the first length that holds everything.
  plix_cpuset_t set = words({{1, 0xa}, {0, 0xb}});
  struct Case {
    size_t buflen;
    const char *stored;
    int ret;
  } cases[] = {
      {9, "0000000a", 9},
      {10, "0000000a,", 10},
      {18, "0000000a,0000000b", 18},
      {1, "", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.buflen);
    char buf[32];
    // With a buffer full of 'X', the empty text expected for length 1 can only come from a NUL the
    // printer stored.
    std::memset(buf, 'X', sizeof(buf));
    EXPECT_EQ(plix_cpuset_snprintf(buf, c.buflen, &set), c.ret);
    EXPECT_STREQ(buf, c.stored);
  }
}

// The printer writes word pieces and comma pieces and stops after the first
// piece that leaves one byte or less; its result is where that piece ends,
// plus 1. Leading zero words are pieces of length 0 at position 0.
int expected_cut_result(const plix_cpuset_t &set, const std::string &full_text, size_t buflen)
{
  std::vector<size_t> ends;
  // A set that reaches the top word has no such empty piece. Its first piece ends at 8, so a
  // length of 1 yields 9 for the full set but 1 for CPU 0.
  if (set.s[PLIX_CPUSET_WORDS - 1] == 0)
    ends.push_back(0);
  // A comma at i ends the word before it at i and its own piece at i + 1. For "00000001,,0" the
  // ends are 0, 8, 9, 9, 10 and, from the push after the loop, 11.
  for (size_t i = 0; i < full_text.size(); i++)
    if (full_text[i] == ',') {
      ends.push_back(i);
      ends.push_back(i + 1);
    }
  ends.push_back(full_text.size());
  // The ends are in ascending order, so the first match is the piece where printing stops. With
  // "00000001,,0" and length 5, end 0 leaves too much room and end 8 matches: the result is 9
  // although only 4 characters fit.
  for (size_t end : ends)
    if (end + 1 >= buflen)
      return static_cast<int>(end) + 1;
  // Reached when the buffer has room to spare after the whole text.
  return static_cast<int>(full_text.size()) + 1;
}

TEST(CpusetPrint, EveryBufferSizeStaysTerminatedAndReportsThePieceEnd)
{
  std::vector<TextCase> cases = text_cases();
  // The added sets leave the text empty because this test takes its reference from set_text. This
  // one uses the top word, so it has no empty leading piece, and it has gaps of zero words further
  // down.
  cases.push_back({"mixed words", words({{31, 1}, {17, 0xf0f0}, {3, 2}, {0, 0}}), ""});
  cases.push_back({"word 1 and 0", words({{1, 0xa}, {0, 0xb}}), ""});
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string whole = set_text(c.set);
    for (size_t buflen = 1; buflen <= PLIX_CPUSET_STRING_LENGTH + 1; buflen++) {
      SCOPED_TRACE(buflen);
      // The array has 304 bytes and the largest length tried is 289, so at least 15 guard bytes
      // follow the part the printer may use.
      char buf[PLIX_CPUSET_STRING_LENGTH + 16];
      std::memset(buf, 'X', sizeof(buf));
      int ret = plix_cpuset_snprintf(buf, buflen, &c.set);
      // NUL within the buffer, nothing written past it.
      ASSERT_NE(std::memchr(buf, '\0', buflen), nullptr);
      for (size_t k = buflen; k < sizeof(buf); k++)
        ASSERT_EQ(buf[k], 'X') << "byte " << k << " written";
      // The stored text is cut at exactly buflen - 1 characters, even inside a word, while the
      // result names the end of that piece. Reading buf as a string relies on the NUL assertion
      // above having passed.
      EXPECT_EQ(std::string(buf), whole.substr(0, buflen - 1));
      EXPECT_EQ(ret, expected_cut_result(c.set, whole, buflen));
    }
  }
}

TEST(CpusetPrint, ZeroLengthBufferWritesNothing)
{
  plix_cpuset_t set = cpus({0, 64});
  char buf[4] = {'X', 'X', 'X', 'X'};
  // The result is 1 and not 0: the top word is zero, so printing stops at the empty piece at
  // position 0, plus 1.
  EXPECT_EQ(plix_cpuset_snprintf(buf, 0, &set), 1);
  // The length is passed explicitly because these four bytes have no NUL.
  EXPECT_EQ(std::string(buf, 4), "XXXX");
}

TEST(CpusetPrint, LargeBufferLengthChangesNothing)
{
  plix_cpuset_t all = plix_test::full_set();
  std::vector<char> buf(100000, 'X');
  // The result follows the text, 287 + 1, and not the 100000 bytes offered.
  EXPECT_EQ(plix_cpuset_snprintf(buf.data(), buf.size(), &all), 288);
  EXPECT_EQ(std::string(buf.data()), repeat_joined("ffffffff", 32));
}

struct ParseCase {
  const char *name;
  std::string input;
  plix_cpuset_t expected;
};

// Gives the numbers 1 to n in hex, so that each chunk has a value of its own and a misplaced one
// shows: 3 gives "1,2,3", and chunk 17 reads "11".
std::string counted_chunks(int n)
{
  std::string out;
  char chunk[16];
  for (int i = 1; i <= n; i++) {
    std::snprintf(chunk, sizeof(chunk), "%s%x", i > 1 ? "," : "", i);
    out += chunk;
  }
  return out;
}

// The set that counted_chunks(n) should parse to. For n = 3, words 2, 1 and 0 hold 1, 2 and 3. n
// must not exceed 32, or the first index falls outside the array; the case with 33 chunks
// therefore expects counted_words(32).
plix_cpuset_t counted_words(int n)
{
  // Chunk number i (from 1) lands in word n - i.
  plix_cpuset_t set;
  plix_cpuset_zero(&set);
  for (int i = 1; i <= n; i++)
    set.s[n - i] = static_cast<plix_cpuset_word_t>(i);
  return set;
}

TEST(CpusetParse, Table)
{
  // The last field read lands in word 0, so every further field moves the earlier ones up a word.
  // In "1,2,x" the unreadable third field still takes word 0, as zero, which puts 1 in word 2 and
  // 2 in word 1. A comma with nothing after it adds no field. A number too large for a word
  // becomes ffffffff and is not cut to its low digits.
  const ParseCase cases[] = {
      {"empty string", "", cpus({})},
      {"zero", "0", cpus({})},
      {"zero word", "00000000", cpus({})},
      {"string of zeros", "0,0,0,0", cpus({})},
      {"low word full", "ffffffff", plix_test::cpu_range(0, 31)},
      {"upper case digits", "FF", plix_test::cpu_range(0, 7)},
      {"short word", "f0", plix_test::cpu_range(4, 7)},
      {"cpu 32", "1,0", cpus({32})},
      {"empty field is a zero word", "1,,0", cpus({64})},
      {"leading empty field", ",1", cpus({0})},
      {"trailing comma adds nothing", "f,", plix_test::cpu_range(0, 3)},
      {"two trailing commas add a zero word", "5,,", words({{1, 5}})},
      {"stops at a chunk without number", "1,2,x", words({{2, 1}, {1, 2}})},
      {"non number alone", "x", cpus({})},
      {"stops after chunk not followed by comma", "1 ,2", cpus({0})},
      {"garbage after a number ends the parse", "3z,5", plix_test::cpu_range(0, 1)},
      {"over-long word saturates", "123456789", plix_test::cpu_range(0, 31)},
      {"over-long word among others", "1,fffffffff0", words({{1, 1}, {0, 0xffffffffU}})},
      {"very long word", std::string(200, 'f'), plix_test::cpu_range(0, 31)},
      {"0x prefix", "0x10", cpus({4})},
      {"0X prefix", "0X10,0x1", words({{1, 0x10}, {0, 1}})},
      {"0x without digits reads the 0", "0x", cpus({})},
      {"0x without digits stops there", "0x,1", cpus({})},
      {"plus sign", "+f", plix_test::cpu_range(0, 3)},
      {"minus sign wraps like strtoul", "-1", plix_test::cpu_range(0, 31)},
      {"minus two", "-2", plix_test::cpu_range(1, 31)},
      {"sign alone is no number", "-,1", cpus({})},
      {"leading blanks", "  f", plix_test::cpu_range(0, 3)},
      {"leading tab and newline", "\t\nf", plix_test::cpu_range(0, 3)},
      {"blank after comma", "1, 2", words({{1, 1}, {0, 2}})},
      {"32 chunks", counted_chunks(32), counted_words(32)},
      {"33 chunks use the first 32", counted_chunks(33), counted_words(32)},
      {"32 chunks and a trailing comma", counted_chunks(32) + ",", counted_words(32)},
      {"31 chunks", counted_chunks(31), counted_words(31)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(same_set(parse(c.input.c_str()), c.expected)) << "input: " << c.input;
  }
}

TEST(CpusetParse, ReadsBackEveryPrintedSet)
{
  std::vector<plix_cpuset_t> sets;
  for (const auto &c : text_cases())
    sets.push_back(c.set);
  // The fixed seed makes the sets the same on every run.
  std::mt19937 rng(12345);
  for (int n = 0; n < 200; n++) {
    plix_cpuset_t set;
    plix_cpuset_zero(&set);
    // A word is filled with chance (density + 1) / 4: density 0 fills about 8 of the 32 words,
    // density 3 fills them all.
    int density = n % 4; // some sets with many zero words, some dense
    for (int w = 0; w < PLIX_CPUSET_WORDS; w++)
      if (static_cast<int>(rng() % 4) <= density)
        set.s[w] = static_cast<plix_cpuset_word_t>(rng());
    sets.push_back(set);
  }
  // A step of 31 moves the bit down by one from word to word (31, 62, 93 are bits 31, 30, 29 of
  // words 0, 1, 2) and ends exactly on 1023, as 33 * 31.
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu += 31)
    sets.push_back(cpus({cpu}));
  for (const auto &set : sets) {
    const std::string printed = set_text(set);
    EXPECT_TRUE(same_set(parse(printed.c_str()), set)) << printed;
  }
}

// The order looks at the lowest CPU of each set only, and an empty set sorts after any other. Zero
// therefore does not mean equal: {5, 9} and {5, 600} compare as 0.
TEST(CpusetCompare, FirstCpuOrderSigns)
{
  enum Sign { NEG, ZERO, POS };
  struct Case {
    const char *name;
    plix_cpuset_t a, b;
    Sign sign;
  } cases[] = {
      {"both empty", cpus({}), cpus({}), ZERO},
      {"empty against non-empty", cpus({}), cpus({7}), POS},
      {"non-empty against empty", cpus({7}), cpus({}), NEG},
      {"empty against cpu 1023", cpus({}), cpus({1023}), POS},
      {"3 before 5", cpus({3}), cpus({5}), NEG},
      {"5 after 3", cpus({5}), cpus({3}), POS},
      {"33 after 2", cpus({33}), cpus({2}), POS},
      {"2 before 33", cpus({2}), cpus({33}), NEG},
      {"same first cpu", cpus({5, 9}), cpus({5, 600}), ZERO},
      {"31 before 32", cpus({31}), cpus({32}), NEG},
      {"1023 after 0", cpus({1023}), cpus({0}), POS},
      {"full and cpu 0", plix_test::full_set(), cpus({0}), ZERO},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    int r = plix_cpuset_compar_first(&c.a, &c.b);
    switch (c.sign) {
    case NEG:
      EXPECT_LT(r, 0);
      break;
    case ZERO:
      EXPECT_EQ(r, 0);
      break;
    case POS:
      EXPECT_GT(r, 0);
      break;
    }
    // Callers may rely on the sign; the size is only bounded. CPU 1023 against CPU 0 must not
    // return their difference.
    EXPECT_LE(r, 32);
    EXPECT_GE(r, -32);
  }
}

TEST(CpusetSinglify, KeepsTheLowestCpu)
{
  struct Case {
    plix_cpuset_t in, out;
  } cases[] = {
      {cpus({5, 40, 1000}), cpus({5})},
      {cpus({40, 1000}), cpus({40})},
      {cpus({}), cpus({})},
      {cpus({1023}), cpus({1023})},
      {plix_test::full_set(), cpus({0})},
      {plix_test::cpu_range(31, 33), cpus({31})},
      {words({{4, 0xfff0f000U}, {9, 1}}), cpus({4 * 32 + 12})},
  };
  // The reference is not const because the call changes the set in place; the trace text is taken
  // before that.
  for (auto &c : cases) {
    SCOPED_TRACE(set_text(c.in));
    plix_cpuset_singlify(&c.in);
    EXPECT_TRUE(same_set(c.in, c.out));
  }
}

TEST(CpusetWords, FromAndToUlong)
{
  plix_cpuset_t set = plix_test::full_set();
  plix_cpuset_from_ulong(&set, 0x5UL);
  EXPECT_TRUE(same_set(set, cpus({0, 2}))); // words 1 to 31 cleared

  // The values stay within 32 bits, so they also fit where unsigned long has no more than that.
  plix_cpuset_from_ulong(&set, 0xffffffffUL);
  EXPECT_TRUE(same_set(set, plix_test::cpu_range(0, 31)));

  plix_cpuset_t high = cpus({1, 33, 1000});
  // Only word 0 is read: CPU 33 is bit 1 of word 1 and CPU 1000 lies higher still, so neither
  // contributes.
  EXPECT_EQ(plix_cpuset_to_ulong(&high), 0x2UL);
  plix_cpuset_t only_high = cpus({32, 1023});
  // A result of 0 does not mean that the set is empty.
  EXPECT_EQ(plix_cpuset_to_ulong(&only_high), 0UL);
  plix_cpuset_t all = plix_test::full_set();
  EXPECT_EQ(plix_cpuset_to_ulong(&all), 0xffffffffUL);
}

TEST(CpusetPredicates, InclusionIntersectionEquality)
{
  struct Case {
    const char *name;
    plix_cpuset_t a, b;
    // The predicates must return exactly 1 or 0, not just any non-zero value. Inclusion depends on
    // direction and has two columns; the other two are symmetric and are checked both ways against
    // one. The empty set is included in every set but intersects none, not even itself.
    int a_in_b, b_in_a, intersects, equal;
  } cases[] = {
      {"empty and empty", cpus({}), cpus({}), 1, 1, 0, 1},
      {"empty and cpu 5", cpus({}), cpus({5}), 1, 0, 0, 0},
      {"empty and full", cpus({}), plix_test::full_set(), 1, 0, 0, 0},
      {"empty and cpu 1023", cpus({}), cpus({1023}), 1, 0, 0, 0},
      {"set and itself", cpus({1, 40, 999}), cpus({1, 40, 999}), 1, 1, 1, 1},
      {"full and full", plix_test::full_set(), plix_test::full_set(), 1, 1, 1, 1},
      {"subset", cpus({3, 4}), plix_test::cpu_range(0, 7), 1, 0, 1, 0},
      {"subset across words", cpus({0, 40}), plix_test::cpu_range(0, 63), 1, 0, 1, 0},
      {"high word breaks inclusion", cpus({0, 40}), plix_test::cpu_range(0, 31), 0, 0, 1, 0},
      {"overlap without inclusion", plix_test::cpu_range(1, 2), plix_test::cpu_range(2, 3), 0, 0, 1, 0},
      {"disjoint in one word", cpus({0}), cpus({1}), 0, 0, 0, 0},
      {"overlap only in the last word", cpus({0, 1023}), cpus({1023, 5}), 0, 0, 1, 0},
      {"disjoint words", cpus({31}), cpus({32}), 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plix_cpuset_isincluded(&c.a, &c.b), c.a_in_b);
    EXPECT_EQ(plix_cpuset_isincluded(&c.b, &c.a), c.b_in_a);
    EXPECT_EQ(plix_cpuset_intersects(&c.a, &c.b), c.intersects);
    EXPECT_EQ(plix_cpuset_intersects(&c.b, &c.a), c.intersects);
    EXPECT_EQ(plix_cpuset_isequal(&c.a, &c.b), c.equal);
    EXPECT_EQ(plix_cpuset_isequal(&c.b, &c.a), c.equal);
  }
}

TEST(CpusetPredicates, ZeroAndFull)
{
  plix_cpuset_t set;
  plix_cpuset_fill(&set);
  EXPECT_EQ(plix_cpuset_isfull(&set), 1);
  EXPECT_EQ(plix_cpuset_iszero(&set), 0);
  // Bit 31 of word 31 is 31 * 32 + 31 = 1023. A set lacking only that CPU shows whether the check
  // reaches the last word; the cast keeps the shift unsigned.
  set.s[31] &= ~(plix_cpuset_word_t(1) << 31); // drop CPU 1023
  EXPECT_EQ(plix_cpuset_isfull(&set), 0);
  plix_cpuset_zero(&set);
  EXPECT_EQ(plix_cpuset_iszero(&set), 1);
  EXPECT_EQ(plix_cpuset_isfull(&set), 0);
  // The same check for iszero: only the last word is non-zero.
  plix_cpuset_set(&set, 1023);
  EXPECT_EQ(plix_cpuset_iszero(&set), 0);
}

TEST(CpusetAlgebra, TwoSetOperations)
{
  const plix_cpuset_t a = cpus({0, 1, 40, 1023});
  const plix_cpuset_t b = cpus({1, 40, 41, 500});
  // The first operand receives the result, so each operation starts from a fresh copy of a.
  plix_cpuset_t r = a;
  plix_cpuset_orset(&r, &b);
  EXPECT_TRUE(same_set(r, cpus({0, 1, 40, 41, 500, 1023})));
  r = a;
  plix_cpuset_andset(&r, &b);
  EXPECT_TRUE(same_set(r, cpus({1, 40})));
  r = a;
  // Removes the members of b from a; 41 and 500 are not in a and have no effect.
  plix_cpuset_clearset(&r, &b);
  EXPECT_TRUE(same_set(r, cpus({0, 1023})));
}

TEST(CpusetAlgebra, OperationsWithItself)
{
  const plix_cpuset_t original = cpus({0, 33, 64, 700, 1023});
  plix_cpuset_t set = original;
  // Both arguments are the same object, so a word must not be changed before its other use has
  // been read. Union and intersection leave the set as it was; the difference empties it.
  plix_cpuset_orset(&set, &set);
  EXPECT_TRUE(same_set(set, original));
  plix_cpuset_andset(&set, &set);
  EXPECT_TRUE(same_set(set, original));
  plix_cpuset_clearset(&set, &set);
  EXPECT_TRUE(same_set(set, cpus({})));
}

TEST(CpusetMembers, SetCpuIsset)
{
  // Starting from a full set shows that plix_cpuset_cpu drops every other CPU and does not just
  // add one. CPU 37 is bit 5 of word 1, hence 0x20.
  plix_cpuset_t set = plix_test::full_set();
  plix_cpuset_cpu(&set, 37);
  EXPECT_TRUE(same_set(set, words({{1, 0x20}})));
  // Probes the direct neighbours 36 and 38, the word boundary at 31 and 32, and both ends of the
  // range.
  for (unsigned cpu : {0u, 31u, 32u, 36u, 38u, 1023u})
    EXPECT_EQ(plix_cpuset_isset(&set, cpu), 0) << cpu;
  EXPECT_EQ(plix_cpuset_isset(&set, 37), 1);

  plix_cpuset_set(&set, 31);
  plix_cpuset_set(&set, 1023);
  plix_cpuset_set(&set, 37); // already there
  EXPECT_TRUE(same_set(set, cpus({31, 37, 1023})));
  EXPECT_EQ(plix_cpuset_isset(&set, 1023), 1);
}

TEST(CpusetMembers, NumbersBeyondTheSetAreIgnored)
{
  // 1024 is the first number out of range. Multiples of it would turn into CPU 0 if numbers were
  // wrapped, and UINT_MAX would turn into -1 if read as signed.
  const unsigned beyond[] = {1024u, 1025u, 2048u, 4096u, UINT_MAX};
  for (unsigned cpu : beyond) {
    SCOPED_TRACE(cpu);
    plix_cpuset_t set = cpus({3});
    plix_cpuset_set(&set, cpu);
    EXPECT_TRUE(same_set(set, cpus({3})));

    plix_cpuset_t single = plix_test::full_set();
    // An ignored number still clears the set: the result is empty, not the former content.
    plix_cpuset_cpu(&single, cpu);
    EXPECT_TRUE(same_set(single, cpus({})));

    plix_cpuset_t all = plix_test::full_set();
    // Even a full set answers 0 for a number it cannot hold.
    EXPECT_EQ(plix_cpuset_isset(&all, cpu), 0);
  }
}

} // namespace
