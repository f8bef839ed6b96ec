// The cursor of the parser, the two routines that make every parse error, and
// the count of nesting levels.
#include <algorithm>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "base/panic.h"
#include "base/utf8.h"
#include "frontend/lang/words.h"
#include "frontend/parser.h"

namespace parser {

using checker::kMaxDepth;

namespace {

constexpr std::string_view kExpectedIdentifierFound = "expected identifier, found {}";
constexpr std::string_view kExpectedStringFound = "expected string, found {}";
constexpr std::string_view kExpectedFound = "expected {}, found {}";
constexpr std::string_view kExpectedWord = "expected `{}`, found {}";
constexpr std::string_view kRetiredWordNamesNothing = "`{}` is a retired word and names nothing: {}";


}  // namespace








// Stays on the last token once it is reached, so reading past the end returns that token again and
// `pos` remains a valid index.
lexer::Tok Parser::advance() {
  lexer::Tok tok = model.tokens[pos].tok;
  if (pos + 1 < model.tokens.size()) ++pos;
  return tok;
}

// Clamps to the last token: with 10 tokens and `pos` at 8, `peek_at(5)` reads index 9. The list
// must not be empty, or `size() - 1` would wrap.
const lexer::Token& Parser::peek_at(std::size_t k) const {
  return model.tokens[std::min(pos + k, model.tokens.size() - 1)];
}


bool Parser::eat(const lexer::Tok& tok) {
  if (!(current().tok == tok)) return false;
  advance();
  return true;
}

// Accepts the language's own words too, since is_kw() matches ordinary Ident tokens by their text.
// On failure the cursor has not moved.
Parsed<std::string> Parser::ident() {
  if (!is(lexer::Tok::Ident)) return err(base::fmt(kExpectedIdentifierFound, lexer::display(current().tok)));
  return std::string(advance().name());
}

Parsed<std::string> Parser::string() {
  if (!is(lexer::Tok::Str)) return err(base::fmt(kExpectedStringFound, lexer::display(current().tok)));
  return std::string(advance().name());
}

Parsed<void> Parser::expect(const lexer::Tok& tok) {
  if (eat(tok)) return {};
  return err(base::fmt(kExpectedFound, lexer::display(tok), lexer::display(current().tok)));
}

bool Parser::is_kw(std::string_view word) const { return is(lexer::Tok::Ident) && current().tok.name() == word; }

bool Parser::eat_kw(std::string_view word) {
  if (!is_kw(word)) return false;
  advance();
  return true;
}

Parsed<void> Parser::expect_kw(std::string_view word) {
  if (eat_kw(word)) return {};
  return err(base::fmt(kExpectedWord, word, lexer::display(current().tok)));
}

// The retired test comes first because ident() would accept such a word; a token that is no
// identifier falls through to ident() for its error.
Parsed<std::string> Parser::name() {
  if (is(lexer::Tok::Ident))
    if (std::optional<std::string_view> message = lang::retired(current().tok.name()))
      return err(base::fmt(kRetiredWordNamesNothing, current().tok.name(), *message));
  return ident();
}


// Tests before counting, so a refusal leaves `depth`, `levels` and `peak` as they were.
Parsed<void> Parser::nest(Levels& levels, std::size_t at) {
  if (depth >= kMaxDepth) return model.too_deep(at);
  ++depth;
  ++levels.opened_;
  peak = std::max(peak, depth);
  return {};
}

// Takes the level before moving, so a refusal is placed at the opening token.
Parsed<void> Parser::open(Levels& levels) {
  TRY(nest(levels, pos));
  advance();
  return {};
}

// Counts in the caller's `lowest`, leaving `depth` alone, but raises the same `peak`: with both at
// 4, both become 5.
Parsed<void> Parser::push_down(std::size_t& lowest) {
  if (lowest >= kMaxDepth) return model.too_deep(pos);
  peak = std::max(peak, ++lowest);
  return {};
}

}  // namespace parser
