// Queue declarations in whole programs: the header, the members with the
// program declarations they add under the queue's names, the checks of the
// whole queue against its roles, and copy relations between queues.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/program_fixture.h"

namespace {

using program_fixture::read;

// Parses small whole programs and compares a one-string summary of what their queues declared, or
// the rendered error, with a written expectation. `declared` does the reading: it prints each
// queue from the parser's model, then the program's stages, pools and lets, so one string shows
// both what the queue kept and what was added under its name. The two `check` overloads wrap the
// case text in a program, turn an expected message into a rendered error when the case gives a
// line, and compare. Expected positions count lines and columns of the wrapped text, so a change
// to a wrapper or to a shared source constant moves them.
std::string names(const std::vector<std::string>& list) { return program_fixture::joined(list, " "); }

// What a program's queues declared: each queue with its roles, members,
// pools, stage, NIC, latency, entries (verb, `from`) and relation; then the
// program's stages, pools and `let`s.
std::string declared(std::string_view text) {
  program_fixture::Read r = read(text);
  // A failed read has no parser, so the error text stands in for the summary. That lets accepted
  // and rejected programs go through the same string comparison.
  if (!r.parser) return r.error;
  const parser::Parser& p = *r.parser;
  std::string out;
  for (const queue::QueueDecl& q : p.model.queues) {
    // A family shows its member count even before its roles: `queue q[3] : prefill, agg` prints as
    // `queue q[3] (prefill agg)`. The pools here carry the names used inside the queue, such as
    // `kv`; the closing line prints the program's name for the same pool, `q.kv`.
    out += base::fmt("queue {}{} ({}) pools({})", q.name, q.family ? base::fmt("[{}]", q.members) : "", names(q.roles),
                     names(q.pools));
    if (q.has_stage) out += " stage";
    if (q.has_nic) out += " nic";
    // This is the expression stored on the queue, not the number written in the source. For a link
    // it prints as `l.latency.time`, the name of the let that holds the written expression.
    if (q.latency) out += base::fmt(" latency={}", ast_text::text(*q.latency));
    // An entry that takes KV from another queue prints its source after `<`, as in `decode<p`. An
    // entry without `from` prints the bare verb.
    for (const queue::Entry& e : q.entries) out += base::fmt(" {}{}{}", e.verb, e.from ? "<" : "", e.from.value_or(""));
    // The optional latency brings its own leading space, so leaving it out leaves no double gap:
    // `takes(p pull d.pull.time maxmin)` with one, `takes(p pull maxmin)` without. Any share other
    // than MaxMin prints as `bottleneck`.
    if (q.takes)
      out += base::fmt(" takes({} {}{} {})", q.takes->source, q.takes->push ? "push" : "pull",
                       q.takes->latency ? base::fmt(" {}", ast_text::text(*q.takes->latency)) : "",
                       q.takes->share == ir::Share::MaxMin ? "maxmin" : "bottleneck");
    out += "\n";
  }
  // These come from the program, not the queue model, and keep the program's order. A queue whose
  // `nic` is written before its `serve` therefore gives `q.nic q`, and the reverse order gives `q
  // q.nic`.
  std::vector<std::string> stages, pools, lets;
  for (const ast::StageDecl& s : p.program.stages)
    stages.push_back(base::fmt("{}{}", s.name, s.family ? base::fmt("[{}]", s.count) : ""));
  for (const ast::PoolDecl& pool : p.program.pools)
    pools.push_back(base::fmt("{}{}", pool.name, pool.family ? base::fmt("[{}]", pool.count) : ""));
  for (const ast::NamedExpr& l : p.program.lets) lets.push_back(base::fmt("{}={}", l.name, ast_text::text(l.expr)));
  // Each queue has ended its own line, so this summary starts on a fresh one. It has no newline of
  // its own, and expected strings must end at `lets(...)`.
  return out + base::fmt("stages({}) pools({}) lets({})", names(stages), names(pools), names(lets));
}

// A program of `body` inside `fn main`, each line of `body` one line of the
// text from line 2.
std::string main_of(std::string_view body) { return base::fmt("fn main() {\n{}\n}", body); }

// The error at `line`, `col` of `text`, one caret.
std::string at(std::string_view text, std::size_t line, std::size_t col, std::string_view message) {
  // Rendering needs the very text that was parsed, since the expected string is built from that
  // text as well as the position. Build the text once and pass it to both sides.
  return diagnostic::Span{line, col, 1}.render(text, message);
}

// A device and an engine for a queue: `device gpu` with a KV capacity, and
// its engine.
constexpr std::string_view kDevice = "device gpu { kv cap 64; }";
// The engine runs `on gpu`, so it has to follow `kDevice` in the same queue. The lengths of both
// constants matter to the Members cases: 16 characters of queue header, 25 of device, a space, 101
// of engine and another space put the next token at column 145.
constexpr std::string_view kEngine =
    "engine on gpu { tokens cap 8; scheduler { advance running; admit waiting; } worker { forward (1); } }";

struct Case {
  std::string body;  // inside `fn main`
  std::string want;  // what `declared` gives, or the error at (line, col)
  std::size_t line = 0;
  std::size_t col = 0;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string text = main_of(c.body);
    const std::string want = c.line == 0 ? c.want : at(text, c.line, c.col, c.want);
    // The program text is streamed so that a failure shows which case of the table broke.
    EXPECT_EQ(declared(text), want) << text;
  }
}

TEST(ParserQueue, Header) {
  // A `serve` becomes a program stage with the queue's own name, which is why `q` appears under
  // `stages`, and as `q[3]` for a family. In the last case the message points back to the stage's
  // name at 2:7 while the caret is on the queue's name at 3:7.
  check({
      {"queue q : agg { serve delay; decode (n) { run (n); } }",
       "queue q (agg) pools() stage decode\nstages(q) pools() lets()"},
      {"queue q[3] : prefill, agg { serve ps (2); prefill (n) { run (n); } decode (n) { run (n); } }",
       "queue q[3] (prefill agg) pools() stage prefill decode\nstages(q[3]) pools() lets()"},
      // A queue without roles has no entry to answer for.
      {"queue q { serve delay; }", "queue q () pools() stage\nstages(q) pools() lets()"},
      {"queue gw[2] : gateway { route { } }", "a gateway is one queue, not a family: the requests enter it", 2, 1},
      {"queue gw : gateway, gateway { route { } }", "role `gateway` twice", 2, 21},
      {"queue q : cache { }", "unknown role `cache`: a queue plays gateway, prefill, agg, decode, link or l2", 2, 11},
      {"queue prefill : prefill { }", "`prefill` is a serving word; a queue needs another name", 2, 7},
      {"queue transfer { }", "`transfer` is a serving word; a queue needs another name", 2, 7},
      {"queue tool { }", "`tool` is a serving word; a queue needs another name", 2, 7},
      {"queue q { serve delay; }\nqueue q { serve delay; }", "duplicate queue `q`", 3, 7},
      {"stage q : delay;\nqueue q { serve delay; }",
       "`q` is a stage at 2:7; a queue named `q` would make the one word mean two things\nhelp: rename one of the two "
       "declarations",
       3, 7},
  });
}

TEST(ParserQueue, Members) {
  // The device goes first because an engine only finds a device declared above it in the queue;
  // one of the cases below drops the device to get that error.
  const std::string device(kDevice), engine = device + " " + std::string(kEngine);
  // The order cases move one member at a time past its allowed place and expect the caret on the
  // member that came too late. In the accepted cases a pool `kv` turns into the program pool
  // `q.kv`, or `q.kv[2]` in a family of two, since each member gets its own.
  check({
      {"queue q : agg { " + engine + " pool kv on gpu { block 16; } decode (n) { q (n, 1); } }",
       "queue q (agg) pools(kv) stage decode\nstages(q) pools(q.kv) lets()"},
      // A placed pool may follow the engine; one of its own may not.
      {"queue q : agg { " + engine + " pool kv { } decode (n) { q (n, 1); } }",
       "queue `q` declares its pools first, above its stage and entries", 2, 145},
      {"queue q : agg { serve delay; decode (n) { run (n); } pool kv { } }",
       "queue `q` declares its pools first, above its stage and entries", 2, 54},
      // A queue's pool is one per member.
      {"queue q[2] : agg { pool kv { } serve delay; decode (n) { run (n); } }",
       "queue q[2] (agg) pools(kv) stage decode\nstages(q[2]) pools(q.kv[2]) lets()"},
      {"queue q[2] : agg { pool kv[2] { } serve delay; decode (n) { run (n); } }",
       "`pool kv[…]` in queue `q`: a queue's pool is the member's, one per member of `q`; write `pool kv`", 2, 25},
      {"queue q : agg { pool kv { } pool kv { } serve delay; decode (n) { run (n); } }",
       "duplicate pool `kv` in queue `q`", 2, 34},
      {"queue q : agg { " + device + " pool kv on gpu { } pool kv on gpu { } " + std::string(kEngine) +
           " decode (n) { q (n, 1); } }",
       "duplicate pool `kv` in queue `q`", 2, 81},
      {"queue q : agg { engine on gpu { } }", "no device `gpu` in queue `q`: declare `device gpu { … }` above the engine",
       2, 27},
      {"queue q : agg { " + engine + " serve delay; }", "`serve` twice: queue `q` is one stage", 2, 145},
      {"queue q : agg { " + device + " serve delay; " + std::string(kEngine) + " }", "queue `q` has one stage: its engine or its `serve`",
       2, 56},
      {"queue q : agg { serve delay; decode (n) { run (n); } serve delay; }",
       "queue `q` declares its `serve` above its entries", 2, 54},
      {"queue q : agg { serve delay; " + device + " }",
       "queue `q` declares its device above its engine and entries", 2, 30},
      {"queue q : agg { device gpu[2] { } }", "a queue's device is the member's, one per member of `q`: write `device "
                                               "gpu`",
       2, 27},
      {"queue q : agg { device fifo { } }", "error[E-reserved-word]: `fifo` is a word of the language", 2, 24},
      {"queue q : agg { device q { } }",
       "`q` names queue `q`'s engine, so `on q` would mean two things: a queue's device needs another name", 2, 24},
      {"queue q : agg { device gpu { } device gpu { } }", "`gpu` is declared twice in queue `q`", 2, 39},
      {"queue fifo : agg { " + engine + " }",
       "error[E-reserved-word]: `fifo` is a word of the language, and a queue's engine is named after the queue: name "
       "the queue for what it models",
       2, 7},
      {"queue q : agg { serve delay; nic ps (1); nic ps (1); decode (n) { run (n); } }",
       "`nic` twice: queue `q` has one NIC", 2, 42},
      {"queue q : agg { serve delay; decode (n) { run (n); } nic ps (1); }",
       "queue `q` declares its `nic` above its entries", 2, 54},
      {"queue q : agg { serve delay; 4; }", "expected `pool`, `device`, `engine on`, `serve` or an entry in queue `q`, "
                                            "found 4",
       2, 30},
      {"queue q : agg { nic ps (1); serve fifo (2); decode (n) { run (n); } }",
       "queue q (agg) pools() stage nic decode\nstages(q.nic q) pools() lets()"},
  });
}

TEST(ParserQueue, Latency) {
  check({
      {"let base = 2;\nqueue l : link { serve ps (10) latency base * 2; }",
       "queue l (link) pools() stage latency=l.latency.time\nstages(l) pools() lets(base=2 l.latency.time=(* "
       "base@3:40 2))"},
      {"queue q : agg { serve ps (10) latency 5; }",
       "`latency` belongs to the `serve` of a queue that plays `link`: a link's fixed wait", 2, 31},
      {"queue l : link { serve ps (10) latency now; }",
       "`latency` is a number or a constant over `let`s: a link's fixed wait, the same for every transfer", 2, 40},
      {"queue l : link { serve ps (10) latency 5; transfer (n) { run (n); } }",
       "queue `l` has a `transfer` entry and a `latency`: a called link's time is its entry's; write the latency in "
       "the entry body",
       2, 1},
  });
}

TEST(ParserQueue, Roles) {
  // A caret at column 1 is a judgement on the whole queue, such as a role with no entry that
  // serves it; other columns point at the entry or word at fault. Several cases have more than one
  // possible complaint and fix which is reported first.
  check({
      {"queue d : decode { serve delay; }", "queue `d` plays `decode` and has no `decode (…) from Q` entry", 2, 1},
      // The entries are judged before the roles: an entry without `from` is
      // `agg`'s.
      {"queue d : decode { serve delay; decode (n) { run (n); } }",
       "`decode (…)` is the `agg` role's entry; declare `queue d : agg`", 2, 33},
      {"queue d : agg { serve delay; decode (n) { run (n); } }",
       "queue d (agg) pools() stage decode\nstages(d) pools() lets()"},
      {"queue d : agg { serve delay; prefill (n) { run (n); } decode (n) { run (n); } }",
       "`prefill (…)` is the `prefill` role's entry; declare `queue d : prefill`", 2, 30},
      {"queue d : agg { serve delay; store { } decode (n) { run (n); } }", "`store` is not an entry of any role", 2,
       30},
      {"queue d : agg { serve delay; route from d { } decode (n) { run (n); } }",
       "error[E-copy-same-queue]: `d.route (…) from d`: a queue takes the KV from another", 2, 41},
      {"queue p : prefill { pool kv { } serve delay; prefill (n) { hold kv (n) { } lease kv (1); } }\n"
       "queue d : agg { serve delay; transfer (n) from p { run (n); } decode (n) { run (n); } }",
       "`transfer` is not an entry of any role: `transfer` takes no `from`", 3, 30},
      // A link's `serve` is what a transfer over it costs.
      {"queue l : link { serve ps (1); }", "queue l (link) pools() stage\nstages(l) pools() lets()"},
      {"queue l : link { }",
       "queue `l` plays `link` and has neither a `serve` nor a `transfer` entry: nothing says what a transfer over it "
       "costs",
       2, 1},
      {"queue c : l2 { pool kv { } serve ps (1); }", "queue c (l2) pools(kv) stage\nstages(c) pools(c.kv) lets()"},
  });
  // One message covers every way an L2 can have the wrong shape, so the loop below shares it.
  const std::string l2 = "queue `c` plays `l2`: it is one pool and a `serve`, the KV it holds and the bandwidth it "
                         "copies at, with no engine, `nic`, entry or other role";
  // Each body departs from the accepted form of one pool and a `serve` in one way: an added NIC, a
  // second pool, no `serve`, or a second role. All four are reported on the queue itself at 2:1.
  for (const char* body : {"queue c : l2 { pool kv { } nic ps (1); serve ps (1); }",
                           "queue c : l2 { pool kv { } pool kw { } serve ps (1); }", "queue c : l2 { pool kv { } }",
                           "queue c : l2, link { pool kv { } serve ps (1); }"})
    check({{body, l2, 2, 1}});
  // A family has its own message, even though this queue otherwise has the accepted single pool
  // and `serve`.
  check({{"queue c[2] : l2 { pool kv { } serve ps (1); }",
          "queue `c` plays `l2` and is a family: an L2 is one queue; write its capacity and bandwidth as the pool's and "
          "the `serve`'s",
          2, 1}});
}

// A source `p` and a reader `d` whose entry takes the KV `from p`, both with
// NICs, then `relations`; each line of the text from line 4.
std::string with_relations(std::string_view relations, std::string_view more = "") {
  return base::fmt("use \"std/kvt\";\nuse \"std/share\";\nfn main() {\n"
                   "queue p : prefill { pool kv { } serve delay; nic ps (1); prefill (n) { hold kv (n) { } lease kv (1); "
                   "} }\n"
                   "queue d : decode { pool kv { } serve delay; nic ps (1); decode (n) from p { transfer (n) from p to kv "
                   "(n); } }\n{}{}\n}",
                   more, relations);
}

// The string in third place keeps this apart from `Case` when a braced table is passed to `check`,
// since a string cannot initialise `Case::line`.
struct Relation {
  std::string relations;
  // Without the closing newline the first relation would share the queue's line, and its expected
  // line and column would be wrong.
  std::string more;  // queues declared after `p` and `d`, each line ending in "\n"
  std::string want;  // the queues and program, or the error at (line, col)
  std::size_t line = 0;
  std::size_t col = 0;
};

void check(const std::vector<Relation>& cases) {
  for (const Relation& c : cases) {
    const std::string text = with_relations(c.relations, c.more);
    const std::string want = c.line == 0 ? c.want : at(text, c.line, c.col, c.want);
    EXPECT_EQ(declared(text), want) << text;
  }
}

TEST(ParserRelation, Recorded) {
  // This stops right after `decode<p`, with no newline, so that each case can append the relation
  // to the line of `d`, the reader that records it.
  const std::string queues = "queue p (prefill) pools(kv) stage nic prefill\nqueue d (decode) pools(kv) stage nic decode<p";
  // The wait is named after the side that posts the copy: a pull gives `d.pull.time`, a push gives
  // `p.push.time`. Two pulls from `p` can therefore have different latencies, one let for each
  // reader. With no latency written, no let is added.
  check({
      {"kvt.nixl_pull (p, d, latency = 0.002, share = share.maxmin);", "",
       queues + " takes(p pull d.pull.time maxmin)\nstages(p p.nic d d.nic) pools(p.kv d.kv) lets(d.pull.time=0.002)"},
      {"let t = 2;\nkvt.nixl_push (p, d, share = share.bottleneck, latency = t / 1000);", "",
       queues + " takes(p push p.push.time bottleneck)\nstages(p p.nic d d.nic) pools(p.kv d.kv) lets(t=2 "
                "p.push.time=(/ t@7:58 1000))"},
      {"kvt.nixl_pull (p, d, share = share.maxmin);", "",
       queues + " takes(p pull maxmin)\nstages(p p.nic d d.nic) pools(p.kv d.kv) lets()"},
      // Two pulls from one source post from their readers: two waits.
      {"kvt.nixl_pull (p, d, latency = 1, share = share.maxmin);\nkvt.nixl_pull (p, e, latency = 2, share = "
       "share.maxmin);",
       "queue e : decode { pool kv { } serve delay; nic ps (1); decode (n) from p { transfer (n) from p to kv (n); } }\n",
       queues + " takes(p pull d.pull.time maxmin)\nqueue e (decode) pools(kv) stage nic decode<p takes(p pull "
                "e.pull.time maxmin)\nstages(p p.nic d d.nic e e.nic) pools(p.kv d.kv e.kv) lets(d.pull.time=1 "
                "e.pull.time=2)"},
  });
}

TEST(ParserRelation, Errors) {
  const std::string e_more = "queue e : decode { serve delay; nic ps (1); decode (n) from p { } }\n";
  // Column 16 is the first queue argument and 19 the second, so the caret tells which one is at
  // fault; column 1 faults the relation as a whole. Two pushes from `p` with latencies 1 and 2
  // fail at 8:32, the second value, because both waits would belong to the one poster, `p`.
  check({
      {"kvt.nixl_pull (r, d, share = share.maxmin);", "",
       "error[E-copy-no-queue]: `kvt.nixl_pull (r, d)`: no queue `r` is declared above\nhelp: declare `queue r` "
       "above the relation, or name a queue that is",
       6, 16},
      {"kvt.nixl_pull (p, r, share = share.maxmin);", "",
       "error[E-copy-no-queue]: `kvt.nixl_pull (p, r)`: no queue `r` is declared above\nhelp: declare `queue r` "
       "above the relation, or name a queue that is",
       6, 19},
      {"kvt.nixl_pull (p, r, share = share.maxmin);", "queue r : agg { serve delay; decode (n) { run (n); } }\n",
       "error[E-copy-no-nic]: `kvt.nixl_pull (p, r)`: queue `r` has no `nic`; a copy runs over the source's NIC and "
       "the reader's\nhelp: give `r` a NIC, `nic ps(…);` above its entries",
       7, 19},
      {"kvt.nixl_push (r, d, share = share.maxmin);", "queue r : agg { serve delay; decode (n) { run (n); } }\n",
       "error[E-copy-no-nic]: `kvt.nixl_push (r, d)`: queue `r` has no `nic`; a copy runs over the source's NIC and "
       "the reader's\nhelp: give `r` a NIC, `nic ps(…);` above its entries",
       7, 16},
      {"kvt.nixl_pull (p, p, share = share.maxmin);", "",
       "error[E-copy-same-queue]: `kvt.nixl_pull (p, p)`: a queue copies the KV to another\nhelp: a relation names "
       "the source, then another queue that reads its KV",
       6, 19},
      {"kvt.nixl_pull (d, p, share = share.maxmin);", "",
       "error[E-copy-swapped]: `kvt.nixl_pull (d, p)`: `p` has no entry `… from d`, and `d` has one `… from p`: the "
       "source comes first, then the reader\nhelp: fix-it: swap the two: `kvt.nixl_pull (p, d, …)`, the source "
       "first, then the reader",
       6, 1},
      {"kvt.nixl_pull (p, e, share = share.maxmin);", "queue e : agg { serve delay; nic ps (1); decode (n) { } }\n",
       "error[E-copy-no-entry]: `kvt.nixl_pull (p, e)`: `e` has no entry `… from p`, so nothing reads what this "
       "copies\nhelp: give `e` an entry for a request whose KV comes from `p`: `VERB (…) from p { … }`",
       7, 1},
      // A reader takes its KV from one source, whichever way it says two.
      {"kvt.nixl_pull (r, d, share = share.maxmin);",
       "queue r : prefill { pool kv { } serve delay; nic ps (1); prefill (n) { hold kv (n) { } lease kv (1); } }\n",
       "error[E-reader-two-sources]: `kvt.nixl_pull (r, d)`, and `d.decode (…)` takes the KV `from p`\nhelp: a reader "
       "takes its KV from one source: the relation from `r`, or the entry's `from p`",
       7, 16},
      {"kvt.nixl_pull (p, d, share = share.maxmin);\nkvt.nixl_push (p, d, share = share.maxmin);", "",
       "error[E-reader-two-sources]: `d` takes the KV from `p` already: one relation per reader\nhelp: a reader takes "
       "its KV from one source: remove one of the two relations",
       7, 1},
      {"kvt.nixl_pull (p, d, latency = now, share = share.maxmin);", "",
       "error[E-copy-latency]: `latency` is a number or a constant over `let`s: the fixed wait of the side that posts "
       "each copy",
       6, 32},
      {"kvt.nixl_push (p, d, latency = 1, share = share.maxmin);\nkvt.nixl_push (p, e, latency = 2, share = "
       "share.maxmin);",
       e_more,
       "error[E-copy-latency]: `kvt.nixl_push (p, e)`: `p` waits before the copies of another relation already: one "
       "`latency` per poster",
       8, 32},
      {"kvt.nixl_pull (p, d, share = share.fair);", "",
       "std/share has no policy `fair`; it has `share.maxmin` or `share.bottleneck`", 6, 36},
  });
}

}  // namespace
