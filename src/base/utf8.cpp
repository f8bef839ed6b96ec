/*
 * Checks, decodes and counts UTF-8 text by stepping through match_utf8, which sizes the sequence
 * at one offset; that offset must lie inside the text. Even a malformed sequence has length one or
 * more, so the walks always end.
 */
#include "base/utf8.h"

namespace base {

Utf8Match match_utf8(std::string_view s, std::size_t i) {
  unsigned c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {1, true};
  std::size_t continuations;
  unsigned low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    continuations = 1;
  } else if (c == 0xE0) {
    continuations = 2, low = 0xA0;  // no overlong forms
  } else if (c == 0xED) {
    continuations = 2, high = 0x9F;  // no surrogates
  } else if (c >= 0xE1 && c <= 0xEF) {
    continuations = 2;
  } else if (c == 0xF0) {
    continuations = 3, low = 0x90;  // no overlong forms
  } else if (c >= 0xF1 && c <= 0xF3) {
    continuations = 3;
  } else if (c == 0xF4) {
    continuations = 3, high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t n = 1; n <= continuations; ++n) {
    if (i + n >= s.size()) return {n, false};
    unsigned d = static_cast<unsigned char>(s[i + n]);
    // The offending byte is left out of the length, so it starts the next sequence: E2 82 41 gives
    // length 2, and 41 is then read as itself.
    if (d < low || d > high) return {n, false};
    // The narrowed range binds only the second byte.
    low = 0x80, high = 0xBF;
  }
  return {continuations + 1, true};
}

Utf8Char decode_utf8(std::string_view s, std::size_t i) {
  const Utf8Match m = match_utf8(s, i);
  if (!m.whole) return {U'\uFFFD', m.length};
  const auto byte = [&](std::size_t n) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + n])); };
  // The lead byte keeps 7, 5, 4 or 3 bits; each continuation byte 6.
  constexpr char32_t kLead[] = {0x7F, 0x1F, 0x0F, 0x07};
  // For E2 82 AC: 0x2, then 0x82, then 0x20AC.
  char32_t c = byte(0) & kLead[m.length - 1];
  for (std::size_t n = 1; n < m.length; ++n) c = (c << 6) | (byte(n) & 0x3F);
  return {c, m.length};
}

bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    Utf8Match m = match_utf8(s, i);
    if (!m.whole) return false;
    i += m.length;
  }
  return true;
}

// A malformed sequence counts as one, matching the single U+FFFD decode_utf8 gives for it.
std::size_t characters(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += match_utf8(s, i).length) ++n;
  return n;
}

}  // namespace base
