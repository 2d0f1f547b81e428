// A document file as the parser's input, read in blocks as it parses, so
// that no copy of the whole text is held beside the parsed document; at most
// `limit` bytes of it, after which it reads as ended (too_large() then).
#pragma once

#include <cstdio>

namespace plix__document {

class FileStream {
public:
  typedef char Ch;

  FileStream(std::FILE *file, size_t limit) : file_(file), limit_(limit)
  {
    fill();
  }
  Ch Peek() const
  {
    return *current_;
  }
  Ch Take()
  {
    const Ch c = *current_;
    if (current_ < end_)
      current_++;
    if (current_ == end_ && !ended_)
      fill();
    return c;
  }
  size_t Tell() const
  {
    return consumed_ + static_cast<size_t>(current_ - buffer_);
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

private:
  // Reads the next block; past the last one, or the limit, the stream holds
  // a NUL, which the parser takes for its end.
  void fill()
  {
    consumed_ += static_cast<size_t>(end_ - buffer_);
    size_t got = 0;
    if (consumed_ < limit_) {
      const size_t room = limit_ - consumed_ < sizeof buffer_ ? limit_ - consumed_ : sizeof buffer_;
      got = std::fread(buffer_, 1, room, file_);
      failed_ = std::ferror(file_) != 0;
    } else {
      // One byte more tells a file of exactly limit bytes from a longer one.
      too_large_ = std::fgetc(file_) != EOF;
    }
    current_ = buffer_;
    end_ = buffer_ + got;
    if (!got) {
      ended_ = true;
      buffer_[0] = '\0';
    }
  }

  std::FILE *file_;
  size_t limit_;
  char buffer_[1 << 16];
  char *current_ = buffer_;
  char *end_ = buffer_;
  size_t consumed_ = 0;
  bool ended_ = false, too_large_ = false, failed_ = false;
};

} // namespace plix__document
