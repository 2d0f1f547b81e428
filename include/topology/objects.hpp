/*
 * Objects in C++: their sets, names and text, and the ranges over
 * children, cousins and the objects of a type.
 * Part of plix.hpp, which includes it; C++20.
 */
#ifndef PLIX_OBJECTS_HPP
#define PLIX_OBJECTS_HPP

#include "../topology.h"
#include "cpuset.hpp"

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

/* ----------------------------------------------------------------- objects */

/* The set of an object. */
inline cpuset cpuset_of(object obj) noexcept
{
  return cpuset(obj->cpuset);
}

/* "Socket", "NUMANode", ...; "Unknown" for a value that is no type. */
inline std::string_view type_name(object_type type) noexcept
{
  return plix_obj_type_string(type);
}

/* The object's text as plix_obj_snprintf writes it, e.g. "Socket#1", "L2(4096MB)". */
inline std::string to_string(object obj, bool verbose = false, const char *indexprefix = "#")
{
  char small[64];
  const int len = plix_obj_snprintf(small, sizeof small, nullptr, obj, indexprefix, verbose ? 1 : 0);
  if (len < static_cast<int>(sizeof small))
    return small;
  std::string text(static_cast<std::size_t>(len) + 1, '\0');
  plix_obj_snprintf(text.data(), text.size(), nullptr, obj, indexprefix, verbose ? 1 : 0);
  text.resize(static_cast<std::size_t>(len));
  return text;
}

/* Objects linked through next_cousin, from a first one to the end of its level. */
class cousin_range {
public:
  class iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = object;
    using difference_type = std::ptrdiff_t;
    using reference = object;
    using pointer = void;

    iterator() noexcept = default;
    explicit iterator(object obj) noexcept : obj_(obj) {}
    object operator*() const noexcept
    {
      return obj_;
    }
    iterator &operator++() noexcept
    {
      obj_ = obj_->next_cousin;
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
      return a.obj_ == b.obj_;
    }

  private:
    object obj_ = nullptr;
  };

  explicit cousin_range(object first) noexcept : first_(first) {}
  iterator begin() const noexcept
  {
    return iterator(first_);
  }
  iterator end() const noexcept
  {
    return iterator();
  }
  bool empty() const noexcept
  {
    return first_ == nullptr;
  }

private:
  object first_;
};

/* obj and the objects after it on its level (NULL gives an empty range). */
inline cousin_range cousins(object obj) noexcept
{
  return cousin_range(obj);
}

/* The children of obj in sibling order. */
inline std::span<const object> children(object obj) noexcept
{
  if (!obj || !obj->arity || !obj->children)
    return {};
  return {obj->children, obj->arity};
}

/* The objects of one type, level by level from the root down: several
 * levels can hold one type (caches of different depths, for instance). */
class type_range {
public:
  class iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = object;
    using difference_type = std::ptrdiff_t;
    using reference = object;
    using pointer = void;

    iterator() noexcept = default;
    iterator(plix_topology_t topology, object_type type, unsigned from_depth) noexcept
        : topology_(topology), type_(type)
    {
      obj_ = first_at_or_below(from_depth);
    }
    object operator*() const noexcept
    {
      return obj_;
    }
    iterator &operator++() noexcept
    {
      obj_ = obj_->next_cousin ? obj_->next_cousin : first_at_or_below(obj_->depth + 1);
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
      return a.obj_ == b.obj_;
    }

  private:
    /* Past the last level the depth's type is PLIX_OBJ_TYPE_NONE. */
    object first_at_or_below(unsigned depth) const noexcept
    {
      for (object_type t; (t = plix_get_depth_type(topology_, depth)) != PLIX_OBJ_TYPE_NONE; ++depth)
        if (t == type_)
          return plix_get_obj_by_depth(topology_, depth, 0);
      return nullptr;
    }
    plix_topology_t topology_ = nullptr;
    object_type type_ = PLIX_OBJ_SYSTEM;
    object obj_ = nullptr;
  };

  type_range(plix_topology_t topology, object_type type) noexcept : topology_(topology), type_(type) {}
  iterator begin() const noexcept
  {
    return iterator(topology_, type_, 0);
  }
  iterator end() const noexcept
  {
    return iterator();
  }

private:
  plix_topology_t topology_;
  object_type type_;
};

} // namespace plix

#endif /* PLIX_OBJECTS_HPP */
