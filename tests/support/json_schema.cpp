// The JSON Schema validator of json.h, for the subset that header names.
#include "json.h"

#include <cmath>
#include <cstdlib>
#include <regex>
#include <set>

namespace plix_test {

namespace {

// The JSON Schema name of a value's kind, which has_type compares and check puts in its messages.
// A number gets one name only, "integer" or "number", by its integral flag.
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
  return v.kind == Json::Kind::kNumber && std::isfinite(v.number) && std::floor(v.number) == v.number;
}

// The two number types are settled before names are compared, since a value can be both. The
// number 1 with its integral flag set is named "integer" by kind_name, so by name alone it would
// fail a schema that asks for "number".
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
  std::string out;
  for (size_t i = 0; i < token.size(); i++) {
    // One pass from the left, so the output is never decoded again: "~01" gives "~1" and not "/".
    // A '~' at the end or before another character is kept as it is.
    if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      out += token[i + 1] == '0' ? '~' : '/';
      i++;
    } else {
      out += token[i];
    }
  }
  return out;
}

// Keywords that check_schema passes over without a look at their values, and that check never
// reads.
const std::set<std::string> kAnnotations = {"$schema", "$id", "$comment", "title", "description"};
// The value of each of these is itself one schema. A list under items is therefore refused, as
// check_schema takes an object or a boolean only.
const std::set<std::string> kSubschemaKeys = {"items", "additionalProperties", "not", "if", "then", "else"};
const std::set<std::string> kSchemaListKeys = {"allOf", "anyOf", "oneOf"};
const std::set<std::string> kOtherKeys = {"type",    "const",   "enum",    "properties",       "required",
                                          "minimum", "maximum", "pattern", "exclusiveMinimum", "$defs",
                                          "$ref"};

} // namespace

// The text is parsed into schema_ before the check because a $ref is resolved from that root.
// error must not be null: check_schema writes its message through it without a test.
bool JsonSchema::load(const std::string &schema_text, std::string *error)
{
  if (!parse_json(schema_text, &schema_, error))
    return false;
  return check_schema(schema_, "#", error);
}

// Walks a pointer such as "#/$defs/size" from the root of the schema and returns null where it
// leads nowhere; "#" alone is the root. The result points into schema_, so it must not be kept
// across another load.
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
    // The token is cut out at the slashes first and unescaped after, so a "~1" inside a name does
    // not split it. In "#/$defs/a" i is 1 and next is 7, which takes the 5 characters of "$defs".
    const std::string token =
        unescape_pointer(ref.substr(i + 1, next == std::string::npos ? std::string::npos : next - i - 1));
    if (at->is(Json::Kind::kObject)) {
      at = at->find(token);
    } else if (at->is(Json::Kind::kArray) && !token.empty() &&
               token.find_first_not_of("0123456789") == std::string::npos) {
      // Only digits get here, as strtoul would also take a sign or leading blanks. A number too
      // large for it becomes the largest unsigned long, which the bounds test then turns into
      // null.
      const size_t index = std::strtoul(token.c_str(), nullptr, 10);
      at = index < at->items.size() ? &at->items[index] : nullptr;
    } else {
      at = nullptr;
    }
    if (!at)
      return nullptr;
    // Stops on the next slash, which the head of the loop expects, or at the end of the reference.
    i = next == std::string::npos ? ref.size() : next;
  }
  return at;
}

// Walks the schema and its subschemas once at load, also those that no document may ever reach.
// check reads the keywords' values without testing their kinds again, so a keyword added there
// needs its test here. The path in where grows with each step, as in "#/properties/a/items", and
// heads the message.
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
      std::vector<const Json *> names;
      // A single name and a list of names are brought to one form, so that one loop tests both.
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
      try {
        // Compiled only to see whether it can be: check compiles the pattern again when it meets a
        // string, and there the exception would leave validate.
        std::regex re(value.text, std::regex::ECMAScript);
      } catch (const std::regex_error &) {
        return bad("a pattern that does not compile");
      }
    } else if (key == "$ref") {
      // check dereferences what resolve returns without a test, so a reference must lead somewhere
      // for the schema to load.
      if (!value.is(Json::Kind::kString) || !resolve(value.text))
        return bad("a $ref that leads nowhere");
    } else if (key == "const") {
      // Any value.
    } else {
      // An unknown keyword fails the load, since check would pass over it and accept documents the
      // schema means to refuse.
      return bad("the keyword " + key + " is not supported");
    }
  }
  return true;
}

bool JsonSchema::validate(const Json &document, std::string *error) const
{
  return check(schema_, document, "", error, 0);
}

// Applies each keyword that s has to the value v and returns at the first that fails. A missing
// keyword restricts nothing, and a keyword for one kind lets the other kinds pass: "minimum"
// accepts any string. where is the path in the document, not in the schema.
bool JsonSchema::check(const Json &s, const Json &v, const std::string &where, std::string *error,
                       unsigned depth) const
{
  // error is null while anyOf, oneOf, not and if try a schema, so a trial that fails leaves no
  // message behind.
  auto bad = [&](const std::string &why) {
    if (error)
      *error = (where.empty() ? "/" : where) + ": " + why;
    return false;
  };
  // A $ref cycle that never consumes the document would not end.
  if (depth > 4 * kJsonMaxDepth)
    return bad("schema recursion too deep");
  if (s.is(Json::Kind::kBool))
    return s.boolean ? true : bad("no value is allowed here");
  // The keywords beside a $ref still count: after the target accepts the value, the rest of s is
  // applied as well.
  if (const Json *ref = s.find("$ref")) {
    if (!check(*resolve(ref->text), v, where, error, depth + 1))
      return false;
  }
  if (const Json *type = s.find("type")) {
    bool ok = false;
    if (type->is(Json::Kind::kArray)) {
      // One matching name of the list is enough.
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
    // Unlike minimum, the bound itself fails: with 0 here, 0 is refused and 0.5 accepted.
    if (const Json *m = s.find("exclusiveMinimum"); m && v.number <= m->number)
      return bad("not above " + m->text);
  }
  if (v.is(Json::Kind::kString)) {
    if (const Json *p = s.find("pattern")) {
      // A search, not a full match: the pattern "b" accepts "abc". A schema that means the whole
      // string has to anchor it with ^ and $.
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
    const Json *additional = s.find("additionalProperties");
    for (const Json &member : v.members) {
      const std::string &key = member.key;
      const std::string at = where + "/" + key;
      const Json *p = properties ? properties->find(key) : nullptr;
      // additionalProperties is applied only to the members that properties does not name.
      if (p) {
        if (!check(*p, member, at, error, depth + 1))
          return false;
      } else if (additional && !check(*additional, member, at, error, depth + 1)) {
        // The failed check has already written "/a/b: no value is allowed here" for a member b of
        // /a. This replaces it with "/a: the member b is not allowed". A schema object under
        // additionalProperties keeps its own, more precise message.
        if (additional->is(Json::Kind::kBool))
          return bad("the member " + key + " is not allowed");
        return false;
      }
    }
  }
  if (v.is(Json::Kind::kArray)) {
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
    // Every alternative is tried, even after one holds; the result is the same as stopping early.
    for (const Json &sub : any->items)
      ok |= check(sub, v, where, nullptr, depth + 1);
    if (!ok)
      return bad("none of anyOf holds");
  }
  if (const Json *one = s.find("oneOf")) {
    int holding = 0;
    // Each schema that holds adds 1, so both 0 and 2 or more fail, and the message gives the
    // count.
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
    // A condition that fails is no error, it only picks the branch. If the picked one is absent
    // the value passes, and then or else without an if is never applied.
    const Json *branch = check(*condition, v, where, nullptr, depth + 1) ? s.find("then") : s.find("else");
    if (branch && !check(*branch, v, where, error, depth + 1))
      return false;
  }
  return true;
}

} // namespace plix_test
