// Entry calls in whole programs: the server's body expanded over queues read
// by the program driver, with engines, NICs and copy relations, routes,
// links and caches; and the bounds the expansion holds a program to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/program_fixture.h"
#include "frontend/queue_expand.h"
#include "support/program_texts.h"

namespace {

using program_fixture::server;

std::string at(std::string_view text, std::size_t line, std::size_t col, std::size_t len, std::string_view message) {
  return diagnostic::Span{line, col, len}.render(text, message);
}

// The engines of a program: each step stage with what its request takes and
// its connector.
std::string engines(std::string_view text) {
  program_fixture::Read r = program_fixture::read(text);
  if (!r.parser) return r.error;
  std::string out;
  for (const ast::StageDecl& s : r.parser->program.stages) {
    const auto* step = std::get_if<ast::StageKind::Step>(&s.kind);
    if (!step) continue;
    out += base::fmt("engine {}", s.name);
    if (step->spec->request)
      for (const ast::Taking& t : step->spec->request->pools) out += base::fmt(" taking {}", ast_text::text(t.pool));
    if (const std::optional<ast::ConnectorSpec>& c = step->spec->connector) {
      out += base::fmt(" connector {}", c->name);
      if (const auto* l2 = std::get_if<ast::ConnectorKind::L2>(&c->kind))
        out += base::fmt(" l2({} {} {})", ast_text::text(l2->stage), ast_text::text(l2->pool),
                         ast_text::text(l2->per_token));
      else
        out += " kv-queue";
    }
    out += "\n";
  }
  return out;
}

TEST(QueueProgram, AnAggQueue) {
  // The server's call becomes the entry's request to the queue's engine,
  // which takes the queue's pool.
  const std::string& text = program_texts::kAggQueue;
  EXPECT_EQ(server(text), "{(request &agg1@13:18 prompt@15:34@13:24 64)}");
  EXPECT_EQ(engines(text), "engine agg1 taking &agg1.kv@8:61\n");
}

// A source `p` and a family of readers `d` whose engine reads the KV over a
// relation `kvt.nixl_{relation}`.
std::string reader(std::string_view relation) {
  return base::fmt(R"(use "std/kvt";
use "std/share";
fn main() {
  queue p : prefill { pool kv { } serve delay; nic ps (1); prefill (n) { hold kv (n) { } lease kv (1); } }
  queue d[2] : decode, agg {
    device gpu { kv cap 64; }
    engine on gpu {
      tokens cap 8;
      scheduler { advance running; admit waiting taking kv (request.known); }
      worker { forward (1); }
      connector p { load (request.known); }
    }
    pool kv on gpu { }
    nic ps (1);
    decode (n) from p { transfer (n * 2) from p to kv (n); d (n, 1); mark done; }
    decode (n) { d (n, 2); }
  }
  kvt.nixl_{} (p, d, latency = 0.002, share = share.bottleneck);
  server (x) { p.prefill (x); d[1].decode (x) from p; set t = d.done; d[0].decode (x); }
})",
                   relation);
}

TEST(QueueProgram, PullsOverNics) {
  // The copy runs over both NICs, posted by the reader for a pull and by the
  // source for a push; the pool filled and the lease left as the transfer
  // says; the request records the source's member, none without a source;
  // the mark is the time.
  const std::string tail =
      " (load &d.kv[1]@15:52 (cost &d.kv[1]@15:52 x@19:44@15:56)) (release &p.kv@19:52) (set d.from 0) (request "
      "&d[1]@15:60 x@19:44@15:63 1) (set d.done now) (set t d.done@19:63) (set d.from -1) (request &d[0]@16:18 "
      "x@19:84@16:21 2)}";
  const std::string head = "{(hold (&p.kv@4:79 x@19:27@4:83) {} lease(&p.kv@4:96 1)) (run &p.nic@19:31 &d.nic[1]@19:31 "
                           "(cost &p.nic@19:31 &d.nic@19:31 (* x@19:44@15:35 2)) share=bottleneck ";
  EXPECT_EQ(server(reader("pull")), head + "latency=d.pull.time poster=1)" + tail);
  EXPECT_EQ(server(reader("push")), head + "latency=p.push.time poster=0)" + tail);
  EXPECT_EQ(engines(reader("pull")), "engine d taking &d.kv@9:57 connector p kv-queue\n");
}

const std::string kRouted = R"(fn main() {
  queue c : l2 { pool store { } serve ps (100); }
  queue l : link { serve ps (10); transfer (n) { run (n); } }
  queue p : prefill { pool kv { } serve delay; prefill (n) { hold kv (n) { } lease kv (1); } }
  queue d : agg {
    device gpu { kv cap 64; }
    engine on gpu {
      tokens cap 8;
      scheduler { advance running; admit waiting taking kv (request.known); }
      worker { forward (1); }
      connector c { per_token (0.001); load (request.known); save (request.known); }
    }
    pool kv on gpu { }
    decode (n) { d (n, 1); set k = d.saved; }
  }
  queue gw : gateway { route { p.prefill (input); l.transfer (input) from p to d.kv (input); d.decode (input); } }
  server (input) { gw.route (); }
})";

TEST(QueueProgram, RoutesLinksAndCaches) {
  // The route's statements stand between its markers; the link's transfer
  // runs its entry, then fills the pool and leaves the source's lease.
  EXPECT_EQ(server(kRouted),
            "{(side open) (route gw) (hold (&p.kv@4:67 input@16:43@4:71) {} lease(&p.kv@4:84 1)) (run &l@3:54 "
            "input@16:63@3:55) (load &d.kv@16:80 (cost &d.kv@16:80 &input@16:86)) (release &p.kv@16:75) (request "
            "&d@14:18 input@16:104@14:21 1) (set d.k d.saved@14:36) (route) (side close)}");
  // The engine's connector reads the L2 cache queue's stage and pool.
  EXPECT_EQ(engines(kRouted), "engine d taking &d.kv@9:57 connector c l2(&c@11:17 &c.store@11:17 0.001)\n");
}

TEST(QueueProgram, Failures) {
  const std::string cycle = R"(fn main() {
  queue a : prefill { serve delay; prefill (n) { b.prefill (n); } }
  queue b : prefill { serve delay; prefill (n) { a.prefill (n); } }
  server (x) { a.prefill (x); }
})";
  EXPECT_EQ(server(cycle), at(cycle, 3, 50, 1, "`a.prefill`: the entries call each other in a cycle"));
  const std::string from = R"(fn main() {
  queue p : prefill { pool kv { } serve delay; prefill (n) { hold kv (n) { } lease kv (1); } }
  queue r[2] : prefill { pool kv { } serve delay; prefill (n) { hold kv (n) { } lease kv (1); } }
  queue d : decode { serve delay; decode (n) from p { } }
  server (x) { d.decode (x) from r[0]; }
})";
  EXPECT_EQ(server(from),
            at(from, 5, 16, 1,
               "error[E-call-from]: `d.decode (…) from r`: the entry takes the KV `from p`\nhelp: call it `from p`; or, "
               "to take the KV from `r`, write the entry `decode (…) from r` and the relation from `r` to `d`"));
  const std::string misspelt = R"(fn main() {
  stage link : delay;
  server (x) { transfer on lnk (4) from A to B (1); }
})";
  EXPECT_EQ(server(misspelt), at(misspelt, 3, 28, 1,
                                 "`transfer on lnk`: no stage `lnk` is declared above\nhelp: did you mean stage `link`?"));
}

// Queues for the calls of the tables below: a source `p` that leases, a
// family `f` of two, `d` whose entries take the KV from `p` or not, a link
// `l`; the server's body, on line 7, is the case.
constexpr std::string_view kQueues = R"(fn main() {
  queue p : prefill { pool kv { } serve delay; prefill (n) { hold kv (n) { } lease kv (1); } }
  queue f[2] : agg { pool kv { } serve delay; decode (n) { grow kv (self); run (n); } }
  queue d : agg, decode { pool kv { } serve delay; decode (n) { set x = n; } decode (n) from p { release p[0]; } }
  queue l : link { serve delay; }
  queue e : decode { serve delay; decode (n) from p { d.decode (n) from p; } }
  server (v) { )";

struct Call {
  std::string body;  // the server's statements
  std::string want;  // the expansion, or the error at `col` of the body
  std::size_t col = 0;
};

TEST(QueueProgram, Calls) {
  const std::size_t offset = std::string_view("  server (v) { ").size();
  for (const Call& c : std::vector<Call>{
           // Each member's own pool and stage; `self` is its index.
           {"f[v].decode (1);", "(grow &f.kv[v@7:18]@3:65 v@7:18@3:69) (run &f[v@7:18]@3:80 1@3:81)"},
           {"f.decode (1);", "`f.decode`: `f` is a family of 2; index it", 1},
           {"d[0].decode (1);", "`d[…].decode`: `d` is one queue, not a family", 1},
           {"g.decode (1);", "`g.decode`: no queue `g` is declared", 1},
           {"d.decode (1, 2);", "`d.decode` takes 1 argument(s), got 2", 1},
           {"d.decode (~exp (1));",
            "`d.decode`: the argument for `n` draws a sample; a parameter is substituted, so a name used twice would "
            "draw twice",
            1},
           {"d.decode (1) to kv (2);", "`to` belongs to a link's `transfer`, not to `decode`", 1},
           {"l.transfer (1) from p to d.kv (1);",
            "`l.transfer`: queue `l` has no such entry; its `serve` is its cost: `transfer on l[…] (n) from S to P "
            "(m);`",
            1},
           {"p.prefill (1) from d;", "`p.prefill`: queue `p` has no such entry: `p` has only `prefill (…)`, without "
                                     "`from`",
            1},
           // The source as the entry names it takes no index.
           {"d.decode (1) from p;", "`p` is the KV this request leased on `p`: it takes no index", 1},
           {"d.decode (1) from f[0];",
            "error[E-call-from]: `d.decode (…) from f`: the entry takes the KV `from p`\nhelp: call it `from p`; or, "
            "to take the KV from `f`, write the entry `decode (…) from f` and the relation from `f` to `d`",
            1},
       }) {
    const std::string text = std::string(kQueues) + c.body + " }\n}";
    const std::string want = c.col == 0 ? "{" + c.want + "}" : at(text, 7, offset + c.col, 1, c.want);
    EXPECT_EQ(server(text), want) << c.body;
  }
  // The same verb with the other `from` flag is another entry, no cycle; the
  // call spliced from `e`'s entry is expanded in turn, and fails where the
  // entry writes it.
  const std::string nested = std::string(kQueues) + "e.decode (1) from p; }\n}";
  EXPECT_EQ(server(nested), at(nested, 6, 55, 1, "`p` is the KV this request leased on `p`: it takes no index"));
}

// `count` copies of `text`, each followed by a blank.
std::string repeated(std::string_view text, std::size_t count) {
  std::string out;
  for (std::size_t k = 0; k < count; ++k) out += std::string(text) + " ";
  return out;
}

TEST(QueueProgram, StatementLimit) {
  // Ten calls of `b`, each a hundred calls of `a`, each 99 statements: the
  // expansion produces exactly 100,000 statements, and one more is refused.
  const auto program = [](std::string_view more) {
    return base::fmt("fn main() {\nqueue a : prefill { serve delay; prefill (n) { {}} }\nqueue b : prefill { serve "
                     "delay; prefill (n) { {}} }\nqueue c : prefill { serve delay; prefill (n) { set y = n; } }\nserver "
                     "(x) { {}{}}\n}",
                     repeated("set x = n;", 99), repeated("a.prefill (n);", 100), repeated("b.prefill (x);", 10),
                     more);
  };
  program_fixture::Read r = program_fixture::read(program(""));
  ASSERT_TRUE(r.parser) << r.error;
  // The count takes in the calls of `b` too, before each is replaced.
  EXPECT_EQ(queue::size(r.parser->program.server), 99000u);
  const std::string over = program("c.prefill (x); ");
  EXPECT_EQ(server(over), at(over, 5, 164, 1,
                             "`c.prefill`: the queue calls expand to more than 100000 statements; an entry that calls "
                             "others more than once multiplies them"));
}

TEST(QueueProgram, Multiplying) {
  // Forty entries each passing `x + x` to the next ask for a trillion nodes:
  // refused once the copies reach the parse's budget, in memory it bounds.
  std::string chain = "fn main() {\n";
  for (int k = 0; k < 40; ++k)
    chain += base::fmt("queue q{} : prefill { serve delay; prefill (x) { {} } }\n", k,
                       k + 1 < 40 ? base::fmt("q{}.prefill (x + x);", k + 1) : "set y = x;");
  chain += "server (v) { q0.prefill (v); }\n}";
  EXPECT_EQ(server(chain),
            at(chain, 18, 50, 1,  // the call of q17, in q16's entry
               "the program grows past 2000000 parts as names and bodies are copied where they are used\nhelp: `set` a "
               "value that is read many times, and read the attribute"));
  // Calls that multiply statements stop at the limit.
  std::string calls = "fn main() {\n";
  for (int k = 0; k < 40; ++k)
    calls += base::fmt("queue q{} : prefill { serve delay; prefill (x) { {} } }\n", k,
                       k + 1 < 40 ? base::fmt("q{0}.prefill (1); q{0}.prefill (1);", k + 1) : "set y = x;");
  calls += "server (v) { q0.prefill (v); }\n}";
  EXPECT_EQ(server(calls), at(calls, 36, 50, 1,
                              "`q35.prefill`: the queue calls expand to more than 100000 statements; an entry that "
                              "calls others more than once multiplies them"));
}

}  // namespace
