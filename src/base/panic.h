// Broken internal invariants: programmer errors, not results. They stop the
// current call with a fixed message; the Python layer turns them into its
// panic exception.
#pragma once

#include <stdexcept>
#include <string_view>

namespace base {

class InternalError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Throws InternalError("internal error: entered unreachable code: {what}").
[[noreturn]] void unreachable(std::string_view what);

}  // namespace base
