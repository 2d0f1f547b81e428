// The typed reading of the document's values (document-values.h).
#include "core/document-values.h"

#include <cstring>

#include "core/utf8.h"

namespace plix__document {

std::string Place::text() const
{
  std::string out = parent_ ? parent_->text() : std::string();
  if (key_) {
    if (!out.empty())
      out += '.';
    out += key_;
  }
  if (index_ >= 0)
    out += '[' + std::to_string(index_) + ']';
  return out;
}

void Place::fail(std::string_view what) const
{
  const std::string where = text();
  throw Malformed{where.empty() ? std::string(what) : where + ": " + std::string(what)};
}

const Value &object_at(const Value &value, const Place &place)
{
  if (!value.IsObject())
    place.fail("not an object");
  return value;
}

const Value &array_at(const Value &value, const Place &place)
{
  if (!value.IsArray())
    place.fail("not an array");
  return value;
}

const Value *optional_member(const Value &object, const char *key, const Place &place)
{
  object_at(object, place);
  const auto it = object.FindMember(key);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

const Value &member(const Value &object, const char *key, const Place &place)
{
  const Value *value = optional_member(object, key, place);
  if (!value)
    place.fail(std::string("no member \"") + key + "\"");
  return *value;
}

bool boolean(const Value &value, const Place &place)
{
  if (!value.IsBool())
    place.fail("not true or false");
  return value.GetBool();
}

long long integer(const Value &value, long long min, long long max, const Place &place)
{
  long long v;
  if (value.IsInt64())
    v = value.GetInt64();
  else if (value.IsUint64())
    place.fail("number out of range");
  else
    place.fail("not an integer");
  if (v < min || v > max)
    place.fail("number out of range");
  return v;
}

unsigned long long amount(const Value &value, const Place &place)
{
  if (!value.IsUint64())
    place.fail(value.IsNumber() ? "not a whole amount within 64 bits" : "not a number");
  return value.GetUint64();
}

std::string_view text(const Value &value, size_t max_length, const Place &place)
{
  if (!value.IsString())
    place.fail("not a string");
  const std::string_view s(value.GetString(), value.GetStringLength());
  if (s.size() > max_length)
    place.fail("string too long");
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (!c)
      place.fail("string holds a NUL");
    if (c < 0x80) {
      i++;
      continue;
    }
    const size_t len = plix__utf8_sequence(s, i);
    if (!len)
      place.fail("string is not UTF-8");
    i += len;
  }
  return s;
}

// The text form as the writer writes it (plix_cpuset_snprintf), and only
// that: words most significant first, separated by commas; a word that is
// not zero in 8 lowercase hex digits; a zero word empty, or "0" as the last
// one; no zero word before the first that is not; the empty set "0".
static bool words_of(std::string_view s, plix_cpuset_t &set)
{
  plix_cpuset_zero(&set);
  if (s == "0")
    return true;
  plix_cpuset_word_t words[PLIX_CPUSET_WORDS];
  size_t count = 0;
  // Scanned by hand: most words of a wide machine's sets are empty, and a
  // library search for each comma costs more than the word.
  const char *pos = s.data(), *const end = s.data() + s.size();
  for (;;) {
    const char *comma = pos;
    while (comma < end && *comma != ',')
      comma++;
    const std::string_view chunk(pos, static_cast<size_t>(comma - pos));
    const bool first = count == 0, last = comma == end;
    if (count == PLIX_CPUSET_WORDS)
      return false;
    plix_cpuset_word_t w = 0;
    if (chunk.size() == 8) {
      for (char c : chunk) {
        const int h = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (h < 0)
          return false;
        w = (w << 4) | static_cast<plix_cpuset_word_t>(h);
      }
      if (!w)
        return false;
    } else if (first || !(chunk.empty() ? !last : chunk == "0" && last)) {
      return false;
    }
    words[count++] = w;
    if (last)
      break;
    pos = comma + 1;
  }
  for (size_t k = 0; k < count; k++)
    set.s[count - 1 - k] = words[k];
  return true;
}

plix_cpuset_t cpuset(const Value &value, const Place &place)
{
  plix_cpuset_t set;
  // What parses holds only hex digits and commas, within the length bound
  // (at most every word and its comma): text() would take it as it is.
  if (value.IsString() && words_of(std::string_view(value.GetString(), value.GetStringLength()), set))
    return set;
  // Refused: text() says why when the string is not one at all.
  text(value, PLIX_CPUSET_STRING_LENGTH, place);
  place.fail("not a CPU set");
}

} // namespace plix__document
