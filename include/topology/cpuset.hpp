/*
 * The C++ value types: plix::error, the one exception type, and
 * plix::cpuset over plix_cpuset_t.
 * Part of plix.hpp, which includes it; C++20.
 */
#ifndef PLIX_CPUSET_HPP
#define PLIX_CPUSET_HPP

#include "../topology.h"

#include <bit>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plix {

using object = plix_obj_t;
using object_type = plix_obj_type_t;

/* The one exception type: which C call failed, and why. */
class error : public std::runtime_error {
public:
  error(std::string call, const std::string &reason, int code = 0)
      : std::runtime_error(call + ": " + reason), call_(std::move(call)), code_(code)
  {
  }

  /* The C function (or C++ member) that failed, e.g. "plix_topology_load". */
  const std::string &call() const noexcept
  {
    return call_;
  }
  /* The errno value that came with the failure, 0 when there was none. */
  int code() const noexcept
  {
    return code_;
  }

private:
  std::string call_;
  int code_;
};

/* ------------------------------------------------------------------ cpuset */

class cpuset {
public:
  /* Forward iterator over the CPU numbers of a set, in increasing order. */
  class iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = unsigned;
    using difference_type = std::ptrdiff_t;
    using reference = unsigned;
    using pointer = void;

    iterator() noexcept = default;
    unsigned operator*() const noexcept
    {
      return cpu_;
    }
    iterator &operator++() noexcept
    {
      cpu_ = set_->next_after(cpu_);
      return *this;
    }
    iterator operator++(int) noexcept
    {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator &a, const iterator &b) noexcept
    {
      return a.cpu_ == b.cpu_;
    }

  private:
    friend class cpuset;
    iterator(const cpuset *set, unsigned cpu) noexcept : set_(set), cpu_(cpu) {}
    const cpuset *set_ = nullptr;
    unsigned cpu_ = PLIX_CPUSET_MAX_CPUS; /* past the last CPU: the end */
  };
  using const_iterator = iterator;

  cpuset() noexcept
  {
    plix_cpuset_zero(&set_);
  }
  cpuset(const plix_cpuset_t &set) noexcept : set_(set) {}
  /* The set of the listed CPUs; numbers of 1024 or more are ignored, as
   * plix_cpuset_set ignores them. */
  cpuset(std::initializer_list<unsigned> cpus) noexcept
  {
    plix_cpuset_zero(&set_);
    for (unsigned cpu : cpus)
      plix_cpuset_set(&set_, cpu);
  }

  static cpuset filled() noexcept
  {
    cpuset s;
    plix_cpuset_fill(&s.set_);
    return s;
  }
  /* Reads the text form (comma-separated hex words, the last one being word
   * 0). Like the C parser it never fails, and it stops at a NUL inside text. */
  static cpuset from_string(std::string_view text)
  {
    const std::string terminated(text); /* the C parser needs the NUL */
    cpuset s;
    plix_cpuset_from_string(terminated.c_str(), &s.set_);
    return s;
  }

  std::string to_string() const
  {
    char text[PLIX_CPUSET_STRING_LENGTH + 1];
    plix_cpuset_snprintf(text, sizeof text, &set_);
    return text;
  }

  cpuset &set(unsigned cpu) noexcept
  {
    plix_cpuset_set(&set_, cpu);
    return *this;
  }
  bool isset(unsigned cpu) const noexcept
  {
    return plix_cpuset_isset(&set_, cpu) != 0;
  }
  bool empty() const noexcept
  {
    return plix_cpuset_iszero(&set_) != 0;
  }
  bool full() const noexcept
  {
    return plix_cpuset_isfull(&set_) != 0;
  }
  unsigned count() const noexcept
  {
    unsigned n = 0;
    for (plix_cpuset_word_t w : set_.s)
      n += static_cast<unsigned>(std::popcount(w));
    return n;
  }
  bool intersects(const cpuset &other) const noexcept
  {
    return plix_cpuset_intersects(&set_, &other.set_) != 0;
  }
  /* Every CPU of this set is in other. */
  bool is_included_in(const cpuset &other) const noexcept
  {
    return plix_cpuset_isincluded(&set_, &other.set_) != 0;
  }
  /* Keeps only the lowest-numbered CPU. */
  cpuset &singlify() noexcept
  {
    plix_cpuset_singlify(&set_);
    return *this;
  }

  cpuset &operator|=(const cpuset &other) noexcept
  {
    plix_cpuset_orset(&set_, &other.set_);
    return *this;
  }
  cpuset &operator&=(const cpuset &other) noexcept
  {
    plix_cpuset_andset(&set_, &other.set_);
    return *this;
  }
  /* Removes the CPUs of other. */
  cpuset &operator-=(const cpuset &other) noexcept
  {
    plix_cpuset_clearset(&set_, &other.set_);
    return *this;
  }
  friend cpuset operator|(cpuset a, const cpuset &b) noexcept
  {
    return a |= b;
  }
  friend cpuset operator&(cpuset a, const cpuset &b) noexcept
  {
    return a &= b;
  }
  friend cpuset operator-(cpuset a, const cpuset &b) noexcept
  {
    return a -= b;
  }
  friend bool operator==(const cpuset &a, const cpuset &b) noexcept
  {
    return plix_cpuset_isequal(&a.set_, &b.set_) != 0;
  }

  iterator begin() const noexcept
  {
    return iterator(this, first_from(0));
  }
  iterator end() const noexcept
  {
    return iterator(this, PLIX_CPUSET_MAX_CPUS);
  }

  const plix_cpuset_t &native() const noexcept
  {
    return set_;
  }
  plix_cpuset_t &native() noexcept
  {
    return set_;
  }

private:
  /* The lowest CPU at or above cpu, or 1024 when there is none. */
  unsigned first_from(unsigned cpu) const noexcept
  {
    while (cpu < PLIX_CPUSET_MAX_CPUS) {
      const unsigned word = cpu / PLIX_CPUSET_WORD_BITS;
      const plix_cpuset_word_t bits = set_.s[word] >> (cpu % PLIX_CPUSET_WORD_BITS);
      if (bits)
        return cpu + static_cast<unsigned>(std::countr_zero(bits));
      cpu = (word + 1) * PLIX_CPUSET_WORD_BITS;
    }
    return PLIX_CPUSET_MAX_CPUS;
  }
  unsigned next_after(unsigned cpu) const noexcept
  {
    return cpu + 1 < PLIX_CPUSET_MAX_CPUS ? first_from(cpu + 1) : PLIX_CPUSET_MAX_CPUS;
  }

  plix_cpuset_t set_;
};

inline std::ostream &operator<<(std::ostream &out, const cpuset &set)
{
  return out << set.to_string();
}

} // namespace plix

#endif /* PLIX_CPUSET_HPP */
