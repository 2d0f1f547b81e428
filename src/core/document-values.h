// What the reader of the JSON document asks of each value: typed members
// that either hold or throw a Malformed naming the value's place, so that
// every check is one line and every refusal says where it is.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "topology.h"

namespace plix__document {

using Value = rapidjson::Value;

// A document that does not hold: what and where, for the message.
struct Malformed {
  std::string what;
};

// The place of a value: "root.children[2].cpuset". Built only on a refusal.
class Place {
public:
  Place(const Place *parent, const char *key, long index = -1) : parent_(parent), key_(key), index_(index) {}
  std::string text() const;
  [[noreturn]] void fail(std::string_view what) const;

private:
  const Place *parent_;
  const char *key_;
  long index_;
};

// The member named key of an object, required; the object itself must be one.
const Value &member(const Value &object, const char *key, const Place &place);
// The same, or nullptr when absent.
const Value *optional_member(const Value &object, const char *key, const Place &place);

const Value &object_at(const Value &value, const Place &place);
const Value &array_at(const Value &value, const Place &place);
bool boolean(const Value &value, const Place &place);
// Integers within [min, max]; a fraction, an exponent or a number past 64
// bits is not one.
long long integer(const Value &value, long long min, long long max, const Place &place);
unsigned long long amount(const Value &value, const Place &place);
// A string without NUL and of well-formed UTF-8, at most max_length bytes.
std::string_view text(const Value &value, size_t max_length, const Place &place);
// A CPU set in the text form the writer writes, and nothing else.
plix_cpuset_t cpuset(const Value &value, const Place &place);

} // namespace plix__document
