// The printable form of commands and thread names: one line a process
// needs its tabs and newlines out of the text, and a terminal must not get
// control sequences or bytes it cannot show. Backslash is escaped too, so
// that the text reads back to the bytes unambiguously.
#include "plixps/table.h"

#include <cstdint>

namespace plixps {

namespace {

// The length of the well-formed UTF-8 sequence of two to four bytes at
// text[i], or 0 (a lone or cut sequence, an overlong form, a surrogate, a
// value past U+10FFFF); *cp gets its value.
size_t utf8_length(std::string_view text, size_t i, uint32_t *cp)
{
  const unsigned char c = static_cast<unsigned char>(text[i]);
  size_t len = 0;
  uint32_t value = 0;
  if (c >= 0xC2 && c <= 0xDF)
    len = 2, value = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF)
    len = 3, value = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4)
    len = 4, value = c & 0x07;
  if (!len || i + len > text.size())
    return 0;
  for (size_t k = 1; k < len; k++) {
    const unsigned char cc = static_cast<unsigned char>(text[i + k]);
    if ((cc & 0xC0) != 0x80)
      return 0;
    value = value << 6 | (cc & 0x3F);
  }
  const uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < min[len] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
    return 0;
  *cp = value;
  return len;
}

void hex(std::string &out, unsigned char c)
{
  static const char digits[] = "0123456789abcdef";
  out += "\\x";
  out += digits[c >> 4];
  out += digits[c & 15];
}

} // namespace

std::string escape(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F || c == '\\')
        hex(out, c);
      else
        out += static_cast<char>(c);
      i++;
      continue;
    }
    uint32_t cp = 0;
    const size_t len = utf8_length(text, i, &cp);
    if (!len) {
      hex(out, c);
      i++;
    } else if (cp < 0xA0) { // C1 controls
      for (size_t k = 0; k < len; k++)
        hex(out, static_cast<unsigned char>(text[i + k]));
      i += len;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string_view cut_escaped(std::string_view text, size_t max)
{
  if (text.size() <= max)
    return text;
  size_t end = max;
  // Not inside an escape: "\xHH" starts at most 3 bytes before the cut.
  for (size_t back = 1; back <= 3 && back <= end; back++)
    if (text[end - back] == '\\') {
      end -= back;
      break;
    }
  // Not inside a UTF-8 sequence: back to the byte that starts it.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    end--;
  return text.substr(0, end);
}

} // namespace plixps
