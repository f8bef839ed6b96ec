// Well-formed UTF-8, checked one sequence at a time: no overlong forms, no
// surrogates, nothing beyond U+10FFFF.
#pragma once

#include <cstddef>
#include <string_view>

namespace base {

// How far the bytes at s[i] follow the well-formed byte ranges, and whether
// they make a whole character. An ill-formed sequence spans the bytes that
// matched (at least one), which is the unit Python's "replace" handler
// replaces.
struct Utf8Match {
  std::size_t length;
  bool whole;
};

Utf8Match match_utf8(std::string_view s, std::size_t i);

// The character that starts at s[i] (i < s.size()) and its length in bytes.
// An ill-formed sequence reads as U+FFFD over the bytes match_utf8 matched, so
// that a reader that steps by `length` never reads past the text.
struct Utf8Char {
  char32_t value;
  std::size_t length;
};

Utf8Char decode_utf8(std::string_view s, std::size_t i);

bool is_utf8(std::string_view s);

// The number of characters in s, each ill-formed sequence counting as the one
// U+FFFD that decode_utf8 reads it as (so it agrees with the lexer's columns).
std::size_t characters(std::string_view s);

}  // namespace base
