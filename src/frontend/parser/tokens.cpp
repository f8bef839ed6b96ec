#include "frontend/parser/tokens.h"

#include <iterator>
#include <utility>

#include "base/panic.h"

namespace parser {

// The gap starts before the first token: the cursor, and with it every
// splice, moves forward from there, so the tokens are moved across the gap
// once at most, into room already reserved.
Tokens::Tokens(std::vector<lexer::Token> list) {
  before_.reserve(list.size());
  after_.reserve(list.size());
  for (auto t = list.rbegin(); t != list.rend(); ++t) after_.push_back(std::move(*t));
}

void Tokens::gap_at(std::size_t at) {
  while (before_.size() > at) {
    after_.push_back(std::move(before_.back()));
    before_.pop_back();
  }
  while (before_.size() < at) {
    before_.push_back(std::move(after_.back()));
    after_.pop_back();
  }
}

std::span<const lexer::Token> Tokens::run(std::size_t from, std::size_t to) {
  if (from > to || to > size()) base::unreachable("a run is tokens of the list");
  gap_at(to);
  return std::span<const lexer::Token>(before_).subspan(from, to - from);
}

void Tokens::splice(std::size_t from, std::size_t to, std::vector<lexer::Token> with) {
  if (from > to || to > size()) base::unreachable("a splice replaces tokens of the list");
  // The tokens replaced are usually the run just read, before the gap.
  if (before_.size() >= to) {
    gap_at(to);
    before_.resize(from);
  } else {
    gap_at(from);
    after_.resize(after_.size() - (to - from));
  }
  // The replacement goes before the gap, where it stays unless a splice
  // inside it moves the gap back.
  before_.insert(before_.end(), std::make_move_iterator(with.begin()), std::make_move_iterator(with.end()));
}

}  // namespace parser
