// Pool declarations: their defaults and clauses, the placement on a device or
// an engine with its refusals, pools inside a queue's body, and a workload
// file's pools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/deployment_fixture.h"
#include "frontend/parser.h"
#include "frontend/syntax.h"

namespace {

using deployment_fixture::outcome;
using parser::Parser;

// Feeds small programs to the parser and compares what comes back, as one string, with the text
// expected: the declarations printed in a compact form, or the error drawn under the source. Since
// both outcomes are strings, accepted and refused programs go through the same comparison. Most
// tests hold a table of texts and expected strings. Where the rule depends on a queue, an engine
// or a pair of files that the text does not declare, the test also passes a function that puts
// them into the Parser's model.
struct Case {
  std::string text;
  std::string want;  // the declarations as text, or the error rendered
};

// A program of the given lines inside `fn main() { … }`, each indented by two.
std::string main_of(const std::vector<std::string>& lines) {
  std::string out = "fn main() {\n";
  for (const std::string& l : lines) out += "  " + l + "\n";
  return out + "}";
}

// The message rendered at line `line`, column `col` of `text`.
std::string at(std::string_view text, std::size_t line, std::size_t col, std::string_view message) {
  // Lines and columns count from 1, over the whole program and not the line handed to `main_of`.
  // In `pool kv { colour 3; }` the `3` is at column 20 once the indent of two is added.
  return diagnostic::Span{line, col, 1}.render(text, message);
}

// Uses EXPECT and not ASSERT, so one failing case does not hide those after it; the program is
// printed with the failure because the table has no case names.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.want) << c.text;
}

// A clause at its default is left out of the printed form, so going back to a default shows as the
// clause vanishing, as with `evict by (age); evict lru;`. Of a clause written twice the last one
// counts: `cap 4; cap 8;` gives `cap=8`. `preempt by (x)` prints the same with `requeue head` as
// without it, which fixes `head` as the default end.
TEST(ParserPool, DefaultsAndClauses) {
  check({
      // No clause: unbounded, one member, first come first served, least
      // recently used, no preemption, block, spill or reserve, no placement.
      {main_of({"pool kv { }"}), "(pool kv@2:8 cap=inf)"},
      {main_of({"pool kv[4] { cap 8; }"}), "(pool kv@2:8[4] cap=8)"},
      {main_of({"pool kv { cap 4; cap 8; }"}), "(pool kv@2:8 cap=8)"},
      {main_of({"pool kv { block 16; block 2 * b; }"}), "(pool kv@2:8 cap=inf block=(* 2 b@2:33))"},
      {main_of({"pool kv { evict by (age, -size); }"}), "(pool kv@2:8 cap=inf evict=(age@2:23 (- size@2:29)))"},
      {main_of({"pool kv { evict by (age); evict lru; }"}), "(pool kv@2:8 cap=inf)"},
      {main_of({"pool kv { queue by (a) every (2); }"}), "(pool kv@2:8 cap=inf queue=(a@2:23) every=2)"},
      // `queue fifo` drops the order and keeps the period.
      {main_of({"pool kv { queue by (a) every (2); queue fifo; }"}), "(pool kv@2:8 cap=inf every=2)"},
      {main_of({"pool kv { queue fifo every (3); queue by (a, b); }"}),
       "(pool kv@2:8 cap=inf queue=(a@2:45 b@2:48) every=3)"},
      {main_of({"pool kv { preempt by (x) requeue tail; }"}), "(pool kv@2:8 cap=inf preempt=(by x@2:25 tail))"},
      {main_of({"pool kv { preempt by (x); }"}), "(pool kv@2:8 cap=inf preempt=(by x@2:25 head))"},
      {main_of({"pool kv { preempt by (x) requeue head; }"}), "(pool kv@2:8 cap=inf preempt=(by x@2:25 head))"},
      {main_of({"pool kv { preempt lifo; }"}), "(pool kv@2:8 cap=inf preempt=(by (- admission) head))"},
      {main_of({"pool kv { preempt leases by (a, b); }"}), "(pool kv@2:8 cap=inf preempt=(leases (a@2:32 b@2:35)))"},
      {main_of({"pool kv { preempt leases by (a) every (5) suspend by (s); }"}),
       "(pool kv@2:8 cap=inf preempt=(leases (a@2:32) every=5 suspend=(s@2:57)))"},
      {main_of({"pool kv { preempt lifo; preempt none; }"}), "(pool kv@2:8 cap=inf)"},
      {main_of({"pool kv { spill disk via pcie (n * 2) when (used(kv) > 4); }"}),
       "(pool kv@2:8 cap=inf spill=(&disk@2:19 &pcie@2:28 (* n@2:34 2) (> (used &kv@2:52)@2:47 4)))"},
      {main_of({"pool kv { reserve held; }"}), "(pool kv@2:8 cap=inf reserve)"},
      {main_of({"pool kv { }", "pool kv2[2] { cap 1; }"}), "(pool kv@2:8 cap=inf)\n(pool kv2@3:8[2] cap=1)"},
  });
}

TEST(ParserPool, ClauseRefusals) {
  // The last text bypasses `main_of`, which would add a closing brace: it has to end straight
  // after `cap 8;` to reach the end of input inside the pool.
  const std::vector<std::string> texts = {
      main_of({"pool kv { admit e; }"}),      main_of({"pool kv { colour 3; }"}),
      main_of({"pool kv { colour; }"}),       main_of({"pool kv { evict fifo; }"}),
      main_of({"pool kv { queue lru; }"}),    main_of({"pool kv { preempt sometimes; }"}),
      main_of({"pool kv { preempt by (x) requeue later; }"}),
      main_of({"pool kv { preempt by (); }"}), main_of({"pool kv { cap 8 }"}),
      main_of({"pool kv { reserve all; }"}),  main_of({"pool kv { spill disk to pcie (1) when (1); }"}),
      "fn main() {\n  pool kv { cap 8;",
  };
  // Entry k answers `texts[k]`, so both lists must change together. Where several words would do,
  // the message names just one: `preempt sometimes` is told `none`, though `lifo`, `by` and
  // `leases` are accepted too, and `requeue later` is told `head` though `tail` would do.
  const std::vector<std::string> wants = {
      at(texts[0], 2, 13,
         "who admits a pool is said in its `on`: declare the capacity on the engine (`NAME cap c;` in `engine E { … "
         "}`) and write `pool NAME on E { … }`, or `pool NAME on E.DEVICE` for the device's; `on DEVICE` is admitted "
         "as soon as it fits"),
      // An unknown word is refused at the token after it.
      at(texts[1], 2, 20, "unknown pool option `colour`"),
      at(texts[2], 2, 19, "unknown pool option `colour`"),
      at(texts[3], 2, 19, "expected `by`, found `fifo`"),
      at(texts[4], 2, 19, "expected `by`, found `lru`"),
      at(texts[5], 2, 21, "expected `none`, found `sometimes`"),
      at(texts[6], 2, 36, "expected `head`, found `later`"),
      at(texts[7], 2, 25, "expected an expression, found RParen"),
      at(texts[8], 2, 19, "expected Semi, found RBrace"),
      at(texts[9], 2, 21, "expected `held`, found `all`"),
      at(texts[10], 2, 24, "expected `via`, found `to`"),
      at(texts[11], 2, 19, "expected identifier, found Eof"),
  };
  // The index runs to the size of `texts` alone, so `wants` needs an entry for each text.
  for (std::size_t k = 0; k < texts.size(); ++k) EXPECT_EQ(outcome(texts[k]), wants[k]) << texts[k];
}

// Holds the short form to the long one by comparing trees: `preempt lifo` has to yield a single
// key, the negated `admission`, and the same requeue end as a `by` that names none.
TEST(ParserPool, LifoIsPreemptionByNegatedAdmission) {
  parser::Parsed<ast::Program> lifo = syntax::parse_with(main_of({"pool kv { preempt lifo; }"}), {}, {});
  parser::Parsed<ast::Program> by = syntax::parse_with(main_of({"pool kv { preempt by (-admission); }"}), {}, {});
  // Both parses must have succeeded before the results are dereferenced below, hence ASSERT here
  // and for the key counts that guard `keys[0]`.
  ASSERT_TRUE(lifo);
  ASSERT_TRUE(by);
  // `std::get` throws if the clause was stored as another alternative, so this line also checks
  // that `lifo` becomes a `By`.
  const auto& a = std::get<ast::PreemptOrder::By>(lifo->pools[0].preempt);
  const auto& b = std::get<ast::PreemptOrder::By>(by->pools[0].preempt);
  ASSERT_EQ(a.keys.size(), 1u);
  ASSERT_EQ(b.keys.size(), 1u);
  EXPECT_TRUE(ast::same_syntax(a.keys[0], b.keys[0]));
  EXPECT_EQ(a.tail, b.tail);
}

TEST(ParserPool, Placement) {
  const std::string gpu = "device gpu { kv cap 8; }";
  const std::vector<std::string> texts = {
      main_of({gpu, "pool kv on gpu { block 2; }"}),
      main_of({"device gpu[3] { kv cap 8 * 2; }", "pool kv on gpu { queue by (a); }"}),
      main_of({gpu, "pool kv[4] on gpu { }"}),
      main_of({gpu, "pool kv on gpu { cap 8; }"}),
      main_of({gpu, "pool kv on gpu { }", "pool kv on gpu { }"}),
      main_of({"device gpu { kv cap 8; kvv cap 4; }", "pool kv on gpu { }", "pool kvv on gpu { }"}),
      main_of({gpu, "pool kv on gpu { } extra"}),
      main_of({gpu, "pool kv on { }"}),
      main_of({gpu, "pool kv on gpu. { }"}),
      main_of({"device kv { }", "pool kv { }"}),
  };
  // The capacity is taken over as an expression, not a folded number: `kv cap 8 * 2` on `gpu[3]`
  // gives the pool `[3]` and `cap=(* 8 2)`. A `cap 8` in the pool is refused even when it equals
  // the device's. Two pools may share a device if each names its own capacity; a second `kv` is
  // refused at the device's name, column 14.
  const std::vector<std::string> wants = {
      // A placed pool takes its owner's capacity, member count and family.
      "(device gpu (cap kv 8))\n(pool kv@3:8 cap=8 block=2)",
      "(device gpu[3] (cap kv (* 8 2)))\n(pool kv@3:8[3] cap=(* 8 2) queue=(a@3:30))",
      at(texts[2], 3, 8,
         "a pool on a device or an engine is a family as its owner is: write no `[N]` (a family of engines is a queue "
         "family, `queue Q[N]`)"),
      at(texts[3], 3, 20, "a pool on a device or an engine takes its capacity from it: write `NAME cap c;` there"),
      at(texts[4], 4, 14, "`kv` of `gpu` is declared as a pool twice"),
      "(device gpu (cap kv 8) (cap kvv 4))\n(pool kv@3:8 cap=8)\n(pool kvv@4:8 cap=4)",
      at(texts[6], 3, 22, "unexpected `extra` at top level"),
      at(texts[7], 3, 14, "expected identifier, found LBrace"),
      at(texts[8], 3, 19, "expected identifier, found LBrace"),
      at(texts[9], 3, 8,
         "`kv` is a device at 2:10; a pool named `kv` would make the one word mean two things\nhelp: rename one of the "
         "two declarations"),
  };
  for (std::size_t k = 0; k < texts.size(); ++k) EXPECT_EQ(outcome(texts[k]), wants[k]) << texts[k];
}

// In the body of queue `q`, whose engine `q` runs on its device `q.gpu`.
parser_fixture::Kept in_queue_q(Parser& p) {
  // The model must hold no queue yet: this one then takes index 0, which `QueueId(0)` below refers
  // to.
  p.model.queues.push_back(parser_fixture::queue_named("q"));
  // The engine's sole capacity is `kv` with 4, and this is where the `cap=4` expected of `pool kv
  // on q` comes from, as no program text states it.
  deployment_fixture::engine(p, "q", "q.gpu", 0, {}, {checker::device::Capacity{"kv", ast::Expr::Num{4}, 0}});
  // Returned and not kept as a local, so that it outlives this function and the caller holds it.
  return {parser_fixture::keep(p.model.reading.members_of(checker::QueueId(0)))};
}

// Covers both orders of the two pools, since the engine's `memory` must point at the `hbm` pool
// wherever it is declared: 4:8 in the first text, 3:8 in the second.
TEST(ParserPool, InAQueue) {
  const std::vector<std::string> texts = {
      main_of({"device gpu { hbm cap 80; }", "pool kv on q { }", "pool hbm on gpu { }"}),
      main_of({"device gpu { hbm cap 80; }", "pool hbm on q.gpu { }", "pool kv on q { }"}),
      main_of({"pool kv on x { }"}),
      main_of({"device gpu { hbm cap 80; }", "pool hbm on q { }"}),
  };
  // The spelling of the device matters: `on q.gpu` adds `admit=&q` to the pool, while plain `on
  // gpu` leaves it out, though both are the same device with `hbm` 80. In the last text `hbm` is
  // refused on `q` because the engine has only `kv`; the device's capacity of that name does not
  // count.
  const std::vector<std::string> wants = {
      // `on q` is the queue's engine, which admits the pool; `on gpu` the
      // queue's device, where the engine keeps its KV.
      "(device q.gpu (cap hbm 80))\n(engine q on q.gpu memory=&hbm@4:8 budget=0 cost=0 chunk=0)\n"
      "(pool kv@3:8 cap=4 admit=&q@3:14)\n(pool hbm@4:8 cap=80)",
      "(device q.gpu (cap hbm 80))\n(engine q on q.gpu memory=&hbm@3:8 budget=0 cost=0 chunk=0)\n"
      "(pool hbm@3:8 cap=80 admit=&q@3:15)\n(pool kv@4:8 cap=4 admit=&q@4:14)",
      at(texts[2], 2, 14,
         "a queue's pool is on its own device or its engine: `x` is not a device or the engine of queue `q`; write "
         "`on DEVICE` for a `device` above, or `on q`"),
      at(texts[3], 3, 8,
         "error[E-pool-no-capacity]: `q` has no capacity `hbm`\nhelp: a pool on `q` is one of its capacities: declare "
         "`hbm cap …;` in it"),
  };
  for (std::size_t k = 0; k < texts.size(); ++k)
    EXPECT_EQ(deployment_fixture::queue_outcome(texts[k], in_queue_q), wants[k]) << texts[k];
}

// The same `pool kv on q` that is accepted in the queue's body. Here the queue and its engine are
// in the model but the queue's members are not being read, so the pool is refused at the owner's
// name, column 14.
TEST(ParserPool, OnAQueuesEngineOutsideTheQueue) {
  const std::string text = main_of({"pool kv on q { }"});
  EXPECT_EQ(outcome(text,
                    [](Parser& p) {
                      p.model.queues.push_back(parser_fixture::queue_named("q"));
                      deployment_fixture::engine(p, "q", "q.gpu", 0);
                    }),
            at(text, 2, 14,
               "`q` is a queue's engine, which admits the queue's own pools: declare `pool kv on q` in queue `q`"));
}

TEST(ParserPool, AWorkloadFilesPoolIsOnNothing) {
  // Lines past the deployment's last come from the workload file.
  const auto paired = [](Parser& p) { p.model.paired = checker::PairedFiles{2}; };
  const std::vector<std::string> texts = {
      main_of({"device gpu { kv cap 8; }", "pool kv on gpu { }"}),
      main_of({"device gpu { kv cap 8; }", "pool kv[2] on gpu { }"}),
      main_of({"device gpu { kv cap 8; }", "pool kv { }"}),
  };
  const std::string refusal =
      "a workload file's pool is its own: `pool NAME { cap …; }`, on no device or engine, which are the deployment "
      "file's";
  EXPECT_EQ(outcome(texts[0], paired), at(texts[0], 3, 8, refusal));
  // `kv[2] on gpu` breaks the rule against `[N]` on a placed pool as well; the workload file's
  // refusal is the one reported, at the pool's name.
  EXPECT_EQ(outcome(texts[1], paired), at(texts[1], 3, 8, refusal));
  // Placed in the deployment file, on line 2, the pool is the device's.
  const std::string deployment = main_of({"pool kv on gpu { }"});
  // The pool is now the only line, so the device has to be put into the model by hand. It comes
  // without a `kv`, and the error about the missing capacity shows that the pool got past the
  // workload rule and was looked up on `gpu`.
  EXPECT_EQ(outcome(deployment, [&](Parser& p) {
              paired(p);
              p.model.devices.push_back(checker::device::DeviceDecl{"gpu", {}, {}, 1, false});
            }),
            at(deployment, 2, 8,
               "error[E-pool-no-capacity]: `gpu` has no capacity `kv`\nhelp: a pool on `gpu` is one of its capacities: "
               "declare `kv cap …;` in it"));
}

}  // namespace
