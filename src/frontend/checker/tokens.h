// The parser's token list. A `def` use is replaced in place by the
// definition's body, so the list is edited where the cursor stands while the
// parser reads it; a program of many small uses edits it thousands of times.
// The list therefore keeps a gap near the place last edited, in one buffer:
// the tokens before it, free slots, the tokens after it. An edit moves only
// the tokens between the last edit and this one, and never the whole tail;
// the buffer is the lexer's own until an edit first needs room.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "frontend/lexer.h"

namespace checker {

// The most tokens a program holds, its `Eof` included, once its `def` uses
// are spliced in: definitions that use others several times multiply.
inline constexpr std::size_t kMaxTokens = 100000;

class Tokens {
 public:
  // `list` ends with its `Eof`.
  explicit Tokens(std::vector<lexer::Token> list);

  std::size_t size() const { return slots_.size() - room_; }
  const lexer::Token& operator[](std::size_t i) const { return slots_[i < gap_ ? i : i + room_]; }
  lexer::Token& operator[](std::size_t i) { return slots_[i < gap_ ? i : i + room_]; }
  const lexer::Token& back() const { return (*this)[size() - 1]; }

  // The tokens [from, to) side by side, valid until the list changes or
  // another run is taken; `from <= to <= size()`.
  std::span<const lexer::Token> run(std::size_t from, std::size_t to);

  // Replaces the tokens [from, to) with `with`; `from <= to <= size()`.
  void splice(std::size_t from, std::size_t to, std::vector<lexer::Token> with);

 private:
  // Moves the gap to index `at`.
  void gap_at(std::size_t at);
  // Widens the gap to at least `room` slots.
  void make_room(std::size_t room);

  std::vector<lexer::Token> slots_;  // the tokens before the gap, the gap, the tokens after it
  std::size_t gap_ = 0;   // the gap's first slot: the number of tokens before it
  std::size_t room_ = 0;  // the gap's slots
};

}  // namespace checker
