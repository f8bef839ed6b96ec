/*
 * Turns a broken invariant into an exception that unwinds to the caller.
 */
#include "base/panic.h"

#include <string>

namespace base {

void unreachable(std::string_view what) {
  std::string message = "internal error: entered unreachable code: ";
  message += what;
  throw InternalError(message);
}

}  // namespace base
