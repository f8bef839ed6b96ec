// Diagnostics shared by every step that reports on program text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace diagnostic {

// The coded errors, in their fixed order; each is shown by its name.
enum class Code : std::uint8_t {
  PullForked,
  CopyNoConnector,
  ConnectorUntaken,
  NicUnused,
  ReservedWord,
  DeviceTwoPools,
  PoolNoCapacity,
  CopyNoEntry,
  CopySwapped,
  ConnectorMisnamed,
  CopyNoQueue,
  CopyNoNic,
  CopySameQueue,
  CopyLatency,
  CallFrom,
  OneServer,
  OneWorkload,
  WorkloadInDeployment,
  ReaderTwoSources,
  ConnectorNoCopy,
};
inline constexpr std::size_t kCodeCount = 20;

// "E-pull-forked", "E-copy-no-connector", …
std::string_view name(Code code);

// A coded message: "error[{name}]: {text}".
std::string message(Code code, std::string_view text);

}  // namespace diagnostic
