#include "frontend/parser/tokens.h"

#include <utility>

#include "base/panic.h"

namespace parser {

Tokens::Tokens(std::vector<lexer::Token> list) : before_(std::move(list)) {}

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

void Tokens::splice(std::size_t from, std::size_t to, std::vector<lexer::Token> with) {
  if (from > to || to > size()) base::unreachable("a splice replaces tokens of the list");
  gap_at(from);
  after_.resize(after_.size() - (to - from));
  for (auto t = with.rbegin(); t != with.rend(); ++t) after_.push_back(std::move(*t));
}

}  // namespace parser
