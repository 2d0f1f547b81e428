// The pieces of JSON text that the document is written with: numbers,
// escaped strings, CPU sets, and objects and arrays whose members a writer
// puts the commas, line breaks and indentation between. Library-internal.
#pragma once

#include <string>
#include <string_view>

#include "core/internal.h"

namespace plix_json {

// A set in the library's text form.
std::string set_text(const plix_cpuset_t &set);

void append_number(std::string &out, long long value);
// Memory amounts and page counts, whole to 64 bits.
void append_amount(std::string &out, unsigned long long value);
void append_string(std::string &out, std::string_view text);
// A string that may be absent: null then.
void append_string(std::string &out, const char *text);
// The processors of a set, ascending, on one line.
void append_cpus(std::string &out, const plix_cpuset_t &set);

// Keys and values are written by one object writer per JSON object, which
// puts the commas, line breaks and indentation between its members.
class Members {
public:
  Members(std::string &out, unsigned indent) : out_(out), indent_(indent)
  {
    out_ += '{';
  }
  // Starts the member key, for its value to be appended to out().
  std::string &key(const char *name)
  {
    out_ += first_ ? "\n" : ",\n";
    first_ = false;
    out_.append(2 * static_cast<size_t>(indent_ + 1), ' ');
    out_ += '"';
    out_ += name;
    out_ += "\": ";
    return out_;
  }
  void close()
  {
    if (!first_) {
      out_ += '\n';
      out_.append(2 * static_cast<size_t>(indent_), ' ');
    }
    out_ += '}';
  }
  unsigned inner() const
  {
    return indent_ + 1;
  }

private:
  std::string &out_;
  unsigned indent_;
  bool first_ = true;
};

// An array whose elements go each on a line of its own, one indent deeper
// than the array; an empty one is written [].
class Elements {
public:
  Elements(std::string &out, unsigned indent) : out_(out), indent_(indent)
  {
    out_ += '[';
  }
  // Starts the next element, for it to be appended to out() at inner().
  std::string &next()
  {
    out_ += first_ ? "\n" : ",\n";
    first_ = false;
    out_.append(2 * static_cast<size_t>(indent_ + 1), ' ');
    return out_;
  }
  void close()
  {
    if (!first_) {
      out_ += '\n';
      out_.append(2 * static_cast<size_t>(indent_), ' ');
    }
    out_ += ']';
  }
  unsigned inner() const
  {
    return indent_ + 1;
  }

private:
  std::string &out_;
  unsigned indent_;
  bool first_ = true;
};

} // namespace plix_json
