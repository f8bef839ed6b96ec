// Drives the linker in its suites: syntax trees of small programs built by
// hand (expressions parsed from text), the linker started over them, and
// outcomes written as text: a lowered expression as a short tree, an error as
// its message with its position.
//
// The programs are what the program reader would hand over for the text in
// each builder's comment; a suite states a program as a list of such calls so
// that it can move to program text as it stands.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/num.h"
#include "frontend/link/driver.h"
#include "frontend/link/linker.h"
#include "frontend/parser.h"
#include "frontend/syntax.h"
#include "frontend/parser_fixture.h"

namespace link_fixture {

// The expression the parser reads from the text (which must parse).
inline ast::Expr parsed(std::string_view text) {
  parser::Parsed<ast::Expr> e = parser::parse_expr(text);
  if (!e) {
    ADD_FAILURE() << text << ": " << checker::display(e.error());
    return ast::Expr{};
  }
  return std::move(*e);
}

inline diagnostic::Span span(std::size_t line, std::size_t col, std::size_t len) { return {line, col, len}; }

// A program that declares `fn main()` and nothing else yet.
inline ast::Program program() {
  ast::Program p;
  p.has_main = true;
  return p;
}

// `let NAME = TEXT;`, its name declared at `at` when given.
inline void let(ast::Program& p, std::string name, std::string_view text,
                std::optional<diagnostic::Span> at = std::nullopt) {
  if (at) p.definitions.push_back(ast::Definition{name, *at});
  p.lets.push_back(ast::NamedExpr{std::move(name), parsed(text)});
}

// `let NAME = args.number("NAME", TEXT);`
inline void input(ast::Program& p, std::string name, std::string_view text) {
  p.args.push_back(ast::ProgramArg{name, p.lets.size()});
  let(p, std::move(name), text);
}

// `pool NAME[COUNT] { cap 100; block BLOCK; }`: a family when `family`,
// even of one member.
inline void pool(ast::Program& p, std::string name, std::size_t count = 1, bool family = false,
                 std::optional<diagnostic::Span> at = std::nullopt, std::optional<std::string> block = std::nullopt) {
  ast::PoolDecl d;
  d.span = at;
  d.name = std::move(name);
  d.count = count;
  d.family = family || count > 1;
  d.cap = ast::Expr::Num{100};
  if (block) d.block = parsed(*block);
  p.pools.push_back(std::move(d));
}

// `stage NAME[COUNT] { serve fifo; }`
inline void stage(ast::Program& p, std::string name, std::size_t count = 1, bool family = false,
                  std::optional<diagnostic::Span> at = std::nullopt) {
  p.stages.push_back(ast::StageDecl{at, std::move(name), ast::StageKind::Fifo{ast::Expr::Num{1}}, count,
                                    family || count > 1});
}

// The clauses of `engine NAME on gpu { tokens cap 8192; scheduler {
// advance running; admit waiting; each at most (inf); } worker { forward
// (1); } }`, to which a test adds the clauses it looks at.
inline ast::StepSpec step() {
  ast::StepSpec spec;
  spec.budget = parsed("8192");
  spec.cost = parsed("1");
  spec.chunk = parsed("inf");
  return spec;
}

// An engine `NAME[COUNT]` with its clauses, a family when `family` (even of
// one member), declared at `at`.
inline void engine(ast::Program& p, std::string name, ast::StepSpec spec, std::size_t count = 1, bool family = false,
                   std::optional<diagnostic::Span> at = std::nullopt) {
  p.stages.push_back(
      ast::StageDecl{at, std::move(name), ast::StageKind::Step{std::move(spec)}, count, family || count > 1});
}

// An engine `NAME[COUNT]` with `state REG = TEXT;` registers.
inline void engine(ast::Program& p, std::string name, std::size_t count,
                   const std::vector<std::pair<std::string, std::string>>& registers) {
  ast::StepSpec spec = step();
  for (const auto& [reg, text] : registers) spec.state.push_back(ast::NamedExpr{reg, parsed(text)});
  engine(p, std::move(name), std::move(spec), count);
}

// A block written as text (which must parse), read as a body of `side`.
inline std::vector<ast::Stmt> block_of(std::string_view text, checker::Side side) {
  parser::Parser p = parser_fixture::over(text);
  const auto on = p.model.reading.on_side(side);
  p.model.use_share = true;  // as after `use "std/share";`
  parser::Parsed<std::vector<ast::Stmt>> body = p.block();
  if (!body) {
    ADD_FAILURE() << parser_fixture::rendered(text, body.error());
    return {};
  }
  return std::move(*body);
}

// The pools of a deployment written as text (which must parse).
inline std::vector<ast::PoolDecl> pools_of(std::string_view text) {
  parser::Parsed<ast::Program> program = syntax::parse_with(text, {}, {});
  if (!program) {
    ADD_FAILURE() << parser_fixture::rendered(text, program.error());
    return {};
  }
  return std::move(program->pools);
}

// The statements of a session's block written as text.
inline std::vector<ast::Stmt> session_block(std::string_view text) { return block_of(text, checker::Side::Session); }

// `set NAME = TEXT;`
inline ast::Stmt set(std::string name, std::string_view text) { return ast::Stmt::Set{std::move(name), parsed(text)}; }

// A program whose session sets each name, in order.
inline void session_sets(ast::Program& p, const std::vector<std::string>& names) {
  for (const std::string& n : names) p.session.push_back(set(n, "1"));
}

// A position as "@L:C.len".
inline std::string position(const std::optional<diagnostic::Span>& s) {
  return s ? base::fmt(" @{}:{}.{}", s->line, s->col, s->len) : "";
}

inline std::string shown(const lang::LinkError& e) { return diagnostic::words(e.message) + position(e.span); }

// A lowered expression as a short tree: numbers in the standard display,
// `a3` the attribute in slot 3, `r0` register 0, `$now` a context variable,
// `o1` observation 1, `P{b,n}` a pool family at base b with n members
// (`S{…}` a stage), `[i]` its index, `(op …)` operators and calls.
std::string text(const ir::CExpr& e);

inline std::string text(const ir::CRef& r, std::string_view kind) {
  std::string out = base::fmt("{}{{},{}}", kind, r.base, r.count);
  if (r.index) out += base::fmt("[{}]", text(*r.index));
  return out;
}

inline std::string text(const ir::CostTarget& t) {
  if (const auto* p = std::get_if<ir::CostTarget::Pool>(&t)) return base::fmt("P{{},{}}", p->base, p->count);
  if (const auto* s = std::get_if<ir::CostTarget::Stage>(&t)) return base::fmt("S{{},{}}", s->base, s->count);
  std::string out;
  for (const ir::CostTarget& m : std::get<ir::CostTarget::Joint>(t).members) {
    if (!out.empty()) out += '+';
    out += text(m);
  }
  return out;
}

inline std::string text(const ir::CExpr& e) {
  return std::visit(
      [](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        using E = ir::CExpr;
        if constexpr (std::is_same_v<T, E::Num>) {
          return base::show_number(n.value);
        } else if constexpr (std::is_same_v<T, E::Attr>) {
          return base::fmt("a{}", n.slot);
        } else if constexpr (std::is_same_v<T, E::Reg>) {
          return base::fmt("r{}", n.reg);
        } else if constexpr (std::is_same_v<T, E::Ctx>) {
          return base::fmt("${}", ir::name(n.var));
        } else if constexpr (std::is_same_v<T, E::Agg>) {
          return base::fmt("({} o{})", ir::name(n.agg), n.observation);
        } else if constexpr (std::is_same_v<T, E::Sample>) {
          std::string out = base::fmt("(~{}", ir::name(n.dist));
          for (const E& p : n.params) out += base::fmt(" {}", text(p));
          out += ')';
          return out;
        } else if constexpr (std::is_same_v<T, E::Call>) {
          std::string out = base::fmt("({}", ir::name(n.fun));
          for (const ir::CArg& a : n.args) {
            if (const auto* x = std::get_if<ir::CArg::Expr>(&a)) out += base::fmt(" {}", text(x->expr));
            else if (const auto* p = std::get_if<ir::CArg::Pool>(&a)) out += base::fmt(" {}", text(p->ref, "P"));
            else out += base::fmt(" {}", text(std::get<ir::CArg::Stage>(a).ref, "S"));
          }
          out += ')';
          return out;
        } else if constexpr (std::is_same_v<T, E::Cost>) {
          return base::fmt("(cost {} {})", text(n.target), text(*n.inner));
        } else if constexpr (std::is_same_v<T, E::Unary>) {
          return base::fmt("({} {})", ir::symbol(n.op), text(*n.operand));
        } else if constexpr (std::is_same_v<T, E::Binary>) {
          return base::fmt("({} {} {})", ir::symbol(n.op), text(*n.left), text(*n.right));
        } else {
          static_assert(std::is_same_v<T, E::Cond>);
          return base::fmt("(? {} {} {})", text(*n.test), text(*n.then), text(*n.otherwise));
        }
      },
      static_cast<const ir::CExpr::Base&>(e));
}

// The outcome of a step: its value written by `write`, or the error shown.
template <class T, class Write>
std::string outcome(const lang::Folding<T>& r, Write write) {
  if (!r) return shown(r.error());
  return write(*r);
}

inline std::string outcome(const lang::Folding<ir::CExpr>& r) {
  return outcome(r, [](const ir::CExpr& e) { return text(e); });
}
inline std::string outcome(const lang::Folding<double>& r) {
  return outcome(r, [](double v) { return base::show_number(v); });
}
inline std::string outcome(const lang::Folding<void>& r) { return r ? "ok" : shown(r.error()); }

// A lowered statement as one line: `set a9 = 1`, `hold P{0,1} 4 -> b3`,
// `run S{0,1} 2`, `if a9 -> b4 else b5`, … (expressions as `text` writes
// them, block indices as `bN`).
inline std::string text(const ir::CStmt& s) {
  using C = ir::CStmt;
  const auto pool = [](const ir::CRef& r) { return text(r, "P"); };
  const auto stage = [](const ir::CRef& r) { return text(r, "S"); };
  if (std::holds_alternative<C::Turn>(s)) return "turn";
  if (const auto* n = std::get_if<C::Set>(&s)) return base::fmt("set a{} = {}", n->slot, text(n->value));
  if (const auto* n = std::get_if<C::Observe>(&s)) return base::fmt("observe o{} = {}", n->observation, text(n->value));
  if (const auto* n = std::get_if<C::Hold>(&s)) {
    std::string out = "hold";
    for (const ir::Taking& t : n->pools) {
      out += base::fmt(" {} {}", pool(t.pool), text(t.units));
      if (t.reserve) out += base::fmt(" reserve {}", text(*t.reserve));
    }
    if (n->reuse) out += base::fmt(" reuse {}", text(*n->reuse));
    if (n->cache) out += base::fmt(" cache {}", text(*n->cache));
    if (n->prefix)
      for (const ir::Segment& seg : *n->prefix) out += base::fmt(" prefix ({} {})", text(seg.key), text(seg.length));
    out += base::fmt(" -> b{}", n->body);
    if (n->lease) out += base::fmt(" lease {} {}", pool(n->lease->pool), text(n->lease->duration));
    return out;
  }
  if (const auto* n = std::get_if<C::Grow>(&s)) return base::fmt("grow {} {}", pool(n->pool), text(n->amount));
  if (const auto* n = std::get_if<C::Shrink>(&s)) return base::fmt("shrink {} {}", pool(n->pool), text(n->amount));
  if (const auto* n = std::get_if<C::Load>(&s)) return base::fmt("load {} {}", pool(n->pool), text(n->amount));
  if (const auto* n = std::get_if<C::Drop>(&s)) return base::fmt("drop {}", pool(n->pool));
  if (const auto* n = std::get_if<C::Release>(&s)) return base::fmt("release {}", pool(n->pool));
  if (const auto* n = std::get_if<C::Run>(&s)) {
    std::string out = base::fmt("run {}", stage(n->stage));
    for (const ir::CRef& r : n->also) out += base::fmt(", {}", stage(r));
    if (n->mode == ir::RunMode::Prefill) out += " prefill";
    if (n->mode == ir::RunMode::Decode) out += " decode";
    out += base::fmt(" {}", text(n->work));
    if (n->growing) out += base::fmt(" growing {}", pool(*n->growing));
    if (n->share) out += *n->share == ir::Share::MaxMin ? " maxmin" : " bottleneck";
    if (n->latency) out += base::fmt(" latency {}", text(*n->latency));
    if (n->poster) out += base::fmt(" poster {}", *n->poster);
    return out;
  }
  if (const auto* n = std::get_if<C::Branch>(&s))
    return base::fmt("if {} -> b{} else b{}", text(n->guard), n->then_block, n->else_block);
  if (const auto* n = std::get_if<C::Loop>(&s)) return base::fmt("loop -> b{}", n->body);
  if (const auto* n = std::get_if<C::While>(&s)) return base::fmt("while {} -> b{}", text(n->guard), n->body);
  if (const auto* n = std::get_if<C::Choose>(&s)) {
    std::string out = base::fmt("choose a{} in {}", n->var, text(n->count));
    for (const ir::CExpr& k : n->key) out += base::fmt(" by {}", text(k));
    return out;
  }
  if (std::holds_alternative<C::End>(s)) return "end";
  if (const auto* n = std::get_if<C::Fork>(&s)) return base::fmt("fork -> b{}", n->body);
  if (std::holds_alternative<C::Join>(s)) return "join";
  const auto& n = std::get<C::Request>(s);
  return base::fmt("request {} {} {}", stage(n.stage), text(n.input), text(n.output));
}

inline std::string list_text(const ir::Exprs& list) {
  std::string out = "(";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ' ';
    out += text(list[i]);
  }
  return out + ")";
}

inline std::string text(const ir::CServe& s) {
  if (const auto* by = std::get_if<ir::CServe::By>(&s)) return list_text(by->keys);
  return "exclusive";
}

// A scheduler body: `{serve only X by (K…); admit only X gate Y; if C {…}
// else {…}; set r0 = V}`.
inline std::string text(const std::vector<ir::CIter>& body) {
  std::string out = "{";
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (i > 0) out += "; ";
    const ir::CIter& s = body[i];
    if (const auto* n = std::get_if<ir::CIter::Serve>(&s)) {
      out += "serve";
      if (n->only) out += " only " + text(*n->only);
      if (n->by) out += " by " + list_text(*n->by);
    } else if (const auto* n = std::get_if<ir::CIter::Admit>(&s)) {
      out += "admit";
      if (n->only) out += " only " + text(*n->only);
      if (n->gate) out += " gate " + text(*n->gate);
    } else if (const auto* n = std::get_if<ir::CIter::Branch>(&s)) {
      out += base::fmt("if {} {} else {}", text(n->test), text(n->then), text(n->otherwise));
    } else {
      const auto& set = std::get<ir::CIter::Set>(s);
      out += base::fmt("set r{} = {}", set.reg, text(set.value));
    }
  }
  return out + "}";
}

// An engine's step on one line, each clause it has in the IR's order:
// `budget B cost C chunk K granule G serve (…) memory M iteration {…}
// request {…} connector {…}`; slots as `a9` (attributes) and `o0`
// (observations), hook blocks as `bN`.
inline std::string text(const ir::CStep& s) {
  std::string out = base::fmt("budget {} cost {} chunk {}", text(s.budget), text(s.cost), text(s.chunk));
  if (s.granule) out += " granule " + text(*s.granule);
  out += " serve " + text(s.serve);
  if (s.memory) out += base::fmt(" memory {}", *s.memory);
  if (s.iteration) out += " iteration " + text(*s.iteration);
  if (s.request) {
    const ir::CRequest& r = *s.request;
    out += " request {taking";
    for (const ir::Taking& t : r.pools) {
      out += base::fmt(" {} {}", text(t.pool, "P"), text(t.units));
      if (t.reserve) out += " reserve " + text(*t.reserve);
    }
    if (r.prefix)
      for (const ir::Segment& seg : *r.prefix) out += base::fmt("; prefix ({} {})", text(seg.key), text(seg.length));
    if (r.reuse) out += "; reuse " + text(*r.reuse);
    if (r.cache) out += "; cache " + text(*r.cache);
    const ir::RequestRecords& c = r.records;
    out += base::fmt("; records o{} o{} a{} a{} a{} a{}}", c.reused, c.prefill, c.admitted, c.first, c.last_reused,
                     c.last_prefill);
  }
  if (s.connector) {
    const ir::CConnector& c = *s.connector;
    out += " connector {";
    if (c.load) out += base::fmt("load {} -> b{}; ", text(c.load->amount), c.load->block);
    if (c.save) out += base::fmt("save {} -> b{}; ", text(c.save->amount), c.save->block);
    out += base::fmt("loaded a{} saved a{} load_done a{}", c.loaded, c.saved, c.load_done);
    if (c.from) out += base::fmt(" from a{}", *c.from);
    out += base::fmt(" record o{}}", c.record);
  }
  return out;
}

// Every block of a program, one line each: its statements joined by "; ",
// those of the server side marked `S:`.
inline std::vector<std::string> blocks_text(const std::vector<ir::Block>& blocks,
                                            const std::vector<ir::Sides>& sides) {
  std::vector<std::string> out;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    std::string line;
    for (std::size_t i = 0; i < blocks[b].size(); ++i) {
      if (i > 0) line += "; ";
      if (b < sides.size() && i < sides[b].size() && sides[b][i] == ir::Side::Server) line += "S:";
      line += text(blocks[b][i]);
    }
    out.push_back(line);
  }
  return out;
}

inline std::vector<std::string> blocks_text(const ir::Program& p) { return blocks_text(p.blocks, p.sides); }

// Settings with a horizon, which every link needs.
inline lang::Overrides horizon(double h = 100) {
  lang::Overrides o;
  o.horizon = h;
  return o;
}

// The program linked, or the error shown.
inline lang::Folding<linker::Linked> linked(const ast::Program& p, const lang::Overrides& o = horizon()) {
  return linker::link_located(p, o);
}

inline std::string link_error(const ast::Program& p, const lang::Overrides& o = horizon()) {
  lang::Folding<linker::Linked> l = linked(p, o);
  return l ? "ok" : shown(l.error());
}

// The linker started over the program (which must outlive it), or the
// error of the pass that failed.
inline lang::Folding<linker::Linker> started(const ast::Program& p, const lang::Overrides& o = {}) {
  return linker::Linker::start(p, o);
}

// The text parsed and lowered by a linker started over the program, or the
// error of starting or of lowering.
inline std::string lowered(const ast::Program& p, std::string_view text_in) {
  lang::Folding<linker::Linker> l = started(p);
  if (!l) return "start: " + shown(l.error());
  return outcome(l->expr(parsed(text_in)));
}

}  // namespace link_fixture
