#include "frontend/unicode.h"

#include <algorithm>
#include <iterator>
#include <cstddef>

namespace unicode {

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

#include "frontend/unicode_tables.inc"

template <std::size_t N>
bool in(const Range (&table)[N], char32_t c) {
  // The first range that ends at or after c holds c when it starts at or before it.
  const Range* r = std::lower_bound(std::begin(table), std::end(table), c,
                                    [](const Range& range, char32_t v) { return range.last < v; });
  return r != std::end(table) && r->first <= c;
}

}  // namespace

bool alphabetic(char32_t c) { return in(kAlphabetic, c); }

bool numeric(char32_t c) { return in(kNumeric, c); }

bool whitespace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case U'\u0085':
    case U'\u00A0':
    case U'\u1680':
    case U'\u2028':
    case U'\u2029':
    case U'\u202F':
    case U'\u205F':
    case U'\u3000':
      return true;
    default:
      return c >= U'\u2000' && c <= U'\u200A';
  }
}

}  // namespace unicode
