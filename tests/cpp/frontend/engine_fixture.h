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

// The outcome of reading `text` as a program after `setup` (which may
// declare what the grammar read so far cannot, such as queues).
template <class Setup>
std::string program(std::string_view text, Setup setup) {
  parser::Parser p = parser_fixture::over(text);
  setup(p);
  if (parser::Parsed<void> read = main(p); !read) return parser_fixture::rendered(text, read.error());
  return declared(p);
}

inline std::string program(std::string_view text) {
  return program(text, [](parser::Parser&) {});
}

// The failure of reading `text` as a program, as "L:C: message", or "read"
// when it reads.
template <class Setup>
std::string failure(std::string_view text, Setup setup) {
  parser::Parser p = parser_fixture::over(text);
  setup(p);
  if (parser::Parsed<void> read = main(p); !read) return parser::display(read.error());
  return "read";
}

inline std::string failure(std::string_view text) {
  return failure(text, [](parser::Parser&) {});
}

// A device `gpu` with a KV capacity and a time resource, then the
// declarations, inside `fn main()`.
inline std::string on_gpu(std::string_view declarations) {
  return "fn main() {\n  device gpu { kv cap 64; step_time (n) = 0.004 + 0.00002 * n; }\n" +
         std::string(declarations) + "\n}\n";
}

// An engine `e` on `gpu` whose clauses stand on line 4 from column 5, its KV
// pool, and `more` declarations.
inline std::string engine_with(std::string_view clauses, std::string_view more = "") {
  return on_gpu("  engine e on gpu {\n    " + std::string(clauses) + "\n  }\n  pool kv on e.gpu { block 16; }\n  " +
                std::string(more));
}

// The clauses of a complete engine.
inline constexpr std::string_view kComplete = "tokens cap 8; scheduler { advance running; } worker { forward (1); }";

// Where the `nth` (from 0) `needle` of the clauses stands, as "4:C".
inline std::string at(std::string_view clauses, std::string_view needle, std::size_t nth = 0) {
  std::size_t k = clauses.find(needle);
  while (nth-- > 0 && k != std::string_view::npos) k = clauses.find(needle, k + 1);
  EXPECT_NE(k, std::string_view::npos) << needle;
  return base::fmt("4:{}", k + 5);
}

// The clauses of a complete engine around the scheduler's statements.
inline std::string scheduled(std::string_view statements) {
  return "tokens cap 8; worker { forward (1); } scheduler { " + std::string(statements) + " }";
}

// Where the scheduler's `{` stands in `scheduled(…)`.
inline std::string scheduler_brace() { return at(scheduled(""), "{ ", 1); }

// A refusal: the clauses, the token it stands at (the `nth` `needle`), and
// the message.
struct Refusal {
  std::string clauses;
  std::string needle;
  std::size_t nth = 0;
  std::string message;
};

template <class Setup>
void expect_refused(const Refusal& r, Setup setup) {
  EXPECT_EQ(failure(engine_with(r.clauses), setup), at(r.clauses, r.needle, r.nth) + ": " + r.message) << r.clauses;
}

inline void expect_refused(const Refusal& r) {
  expect_refused(r, [](parser::Parser&) {});
}

// A reading: the clauses and the engine `e` as it is read.
struct Reading {
  std::string clauses;
  std::string engine;
};

}  // namespace engine_fixture
