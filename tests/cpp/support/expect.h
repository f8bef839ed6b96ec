// Assertions shared by the C++ suites.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "base/panic.h"

namespace support {

// Equal as bit-faithful results: NaN matches NaN, -0 does not match +0, and
// "no value" matches only "no value".
inline ::testing::AssertionResult Same(std::optional<double> got, std::optional<double> want) {
  if (!got && !want) return ::testing::AssertionSuccess();
  if (!got || !want) return ::testing::AssertionFailure() << "one side is none";
  bool same = (std::isnan(*got) && std::isnan(*want)) ||
              (*got == *want && std::signbit(*got) == std::signbit(*want));
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << *got << " (signbit " << std::signbit(*got)
                                       << "), want " << *want;
}

// The message of the internal error `f` raises, or "no error".
inline std::string internal_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const base::InternalError& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace support
