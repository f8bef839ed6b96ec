// Whether a text is a well-formed XML document, as a reader of SVG files
// takes it: UTF-8 of XML characters only; one root element; every element
// closed in order; names as XML spells them; every attribute quoted, once
// per element and without `<`; every `&` the start of one of the five
// named references or a character reference to an XML character; nothing
// but blanks, comments and processing instructions around the root. A
// document type declaration and CDATA sections are refused, as the drawings
// never write them. It reads without recursion, so nesting costs no stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace fuzz::xml {

namespace detail {

inline bool is_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

inline bool is_name_start(char32_t c) {
  return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

inline bool is_name_char(char32_t c) {
  return is_name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  // The first fault, or none when the document is well-formed.
  std::optional<std::string> fault() {
    if (!base::is_utf8(s_)) return "bytes that are not UTF-8";
    for (std::size_t i = 0; i < s_.size();) {
      base::Utf8Char c = base::decode_utf8(s_, i);
      if (!is_char(c.value)) return at("a character XML does not allow", i);
      i += c.length;
    }
    std::vector<std::string_view> open;
    bool rooted = false;
    while (i_ < s_.size()) {
      if (s_[i_] != '<') {
        while (i_ < s_.size() && s_[i_] != '<') {
          if (s_[i_] == '&') {
            if (auto f = reference()) return f;
            continue;
          }
          if (s_.substr(i_, 3) == "]]>") return at("`]]>` in text", i_);
          if (open.empty() && !is_blank(s_[i_])) return at("text outside the root", i_);
          ++i_;
        }
        continue;
      }
      if (s_.substr(i_, 4) == "<!--") {
        std::size_t end = s_.find("--", i_ + 4);
        if (end == std::string_view::npos || s_.substr(end, 3) != "-->") return at("a comment", i_);
        i_ = end + 3;
        continue;
      }
      if (s_.substr(i_, 2) == "<?") {
        std::size_t end = s_.find("?>", i_ + 2);
        if (end == std::string_view::npos) return at("an unclosed processing instruction", i_);
        i_ = end + 2;
        continue;
      }
      if (s_.substr(i_, 2) == "<!") return at("a declaration", i_);
      if (s_.substr(i_, 2) == "</") {
        i_ += 2;
        std::string_view name = read_name();
        if (name.empty()) return at("an end tag without a name", i_);
        skip_blanks();
        if (i_ >= s_.size() || s_[i_] != '>') return at("an unclosed end tag", i_);
        ++i_;
        if (open.empty() || open.back() != name) return at("an end tag that closes nothing open", i_);
        open.pop_back();
        continue;
      }
      ++i_;
      if (open.empty() && rooted) return at("a second root element", i_);
      std::string_view name = read_name();
      if (name.empty()) return at("a start tag without a name", i_);
      if (open.empty()) root_ = name;
      std::vector<std::string_view> names;
      while (true) {
        bool blank = i_ < s_.size() && is_blank(s_[i_]);
        skip_blanks();
        if (i_ >= s_.size()) return at("an unclosed start tag", i_);
        if (s_[i_] == '>' || s_.substr(i_, 2) == "/>") break;
        if (!blank) return at("an attribute not set off by a blank", i_);
        std::string_view attribute = read_name();
        if (attribute.empty()) return at("an attribute without a name", i_);
        for (std::string_view seen : names)
          if (seen == attribute) return at("an attribute given twice", i_);
        names.push_back(attribute);
        skip_blanks();
        if (i_ >= s_.size() || s_[i_] != '=') return at("an attribute without `=`", i_);
        ++i_;
        skip_blanks();
        if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) return at("an unquoted value", i_);
        char quote = s_[i_++];
        std::size_t from = i_;
        while (i_ < s_.size() && s_[i_] != quote) {
          if (s_[i_] == '<') return at("`<` in a value", i_);
          if (s_[i_] == '&') {
            if (auto f = reference()) return f;
            continue;
          }
          ++i_;
        }
        if (i_ >= s_.size()) return at("an unclosed value", from);
        if (attribute == "xmlns" && open.empty()) xmlns_ = s_.substr(from, i_ - from);
        ++i_;
      }
      rooted = true;
      if (s_[i_] == '/') {
        i_ += 2;
      } else {
        ++i_;
        open.push_back(name);
      }
    }
    if (!open.empty()) return at("an element left open", i_);
    if (!rooted) return at("no root element", i_);
    return std::nullopt;
  }

  std::string_view root() const { return root_; }
  std::string_view xmlns() const { return xmlns_; }

 private:
  std::string at(std::string_view what, std::size_t where) const {
    return std::string(what) + " at byte " + std::to_string(where);
  }

  void skip_blanks() {
    while (i_ < s_.size() && is_blank(s_[i_])) ++i_;
  }

  // The name at the reading point, read past; empty when there is none.
  std::string_view read_name() {
    std::size_t from = i_;
    bool first = true;
    while (i_ < s_.size()) {
      base::Utf8Char c = base::decode_utf8(s_, i_);
      if (!(first ? is_name_start(c.value) : is_name_char(c.value))) break;
      i_ += c.length;
      first = false;
    }
    return s_.substr(from, i_ - from);
  }

  // Reads the reference at `&`; its fault, if any.
  std::optional<std::string> reference() {
    std::size_t from = i_, end = s_.find(';', i_);
    if (end == std::string_view::npos) return at("an unclosed reference", from);
    std::string_view body = s_.substr(i_ + 1, end - i_ - 1);
    i_ = end + 1;
    for (std::string_view named : {"lt", "gt", "amp", "quot", "apos"})
      if (body == named) return std::nullopt;
    if (body.size() < 2 || body[0] != '#') return at("an unknown reference", from);
    bool hex = body[1] == 'x';
    std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return at("a character reference out of range", from);
    char32_t c = 0;
    for (char d : digits) {
      int v = d >= '0' && d <= '9'           ? d - '0'
              : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
              : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                            : -1;
      if (v < 0) return at("a character reference with a stray digit", from);
      c = c * (hex ? 16 : 10) + static_cast<char32_t>(v);
      if (c > 0x10FFFF) return at("a character reference out of range", from);
    }
    if (!is_char(c)) return at("a reference to a character XML does not allow", from);
    return std::nullopt;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string_view root_;
  std::string_view xmlns_;
};

}  // namespace detail

// The first fault of the text as an SVG document: not well-formed XML, or a
// root other than an `svg` element in the SVG namespace; none when it is one.
inline std::optional<std::string> svg_fault(std::string_view text) {
  detail::Reader reader(text);
  if (auto f = reader.fault()) return f;
  if (reader.root() != "svg") return "a root element other than svg";
  if (reader.xmlns() != "http://www.w3.org/2000/svg") return "a root outside the SVG namespace";
  return std::nullopt;
}

}  // namespace fuzz::xml
