// The printable form of commands and thread names: one line a process
// needs its tabs and newlines out of the text, and a terminal must not get
// control sequences or bytes it cannot show. Backslash is escaped too, so
// that the text reads back to the bytes unambiguously.
#include "plixps/table.h"

#include <cstdint>

#include "core/utf8.h"

namespace plixps {

namespace {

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
    const size_t len = plix__utf8_sequence(text, i, &cp);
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
