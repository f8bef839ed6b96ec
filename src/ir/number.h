// Number texts for messages, report labels and drawings that quote a
// program. Both rest on base::shortest_digits.
#pragma once

#include <string>

namespace ir {

// "nan", "inf", "-inf"; a whole number below 10^15 in magnitude as integer
// digits ("0" for -0); otherwise the shortest round-trip digits, positional
// ("0.01") or in exponent form ("1e-3", "2.5e-7", "1e15") when that is
// strictly shorter.
std::string show_num_exact(double x);

// show_num_exact after removing the noise of accumulated rounding: a finite
// non-whole number is first rounded to 12 significant digits, unless that
// rounding would make it whole ("0.3" for 0.1 + 0.2, but 2.9999999999999996
// stays).
std::string show_num(double x);

}  // namespace ir
