// The texts JSON is made of: string literals and number text. Every JSON
// writer of the system (the IR form, the report, the messages that quote a
// number) takes them from here so that they agree byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace json {

// Whether a byte stands for itself in a string literal.
inline bool plain_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x20 && u != '"' && u != '\\';
}

// Whether each of the eight bytes of `x` stands for itself. Each test asks
// whether any lane holds a byte below 0x20, or zero once the quote or the
// backslash is taken away; a lane's subtraction borrows from the next only
// when the lane holds such a byte itself, so the answer is exact. Bytes
// from 0x80 up are never taken.
inline bool plain_word(uint64_t x) {
  constexpr uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  const auto zero_lane = [](uint64_t v) { return (v - ones) & ~v & highs; };
  return !(((x - 0x20 * ones) & ~x & highs) | zero_lane(x ^ ('"' * ones)) | zero_lane(x ^ ('\\' * ones)));
}

// Appends `s` as a JSON string literal: between double quotes, the quote and
// the backslash escaped, U+0008, U+0009, U+000A, U+000C and U+000D as \b, \t,
// \n, \f and \r, every other character below U+0020 as \u00xx (lower-case
// hex); everything else, DEL and non-ASCII included, as it is.
void append_string(std::string& out, std::string_view s);

// Appends the number text of a finite double: the shortest digits that read
// back to it; positional with at least one digit after the point when the
// first digit's decimal exponent lies in -5..15 ("1500.0", "0.00001", "-0.0"),
// otherwise one digit before the point and a signed exponent ("1e+16",
// "1.5e-7"). A non-finite value is a programmer error: callers decide what
// stands for it.
void append_number(std::string& out, double v);

std::string number_text(double v);

}  // namespace json
