// Lint over programs built in the linker's shape: the engines' admissions
// without `cache`, values read from live state and used later at an
// admission, constant guards, `cached` read where another admission set it,
// and the findings joined.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "frontend/link/lint.h"
#include "support/builder.h"

namespace {

using build::attr;
using build::ctx;
using build::num;
using build::ref;
namespace st = build::stmts;

// A program with pools `kv` and `kv2` and a stage `S`, to which each test
// adds its statements.
struct Program : build::Builder {
  // These initializers run in declaration order once the builder base is constructed, so each
  // test's program starts from the same pools, stage and slot. The strings passed here are the
  // names that the expected findings quote, so renaming one breaks the texts below.
  std::size_t kv = pool("kv", 100);
  std::size_t kv2 = pool("kv2", 100);
  std::size_t s = fifo("S");
  std::size_t x = attr("x");

  // `hold POOL (units) { body }`, with `cache (0)` when `cache`.
  ir::CStmt hold(std::size_t pool, ir::CExpr units, std::size_t body, bool cache = false) {
    // `body` is the index of a block that `block()` already handed out, so a test can fill that
    // block before or after making the hold.
    ir::CStmt h = st::hold({st::take(ref(pool), std::move(units))}, body);
    // The constant 0 keeps nothing, but the clause is then present, and its presence is what
    // silences the findings about a hold without `cache`.
    if (cache) std::get<ir::CStmt::Hold>(h).cache = num(0);
    return h;
  }
  // `set x = used(kv);`
  ir::CStmt stale() { return st::set(x, build::call(ir::Fun::Used, {build::pool_arg(ref(kv))})); }

  // Runs the lint over whatever the test has built so far. An empty result becomes "(none)", so
  // that tests can compare plain strings in both cases.
  std::string findings() {
    const std::optional<std::string> out = lint::lint(program());
    return out ? *out : "(none)";
  }
};

// A template rather than a finished text: `stale_hold` puts the pool's name in place of the `{}`,
// which must stay in the string exactly once.
const std::string kStaleHold =
    "`x` reads used(kv) when the session reaches the `set`, and is used in the header of a hold on `{}`, which is "
    "read when the session is admitted. Write `at admission (x = …)` if the admission value is what you meant.";

std::string stale_hold(std::string_view pool) {
  std::string out = kStaleHold;
  // Replaces the two characters of the marker, so "kv2" gives "a hold on `kv2`". Without a marker
  // `find` returns npos and `replace` throws.
  out.replace(out.find("{}"), 2, pool);
  return out;
}

// The engine's name is fixed in this text, so a test that expects it has to call its engine `E`.
const std::string kStaleEngine =
    "`x` reads used(kv) when the session reaches the `set`, and is read by the admission of `E`, which happens when "
    "its scheduler admits the request. Read `request.hit` in `taking` if the admission's cached prefix is what you "
    "meant.";

// The clause's name is quoted twice in the message, at its start and as the thing that "has
// nothing to bound".
std::string engine_without_cache(std::string_view clause) {
  return "`" + std::string(clause) +
         "` on engine `E`'s admission, which has no `cache` clause: it reads and keeps nothing of the cache, so `" +
         std::string(clause) +
         "` has nothing to bound. Write `cache (0)` to read the cached prefix and keep nothing, or `cache (ℓ)` to keep "
         "ℓ.";
}

TEST(Lint, APlainProgramHasNoFinding) {
  Program p;
  const std::size_t body = p.block();
  p.server(body, st::run(ref(p.s), num(1)));
  p.in_session(st::set(p.x, num(2)));
  // The header reads `x` just as the stale cases do, but the `set` before it stores the constant 2
  // instead of `used(kv)`, so there is nothing stale to report.
  p.in_server(p.hold(p.kv, attr(p.x), body, true));
  const std::size_t e = p.engine("E");
  p.request(e, {st::take(ref(p.kv), ctx(ir::CtxVar::Input))}).cache = num(0);
  EXPECT_EQ(p.findings(), "(none)");
}

TEST(Lint, EnginesWithoutCache) {
  // A family of four repeats its name: one finding.
  Program family;
  // `base` is the index of the first member, and the family occupies `base` to `base + 3`. Each
  // member gets its own `reuse` without `cache`, which would give the same text four times.
  const std::size_t base = family.stage_array("E", 4, ir::CStageKind{build::step()});
  for (std::size_t i = 0; i < 4; ++i) family.request(base + i, {st::take(ref(family.kv), num(1))}).reuse = num(8);
  EXPECT_EQ(family.findings(), engine_without_cache("reuse"));

  Program both;
  // `r` refers to the clause stored in the program, so the assignments below change what the lint
  // sees.
  ir::CRequest& r = both.request(both.engine("E"), {st::take(ref(both.kv), num(1))});
  r.prefix = std::vector<ir::Segment>{ir::Segment{num(1), num(2)}};
  r.reuse = num(8);
  // The order is the lint's, not that of the assignments: `reuse` comes first for an engine
  // although `prefix` was set first. For a hold the order is the reverse, as
  // PrefixAndReuseOnAHoldWithoutCache shows.
  EXPECT_EQ(both.findings(), engine_without_cache("reuse") + "\n" + engine_without_cache("prefix"));

  Program cached;
  ir::CRequest& c = cached.request(cached.engine("E"), {st::take(ref(cached.kv), num(1))});
  c.reuse = num(8);
  c.cache = num(0);
  EXPECT_EQ(cached.findings(), "(none)");
}

TEST(Lint, StaleHeaderReadBeforeAHold) {
  Program p;
  p.in_session(p.stale());
  p.in_session(st::set(p.attr("y"), num(1)));  // another slot does not stop the search
  // This header takes a constant, so it does not read `x`, and the search has to go past it to
  // reach the hold on `kv`.
  p.in_session(p.hold(p.kv2, num(1), p.block(), true));
  p.in_session(p.hold(p.kv, attr(p.x), p.block(), true));
  EXPECT_EQ(p.findings(), stale_hold("kv"));

  // Replaced before the admission reads it.
  Program replaced;
  replaced.in_session(replaced.stale());
  // Writing the same slot again ends the search, because the hold below reads 1 and not the
  // earlier `used(kv)`.
  replaced.in_session(st::set(replaced.x, num(1)));
  replaced.in_session(replaced.hold(replaced.kv, attr(replaced.x), replaced.block(), true));
  EXPECT_EQ(replaced.findings(), "(none)");

  // A reserve names its own pool; `reuse` and `cache` name the hold's first.
  Program reserve;
  reserve.in_session(reserve.stale());
  // `x` is the third argument of the second `take`, its reserve. The finding must therefore name
  // `kv`, although the hold lists `kv2` first.
  ir::CStmt h = st::hold({st::take(ref(reserve.kv2), num(1)), st::take(ref(reserve.kv), num(1), attr(reserve.x))},
                         reserve.block());
  std::get<ir::CStmt::Hold>(h).cache = num(0);
  reserve.in_session(std::move(h));
  EXPECT_EQ(reserve.findings(), stale_hold("kv"));

  Program cache;
  cache.in_session(cache.stale());
  ir::CStmt c = cache.hold(cache.kv2, num(1), cache.block());
  // The `cache` clause is itself the reader here. It belongs to no single taking, so the finding
  // names the first pool of the hold, `kv2`.
  std::get<ir::CStmt::Hold>(c).cache = attr(cache.x);
  cache.in_session(std::move(c));
  EXPECT_EQ(cache.findings(), stale_hold("kv2"));
}

TEST(Lint, StaleHeaderReadInBodiesAndBranches) {
  // Inside a later hold's body: not found.
  Program body;
  const std::size_t inner = body.block();
  // This header does read `x`, but it sits in block `inner`, the body of the hold on `kv2`. The
  // search checks that hold's header, finds only constants and does not descend.
  body.server(inner, body.hold(body.kv, attr(body.x), body.block(), true));
  body.in_session(body.stale());
  body.in_session(body.hold(body.kv2, num(1), inner, true));
  EXPECT_EQ(body.findings(), "(none)");

  // In either branch of a later `if`: found, the then branch first.
  struct Case {
    bool then_reads, else_reads;
    std::string want;
  };
  // When both branches read `x` only `kv` is reported: the search for one `set` stops at its first
  // reader. `kv2` appears only when the then branch reads nothing.
  const std::vector<Case> cases = {
      {true, true, stale_hold("kv")},
      {false, true, stale_hold("kv2")},
      {true, false, stale_hold("kv")},
      {false, false, "(none)"},
  };
  for (const Case& c : cases) {
    Program p;
    const std::size_t then_block = p.block(), else_block = p.block();
    p.server(then_block, p.hold(p.kv, c.then_reads ? attr(p.x) : num(1), p.block(), true));
    p.server(else_block, p.hold(p.kv2, c.else_reads ? attr(p.x) : num(1), p.block(), true));
    p.in_session(p.stale());
    // The guard is a random draw because a constant such as 0.5 would add a finding of its own and
    // spoil the comparison.
    p.in_session(st::branch(build::sample(ir::DistKind::Bernoulli, {num(0.5)}), then_block, else_block));
    EXPECT_EQ(p.findings(), c.want) << c.then_reads << c.else_reads;
  }

  // A loop's body is searched, then the statements after it.
  Program loop;
  const std::size_t loop_body = loop.block();
  // The body neither reads nor replaces `x`, so the search leaves the loop with the `set` still
  // live and reaches the hold after it.
  loop.server(loop_body, st::set(loop.attr("y"), num(1)));
  loop.in_session(loop.stale());
  loop.in_session(st::loop(loop_body));
  loop.in_session(loop.hold(loop.kv, attr(loop.x), loop.block(), true));
  EXPECT_EQ(loop.findings(), stale_hold("kv"));

  // The `set` is found inside a nested block.
  Program nested;
  const std::size_t fork_body = nested.block();
  // The session itself holds only the `fork`, so the lint has to walk into the forked block to
  // find the `set` at all. From there the search runs through that block's own statements.
  nested.server(fork_body, nested.stale());
  nested.server(fork_body, nested.hold(nested.kv, attr(nested.x), nested.block(), true));
  nested.in_session(st::fork(fork_body));
  EXPECT_EQ(nested.findings(), stale_hold("kv"));
}

TEST(Lint, StaleHeaderReadAtAnEngineAdmission) {
  using V = ir::CtxVar;
  struct Case {
    ir::CExpr units;
    bool input_reads, output_reads;
    bool found;
  };
  // A clause that reads `Input` or `Output` depends only on the matching expression of the
  // request, while `Known` depends on either one. The last row shows that a request reading `x`
  // twice is not reported when the clause uses neither.
  const std::vector<Case> cases = {
      {ctx(V::Input), true, false, true},   // the request's input, through `request.input`
      {ctx(V::Input), false, true, false},  // the output is not read by the clause
      {ctx(V::Output), false, true, true},
      {ctx(V::Known), false, true, true},
      {ctx(V::Known), true, false, true},
      {num(1), true, true, false},
  };
  for (const Case& c : cases) {
    Program p;
    const std::size_t e = p.engine("E");
    // `cache` is set so that the only possible finding is the stale read.
    p.request(e, {st::take(ref(p.kv), c.units)}).cache = num(0);
    p.in_session(p.stale());
    p.in_session(st::request(ref(e), c.input_reads ? attr(p.x) : num(1), c.output_reads ? attr(p.x) : num(1)));
    EXPECT_EQ(p.findings(), c.found ? kStaleEngine : "(none)") << c.input_reads << c.output_reads;
  }

  // The clause reads the attribute itself.
  Program own;
  const std::size_t e = own.engine("E");
  own.request(e, {st::take(ref(own.kv), num(1))}).cache = num(0);
  // Here the request's input and output are constants, so the finding can come only from this
  // direct read. `reuse` also needs the `cache` set above, or the missing clause would be reported
  // as well.
  own.step_of(e).request->reuse = attr(own.x);
  own.in_session(own.stale());
  own.in_session(st::request(ref(e), num(1), num(1)));
  EXPECT_EQ(own.findings(), kStaleEngine);

  // A request to a stage without a request clause is passed over.
  Program plain;
  plain.in_session(plain.stale());
  // Both expressions read `x`, but stage `S` is a plain fifo and has no admission clause that
  // could use them.
  plain.in_session(st::request(ref(plain.s), attr(plain.x), attr(plain.x)));
  EXPECT_EQ(plain.findings(), "(none)");
}

TEST(Lint, ConstantGuards) {
  const std::string probability =
      "`if (0.3)` is not a test: a guard is 0 or 1, and a constant strictly between them is a probability. Write `if "
      "(~bernoulli(0.3))`.";
  struct Case {
    double guard;
    std::string want;
  };
  // Only 0.3 lies strictly between 0 and 1 and gets the advice about a probability. NaN fails
  // every comparison, so it is neither a valid guard nor a probability and gets the short text.
  const std::vector<Case> cases = {
      {0.3, probability},
      {2, "`if (2)` is not a test: a guard is 0 or 1."},
      {-1, "`if (-1)` is not a test: a guard is 0 or 1."},
      {std::numeric_limits<double>::infinity(), "`if (inf)` is not a test: a guard is 0 or 1."},
      {std::numeric_limits<double>::quiet_NaN(), "`if (nan)` is not a test: a guard is 0 or 1."},
      {0, "(none)"},
      {1, "(none)"},
  };
  for (const Case& c : cases) {
    Program p;
    p.in_session(st::branch(num(c.guard), p.block(), p.block()));
    EXPECT_EQ(p.findings(), c.want) << c.guard;
  }

  // The blocks below every guard are walked, a `while` guard is not tested.
  Program p;
  const std::size_t then_block = p.block(), else_block = p.block(), deeper = p.block(), loop_body = p.block();
  p.server(then_block, st::branch(num(2), deeper, p.block()));
  p.server(else_block, st::branch(num(-1), p.block(), p.block()));
  // The guard 0.5 would be reported on an `if`. On a `while` it passes without a finding, yet the
  // loop's body is still walked.
  p.server(deeper, st::while_(num(0.5), loop_body));
  p.server(loop_body, st::branch(num(0.25), p.block(), p.block()));
  // A guard of 0 is valid and never takes the then branch, but the findings below come from both
  // branches: the walk does not prune by the guard's value.
  p.in_session(st::branch(num(0), then_block, else_block));
  // The walk is depth first with the then branch ahead of the else branch: 2 in `then_block`, then
  // through `deeper` and the `while` to 0.25, and last -1 in `else_block`.
  EXPECT_EQ(p.findings(),
            "`if (2)` is not a test: a guard is 0 or 1.\n"
            "`if (0.25)` is not a test: a guard is 0 or 1, and a constant strictly between them is a probability. "
            "Write `if (~bernoulli(0.25))`.\n"
            "`if (-1)` is not a test: a guard is 0 or 1.");
}

const std::string kReadInHold =
    "`cached` is read in a hold on `kv` that has no `cache` clause: such a hold consumes nothing of the session's "
    "cached prefix, so `cached` is 0 there. Write `cache (0)` to consume the prefix and keep nothing, `cache (ℓ)` to "
    "keep ℓ of what was computed, or read `cached` above the hold, where the admission that set it is the enclosing "
    "hold's.";
// The roles of the pools are fixed in this text: `kv` is the enclosing hold and `kv2` the nested
// one, so the tests that expect it must nest them that way.
const std::string kReadAfter =
    "`cached` is read after the hold on `kv2` in the body of the hold on `kv`: every admission sets it, so here it is "
    "the admission of `kv2`. Read it above that hold (`set c = cached;`), as `rizu_nixl_pull.kl` does.";

TEST(Lint, CachedWhereAnotherAdmissionSetIt) {
  // Builds `set x = cached`. The program is a parameter because the slot `x` belongs to each
  // case's own program.
  const auto read = [](Program& p) { return st::set(p.x, attr(build::kCached)); };
  {
    Program p;  // directly in a hold with `cache`
    const std::size_t body = p.block();
    p.server(body, read(p));
    p.in_session(p.hold(p.kv, num(1), body, true));
    EXPECT_EQ(p.findings(), "(none)");
  }
  {
    Program p;  // in a hold without `cache`
    const std::size_t body = p.block();
    p.server(body, read(p));
    p.in_session(p.hold(p.kv, num(1), body));
    EXPECT_EQ(p.findings(), kReadInHold);
  }
  {
    Program p;  // after a nested hold
    const std::size_t body = p.block();
    p.server(body, p.hold(p.kv2, num(1), p.block(), true));
    // Calls to `server` append to the block, so their order is the order of the statements. This
    // read has to be added after the nested hold to count as following it.
    p.server(body, read(p));
    p.in_session(p.hold(p.kv, num(1), body, true));
    EXPECT_EQ(p.findings(), kReadAfter);
  }
  {
    Program p;  // at the top of a loop body, a hold later in that body
    const std::size_t body = p.block(), loop_body = p.block(), then_block = p.block();
    // The read comes before the hold in the text, but on the loop's second pass the hold on `kv2`
    // may already have set `cached`. That is why the case counts as a read after it.
    p.server(loop_body, read(p));
    p.server(then_block, p.hold(p.kv2, num(1), p.block(), true));
    // The guard reads an attribute, which keeps the constant-guard check quiet. A hold inside one
    // branch is enough for the finding, even though the branch may not run.
    p.server(loop_body, st::branch(attr(p.x), then_block, p.block()));
    p.server(body, st::loop(loop_body));
    p.in_session(p.hold(p.kv, num(1), body, true));
    EXPECT_EQ(p.findings(), kReadAfter);
  }
  {
    Program p;  // inside a `fork`: only a hold inside it counts
    const std::size_t body = p.block(), fork_body = p.block(), inner = p.block();
    // This read has only the outer hold on `kv2` around it, across the `fork`, and is not
    // reported. The read in `inner` lies in the hold on `kv`, which also lacks `cache`, so the
    // single finding names `kv`.
    p.server(fork_body, read(p));
    p.server(inner, read(p));
    p.server(fork_body, p.hold(p.kv, num(1), inner));
    p.server(body, st::fork(fork_body));
    p.in_session(p.hold(p.kv2, num(1), body));
    EXPECT_EQ(p.findings(), kReadInHold);
  }
  {
    Program p;  // outside every hold
    p.in_session(read(p));
    EXPECT_EQ(p.findings(), "(none)");
  }
}

TEST(Lint, PrefixAndReuseOnAHoldWithoutCache) {
  Program p;
  ir::CStmt h = p.hold(p.kv, num(1), p.block());
  std::get<ir::CStmt::Hold>(h).reuse = num(4);
  // `prefix` is set after `reuse` but reported before it. Both clauses are reported, each with its
  // own text.
  std::get<ir::CStmt::Hold>(h).prefix = std::vector<ir::Segment>{ir::Segment{num(1), num(2)}};
  p.in_session(std::move(h));
  EXPECT_EQ(p.findings(),
            "`prefix` on a hold on `kv` that has no `cache` clause: such a hold reads and keeps nothing of the cache, so "
            "its chain says nothing. Write `cache (ℓ)` to read the chain's cached prefix and keep ℓ along it.\n"
            "`reuse` on a hold on `kv` that has no `cache` clause: such a hold consumes nothing of the session's cached "
            "prefix, so the bound has nothing to bound. Write `cache (0)` to consume the prefix and keep nothing, or "
            "`cache (ℓ)` to keep ℓ.");
}

TEST(Lint, RootsInOrderAndRepeatsDropped) {
  const std::string half =
      "`if (0.5)` is not a test: a guard is 0 or 1, and a constant strictly between them is a probability. Write `if "
      "(~bernoulli(0.5))`.";
  const std::string two = "`if (2)` is not a test: a guard is 0 or 1.";
  Program p;
  // The roots are filled in the reverse of the order in which they are reported, so the expected
  // text cannot come from the order of these calls.
  p.in_turn(st::branch(num(2), p.block(), p.block()));
  p.in_init(st::branch(num(0.5), p.block(), p.block()));
  p.in_session(st::branch(num(0.5), p.block(), p.block()));
  p.in_session(st::branch(num(0.5), p.block(), p.block()));
  p.in_session(st::branch(num(2), p.block(), p.block()));
  // The session's, the init's (the same text as the one before), the turn's.
  EXPECT_EQ(p.findings(), half + "\n" + two + "\n" + half + "\n" + two);
}

TEST(Lint, FirstHold) {
  Program p;
  const std::size_t then_block = p.block(), else_block = p.block(), loop_body = p.block(), fork_body = p.block();
  p.server(else_block, p.hold(p.kv2, num(1), p.block()));
  p.server(loop_body, st::branch(num(1), then_block, else_block));
  p.server(fork_body, p.hold(p.kv, num(1), p.block()));
  const ir::Program& prog = p.program();
  // The loop statement is made for this query alone and is tied to the program only by its block
  // index. The search goes through the `if`, finds the then block empty and takes `kv2` from the
  // else block.
  EXPECT_EQ(lint::first_hold(prog, st::loop(loop_body)), "kv2");
  // The forked block does start with a hold on `kv`, but a `fork` is not entered, so its holds do
  // not count for the statement.
  EXPECT_EQ(lint::first_hold(prog, st::fork(fork_body)), std::nullopt);
  EXPECT_EQ(lint::first_hold(prog, st::loop(999)), std::nullopt);  // a block outside the table is empty
  // The same rule holds for the search behind the stale reads: an index past the table gives no
  // reader instead of an out-of-range access.
  EXPECT_EQ(lint::header_using(prog, 999, 0, p.x), std::nullopt);
}

}  // namespace
