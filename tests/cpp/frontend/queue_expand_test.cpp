// The expansion of entry calls over parsed server bodies, with queues whose
// entries are read by the entry reader: the substitution in the caller's
// terms, families, the KV source, transfers, pulls over NICs, cycles, and the
// bounds on statements, copies and nesting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/parser.h"
#include "frontend/checker/find_stmt.h"
#include "frontend/parser_fixture.h"
#include "frontend/queue_expand.h"

namespace {

using parser::Parser;

// A queue as declared by hand, and how many entries of the text are its.
struct Declared {
  queue::QueueDecl decl;
  std::size_t entries = 1;
};

Declared queue_of(std::string name, std::vector<std::string> pools = {}, std::size_t entries = 1) {
  queue::QueueDecl q = parser_fixture::queue_named(std::move(name), std::move(pools));
  q.has_stage = true;
  return Declared{q, entries};
}

Declared family(std::string name, std::size_t members, std::vector<std::string> pools = {}, std::size_t entries = 1) {
  Declared d = queue_of(std::move(name), std::move(pools), entries);
  d.decl.family = true;
  d.decl.members = members;
  return d;
}

// The text holds the queues' entries in order, then the server's body in
// braces. Gives the body expanded, or the failure rendered.
struct Expanded {
  std::string text;
  std::size_t copied = 0;
};

Expanded expanded(std::string_view text, const std::vector<Declared>& queues, std::size_t copied = 0) {
  Parser p = parser_fixture::over(text);
  for (std::size_t k = 0; k < queues.size(); ++k) {
    p.model.queues.push_back(queues[k].decl);
    for (std::size_t e = 0; e < queues[k].entries; ++e)
      if (parser::Parsed<void> read = p.queue_entry(checker::QueueId(k), std::string(p.current().tok.name())); !read)
        return {parser_fixture::rendered(text, read.error())};
  }
  const auto server = p.model.reading.on_side(checker::Side::Server);
  parser::Parsed<std::vector<ast::Stmt>> body = p.block();
  if (!body) return {parser_fixture::rendered(text, body.error())};
  p.model.copied = copied;
  if (queue::Expanding<void> done = queue::expand(*body, p.model.queues, p.model.copied); !done)
    return {done.error().span->render(text, diagnostic::render(done.error())), p.model.copied};
  return {ast_text::text(*body), p.model.copied};
}

std::string expand_text(std::string_view text, const std::vector<Declared>& queues) {
  return expanded(text, queues).text;
}

std::string at(std::string_view text, std::size_t col, std::size_t len, std::string_view message) {
  return diagnostic::Span{1, col, len}.render(text, message);
}

TEST(QueueExpand, Substitution) {
  // Parameters become the arguments, written where each use stands; locals
  // and marks are the queue's; a name from outside stays.
  const std::string text =
      "decode (n) { set x = n * 2; mark t; hold kv (n) { set y = x + z; } lease kv (1); } "
      "{ d.decode (a + 1); set w = d.x; }";
  EXPECT_EQ(expand_text(text, {queue_of("d", {"kv"})}),
            "{(set d.x (* (+ a@1:96 1)@1:22 2)) (set d.t now) (hold (&d.kv@1:42 (+ a@1:96 1)@1:46) {(set d.y (+ "
            "d.x@1:59 z@1:63))} lease(&d.kv@1:74 1)) (set w d.x@1:112)}");
}

TEST(QueueExpand, OwnNames) {
  // The own pool and stage are the called member's; `self` is its index.
  const std::string text = "decode (n) { run (n); grow kv (self); set y = queued(kv) + work(d); } { d[i + 1].decode (4); }";
  EXPECT_EQ(expand_text(text, {family("d", 2, {"kv"})}),
            "{(run &d[(+ i@1:75 1)]@1:18 4@1:19) (grow &d.kv[(+ i@1:75 1)]@1:28 (+ i@1:75 1)@1:32) (set d.y (+ "
            "(queued &d.kv[(+ i@1:75 1)]@1:54)@1:47 (work &d[(+ i@1:75 1)]@1:65)@1:60))}");
  const auto refused = [](std::string entry, std::string message, std::vector<Declared> queues) {
    const std::string whole = entry + " { d[0].decode (4); }";
    const std::size_t col = whole.size() - std::string(" { d[0].decode (4); }").size() + 4;
    EXPECT_EQ(expand_text(whole, queues), at(whole, col, 1, message)) << whole;
  };
  refused("decode (n) { grow kv[0] (1); }", "`kv[…]` inside queue `d`: an own pool is the member's; write `kv`",
          {family("d", 2, {"kv"})});
  refused("decode (n) { run d[0] (1); }", "`d[…]` inside queue `d`: the own stage is the member's; write `d`",
          {family("d", 2, {"kv"})});
  refused("decode (n) { set m = sum n in 2 (n); }",
          "`sum n in` inside queue `d`: `n` is a name of the entry; give the index its own", {family("d", 2)});
  refused("decode (n) { set m = max self in 2 (self); }",
          "`max self in` inside queue `d`: `self` is a name of the entry; give the index its own", {family("d", 2)});
  const std::string single = "decode (n) { set m = self; } { d.decode (4); }";
  EXPECT_EQ(expand_text(single, {queue_of("d")}), at(single, 32, 1, "`self` inside queue `d`, which is not a family"));
}

TEST(QueueExpand, Calls) {
  const std::vector<Declared> queues = {family("f", 2), queue_of("d")};
  const auto refused = [&](std::string call, std::size_t col, std::string message) {
    const std::string text = "prefill (n) { } decode (n) { } { " + call + " }";
    EXPECT_EQ(expand_text(text, queues), at(text, 33 + col, 1, message)) << call;
  };
  refused("g.decode (1);", 1, "`g.decode`: no queue `g` is declared");
  refused("f.prefill (1);", 1, "`f.prefill`: `f` is a family of 2; index it");
  refused("d[0].decode (1);", 1, "`d[…].decode`: `d` is one queue, not a family");
  refused("d.decode (1, 2);", 1, "`d.decode` takes 1 argument(s), got 2");
  refused("d.decode (~exp(1));", 1,
          "`d.decode`: the argument for `n` draws a sample; a parameter is substituted, so a name used twice would draw "
          "twice");
  refused("d.prefill (1);", 1, "`d.prefill`: queue `d` has no such entry");
  refused("d.transfer (1) from p to kv (1);", 1,
          "`d.transfer`: queue `d` has no such entry; its `serve` is its cost: `transfer on d[…] (n) from S to P (m);`");
  refused("d.decode (1) to kv (2);", 1, "`to` belongs to a link's `transfer`, not to `decode`");
  refused("d.decode (1) from d;", 1, "`d.decode`: queue `d` has no such entry: `d` has only `decode (…)`, without "
                                     "`from`");
}

TEST(QueueExpand, Routes) {
  // A route runs on the server's side between markers naming the gateway.
  const std::string text = "route { d.decode (1); } decode (n) { set x = n; } { set a = 1; gw.route (); }";
  Declared gw = queue_of("gw");
  gw.decl.roles = {"gateway"};
  EXPECT_EQ(expand_text(text, {gw, queue_of("d")}),
            "{(set a 1) (side open) (route gw) (set d.x 1@1:46) (route) (side close)}");
}

TEST(QueueExpand, Cycles) {
  const auto cycle = [](std::string text, std::size_t col, std::string message, std::vector<Declared> queues) {
    EXPECT_EQ(expand_text(text, queues), at(text, col, 1, message)) << text;
  };
  cycle("decode (n) { d.decode (n); } { d.decode (1); }", 14, "`d.decode`: the entries call each other in a cycle",
        {queue_of("d")});
  cycle("decode (n) { e.decode (n); } decode (n) { d.decode (n); } { d.decode (1); }", 43,
        "`d.decode`: the entries call each other in a cycle", {queue_of("d"), queue_of("e")});
  // The same verb with the other `from` flag is another entry.
  Declared p = queue_of("p", {"kv"});
  const std::string text =
      "prefill (n) { hold kv (n) { } lease kv (1); } decode (n) from p { d.decode (n); } decode (n) { set y = n; } "
      "{ p.prefill (1); d.decode (2) from p; }";
  EXPECT_EQ(expand_text(text, {p, queue_of("d", {}, 2)}),
            "{(hold (&p.kv@1:20 1@1:24) {} lease(&p.kv@1:37 1)) (set d.y 2@1:77@1:104)}");
  // Calls repeated side by side are no cycle.
  EXPECT_EQ(expand_text("decode (n) { set y = n; } { d.decode (1); d.decode (2); }", {queue_of("d")}),
            "{(set d.y 1@1:22) (set d.y 2@1:22)}");
}

// A source queue `p` that leases `kv`, and a reader `d` whose entry takes the
// KV from it.
const std::string kSource = "prefill (n) { hold kv (n) { } lease kv (1); } ";

TEST(QueueExpand, Source) {
  const std::string text = kSource + "decode (n) from p { hold kv (n) { } release p; } { d.decode (1) from p; }";
  EXPECT_EQ(expand_text(text, {queue_of("p", {"kv"}), queue_of("d", {"kv"})}),
            "{(hold (&d.kv@1:72 1@1:76) {}) (release &p.kv@1:116)}");
  // A family source is indexed at the call.
  const std::string indexed = kSource + "decode (n) from p { release p; } { d.decode (1) from p[j]; }";
  EXPECT_EQ(expand_text(indexed, {family("p", 2, {"kv"}), queue_of("d")}), "{(release &p.kv[j@1:102]@1:100)}");
  const std::string unindexed = kSource + "decode (n) from p { release p; } { d.decode (1) from p; }";
  EXPECT_EQ(expand_text(unindexed, {family("p", 2, {"kv"}), queue_of("d")}),
            at(unindexed, 82, 1, "`from p`: `p` is a family of 2; index it"));
  EXPECT_EQ(expand_text(indexed, {queue_of("p", {"kv"}), queue_of("d")}),
            at(indexed, 82, 1, "`from p[…]`: `p` is one queue, not a family"));
  // The source as the entry names it may take no index.
  const std::string member = kSource + "decode (n) from p { release p[0]; } { d.decode (1) from p; }";
  EXPECT_EQ(expand_text(member, {queue_of("p", {"kv"}), queue_of("d")}),
            at(member, 85, 1, "`p` is the KV this request leased on `p`: it takes no index"));
}

TEST(QueueExpand, CallFrom) {
  // The call's `from` must be the queue the entry takes from.
  const std::string text = kSource + "prefill (n) { hold kv (n) { } lease kv (1); } decode (n) from p { } "
                                     "{ d.decode (1) from r; }";
  EXPECT_EQ(expand_text(text, {queue_of("p", {"kv"}), family("r", 2, {"kv"}), queue_of("d")}),
            at(text, 117, 1,
               "error[E-call-from]: `d.decode (…) from r`: the entry takes the KV `from p`\nhelp: call it `from p`; or, "
               "to take the KV from `r`, write the entry `decode (…) from r` and the relation from `r` to `d`"));
  EXPECT_EQ(expand_text(text, {family("p", 2, {"kv"}), family("r", 2, {"kv"}), queue_of("d")}),
            at(text, 117, 1,
               "error[E-call-from]: `d.decode (…) from r`: the entry takes the KV `from p`\nhelp: call it `from "
               "p[…]`; or, to take the KV from `r`, write the entry `decode (…) from r` and the relation from `r` to "
               "`d`"));
}

TEST(QueueExpand, PoolSource) {
  // A call may take the KV from a pool as written (`P.kv`), index and all.
  Parser p = parser_fixture::over(kSource + "decode (n) from p { hold kv (n) { } release p; }");
  p.model.queues = {parser_fixture::queue_named("p", {"kv"}), parser_fixture::queue_named("d", {"kv"})};
  ASSERT_TRUE(p.queue_entry(checker::QueueId(0), "prefill"));
  ASSERT_TRUE(p.queue_entry(checker::QueueId(1), "decode"));
  const diagnostic::Span span{2, 1, 1};
  ast::Stmt::Call call{ast::Ref{span, "d", std::nullopt}, "decode", {ast::Expr::Num{3}},
                       ast::Ref{diagnostic::Span{2, 9, 4}, "p.kv", ast::Expr::Var{"j"}}, std::nullopt};
  std::vector<ast::Stmt> list{call};
  std::size_t copied = 0;
  ASSERT_TRUE(queue::expand(list, p.model.queues, copied));
  EXPECT_EQ(ast_text::text(list), "{(hold (&d.kv@1:72 3@1:76) {}) (release &p.kv[j]@2:9)}");
}

TEST(QueueExpand, SourceMustLease) {
  // A `from` takes a queue whose every entry leases.
  Parser p = parser_fixture::over("prefill (n) { } decode (n) { }");
  p.model.queues = {parser_fixture::queue_named("p", {"kv"}), parser_fixture::queue_named("d")};
  ASSERT_TRUE(p.queue_entry(checker::QueueId(0), "prefill"));
  ASSERT_TRUE(p.queue_entry(checker::QueueId(1), "decode"));
  p.model.queues[checker::QueueId(1)].entries[0].from = "p";
  const auto failure = [&]() {
    std::vector<ast::Stmt> list{ast::Stmt::Call{ast::Ref{diagnostic::Span{1, 1, 1}, "d", std::nullopt}, "decode",
                                                {ast::Expr::Num{3}}, ast::Ref{std::nullopt, "p", std::nullopt},
                                                std::nullopt}};
    std::size_t copied = 0;
    queue::Expanding<void> done = queue::expand(list, p.model.queues, copied);
    return done ? std::string("expanded") : diagnostic::render(done.error());
  };
  EXPECT_EQ(failure(), "`from p`: no entry of `p` leases a pool, so it has nothing to take");
  p.model.queues[checker::QueueId(0)].lease = "kv";
  EXPECT_EQ(failure(), "`from p`: `p.prefill` leases nothing, so a request that went through it would have no KV to "
                       "take; a `from` needs every entry of `p` to lease `kv`");
}

TEST(QueueExpand, Transfer) {
  // A link's transfer runs its body, then fills the pool and leaves the
  // source's lease.
  Declared link = queue_of("l");
  link.decl.roles = {"link"};
  const std::string text = kSource + "transfer (n) { run (n); } { l.transfer (8) from p to kv (m); }";
  EXPECT_EQ(expand_text(text, {queue_of("p", {"kv"}), link}),
            "{(run &l@1:66 8@1:67) (load &kv@1:100 (cost &kv@1:100 &m@1:104)) (release &p.kv@1:95)}");
  const std::string bare = kSource + "transfer (n) { run (n); } { l.transfer (8) from p; }";
  EXPECT_EQ(expand_text(bare, {queue_of("p", {"kv"}), link}),
            at(bare, 75, 1,
               "`l.transfer (n) from S to P (m)`: a transfer names the pool it takes from and the pool it fills"));
}

// A source `p` with a NIC whose entry leases `kv`, and a reader `d` with a
// NIC whose entry pulls the KV from `p`; `takes` as a relation sets it.
std::vector<Declared> nics(std::optional<queue::Takes> takes, bool reader_family = false) {
  Declared p = family("p", 2, {"kv"});
  p.decl.has_nic = true;
  Declared d = reader_family ? family("d", 4, {"kv"}) : queue_of("d", {"kv"});
  d.decl.has_nic = true;
  d.decl.takes = std::move(takes);
  d.decl.entries = {};
  d.entries = 1;
  return {p, d};
}

queue::Takes takes(bool push) {
  return queue::Takes{"p", ast::Expr::Var{push ? "p.push.time" : "d.pull.time"}, 0, push, ir::Share::Bottleneck};
}

TEST(QueueExpand, Pull) {
  const std::string text =
      kSource + "decode (n) from p { transfer (n * 2) from p to kv (n); } { d[k].decode (5) from p[j]; }";
  // The copy runs over both NICs, posted by the reader for a pull and by the
  // source for a push.
  EXPECT_EQ(expand_text(text, nics(takes(false), true)),
            "{(run &p.nic[j@1:129]@1:106 &d.nic[k@1:108]@1:106 (cost &p.nic@1:106 &d.nic@1:106 (* 5@1:77 2)) "
            "share=bottleneck latency=d.pull.time poster=1) (load &d.kv[k@1:108]@1:94 (cost &d.kv[k@1:108]@1:94 "
            "5@1:98)) (release &p.kv[j@1:129]@1:127)}");
  EXPECT_EQ(expand_text(text, nics(takes(true), true)),
            "{(run &p.nic[j@1:129]@1:106 &d.nic[k@1:108]@1:106 (cost &p.nic@1:106 &d.nic@1:106 (* 5@1:77 2)) "
            "share=bottleneck latency=p.push.time poster=0) (load &d.kv[k@1:108]@1:94 (cost &d.kv[k@1:108]@1:94 "
            "5@1:98)) (release &p.kv[j@1:129]@1:127)}");
  EXPECT_EQ(expand_text(text, nics(std::nullopt, true)),
            at(text, 106, 1,
               "`d`'s `transfer` names no NIC and `d` pulls from no queue, nor is pushed to: declare `kvt.nixl_pull "
               "(SOURCE, d);` or `kvt.nixl_push (SOURCE, d);` (`use \"std/kvt\";`), or write `transfer on …`"));
}

TEST(QueueExpand, FindsPulls) {
  std::vector<Declared> queues = nics(takes(false));
  Parser p = parser_fixture::over(kSource + "decode (n) from p { fork { transfer (n) from p to kv (n); } join; }");
  for (std::size_t k = 0; k < queues.size(); ++k) {
    p.model.queues.push_back(queues[k].decl);
    ASSERT_TRUE(p.queue_entry(checker::QueueId(k), std::string(p.current().tok.name())));
  }
  const std::vector<ast::Stmt>& body = p.model.queues[checker::QueueId(1)].entries[0].body;
  EXPECT_EQ(checker::find_stmt(body, checker::transfers), &ast::get<ast::Stmt::Fork>(body[0]).body[0]);
  EXPECT_EQ(checker::find_stmt(body, checker::joins), &body[1]);
  const std::vector<ast::Stmt> server = {
      ast::Stmt::Call{ast::Ref{diagnostic::Span{1, 1, 1}, "d", std::nullopt}, "decode", {}, std::nullopt,
                      std::nullopt},
      ast::Stmt::If{ast::Expr::Num{1}, {}, {ast::Stmt::Fork{{ast::Stmt::Join{}}}}},
      ast::Stmt::Loop{{ast::Stmt::Fork{{ast::Stmt::Call{ast::Ref{diagnostic::Span{3, 1, 1}, "d", std::nullopt},
                                                        "prefill", {}, std::nullopt, std::nullopt}}}}},
  };
  // Only a call inside a leg; the first join, inside an `if`'s else-list.
  const ast::Stmt* forked = checker::find_stmt(server, checker::forked_call("d"));
  ASSERT_NE(forked, nullptr);
  EXPECT_EQ(ast::get<ast::Stmt::Call>(*forked).verb, "prefill");
  EXPECT_EQ(checker::find_stmt(server, checker::forked_call("e")), nullptr);
  EXPECT_EQ(checker::find_stmt(server, checker::joins),
            &ast::get<ast::Stmt::Fork>(ast::get<ast::Stmt::If>(server[1]).otherwise[0]).body[0]);
  EXPECT_EQ(checker::find_stmt(server, checker::transfers), nullptr);
}

// `count` calls `a.prefill (1);` in a body.
std::string calls(std::string_view call, std::size_t count) {
  std::string out;
  for (std::size_t k = 0; k < count; ++k) out += std::string(call) + " ";
  return out;
}

TEST(QueueExpand, StatementLimit) {
  // The statements of nested bodies count: 9 calls of b, each 100 calls of
  // a, each 99 statements, with one more b inside a loop, make 100,000, and
  // one more statement is refused.
  std::string a = "prefill (n) { ";
  for (int k = 0; k < 99; ++k) a += "set x = n; ";
  a += "} ";
  const std::string b = "prefill (n) { " + calls("a.prefill (n);", 100) + "} ";
  const std::string c = "prefill (n) { set y = n; } ";
  const std::vector<Declared> queues = {queue_of("a"), queue_of("b"), queue_of("c")};
  const std::string nested = a + b + c + "{ " + calls("b.prefill (1);", 9) + "loop { b.prefill (1); } c.prefill (1); }";
  EXPECT_EQ(expanded(nested, queues).text,
            at(nested, nested.size() - 15, 1,
               "`c.prefill`: the queue calls expand to more than 100000 statements; an entry that calls others more "
               "than once multiplies them"));
}

TEST(QueueExpand, CopyBudget) {
  // Forty entries each passing `x + x` to the next: a short program asking
  // for a trillion nodes, refused once the copies reach the budget.
  std::string text;
  std::vector<Declared> queues;
  for (int k = 0; k < 40; ++k) {
    const std::string next = k + 1 < 40 ? base::fmt("q{}.prefill (x + x);", k + 1) : "set y = x;";
    text += base::fmt("prefill (x) { {} } ", next);
    queues.push_back(queue_of(base::fmt("q{}", k)));
  }
  text += "{ q0.prefill (1); }";
  const Expanded refused = expanded(text, queues);
  const std::string budget = "the program grows past 2000000 parts as names and bodies are copied where they are "
                             "used\nhelp: `set` a value that is read many times, and read the attribute";
  EXPECT_EQ(refused.text, at(text, text.find("q17.prefill (x + x)") + 1, 3, budget));
  EXPECT_LE(refused.copied, checker::kMaxCopied);
  // The budget is the parse's: copies made before count.
  const std::string small = "decode (n) { set y = n; } { d.decode (1 + 2); }";
  EXPECT_EQ(expanded(small, {queue_of("d")}).copied, 6u);
  EXPECT_EQ(expanded(small, {queue_of("d")}, checker::kMaxCopied - 5).text,
            at(small, 29, 1, budget));
}

TEST(QueueExpand, Nesting) {
  // An argument 999 levels deep fits where the parameter stands alone, not
  // one level further down.
  std::string deep;
  for (int k = 0; k < 999; ++k) deep += "- ";
  deep += "a";
  const std::string fits = "decode (n) { set y = n; } { d.decode (" + deep + "); }";
  EXPECT_EQ(expanded(fits, {queue_of("d")}).text.substr(0, 15), "{(set d.y (- (-");
  const std::string deeper = "decode (n) { set y = n * 2; } { d.decode (" + deep + "); }";
  EXPECT_EQ(expanded(deeper, {queue_of("d")}).text,
            at(deeper, 33, 1,
               "nesting deeper than 1000 levels\nhelp: name an inner part with `let` or `def`, or split the block"));
}

}  // namespace
