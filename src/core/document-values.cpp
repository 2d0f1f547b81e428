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

plix_cpuset_t cpuset(const Value &value, const Place &place)
{
  const std::string_view s = text(value, PLIX_CPUSET_STRING_LENGTH, place);
  // The reader of the text form never fails; the set is what the writer
  // would write for it, or it is not a set.
  const std::string copy(s);
  plix_cpuset_t set;
  plix_cpuset_from_string(copy.c_str(), &set);
  char back[PLIX_CPUSET_STRING_LENGTH + 1];
  plix_cpuset_snprintf(back, sizeof back, &set);
  if (copy != back)
    place.fail("not a CPU set");
  return set;
}

} // namespace plix__document
