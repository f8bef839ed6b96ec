// Reads programs with engines in the front end's suites, through the program
// driver: the outcome is every engine's clauses and the server as text
// without source positions, or the error rendered as the compile driver shows
// it.
#pragma once

#include <regex>
#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/ast_text.h"
#include "frontend/parser.h"
#include "frontend/parser_fixture.h"

namespace engine_fixture {


inline std::string unlocated(std::string text) { return std::regex_replace(text, std::regex("@[0-9]+:[0-9]+"), ""); }

// Every engine of the program as `NAME: (step …)`, then `server: {…}` when
// it has one.
inline std::string declared(const ast::Program& program) {
  std::string out;
  const auto line = [&](const std::string& s) { out += (out.empty() ? "" : "\n") + s; };
  for (const ast::StageDecl& s : program.stages)
    if (const auto* step = std::get_if<ast::StageKind::Step>(&s.kind))
      line(base::fmt("{}: {}", s.name, ast_text::text(*step->spec)));
  if (!program.server.empty()) line("server: " + ast_text::text(program.server));
  return unlocated(std::move(out));
}

// The outcome of reading `text` as a program after `setup` (which may
// declare what the grammar read so far cannot, such as queues), with a
// workload that sends to its server.
template <class Setup>
std::string program(std::string_view text, Setup setup) {
  parser::Parser p = parser_fixture::served(text);
  setup(p);
  parser::Parsed<ast::Program> read = parser_fixture::read_settled(p);
  if (!read) return parser_fixture::rendered(text, read.error());
  return declared(*read);
}

inline std::string program(std::string_view text) {
  return program(text, [](parser::Parser&) {});
}

// The failure of reading `text` as a program, as "L:C: message", or "read"
// when it reads.
template <class Setup>
std::string failure(std::string_view text, Setup setup) {
  parser::Parser p = parser_fixture::served(text);
  setup(p);
  if (parser::Parsed<ast::Program> read = parser_fixture::read_settled(p); !read) return checker::display(read.error());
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
