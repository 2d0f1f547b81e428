// A document's text as the parser's input: either the whole text in memory,
// or a file read in blocks as it parses, so that no copy of the whole text
// is held beside the parsed document (at most `limit` bytes of it, after
// which it reads as ended: too_large() then). Reading a file whole, to parse
// it in place, costs more than it spares: a fresh process pays a page fault
// for every page of the text, more than the strings' copies take.
//
// Most of a written document is indentation, and the parser's own way past
// it takes one byte at a time through Peek and Take: SkipWhitespace below,
// found by the parser through argument-dependent lookup in preference to
// its generic template, runs through the block in place, eight spaces a
// step. The stream is small and copied freely: the parser works on a copy
// of it in its loops, which keeps the position in registers while it
// writes what it takes.
#pragma once

#include <rapidjson/stream.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace plix__document {

class TextStream {
public:
  typedef char Ch;

  // The text is the length bytes at text, which outlive the stream.
  TextStream(const char *text, size_t length) : start_(text), current_(text), end_(text + length), ended_(true) {}

  // The text is what file holds, read in blocks of kBlock bytes into block,
  // which outlives the stream.
  static constexpr size_t kBlock = size_t{1} << 16;
  TextStream(std::FILE *file, size_t limit, char *block) : file_(file), limit_(limit), block_(block)
  {
    start_ = current_ = end_ = block_;
    fill();
  }

  // Past the end the stream holds a NUL, which the parser takes for its end.
  Ch Peek() const
  {
    return current_ < end_ ? *current_ : '\0';
  }
  Ch Take()
  {
    if (current_ == end_)
      return '\0';
    const Ch c = *current_++;
    if (current_ == end_)
      fill();
    return c;
  }
  size_t Tell() const
  {
    return consumed_ + static_cast<size_t>(current_ - start_);
  }
  bool too_large() const
  {
    return too_large_;
  }
  bool failed() const
  {
    return failed_;
  }
  // The parser writes only into streams it parses in place.
  Ch *PutBegin()
  {
    return nullptr;
  }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch *)
  {
    return 0;
  }

  friend void SkipWhitespace(TextStream &s)
  {
    constexpr uint64_t kSpaces = 0x2020202020202020u;
    for (;;) {
      const char *p = s.current_;
      const char *const end = s.end_;
      while (p < end) {
        if (end - p >= 8) {
          uint64_t word;
          std::memcpy(&word, p, sizeof word);
          if (word == kSpaces) {
            p += 8;
            continue;
          }
        }
        const char c = *p;
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
          break;
        p++;
      }
      s.current_ = p;
      if (p < end || s.ended_)
        return;
      s.fill();
    }
  }

private:
  // Reads the next block of the file, once the last one is used up; past
  // the last one, or the limit, the stream is ended.
  void fill()
  {
    if (ended_)
      return;
    consumed_ += static_cast<size_t>(end_ - start_);
    size_t got = 0;
    if (consumed_ < limit_) {
      const size_t room = limit_ - consumed_ < kBlock ? limit_ - consumed_ : kBlock;
      got = std::fread(block_, 1, room, file_);
      failed_ = std::ferror(file_) != 0;
    } else {
      // One byte more tells a file of exactly limit bytes from a longer one.
      too_large_ = std::fgetc(file_) != EOF;
    }
    start_ = current_ = block_;
    end_ = start_ + got;
    ended_ = got == 0;
  }

  std::FILE *file_ = nullptr;
  size_t limit_ = 0;
  char *block_ = nullptr;
  const char *start_ = nullptr, *current_ = nullptr, *end_ = nullptr;
  size_t consumed_ = 0;
  bool ended_ = false, too_large_ = false, failed_ = false;
};

} // namespace plix__document

template <>
struct rapidjson::StreamTraits<plix__document::TextStream> {
  enum { copyOptimization = 1 };
};
