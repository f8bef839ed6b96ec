// Drives the parser in the front end's suites: a parser over a text, one
// routine called on it, and its outcome as text (the tree, or the error
// rendered as the compile driver shows it).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/format.h"
#include "frontend/ast_text.h"
#include "frontend/checks/checks.h"
#include "frontend/parser.h"

namespace parser_fixture {

// A copy of the text kept for the whole run: tokens view the text they were
// lexed from, which a test often builds in place, and a parser keeps its
// tokens, and views of them in the definitions it records, for as long as
// the test looks at them.
inline std::string_view kept(std::string_view text) {
  static std::deque<std::string> texts;
  return texts.emplace_back(text);
}

// The tokens of the text, which must lex (a lexer error fails the test and
// gives no token but the `Eof`).
inline std::vector<lexer::Token> lexed(std::string_view text) {
  auto tokens = lexer::lex(kept(text));
  if (!tokens) {
    ADD_FAILURE() << "the text does not lex: " << diagnostic::render(tokens.error());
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

// A checker's model over the tokens, for a test's parser to fill: a parser
// reaches a model it does not own, so the fixture keeps each one for the
// rest of the test that made it, and lets go of the earlier tests' models.
inline checker::Model& model_over(std::vector<lexer::Token> tokens) {
  static std::deque<checker::Model> models;
  static const testing::TestInfo* test = nullptr;
  if (const testing::TestInfo* now = testing::UnitTest::GetInstance()->current_test_info(); now != test) {
    models.clear();
    test = now;
  }
  return models.emplace_back(std::move(tokens));
}

// A parser over the tokens, or over the text.
inline parser::Parser over_tokens(std::vector<lexer::Token> tokens) {
  return parser::Parser(model_over(std::move(tokens)));
}
inline parser::Parser over(std::string_view text) { return over_tokens(lexed(text)); }

// `pass` run by the checks after parsing over the checker's model and the
// tree the parser built, which go back to the parser afterwards for the test
// to look at.
template <class Pass>
parser::Parsed<void> checked(parser::Parser& p, Pass pass) {
  checks::Checks c(std::move(p.model), std::move(p.program));
  parser::Parsed<void> done = pass(c);
  p.program = std::move(c.program);
  p.model = std::move(static_cast<checker::Model&>(c));
  return done;
}

// The whole text read, then the checks after parsing run: the program, and
// the state left in `p`.
inline parser::Parsed<ast::Program> read_settled(parser::Parser& p) {
  TRY(p.read_program());
  TRY(checked(p, [](checks::Checks& c) { return c.run(); }));
  return p.program;
}
inline parser::Parsed<ast::Program> read_settled(parser::Parser&& p) { return read_settled(p); }

// A parser over a deployment `text` joined, as the files of a program are,
// with a workload that sends 1 for each parameter of the text's server, when
// it declares one (a deployment alone may not). The workload's tokens stand after
// the text's last line and no name is prefixed, so positions and names in
// the text read as written.
inline parser::Parser served(std::string_view text) {
  std::vector<lexer::Token> tokens = lexed(text);
  const std::size_t lines =
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + (text.ends_with('\n') ? 0 : 1);
  std::string sends;
  bool server = false;
  std::size_t main_open = tokens.size() - 1;
  for (std::size_t k = 0; k + 1 < tokens.size(); ++k) {
    tokens[k].line = std::min<std::size_t>(tokens[k].line, lines);
    const lexer::Tok& tok = tokens[k].tok;
    if (tok.kind == lexer::Tok::Ident && tok.name() == "main" && main_open == tokens.size() - 1) main_open = k + 3;
    if (tok.kind != lexer::Tok::Ident || tok.name() != "server") continue;
    server = true;
    if (tokens[k + 1].tok.kind != lexer::Tok::LParen) continue;
    for (std::size_t j = k + 2; j < tokens.size() && tokens[j].tok.kind != lexer::Tok::RParen; ++j)
      if (tokens[j].tok.kind == lexer::Tok::Ident && tokens[j].tok.name() != "hidden")
        sends += base::fmt("{}{}: 1", sends.empty() ? "" : ", ", tokens[j].tok.name());
  }
  tokens.back().line = lines;
  if (!server) return over_tokens(std::move(tokens));
  std::vector<lexer::Token> workload = lexed(sends.empty() ? "workload { }" : "workload { send (" + sends + "); }");
  workload.pop_back();
  for (lexer::Token& t : workload) t.line += lines;
  // Before the `}` that closes `fn main`, or the `Eof`.
  std::size_t close = main_open, depth = 0;
  for (; close + 1 < tokens.size(); ++close) {
    if (tokens[close].tok.kind == lexer::Tok::LBrace) ++depth;
    if (tokens[close].tok.kind == lexer::Tok::RBrace && --depth == 0) break;
  }
  tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(close), workload.begin(), workload.end());
  parser::Parser p = over_tokens(std::move(tokens));
  p.model.paired = checker::PairedFiles{lines};
  return p;
}

// The error as a single text compiles show it: at its line and column with
// one caret, or bare without a position.
inline std::string rendered(std::string_view text, const parser::ParseError& e) {
  return diagnostic::Sources(text).render(e);
}
// A parse failure written as its words and position.
struct Failure {
  std::string message;
  std::size_t line = 0;
  std::size_t col = 0;
};
inline std::string rendered(std::string_view text, const Failure& f) {
  return rendered(text, diagnostic::parse_error(f.message, f.line, f.col));
}

// Where a test's parser reads: the scopes of its reading context a setup
// enters (`keep`), which stay open while the routine reads.
using Kept = std::vector<std::shared_ptr<void>>;
template <class Scope>
std::shared_ptr<void> keep(Scope scope) {
  return std::make_shared<Scope>(std::move(scope));
}
// What `setup(p)` kept, none for a setup that keeps nothing.
template <class Setup>
Kept placed(Setup& setup, parser::Parser& p) {
  if constexpr (std::is_void_v<std::invoke_result_t<Setup&, parser::Parser&>>) {
    setup(p);
    return {};
  } else {
    return setup(p);
  }
}

// The outcome of `routine(parser)` over `text`, after `setup(parser)`: the
// tree as `ast_text` writes it when the routine succeeds and the whole text
// was read, else the error rendered.
template <class Setup, class Routine>
std::string outcome(std::string_view text, Setup setup, Routine routine) {
  parser::Parser p = over(text);
  const auto kept = placed(setup, p);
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
    if (t.tok.kind == lexer::Tok::Ident && t.tok.name() == "Unread") t.tok = lexer::Tok{lexer::Tok::Unread, "", 0};
  return over_tokens(std::move(tokens));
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
