// Syntax trees as short text for the front end's suites, so that a table can
// state the tree a text parses to on one line:
//   numbers as the standard display, names as written, `e@L:C` for a located
//   node, `(op a b)` for operators (`(- x)` negation, `(! x)`), `(? c a b)`,
//   `(f args…)` for calls with `&P`, `&P[i]` and `&P@L:C` for references,
//   `(~d args…)` for draws, `(sum i count body)`, `(unread (args…) e)`;
//   statement lists as `{s1 s2 …}`, each statement as `(word parts…)` or its
//   bare word (`turn`, `server`, `end`, `join`): `(set x e)`,
//   `(declare Size n)`, `(run &S &T prefill w share=maxmin latency=e
//   growing=&G)`, `(if c {…} {…})`, `(call &Q verb (args…) from=&R
//   to=(&P n))`, `(hold (&P u reserve r) prefix(k:l) reuse(e) {…} cache(c)
//   lease(&L d))`;
//   a pool as `(pool kv@L:C[4] cap=e …)` with the clauses it sets: `block=`,
//   `evict=(k…)`, `queue=(k…)`, `every=`, `preempt=(by k… tail)`,
//   `preempt=(leases (k…) every=e suspend=(k…))`, `spill=(&to &via w c)`,
//   `admit=&e`, `reserve`;
//   an engine's clauses as `(step budget=e cost=e chunk=e serve=… schedule=…
//   …)` with what it has of `granule=`, `memory=`, `state=(r=e …)`,
//   `request=(taking (&P u reserve r) … reuse(e) prefix(k:l) cache(c))`,
//   `connector=(NAME l2 &stage &pool per_token=e load=e save=e)` or
//   `connector=(NAME kv load=e)`; a serve as `unordered`, `decode-first`,
//   `by(k…)` or `exclusive-prefill`; a schedule as `none`, `only(e)` or the
//   statements `{(advance only=e by=…) (admit only=e while=g) (if c {…}
//   {…}) (set r e)}`;
//   a program as one line per part it has (see `text(const ast::Program&)`).
#pragma once

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/format.h"
#include "base/num.h"
#include "frontend/ast.h"

namespace ast_text {

// Renders syntax trees as compact text by recursion: each overload of `text` prints one kind of
// node and calls the others for its parts. Expressions and references are the leaves, statements
// and statement lists call each other, and the program overload gathers declarations into lines.
// The functions only read the tree and return fresh strings, so they share no state and may be
// called in any order. Optional parts print nothing when absent, which keeps expected strings
// short, while lists inside a node mostly keep their brackets even when empty.
std::string text(const ast::Expr& e);
std::string text(const ast::Stmt& s);
std::string text(const std::vector<ast::Stmt>& list);
std::string text(const ast::PoolDecl& pool);
std::string text(const ast::IterStmt& s);

inline std::string position(const diagnostic::Span& s) { return base::fmt("@{}:{}", s.line, s.col); }

inline std::string text(const ast::Ref& r) {
  // The index comes before the position, as in `&P[i]@3:7`. A pool declaration puts them the other
  // way round, `kv@3:7[4]`, so the two forms can't share a helper as they stand.
  return base::fmt("&{}{}{}", r.name, r.index ? base::fmt("[{}]", text(*r.index)) : "",
                   r.span ? position(*r.span) : "");
}

inline std::string text(const ast::Arg& a) {
  if (const auto* r = std::get_if<ast::Ref>(&a)) return text(*r);
  return text(std::get<ast::Expr>(a));
}

// The items' texts, each after a blank.
template <class List>
std::string joined(const List& items) {
  std::string out;
  for (const auto& item : items) {
    out += ' ';
    // This call depends on the template's type, so it finds overloads declared above this point,
    // plus those in the namespaces of the item's own type, which is `ast` and not `ast_text`. An
    // item type whose `text` is first declared further down would therefore not compile here; add
    // a declaration at the top of the namespace.
    out += text(item);
  }
  return out;
}

inline std::string text(const ast::Expr& e) {
  // The visitor works on the variant that `Expr` has as its base, hence the cast in the last
  // argument. Each branch is chosen at compile time from the alternative's type, so a branch may
  // use fields that other alternatives lack.
  return std::visit(
      [](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ast::Expr::Located>) {
          // A location is a wrapper node, not a field, so its position follows the complete text
          // of what it wraps: a located sum reads `(+ a b)@2:5`, with the operands' own positions
          // inside the parentheses.
          return text(*n.inner) + position(n.span);
        } else if constexpr (std::is_same_v<T, ast::Expr::Num>) {
          return base::show_number(n.value);
        } else if constexpr (std::is_same_v<T, ast::Expr::Var>) {
          return n.name;
        } else if constexpr (std::is_same_v<T, ast::Expr::Sample>) {
          // `joined` begins with a blank when there are arguments and is empty otherwise, so the
          // format has no blank of its own: `(~d 1 2)` with arguments, `(~d)` without.
          return base::fmt("(~{}{})", n.dist, joined(n.args));
        } else if constexpr (std::is_same_v<T, ast::Expr::Call>) {
          return base::fmt("({}{})", n.name, joined(n.args));
        } else if constexpr (std::is_same_v<T, ast::Expr::Unary>) {
          return base::fmt("({} {})", ir::symbol(n.op), text(*n.operand));
        } else if constexpr (std::is_same_v<T, ast::Expr::Binary>) {
          return base::fmt("({} {} {})", ir::symbol(n.op), text(*n.left), text(*n.right));
        } else if constexpr (std::is_same_v<T, ast::Expr::Cond>) {
          return base::fmt("(? {} {} {})", text(*n.test), text(*n.then), text(*n.otherwise));
        } else if constexpr (std::is_same_v<T, ast::Expr::Over>) {
          return base::fmt("({} {} {} {})", ast::name(n.agg), n.index, text(*n.count), text(*n.body));
        } else {
          // A new alternative in the expression variant lands in this last branch and stops the
          // build here until it gets a branch of its own.
          static_assert(std::is_same_v<T, ast::Expr::Unread>);
          const std::string args = joined(n.args);
          // Drops the leading blank, so arguments `a` and `b` turn from ` a b` into `a b` and
          // print as `(unread (a b) e)`. The test for empty is needed because `substr(1)` on an
          // empty view throws; no arguments give `(unread () e)`.
          return base::fmt("(unread ({}) {})", std::string_view(args).substr(args.empty() ? 0 : 1), text(*n.inner));
        }
      },
      static_cast<const ast::Expr::Base&>(e));
}

inline std::string text(const std::vector<ast::Stmt>& list) {
  const std::string items = joined(list);
  // The outer braces are literal text and the inner pair is the placeholder, so two statements
  // give `{s1 s2}` and an empty list gives `{}`.
  return base::fmt("{{}}", std::string_view(items).substr(items.empty() ? 0 : 1));
}

inline std::string text(const ast::Stmt& s) {
  // Renders an optional part together with the blank before it, or nothing at all, so callers
  // append the result without a separator. The label carries its own ending: `latency=` with 3
  // gives ` latency=3`, and `reserve ` with r gives ` reserve r`.
  const auto optional = [](std::string_view label, const auto& part) -> std::string {
    if (!part) return "";
    return base::fmt(" {}{}", label, text(*part));
  };
  return ast::visit(
      [&](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        using S = ast::Stmt;
        if constexpr (std::is_same_v<T, S::Side>) {
          return n.open ? "(side open)" : "(side close)";
        } else if constexpr (std::is_same_v<T, S::Route>) {
          // Without a gateway the parentheses stay, which sets `(route)` apart from the bare-word
          // statements such as `turn`.
          return n.gateway ? base::fmt("(route {})", *n.gateway) : "(route)";
        } else if constexpr (std::is_same_v<T, S::Declare>) {
          return base::fmt("(declare {} {})", ast::name(n.type), n.name);
        } else if constexpr (std::is_same_v<T, S::Turn>) {
          return "turn";
        } else if constexpr (std::is_same_v<T, S::Server>) {
          return "server";
        } else if constexpr (std::is_same_v<T, S::Set>) {
          return base::fmt("(set {} {})", n.name, text(n.value));
        } else if constexpr (std::is_same_v<T, S::Observe>) {
          return base::fmt("(observe {} {})", n.name, text(n.value));
        } else if constexpr (std::is_same_v<T, S::Hold>) {
          // The parts are appended in a fixed order: pools, prefix, reuse, body, cache, lease.
          // Expected strings rely on it, and only the pools and the body are unconditional, so a
          // plain hold reads `(hold (&kv n) {…})`.
          std::string out = "(hold";
          for (const ast::Taking& t : n.pools)
            out += base::fmt(" ({} {}{})", text(t.pool), text(t.amount), optional("reserve ", t.reserve));
          // A prefix that is set but has no segments prints as ` prefix()`, so it stays distinct
          // from one that is absent.
          if (n.prefix) {
            std::string pairs;
            for (const ast::Segment& p : *n.prefix)
              pairs += base::fmt("{}{}:{}", pairs.empty() ? "" : " ", text(p.key), text(p.length));
            out += base::fmt(" prefix({})", pairs);
          }
          if (n.reuse) out += base::fmt(" reuse({})", text(*n.reuse));
          out += base::fmt(" {}", text(n.body));
          if (n.cache) out += base::fmt(" cache({})", text(*n.cache));
          if (n.lease) out += base::fmt(" lease({} {})", text(n.lease->pool), text(n.lease->duration));
          return out + ")";
        } else if constexpr (std::is_same_v<T, S::Grow>) {
          return base::fmt("(grow {} {})", text(n.pool), text(n.amount));
        } else if constexpr (std::is_same_v<T, S::Shrink>) {
          return base::fmt("(shrink {} {})", text(n.pool), text(n.amount));
        } else if constexpr (std::is_same_v<T, S::Load>) {
          return base::fmt("(load {} {})", text(n.pool), text(n.amount));
        } else if constexpr (std::is_same_v<T, S::Drop>) {
          return base::fmt("(drop {})", text(n.pool));
        } else if constexpr (std::is_same_v<T, S::Release>) {
          return base::fmt("(release {})", text(n.pool));
        } else if constexpr (std::is_same_v<T, S::Run>) {
          // Further stages follow the first directly, each with its own blank from `joined`:
          // stages S and T give `(run &S &T`, and the work comes after the mode.
          std::string out = base::fmt("(run {}{}", text(n.stage), joined(n.also));
          // A mode other than these two adds no word, so a run without `prefill` or `decode` in
          // its text has neither mode.
          if (n.mode == ir::RunMode::Prefill) out += " prefill";
          if (n.mode == ir::RunMode::Decode) out += " decode";
          out += base::fmt(" {}", text(n.work));
          // An unset share prints nothing, so a test can tell a share that was written from one
          // left to a default. Any set value other than `MaxMin` prints as `bottleneck`.
          if (n.share) out += n.share == ir::Share::MaxMin ? " share=maxmin" : " share=bottleneck";
          out += optional("latency=", n.latency) + optional("growing=", n.growing);
          if (n.poster) out += base::fmt(" poster={}", *n.poster);
          return out + ")";
        } else if constexpr (std::is_same_v<T, S::If>) {
          // Both branches are printed, so an empty else list shows as `{}`, as in `(if c {end}
          // {})`.
          return base::fmt("(if {} {} {})", text(n.test), text(n.then), text(n.otherwise));
        } else if constexpr (std::is_same_v<T, S::Loop>) {
          return base::fmt("(loop {})", text(n.body));
        } else if constexpr (std::is_same_v<T, S::While>) {
          return base::fmt("(while {} {})", text(n.test), text(n.body));
        } else if constexpr (std::is_same_v<T, S::Choose>) {
          const std::string keys = joined(n.key);
          return base::fmt("(choose {} {} ({}))", n.name, text(n.count), std::string_view(keys).substr(1));
        } else if constexpr (std::is_same_v<T, S::End>) {
          return "end";
        } else if constexpr (std::is_same_v<T, S::Fork>) {
          return base::fmt("(fork {})", text(n.body));
        } else if constexpr (std::is_same_v<T, S::Join>) {
          return "join";
        } else if constexpr (std::is_same_v<T, S::Call>) {
          const std::string args = joined(n.args);
          // The argument parentheses remain when there are no arguments, so the verb is followed
          // by `()` and the optional `from=` and `to=` parts can't be mistaken for arguments.
          std::string out = base::fmt("(call {} {} ({})", text(n.queue), n.verb,
                                      std::string_view(args).substr(args.empty() ? 0 : 1));
          out += optional("from=", n.from);
          if (n.to) out += base::fmt(" to=({} {})", text(n.to->pool), text(n.to->amount));
          return out + ")";
        } else if constexpr (std::is_same_v<T, S::Request>) {
          return base::fmt("(request {} {} {})", text(n.stage), text(n.input), text(n.output));
        } else if constexpr (std::is_same_v<T, S::Mark>) {
          return base::fmt("(mark {})", n.name);
        } else {
          // As with expressions, an unhandled statement kind fails to compile here instead of
          // printing as something else.
          static_assert(std::is_same_v<T, S::Unread>);
          return base::fmt("(unread{})", joined(n.args));
        }
      },
      s);
}

// Expressions in parentheses, e.g. the keys of an order.
inline std::string keys(const std::vector<ast::Expr>& list) {
  // An empty list gives `()`, so a clause that is set without keys still shows, for example `
  // evict=()`.
  const std::string items = joined(list);
  return base::fmt("({})", std::string_view(items).substr(items.empty() ? 0 : 1));
}

inline std::string text(const ast::PoolDecl& p) {
  std::string out = base::fmt("(pool {}{}", p.name, p.span ? position(*p.span) : "");
  // A family shows its count in brackets even when it is 1, as `[1]`. A pool that is not a family
  // shows ` count=` only when the count differs from 1, so the usual single pool has no count in
  // its text.
  if (p.family) out += base::fmt("[{}]", p.count);
  if (!p.family && p.count != 1) out += base::fmt(" count={}", p.count);
  out += base::fmt(" cap={}", text(p.cap));
  if (p.block) out += base::fmt(" block={}", text(*p.block));
  if (p.evict) out += base::fmt(" evict={}", keys(*p.evict));
  if (p.queue) out += base::fmt(" queue={}", keys(*p.queue));
  if (p.queue_every) out += base::fmt(" every={}", text(*p.queue_every));
  // The two `get_if` tests exclude each other, so at most one `preempt=` clause is printed; any
  // other alternative of the order prints none.
  if (const auto* by = std::get_if<ast::PreemptOrder::By>(&p.preempt))
    out += base::fmt(" preempt=(by{} {})", joined(by->keys), by->tail ? "tail" : "head");
  if (const auto* leases = std::get_if<ast::PreemptOrder::Leases>(&p.preempt)) {
    out += base::fmt(" preempt=(leases {}", keys(leases->keys));
    if (leases->every) out += base::fmt(" every={}", text(*leases->every));
    // Inside the lease order, `every=` and `suspend=` are independent of each other, and this
    // `every=` is the leases' own, apart from the queue's clause of the same name above.
    if (leases->suspend) out += base::fmt(" suspend={}", keys(*leases->suspend));
    out += ")";
  }
  if (p.spill)
    out += base::fmt(" spill=({} {} {} {})", text(p.spill->to), text(p.spill->via), text(p.spill->work),
                     text(p.spill->when));
  if (p.admit_via) out += base::fmt(" admit={}", text(*p.admit_via));
  if (p.reserve_held) out += " reserve";
  return out + ")";
}

inline std::string text(const ast::Serve& serve) {
  if (std::holds_alternative<ast::Serve::Unordered>(serve)) return "unordered";
  if (std::holds_alternative<ast::Serve::DecodeFirst>(serve)) return "decode-first";
  if (const auto* by = std::get_if<ast::Serve::By>(&serve)) return "by" + keys(by->keys);
  // Reached by elimination: whatever is not one of the three alternatives tested above prints as
  // `exclusive-prefill`, so a new alternative needs its own test before this line.
  return "exclusive-prefill";
}

inline std::string text(const std::vector<ast::IterStmt>& list) {
  // This list and the single-statement overload call each other, since an `if` holds two such
  // lists; the declaration at the top of the namespace lets `joined` find the overload defined
  // below.
  const std::string items = joined(list);
  return base::fmt("{{}}", std::string_view(items).substr(items.empty() ? 0 : 1));
}

inline std::string text(const ast::IterStmt& s) {
  if (const auto* serve = std::get_if<ast::IterStmt::Serve>(&s)) {
    // The alternative is called `Serve` but its word in the text is `advance`, which also keeps it
    // apart from the engine's `serve=` clause.
    std::string out = "(advance";
    if (serve->only) out += " only=" + text(*serve->only);
    if (serve->by) out += " by=" + text(*serve->by);
    return out + ")";
  }
  if (const auto* admit = std::get_if<ast::IterStmt::Admit>(&s)) {
    std::string out = "(admit";
    if (admit->only) out += " only=" + text(*admit->only);
    if (admit->gate) out += " while=" + text(*admit->gate);
    return out + ")";
  }
  if (const auto* branch = std::get_if<ast::IterStmt::If>(&s))
    return base::fmt("(if {} {} {})", text(branch->test), text(branch->then), text(branch->otherwise));
  // The last alternative is taken with `std::get`, which throws `std::bad_variant_access` if the
  // statement is of a kind not tested above. Unlike the visitors, this chain reports a missing
  // case when it runs, not when it compiles.
  const auto& set = std::get<ast::IterStmt::Set>(s);
  return base::fmt("(set {} {})", set.reg, text(set.value));
}

inline std::string text(const ast::Schedule& schedule) {
  // A statement schedule prints as its bare braces with no word before them, so `{}` is an empty
  // iteration while `none` means neither statements nor an expression.
  if (const auto* stmts = std::get_if<ast::Schedule::Iteration>(&schedule)) return text(stmts->stmts);
  if (const auto* only = std::get_if<ast::Schedule::Expr>(&schedule)) return base::fmt("only({})", text(only->only));
  return "none";
}

inline std::string text(const ast::RequestSpec& r) {
  std::string out = "(taking";
  for (const ast::Taking& t : r.pools)
    out += base::fmt(" ({} {}{})", text(t.pool), text(t.amount), t.reserve ? " reserve " + text(*t.reserve) : "");
  // Here reuse comes before prefix, the reverse of the order in a hold, so text for one can't be
  // copied to the other when both clauses are set.
  if (r.reuse) out += base::fmt(" reuse({})", text(*r.reuse));
  if (r.prefix) {
    std::string pairs;
    for (const ast::Segment& p : *r.prefix)
      pairs += base::fmt("{}{}:{}", pairs.empty() ? "" : " ", text(p.key), text(p.length));
    out += base::fmt(" prefix({})", pairs);
  }
  if (r.cache) out += base::fmt(" cache({})", text(*r.cache));
  return out + ")";
}

inline std::string text(const ast::ConnectorSpec& c) {
  std::string out = "(" + c.name;
  // Only the `l2` form has a stage, a pool and a cost per token to print; load and save are
  // handled after the branch because either kind may carry them.
  if (const auto* l2 = std::get_if<ast::ConnectorKind::L2>(&c.kind))
    out += base::fmt(" l2 {} {} per_token={}", text(l2->stage), text(l2->pool), text(l2->per_token));
  else
    out += " kv";
  if (c.load) out += " load=" + text(*c.load);
  if (c.save) out += " save=" + text(*c.save);
  return out + ")";
}

inline std::string text(const ast::StepSpec& spec) {
  // These five clauses are printed for every engine, so the tree must hold a value for each; the
  // clauses appended below appear only if set.
  std::string out = base::fmt("(step budget={} cost={} chunk={} serve={} schedule={}", text(spec.budget),
                              text(spec.cost), text(spec.chunk), text(spec.serve), text(spec.schedule));
  if (spec.granule) out += " granule=" + text(*spec.granule);
  if (spec.memory) out += " memory=" + text(*spec.memory);
  // State is a plain list, not an optional, so an empty one leaves the clause out altogether;
  // registers r and s give ` state=(r=1 s=2)`.
  if (!spec.state.empty()) {
    std::string regs;
    for (const ast::NamedExpr& r : spec.state) regs += base::fmt("{}{}={}", regs.empty() ? "" : " ", r.name, text(r.expr));
    out += base::fmt(" state=({})", regs);
  }
  if (spec.request) out += " request=" + text(*spec.request);
  if (spec.connector) out += " connector=" + text(*spec.connector);
  return out + ")";
}

inline std::string text(const ast::StageKind& kind) {
  if (const auto* fifo = std::get_if<ast::StageKind::Fifo>(&kind)) return base::fmt("fifo({})", text(fifo->servers));
  if (const auto* ps = std::get_if<ast::StageKind::Ps>(&kind)) return base::fmt("ps({})", text(ps->capacity));
  if (std::holds_alternative<ast::StageKind::Delay>(kind)) return "delay";
  // An engine stage prints only this word; its clauses come from the `StepSpec` overload, which a
  // test has to call separately.
  return "step";
}

inline std::string text(const ast::ClaimOver& over) {
  if (const auto* every = std::get_if<ast::ClaimOver::EveryIteration>(&over))
    return base::fmt("every iteration of {}", text(every->engine));
  if (const auto* some = std::get_if<ast::ClaimOver::SomeIteration>(&over))
    return base::fmt("some iteration of {}", text(some->engine));
  return "at end";
}

// A program, one line per part it has, in the order of its fields; parts
// that are empty are left out:
//   `args: n=1` (a program argument and the index of its `let`),
//   `definitions: k@2:5 …`, `costs: C(r s)`, `lets: k=2; …`,
//   `pools: p …`, `stages: cpu@8:9 fifo(n@8:22) ×3 family; …`, `workload`,
//   `session: {…}`, `server: {…}`, `gauges: g=…; …`,
//   `claims: c@10:9 given (…) at end (…); …`, `interface`,
//   `workload stations: …`, `main`.
inline std::string text(const ast::Program& p) {
  std::vector<std::string> lines;
  // Adds one labelled line for a list, or none if it is empty. The gap stands directly after an
  // item and the blank is part of the format, so with `;` the items `k=2` and `m=3` under `lets`
  // give `lets: k=2; m=3`, and with an empty gap they are parted by a blank alone.
  const auto line = [&](std::string_view label, const auto& items, std::string_view gap, const auto& one) {
    if (items.empty()) return;
    std::string out = base::fmt("{}:", label);
    bool first = true;
    for (const auto& item : items) {
      out += base::fmt("{} {}", first ? "" : gap, one(item));
      first = false;
    }
    lines.push_back(std::move(out));
  };
  line("args", p.args, "", [](const ast::ProgramArg& a) { return base::fmt("{}={}", a.name, a.let); });
  line("definitions", p.definitions, "",
       [](const ast::Definition& d) { return d.name + position(d.span); });
  line("costs", p.costs, "", [](const ast::CostRecord& c) {
    std::string resources;
    for (const std::string& r : c.resources) resources += (resources.empty() ? "" : " ") + r;
    return base::fmt("{}({})", c.name, resources);
  });
  // A `let` whose value the tree carries is that value, whatever the build
  // keeps of its expression.
  line("lets", p.lets, ";", [&](const ast::NamedExpr& l) {
    // The index is the distance of `l` from the start of `p.lets`, so `l` must refer to the
    // element in the vector itself. Both `line` and this lambda pass it by reference; taking a
    // copy in either place would make the subtraction meaningless.
    const std::size_t k = static_cast<std::size_t>(&l - p.lets.data());
    // The bound is checked first because the values may be fewer than the lets. A let with no
    // value at its index falls through to the text of its expression.
    if (k < p.let_values.size() && p.let_values[k]) return base::fmt("{}={}", l.name, base::show_number(*p.let_values[k]));
    return base::fmt("{}={}", l.name, text(l.expr));
  });
  // Only names are listed here; a test that needs a pool's clauses calls `text` on the
  // declaration.
  line("pools", p.pools, "", [](const ast::PoolDecl& pool) { return pool.name; });
  line("stages", p.stages, ";", [](const ast::StageDecl& s) {
    // The count is printed even when it is 1, and ` family` follows on its own flag, so a family
    // of one reads `×1 family` and a single stage `×1`.
    return base::fmt("{}{} {} ×{}{}", s.name, s.span ? position(*s.span) : "", text(s.kind), s.count,
                     s.family ? " family" : "");
  });
  // For the workload, the interface and main, the line records only that the part is present, not
  // what it contains.
  if (p.workload) lines.emplace_back("workload");
  if (!p.session.empty()) lines.push_back("session: " + text(p.session));
  if (!p.server.empty()) lines.push_back("server: " + text(p.server));
  line("gauges", p.gauges, ";", [](const ast::NamedExpr& g) { return base::fmt("{}={}", g.name, text(g.expr)); });
  line("claims", p.claims, ";", [](const ast::ClaimDecl& c) {
    // The position is printed for every claim, while ` given ` brings its own leading blank and
    // vanishes with its condition, leaving `c@10:9 at end (…)`.
    return base::fmt("{}{}{} {} {}", c.name, position(c.span), c.given ? " given " + text(*c.given) : "",
                     text(c.over), text(c.expr));
  });
  if (p.interface) lines.emplace_back("interface");
  // Two tests apply: an unset list is skipped here, and a list that is set but empty is skipped
  // inside `line`, so the text doesn't tell these two cases apart.
  if (p.workload_stations) line("workload stations", *p.workload_stations, "", [](const std::string& n) { return n; });
  if (p.has_main) lines.emplace_back("main");
  std::string out;
  // Newlines go between lines and not after the last, so expected text has no trailing newline and
  // a program with no parts gives an empty string.
  for (const std::string& l : lines) out += (out.empty() ? "" : "\n") + l;
  return out;
}

}  // namespace ast_text
