// The JSON reader of json.h; the schema validator is json_schema.cpp.
#include "json.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>

namespace plix_test {

// The lead byte tells the length and carries the top bits; each following byte carries 6 more.
// U+00E9 becomes C3 A9, and U+20AC becomes E2 82 AC. Surrogates are not checked here, so the
// caller joins pairs first.
void append_utf8(std::string &out, uint32_t cp)
{
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// The length of the well-formed UTF-8 sequence at s[i], 0 for none.
size_t utf8_length(const std::string &s, size_t i)
{
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80)
    return 1;
  // C0 and C1 could only begin overlong forms and F5 upwards would pass U+10FFFF, so these get
  // length 0, as does a continuation byte in the lead position.
  size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (!len || i + len > s.size())
    return 0;
  uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
  for (size_t k = 1; k < len; k++) {
    const unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80)
      return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // The right byte pattern is not enough: E0 80 80 decodes to 0, below the minimum for three
  // bytes, and ED A0 80 decodes to the surrogate D800. Both are refused.
  const uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

// A recursive-descent parser over one shared cursor, i_. Each parsing method starts at its first
// character and, on success, leaves the cursor just past what it read. On failure it returns false
// with the reason in why_, and document() adds the position. The text is held by reference and
// must outlive the reader.
class Reader {
public:
  explicit Reader(const std::string &s) : s_(s) {}

  bool document(Json *out, std::string *error)
  {
    // The encoding is checked over the whole text before parsing, so string() can copy bytes above
    // 0x7F without looking at them again.
    for (size_t i = 0; i < s_.size();) {
      const size_t len = utf8_length(s_, i);
      if (!len) {
        i_ = i;
        return fail("not UTF-8", error);
      }
      i += len;
    }
    skip_space();
    if (!value(out, 0))
      return fail(why_, error);
    skip_space();
    if (i_ != s_.size())
      return fail("content after the value", error);
    return true;
  }

private:
  const std::string &s_;
  size_t i_ = 0;
  std::string why_;

  bool fail(const std::string &why, std::string *error)
  {
    if (error)
      *error = why + " at byte " + std::to_string(i_);
    return false;
  }
  bool bad(const char *why)
  {
    // The first reason wins, so a caller further up cannot replace the more precise one.
    if (why_.empty())
      why_ = why;
    return false;
  }
  bool at_end() const
  {
    return i_ >= s_.size();
  }
  void skip_space()
  {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      i_++;
  }
  bool literal(const char *word)
  {
    const std::string w(word);
    if (s_.compare(i_, w.size(), w) != 0)
      return bad("unknown literal");
    // What follows the word is not looked at: in "truex" the literal passes and the x is refused
    // by whoever continues after the value.
    i_ += w.size();
    return true;
  }

  bool value(Json *out, unsigned depth)
  {
    // The outermost value has depth 0, so 513 nested arrays are still read and the 514th is
    // refused. This bounds the recursion through object() and array().
    if (depth > kJsonMaxDepth)
      return bad("nesting too deep");
    if (at_end())
      return bad("a value is missing");
    switch (s_[i_]) {
    case '{':
      return object(out, depth);
    case '[':
      return array(out, depth);
    case '"':
      out->kind = Json::Kind::kString;
      return string(&out->text);
    case 't':
      out->kind = Json::Kind::kBool;
      out->boolean = true;
      return literal("true");
    case 'f':
      out->kind = Json::Kind::kBool;
      out->boolean = false;
      return literal("false");
    case 'n':
      out->kind = Json::Kind::kNull;
      return literal("null");
    default:
      return number(out);
    }
  }

  bool object(Json *out, unsigned depth)
  {
    out->kind = Json::Kind::kObject;
    i_++;
    skip_space();
    if (!at_end() && s_[i_] == '}') {
      i_++;
      return true;
    }
    std::set<std::string> keys;
    for (;;) {
      skip_space();
      if (at_end() || s_[i_] != '"')
        return bad("a key must be a string");
      std::string key;
      if (!string(&key))
        return false;
      if (!keys.insert(key).second)
        return bad("a key given twice");
      skip_space();
      if (at_end() || s_[i_] != ':')
        return bad("':' expected after a key");
      i_++;
      skip_space();
      Json member;
      if (!value(&member, depth + 1))
        return false;
      member.key = std::move(key);
      out->members.push_back(std::move(member));
      skip_space();
      if (at_end())
        return bad("object not closed");
      if (s_[i_] == '}') {
        i_++;
        return true;
      }
      if (s_[i_] != ',')
        return bad("',' or '}' expected");
      // After a comma the loop demands another key, so a trailing comma as in {"a":1,} is refused.
      i_++;
    }
  }

  bool array(Json *out, unsigned depth)
  {
    out->kind = Json::Kind::kArray;
    i_++;
    skip_space();
    if (!at_end() && s_[i_] == ']') {
      i_++;
      return true;
    }
    for (;;) {
      skip_space();
      Json item;
      // A trailing comma fails here: for [1,] value() meets the bracket, passes it to number() and
      // gets "a value expected".
      if (!value(&item, depth + 1))
        return false;
      out->items.push_back(std::move(item));
      skip_space();
      if (at_end())
        return bad("array not closed");
      if (s_[i_] == ']') {
        i_++;
        return true;
      }
      if (s_[i_] != ',')
        return bad("',' or ']' expected");
      i_++;
    }
  }

  bool hex4(uint32_t *cp)
  {
    // Checked once for all four digits, so the loop can index without testing for the end.
    if (i_ + 4 > s_.size())
      return bad("a cut \\u escape");
    uint32_t v = 0;
    for (int k = 0; k < 4; k++) {
      const char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return bad("a bad \\u escape");
    }
    *cp = v;
    return true;
  }

  bool string(std::string *out)
  {
    i_++;
    for (;;) {
      if (at_end())
        return bad("string not closed");
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        i_++;
        return true;
      }
      if (c < 0x20)
        return bad("a control character in a string");
      if (c != '\\') {
        *out += static_cast<char>(c);
        i_++;
        continue;
      }
      i_++;
      if (at_end())
        return bad("a cut escape");
      const char e = s_[i_++];
      switch (e) {
      case '"':
        *out += '"';
        break;
      case '\\':
        *out += '\\';
        break;
      case '/':
        *out += '/';
        break;
      case 'b':
        *out += '\b';
        break;
      case 'f':
        *out += '\f';
        break;
      case 'n':
        *out += '\n';
        break;
      case 'r':
        *out += '\r';
        break;
      case 't':
        *out += '\t';
        break;
      case 'u': {
        uint32_t cp;
        if (!hex4(&cp))
          return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF)
          return bad("a lone low surrogate");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t low;
          // Near the end of the text compare() sees fewer than two characters, which simply differ
          // from the expected escape.
          if (s_.compare(i_, 2, "\\u") != 0)
            return bad("a lone high surrogate");
          i_ += 2;
          if (!hex4(&low))
            return false;
          if (low < 0xDC00 || low > 0xDFFF)
            return bad("a lone high surrogate");
          // Each half supplies 10 bits above 0x10000. For D83D DE00 that is 0x10000 + 0xF400 +
          // 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(*out, cp);
        break;
      }
      default:
        return bad("an unknown escape");
      }
    }
  }

  bool digits()
  {
    const size_t start = i_;
    while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9')
      i_++;
    return i_ > start;
  }

  bool number(Json *out)
  {
    const size_t start = i_;
    if (!at_end() && s_[i_] == '-')
      i_++;
    if (at_end())
      return bad("a number expected");
    // A leading zero stands alone: for 01 the number ends after the 0, and the caller then refuses
    // the 1.
    if (s_[i_] == '0') {
      i_++;
    } else if (!digits()) {
      return bad("a value expected");
    }
    bool integral = true;
    if (!at_end() && s_[i_] == '.') {
      i_++;
      integral = false;
      if (!digits())
        return bad("digits expected after '.'");
    }
    if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      i_++;
      integral = false;
      if (!at_end() && (s_[i_] == '+' || s_[i_] == '-'))
        i_++;
      if (!digits())
        return bad("digits expected in the exponent");
    }
    out->kind = Json::Kind::kNumber;
    out->text = s_.substr(start, i_ - start);
    out->number = std::strtod(out->text.c_str(), nullptr);
    if (integral) {
      // strtoll reports overflow through errno but does not clear it on success, so an old value
      // must be reset first. For 9223372036854775808 integral stays false, while number still
      // holds the value as a double.
      errno = 0;
      const long long v = std::strtoll(out->text.c_str(), nullptr, 10);
      out->integral = errno == 0;
      out->integer = v;
    }
    return true;
  }
};

} // namespace

const Json *Json::find(const std::string &key) const
{
  // Only objects have members, so other kinds fall through to null. The pointer refers into this
  // object's vector and lasts only while that is unchanged.
  for (const Json &m : members)
    if (m.key == key)
      return &m;
  return nullptr;
}

bool parse_json(const std::string &text, Json *out, std::string *error)
{
  *out = Json{};
  // The result is filled in as parsing proceeds, so after a failure *out may hold part of the
  // document.
  return Reader(text).document(out, error);
}

bool json_equal(const Json &a, const Json &b)
{
  if (a.kind != b.kind)
    return false;
  switch (a.kind) {
  case Json::Kind::kNull:
    return true;
  case Json::Kind::kBool:
    return a.boolean == b.boolean;
  case Json::Kind::kNumber:
    // The spelling does not matter: 1, 1.0 and 10e-1 are equal.
    return a.number == b.number;
  case Json::Kind::kString:
    return a.text == b.text;
  case Json::Kind::kArray:
    if (a.items.size() != b.items.size())
      return false;
    for (size_t i = 0; i < a.items.size(); i++)
      if (!json_equal(a.items[i], b.items[i]))
        return false;
    return true;
  case Json::Kind::kObject:
    if (a.members.size() != b.members.size())
      return false;
    // Looking up one side's members is enough, because the sizes match and the parser refuses
    // duplicate keys.
    for (const Json &m : a.members) {
      const Json *other = b.find(m.key);
      if (!other || !json_equal(m, *other))
        return false;
    }
    return true;
  }
  return false;
}

} // namespace plix_test
