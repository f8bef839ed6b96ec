// The records of `def` definitions and of their uses. A use is not a call
// the later stages see: the checker splices the definition's body into the
// token list where the parser read the use, and keeps a frame per splice so
// that a message about spliced text can name the uses it lies in.
#pragma once

#include <compare>
#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "diagnostic/diagnostic.h"
#include "frontend/checker/ids.h"
#include "frontend/lexer.h"

namespace checker {

// A queue entry call `Q.verb (…)` written in a definition's body.
struct EntryCall {
  std::string queue;
  std::string verb;

  auto operator<=>(const EntryCall&) const = default;
};

// What a run of tokens reads (`Model::reads_of`): the names, sorted by byte
// value without repeats, and the state functions it calls in the order met,
// followed by those of the definitions it uses.
struct TokenReads {
  std::vector<std::string> reads;
  std::vector<std::string> live;

  bool operator==(const TokenReads&) const = default;
};

// One recorded definition, with the facts derived from its body when it was
// recorded.
struct Def {
  std::string name;  // unique among its source's definitions
  std::vector<std::string> params;  // as written
  // The body's tokens between the braces (or an override's), each keeping
  // its text and position; they view the program's text (or the caller's
  // override, which the parser's `overrides` hold).
  std::vector<lexer::Token> body;
  // Sorted, no repeats: what the body assigns or binds, with what the
  // definitions it uses assign.
  std::vector<std::string> assigns;
  // Sorted, no repeats: the entry calls of the body and of the definitions it
  // uses.
  std::vector<EntryCall> calls;
  std::vector<std::string> reads;  // sorted, no repeats, parameters removed
  std::vector<std::string> live;   // the state functions it calls, sorted, no repeats
  bool statements = false;         // the body is statements; else one expression
  bool draws = false;              // the body samples, itself or through a definition
  bool says_turn = false;          // the body runs `turn;`, itself or through a definition
  diagnostic::Source source = diagnostic::Source::Main;  // the source that defines it

  bool operator==(const Def&) const = default;
};

// One spliced use: tokens [start, end) came out of it, nested splices
// included (a later splice inside the range lengthens it). A splice that
// begins inside the range and reaches past its end moves the end by what it
// adds less what it replaced, which may take it below the start: signed.
struct Expanded {
  std::string name;  // the definition's
  std::ptrdiff_t start = 0;
  std::ptrdiff_t end = 0;
  std::size_t line = 0;  // of the use's name
  std::size_t col = 0;

  bool operator==(const Expanded&) const = default;
};

// One use of a definition being expanded: where the parser read it and its
// arguments, and what the checker finds in them.
struct Use {
  DefId def;
  std::size_t at = 0;   // the use's name
  std::size_t end = 0;  // one past its last token: its `)`, or the `;` after a statement use
  std::vector<std::pair<std::size_t, std::size_t>> bounds;  // of each argument: its tokens [first, end)
  std::vector<std::span<const lexer::Token>> args;  // the tokens themselves, until the splice
  std::vector<TokenReads> reads;  // of each argument, reserved words kept
  std::vector<std::size_t> occurrences;  // of each parameter in the body
};

// A use of a statement definition whose arguments are checked after the
// whole program is parsed.
struct Deferred {
  std::string name;  // the definition's
  std::vector<std::string> reads;  // what the use's arguments read, sorted, no repeats
  std::size_t line = 0;  // of the use's name
  std::size_t col = 0;
  bool says_turn = false;  // the definition's

  bool operator==(const Deferred&) const = default;
};

// A caller's override of an expression definition's body.
struct Override {
  std::string name;
  std::string body;   // program text
  bool used = false;  // a definition of that name was recorded
  // The source that defines the definition it replaces: its body reads that
  // source's names.
  diagnostic::Source source = diagnostic::Source::Main;

  bool operator==(const Override&) const = default;
};

}  // namespace checker
