// UTF-8 as the document needs it: where a well-formed sequence starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The length of the well-formed UTF-8 sequence of two to four bytes that
// starts at text[i], or 0 when none does (a lone or cut sequence, an
// overlong form, a surrogate, a value past U+10FFFF). *code_point gets its
// value when given.
inline size_t plix__utf8_sequence(std::string_view text, size_t i, uint32_t *code_point = nullptr)
{
  const unsigned char c = static_cast<unsigned char>(text[i]);
  size_t len = 0;
  uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF)
    len = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF)
    len = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4)
    len = 4, cp = c & 0x07;
  if (!len || i + len > text.size())
    return 0;
  for (size_t k = 1; k < len; k++) {
    const unsigned char cc = static_cast<unsigned char>(text[i + k]);
    if ((cc & 0xC0) != 0x80)
      return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  const uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  if (code_point)
    *code_point = cp;
  return len;
}

// Walks text a character at a time: fn(piece, cp) for each, where piece is
// the character's bytes and cp its value; a byte below 0x80 is a piece of
// its own, and a byte that starts no well-formed sequence is one too, with
// cp -1 (UINT32_MAX).
template <typename Fn>
void plix__utf8_each(std::string_view text, Fn fn)
{
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp = c;
    size_t len = 1;
    if (c >= 0x80) {
      len = plix__utf8_sequence(text, i, &cp);
      if (!len)
        len = 1, cp = UINT32_MAX;
    }
    fn(text.substr(i, len), cp);
    i += len;
  }
}
