/*
 * Appends JSON fragments to a string the caller owns: numbers through std::to_chars, text through
 * the escaper at the end, processor sets as arrays of numbers. The append functions only add at
 * the end and write no separator around a value, so commas between values are the caller's to
 * place. The escaper returns its result without quotes, which append_string puts around it.
 */
#include "core/json-text.h"

#include <charconv>

#include "core/document.h"
#include "core/utf8.h"

namespace plix_json {

std::string set_text(const plix_cpuset_t &set)
{
  char text[PLIX_CPUSET_STRING_LENGTH + 1];
  plix_cpuset_snprintf(text, sizeof text, &set);
  return text;
}

void append_number(std::string &out, long long value)
{
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room. to_chars writes no terminator, hence the append up to result.ptr.
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

void append_amount(std::string &out, unsigned long long value)
{
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

void append_string(std::string &out, std::string_view text)
{
  out += '"';
  out += plix__json_escape(text);
  out += '"';
}

void append_string(std::string &out, const char *text)
{
  if (text)
    append_string(out, std::string_view(text));
  else
    out += "null";
}

void append_cpus(std::string &out, const plix_cpuset_t &set)
{
  out += '[';
  bool first = true;
  // Processors 0, 2 and 3 give [0, 2, 3]; an empty set gives [].
  for (unsigned cpu = 0; cpu < PLIX_CPUSET_MAX_CPUS; cpu++) {
    if (!plix_cpuset_isset(&set, cpu))
      continue;
    if (!first)
      out += ", ";
    first = false;
    append_number(out, static_cast<long long>(cpu));
  }
  out += ']';
}

} // namespace plix_json

std::string plix__json_escape(std::string_view text)
{
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  plix__utf8_each(text, [&](std::string_view piece, uint32_t cp) {
    // UINT32_MAX stands for a piece without a code point; the replacement character's escape takes
    // its place.
    if (cp == UINT32_MAX) {
      out += "\\ufffd";
      return;
    }
    if (cp >= 0x80) {
      out.append(piece);
      return;
    }
    const unsigned char c = static_cast<unsigned char>(cp);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 0x20 || c == 0x7f) {
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xf];
      } else {
        out += static_cast<char>(c);
      }
    }
  });
  return out;
}
