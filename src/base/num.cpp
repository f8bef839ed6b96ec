#include "base/num.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace base {

Digits shortest_digits(double v) {
  Digits d;
  d.negative = std::signbit(v);
  if (v == 0) {
    d.digits.push_back('0');
    d.point = 1;
    return d;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  for (char c : mantissa)
    if (c != '.') d.digits.push_back(c);
  d.point = exponent + 1;
  return d;
}

std::string plain_decimal(const Digits& d) {
  std::string out;
  if (d.negative) out.push_back('-');
  int n = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out += d.digits;
    out.append(static_cast<size_t>(d.point - n), '0');
  } else {
    out.append(d.digits, 0, static_cast<size_t>(d.point));
    out.push_back('.');
    out.append(d.digits, static_cast<size_t>(d.point), std::string::npos);
  }
  return out;
}

std::string exponent_decimal(const Digits& d, bool plus_sign) {
  std::string out;
  if (d.negative) out.push_back('-');
  out.push_back(d.digits[0]);
  if (d.digits.size() > 1) {
    out.push_back('.');
    out.append(d.digits, 1, std::string::npos);
  }
  int exponent = d.point - 1;
  out.push_back('e');
  if (exponent < 0)
    out.push_back('-');
  else if (plus_sign)
    out.push_back('+');
  out += std::to_string(exponent < 0 ? -exponent : exponent);
  return out;
}

std::string show_number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return plain_decimal(shortest_digits(v));
}

std::string fixed_decimals(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, res.ptr);
}

namespace {

// The exponent part of a well-formed decimal text ("e" excluded), saturated at
// the 64-bit range while it is read. Only its sum with the position of the
// first significant digit matters, and that position is bounded by the text's
// length, far below the bound, so saturation never changes the sum's sign.
std::int64_t saturated_exponent(std::string_view e) {
  constexpr std::int64_t kBound = std::numeric_limits<std::int64_t>::max();
  bool negative = e.front() == '-';
  if (e.front() == '-' || e.front() == '+') e.remove_prefix(1);
  std::int64_t magnitude = 0;
  for (char c : e) {
    int digit = c - '0';
    magnitude = magnitude > (kBound - digit) / 10 ? kBound : magnitude * 10 + digit;
  }
  return negative ? -magnitude : magnitude;
}

// The value of a well-formed decimal text that from_chars found out of range.
double out_of_range_value(std::string_view text) {
  bool negative = text.front() == '-';
  size_t i = (text.front() == '-' || text.front() == '+') ? 1 : 0;
  bool seen_nonzero = false, after_point = false;
  std::int64_t before = 0, zeros_after = 0;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    char c = text[i];
    if (c == '.') {
      after_point = true;
    } else if (!seen_nonzero && c == '0') {
      if (after_point) ++zeros_after;
    } else {
      if (!after_point) ++before;
      seen_nonzero = true;
    }
  }
  // The decimal exponent of the first nonzero digit; the value is below one,
  // so an underflow, exactly when the text's exponent is below its negation.
  std::int64_t position = before > 0 ? before - 1 : -zeros_after - 1;
  std::int64_t exponent = i < text.size() ? saturated_exponent(text.substr(i + 1)) : 0;
  if (!seen_nonzero || exponent < -position) return negative ? -0.0 : 0.0;
  return negative ? -HUGE_VAL : HUGE_VAL;
}

}  // namespace

std::optional<double> parse_double(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double v = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars reports overflow and underflow alike; tell them apart by the
    // decimal magnitude so that huge values read as infinities and tiny ones
    // as zeros, as strtod does.
    if (res.ptr != text.data() + text.size()) return std::nullopt;
    return out_of_range_value(text);
  }
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<double> read_number(std::string_view text) {
  if (text.starts_with('+') && !text.substr(1).starts_with('-')) text.remove_prefix(1);
  if (text.find('(') != std::string_view::npos) return std::nullopt;
  return parse_double(text);
}

}  // namespace base
