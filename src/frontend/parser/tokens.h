// The parser's token list. A `def` use is replaced in place by the
// definition's body, so the list is edited where the cursor stands while the
// parser reads it; a program of many small uses edits it thousands of times.
// The list therefore keeps a gap near the place last edited: the tokens
// before it in order, the tokens after it in reverse order, so that an edit
// moves only the tokens between the last edit and this one, and never the
// whole tail.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "frontend/lexer.h"

namespace parser {

class Tokens {
 public:
  // `list` ends with its `Eof`.
  explicit Tokens(std::vector<lexer::Token> list);

  std::size_t size() const { return before_.size() + after_.size(); }
  const lexer::Token& operator[](std::size_t i) const {
    return i < before_.size() ? before_[i] : after_[size() - 1 - i];
  }
  lexer::Token& operator[](std::size_t i) { return i < before_.size() ? before_[i] : after_[size() - 1 - i]; }
  const lexer::Token& back() const { return (*this)[size() - 1]; }

  // The tokens [from, to) side by side, valid until the list changes or
  // another run is taken; `from <= to <= size()`.
  std::span<const lexer::Token> run(std::size_t from, std::size_t to);

  // Replaces the tokens [from, to) with `with`; `from <= to <= size()`.
  void splice(std::size_t from, std::size_t to, std::vector<lexer::Token> with);

 private:
  // Moves the gap to index `at`.
  void gap_at(std::size_t at);

  std::vector<lexer::Token> before_;  // the tokens before the gap, in order
  std::vector<lexer::Token> after_;   // the tokens after it, the last first
};

}  // namespace parser
