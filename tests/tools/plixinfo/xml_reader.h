// A small XML reader for the tests of plixinfo's drawing: enough of XML 1.0
// to tell whether a document is well formed (one root element, tags nested
// and closed, attributes quoted and not repeated, only the predefined and
// numeric entities, UTF-8 text without forbidden characters) and to give
// back its element tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "json.h" // plix_test::append_utf8

// Parses a whole document held in memory into a tree of elements, or gives up at the first error
// with a message and a byte position. The caller constructs a reader and calls read once; it
// checks the encoding of all bytes first, then skips what precedes the root, lets element recurse
// through the tags, and finally insists that nothing but blanks, comments and processing
// instructions follows. All steps share one cursor that moves forward through the text. Each
// element owns its children, so the returned root holds the whole tree and does not depend on the
// reader.
struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::vector<std::unique_ptr<Element>> children;
  std::string text; // character data directly inside, entities decoded
};

class XmlReader {
public:
  // The document is copied, so the string passed in need not outlive the reader.
  explicit XmlReader(const std::string &doc) : s_(doc) {}

  // The root element, or null with error() telling why.
  std::unique_ptr<Element> read()
  {
    // This comes first because the later steps look at single bytes and copy them unchecked into
    // names, values and text.
    if (!valid_utf8())
      return nullptr;
    if (s_.compare(0, 5, "<?xml") == 0 && !skip_past("?>"))
      return fail("unterminated XML declaration");
    skip_misc();
    if (at_end() || s_[i_] != '<')
      return fail("no root element");
    std::unique_ptr<Element> root = element(0);
    if (!root)
      return nullptr;
    skip_misc();
    if (!at_end())
      return fail("content after the root element");
    return root;
  }
  const std::string &error() const
  {
    return error_;
  }

private:
  const std::string s_;
  // Offset of the next unread byte, at most the document's size. It is not reset by read, so a
  // second call after a success starts at the end and finds no root.
  size_t i_ = 0;
  std::string error_;

  bool at_end() const
  {
    return i_ >= s_.size();
  }
  // Keeps the first message only, so an outer caller cannot hide the cause found deeper down. The
  // null pointer constant it returns converts to an empty unique_ptr, which lets callers write
  // return fail(...).
  std::nullptr_t fail(const std::string &why)
  {
    if (error_.empty())
      error_ = why + " at byte " + std::to_string(i_);
    return nullptr;
  }
  bool skip_past(const char *end)
  {
    const size_t at = s_.find(end, i_);
    if (at == std::string::npos)
      return false;
    i_ = at + std::strlen(end);
    return true;
  }
  void skip_space()
  {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      i_++;
  }
  // Blanks, comments and processing instructions outside the root.
  void skip_misc()
  {
    for (;;) {
      skip_space();
      if (s_.compare(i_, 4, "<!--") == 0) {
        // An unterminated comment leaves the cursor on its '<', so read then fails there: as a bad
        // element name before the root, or as extra content after it.
        if (!skip_past("-->"))
          return;
      } else if (s_.compare(i_, 2, "<?") == 0) {
        if (!skip_past("?>"))
          return;
      } else {
        return;
      }
    }
  }

  bool valid_utf8()
  {
    for (size_t k = 0; k < s_.size();) {
      const unsigned char c = static_cast<unsigned char>(s_[k]);
      if (c < 0x80) {
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          // The cursor is moved to the offending byte only so that fail reports that position.
          i_ = k;
          fail("a control character");
          return false;
        }
        k++;
        continue;
      }
      // The lead byte gives the length. Continuation bytes, C0, C1 and anything above F4 give 0,
      // which fails below; that is how C0 80 and FF are refused.
      size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
      uint32_t cp = len == 4 ? c & 0x07 : len == 3 ? c & 0x0F : c & 0x1F;
      bool ok = len && k + len <= s_.size();
      for (size_t j = 1; ok && j < len; j++) {
        const unsigned char cc = static_cast<unsigned char>(s_[k + j]);
        ok = (cc & 0xC0) == 0x80;
        // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (cc & 0x3F);
      }
      // The smallest code point that needs this length. E0 80 80 decodes to 0, below 0x800, so the
      // overlong form is refused.
      const uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
      if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE ||
          cp == 0xFFFF) {
        i_ = k;
        fail("not well-formed UTF-8");
        return false;
      }
      k += len;
    }
    return true;
  }

  static bool name_char(char c, bool first)
  {
    const unsigned char u = static_cast<unsigned char>(c);
    // Every byte from 0x80 up counts as a name character, which keeps multi-byte characters whole
    // without decoding them.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || u >= 0x80)
      return true;
    return !first && ((c >= '0' && c <= '9') || c == '-' || c == '.');
  }
  bool name(std::string &out)
  {
    const size_t start = i_;
    if (at_end() || !name_char(s_[i_], true))
      return false;
    while (!at_end() && name_char(s_[i_], false))
      i_++;
    out = s_.substr(start, i_ - start);
    return true;
  }

  // At '&': appends the entity's character and moves past the ';'.
  bool entity(std::string &out)
  {
    const size_t end = s_.find(';', i_);
    // At most 11 characters may stand between '&' and ';', so a stray '&' is not paired with a
    // distant semicolon. The cursor stays on the '&' on failure, and the error points there.
    if (end == std::string::npos || end - i_ > 12)
      return false;
    const std::string body = s_.substr(i_ + 1, end - i_ - 1);
    static const std::map<std::string, char> named = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    if (const auto it = named.find(body); it != named.end()) {
      out += it->second;
    } else if (body.size() > 1 && body[0] == '#') {
      const bool hex = body[1] == 'x';
      const std::string digits = body.substr(hex ? 2 : 1);
      // The digits are checked by hand because strtoul would also take leading blanks, a sign or a
      // second 0x. An uppercase X fails here too, as it is left among the digits.
      if (digits.empty() ||
          digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return false;
      const unsigned long cp = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
      // The same characters are forbidden as in raw text, so "&#0;" is refused. A number too big
      // for strtoul comes back as its maximum and fails the upper limit.
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF ||
          (cp < 0x20 && cp != 9 && cp != 10 && cp != 13))
        return false;
      plix_test::append_utf8(out, static_cast<uint32_t>(cp));
    } else {
      return false;
    }
    i_ = end + 1;
    return true;
  }

  // At '<' of a start tag.
  std::unique_ptr<Element> element(unsigned depth)
  {
    // Each level is one recursive call, so this bounds the stack; the root has depth 0.
    if (depth > 512)
      return fail("nesting too deep");
    auto e = std::make_unique<Element>();
    i_++;
    if (!name(e->name))
      return fail("bad element name");
    for (;;) {
      const size_t before = i_;
      skip_space();
      if (at_end())
        return fail("unterminated start tag");
      if (s_.compare(i_, 2, "/>") == 0) {
        i_ += 2;
        return e;
      }
      if (s_[i_] == '>') {
        i_++;
        break;
      }
      // Tested after both tag ends, which need no blank before them. In <a x='1'y='2'/> the cursor
      // has not moved since the closing quote, so y is refused.
      if (i_ == before)
        return fail("attributes must be separated by blanks");
      std::string attribute;
      if (!name(attribute))
        return fail("bad attribute name");
      skip_space();
      if (at_end() || s_[i_] != '=')
        return fail("attribute without '='");
      i_++;
      skip_space();
      if (at_end() || (s_[i_] != '"' && s_[i_] != '\''))
        return fail("unquoted attribute value");
      const char quote = s_[i_++];
      std::string value;
      while (!at_end() && s_[i_] != quote) {
        if (s_[i_] == '<')
          return fail("'<' in an attribute value");
        if (s_[i_] == '&') {
          if (!entity(value))
            return fail("bad entity");
          continue;
        }
        value += s_[i_++];
      }
      if (at_end())
        return fail("unterminated attribute value");
      i_++;
      // emplace leaves an existing key alone and returns false, which is how a repeated attribute
      // is noticed.
      if (!e->attributes.emplace(attribute, value).second)
        return fail("repeated attribute " + attribute);
    }
    // Content up to the matching end tag.
    for (;;) {
      if (at_end())
        return fail("element " + e->name + " not closed");
      const char c = s_[i_];
      if (c == '&') {
        if (!entity(e->text))
          return fail("bad entity");
      } else if (c != '<') {
        // Looks back at the two source bytes before '>', not at the decoded text, so brackets
        // written as entities do not count.
        if (c == '>' && s_.compare(i_ >= 2 ? i_ - 2 : 0, 2, "]]") == 0)
          return fail("']]>' in text");
        e->text += c;
        i_++;
      } else if (s_.compare(i_, 4, "<!--") == 0) {
        // The search starts after the opening, so its own dashes cannot close the comment. The
        // first "--" must be the start of "-->", which refuses <!-- x -- y -->.
        const size_t end = s_.find("--", i_ + 4);
        if (end == std::string::npos || s_.compare(end, 3, "-->") != 0)
          return fail("bad comment");
        i_ = end + 3;
      } else if (s_.compare(i_, 9, "<![CDATA[") == 0) {
        const size_t end = s_.find("]]>", i_ + 9);
        if (end == std::string::npos)
          return fail("unterminated CDATA");
        // Copied as it stands, without decoding entities. Text before and after children is joined
        // into one string, so its position among them is lost.
        e->text += s_.substr(i_ + 9, end - i_ - 9);
        i_ = end + 3;
      } else if (s_.compare(i_, 2, "<?") == 0) {
        if (!skip_past("?>"))
          return fail("unterminated processing instruction");
      } else if (s_.compare(i_, 2, "</") == 0) {
        i_ += 2;
        std::string closing;
        if (!name(closing) || closing != e->name)
          return fail("end tag does not match " + e->name);
        skip_space();
        if (at_end() || s_[i_] != '>')
          return fail("bad end tag");
        i_++;
        return e;
      } else {
        std::unique_ptr<Element> child = element(depth + 1);
        // The child has already recorded its error, so null is passed up without another message.
        if (!child)
          return nullptr;
        e->children.push_back(std::move(child));
      }
    }
  }
};
