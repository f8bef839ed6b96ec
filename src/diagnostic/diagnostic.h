// Diagnostics shared by every step that reports on program text: source
// spans and the rendering of a message under its source line, the coded
// errors, and the one "did you mean" routine. This module depends on the
// shared foundations only, so that IR validation can report coded errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace diagnostic {

// A stretch of source text: line and column from 1, columns and `len` in
// characters (a tab is one column).
struct Span {
  std::size_t line = 0;
  std::size_t col = 0;
  std::size_t len = 0;

  // The message shown under the source line of `text` that the span points
  // at:
  //   {line}:{col}: {the message's first line}
  //   {line} | {the source line}
  //   {gutter} | {indent}^^^
  //   {the message's further lines}
  // The indent copies the first col - 1 characters of the line with tabs kept
  // and every other character a space; at least one caret; no final line
  // feed. Line 0 shows line 1's text, a line past the end an empty one.
  std::string render(std::string_view text, std::string_view message) const;

  bool operator==(const Span&) const = default;
};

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

// The candidate to propose for a name that was not found: the one nearest to
// `target` by edit distance over characters (case-sensitive), when it is
// within 1 for a target of up to 3 characters and within 2 for a longer one,
// and strictly nearer than every other candidate. Repeated candidates count
// once. Each caller words its own "did you mean" around the result.
std::optional<std::string> suggestion(std::string_view target,
                                      std::span<const std::string> candidates);

}  // namespace diagnostic
