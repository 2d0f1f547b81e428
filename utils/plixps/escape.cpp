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
  plix__utf8_each(text, [&](std::string_view piece, uint32_t cp) {
    // Controls, C0 and C1, backslash and bytes that are not UTF-8 become
    // their bytes in hex; every other character stays.
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == '\\' || cp == UINT32_MAX) {
      for (char byte : piece)
        hex(out, static_cast<unsigned char>(byte));
    } else {
      out.append(piece);
    }
  });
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
