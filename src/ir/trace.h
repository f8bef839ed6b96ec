// A trace corpus: recorded sessions that a run replays instead of drawing its
// turns, read from CSV text `session,turn,new,out,think[,forced]`.
#pragma once

#include <string_view>
#include <vector>

#include "base/result.h"

namespace trace {

// One recorded turn. `new_` is the `new` column (the trailing underscore only
// because `new` is a C++ keyword).
struct Turn {
  double new_ = 0;    // new input tokens of the turn
  double out = 0;     // output tokens
  double think = 0;   // think time after the turn, in seconds
  double forced = 0;  // the optional sixth column; 0 when absent

  bool operator==(const Turn&) const = default;
};

struct TraceSession {
  std::vector<Turn> turns;  // in file order, never empty in a read corpus

  bool operator==(const TraceSession&) const = default;
};

struct Corpus {
  std::vector<TraceSession> sessions;  // in the order they begin in the file

  // Reads the CSV file's bytes (no file: the caller names the file in front
  // of the message); bytes that are not UTF-8 text are refused with their
  // line. On success there is at least one session and every session has at
  // least one turn.
  static base::Result<Corpus> from_csv(std::string_view text);

  bool operator==(const Corpus&) const = default;
};

}  // namespace trace
