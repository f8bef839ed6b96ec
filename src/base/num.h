// Number texts. Everything that turns a double into text rests on
// shortest_digits, which never depends on the process locale (the Python host
// may have set one).
#pragma once

#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The shortest decimal digits that read back to a finite double:
// |v| = 0.d1 d2 ... dn x 10^point, i.e. `point` digits stand before the
// decimal point (point <= 0 means leading zeros after it). Zero has digits "0"
// and point 1.
struct Digits {
  bool negative = false;
  std::string digits;
  int point = 1;
};

Digits shortest_digits(double v);

// Lays digits out without an exponent: "1500", "0.00001", "-0.5".
std::string plain_decimal(const Digits& d);

// Lays digits out with one digit before the point and an exponent: "1.5e-4",
// "-2e15"; with `plus_sign`, a positive exponent is written "e+15".
std::string exponent_decimal(const Digits& d, bool plus_sign);

// The standard display of a number in messages: the shortest digits that read
// back to the same double, never an exponent, a whole number without a point;
// "NaN", "inf", "-inf", "-0".
std::string show_number(double v);

// A double with exactly `decimals` digits after the point, rounded to nearest.
std::string fixed_decimals(double v, int decimals);

// The IEEE 754 total order (-NaN, -inf, ..., -0, +0, ..., +inf, +NaN) as a
// signed key: every ordering by numeric keys compares doubles this way, so
// that NaNs and signed zeros sort reproducibly.
inline std::int64_t total_order_key(double v) {
  auto bits = std::bit_cast<std::int64_t>(v);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}
inline bool total_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

// Whether two doubles are the same bit for bit: how the checking build
// compares a value kept for speed with its recount.
inline bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// A double as an integer: truncated toward zero, NaN 0, values beyond the
// type's range its nearest end (so a negative value is 0 for an unsigned
// type). No conversion of a computed number is then undefined.
template <std::integral I>
I saturating(double v) {
  constexpr I low = std::numeric_limits<I>::min(), high = std::numeric_limits<I>::max();
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(low)) return low;
  if (v >= static_cast<double>(high)) return high;
  return static_cast<I>(v);
}

// Reads a whole decimal floating-point text (locale-independent, no leading
// blanks); none when the text is not entirely a number.
std::optional<double> parse_double(std::string_view text);

// Reads a number as the system's texts write one (trace fields, a delay's
// work): an optional sign, then a decimal with an optional point and exponent
// (".5" and "5." included) or one of the words inf, infinity, nan in any
// case. It is parse_double's grammar but for two forms, settled here: a
// leading "+" reads and "nan(…)" does not. None when the text is not entirely
// such a number.
std::optional<double> read_number(std::string_view text);

}  // namespace base
