// Reads deployments with engines in the front end's suites: `device`, `pool`,
// `engine NAME on DEVICE { … }` and `server { … }` inside `fn main() { … }`,
// handed to the parser's readers the way the program driver hands them, then
// the closing passes that engines take part in (`check_engine_runs`,
// `link_engines`). The outcome is every engine's clauses and the server as
// text without source positions, or the error rendered as the compile driver
// shows it.
#pragma once

#include <regex>
#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/ast_text.h"
#include "frontend/deployment_fixture.h"
#include "frontend/parser.h"
#include "frontend/parser_fixture.h"

namespace engine_fixture {

using lexer::Tok;

// `engine NAME on DEVICE`, then its body.
inline parser::Parsed<void> engine(parser::Parser& p) {
  const std::size_t at = p.pos;
  const diagnostic::Span span = p.span();
  parser::Parsed<std::string> name = p.ident();
  if (!name) return std::move(name).take_error();
  if (parser::Parsed<void> d = p.declare_in(parser::Scope{}, at, *name, parser::DeclKind::Engine); !d) return d;
  if (parser::Parsed<void> on = p.expect_kw("on"); !on) return on;
  parser::Parsed<std::string> device = p.ident();
  if (!device) return std::move(device).take_error();
  const std::optional<std::size_t> d = p.device_named(*device);
  if (!d) return p.err("no such device");
  return p.engine_body(span, at, std::move(*name), *d);
}

inline parser::Parsed<void> server(parser::Parser& p) {
  const std::size_t at = p.pos;
  p.side = parser::Side::Server;
  parser::Parsed<std::vector<ast::Stmt>> body = p.block();
  p.side = parser::Side::None;
  if (!body) return std::move(body).take_error();
  p.server_body = parser::Block{at, std::move(*body)};
  return {};
}

inline parser::Parsed<void> main(parser::Parser& p) {
  for (std::string_view word : {"fn", "main"})
    if (parser::Parsed<void> w = p.expect_kw(word); !w) return w;
  for (Tok::Kind kind : {Tok::LParen, Tok::RParen, Tok::LBrace})
    if (parser::Parsed<void> k = p.expect(kind); !k) return k;
  while (!p.is(Tok::RBrace)) {
    parser::Parsed<void> declared = p.eat_kw("device")   ? deployment_fixture::device(p)
                                    : p.eat_kw("pool")   ? deployment_fixture::pool(p)
                                    : p.eat_kw("engine") ? engine(p)
                                    : p.is_kw("server")  ? (p.advance(), server(p))
                                                         : parser::Parsed<void>(p.err("not a declaration"));
    if (!declared) return declared;
  }
  p.advance();
  if (parser::Parsed<void> end = p.expect(Tok::Eof); !end) return end;
  if (parser::Parsed<void> runs = p.check_engine_runs(); !runs) return runs;
  return p.link_engines();
}

inline std::string unlocated(std::string text) { return std::regex_replace(text, std::regex("@[0-9]+:[0-9]+"), ""); }

// Every engine as `NAME: (step …)`, then `server: {…}` when there is one.
inline std::string declared(const parser::Parser& p) {
  std::string out;
  const auto line = [&](const std::string& s) { out += (out.empty() ? "" : "\n") + s; };
  for (const ast::StageDecl& s : p.program.stages)
    if (const auto* step = std::get_if<ast::StageKind::Step>(&s.kind))
      line(base::fmt("{}: {}", s.name, ast_text::text(*step->spec)));
  if (p.server_body) line("server: " + ast_text::text(p.server_body->stmts));
  return unlocated(std::move(out));
}

// The outcome of reading `text` as a program.
inline std::string program(std::string_view text) {
  parser::Parser p = parser_fixture::over(text);
  if (parser::Parsed<void> read = main(p); !read) return parser_fixture::rendered(text, read.error());
  return declared(p);
}

}  // namespace engine_fixture
