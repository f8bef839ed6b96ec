// Token wholeness: token pools and their reasons, fractional values, the
// first fractional part of an expression, and the places checked.
#include "ir/whole.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/builder.h"

namespace {

using namespace build;
using ir::CStmt;
using ir::StmtPos;

// The shared tail of the expected wholeness failures. The tables below keep only the part that
// differs from case to case, ending in "; ", and the assertion appends this text, so a change of
// the advice is made here once.
constexpr const char* kHelp = "write the rounding it means: `floor(…)` or `ceil(…)` (#661)";

ir::Taking take(std::size_t pool, ir::CExpr units) {
  return ir::Taking{ref(pool), std::move(units), std::nullopt};
}
// Builds a hold with only its pools and its body block. Tests that need a `cache`, `reuse` or
// `prefix` set that field afterwards through `std::get<CStmt::Hold>`, so what makes a pool a token
// pool stays visible in the test itself.
ir::CStmt hold(std::vector<ir::Taking> pools, std::size_t body) {
  return CStmt::Hold{std::move(pools), std::nullopt, body,
                     std::nullopt,     std::nullopt, std::nullopt};
}
ir::CStmt set(std::size_t slot, ir::CExpr value) { return CStmt::Set{slot, std::move(value)}; }
ir::CStmt request(std::size_t engine, ir::CExpr input, ir::CExpr output) {
  return CStmt::Request{ref(engine), std::move(input), std::move(output)};
}

// The failure with each statement its message names written in as
// "⟨{block}.{statement}⟩", so that one string says what and where.
ir::Invalid written(const ir::Invalid& inv) {
  // The message text leaves out the places of the statements it names; they travel separately as
  // byte offsets. The loop copies the text up to each offset and writes the place in there, so it
  // relies on mentions sorted by ascending offset.
  std::string text;
  std::size_t pos = 0;
  for (const diagnostic::Mention& m : inv.message.mentions) {
    text.append(inv.message.text, pos, m.offset - pos);
    pos = m.offset;
    // A mention that points at anything other than a statement makes `std::get` throw, which fails
    // the test instead of writing a wrong place.
    const auto [block, stmt] = std::get<StmtPos>(m.at);
    text += "⟨" + std::to_string(block) + "." + std::to_string(stmt) + "⟩";
  }
  // Copies what follows the last mention. With no mentions `pos` is still 0, so this copies the
  // whole message unchanged.
  text.append(inv.message.text, pos);
  // The failure is rebuilt from plain text, with the places now inside it, so it can be compared
  // with `==` against what `at` and `on` build. The statement and the declaration it points at are
  // carried over untouched.
  return ir::invalid(std::move(text), inv.at, inv.decl);
}
ir::Invalid failure(const ir::Program::Check& c) {
  EXPECT_FALSE(c.ok());
  // The expectation above does not stop the test, so a program that passes yields an empty failure
  // here. The caller's comparison then fails as well, and `error()` is never read from a passing
  // check.
  return c.ok() ? ir::Invalid{} : written(c.error());
}
// A failure placed at a statement, with no declaration. Its counterpart `on` does the reverse, so
// comparing with either also checks that the other field is empty.
ir::Invalid at(std::string message, std::size_t block, std::size_t stmt) {
  return ir::invalid(std::move(message), StmtPos{block, stmt}, std::nullopt);
}
ir::Invalid on(std::string message, ir::Decl decl) {
  return ir::invalid(std::move(message), std::nullopt, decl);
}

// --- the first fractional part and its reason ---------------------------------------------

TEST(WholeFirstPart, WholeAndFractionalExpressions) {
  Builder b;
  std::size_t kv = b.pool("kv", 1000);
  // A block size is enough to make `kv` a token pool, so reading its usage gives a count. `plain`
  // gets no such reason, and the same kind of read of it may give a fraction.
  b.program().pools[kv].block = 16;
  std::size_t plain = b.pool("plain", 1000);
  std::size_t gpu = b.engine("gpu");
  // `noisy` draws its cap from an exponential distribution, so what is left of that budget need
  // not be whole. `gpu` keeps the default step, and its `budget_left` stays a count.
  ir::CStep drawn = step();
  drawn.budget = sample(ir::DistKind::Exp, {num(100)});
  std::size_t noisy = b.engine("noisy", drawn);
  std::size_t fifo = b.fifo("f");
  std::size_t half = b.reg("half", gpu, 0.5);
  // An infinite initial value leaves a register whole, just as a literal infinity is whole,
  // whereas the 0.5 of `half` makes that register fractional.
  std::size_t many = b.reg("many", gpu, std::numeric_limits<double>::infinity());
  std::size_t obs = b.observe("o");
  const ir::Program& p = b.program();
  whole::Whole w(p);

  struct Case {
    ir::CExpr e;
    const char* reason;  // null: whole
  };
  // The judgement follows the form of an expression, not its value: `4 / 2` and `sqrt(4)` are
  // refused though both come to 2. Where several parts are fractional the leftmost is named, so
  // `now - 0.5` blames `now`. The condition of a conditional is ignored and only its branches
  // count. A range of two pools or two stages starting at `kv` or `gpu` also covers the neighbour
  // declared next, `plain` or `noisy`, and one fractional member is enough.
  const std::vector<Case> cases = {
      {num(3), nullptr},
      {num(-0.0), nullptr},
      {inf(), nullptr},
      {neg(inf()), nullptr},
      {num(0.5), "`0.5` is a fraction"},
      {num(std::numeric_limits<double>::quiet_NaN()), "`NaN` is a fraction"},
      {ctx(ir::CtxVar::Queued), nullptr},
      {ctx(ir::CtxVar::Input), nullptr},
      {ctx(ir::CtxVar::Now), "`now` is not a count"},
      {ctx(ir::CtxVar::Waited), "`waited` is not a count"},
      {ctx(ir::CtxVar::Age), "`age` is not a count"},
      {ctx(ir::CtxVar::Last), "`last` is not a count"},
      {ctx(ir::CtxVar::Attn), "`attention` is not a count"},
      {attr(kNew), nullptr},
      {attr(kThink), "`think` may not be whole"},
      {reg(half), "`half` may not be whole"},
      {reg(many), nullptr},
      {sample(ir::DistKind::Bernoulli, {num(0.5)}), nullptr},
      {sample(ir::DistKind::Det, {num(4)}), nullptr},
      {sample(ir::DistKind::Det, {num(2.5)}), "`2.5` is a fraction"},
      {sample(ir::DistKind::Uniform, {num(1), num(2)}), "`~uniform` draws a real number"},
      {sample(ir::DistKind::H2, {num(1), num(2)}), "`~h2` draws a real number"},
      {call(ir::Fun::Max, {arg(num(1)), arg(ctx(ir::CtxVar::Now))}), "`now` is not a count"},
      {call(ir::Fun::Floor, {arg(ctx(ir::CtxVar::Now))}), nullptr},
      {call(ir::Fun::Ceil, {arg(num(0.5))}), nullptr},
      {call(ir::Fun::Sqrt, {arg(num(4))}), "`sqrt` may give a fraction"},
      {call(ir::Fun::EstWait, {stage_arg(ref(gpu))}), "`est_wait` may give a fraction"},
      {call(ir::Fun::Queue, {stage_arg(ref(fifo))}), nullptr},
      {call(ir::Fun::Used, {pool_arg(ref(kv))}), nullptr},
      {call(ir::Fun::Free, {pool_arg(ref(plain))}),
       "`free` reads a pool that holds no tokens, whose units may be fractions"},
      {call(ir::Fun::Allocated, {pool_arg(ref(kv, 2))}),
       "`allocated` reads a pool that holds no tokens, whose units may be fractions"},
      {call(ir::Fun::BudgetLeft, {stage_arg(ref(gpu))}), nullptr},
      {call(ir::Fun::BudgetLeft, {stage_arg(ref(noisy))}),
       "`budget_left` reads a `tokens cap` that may not be whole"},
      {call(ir::Fun::BudgetLeft, {stage_arg(ref(gpu, 2))}),
       "`budget_left` reads a `tokens cap` that may not be whole"},
      {neg(num(0.5)), "`0.5` is a fraction"},
      {unary(ir::UnOp::Not, num(0.5)), nullptr},
      {add(num(1), mul(num(2), num(0.25))), "`0.25` is a fraction"},
      {sub(ctx(ir::CtxVar::Now), num(0.5)), "`now` is not a count"},
      {div(num(4), num(2)), "`/` divides"},
      {binary(ir::BinOp::Pow, num(2), num(2)), "`^` may give a fraction"},
      {binary(ir::BinOp::Lt, num(0.5), ctx(ir::CtxVar::Now)), nullptr},
      {cond(ctx(ir::CtxVar::Now), num(1), num(0.5)), "`0.5` is a fraction"},
      {agg(ir::Agg::Count, obs), nullptr},
      {agg(ir::Agg::Total, obs), "`total` may give a fraction"},
      {cost(pool_target(kv), num(0.5)), "`0.5` is a fraction"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The result points at the offending part, or is null when the expression is whole. `reason`
    // then turns that part into the words a message shows in parentheses.
    const ir::CExpr* part = w.first_part(cases[i].e);
    const std::string shown = p.show_expr(cases[i].e);
    if (!cases[i].reason) {
      EXPECT_EQ(part, nullptr) << shown;
      continue;
    }
    // A null part must end the test here, because the next line dereferences it.
    ASSERT_NE(part, nullptr) << shown;
    EXPECT_EQ(whole::reason(p, *part), cases[i].reason) << shown;
  }
  // Attributes listed as whole are taken as whole.
  const std::size_t think = kThink;
  // The span needs an address, hence the local copy of the index. The table above shows `think`
  // refused when no such list is given.
  EXPECT_EQ(w.first_part(attr(kThink), std::span(&think, 1)), nullptr);
  // A part that first_part never gives still has a reason.
  EXPECT_EQ(whole::reason(p, unary(ir::UnOp::Not, num(0.5))), "it may be fractional");
}

// --- token pools -------------------------------------------------------------------------------

TEST(WholeTokenPools, EveryReasonNamedInThePoolMessage) {
  // Each program makes pool `kv` (cap 10.5) a token pool for one reason.
  struct Case {
    // Names the case in the test output when its comparison fails.
    const char* what;
    void (*make)(Builder&, std::size_t kv);
    // The words expected in the parentheses after "holds tokens", with the places of statements
    // written the way `written` writes them.
    const char* said;
  };
  // The places follow from the order of building: session statements land in block 2 and the first
  // extra block is block 3. The `cache` case puts an `End` in front, so its hold is statement 1
  // and not 0, which shows that the index is really counted. That hold also sets `reuse`, and
  // `cache` is the one named. In the spill case `far` needs its own block size, since a pool
  // passes the property on only if it holds tokens itself.
  const std::vector<Case> cases = {
      {"block",
       [](Builder& b, std::size_t kv) { b.program().pools[kv].block = 16; }, "its `block`"},
      {"memory",
       [](Builder& b, std::size_t kv) {
         ir::CStep s = step();
         s.memory = kv;
         b.engine("gpu", s);
       },
       "the memory of engine `gpu`"},
      {"hold cache",
       [](Builder& b, std::size_t kv) {
         ir::CStmt h = hold({take(kv, num(1))}, b.block());
         std::get<CStmt::Hold>(h).cache = num(1);
         std::get<CStmt::Hold>(h).reuse = num(1);
         b.in_server(CStmt::End{});
         b.in_server(h);
       },
       "the `cache` of the hold at ⟨2.1⟩"},
      {"hold prefix",
       [](Builder& b, std::size_t kv) {
         ir::CStmt h = hold({take(kv, num(1))}, b.block());
         std::get<CStmt::Hold>(h).prefix = std::vector<ir::Segment>{};
         b.in_server(h);
       },
       "the `prefix` of the hold at ⟨2.0⟩"},
      {"request reuse",
       [](Builder& b, std::size_t kv) {
         std::size_t e = b.engine("gpu");
         b.request(e, {take(kv, num(1))}).reuse = num(0);
       },
       "engine `gpu`'s `reuse`"},
      {"load",
       [](Builder& b, std::size_t kv) {
         std::size_t body = b.block();
         b.in_server(hold({take(kv, num(1))}, body));
         b.server(body, CStmt::Load{ref(kv), num(1)});
       },
       "the `load` at ⟨3.0⟩"},
      {"growing run",
       [](Builder& b, std::size_t kv) {
         std::size_t e = b.engine("gpu");
         CStmt::Run r;
         r.stage = ref(e);
         r.growing = ref(kv);
         b.in_server(r);
       },
       "the growing run at ⟨2.0⟩"},
      {"spill",
       [](Builder& b, std::size_t kv) {
         std::size_t far = b.pool("far", 100);
         b.program().pools[far].block = 1;
         b.program().pools[far].spill = ir::CSpill{kv, 0, num(1), num(1)};
       },
       "pool `far` spills to it"},
  };
  for (const Case& k : cases) {
    Builder b;
    // Only the cap of a token pool has to be whole, so the fractional 10.5 turns the mere fact of
    // being a token pool into a failure, and the failure's text reveals the reason.
    std::size_t kv = b.pool("kv", 10.5);
    k.make(b, kv);
    ir::Invalid want = on(std::string("pool `kv` holds tokens (") + k.said +
                              "), and its cap 10.5 is not a whole number of them; " + kHelp,
                          ir::Decl::Pool{kv});
    EXPECT_EQ(failure(b.program().validate_whole()), want) << k.what;
  }
}

TEST(WholeTokenPools, FirstReasonWinsAndSpillsChain) {
  Builder b;
  // The two members take neighbouring indices, `a` and `a + 1`, and share one name. Messages
  // therefore say `a` for either of them.
  std::size_t a = b.pool_array("a", 2, 100);
  std::size_t c = b.pool("c", 100);
  std::size_t d = b.pool("d", 100);
  std::size_t plain = b.pool("plain", 100);
  std::size_t e = b.pool("e", 100);
  ir::CStep s = step();
  // Gives member 1 a reason of its own before the request clause below reaches the whole array, so
  // the two reasons compete for that member.
  s.memory = a + 1;
  std::size_t gpu = b.engine("gpu", s);
  // The request clause takes the whole array `a`; member 1 keeps its memory
  // reason, member 0 gets the clause's.
  b.request(gpu, {ir::Taking{ref(a, 2), num(1), std::nullopt}}).cache = num(0);
  ir::Program& p = b.program();
  // a[0] spills to d, d back to c, c on to e: c becomes a token pool after
  // its own turn in the first pass, so e needs a second one.
  p.pools[a].spill = ir::CSpill{d, 0, num(1), num(1)};
  // Pools are numbered in order of declaration, `c` before `d` before `e`. Going through them
  // once, `c` is passed while it has no reason yet, then `d` gives it one. A single pass would
  // leave `e` unmarked.
  p.pools[d].spill = ir::CSpill{c, 0, num(1), num(1)};
  p.pools[c].spill = ir::CSpill{e, 0, num(1), num(1)};
  p.pools[e].spill = ir::CSpill{99, 0, num(1), num(1)};  // out of the table
  // A spill passes tokens on from a token pool and creates none. `plain` pointing at itself
  // therefore has no starting reason and must stay an ordinary pool.
  p.pools[plain].spill = ir::CSpill{plain, 0, num(1), num(1)};
  whole::Whole w(p);
  // Checked with an assertion because the optional is dereferenced on the next line.
  ASSERT_TRUE(w.kv(a).has_value());
  EXPECT_EQ(w.kv(a)->said(p), "engine `gpu`'s `cache`");
  EXPECT_EQ(w.kv(a + 1)->said(p), "the memory of engine `gpu`");
  EXPECT_EQ(w.kv(d)->said(p), "pool `a` spills to it");
  EXPECT_EQ(w.kv(c)->said(p), "pool `d` spills to it");
  EXPECT_EQ(w.kv(e)->said(p), "pool `c` spills to it");
  EXPECT_FALSE(w.holds_tokens(plain));
  // An index beyond the table is answered with false instead of being looked up.
  EXPECT_FALSE(w.holds_tokens(12345));
}

TEST(WholeTokenPools, CapsAndBlocks) {
  struct Case {
    double cap;
    std::optional<double> block;
    const char* message;  // null: passes
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string pre = "pool `kv` holds tokens (its `block`), and its ";
  // Infinity is accepted as a cap, where it can mean no limit, but refused as a block size; NaN is
  // refused as either. The last row has both values fractional and expects the cap to be named,
  // which fixes the order of the two checks.
  const std::vector<Case> cases = {
      {1000.5, 16.0, "cap 1000.5"},
      {inf, 16.0, nullptr},
      {-inf, 16.0, nullptr},
      {nan, 16.0, "cap NaN"},
      {1000, 16.0, nullptr},
      {1000, 0.5, "block 0.5"},
      {1000, nan, "block NaN"},
      {1000, inf, "block inf"},
      {1000.5, 0.5, "cap 1000.5"},
  };
  for (const Case& k : cases) {
    Builder b;
    std::size_t kv = b.pool("kv", k.cap);
    b.program().pools[kv].block = k.block;
    ir::Program::Check c = b.program().validate_whole();
    if (!k.message) {
      EXPECT_TRUE(c.ok()) << k.cap;
      continue;
    }
    EXPECT_EQ(failure(c), on(pre + k.message + " is not a whole number of them; " + kHelp,
                             ir::Decl::Pool{kv}));
  }
  // A pool of other units may hold and be grown by fractions.
  Builder b;
  // No block size, engine memory, cache or spill touches `money`, so it is not a token pool. The
  // fractional cap, the hold of 0.5, the grow by 0.25 and the shrink by a time are then allowed
  // together.
  std::size_t money = b.pool("money", 10.25);
  std::size_t body = b.block();
  b.in_server(hold({take(money, cost(pool_target(money), num(0.5)))}, body));
  b.server(body, CStmt::Grow{ref(money), cost(pool_target(money), num(0.25))});
  b.server(body, CStmt::Shrink{ref(money), ctx(ir::CtxVar::Now)});
  EXPECT_TRUE(b.program().validate_whole().ok());
}

// --- engine places -----------------------------------------------------------------------------

TEST(WholeEnginePlaces, LabelsSpellingsAndDeclaration) {
  struct Case {
    const char* what;
    void (*make)(Builder&, std::size_t gpu, std::size_t kv);
    // The expected text without its shared tail, which the loop appends.
    const char* message;
  };
  // Each message names the place, then quotes the entire expression, then gives the first
  // fractional part in parentheses. In the first row `running.count * 0.5` is quoted and `0.5` is
  // blamed. Only a pool's take also explains why the pool holds tokens. The prefix row has one
  // whole segment of 8 and one of 2.5, so it shows that the check goes on past the first segment.
  // An attribute used directly gets a fuller reason than `reason` gives, as the last row shows.
  const std::vector<Case> cases = {
      {"tokens cap",
       [](Builder& b, std::size_t gpu, std::size_t) {
         b.step_of(gpu).budget = mul(ctx(ir::CtxVar::Nres), num(0.5));
       },
       "engine `gpu`'s `tokens cap` is a number of tokens, and `running.count * 0.5` may not be a "
       "whole number (`0.5` is a fraction); "},
      {"each at most",
       [](Builder& b, std::size_t gpu, std::size_t) {
         std::size_t r = b.reg("share", gpu, 0.5);
         b.step_of(gpu).chunk = add(ctx(ir::CtxVar::Ndec), reg(r));
       },
       "engine `gpu`'s `each at most` is a number of tokens, and `running.decoding + share` may not "
       "be a whole number (`share` may not be whole); "},
      {"granule",
       [](Builder& b, std::size_t gpu, std::size_t) { b.step_of(gpu).granule = num(0.5); },
       "engine `gpu`'s granule is a number of tokens, and `0.5` may not be a whole number (`0.5` is "
       "a fraction); "},
      {"what the request takes",
       [](Builder& b, std::size_t gpu, std::size_t kv) {
         b.request(gpu, {take(kv, mul(ctx(ir::CtxVar::Input), num(1.5)))});
       },
       "what engine `gpu` takes of `kv` is a number of tokens (`kv` holds tokens: the memory of "
       "engine `gpu`), and `request.input * 1.5` may not be a whole number (`1.5` is a fraction); "},
      {"cache",
       [](Builder& b, std::size_t gpu, std::size_t kv) {
         b.request(gpu, {take(kv, ctx(ir::CtxVar::Input))}).cache = ctx(ir::CtxVar::Now);
       },
       "engine `gpu`'s `cache` is a number of tokens, and `now` may not be a whole number (`now` is "
       "not a count); "},
      {"prefix segment",
       [](Builder& b, std::size_t gpu, std::size_t kv) {
         b.request(gpu, {take(kv, ctx(ir::CtxVar::Input))}).prefix =
             std::vector<ir::Segment>{{num(1), num(8)}, {num(2), num(2.5)}};
       },
       "a segment of engine `gpu`'s `prefix` is a number of tokens, and `2.5` may not be a whole "
       "number (`2.5` is a fraction); "},
      {"connector's save",
       [](Builder& b, std::size_t gpu, std::size_t) {
         b.connector(gpu, num(1), div(ctx(ir::CtxVar::Known), num(2)));
       },
       "engine `gpu`'s connector's `save` is a number of tokens, and `request.known / 2` may not be "
       "a whole number (`/` divides); "},
      {"connector's load of a time",
       [](Builder& b, std::size_t gpu, std::size_t) {
         ir::CConnector& k = b.connector(gpu, num(1), std::nullopt);
         k.load->amount = attr(k.load_done);
       },
       "engine `gpu`'s connector's `load` is a number of tokens, and `gpu.load_done` may not be a "
       "whole number (`gpu.load_done` is a time, or an explicit session's fraction); "},
  };
  for (const Case& k : cases) {
    Builder b;
    // The pool has to exist before the engine, because the step refers to it by index. Being
    // engine memory is also what makes `kv` a token pool in the row about what the request takes.
    std::size_t kv = b.pool("kv", 1000);
    ir::CStep s = step();
    s.memory = kv;
    std::size_t gpu = b.engine("gpu", s);
    k.make(b, gpu, kv);
    // Engine places fail on the engine's declaration and carry no statement, even where the fault
    // sits in its request clause or its connector.
    EXPECT_EQ(failure(b.program().validate_whole()),
              on(std::string(k.message) + kHelp, ir::Decl::Stage{gpu}))
        << k.what;
  }
}

TEST(WholeEnginePlaces, BudgetLeftOfADrawnCap) {
  // The drawn cap is refused at its engine, before any statement reads it.
  Builder b;
  ir::CStep s = step();
  s.budget = sample(ir::DistKind::Exp, {num(100)});
  std::size_t gpu = b.engine("gpu", s);
  // This input is fractional as well, so the program has two faults and the expected failure tells
  // which is reported first.
  b.in_server(request(gpu, call(ir::Fun::BudgetLeft, {stage_arg(ref(gpu))}), num(1)));
  EXPECT_EQ(failure(b.program().validate_whole()),
            on(std::string("engine `gpu`'s `tokens cap` is a number of tokens, and `~exp(100)` may "
                           "not be a whole number (`~exp` draws a real number); ") +
                   kHelp,
               ir::Decl::Stage{gpu}));
  // What the request's input would have been refused with.
  whole::Whole w(b.program());
  // Validation stopped at the engine, so the analysis is asked about the request directly. The
  // request is the only statement in the session block, hence index 0.
  const auto& in = std::get<CStmt::Request>(b.program().blocks[kSessionBlock][0]).input;
  ASSERT_NE(w.first_part(in), nullptr);
  EXPECT_EQ(whole::reason(b.program(), *w.first_part(in)),
            "`budget_left` reads a `tokens cap` that may not be whole");
  // A cap that reads another engine's budget follows that engine's.
  Builder c;
  std::size_t first = c.engine("first");
  // Refers to the engine that is declared on the next line and takes the following index. The cap
  // therefore depends on an engine that comes later in the table, and its wholeness cannot be
  // settled by one look in order of declaration.
  c.step_of(first).budget = call(ir::Fun::BudgetLeft, {stage_arg(ref(first + 1))});
  c.engine("second", step());
  // `second` has the default step, whose budget counts as whole. That makes the cap of `first`
  // whole, and with it this request's input.
  c.in_server(request(first, call(ir::Fun::BudgetLeft, {stage_arg(ref(first))}), num(1)));
  EXPECT_TRUE(c.program().validate_whole().ok());
}

// --- statement places ---------------------------------------------------------------------------

struct Fixture {
  // Members are initialised in the order they are declared: `gpu` and `p` both use `b`, so `b`
  // must stay first. `p` refers into this object's own builder, and a copy would still point at
  // the original's program, so the test cases take the fixture by reference.
  Builder b;
  std::size_t gpu = b.engine("gpu");
  ir::Program& p = b.program();
};

TEST(WholeStatementPlaces, RequestSizes) {
  {
    // An assignment followed to its `set`.
    Fixture f;
    std::size_t x = f.b.attr("x");
    // The index returned is where the failure is expected: at the assignment that made the
    // fraction, not at the request that reads it. The request's place survives only in the
    // parentheses, as "`gpu`'s input".
    std::size_t s = f.b.in_server(set(x, mul(attr(kNew), num(0.5))));
    f.b.in_server(request(f.gpu, attr(x), num(1)));
    EXPECT_EQ(failure(f.p.validate_whole()),
              at(std::string("`x` is a number of tokens (`gpu`'s input), and `new * 0.5` may not "
                             "be a whole number (`0.5` is a fraction); ") +
                     kHelp,
                 kSessionBlock, s));
    // `floor` makes it whole.
    std::get<CStmt::Set>(f.p.blocks[kSessionBlock][s]).value =
        call(ir::Fun::Floor, {arg(mul(attr(kNew), num(0.5)))});
    EXPECT_TRUE(f.p.validate_whole().ok());
  }
  {
    // `now` is refused in an output, `waiting` is a count.
    Fixture f;
    // Both sizes come from context variables, and only the output is refused. A queue length is a
    // count, while the current time is not.
    std::size_t r = f.b.in_server(request(f.gpu, ctx(ir::CtxVar::Queued), ctx(ir::CtxVar::Now)));
    EXPECT_EQ(failure(f.p.validate_whole()),
              at(std::string("`gpu`'s output is a number of tokens, and `now` may not be a whole "
                             "number (`now` is not a count); ") +
                     kHelp,
                 kSessionBlock, r));
  }
  {
    // A chain a <- b <- think ends at `think`, reported at the request.
    Fixture f;
    // Following `a` leads to `b + 1`, then to `b`, then to `think`, which is fractional without
    // any `set` to blame. With no statement to point at, the failure stays at the request and
    // still quotes `a`.
    std::size_t a = f.b.attr("a"), bb = f.b.attr("b");
    f.b.in_session(set(bb, attr(kThink)));
    f.b.in_server(set(a, add(attr(bb), num(1))));
    std::size_t r = f.b.in_server(request(f.gpu, num(4), attr(a)));
    EXPECT_EQ(failure(f.p.validate_whole()),
              at(std::string("`gpu`'s output is a number of tokens, and `a` may not be a whole "
                             "number (`think` is the trace's seconds); ") +
                     kHelp,
                 kSessionBlock, r));
  }
  {
    // The chain through an explicit session's fraction.
    Fixture f;
    std::size_t a = f.b.attr("a");
    // `a` is assigned by no statement; its 0.5 comes from the session given explicitly as the
    // arrival. The failure is therefore placed at the request, as in the chain ending at `think`.
    f.p.arrival = ir::CArrival::Sessions{{ir::SessionInit{{{kNew, 2}}, {{{a, 0.5}}}}}};
    std::size_t r = f.b.in_server(request(f.gpu, attr(a), num(1)));
    EXPECT_EQ(failure(f.p.validate_whole()),
              at(std::string("`gpu`'s input is a number of tokens, and `a` may not be a whole "
                             "number (`a` is a time, or an explicit session's fraction); ") +
                     kHelp,
                 kSessionBlock, r));
  }
}

TEST(WholeStatementPlaces, FollowingStopsAtTheStatementThatMadeTheFraction) {
  // x = y * 2 made fractional by y = now; the grow names a token pool and an
  // expression that is more than the attribute.
  Fixture f;
  std::size_t kv = f.b.pool("kv", 1000);
  // Without a block size `kv` would not be a token pool, and the fractional grow below would pass.
  f.p.pools[kv].block = 16;
  std::size_t x = f.b.attr("x"), y = f.b.attr("y");
  std::size_t body = f.b.block();
  f.b.in_server(set(y, ctx(ir::CtxVar::Now)));
  f.b.in_server(set(x, mul(attr(y), num(2))));
  f.b.in_server(hold({take(kv, num(16))}, body));
  // The walk goes from `x + 1` to `x`, to `y * 2`, to `y`, and ends at `now`. This grow is
  // statement 0 of block 3, but the failure is expected at statement 0 of block 2, where `y` is
  // set. The grow is quoted in the parentheses so a reader can see why `y` has to be whole.
  f.b.server(body, CStmt::Grow{ref(kv), add(attr(x), num(1))});
  EXPECT_EQ(failure(f.p.validate_whole()),
            at(std::string("`y` is a number of tokens (what `grow kv` moves: `x + 1`; `kv` holds "
                           "tokens: its `block`), and `now` may not be a whole number (`now` is "
                           "not a count); ") +
                   kHelp,
               kSessionBlock, 0));

  // Assignments that copy each other in a cycle end the walk.
  Fixture g;
  std::size_t p1 = g.b.attr("p"), q1 = g.b.attr("q");
  g.b.in_server(set(p1, attr(q1)));
  g.b.in_server(set(q1, add(attr(p1), num(0.5))));
  // From `p` the walk reaches `q`, whose value leads back to `p`. The expected message blames
  // `0.5` although `p` stands to its left, so an attribute already followed is not followed again.
  g.b.in_server(request(g.gpu, attr(p1), num(1)));
  EXPECT_EQ(failure(g.p.validate_whole()),
            at(std::string("`q` is a number of tokens (`gpu`'s input), and `p + 0.5` may not be a "
                           "whole number (`0.5` is a fraction); ") +
                   kHelp,
               kSessionBlock, 1));
}

TEST(WholeStatementPlaces, HoldsLoadsGrowsAndRuns) {
  struct Case {
    const char* what;
    void (*make)(Fixture&, std::size_t kv, std::size_t body);
    const char* message;  // null: passes
    // Block and statement of the expected failure. It is read only when there is a message, so the
    // passing rows leave it empty.
    StmtPos pos;
  };
  // A pool has to hold tokens before its moves are checked, so the rows about moves first give
  // `kv` a reason: a whole `cache`, a block size, or a `reuse` of 0. The last row moves the same
  // 0.5 with no reason given and passes. Runs differ by kind of stage: work of 0.5 is refused on
  // an engine and accepted on a fifo, which computes no tokens.
  const std::vector<Case> cases = {
      {"a grow of a token pool",
       [](Fixture& f, std::size_t kv, std::size_t body) {
         ir::CStmt h = hold({take(kv, num(8))}, body);
         std::get<CStmt::Hold>(h).cache = num(8);
         f.b.in_server(h);
         f.b.server(body, CStmt::Grow{ref(kv), num(0.5)});
       },
       "what `grow kv` moves is a number of tokens (`kv` holds tokens: the `cache` of the hold at "
       "⟨2.0⟩), and `0.5` may not be a whole number (`0.5` is a fraction); ",
       {3, 0}},
      {"a shrink of a token pool array member",
       [](Fixture& f, std::size_t kv, std::size_t body) {
         f.p.pools[kv].block = 1;
         f.b.in_server(hold({take(kv, num(8))}, body));
         f.b.server(body, CStmt::Shrink{ref(kv, 1, num(0)), sample(ir::DistKind::Exp, {num(1)})});
       },
       "what `shrink kv` moves is a number of tokens (`kv` holds tokens: its `block`), and "
       "`~exp(1)` may not be a whole number (`~exp` draws a real number); ",
       {3, 0}},
      {"a hold's units",
       [](Fixture& f, std::size_t kv, std::size_t body) {
         ir::CStmt h = hold({take(kv, num(0.5))}, body);
         std::get<CStmt::Hold>(h).reuse = num(0);
         f.b.in_server(h);
       },
       "what `hold kv` takes is a number of tokens (`kv` holds tokens: the `reuse` of the hold at "
       "⟨2.0⟩), and `0.5` may not be a whole number (`0.5` is a fraction); ",
       {2, 0}},
      {"a hold's reuse",
       [](Fixture& f, std::size_t kv, std::size_t body) {
         ir::CStmt h = hold({take(kv, num(8))}, body);
         std::get<CStmt::Hold>(h).reuse = num(0.5);
         f.b.in_server(h);
       },
       "a hold's `reuse` is a number of tokens, and `0.5` may not be a whole number (`0.5` is a "
       "fraction); ",
       {2, 0}},
      {"a hold's cache",
       [](Fixture& f, std::size_t kv, std::size_t body) {
         ir::CStmt h = hold({take(kv, num(8))}, body);
         std::get<CStmt::Hold>(h).cache = mul(num(4), ctx(ir::CtxVar::Age));
         f.b.in_server(h);
       },
       "a hold's `cache` is a number of tokens, and `4 * age` may not be a whole number (`age` is "
       "not a count); ",
       {2, 0}},
      {"a hold's prefix segment",
       [](Fixture& f, std::size_t kv, std::size_t body) {
         ir::CStmt h = hold({take(kv, num(8))}, body);
         std::get<CStmt::Hold>(h).prefix =
             std::vector<ir::Segment>{{num(1), num(4)}, {num(2), div(num(8), num(2))}};
         f.b.in_server(h);
       },
       "a `prefix` segment is a number of tokens, and `8 / 2` may not be a whole number (`/` "
       "divides); ",
       {2, 0}},
      {"a load",
       [](Fixture& f, std::size_t kv, std::size_t body) {
         f.b.in_server(hold({take(kv, num(8))}, body));
         f.b.server(body, CStmt::Load{ref(kv), num(2.5)});
       },
       "what `load kv` loads is a number of tokens, and `2.5` may not be a whole number (`2.5` is a "
       "fraction); ",
       {3, 0}},
      {"a run on an engine",
       [](Fixture& f, std::size_t, std::size_t) {
         CStmt::Run r;
         r.stage = ref(f.gpu);
         r.work = cost(stage_target(f.gpu), num(0.5));
         f.b.in_server(r);
       },
       "what a run on `gpu` computes is a number of tokens, and `cost(gpu, 0.5)` may not be a "
       "whole number (`0.5` is a fraction); ",
       {2, 0}},
      {"a run on a fifo",
       [](Fixture& f, std::size_t, std::size_t) {
         std::size_t fifo = f.b.fifo("disk");
         CStmt::Run r;
         r.stage = ref(fifo);
         r.work = cost(stage_target(fifo), num(0.5));
         f.b.in_server(r);
       },
       nullptr, {}},
      {"a grow of a pool of other units",
       [](Fixture& f, std::size_t kv, std::size_t body) {
         f.b.in_server(hold({take(kv, num(0.5))}, body));
         f.b.server(body, CStmt::Grow{ref(kv), num(0.5)});
       },
       nullptr, {}},
  };
  for (const Case& k : cases) {
    Fixture f;
    std::size_t kv = f.b.pool("kv", 1000);
    // Made before the case runs, and made even for cases that ignore it, so the body of a hold is
    // block 3 in each row that expects a place there.
    std::size_t body = f.b.block();
    k.make(f, kv, body);
    ir::Program::Check c = f.p.validate_whole();
    if (!k.message) {
      EXPECT_TRUE(c.ok()) << k.what;
      continue;
    }
    EXPECT_EQ(failure(c), at(std::string(k.message) + kHelp, k.pos.first, k.pos.second)) << k.what;
  }
}

TEST(WholeFractions, FixedPointThroughRegistersAndCaps) {
  // A register set from `now` in a nested scheduler `if` is fractional;
  // an engine whose cap reads it has a fractional cap; `budget_left` of it
  // is refused. The cap's own check comes first.
  Builder b;
  std::size_t gpu = b.engine("gpu");
  // The initial value 0 is whole, so only the assignment from `now` can make this register
  // fractional.
  std::size_t r = b.reg("r", gpu, 0);
  // The assignment sits in the first arm of an inner branch, which itself sits in the second arm
  // of an outer one. A search that skipped an arm or stopped at the first level would miss it and
  // leave `r` whole.
  ir::CIter inner = ir::CIter::Set{r, ctx(ir::CtxVar::Now)};
  ir::CIter nested = ir::CIter::Branch{num(1), {inner}, {}};
  b.step_of(gpu).iteration =
      std::vector<ir::CIter>{ir::CIter::Branch{num(1), {}, {nested}}};
  // Each link depends on the one before: `now` makes `r` fractional, `r` the cap, the cap
  // `budget_left`, and that the attribute `x`. The analysis has to repeat until nothing changes.
  b.step_of(gpu).budget = reg(r);
  std::size_t x = b.attr("x");
  b.in_server(set(x, call(ir::Fun::BudgetLeft, {stage_arg(ref(gpu))})));
  // Asks the analysis directly instead of validating, because validation would stop at the
  // engine's cap and show nothing about `x`.
  whole::Whole w(b.program());
  EXPECT_NE(w.first_part(reg(r)), nullptr);
  EXPECT_NE(w.first_part(attr(x)), nullptr);
  // The variant tells how an attribute came to be fractional. `x` is blamed on its assignment and
  // records where that is; `think` is fractional with no assignment at all. An index outside the
  // table counts as whole.
  EXPECT_TRUE(std::holds_alternative<whole::AttrWhole::Assigned>(w.attr(x)));
  EXPECT_EQ(std::get<whole::AttrWhole::Assigned>(w.attr(x)).at, (StmtPos{kSessionBlock, 0}));
  EXPECT_TRUE(std::holds_alternative<whole::AttrWhole::Nature>(w.attr(kThink)));
  EXPECT_TRUE(std::holds_alternative<whole::AttrWhole::Whole>(w.attr(kNew)));
  EXPECT_TRUE(std::holds_alternative<whole::AttrWhole::Whole>(w.attr(99999)));
}

TEST(WholeNames, Text) {
  EXPECT_EQ(whole::admission_name(ir::CtxVar::Input), "request.input");
  // The same variable has another spelling elsewhere: within an engine's `tokens cap` it is shown
  // as `running.count`.
  EXPECT_EQ(whole::admission_name(ir::CtxVar::Nres), "residents");
}

TEST(WholeRobustness, OutOfRangeReferencesDoNotCrash) {
  Builder b;
  std::size_t kv = b.pool("kv", 1000);
  // The pool also gets a block size, so it is a token pool and its spill target is really
  // followed, not skipped.
  b.program().pools[kv].spill = ir::CSpill{SIZE_MAX, SIZE_MAX, num(1), num(1)};
  b.program().pools[kv].block = 1;
  ir::CStep s = step();
  s.memory = SIZE_MAX;
  std::size_t gpu = b.engine("gpu", s);
  b.request(gpu, {take(SIZE_MAX - 1, num(1))}).cache = num(1);
  b.program().registers.push_back(ir::Register{"r", SIZE_MAX, 0});
  std::size_t body = b.block();
  // The range's first index plus its length overflows and wraps round to `SIZE_MAX - 3`. The load
  // and run below wrap to small numbers instead: `SIZE_MAX + 3` comes to 2. Bounds checks that add
  // first would be misled in both ways.
  b.in_server(hold({ir::Taking{ref(SIZE_MAX - 2, SIZE_MAX), num(1), std::nullopt}}, body));
  b.in_server(CStmt::Load{ref(SIZE_MAX, 3), num(1)});
  CStmt::Run r;
  r.stage = ref(SIZE_MAX, 2);
  r.growing = ref(SIZE_MAX - 1, 4);
  b.in_server(r);
  // An unknown register counts as fractional, unlike an unknown attribute, so this is the one
  // statement refused. Hold, load and run come before it and pass, which makes it statement 3.
  // Names that cannot be looked up are shown as `?`.
  b.in_server(request(SIZE_MAX, reg(SIZE_MAX), call(ir::Fun::Used, {pool_arg(ref(SIZE_MAX))})));
  EXPECT_EQ(failure(b.program().validate_whole()),
            at(std::string("`?`'s input is a number of tokens, and `?` may not be a whole number "
                           "(`?` may not be whole); ") +
                   kHelp,
               kSessionBlock, 3));
}

// --- validation end to end --------------------------------------------------------------------

namespace e2e {

// An engine `gpu` whose paged memory `kv` its request clause caches in, a
// link priced per token, a hold of a host pool around the request, an
// attribute that carries a cost, and a Poisson arrival.
struct Served {
  Builder b;
  // Indices into the program's tables, filled in by `served`. The tests use them to reach a
  // declaration and spoil it.
  std::size_t kv = 0, host = 0, gpu = 0, link = 0, bytes = 0;
  // A function and not a reference member, because `served` returns this struct by value and the
  // program must be the one in the returned object's own builder.
  ir::Program& p() { return b.program(); }
};

Served served() {
  Served s;
  Builder& b = s.b;
  s.kv = b.pool("kv", 4096);
  s.host = b.pool("host", 1e6);
  ir::CStep gpu = step();
  gpu.budget = num(2048);
  gpu.chunk = num(512);
  gpu.memory = s.kv;
  s.gpu = b.engine("gpu", gpu);
  s.link = b.fifo("link");
  s.p().pools[s.kv].block = 16;
  // Has to follow the creation of the engine, since the pool and the engine refer to each other by
  // index: the engine's step already names `kv` as its memory.
  s.p().pools[s.kv].admit_via = s.gpu;
  ir::CExpr tokens = add(ctx(ir::CtxVar::Input), ctx(ir::CtxVar::Output));
  ir::CRequest& req = b.request(s.gpu, {take(s.kv, tokens)});
  req.cache = ctx(ir::CtxVar::Known);
  // The attribute is typed as a cost on `host`, matching the `cost` assigned to it below and the
  // hold that takes it from that pool.
  s.bytes = b.attr("bytes", ir::ValueType::Cost{pool_target(s.host)});
  b.in_turn(set(kNew, num(100)));
  b.in_turn(set(kOut, num(20)));
  b.in_turn(set(kThink, num(1)));
  b.in_turn(set(kMore, num(0)));
  // The tests below address statements by number, so the order from here on matters. The session
  // block holds the turn at 0, the assignment at 1, the hold at 2 and the end at 3; the hold's
  // body has the run at 0 and the request at 1.
  b.in_session(CStmt::Turn{});
  b.in_server(CStmt::Set{s.bytes, cost(pool_target(s.host), mul(attr(kNew), num(2)))});
  std::size_t body = b.block();
  b.in_server(hold({take(s.host, attr(s.bytes))}, body));
  CStmt::Run r;
  r.stage = ref(s.link);
  // With 100 new tokens this is work of 0.1, a fraction that is allowed because the link is a
  // fifo. It keeps the baseline program from passing merely because it contains no fractions.
  r.work = cost(stage_target(s.link), mul(attr(kNew), num(0.001)));
  b.server(body, r);
  b.server(body, request(s.gpu, attr(kNew), attr(kOut)));
  b.in_session(CStmt::End{});
  s.p().arrival = ir::CArrival::Poisson{2};
  return s;
}

// Turns either outcome into a string, so a comparison that fails prints the rendered message
// instead of a bare true or false.
std::string message(const ir::Program::Check& c) { return c.ok() ? "(passes)" : diagnostic::render(c.error()); }

TEST(ValidationEndToEnd, ServedProgramPassesAllSixSteps) {
  Served s = served();
  // Inference runs on a copy, leaving the builder's own types untouched for the comparison. On the
  // same object the comparison would hold trivially.
  ir::Program p = s.p();
  ASSERT_TRUE(p.infer_types().ok());
  EXPECT_EQ(p.attr_types, s.p().attr_types);  // the builder's types are inference's
  EXPECT_EQ(message(s.p().validate_located()), "(passes)");
  EXPECT_TRUE(s.p().validate().ok());
}

TEST(ValidationEndToEnd, EarliestStepWins) {
  Served s = served();
  // The faults are planted from the last step back to the first, so the program carries six at
  // once and each check has to choose the earliest one left.
  ir::Program& p = s.p();
  // Step 6: a stage nothing runs.
  p.stages.push_back(ir::CStage{"idle", std::nullopt, ir::CStageKind::Fifo{1}});
  // Step 5: the request's output may be a fraction.
  std::size_t body = std::get<CStmt::Hold>(p.blocks[kSessionBlock][2]).body;
  std::get<CStmt::Request>(p.blocks[body][1]).output = mul(attr(kOut), num(0.5));
  // Step 4: a gauge of a cost.
  s.b.gauge("held", cost(pool_target(s.host), num(1)));
  // Step 3: a horizon without end.
  p.horizon = std::numeric_limits<double>::infinity();
  // Step 2: a run over two stages without a share.
  std::size_t second = s.b.fifo("second");
  // `second` is declared after `idle` and follows it in the stage table. The mending below depends
  // on that order.
  std::get<CStmt::Run>(p.blocks[body][0]).also = {ref(second)};
  // Step 1: an older IR.
  p.version = 13;

  const std::vector<std::string> expected = {
      "IR version 13 (this interpreter reads 14)",
      "the run over several stages from stage `link` names no `share`: `share.maxmin` or "
      "`share.bottleneck`",
      "run: need 0 <= warmup < horizon",
      "resource declarations, gauges and claims use ordinary quantities, not session resource "
      "costs",
      std::string("`gpu`'s output is a number of tokens, and `out * 0.5` may not be a whole number "
                  "(`0.5` is a fraction); ") +
          kHelp,
      "stage `idle` is run by no statement: no request reaches it, so the deployment view would "
      "leave it out\nhelp: run it, or call an entry of its queue, from the server or a gateway's "
      "`route`; or remove it",
  };
  // Each round expects one message and then removes one fault. The branches test for faults in the
  // order of the steps, so the fault removed is the one just reported and the next message becomes
  // visible.
  for (const std::string& want : expected) {
    EXPECT_EQ(message(p.validate_located()), want);
    // Mend the fault the last check reported, earliest first.
    if (p.version != ir::IR_VERSION) {
      p.version = ir::IR_VERSION;
    } else if (!std::get<CStmt::Run>(p.blocks[body][0]).also.empty()) {
      std::get<CStmt::Run>(p.blocks[body][0]).also.clear();
      // The extra stage has to go together with the run's reference to it; left behind, it would
      // be a second stage that nothing runs. The cast is there because iterator arithmetic takes a
      // signed offset.
      p.stages.erase(p.stages.begin() + static_cast<std::ptrdiff_t>(second));
    } else if (std::isinf(p.horizon)) {
      p.horizon = 100;
    } else if (!p.gauges.empty()) {
      p.gauges.clear();
    } else if (std::get<CStmt::Request>(p.blocks[body][1]).output != attr(kOut)) {
      // Restores the output `served` gave. The condition compares with that same expression, so
      // this branch is not taken again in the next round.
      std::get<CStmt::Request>(p.blocks[body][1]).output = attr(kOut);
    } else {
      // `second` was erased in an earlier round, so `idle` is the last stage again and can be
      // popped.
      p.stages.pop_back();
    }
  }
  EXPECT_EQ(message(p.validate_located()), "(passes)");
}

TEST(ValidationEndToEnd, TheStatementNamedIsPlacedWhereShown) {
  // A hold caches in the pool, which makes it a pool of tokens; a grow
  // inside the hold moves half a token. The message names the hold, whose
  // place is written in where the message is shown; a pool whose name looks
  // like a place written in some other way keeps its name as it is.
  for (const std::string name : {"host", "h⟨0.1⟩st", "⟨2.2⟩", "⟨2.2"}) {
    Served s = served();
    ir::Program& p = s.p();
    p.pools[s.host].name = name;
    auto& h = std::get<CStmt::Hold>(p.blocks[kSessionBlock][2]);
    // Having a `cache` makes `host` a token pool. Its amount is 0, which is whole, so the hold
    // passes its own check and the failure comes from the grow.
    h.cache = cost(pool_target(s.host), num(0));
    // The body already holds the run and the request, so the grow becomes statement 2.
    s.b.server(h.body, CStmt::Grow{ref(s.host), cost(pool_target(s.host), num(0.5))});
    // The expected text as a function of how the hold's place is written, since the place is the
    // only part that depends on where the message is shown.
    auto said = [&](const std::string& place) {
      return "what `grow " + name + "` moves is a number of tokens (`" + name +
             "` holds tokens: the `cache` of the hold at " + place + "), and `cost(" + name +
             ", 0.5)` may not be a whole number (`0.5` is a fraction); " + kHelp;
    };
    ir::Program::Check c = p.validate_located();
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().at, (StmtPos{h.body, 2}));
    EXPECT_EQ(c.error().decl, std::nullopt);
    // The message text has nothing between "the hold at " and the closing parenthesis; the mention
    // records that offset and the hold's position, block 2, statement 2. Inserting by offset is
    // what keeps a pool named `⟨2.2⟩` from being taken for a place.
    EXPECT_EQ(c.error().message.mentions,
              (std::vector<diagnostic::Mention>{{c.error().message.text.find("), and"), StmtPos{2, 2}}}));
    base::Status v = p.validate();
    ASSERT_FALSE(v.ok());
    // `validate` yields the finished string, with the place spelled out in words. `written` puts
    // its short form at the same offset.
    EXPECT_EQ(v.error(), said("block 2, statement 2"));
  }
}

TEST(ValidationEndToEnd, PoolAndEnginePlacesCarryTheirDeclaration) {
  Served s = served();
  // `kv` has several reasons to hold tokens: its block size, being the memory of `gpu`, and the
  // request's `cache`. The message below names the block, so that reason is found first.
  s.p().pools[s.kv].cap = 4096.5;
  EXPECT_EQ(s.p().validate_located().error(),
            on(std::string("pool `kv` holds tokens (its `block`), and its cap 4096.5 is not a whole "
                           "number of them; ") +
                   kHelp,
               ir::Decl::Pool{s.kv}));
  Served t = served();
  // `1024 / 2` comes to 512, the chunk `served` sets as a literal and which passes. Only the
  // division is refused here, not the number.
  t.b.step_of(t.gpu).chunk = div(num(1024), num(2));
  EXPECT_EQ(t.p().validate_located().error(),
            on(std::string("engine `gpu`'s `each at most` is a number of tokens, and `1024 / 2` "
                           "may not be a whole number (`/` divides); ") +
                   kHelp,
               ir::Decl::Stage{t.gpu}));
}

}  // namespace e2e

}  // namespace
