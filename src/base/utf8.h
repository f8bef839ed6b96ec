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

bool is_utf8(std::string_view s);

}  // namespace base
