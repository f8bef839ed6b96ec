// Reads deployments of devices and pools in the front end's suites: whole
// programs through the program driver, and the declarations of a queue's
// body as its reader will hand them over (`in_queue`). Engines are records a
// setup makes by hand (`engine`), with the clauses a test gives them. The
// outcome is the program's pools, devices and engines as text, or the error
// rendered as the compile driver shows it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/ast_text.h"
#include "frontend/parser.h"
#include "frontend/parser_fixture.h"

namespace deployment_fixture {

using lexer::Tok;

// Declares an engine on `device` as its reader would: its record, and a step
// stage with `spec` appended to the program's stages. Its declaration is at
// token `at`.
inline void engine(parser::Parser& p, std::string name, std::string device, std::size_t at,
                   ast::StepSpec spec = {}, std::vector<checker::device::Capacity> caps = {}, bool family = false) {
  checker::device::EngineDecl e;
  e.name = name;
  e.device = std::move(device);
  e.caps = std::move(caps);
  e.at = at;
  e.stage = p.program.stages.size();
  p.model.engines.push_back(std::move(e));
  ast::StageDecl stage;
  stage.name = std::move(name);
  stage.kind = ast::StageKind::Step{std::move(spec)};
  stage.family = family;
  p.program.stages.push_back(std::move(stage));
}

// The index of the `nth` token (from 0) whose text is `word`.
inline std::size_t token(const parser::Parser& p, std::string_view word, std::size_t nth = 0) {
  for (std::size_t k = 0; k < p.model.tokens.size(); ++k)
    if (p.model.tokens[k].text == word && nth-- == 0) return k;
  ADD_FAILURE() << "no token " << word;
  return 0;
}

// `device NAME [N]`, named "Q.NAME" in the body of queue Q, then its body.
inline parser::Parsed<void> device(parser::Parser& p) {
  const std::size_t at = p.pos;
  parser::Parsed<std::string> name = p.ident();
  if (!name) return std::move(name).take_error();
  const std::optional<checker::QueueId> queue = p.model.reading.queue();
  std::string declared = queue ? base::fmt("{}.{}", p.model.queues[*queue].name, *name) : *name;
  checker::Scope scope = queue ? checker::Scope{checker::Scope::Kind::Queue, p.model.queues[*queue].name} : checker::Scope{};
  if (parser::Parsed<void> d = p.model.declare(std::move(scope), at, *name, checker::DeclKind::Device); !d) return d;
  parser::Parsed<std::optional<std::size_t>> count = p.array_count();
  if (!count) return std::move(count).take_error();
  return p.device_body(std::move(declared), count->value_or(1), count->has_value());
}

// `pool …`: read, its placement registered with the index it will have,
// appended to the program.
inline parser::Parsed<void> pool(parser::Parser& p) {
  parser::Parsed<checker::device::PlacedPool> read = p.pool();
  if (!read) return std::move(read).take_error();
  if (read->on)
    if (parser::Parsed<void> on = p.model.place_pool(p.program.pools.size(), read->pool.name, *read->on); !on) return on;
  p.program.pools.push_back(std::move(read->pool));
  return {};
}

// The `device` and `pool` declarations of `fn main() { … }` read as the
// body of the queue whose members the setup reads (which it declares), then the closing
// pass of placement. Queues are not read yet; this is what their reader
// will do with their devices and pools.
inline parser::Parsed<void> in_queue(parser::Parser& p) {
  for (std::string_view word : {"fn", "main"})
    if (parser::Parsed<void> w = p.expect_kw(word); !w) return w;
  for (Tok::Kind kind : {Tok::LParen, Tok::RParen, Tok::LBrace})
    if (parser::Parsed<void> k = p.expect(kind); !k) return k;
  while (!p.is(Tok::RBrace)) {
    parser::Parsed<void> declared = p.eat_kw("device") ? device(p)
                                    : p.eat_kw("pool") ? pool(p)
                                                       : parser::Parsed<void>(p.err("not a device or a pool"));
    if (!declared) return declared;
  }
  p.advance();
  if (parser::Parsed<void> end = p.expect(Tok::Eof); !end) return end;
  return parser_fixture::checked(p, [](checks::Checks& c) { return c.link_engines(); });
}

inline std::string text(const checker::device::DeviceDecl& d) {
  std::string out = base::fmt("(device {}", d.name);
  if (d.family) out += base::fmt("[{}]", d.count);
  for (const checker::Def& t : d.times) {
    std::string params, body, reads;
    for (const std::string& x : t.params) params += (params.empty() ? "" : " ") + x;
    for (const lexer::Token& x : t.body) {
      if (!body.empty()) body += ' ';
      body += x.text;
    }
    for (const std::string& x : t.reads) reads += " " + x;
    out += base::fmt(" (time {} ({}) = {} reads:{}{})", t.name, params, body, reads, t.draws ? " draws" : "");
  }
  for (const checker::device::Capacity& c : d.caps) out += base::fmt(" (cap {} {})", c.name, ast_text::text(c.expr));
  return out + ")";
}

// An engine's memory, and the clauses `waiting.count` is written into.
inline std::string text(const checker::device::EngineDecl& e, const ast::StepSpec& spec) {
  std::string out = base::fmt("(engine {} on {}", e.name, e.device);
  if (spec.memory) out += base::fmt(" memory={}", ast_text::text(*spec.memory));
  out += base::fmt(" budget={} cost={} chunk={}", ast_text::text(spec.budget), ast_text::text(spec.cost),
                   ast_text::text(spec.chunk));
  return out + ")";
}

// Everything the deployment declared, one declaration per line: the
// parser's devices and engines, the program's pools.
inline std::string declared(const parser::Parser& p, const ast::Program& program) {
  std::string out;
  const auto line = [&](const std::string& s) { out += (out.empty() ? "" : "\n") + s; };
  for (const checker::device::DeviceDecl& d : p.model.devices) line(text(d));
  for (const checker::device::EngineDecl& e : p.model.engines)
    line(text(e, *std::get<ast::StageKind::Step>(program.stages[e.stage].kind).spec));
  for (const ast::PoolDecl& pool : program.pools) line(ast_text::text(pool));
  return out;
}

// The outcome of the whole program `text` read by the program driver after
// `setup`.
template <class Setup>
std::string outcome(std::string_view text, Setup setup) {
  parser::Parser p = parser_fixture::over(text);
  const parser_fixture::Kept kept = parser_fixture::placed(setup, p);
  parser::Parsed<ast::Program> program = parser_fixture::read_settled(p);
  if (!program) return parser_fixture::rendered(text, program.error());
  return declared(p, *program);
}

// The outcome of `in_queue` over `text` after `setup`.
template <class Setup>
std::string queue_outcome(std::string_view text, Setup setup) {
  parser::Parser p = parser_fixture::over(text);
  const parser_fixture::Kept kept = parser_fixture::placed(setup, p);
  if (parser::Parsed<void> read = in_queue(p); !read) return parser_fixture::rendered(text, read.error());
  return declared(p, p.program);
}

inline std::string outcome(std::string_view text) {
  return outcome(text, [](parser::Parser&) {});
}

}  // namespace deployment_fixture
