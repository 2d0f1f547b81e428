// A small JSON reader and a validator for the part of JSON Schema that the
// documents of docs/ use, so that tests can check the tools' JSON output
// without a JSON library.
//
// The reader takes RFC 8259 JSON and nothing else: one value, UTF-8 text,
// strings with their escapes (surrogate pairs joined, lone surrogates
// refused), numbers in JSON's own grammar. It refuses an object that names a
// key twice, which the standard leaves open and no writer of ours does.
//
// The validator knows these keywords and refuses a schema that uses any
// other, so that a schema never says more than is checked: $schema, $id,
// $comment, title, description (ignored), type, const, enum, properties,
// required, additionalProperties (true, false or a schema), items, minimum,
// maximum, exclusiveMinimum, pattern (ECMAScript, as std::regex reads it),
// allOf, anyOf, oneOf, not, if/then/else, $defs and $ref (to "#" or a JSON
// pointer inside the same document).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plix_test {

// Documents nest no deeper than this; a deeper one is refused rather than
// read with one stack frame per level.
constexpr unsigned kJsonMaxDepth = 512;

struct Json {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  bool integral = false; // a number written without fraction or exponent
  long long integer = 0; // its value when integral and within range
  std::string text;      // a string's value (UTF-8), or a number as written
  std::vector<Json> items;
  std::vector<Json> members; // in document order, each with its key
  std::string key;           // a member's name in its object

  // The member of that name, or null when there is none (or this is no object).
  const Json *find(const std::string &key) const;
  bool is(Kind k) const
  {
    return kind == k;
  }
};

// Appends code point cp (at most 0x10FFFF) to out as UTF-8.
void append_utf8(std::string &out, uint32_t cp);

// Parses a whole document; false with *error telling why and where.
bool parse_json(const std::string &text, Json *out, std::string *error);

// Equality of JSON values: numbers by value, objects whatever their order.
bool json_equal(const Json &a, const Json &b);

class JsonSchema {
public:
  // Reads and checks the schema; false with *error for JSON that is no
  // schema of the supported subset (an unknown keyword, a dangling $ref).
  bool load(const std::string &schema_text, std::string *error);

  // Checks a document; false with the first violation and where in the
  // document it is (a JSON pointer) in *error.
  bool validate(const Json &document, std::string *error) const;

private:
  Json schema_;
  bool check_schema(const Json &schema, const std::string &where, std::string *error) const;
  bool check(const Json &schema, const Json &value, const std::string &where, std::string *error,
             unsigned depth) const;
  const Json *resolve(const std::string &ref) const;
};

} // namespace plix_test
