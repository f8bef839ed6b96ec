// The lowering of expressions and references: names, calls, member indexes,
// aggregates, `cost`, references read as numbers, unread arguments,
// `blocksize`, the border of a workload and its server, and engine members.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/ast_build.h"
#include "frontend/link/member.h"
#include "link/link_fixture.h"

namespace {

using namespace link_fixture;

// Ends the message for a constant that folds to NaN. The `blocksize(nanblk)` case puts it between
// the message proper and the position, which is why it brings its own line break.
const std::string kNanHelp = "\nhelp: a constant is a number or `inf`; `0/0` and `inf - inf` are not";

// let k = 2; let one = 1; attributes x (slot 9) and y (slot 10);
// pool kv[3] (base 0), hbm (3), solo[1] (4), blk { block 16 } (5),
// nb (6), nanblk { block 0/0 } (7); stage s[2] (base 0), gpu (2); engine E
// (3) with `state credit = 0`; observation `latency` (0).
ast::Program lowering_program() {
  // Declarations are numbered in order and a family takes one number for each member: `kv` fills
  // pools 0 to 2, which puts `hbm` at 3. A declaration inserted in the middle shifts the later
  // numbers, and the expected texts with them.
  ast::Program p = program();
  let(p, "k", "2");
  let(p, "one", "1");
  session_sets(p, {"x", "y"});
  // The block of 8 belongs to the family as a whole, so `blocksize` gives 8 for `kv[1]` and
  // `kv[x]` alike.
  pool(p, "kv", 3, true, std::nullopt, "8");
  pool(p, "hbm");
  // The flag makes `solo` a family although it has one member. `hbm` also counts one but is no
  // family, so `used(hbm)` lowers while `used(solo)` is refused for want of an index.
  pool(p, "solo", 1, true);
  pool(p, "blk", 1, false, std::nullopt, "16");
  pool(p, "nb");
  pool(p, "nanblk");
  // The block is set by hand on the pool pushed last, because the NaN message must point at a
  // position in the declaration, 9:20.3. A pool added between `nanblk` and this line would receive
  // the block instead.
  p.pools.back().block = ast::Expr::Located{span(9, 20, 3), parsed("0/0")};
  stage(p, "s", 2);
  stage(p, "gpu");
  engine(p, "E", 1, {{"credit", "0"}});
  return p;
}

struct Lowering : ::testing::Test {
  // A fatal failure here makes GoogleTest skip the test body, so no test dereferences a link that
  // failed.
  void SetUp() override {
    ASSERT_TRUE(l) << shown(l.error());
    // The first observation registered gets slot 0, which the expected texts print as `o0`. An
    // `observe` function refuses a name that is not registered, as the `largest(x)` case shows.
    l->observe_slot("latency");
  }
  // Gives one text for either result: the lowered tree in prefix form, or the error followed by
  // its position as line, column and length. In `x + zz` the unknown name starts at column 5 and
  // is two characters long, hence `@1:5.2`.
  std::string lower(std::string_view text) { return outcome(l->expr(parsed(text))); }
  void check(const std::vector<std::pair<std::string, std::string>>& cases) {
    for (const auto& [text, want] : cases) EXPECT_EQ(lower(text), want) << text;
  }

  // The program must be declared before the linker: members are initialised in this order, and
  // `started(p)` reads the finished program.
  const ast::Program p = lowering_program();
  lang::Folding<linker::Linker> l = started(p);
};

TEST_F(Lowering, NamesAndOperators) {
  // Constants are replaced by their values while attributes stay slots: in `x + y * k`, `x` is
  // `a9`, `y` is `a10` and `k` becomes 2. Built-in context values print with `$`, engine state
  // with `r`. For a draw the position starts after the `~`, so `~exp(1, 2)` is reported at column
  // 2.
  check({
      {"x + y * k", "(+ a9 (* a10 2))"},
      {"-x", "(- a9)"},
      {"!(x < one)", "(! (< a9 1))"},
      {"x ? credit : now", "(? a9 r0 $now)"},
      {"inf", "inf"},
      {"reply.y", "a10"},
      {"reply.yy",
       "unknown name `reply.yy`\nhelp: declare a `let` constant or assign a session attribute before using it @1:1.5"},
      {"x + zz",
       "unknown name `zz`\nhelp: declare a `let` constant or assign a session attribute before using it @1:5.2"},
      {"x + onee", "unknown name `onee`\nhelp: did you mean name `one`? @1:5.4"},
      {"queued + 1", "the context variable `queued` is now `waiting` @1:1.6"},
      {"~uniform(x, 2)", "(~uniform a9 2)"},
      {"~exp(1, 2)", "`~exp` takes 1 argument(s) @1:2.3"},
      {"~erlang(1)", "`~erlang` takes 2 argument(s) @1:2.6"},
      {"~gauss(1)", "unknown distribution `gauss` @1:2.5"},
      {"pow(2, 3)", "unknown function `pow`: `pow(x, y)` is now `x ^ y` @1:1.3"},
      {"foo(1)", "unknown function `foo` @1:1.3"},
  });
  // Engine values are read in an engine's clauses, which the parser alone
  // lets them into.
  EXPECT_EQ(outcome(l->expr(ast::Expr::Var{"request.input"})), "$request.input");
}

TEST_F(Lowering, Calls) {
  // A station prints as its base and member count, then its index if it has one: `s[1]` is
  // `S{0,2}[1]` and the single stage `gpu` is `S{2,1}`. Pools and stages are looked up apart, so
  // `busy(kv)` finds no stage although a pool `kv` exists. A wrong argument count is reported at
  // the function's name.
  check({
      {"min(x, 1)", "(min a9 1)"},
      {"min(1)", "`min` takes 2 argument(s), got 1 @1:1.3"},
      {"abs(1, 2)", "`abs` takes 1 argument(s), got 2 @1:1.3"},
      {"used(1 + 2)", "`used` expects a pool name here @1:1.4"},
      {"busy(x + 1)", "`busy` expects a stage name here @1:1.4"},
      {"busy(kv)", "unknown stage `kv`\nhelp: declare this stage or use the name of an existing stage @1:6.2"},
      {"used(gpu)", "unknown pool `gpu`\nhelp: declare this pool or use the name of an existing pool @1:6.3"},
      {"busy(s[1]) + queue(gpu)", "(+ (busy S{0,2}[1]) (queue S{2,1}))"},
      {"price(gpu, x, k)", "(price S{2,1} a9 2)"},
      {"total(latency) / count(latency)", "(/ (total o0) (count o0))"},
      {"prefix_total(latency)", "(prefix_total o0)"},
      {"largest(x)", "`largest(x)`: `x` is not an `observe` of the program @1:9.1"},
      {"total(latency[0])", "`total(latency)`: `latency` is not an `observe` of the program @1:7.7"},
      {"total(1)", "`total` takes the name of an `observe`, as `total(latency)` @1:1.5"},
      {"count(latency, x)", "`count` takes the name of an `observe`, as `count(latency)` @1:1.5"},
  });
}

TEST_F(Lowering, MemberIndexes) {
  // The placeholder takes the folded index as a number. The position is that of the pool's name,
  // which starts at column 6 after `used(`, not that of the index.
  const std::string kRange = "pool `kv[{}]` is out of range: `kv` has 3 member(s) @1:6.2";
  // An index that folds is checked against the family: `one + 1` gives 2, the last of three
  // members, while 3, -1 and the fraction 1.5 are out of range. An index that reads an attribute
  // or draws has no value yet, so it is kept as an expression and passes without a range check.
  check({
      {"used(kv[2])", "(used P{0,3}[2])"},
      {"used(kv[3])", base::fmt(kRange, "3")},
      {"used(kv[1.5])", base::fmt(kRange, "1.5")},
      {"used(kv[-1])", base::fmt(kRange, "-1")},
      {"used(kv[k])", "(used P{0,3}[2])"},
      {"used(kv[one + 1])", "(used P{0,3}[2])"},
      {"used(kv[-0])", "(used P{0,3}[0])"},
      // A draw stays a draw, even one that folds no further.
      {"used(kv[~uniform(0, 3)])", "(used P{0,3}[(~uniform 0 3)])"},
      {"used(kv[~det(1)])", "(used P{0,3}[(~det 1)])"},
      {"used(kv[x])", "(used P{0,3}[a9])"},
      {"used(kv[x + zz])",
       "unknown name `zz`\nhelp: declare a `let` constant or assign a session attribute before using it @1:13.2"},
      {"used(hbm[0])", "(used P{3,1}[0])"},
      {"used(hbm)", "(used P{3,1})"},
      // A bare family name needs an index, even a family of one member.
      {"used(kv)", "pool `kv` is a family of 3; index it @1:6.2"},
      {"used(solo)", "pool `solo` is a family of 1; index it @1:6.4"},
      {"used(solo[0])", "(used P{4,1}[0])"},
      {"busy(s)", "stage `s` is a family of 2; index it @1:6.1"},
  });
  // While the clauses of an engine family are lowered, a family of as many
  // members names the engine's own member.
  l->family_members = 3;
  // With three members set, the bare `kv` lowers without an index and stands for the member that
  // is filled in later. The size must match, so `s` with its two members still needs an index.
  check({{"used(kv)", "(used P{0,3})"}, {"busy(s)", "stage `s` is a family of 2; index it @1:6.1"}});
  // An engine of one member can name the one-member family `solo` bare. `hbm` is no family and
  // lowers as it did before.
  l->family_members = 1;
  check({{"used(solo)", "(used P{4,1})"}, {"used(hbm)", "(used P{3,1})"}});
}

TEST_F(Lowering, Aggregates) {
  // An aggregate is unrolled into nested two-argument calls, grouped from the left, with the index
  // replaced by 0, 1 and so on. The results are not simplified, so `(* a9 0)` stays. An inner
  // count may use the outer index: with `k` as 2, the inner sum has one term for `i` = 0 and two
  // for `i` = 1, giving `(+ 0 (+ 0 1))`. Each unrolled index is checked too: `kv[i + 2]` passes
  // for 0 and fails for 1, as `kv[3]`.
  check({
      {"sum i in 3 (used(kv[i]))", "(+ (+ (used P{0,3}[0]) (used P{0,3}[1])) (used P{0,3}[2]))"},
      {"max i in 3 (x * i)", "(max (max (* a9 0) (* a9 1)) (* a9 2))"},
      {"min i in 2 (y - i)", "(min (- a10 0) (- a10 1))"},
      {"sum i in 1 (x)", "a9"},
      {"sum i in k (sum j in (i + 1) (j))", "(+ 0 (+ 0 1))"},
      {"sum i in 0 (x)", "`sum i in`'s count must be a positive integer, found 0 @1:1.3"},
      {"sum i in x (1)", "`x` is not a constant\nhelp: did you mean constant `k`? @1:10.1"},
      {"sum i in 2 (used(kv[i + 2]))", "pool `kv[3]` is out of range: `kv` has 3 member(s) @1:18.2"},
  });
}

TEST_F(Lowering, Cost) {
  // The last argument is the amount and those before it are the resources. So `cost(kv)` has no
  // resource left, and in `cost(kv, hbm)` the pool `hbm` is taken for the amount and refused. A
  // resource may be a bare family. Pools come before stages in the result whatever order they were
  // written in, and `kv[1]` adds nothing beside `kv`, which already covers it.
  check({
      {"cost(kv, x)", "(cost P{0,3} a9)"},
      {"cost(kv, gpu, hbm, x * 2)", "(cost P{0,3}+P{3,1}+S{2,1} (* a9 2))"},
      {"cost(kv, kv[1], k)", "(cost P{0,3} 2)"},
      {"cost(kv[5], x)", "pool `kv[5]` is out of range: `kv` has 3 member(s) @1:6.2"},
      {"cost(kv)", "cost requires at least one resource @1:1.4"},
      {"cost(1, x)", "cost expects resource names before its expression @1:1.4"},
      {"cost(zz, x)",
       "unknown cost resource `zz`\nhelp: declare this cost resource or use the name of an existing cost resource "
       "@1:1.4"},
      {"cost(kv, hbm)", "`cost` reads `hbm` as a number, but a pool is none: read `queued(hbm)` or `holders(hbm)` "
                        "@1:10.3"},
      {"cost(kv, x[1])", "`x[…]`: an attribute has no index: write `x` @1:10.1"},
  });
  // With no argument there is not even an amount to take off the end, so this case has its own
  // message. The call bypasses `expr`, and the message comes without a position.
  EXPECT_EQ(outcome(l->cost({})), "cost takes resources followed by an expression");
  // The parser refuses a drawn index in a cost already; the linker, which
  // also links trees made otherwise, refuses it too.
  using namespace ast_build;
  // The draw sits in the index of the resource, and `x` is the amount that a `cost` needs last.
  // Without `x` the reference itself would be the last argument.
  const std::vector<ast::Arg> drawn = {arg(ref("kv", sample("uniform", {num(0), num(2)}))), arg(var("x"))};
  EXPECT_EQ(outcome(l->cost(drawn)), "a cost type annotation cannot draw a member index");
}

TEST_F(Lowering, ReferencesReadAsNumbers) {
  // `max` serves here as a function that wants numbers. Attributes and engine state pass; a pool
  // or a stage is refused with the functions that do give a number for it, and an index is
  // shortened to `[…]` in the message. An index on a name that is a number is refused as well, but
  // an unknown name is reported first, as `zz[1]` shows.
  check({
      {"max(x, y)", "(max a9 a10)"},
      {"max(x, credit)", "(max a9 r0)"},
      {"max(x, kv)", "`max` reads `kv` as a number, but a pool is none: read `queued(kv)` or `holders(kv)` @1:8.2"},
      {"max(x, kv[1])",
       "`max` reads `kv[…]` as a number, but a pool is none: read `queued(kv[…])` or `holders(kv[…])` @1:8.2"},
      {"max(x, gpu)",
       "`max` reads `gpu` as a number, but a stage is none: read `budget_left(gpu)` or `work(gpu)` @1:8.3"},
      {"max(x, s[0])",
       "`max` reads `s[…]` as a number, but a stage is none: read `budget_left(s[…])` or `work(s[…])` @1:8.1"},
      {"max(x, y[1])", "`y[…]`: an attribute has no index: write `y` @1:8.1"},
      {"max(x, k[1])", "`k[…]`: a number has no index: write `k` @1:8.1"},
      {"max(x, now[1])", "`now[…]`: a number has no index: write `now` @1:8.3"},
      {"max(x, zz[1])",
       "unknown name `zz`\nhelp: declare a `let` constant or assign a session attribute before using it @1:8.2"},
      {"max(x, zz)",
       "unknown name `zz`\nhelp: declare a `let` constant or assign a session attribute before using it @1:8.2"},
  });
}

TEST_F(Lowering, UnreadArguments) {
  using namespace ast_build;
  // The wrapped value is `x`, so an accepted argument leaves just `a9`: the argument is lowered
  // for its errors and then dropped from the result.
  const auto unread_of = [&](ast::Arg a) { return outcome(l->expr(unread({std::move(a)}, var("x")))); };
  EXPECT_EQ(unread_of(arg(ref("kv", num(1)))), "a9");
  EXPECT_EQ(unread_of(arg(ref("gpu"))), "a9");
  // A bare family passes here, where `used(kv)` would ask for an index, because no member has to
  // be picked.
  EXPECT_EQ(unread_of(arg(ref("kv"))), "a9");
  EXPECT_EQ(unread_of(arg(ref("y"))), "a9");
  EXPECT_EQ(unread_of(arg(add(var("y"), num(1)))), "a9");
  // A station's index is lowered, not judged.
  EXPECT_EQ(unread_of(arg(ref("kv", at(span(2, 9, 2), var("zz"))))),
            "unknown name `zz`\nhelp: declare a `let` constant or assign a session attribute before using it @2:9.2");
  // Member 7 does not exist in a family of three, yet it passes: the index folds but is not
  // compared with the member count.
  EXPECT_EQ(unread_of(arg(ref("kv", num(7)))), "a9");
  // Names that are numbers keep the check that stations are spared: an index on an attribute or a
  // constant is still an error, at the position given to the reference.
  EXPECT_EQ(unread_of(arg(ref_at(span(2, 3, 1), "y", num(1)))), "`y[…]`: an attribute has no index: write `y` @2:3.1");
  EXPECT_EQ(unread_of(arg(ref_at(span(2, 3, 1), "k", num(1)))), "`k[…]`: a number has no index: write `k` @2:3.1");
  EXPECT_EQ(unread_of(arg(ref_at(span(2, 3, 2), "zz"))),
            "unknown name `zz`\nhelp: declare a `let` constant or assign a session attribute before using it @2:3.2");
  EXPECT_EQ(unread_of(arg(at(span(2, 3, 4), call("min", {arg(num(1))})))), "`min` takes 2 argument(s), got 1 @2:3.4");
}

TEST_F(Lowering, Blocksize) {
  // The call is replaced by the pool's block as a number, so `blocksize(blk) * 2` becomes `(* 16
  // 2)`. The members share one block, which lets an unfolded index such as `x` pass, but a drawn
  // index is refused since its draw would vanish with it. The NaN case points at the block's
  // declaration, 9:20.3, and not at the call.
  check({
      {"blocksize(blk) * 2", "(* 16 2)"},
      {"blocksize(kv[1])", "8"},
      {"blocksize(kv)", "pool `kv` is a family of 3; index it @1:11.2"},
      {"blocksize(kv[x])", "8"},
      {"blocksize(kv[~uniform(0, 2)])", "`blocksize`'s index draws, and the folded number would drop the draw @1:11.2"},
      {"blocksize(nb)", "`blocksize(nb)`: pool `nb` has no `block` @1:11.2"},
      {"blocksize(nanblk)", "`blocksize(nanblk)` is NaN" + kNanHelp + " @9:20.3"},
      {"blocksize(zz)", "unknown pool `zz`\nhelp: declare this pool or use the name of an existing pool @1:11.2"},
      {"blocksize(gpu)", "unknown pool `gpu`\nhelp: declare this pool or use the name of an existing pool @1:11.3"},
      {"blocksize(1)", "`blocksize` takes a pool, not an expression @1:1.9"},
      {"blocksize(blk, blk)", "`blocksize` takes one pool, got 2 argument(s) @1:1.9"},
  });
}

// The names each side of a joined program reads across the border.
struct Border : ::testing::Test {
  // The program is filled here and not in an initialiser, so the linker sits in an `optional`
  // until there is something to link. In `**l` the first star opens the `optional` and the second
  // the link result.
  void SetUp() override {
    p = program();
    // The server binds `prompt` and sets `answer`, `spent` and
    // `served.tokens`; the workload sets `draft` and `x`.
    session_sets(p, {"prompt", "x", "served.tokens", "answer", "draft", "spent"});
    // The lists are given by position: the first is what a request carries, the last is what a
    // reply carries. `spent` and `served.tokens` are in neither, so the workload gets different
    // advice for them than for `answer`.
    p.interface = ast::Interface{{"prompt", "budget"}, {"draft", "new", "x"}, {"draft", "new", "x"}, {"answer"}};
    l.emplace(started(p));
    ASSERT_TRUE(*l);
  }
  // The side stays set on the linker after the call, so each call sets it again and a test that
  // wants no side must reset it.
  std::string lower(ir::Side side, std::string_view text) {
    (**l).station_side = side;
    return outcome((**l).expr(parsed(text)));
  }

  ast::Program p;
  std::optional<lang::Folding<linker::Linker>> l;
};

TEST_F(Border, ServerReadsWhatTheWorkloadSets) {
  // The session attributes take slots from 9 in the order of `SetUp`: `prompt` is 9 and `answer`
  // is 12. `out` is built in at slot 4.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x", "the server reads `x`, which the workload sets; a request carries `prompt`, `budget`\nhelp: add `x` to "
            "`server (…)` and bind it in the workload's `send (…)` @1:1.1"},
      {"new", "the server reads `new`, which a turn draws; a request carries `prompt`, `budget`\nhelp: add `new` to "
              "`server (…)` and bind it in the workload's `send (…)` @1:1.3"},
      // The server's own names and parameters pass.
      {"prompt + answer + out", "(+ (+ a9 a12) a4)"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(lower(ir::Side::Server, text), want) << text;
  // The linker reads the program it was started from at each lookup, so this change shows without
  // a new link. An empty list is then written as `nothing`.
  p.interface->params.clear();
  EXPECT_EQ(lower(ir::Side::Server, "draft"),
            "the server reads `draft`, which the workload sets; a request carries nothing\nhelp: add `draft` to "
            "`server (…)` and bind it in the workload's `send (…)` @1:1.5");
}

TEST_F(Border, WorkloadReadsWhatTheServerSets) {
  // The advice depends on how the name can reach the reply. `answer` is there already and is read
  // as `reply.answer`; `spent` must be added first; `served.tokens` has to be set under another
  // name before it can be added.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"prompt", "the workload reads `prompt`, the server's parameter: `send` binds it, and the workload reads its "
                 "own attributes @1:1.6"},
      {"answer", "the workload reads `answer`, which the server sets; the reply carries `answer`\nhelp: read the "
                 "reply: `reply.answer` @1:1.6"},
      {"served.tokens", "the workload reads `served.tokens`, which the server sets; the reply carries `answer`\nhelp: "
                        "set it under a name in the server (`set x = served.tokens;`), add `x` to `reply (…)` and "
                        "read `reply.x` @1:1.6"},
      {"spent", "the workload reads `spent`, which the server sets; the reply carries `answer`\nhelp: add `spent` to "
                "the server's `reply (…)` and read `reply.spent` @1:1.5"},
      // What the workload may read, replies, and names that are no
      // attribute pass.
      {"new + draft + x + reply.answer + now", "(+ (+ (+ (+ a3 a13) a10) a12) $now)"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(lower(ir::Side::Workload, text), want) << text;
  // Once the reply no longer carries `answer`, the advice changes from reading it to adding it,
  // the form `spent` got above.
  p.interface->replies.clear();
  EXPECT_EQ(lower(ir::Side::Workload, "answer"),
            "the workload reads `answer`, which the server sets; the reply carries nothing\nhelp: add `answer` to "
            "the server's `reply (…)` and read `reply.answer` @1:1.6");
  // Outside a side's statements there is no border.
  (**l).station_side.reset();
  // With no side set, `x` from the workload and `prompt` from the server lower together to their
  // slots 10 and 9.
  EXPECT_EQ(outcome((**l).expr(parsed("x + prompt"))), "(+ a10 a9)");
}

TEST(Members, FamiliesBoundToTheEnginesMember) {
  ast::Program p = program();
  pool(p, "kv", 3);
  pool(p, "hbm");
  stage(p, "s", 2);
  engine(p, "E", 3, {});
  lang::Folding<linker::Linker> l = started(p);
  ASSERT_TRUE(l);
  l->family_members = 3;
  // The bare `kv` stands in each place that has to be rewritten: as a plain argument, inside
  // another reference's index, and inside the drawn amount of a `cost`. `kv[1]` and `hbm` are
  // there to stay as they are.
  lang::Folding<ir::CExpr> e =
      l->expr(parsed("used(kv) + used(kv[1]) + free(hbm) + free(kv[used(kv)]) + cost(kv, ~exp(used(kv)))"));
  ASSERT_TRUE(e);
  // The tree is changed in place for member 2 of 3. A bare family of three becomes the single pool
  // at its base plus the member, 0 + 2, printed `P{2,1}`. The resource of the `cost` remains the
  // whole family `P{0,3}`.
  EXPECT_EQ(outcome(linker::member_expr(*e, 2, 3, "E")), "ok");
  EXPECT_EQ(text(*e), "(+ (+ (+ (+ (used P{2,1}) (used P{0,3}[1])) (free P{3,1})) (free P{0,3}[(used P{2,1})])) "
                      "(cost P{0,3} (~exp (used P{2,1}))))");
  // One for one: a family of another size is refused.
  l->family_members = 2;
  // This fails because `x_` is no attribute yet. The program is extended below and linked anew,
  // and the new linker needs its member count set again.
  e = l->expr(parsed("x_ ? 1 : busy(s)"));
  ASSERT_FALSE(e);
  session_sets(p, {"x_"});
  l = started(p);
  ASSERT_TRUE(l);
  l->family_members = 2;
  e = l->expr(parsed("x_ ? 1 : busy(s)"));
  ASSERT_TRUE(e);
  // The member count of 2 let the bare `s` through lowering, so the mismatch with an engine of
  // three is caught here, in the last branch of the conditional.
  EXPECT_EQ(outcome(linker::member_expr(*e, 0, 3, "E")),
            "`E`: `taking` names a family of 2, and `E` is a family of 3: one for one, or one for all");

  // A request clause: each entry's pool, its amount and reserve, then
  // `reuse`, `cache` and the prefix pairs.
  const ir::CExpr used_kv{ir::CExpr::Call{ir::Fun::Used, {ir::CArg{ir::CArg::Pool{ir::CRef{0, 3, std::nullopt}}}}}};
  ir::CRequest request;
  // The second entry is a single pool without a reserve. It covers the "one for all" case, which
  // must come through unchanged.
  request.pools = {ir::Taking{ir::CRef{0, 3, std::nullopt}, used_kv, used_kv}, ir::Taking{ir::CRef{3, 1, std::nullopt}, ir::CExpr{}, std::nullopt}};
  request.reuse = used_kv;
  request.cache = used_kv;
  request.prefix = std::vector<ir::Segment>{{used_kv, used_kv}};
  // `request_member` rewrites its argument, so it works on a copy and `request` stays as the
  // unbound form to compare with and start again from.
  ir::CRequest bound = request;
  EXPECT_EQ(outcome(linker::request_member(bound, 1, 3, "E")), "ok");
  // The expected form for member 1: base 0 + 1, one pool, still no index.
  const ir::CExpr used_1{ir::CExpr::Call{ir::Fun::Used, {ir::CArg{ir::CArg::Pool{ir::CRef{1, 1, std::nullopt}}}}}};
  EXPECT_EQ(bound.pools[0], (ir::Taking{ir::CRef{1, 1, std::nullopt}, used_1, used_1}));
  EXPECT_EQ(bound.pools[1], request.pools[1]);
  EXPECT_EQ(bound.reuse, used_1);
  EXPECT_EQ(bound.cache, used_1);
  EXPECT_EQ(bound.prefix, (std::vector<ir::Segment>{{used_1, used_1}}));
  // A fresh copy is needed: the bound one names single pools by now, and no family of three would
  // be left to refuse.
  bound = request;
  EXPECT_EQ(outcome(linker::request_member(bound, 1, 4, "F")),
            "`F`: `taking` names a family of 3, and `F` is a family of 4: one for one, or one for all");
  bound = request;
  // With the `kv` entry gone the remaining pool fits an engine of any size, so the refusal has to
  // come from `reuse`, `cache` or the prefix.
  bound.pools.erase(bound.pools.begin());
  EXPECT_EQ(outcome(linker::request_member(bound, 1, 4, "F")),
            "`F`: `taking` names a family of 3, and `F` is a family of 4: one for one, or one for all");
}

}  // namespace
