// Drives the parser in the front end's suites: a parser over a text, one
// routine called on it, and its outcome as text (the tree, or the error
// rendered as the compile driver shows it).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frontend/ast_text.h"
#include "frontend/parser.h"

namespace parser_fixture {

// The tokens of the text, which must lex (a lexer error fails the test and
// gives no token but the `Eof`).
inline std::vector<lexer::Token> lexed(std::string_view text) {
  auto tokens = lexer::lex(text);
  if (!tokens) {
    ADD_FAILURE() << "the text does not lex: " << tokens.error().message;
    return {lexer::Token{}};
  }
  return std::move(*tokens);
}

// The tokens of the text without the `Eof`: a run of a definition's body.
inline std::vector<lexer::Token> run_of(std::string_view text) {
  std::vector<lexer::Token> tokens = lexed(text);
  tokens.pop_back();
  return tokens;
}

// A parser over the text.
inline parser::Parser over(std::string_view text) { return parser::Parser(lexed(text)); }

// The error as a single text compiles show it: at its line and column with
// one caret, or bare without a position.
inline std::string rendered(std::string_view text, const parser::ParseError& e) {
  if (e.line == 0) return e.message;
  return diagnostic::Span{e.line, e.col, 1}.render(text, e.message);
}

// The outcome of `routine(parser)` over `text`, after `setup(parser)`: the
// tree as `ast_text` writes it when the routine succeeds and the whole text
// was read, else the error rendered.
template <class Setup, class Routine>
std::string outcome(std::string_view text, Setup setup, Routine routine) {
  parser::Parser p = over(text);
  setup(p);
  auto result = routine(p);
  if (!result) return rendered(text, result.error());
  if (parser::Parsed<void> end = p.expect(lexer::Tok::Eof); !end) return rendered(text, end.error());
  return ast_text::text(*result);
}

// A block of statements read with `Parser::block` after `setup` (which sets
// the body being read: the side, the queue entry, …).
template <class Setup>
std::string statements(std::string_view text, Setup setup) {
  return outcome(text, setup, [](parser::Parser& p) { return p.block(); });
}

// The token list of `text` with every identifier `Unread` turned into the
// token a `def` use splices (no text lexes to it).
inline parser::Parser with_unread(std::string_view text) {
  std::vector<lexer::Token> tokens = lexed(text);
  for (lexer::Token& t : tokens)
    if (t.tok.kind == lexer::Tok::Ident && t.tok.name == "Unread") t.tok = lexer::Tok{lexer::Tok::Unread, "", 0};
  return parser::Parser(std::move(tokens));
}

// A declared queue as its reader records it: its name, own pools and roles.
inline queue::QueueDecl queue_named(std::string name, std::vector<std::string> pools = {},
                                    std::vector<std::string> roles = {}) {
  queue::QueueDecl q;
  q.name = std::move(name);
  q.pools = std::move(pools);
  q.roles = std::move(roles);
  return q;
}

// One expression read with `Parser::expr`.
inline std::string expression(std::string_view text) {
  return outcome(text, [](parser::Parser&) {}, [](parser::Parser& p) { return p.expr(); });
}

}  // namespace parser_fixture
