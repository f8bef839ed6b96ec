/*
 * Turns an error code into its printed name by table lookup, and puts that name in front of a
 * message's text.
 */
#include "frontend/diagnostic.h"

#include <array>

#include "base/format.h"

namespace diagnostic {

namespace {

// Indexed by the value of `Code`, so the order must match the enum; too few names would compile
// and leave empty ones at the end.
constexpr std::array<std::string_view, kCodeCount> kNames = {
    "E-pull-forked",       "E-copy-no-connector",  "E-connector-untaken",
    "E-nic-unused",        "E-reserved-word",      "E-device-two-pools",
    "E-pool-no-capacity",  "E-copy-no-entry",      "E-copy-swapped",
    "E-connector-misnamed", "E-copy-no-queue",     "E-copy-no-nic",
    "E-copy-same-queue",   "E-copy-latency",       "E-call-from",
    "E-one-server",        "E-one-workload",       "E-workload-in-deployment",
    "E-reader-two-sources", "E-connector-no-copy",
};

}  // namespace

std::string_view name(Code code) { return kNames[static_cast<std::size_t>(code)]; }

std::string message(Code code, std::string_view text) {
  return base::fmt("error[{}]: {}", name(code), text);
}

}  // namespace diagnostic
