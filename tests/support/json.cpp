// The JSON reader and schema validator of json.h.
#include "json.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <set>

namespace plix_test {

// Splits the code point into groups of six bits, with the sequence length marked in the first
// byte. U+20AC takes the three-byte branch and becomes E2 82 AC. Nothing is checked here: the
// caller must pass no surrogate and nothing above 0x10FFFF.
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

// Documents nest no deeper than this; a deeper one is refused rather than
// read with one stack frame per level.
constexpr unsigned kMaxDepth = 512;

// The length of the well-formed UTF-8 sequence at s[i], 0 for none.
size_t utf8_length(const std::string &s, size_t i)
{
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80)
    return 1;
  // C0 and C1 could only start an overlong form, and F5 and up would pass 0x10FFFF. Bytes 80 to BF
  // only continue a sequence, so they get 0 as well.
  size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  // The length test must come before the loop, which reads the following bytes without looking at
  // the end.
  if (!len || i + len > s.size())
    return 0;
  uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
  for (size_t k = 1; k < len; k++) {
    const unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80)
      return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // A value that fits a shorter form is overlong and refused: E0 80 80 decodes to 0, below the
  // 0x800 a three-byte sequence must reach. The surrogate range is refused too, as with ED A0 80,
  // which decodes to 0xD800.
  const uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

// A recursive-descent reader with one cursor, i_. Each parsing method starts with i_ on the first
// character of its item and, on success, leaves it just past the last one. On failure it returns
// false with the reason in why_, and callers pass the false straight up. The text is held by
// reference and must outlive the reader.
class Reader {
public:
  explicit Reader(const std::string &s) : s_(s) {}

  // The encoding of the whole text is checked before parsing, which lets string() copy bytes one
  // at a time without looking at sequences. On failure *out may hold the part already read.
  bool document(Json *out, std::string *error)
  {
    for (size_t i = 0; i < s_.size();) {
      const size_t len = utf8_length(s_, i);
      if (!len) {
        // fail() reports the position of i_, which has not moved yet during this pass.
        i_ = i;
        return fail("not UTF-8", error);
      }
      i += len;
    }
    skip_space();
    if (!value(out, 0))
      return fail(why_, error);
    skip_space();
    // One value must fill the text, white space aside: "1 2" stops here.
    if (i_ != s_.size())
      return fail("content after the value", error);
    return true;
  }

private:
  const std::string &s_;
  size_t i_ = 0;
  std::string why_;

  // Adds the byte where reading stopped to the reason. The error pointer may be null when the
  // caller wants only the verdict.
  bool fail(const std::string &why, std::string *error)
  {
    if (error)
      *error = why + " at byte " + std::to_string(i_);
    return false;
  }
  // Keeps the first reason given and returns false, so a method can fail in one return statement.
  // i_ is not moved back.
  bool bad(const char *why)
  {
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
  // A text that ends early simply compares unequal. What follows the word is left to the caller:
  // "truex" passes here and is then refused as content after the value.
  bool literal(const char *word)
  {
    const std::string w(word);
    if (s_.compare(i_, w.size(), w) != 0)
      return bad("unknown literal");
    i_ += w.size();
    return true;
  }

  // The outermost value has depth 0, and object() and array() pass depth + 1 for what they hold.
  // Testing the limit here covers both, as every nested value comes through this method.
  bool value(Json *out, unsigned depth)
  {
    if (depth > kMaxDepth)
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
    // Anything else is tried as a number, so a stray character is reported by number() as "a value
    // expected".
    default:
      return number(out);
    }
  }

  bool object(Json *out, unsigned depth)
  {
    out->kind = Json::Kind::kObject;
    i_++;
    skip_space();
    // The empty object is handled apart because the loop demands a key on every round; a trailing
    // comma, as in {"a":1,}, is therefore an error.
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
      // The key is stored in the member's own value node, so members is a plain list of values in
      // document order.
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
      i_++;
    }
  }

  bool array(Json *out, unsigned depth)
  {
    out->kind = Json::Kind::kArray;
    i_++;
    skip_space();
    // As for objects, only this test accepts an immediate close: in [1,] the loop asks for a value
    // after the comma and finds none.
    if (!at_end() && s_[i_] == ']') {
      i_++;
      return true;
    }
    for (;;) {
      skip_space();
      Json item;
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

  // Reads four hex digits, the highest first, with i_ just past the 'u': 00e9 gives 0xE9. *cp is
  // written only on success.
  bool hex4(uint32_t *cp)
  {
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

  // Starts on the opening quote and appends the decoded text to *out, so callers hand in an empty
  // string.
  bool string(std::string *out)
  {
    i_++;
    for (;;) {
      if (at_end())
        return bad("string not closed");
      // Unsigned, so that bytes from 0x80 up are not taken for negative values and refused as
      // control characters below.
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
          if (s_.compare(i_, 2, "\\u") != 0)
            return bad("a lone high surrogate");
          i_ += 2;
          if (!hex4(&low))
            return false;
          if (low < 0xDC00 || low > 0xDFFF)
            return bad("a lone high surrogate");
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

  // Moves over a run of digits, possibly empty, and tells whether there was at least one.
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
    // A leading zero stands alone. In "01" the number ends after the 0, and the 1 left over is
    // refused by whoever reads on.
    if (s_[i_] == '0') {
      i_++;
    } else if (!digits()) {
      return bad("a value expected");
    }
    // This follows the spelling, not the value: 1.0 and 1e2 are not integral here, though
    // is_integer() accepts both.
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
    // The spelling is kept beside the value; the messages about limits quote it.
    out->text = s_.substr(start, i_ - start);
    out->number = std::strtod(out->text.c_str(), nullptr);
    if (integral) {
      // strtoll sets errno only on failure, so an old value must be cleared first. An integer too
      // large for long long leaves integral false, and number then holds its value as a double.
      errno = 0;
      const long long v = std::strtoll(out->text.c_str(), nullptr, 10);
      out->integral = errno == 0;
      out->integer = v;
    }
    return true;
  }
};

// Names a value by its spelling, so 1 is an "integer" but 1.0 a "number". has_type() therefore
// settles those two names before it compares with this one.
std::string kind_name(const Json &v)
{
  switch (v.kind) {
  case Json::Kind::kNull:
    return "null";
  case Json::Kind::kBool:
    return "boolean";
  case Json::Kind::kNumber:
    return v.integral ? "integer" : "number";
  case Json::Kind::kString:
    return "string";
  case Json::Kind::kArray:
    return "array";
  case Json::Kind::kObject:
    return "object";
  }
  return "?";
}

// JSON Schema's integer is any number of integral value (1.0 is one).
bool is_integer(const Json &v)
{
  // Judged on the double, so integers beyond long long pass too. The finite test is needed because
  // a literal such as 1e999 can become infinity, which equals its own floor.
  return v.kind == Json::Kind::kNumber && std::isfinite(v.number) && std::floor(v.number) == v.number;
}

bool has_type(const Json &v, const std::string &type)
{
  if (type == "integer")
    return is_integer(v);
  if (type == "number")
    return v.kind == Json::Kind::kNumber;
  return kind_name(v) == type || (type == "string" && v.kind == Json::Kind::kString);
}

// RFC 6901: "~1" is '/', "~0" is '~'.
std::string unescape_pointer(const std::string &token)
{
  // One pass from left to right, never looking again at what it wrote: "~01" becomes "~1", not
  // "/".
  std::string out;
  for (size_t i = 0; i < token.size(); i++) {
    if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      out += token[i + 1] == '0' ? '~' : '/';
      i++;
    } else {
      out += token[i];
    }
  }
  return out;
}

// Keywords that only describe a schema; check_schema skips them without looking at their values.
const std::set<std::string> kAnnotations = {"$schema", "$id", "$comment", "title", "description"};
// Each of these holds a single schema. A list under items is therefore refused, as a schema must
// be an object or a boolean.
const std::set<std::string> kSubschemaKeys = {"items", "additionalProperties", "not", "if", "then", "else"};
const std::set<std::string> kSchemaListKeys = {"allOf", "anyOf", "oneOf"};
const std::set<std::string> kOtherKeys = {"type",    "const",   "enum",    "properties",       "required",
                                          "minimum", "maximum", "pattern", "exclusiveMinimum", "$defs",
                                          "$ref"};

} // namespace

// A linear search that gives null when the key is absent. A parsed value of another kind has no
// members, so it gives null as well. The pointer leads into members and lasts only while that list
// is unchanged.
const Json *Json::find(const std::string &key) const
{
  for (const Json &m : members)
    if (m.key == key)
      return &m;
  return nullptr;
}

bool parse_json(const std::string &text, Json *out, std::string *error)
{
  *out = Json{};
  return Reader(text).document(out, error);
}

// Compares the values only, never the keys of a and b themselves: a constant from the schema is
// stored under the key "const", while the document's value has its own key. Numbers compare as
// doubles, so 1 equals 1.0.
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
    // With equal counts and unique keys, finding each member of a in b is enough. The order of
    // members does not matter.
    if (a.members.size() != b.members.size())
      return false;
    for (const Json &m : a.members) {
      const Json *other = b.find(m.key);
      if (!other || !json_equal(m, *other))
        return false;
    }
    return true;
  }
  return false;
}

// Checks the whole schema before it is used, because check() follows references and compiles
// patterns without testing for failure. Call validate() only after this has returned true. Unlike
// there, error must not be null here.
bool JsonSchema::load(const std::string &schema_text, std::string *error)
{
  if (!parse_json(schema_text, &schema_, error))
    return false;
  return check_schema(schema_, "#", error);
}

// Walks a pointer inside this schema: "#" is the root, and "#/$defs/a" takes the token $defs, then
// a. Gives null for a reference to another document and for a step that does not exist.
const Json *JsonSchema::resolve(const std::string &ref) const
{
  if (ref.empty() || ref[0] != '#')
    return nullptr;
  const Json *at = &schema_;
  size_t i = 1;
  while (i < ref.size()) {
    if (ref[i] != '/')
      return nullptr;
    const size_t next = ref.find('/', i + 1);
    const std::string token =
        unescape_pointer(ref.substr(i + 1, next == std::string::npos ? std::string::npos : next - i - 1));
    if (at->is(Json::Kind::kObject)) {
      at = at->find(token);
    } else if (at->is(Json::Kind::kArray) && !token.empty() &&
               token.find_first_not_of("0123456789") == std::string::npos) {
      // Only digits get here, and a number too large for strtoul comes back as its maximum, which
      // fails the bound.
      const size_t index = std::strtoul(token.c_str(), nullptr, 10);
      at = index < at->items.size() ? &at->items[index] : nullptr;
    } else {
      at = nullptr;
    }
    if (!at)
      return nullptr;
    i = next == std::string::npos ? ref.size() : next;
  }
  return at;
}

// Walks the schema and its subschemas, with where as the path for messages. A keyword outside the
// handled ones is an error rather than ignored, so a schema cannot state a rule that validation
// would silently skip.
bool JsonSchema::check_schema(const Json &s, const std::string &where, std::string *error) const
{
  auto bad = [&](const std::string &why) {
    *error = where + ": " + why;
    return false;
  };
  if (s.is(Json::Kind::kBool))
    return true;
  if (!s.is(Json::Kind::kObject))
    return bad("a schema must be an object or a boolean");
  for (const Json &value : s.members) {
    const std::string &key = value.key;
    const std::string at = where + "/" + key;
    if (kAnnotations.count(key))
      continue;
    if (kSubschemaKeys.count(key)) {
      if (!check_schema(value, at, error))
        return false;
    } else if (kSchemaListKeys.count(key)) {
      if (!value.is(Json::Kind::kArray) || value.items.empty())
        return bad(key + " must be a list of schemas");
      for (size_t i = 0; i < value.items.size(); i++)
        if (!check_schema(value.items[i], at + "/" + std::to_string(i), error))
          return false;
    } else if (key == "properties" || key == "$defs") {
      if (!value.is(Json::Kind::kObject))
        return bad(key + " must be an object");
      for (const Json &m : value.members)
        if (!check_schema(m, at + "/" + m.key, error))
          return false;
    } else if (key == "type") {
      static const std::set<std::string> types = {"null",   "boolean", "integer", "number",
                                                  "string", "array",   "object"};
      // A single name and a list of names are brought to one form, so one loop tests both.
      std::vector<const Json *> names;
      if (value.is(Json::Kind::kArray))
        for (const Json &t : value.items)
          names.push_back(&t);
      else
        names.push_back(&value);
      for (const Json *t : names)
        if (!t->is(Json::Kind::kString) || !types.count(t->text))
          return bad("an unknown type");
    } else if (key == "required") {
      if (!value.is(Json::Kind::kArray))
        return bad("required must be a list of names");
      for (const Json &n : value.items)
        if (!n.is(Json::Kind::kString))
          return bad("required must be a list of names");
    } else if (key == "enum") {
      if (!value.is(Json::Kind::kArray) || value.items.empty())
        return bad("enum must be a list");
    } else if (key == "minimum" || key == "maximum" || key == "exclusiveMinimum") {
      if (!value.is(Json::Kind::kNumber))
        return bad(key + " must be a number");
    } else if (key == "pattern") {
      if (!value.is(Json::Kind::kString))
        return bad("pattern must be a string");
      // Compiled here only to find a bad pattern early: check() compiles it again with no handler
      // for the exception.
      try {
        std::regex re(value.text, std::regex::ECMAScript);
      } catch (const std::regex_error &) {
        return bad("a pattern that does not compile");
      }
    } else if (key == "$ref") {
      // check() dereferences the result of resolve() without a test, so a dead reference has to be
      // stopped here.
      if (!value.is(Json::Kind::kString) || !resolve(value.text))
        return bad("a $ref that leads nowhere");
    } else if (key == "const") {
      // Any value.
    } else {
      return bad("the keyword " + key + " is not supported");
    }
  }
  return true;
}

bool JsonSchema::validate(const Json &document, std::string *error) const
{
  return check(schema_, document, "", error, 0);
}

// Applies the keywords found in s to v and stops at the first that fails. A keyword for another
// kind of value has no effect: minimum says nothing about a string. where is the path in the
// document, and depth counts the nested calls.
bool JsonSchema::check(const Json &s, const Json &v, const std::string &where, std::string *error,
                       unsigned depth) const
{
  auto bad = [&](const std::string &why) {
    // error is null when a schema is only being tried, as under anyOf or not, where a failure is
    // an answer and not yet an error.
    if (error)
      *error = (where.empty() ? "/" : where) + ": " + why;
    return false;
  };
  // A $ref cycle that never consumes the document would not end.
  if (depth > 4 * kMaxDepth)
    return bad("schema recursion too deep");
  if (s.is(Json::Kind::kBool))
    return s.boolean ? true : bad("no value is allowed here");
  // A reference adds to the keywords beside it rather than replacing them. It is applied to the
  // same value, so only the growing depth ends a cycle of references.
  if (const Json *ref = s.find("$ref")) {
    if (!check(*resolve(ref->text), v, where, error, depth + 1))
      return false;
  }
  if (const Json *type = s.find("type")) {
    bool ok = false;
    if (type->is(Json::Kind::kArray)) {
      for (const Json &t : type->items)
        ok |= has_type(v, t.text);
    } else {
      ok = has_type(v, type->text);
    }
    if (!ok)
      return bad("a " + kind_name(v) + " where the schema wants another type");
  }
  if (const Json *c = s.find("const")) {
    if (!json_equal(*c, v))
      return bad("not the constant the schema gives");
  }
  if (const Json *e = s.find("enum")) {
    bool found = false;
    for (const Json &option : e->items)
      found |= json_equal(option, v);
    if (!found)
      return bad("none of the values of the enum");
  }
  if (v.is(Json::Kind::kNumber)) {
    if (const Json *m = s.find("minimum"); m && v.number < m->number)
      return bad("below the minimum " + m->text);
    if (const Json *m = s.find("maximum"); m && v.number > m->number)
      return bad("above the maximum " + m->text);
    if (const Json *m = s.find("exclusiveMinimum"); m && v.number <= m->number)
      return bad("not above " + m->text);
  }
  if (v.is(Json::Kind::kString)) {
    if (const Json *p = s.find("pattern")) {
      // A search, not a full match: the pattern b accepts "abc". A schema that means the whole
      // string must anchor it with ^ and $.
      if (!std::regex_search(v.text, std::regex(p->text, std::regex::ECMAScript)))
        return bad("\"" + v.text + "\" does not match " + p->text);
    }
  }
  if (v.is(Json::Kind::kObject)) {
    if (const Json *r = s.find("required")) {
      for (const Json &name : r->items)
        if (!v.find(name.text))
          return bad("the member " + name.text + " is missing");
    }
    const Json *properties = s.find("properties");
    // Applies only to members that properties does not name. Without it, such members are accepted
    // as they are.
    const Json *additional = s.find("additionalProperties");
    for (const Json &member : v.members) {
      const std::string &key = member.key;
      const std::string at = where + "/" + key;
      const Json *p = properties ? properties->find(key) : nullptr;
      if (p) {
        if (!check(*p, member, at, error, depth + 1))
          return false;
      } else if (additional && !check(*additional, member, at, error, depth + 1)) {
        // A plain false would only say that no value is allowed; this replaces that message with
        // one naming the member, at the path of the object.
        if (additional->is(Json::Kind::kBool))
          return bad("the member " + key + " is not allowed");
        return false;
      }
    }
  }
  if (v.is(Json::Kind::kArray)) {
    // One schema serves for every item, so an empty array passes.
    if (const Json *items = s.find("items")) {
      for (size_t i = 0; i < v.items.size(); i++)
        if (!check(*items, v.items[i], where + "/" + std::to_string(i), error, depth + 1))
          return false;
    }
  }
  if (const Json *all = s.find("allOf")) {
    for (const Json &sub : all->items)
      if (!check(sub, v, where, error, depth + 1))
        return false;
  }
  if (const Json *any = s.find("anyOf")) {
    bool ok = false;
    // Tried without an error string, since one alternative may fail while another holds; only the
    // joint result is reported.
    for (const Json &sub : any->items)
      ok |= check(sub, v, where, nullptr, depth + 1);
    if (!ok)
      return bad("none of anyOf holds");
  }
  if (const Json *one = s.find("oneOf")) {
    int holding = 0;
    // Each true adds one. All the alternatives have to be tried, because a second one that holds
    // makes the value invalid.
    for (const Json &sub : one->items)
      holding += check(sub, v, where, nullptr, depth + 1);
    if (holding != 1)
      return bad(std::to_string(holding) + " of oneOf hold instead of one");
  }
  if (const Json *n = s.find("not")) {
    if (check(*n, v, where, nullptr, depth + 1))
      return bad("the schema under not holds");
  }
  if (const Json *condition = s.find("if")) {
    // The outcome of the condition only picks the branch and is never an error itself. If the
    // chosen branch is absent, the value passes.
    const Json *branch = check(*condition, v, where, nullptr, depth + 1) ? s.find("then") : s.find("else");
    if (branch && !check(*branch, v, where, error, depth + 1))
      return false;
  }
  return true;
}

} // namespace plix_test
