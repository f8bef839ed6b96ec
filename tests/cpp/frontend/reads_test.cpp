// The read analyses: what token runs read, what expressions and statements
// read, reads of hold bindings outside their holds, what a statement list
// assigns, live reads; and what an entry body's expressions read.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/ast_build.h"
#include "frontend/lang/entry_reads.h"
#include "frontend/lang/reads.h"
#include "frontend/parser.h"
#include "frontend/parser_fixture.h"

namespace {

using parser::Parser;
using Names = std::vector<std::string>;
using parser_fixture::run_of;


// Parses `text` as one expression. A parse failure is recorded as a non-fatal test failure with
// the rendered error, and a default `Expr` comes back, so a loop over cases goes on and the later
// ones still run.
ast::Expr expression(std::string_view text) {
  parser::Parsed<ast::Expr> e = parser::parse_expr(text);
  if (!e) ADD_FAILURE() << text << ": " << diagnostic::render(e.error());
  return e ? *e : ast::Expr{};
}

// Parses `text`, a statement list with its braces, and reports a failure the way `expression`
// does, with an empty list as the result. A case that expects no read would pass on that empty
// list, so it is the recorded failure that makes a misspelt text show.
std::vector<ast::Stmt> block(std::string_view text) {
  Parser p = parser_fixture::over(text);
  // Set before `block` parses, since the `run` cases below write `share = share.maxmin`, the form
  // whole programs write after `use "std/share"`.
  p.model.use_share = true;
  parser::Parsed<std::vector<ast::Stmt>> body = p.block();
  if (!body) ADD_FAILURE() << text << ": " << diagnostic::render(body.error());
  return body ? *body : std::vector<ast::Stmt>{};
}

// A run is judged by its tokens: a name right before `(` counts as a call and is no read, a
// reduction such as `sum i in` hides its index up to the end of its body, and a dotted name adds
// itself and its parts, as `q.x` adds `q`, `q.x` and `x`.
TEST(Reads, OfTokenRuns) {
  struct Case {
    std::string text;
    // With false, reserved words such as `request` and `in` are left out of the reads, while the
    // dotted name `request.input` stays.
    bool keep_reserved;
    // Sorted, each name once; the comparison is of whole vectors, so it checks the order too.
    Names reads;
    // Calls that read state, in the order written and with repeats: two `work` calls around a
    // `busy` give three entries.
    Names live;
  };
  // In `sum i in n (x[i])` the range `n` stands right before `(` and passes for a call, so only
  // `x` is read; written `(n)`, it counts. `Max` is no reduction word, so its `i` is an ordinary
  // read. In `max j in 3 (j) + j` the last `j` is past the body and counts. An unclosed `(n` still
  // gives `n`.
  const std::vector<Case> cases = {
      {"sum i in (n) (x[i] + i)", true, {"n", "x"}, {}},
      {"sum i in n (x[i])", true, {"x"}, {}},
      {"max j in 3 (j) + j", true, {"j"}, {}},
      {"queued(P) + q.x", true, {"P", "q", "q.x", "x"}, {"queued"}},
      {"request.input", false, {"input", "request.input"}, {}},
      {"request.input", true, {"input", "request", "request.input"}, {}},
      {"max(a, 2) + cost(E, t)", true, {"E", "a", "t"}, {}},
      {"Max i in n (i)", false, {"Max", "i"}, {}},
      {"Max i in n (i)", true, {"Max", "i", "in"}, {}},
      {"work(S) + busy(S) + work(T)", true, {"S", "T"}, {"work", "busy", "work"}},
      {"sum i in (n", true, {"n"}, {}},
      {"", true, {}, {}},
  };
  const Parser p = parser_fixture::over("");
  for (const Case& c : cases) {
    const checker::TokenReads got = p.model.reads_of(run_of(c.text), c.keep_reserved);
    EXPECT_EQ(got.reads, c.reads) << c.text;
    EXPECT_EQ(got.live, c.live) << c.text;
  }
}

// A run takes on the reads of a definition it calls: `load(1)` leaves out the name `load` and
// brings in `a` and `z`. `unused` appears without `(`, so it counts as a plain name and its `u`
// stays out.
TEST(Reads, OfTokenRunsThroughDefinitions) {
  Parser p = parser_fixture::over("");
  // `DefId` indexes this table, so the slots must exist before they are filled.
  p.model.defs.resize(2);
  p.model.defs[checker::DefId(0)].name = "load";
  p.model.defs[checker::DefId(0)].reads = {"a", "z"};
  p.model.defs[checker::DefId(0)].live = {"queued"};
  p.model.defs[checker::DefId(1)].name = "unused";
  p.model.defs[checker::DefId(1)].reads = {"u"};
  const checker::TokenReads got = p.model.reads_of(run_of("load(1) + busy(S) + load(2) + unused"), true);
  // Used twice, counted once, its state calls after the run's own.
  EXPECT_EQ(got.reads, (Names{"S", "a", "unused", "z"}));
  EXPECT_EQ(got.live, (Names{"busy", "queued"}));
}

// Asks the parsed tree about one name at a time. The names of functions and distributions are no
// reads, nor is the pool handed to `queued`, but that pool's index is: `queued(P[k])` reads `k`
// and not `P`. In `max(P, 1)` the same `P` stands for a value and is read. A reduction hides its
// index in its body only, so `sum i in i (1)` reads the outer `i` in its range.
TEST(Reads, OfExpressions) {
  struct Case {
    std::string text;
    std::string name;
    bool reads;
  };
  const std::vector<Case> cases = {
      {"queued(P[k])", "k", true},   {"queued(P[k])", "P", false},   {"max(P, 1)", "P", true},
      {"sum i in n (i + m)", "n", true}, {"sum i in n (i + m)", "m", true}, {"sum i in n (i + m)", "i", false},
      {"sum i in i (1)", "i", true},  {"~d(x)", "x", true},           {"~x(1)", "x", false},
      {"c ? a : b", "b", true},       {"-x ^ 2", "x", true},          {"f(x)", "f", false},
  };
  for (const Case& c : cases) EXPECT_EQ(lang::expr_reads(expression(c.text), c.name), c.reads) << c.text;
  using namespace ast_build;
  // An `unread` node pairs kept arguments with a value, and for `expr_reads` only the value
  // counts: `z` is read, `x` and `y` are not.
  const ast::Expr kept = unread({arg(ref("x")), arg(var("y"))}, var("z"));
  EXPECT_FALSE(lang::expr_reads(kept, "x"));
  EXPECT_FALSE(lang::expr_reads(kept, "y"));
  EXPECT_TRUE(lang::expr_reads(kept, "z"));
}

TEST(Reads, OfStatements) {
  // True when at least one statement reads the name, each being asked alone. A `set` at the top
  // level therefore does not hide its name from the statements after it; the hiding tested below
  // happens inside a hold, which owns its body.
  const auto reads = [](std::string_view text, std::string_view name) {
    const std::vector<ast::Stmt> list = block(text);
    return std::any_of(list.begin(), list.end(), [&](const ast::Stmt& s) { return lang::stmt_reads(s, name); });
  };
  // The binding set at the head of a hold's body is the body's own.
  EXPECT_FALSE(reads("{ hold P (1) at admission (x = 2) { set y = x; } }", "x"));
  EXPECT_FALSE(reads("{ hold P (1) { set x = 2; set y = x; } }", "x"));
  // The amount stands in the hold's header, which the bindings of the body do not cover.
  EXPECT_TRUE(reads("{ hold P (x) { set x = 2; set y = x; } }", "x"));
  // The `join` ends the head of the body, so the `set` after it is no binding of the hold and the
  // read of `x` counts.
  EXPECT_TRUE(reads("{ hold P (1) { join; set x = 2; set y = x; } }", "x"));
  EXPECT_TRUE(reads("{ hold P (1) { set y = x; } }", "x"));
  // Indexes in the header count as well, the pool's here and the lease's in the next case.
  EXPECT_TRUE(reads("{ hold P[x] (1) { } }", "x"));
  EXPECT_TRUE(reads("{ hold P (1) { } lease L[x] (1) }", "x"));
  EXPECT_TRUE(reads("{ set y = x; }", "x"));
  // A target is not a read, whether `set`, `choose` or `observe` names it.
  EXPECT_FALSE(reads("{ set y = x; }", "y"));
  EXPECT_FALSE(reads("{ choose k in n by (a); }", "k"));
  EXPECT_TRUE(reads("{ choose k in n by (a); }", "a"));
  EXPECT_FALSE(reads("{ observe o = 1; }", "o"));
  // A `run` reads the indexes of its stages and of the pool it grows, and its latency; a stage
  // that is only named, such as `T`, is not read.
  EXPECT_TRUE(reads("{ run S, T[i] (w, share = share.maxmin, latency = l) growing G[g]; }", "g"));
  EXPECT_TRUE(reads("{ run S, T[i] (w, share = share.maxmin, latency = l) growing G[g]; }", "l"));
  EXPECT_TRUE(reads("{ run S, T[i] (w, share = share.maxmin, latency = l) growing G[g]; }", "i"));
  EXPECT_FALSE(reads("{ run S, T[i] (w, share = share.maxmin, latency = l) growing G[g]; }", "T"));
  // A queue call follows the same split: the source's index `f` and the final amount `n` are read,
  // while `r` is only named.
  EXPECT_TRUE(reads("{ q[j].go (a) from r[f] to P[t] (n); }", "f"));
  EXPECT_TRUE(reads("{ q[j].go (a) from r[f] to P[t] (n); }", "n"));
  EXPECT_FALSE(reads("{ q[j].go (a) from r[f] to P[t] (n); }", "r"));
  EXPECT_TRUE(reads("{ if (c) { } else { loop { fork { set z = w; } } } }", "w"));
  EXPECT_FALSE(reads("{ drop P; release Q; }", "P"));
  // Only the head of the list binds: `b`, the second of the leading `set`s, is found, and `c`
  // after the `join` is not.
  EXPECT_TRUE(lang::binds_in_body(block("{ set a = 1; set b = 2; join; set c = 3; }"), "b"));
  EXPECT_FALSE(lang::binds_in_body(block("{ set a = 1; set b = 2; join; set c = 3; }"), "c"));
  EXPECT_FALSE(lang::binds_in_body({}, "a"));
  EXPECT_FALSE(lang::header_reads(block("{ set x = 1; }")[0], "x"));
}

TEST(Reads, OutsideTheHoldThatBinds) {
  const Names ab = {"a", "b"};
  // Accepts every read, so the cases that use it depend on binding alone.
  const lang::NameTest any = [](std::string_view, diagnostic::Source) { return true; };
  // The name of the first stray read of `a` or `b`, wherever written.
  const auto stray = [&](const std::vector<ast::Stmt>& stmts, std::span<const std::string> bound,
                         std::span<const ast::Stmt> server = {}) -> std::optional<std::string> {
    const std::optional<lang::Read> read = lang::stray_read(stmts, ab, bound, any, server);
    return read ? std::optional(read->name) : std::nullopt;
  };
  // Within one expression the order of `ab` decides: `b + a` gives `a`, and gives `b` only once
  // `a` is bound. Between a header and its branches the place decides: `if (b)` is reported before
  // the `a` in its `else`.
  EXPECT_EQ(stray(block("{ set y = b + a; }"), {}), "a");
  EXPECT_EQ(stray(block("{ set y = b + a; }"), Names{"a"}), "b");
  const std::vector<ast::Stmt> held = block("{ hold P (1) at admission (a = 1) { set y = a; } }");
  EXPECT_EQ(stray(held, {}), std::nullopt);
  // The binding ends with the hold, so the `a` read after it is stray.
  EXPECT_EQ(stray(block("{ hold P (1) at admission (a = 1) { set y = a; } set z = a; }"), {}), "a");
  EXPECT_EQ(stray(block("{ hold P (a) at admission (b = 1) { } }"), {}), "a");
  EXPECT_EQ(stray(block("{ if (b) { } else { set y = a; } }"), {}), "b");
  EXPECT_EQ(stray(block("{ while (c) { loop { fork { set y = b; } } } }"), {}), "b");
  // A `set` of a bound name is passed over where it is bound.
  EXPECT_EQ(stray(block("{ set a = b; }"), Names{"a"}), std::nullopt);
  // With `a` unbound the same statement is examined and the `b` in its value is found; the skip
  // above takes in the value too.
  EXPECT_EQ(stray(block("{ set a = b; }"), {}), "b");
  // A place of the server reads what the server reads there, under the
  // bindings of the hold around it.
  const std::vector<ast::Stmt> server = block("{ set y = a; }");
  std::vector<ast::Stmt> place = block("{ hold P (1) { } }");
  // The `set` has to stand at the head of the body, ahead of the `Server` node, for the server's
  // read of `a` to be covered by the hold.
  ast::get<ast::Stmt::Hold>(place[0]).body = block("{ set a = 1; }");
  ast::get<ast::Stmt::Hold>(place[0]).body.push_back(ast::Stmt::Server{});
  EXPECT_EQ(stray(place, {}, server), std::nullopt);
  // This second place lies outside the hold, so the same server list now reads `a` unbound.
  place.push_back(ast::Stmt::Server{});
  EXPECT_EQ(stray(place, {}, server), "a");
  // Without a server list the places add no reads.
  EXPECT_EQ(stray(place, {}), std::nullopt);
  // Only the reads the test holds for count, each told with the source it
  // is written in: here, the server's and the rest are the main source's.
  EXPECT_EQ(lang::stray_read(place, ab, {}, any, server), (lang::Read{"a", diagnostic::Source::Main}));
  const lang::NameTest in_workload = [](std::string_view, diagnostic::Source source) {
    return source == diagnostic::Source::Workload;
  };
  EXPECT_EQ(lang::stray_read(place, ab, {}, in_workload, server), std::nullopt);
  // Turning down `a` does not end the search: it goes on to the `b` of the same expression.
  const lang::NameTest but_a = [](std::string_view name, diagnostic::Source) { return name != "a"; };
  EXPECT_EQ(lang::stray_read(block("{ set y = b + a; }"), ab, {}, but_a), (lang::Read{"b", diagnostic::Source::Main}));
}

// Names are appended to what the caller's list already holds, repeats included: `x` stays first
// and `a` comes twice. The caller clears the list between uses.
TEST(Reads, WhatAListAssigns) {
  Names names = {"x"};
  lang::assigned_in(block("{ if (c) { set a = 1; } else { set b = 2; } set a = 3; }"), names);
  EXPECT_EQ(names, (Names{"x", "a", "b", "a"}));
  names.clear();
  // The search goes through four nested bodies to reach the `choose`. An `observe` adds no name,
  // while the typed declaration `Size s` does.
  lang::assigned_in(block("{ hold P (1) { loop { while (c) { fork { choose k in 2 by (1); } } } } observe o = 1; "
                            "Size s = 1; }"),
                      names);
  EXPECT_EQ(names, (Names{"k", "s"}));
  // A place of the server assigns what the server assigns, where it stands.
  names.clear();
  std::vector<ast::Stmt> places = block("{ set a = 1; if (c) { } else { set b = 2; } }");
  // The insertion moves the `if` to index 2, where the next line looks for it.
  places.insert(places.begin() + 1, ast::Stmt::Server{});
  ast::get<ast::Stmt::If>(places[2]).then.push_back(ast::Stmt::Server{});
  lang::assigned_in(places, names, block("{ set s = 1; set t = 2; }"));
  // Traced: `a`, then `s` and `t` from the first place, the same two again from the place in the
  // `then` branch, and last `b` from the `else`.
  EXPECT_EQ(names, (Names{"a", "s", "t", "s", "t", "b"}));
}

TEST(Reads, LiveReads) {
  // The program owning the names listed, wherever they are written.
  const auto owning = [](Names names) -> lang::NameTest {
    // The names are captured by value because the returned test outlives the parameter.
    return [names](std::string_view name, diagnostic::Source) {
      return std::find(names.begin(), names.end(), name) != names.end();
    };
  };
  struct Case {
    std::string text;
    std::optional<std::string> live;
  };
  // The first live read in the order written is returned, so `abs(-age) + ~exp(now)` gives `age`;
  // a call is shown as `queued(…)`. Arguments and reduction bodies are searched, but a pool's
  // index is not: `max(P[now], 1)` gives nothing.
  const std::vector<Case> cases = {
      {"now + 1", "now"},         {"cached * 2", "cached"},
      {"inf", std::nullopt},      {"max(x, waited)", "waited"},
      {"min(queued(P), 1)", "queued(…)"}, {"cost(E, 3)", "cost(…)"},
      {"total(o)", "total(…)"},   {"abs(-age) + ~exp(now)", "age"},
      {"x + y", std::nullopt},    {"max(P[now], 1)", std::nullopt},
      {"sum i in 3 (present)", "present"},
  };
  for (const Case& c : cases) EXPECT_EQ(lang::live_read(expression(c.text), owning({})), c.live) << c.text;
  // A name the program sets or declares as a `let` is its own.
  EXPECT_EQ(lang::live_read(expression("now + 1"), owning({"now"})), std::nullopt);
  EXPECT_EQ(lang::live_read(expression("max(x, waited)"), owning({"waited"})), std::nullopt);
  // Unlike `now` and `waited`, `cached` is reported even when the program owns the name.
  EXPECT_EQ(lang::live_read(expression("cached * 2"), owning({"cached"})), "cached");
  // Owned as written in its source: a name of the main source that only the
  // workload owns is live.
  const lang::NameTest in_workload = [](std::string_view, diagnostic::Source source) {
    return source == diagnostic::Source::Workload;
  };
  EXPECT_EQ(lang::live_read(expression("now + 1"), in_workload), "now");
  EXPECT_EQ(lang::live_read(expression("max(P[now], waited)"), in_workload), "waited");
}

// An empty parameter name selects the wording `an argument of`. The live read is placed twice, in
// the sentence and in the suggested `set`.
TEST(Reads, LiveMessages) {
  EXPECT_EQ(lang::live_message("f", "", "now"),
            "an argument of `f` reads `now`, which changes while statements run: the body would read it where it "
            "reads the parameter, not here\nhelp: `set` the value first (`set t = now;`) and pass the name");
  EXPECT_EQ(lang::live_message("f", "p", "queued(…)"),
            "the argument for `p` of `f` reads `queued(…)`, which changes while statements run: the body would read "
            "it where it reads the parameter, not here\nhelp: `set` the value first (`set t = queued(…);`) and pass "
            "the name");
}

// `names_in` sorts reads into three lists: names used as values, names used inside a reference's
// index, and the references themselves. A reduction's index goes into none of them while its body
// is searched.
TEST(EntryReads, NamesIn) {
  struct Case {
    std::string text;
    Names names;
    Names in_index;
    Names refs;
  };
  // Of the arguments of `cost` only the last is taken as a value, so `P` and `Q` land in no list.
  // A bare `P` is a reference in `queued` and a plain name in `max`. `P[i + j].x` is a reference
  // named `P.x`, with `i` and `j` in the index list. Under `sum i`, `P[i]` leaves that list empty
  // and `P[j]` adds `j`.
  const std::vector<Case> cases = {
      {"a + b * ~d(c)", {"a", "b", "c"}, {}, {}},
      {"cost(P, Q, e + f)", {"e", "f"}, {}, {}},
      {"cost(e)", {"e"}, {}, {}},
      {"queued(P)", {}, {}, {"P"}},
      {"max(P, 1)", {"P"}, {}, {}},
      {"f(P[i + j].x)", {}, {"i", "j"}, {"P.x"}},
      {"sum i in n (x + i + queued(P[i]) + f(i))", {"n", "x"}, {}, {"P"}},
      {"sum i in n (queued(P[j]))", {"n"}, {"j"}, {"P"}},
  };
  for (const Case& c : cases) {
    Names names, in_index;
    std::vector<ast::Ref> refs;
    lang::names_in(expression(c.text), names, in_index, refs);
    Names ref_names;
    for (const ast::Ref& r : refs) ref_names.push_back(r.name);
    EXPECT_EQ(names, c.names) << c.text;
    EXPECT_EQ(in_index, c.in_index) << c.text;
    EXPECT_EQ(ref_names, c.refs) << c.text;
  }
  // The kept arguments of an `Unread` pass through `arg_names`.
  using namespace ast_build;
  Names names, in_index;
  std::vector<ast::Ref> refs;
  // Here the kept arguments do count, unlike in `expr_reads`: `y` joins `z` among the names, and
  // `k` comes from the index of the kept reference.
  lang::names_in(unread({arg(ref("P", var("k"))), arg(var("y"))}, var("z")), names, in_index, refs);
  EXPECT_EQ(names, (Names{"y", "z"}));
  EXPECT_EQ(in_index, (Names{"k"}));
  EXPECT_EQ(refs, (std::vector<ast::Ref>{ref("P", var("k"))}));
}

}  // namespace
