// Orderings by lists of numeric keys: queue, serve, eviction, preemption
// and suspension keys compare doubles in the IEEE 754 total order, element
// by element, a shorter list before a longer one that agrees with it.
#pragma once

#include <algorithm>
#include <span>

#include "base/num.h"

namespace interp {

inline bool keys_before(std::span<const double> a, std::span<const double> b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (base::total_less(a[i], b[i])) return true;
    if (base::total_less(b[i], a[i])) return false;
  }
  return a.size() < b.size();
}

}  // namespace interp
