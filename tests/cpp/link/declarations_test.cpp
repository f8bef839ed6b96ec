// Pool and stage declarations: their clauses, the members of families, the
// stage a pool's `on` names per member, and the server counts of fifo
// stages.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "frontend/ast_build.h"
#include "link/link_fixture.h"

namespace {

using namespace link_fixture;
using link_fixture::text;
using ast_build::at;
using ast_build::num;

// An empty list gives `()`; otherwise the first item goes in bare and each later one brings its
// own leading space, so three items read `(a b c)`.
std::string keys(const ir::Exprs& list) {
  std::string out = "(";
  for (std::size_t i = 0; i < list.size(); ++i) out += base::fmt(i ? " {}" : "{}", text(list[i]));
  return out + ")";
}

// A pool member as one line: its name and index, then each clause it has.
std::string text(const ir::CPool& p) {
  // An absent clause adds nothing to the line, so comparing whole lines also proves that the
  // linker invented no clause the declaration lacks.
  std::string out = p.name;
  // The index is present for members of a family alone, which is how `one[0]` and `single` differ
  // though both declare one member.
  if (p.index) out += base::fmt("[{}]", *p.index);
  out += " cap " + base::show_number(p.cap);
  if (p.block) out += " block " + base::show_number(*p.block);
  if (const auto* by = std::get_if<ir::CEvict::By>(&p.evict)) out += " evict " + keys(by->keys);
  if (const auto* by = std::get_if<ir::Preempt::By>(&p.preempt))
    out += " preempt " + keys(by->keys) + (by->tail ? " tail" : "");
  // Preemption is a variant, so at most one of the `preempt` and `leases` branches prints; neither
  // does when the pool has no such clause.
  if (const auto* leases = std::get_if<ir::Preempt::Leases>(&p.preempt)) {
    out += " leases " + keys(leases->keys);
    if (leases->every) out += " every " + base::show_number(*leases->every);
    if (leases->suspend) out += " suspend " + keys(*leases->suspend);
  }
  if (p.queue) out += " queue " + keys(*p.queue);
  if (p.queue_every) out += " queue_every " + base::show_number(*p.queue_every);
  // Here `to` and `via` are positions in the program's pool and stage tables, not names, so an
  // expected line depends on how many members were declared earlier.
  if (p.spill) out += base::fmt(" spill to {} via {} work {} when {}", p.spill->to, p.spill->via, text(p.spill->work),
                                text(p.spill->when));
  if (p.admit_via) out += base::fmt(" on {}", *p.admit_via);
  if (p.reserve_held) out += " reserve_held";
  return out;
}

// Works for fifo stages and for kinds held as `Ps`, which includes a delay: `ir::word` tells the
// two apart while the capacity is read the same way. An engine stage would make `std::get` throw
// `std::bad_variant_access`.
std::string text(const ir::CStage& s) {
  std::string out = s.name;
  if (s.index) out += base::fmt("[{}]", *s.index);
  if (const auto* fifo = std::get_if<ir::CStageKind::Fifo>(&s.kind)) return out + base::fmt(" fifo {}", fifo->servers);
  return out + base::fmt(" {} {}", ir::word(s.kind), text(std::get<ir::CStageKind::Ps>(s.kind).capacity));
}

// `pool NAME[COUNT] { cap CAP; }`, a family when `family`; the test sets
// further clauses.
ast::PoolDecl pool_decl(std::string name, std::size_t count = 1, bool family = false, std::string_view cap = "100") {
  ast::PoolDecl d;
  d.name = std::move(name);
  d.count = count;
  // A count above 1 makes a family whatever the caller passed; the flag matters only for a count
  // of 1, where it decides whether the lone member gets an index.
  d.family = family || count > 1;
  d.cap = parsed(cap);
  return d;
}

// The declaration has no span, so an error about the stage itself prints without a position. The
// family flag follows from the count, so a family of one has to be built by hand.
ast::StageDecl stage_decl(std::string name, ast::StageKind kind, std::size_t count = 1) {
  return ast::StageDecl{std::nullopt, std::move(name), std::move(kind), count, count > 1};
}

ast::StageDecl fifo(std::string name, std::size_t count = 1) {
  return stage_decl(std::move(name), ast::StageKind::Fifo{num(1)}, count);
}

// The program's pools and stages, one line per member, or the error.
std::vector<std::string> tables(const ast::Program& p) {
  // A failed link becomes a list of one line, the error, so callers can compare success and
  // failure with the same equality. On success the pools come first, then the stages, each in
  // table order.
  lang::Folding<linker::Linked> l = linked(p);
  if (!l) return {shown(l.error())};
  std::vector<std::string> out;
  for (const ir::CPool& pool : l->program.pools) out.push_back(text(pool));
  for (const ir::CStage& stage : l->program.stages) out.push_back(text(stage));
  return out;
}

// Goes between the message and the ` @line:column.length` suffix, so a located NaN is expected as
// message, then this help, then position.
const std::string kNanHelp = "\nhelp: a constant is a number or `inf`; `0/0` and `inf - inf` are not";

TEST(Declarations, PoolClauses) {
  ast::Program p = program();
  // With `k` at 4 the cap folds to 8, while in the evict keys `k` turns into 4 beside `$age`,
  // which stays an expression because it is read at run time.
  let(p, "k", "4");
  p.stages.push_back(fifo("io"));
  p.stages.push_back(fifo("net", 2));
  // The cap of -1, the lease period of -2 and the infinite block all link, so those values are not
  // range checked here. `all`, `leased` and `bare` take pools 0 to 2, which puts `far[0]` at 3;
  // `io` takes stage 0, which puts `net[0]` at 1. `used(far[1])` prints as `P{3,3}[1]`: first
  // member 3, three members, index 1.
  p.pools = pools_of(R"(fn main() {
  pool all { cap k * 2; block 16; evict by (-age, k); preempt by (admission) requeue tail; queue by (size) every (0.5); reserve held; }
  pool leased { block inf; preempt leases by (waited) every (-2) suspend by (age); }
  pool bare { cap -1; preempt leases by (size); }
  pool far[3] { cap 100; }
  pool spilling[2] { cap 100; spill far via net (size * 2) when (used(far[1]) > 3); }
})");
  // Every member spills to member 0 of a family, through member 0.
  EXPECT_EQ(tables(p), (std::vector<std::string>{
                           "all cap 8 block 16 evict ((- $age) 4) preempt ($admission) tail queue ($size) "
                           "queue_every 0.5 reserve_held",
                           "leased cap inf block inf leases ($waited) every -2 suspend ($age)",
                           "bare cap -1 leases ($size)",
                           "far[0] cap 100",
                           "far[1] cap 100",
                           "far[2] cap 100",
                           "spilling[0] cap 100 spill to 3 via 1 work (* $size 2) when (> (used P{3,3}[1]) 3)",
                           "spilling[1] cap 100 spill to 3 via 1 work (* $size 2) when (> (used P{3,3}[1]) 3)",
                           "io fifo 1",
                           "net[0] fifo 1",
                           "net[1] fifo 1",
                       }));
}

TEST(Declarations, AFamilyOfOneIsAFamily) {
  ast::Program p = program();
  p.pools.push_back(pool_decl("one", 1, true));
  p.pools.push_back(pool_decl("single"));
  // Built directly because `stage_decl` would set the family flag from the count and could not
  // give two stages of count 1 that differ in it.
  p.stages.push_back(ast::StageDecl{std::nullopt, "s1", ast::StageKind::Delay{}, 1, true});
  p.stages.push_back(ast::StageDecl{std::nullopt, "s", ast::StageKind::Delay{}, 1, false});
  EXPECT_EQ(tables(p), (std::vector<std::string>{"one[0] cap 100", "single cap 100", "s1[0] delay $present",
                                                 "s delay $present"}));
}

TEST(Declarations, PoolClauseFailures) {
  struct Case {
    std::string clauses;  // of `pool P { … }` on line 2
    std::string want;
  };
  const std::vector<Case> cases = {
      {"cap (0/0);", "pool `P`: cap is NaN" + kNanHelp},
      {"cap qqqq;", "`qqqq` is not a constant\nhelp: declare this constant or use the name of an existing constant @2:16.4"},
      {"cap size;", "`size` is not a constant\nhelp: declare this constant or use the name of an existing constant @2:16.4"},
      {"block 0;", "pool `P`: block must be positive"},
      {"block -0;", "pool `P`: block must be positive"},
      {"block -inf;", "pool `P`: block must be positive"},
      {"block inf - inf;", "pool `P`: block is NaN" + kNanHelp},
      {"evict by (size, qqqq);",
       "unknown name `qqqq`\nhelp: declare a `let` constant or assign a session attribute before using it @2:28.4"},
      {"preempt leases by (size) every (0/0);", "pool `P`: every is NaN" + kNanHelp},
      {"queue fifo every (0/0);", "pool `P`: queue every is NaN" + kNanHelp},
      {"spill Z via A (1) when (1);", "unknown pool `Z`\nhelp: did you mean pool `P`?\nnote: `P` declared at 2:8 @2:18.1"},
      {"spill P via Y (1) when (1);", "unknown stage `Y`\nhelp: did you mean stage `A`? @2:24.1"},
      // The clauses in their order: the cap first, the spill last.
      {"block 0; cap (0/0);", "pool `P`: cap is NaN" + kNanHelp},
      {"block 0; spill Z via A (1) when (1);", "pool `P`: block must be positive"},
  };
  for (const Case& c : cases) {
    ast::Program p = program();
    // Stage `A` exists so that `via A` resolves and the unknown pool is the sole fault in that
    // case; it is also the nearest name suggested for `Y`.
    p.stages.push_back(fifo("A"));
    p.pools = pools_of("fn main() {\n  pool P { " + c.clauses + " }\n}");
    EXPECT_EQ(link_error(p), c.want) << c.clauses;
  }
  // A NaN points at the expression when it is a located one.
  ast::Program p = program();
  p.pools.push_back(pool_decl("P"));
  // The span is chosen by hand and has nothing to do with the parsed text, so seeing 2:7.3 in the
  // message proves it came from the wrapped expression.
  p.pools[0].cap = at(span(2, 7, 3), parsed("0/0"));
  EXPECT_EQ(link_error(p), "pool `P`: cap is NaN" + kNanHelp + " @2:7.3");
  // Each fault is repaired before the next is planted. The cap is judged before the block, so a
  // cap left at `0/0` would hide the block's error.
  p.pools[0].cap = parsed("1");
  p.pools[0].block = at(span(3, 9, 5), parsed("inf - inf"));
  EXPECT_EQ(link_error(p), "pool `P`: block is NaN" + kNanHelp + " @3:9.5");
  // A pool's `on` stage must be a stage.
  p.pools[0].block.reset();
  // The reference carries its own span, and the error points there, not at the pool.
  p.pools[0].admit_via = ast::Ref{span(5, 2, 1), "X", std::nullopt};
  EXPECT_EQ(link_error(p), "unknown stage `X`\nhelp: declare this stage or use the name of an existing stage @5:2.1");
}

TEST(Declarations, APoolFamilyOnAStageFamily) {
  struct Case {
    std::size_t pools;
    std::size_t stages;
    std::vector<std::string> want;
  };
  // The first placeholder takes the stage count and the second the pool count, so four pools on
  // two stages are formatted with 2, 4.
  const std::string kMismatch = "`kv`: `on` names a family of {}, and `kv` is a family of {}: one for one, or one for all";
  const std::vector<Case> cases = {
      {4, 4, {"kv[0] cap 100 on 1", "kv[1] cap 100 on 2", "kv[2] cap 100 on 3", "kv[3] cap 100 on 4"}},
      {4, 1, {"kv[0] cap 100 on 1", "kv[1] cap 100 on 1", "kv[2] cap 100 on 1", "kv[3] cap 100 on 1"}},
      {4, 2, {base::fmt(kMismatch, 2, 4)}},
      {1, 3, {base::fmt(kMismatch, 3, 1)}},
      {1, 1, {"kv cap 100 on 1"}},
  };
  for (const Case& c : cases) {
    ast::Program p = program();
    // Takes stage 0, so `eng` starts at 1 and member i of `kv` is expected on 1 + i. Without it, a
    // stage number could not be told from a plain member index.
    p.stages.push_back(fifo("first"));
    p.stages.push_back(stage_decl("eng", ast::StageKind::Delay{}, c.stages));
    ast::PoolDecl d = pool_decl("kv", c.pools);
    // The reference has no index: it names the whole family, and the linker picks the stage for
    // each pool member.
    d.admit_via = ast::Ref{std::nullopt, "eng", std::nullopt};
    p.pools.push_back(std::move(d));
    std::vector<std::string> got = tables(p);
    // A successful link lists the pools plus `first` and at least one `eng`, so it has three lines
    // or more; a single line must be the error and is kept whole.
    if (got.size() > 1) got.resize(c.pools);  // the pools only
    EXPECT_EQ(got, c.want) << c.pools << " on " << c.stages;
  }
}

TEST(Declarations, StageKinds) {
  ast::Program p = program();
  let(p, "n", "3");
  p.stages.push_back(stage_decl("f", ast::StageKind::Fifo{parsed("n")}));
  // This count is whole but far beyond `std::size_t`, where a plain cast from double would be
  // undefined behaviour. The expected result is the largest `std::size_t`.
  p.stages.push_back(stage_decl("big", ast::StageKind::Fifo{parsed("1e300")}));
  // A ps capacity may read `present`, so it stays an expression instead of folding to a number,
  // and both members of the family get the same one.
  p.stages.push_back(stage_decl("ps", ast::StageKind::Ps{parsed("2 * present")}, 2));
  // A delay is a ps stage over everyone present.
  p.stages.push_back(stage_decl("d", ast::StageKind::Delay{}));
  const std::string most = base::fmt("big fifo {}", std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(tables(p), (std::vector<std::string>{"f fifo 3", most, "ps[0] ps (* 2 $present)",
                                                 "ps[1] ps (* 2 $present)", "d delay $present"}));
}

TEST(Declarations, StageFailures) {
  const std::string kServers = "stage `s`: fifo servers must be a positive integer";
  struct Case {
    ast::StageKind kind;
    std::string want;
  };
  std::vector<Case> cases;
  // These cover fractions on both sides of 1, both zeros, a negative and infinity. 0.999 and 2.5
  // show that a fraction is refused, not rounded or cut to a whole number.
  for (std::string_view count : {"2.5", "0", "-0", "inf", "-3", "0.999"})
    cases.push_back({ast::StageKind::Fifo{parsed(count)}, kServers});
  // NaN has its own message, separate from the one for a count that is a number but not a positive
  // integer.
  cases.push_back({ast::StageKind::Fifo{at(span(1, 2, 3), parsed("0/0"))},
                   "stage `s`: fifo server count is NaN" + kNanHelp + " @1:2.3"});
  cases.push_back({ast::StageKind::Ps{parsed("qqqq")},
                   "unknown name `qqqq`\nhelp: declare a `let` constant or assign a session attribute before using "
                   "it @1:1.4"});
  // An engine's errors are its own; a run capped at 0 is the first of them.
  cases.push_back({ast::StageKind::Step{ast::StepSpec{}},
                   "engine `s`: `each at most (0)`: a run would be given nothing, and the kernel reads 0 as no cap; "
                   "no cap is written `inf`"});
  // The loop variable is a mutable reference because the kind is moved out of the case; `want` is
  // left untouched for the comparison.
  for (Case& c : cases) {
    ast::Program p = program();
    p.stages.push_back(stage_decl("s", std::move(c.kind)));
    EXPECT_EQ(link_error(p), c.want);
  }
}

TEST(Declarations, PoolsComeBeforeStages) {
  // Both fail: the pool's error is the one reported.
  ast::Program p = program();
  // Zero servers is an error by itself, and the stage is added to the tree first, so neither a
  // valid stage nor the order of insertion explains the pool's error.
  p.stages.push_back(stage_decl("s", ast::StageKind::Fifo{parsed("0")}));
  ast::PoolDecl d = pool_decl("P");
  d.block = parsed("0");
  p.pools.push_back(std::move(d));
  EXPECT_EQ(link_error(p), "pool `P`: block must be positive");
}

TEST(Declarations, StationNamesAreTheDeployments) {
  // In a joined program a declaration reads the deployment's stations.
  ast::Program p = program();
  p.pools.push_back(pool_decl("wp"));
  p.pools.push_back(pool_decl("P"));
  // Marks `wp` as the workload's, though it sits in the same pool list as `P`. Its declaration is
  // no error in itself: the second half of the test links with `wp` still present, and only
  // reading it from `P` fails.
  p.workload_stations = std::vector<std::string>{"wp"};
  p.pools[1].evict = std::vector<ast::Expr>{parsed("used(wp)")};
  EXPECT_EQ(link_error(p),
            "pool `wp` is the workload file's: the deployment runs on and holds its own stages and pools @1:6.2");
  // The same clause aimed at the pool's own name links, so the refusal above comes from whose
  // station it is and not from `used` in an evict key.
  p.pools[1].evict = std::vector<ast::Expr>{parsed("used(P)")};
  EXPECT_EQ(link_error(p), "ok");
}

}  // namespace
