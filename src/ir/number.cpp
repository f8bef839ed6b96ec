#include "ir/number.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/num.h"

namespace ir {

namespace {

// Below 10^15 every whole double is exactly an int64 and prints as one.
constexpr double kWholeLimit = 1e15;

bool is_whole(double x) { return std::isfinite(x) && std::trunc(x) == x; }

}  // namespace

std::string show_num_exact(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  if (is_whole(x) && std::fabs(x) < kWholeLimit)
    return std::to_string(static_cast<std::int64_t>(x));
  base::Digits d = base::shortest_digits(x);
  std::string decimal = base::plain_decimal(d);
  std::string exponent = base::exponent_decimal(d, false);
  return exponent.size() < decimal.size() ? exponent : decimal;
}

std::string show_num(double x) {
  if (std::isfinite(x) && !is_whole(x)) {
    // Twelve significant digits, correctly rounded (ties to even), read back.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 11);
    auto r = base::parse_double(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
    if (r && !is_whole(*r)) x = *r;
  }
  return show_num_exact(x);
}

}  // namespace ir
