// Work, units, lengths and amounts are doubles, whose sums round: the
// simulator and its prefix caches compare them with this one slack, so that
// a rounding never decides a fit, an end or an amount's sign.
#pragma once

namespace interp {

inline constexpr double kSlack = 1e-9;

}  // namespace interp
