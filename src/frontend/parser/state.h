// The parser's state: the cursor over the token list, the nesting it
// measures, the frames of the splices it makes, and where it is reading. What
// the program means, the parser hands to the checker's model (`model`, a
// member it calls, not a base), which the checks after parsing take over once
// the whole text is read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frontend/checker/model.h"
#include "frontend/lexer.h"

namespace parser {

// The parser's routines fail with the checker's one failure value.
using checker::ParseError;
using checker::Parsed;

// The most tokens a program holds, its `Eof` included, once its `def` uses
// are spliced in: definitions that use others several times multiply.
inline constexpr std::size_t kMaxTokens = 100000;

// A `let` a program argument replaces, as the source that declares it names
// it.
struct ReplacedLet {
  std::string name;
  diagnostic::Source source = diagnostic::Source::Main;

  bool operator==(const ReplacedLet&) const = default;
};

struct State {
  // `tokens` ends with exactly one `Eof`.
  explicit State(std::vector<lexer::Token> tokens) : model(std::move(tokens)) {}

  // --- What the program means ---
  // The checker's model the parser fills as it reads: the token list it
  // reads (and splices), the records and name indexes, the program being
  // built. `parser::read` moves it out once the last token is read.
  checker::Model model;

  // --- The cursor ---
  std::size_t pos = 0;  // the current token; never past the final `Eof`

  // The frames a splice at or after `frontier`, the furthest splice so far,
  // can fall in: those whose end lies beyond the last splice. Splices follow
  // the cursor forward, so each frame leaves this list once and a splice
  // visits only the uses around it.
  std::vector<std::size_t> open_frames;
  std::size_t frontier = 0;
  std::size_t frames_seen = 0;  // how many frames `open_frames` has accounted for


  // --- Nesting (see `Levels`) ---
  std::size_t depth = 0;  // the levels open above the cursor
  std::size_t peak = 0;   // the deepest level the operand being measured reaches

  // --- Program arguments ---
  // The `let`s a program argument replaces, each with the source that
  // declares it: a paired program's two files each read their own `let`s.
  std::vector<ReplacedLet> overridden;
  std::vector<std::string> arg_names;    // the program arguments the caller supplies

  // --- Where the cursor is reading ---
  bool in_main = false;  // between `fn main() {` and its `}`
  checker::Side side = checker::Side::None;
  bool after_turn = false;         // the session's `turn;` was read
  std::string_view label;          // the workload block: "init", "turn", "session"
  std::optional<std::size_t> queue;  // the queue whose members are being read
  std::optional<checker::EntryContext> entry;  // the queue entry being read
  bool link_serve = false;         // the `serve` being read may take a `latency`
  // The engine clause being read ("tokens cap", "worker", "scheduler",
  // "each at most", "only", "by", "taking", "cache", "per_token"), which
  // decides the engine values an expression may read.
  std::optional<std::string_view> clause;
  std::vector<checker::device::Admission> admissions;  // of the engine being read

  std::size_t hold_depth = 0;  // `hold` bodies being read
  std::size_t fork_depth = 0;  // `fork` bodies being read

  // --- Errors ---
  // The failure at the current token (see `err_at`).
  ParseError err(diagnostic::Message message) const { return model.err_at(pos, std::move(message)); }
  ParseError err(diagnostic::Coded coded) const { return model.err_at(pos, std::move(coded)); }
};

}  // namespace parser
