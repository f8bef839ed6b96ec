// Cost types: typing expressions, inference of attribute types, the type step
// of validation and the definite assignment of cost attributes.
#include "ir/types.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "support/builder.h"

namespace {

using namespace build;
using ir::CStmt;
using ir::Side;
using ir::StmtPos;

// The cases compare messages in full, so a change of wording in the checks must be repeated in
// these constants.
constexpr const char* kIncompatible =
    "incompatible cost operands; convert the quantity with cost(resource, expression)";
constexpr const char* kNotOrdinary = "a resource cost is not an ordinary quantity";
constexpr const char* kUseNeedsType =
    "resource use requires its cost type; convert the quantity with cost(resource, expression)";
constexpr const char* kDeclCosts =
    "resource declarations, gauges and claims use ordinary quantities, not session resource costs";
// One message covers several breaches: a joint of fewer than two resources, a wrong order, a
// repeated resource and a joint inside a joint.
constexpr const char* kJoint = "joint cost resources must be distinct, sorted, and non-nested";

// Leaves the four optional parts unset. Cases that need a cache or a lease set it on the returned
// statement through `std::get`.
ir::CStmt hold(std::vector<ir::Taking> pools, std::size_t body) {
  return CStmt::Hold{std::move(pools), std::nullopt, body,
                     std::nullopt,     std::nullopt, std::nullopt};
}
// The last field is the reserve, which is left unset; the case that tests it builds its `Taking`
// by hand.
ir::Taking take(std::size_t pool, ir::CExpr units) {
  return ir::Taking{ref(pool), std::move(units), std::nullopt};
}
// Sets no share even when `also` names more stages. The type step does not ask for one, so joint
// runs built here can pass `validate_types`.
ir::CStmt run(ir::CRef stage, ir::CExpr work, std::vector<ir::CRef> also = {}) {
  CStmt::Run r;
  r.stage = std::move(stage);
  r.work = std::move(work);
  r.also = std::move(also);
  return r;
}
ir::CStmt grow(ir::CRef pool, ir::CExpr amount) {
  return CStmt::Grow{std::move(pool), std::move(amount)};
}
ir::CStmt set(std::size_t slot, ir::CExpr value) { return CStmt::Set{slot, std::move(value)}; }

// A failure's whole record; a passing check fails the test.
ir::Invalid failure(const ir::Program::Check& c) {
  EXPECT_FALSE(c.ok());
  // A passing check has no error to read, so an empty record stands in for it. The expectation
  // above has already marked the test as failed.
  return c.ok() ? ir::Invalid{} : c.error();
}
// A failure about a statement, and about the declared name `subject`, if any.
ir::Invalid at(std::string message, std::size_t block, std::size_t stmt, std::string subject = {}) {
  return ir::invalid(std::move(message), StmtPos{block, stmt}, std::nullopt, std::move(subject));
}
// For failures that concern a declaration or the shape of the program: the record has neither a
// statement position nor a subject.
ir::Invalid unplaced(std::string message) {
  return ir::invalid(std::move(message), std::nullopt, std::nullopt);
}

// A program with a pool `kv`, a pool `aux`, a fifo `a`, a fifo `b` and an
// attribute `c` that is a cost on `kv`.
struct Fixture {
  // Members are initialized in the order written, so the builder must stay first. Pools and stages
  // are numbered separately: `kv` is pool 0 and `aux` pool 1, while the two fifos are stages 0 and
  // 1. The type of `c` relies on this, because it names pool 0 directly.
  Builder b;
  std::size_t kv = b.pool("kv", 1000);
  std::size_t aux = b.pool("aux", 1000);
  std::size_t a = b.fifo("a");
  std::size_t s2 = b.fifo("b");
  std::size_t c = b.attr("c", ir::ValueType::Cost{pool_target(0)});
  // Declared without a type, it counts as a value attribute in the cases below.
  std::size_t v = b.attr("v");
  // This refers into the fixture's own builder. A copied fixture would still refer to the program
  // of the one it was copied from, so fixtures are passed by reference.
  ir::Program& p = b.program();
  ir::CExpr on_kv(double x) const { return cost(pool_target(kv), num(x)); }
};

// --- the cost type of an expression -------------------------------------------------------

struct TypeCase {
  const char* what;
  ir::CExpr e;
  // With a null message, an empty option means that the expression is an ordinary quantity. In a
  // failing case this field is not looked at.
  std::optional<ir::CostTarget> type;  // when it types
  const char* message;                 // when it fails
};

// Adding or comparing needs the same cost on both sides. A product takes a cost and a number in
// either order, and a quotient takes a cost over a number but not the reverse. A comparison of two
// costs gives an ordinary quantity, while `max`, `floor` and negation keep the cost type. Tests,
// draws, pool indices and the inside of `cost(...)` take ordinary quantities.
TEST(CostTypes, OperandsFunctionsAndBranches) {
  Fixture f;
  const ir::CExpr kv = f.on_kv(1);
  const auto on_kv = std::optional<ir::CostTarget>(pool_target(0));
  // Slots such as 93 to 99 are beyond the attribute table, so each gives a failure that names its
  // number. That number shows which operand was typed first: adding slots 98 and 99 reports 99.
  const std::vector<TypeCase> cases = {
      {"cost plus number", add(kv, num(5)), {}, kIncompatible},
      {"cost times number", mul(kv, num(5)), on_kv, nullptr},
      {"number times cost", mul(num(5), kv), on_kv, nullptr},
      {"cost times cost", mul(kv, kv), {}, kIncompatible},
      {"number over cost", div(num(5), kv), {}, kIncompatible},
      {"cost over number", div(kv, num(5)), on_kv, nullptr},
      {"cost plus cost", add(kv, kv), on_kv, nullptr},
      {"costs on two pools", add(kv, cost(pool_target(1), num(1))), {}, kIncompatible},
      {"cost compared with cost", binary(ir::BinOp::Lt, kv, kv), std::nullopt, nullptr},
      {"cost compared with number", binary(ir::BinOp::Ge, kv, num(1)), {}, kIncompatible},
      {"cost to a power", binary(ir::BinOp::Pow, kv, num(2)), {}, kIncompatible},
      {"and of costs", binary(ir::BinOp::And, kv, kv), {}, kIncompatible},
      {"max of two costs", call(ir::Fun::Max, {arg(kv), arg(kv)}), on_kv, nullptr},
      {"max of cost and number", call(ir::Fun::Max, {arg(kv), arg(num(2))}), {},
       "max expects ordinary quantities, not resource costs"},
      {"sqrt of a cost", call(ir::Fun::Sqrt, {arg(kv)}), {},
       "sqrt expects ordinary quantities, not resource costs"},
      {"floor of a cost", call(ir::Fun::Floor, {arg(kv)}), on_kv, nullptr},
      {"floor of a number", call(ir::Fun::Floor, {arg(num(2.5))}), std::nullopt, nullptr},
      {"used with a cost index", call(ir::Fun::Used, {pool_arg(ref(0, 2, kv))}), {}, kNotOrdinary},
      {"used of a pool", call(ir::Fun::Used, {pool_arg(ref(0))}), std::nullopt, nullptr},
      {"branches cost and zero", cond(num(1), kv, num(0)), {},
       "both branches must have the same cost type"},
      {"branches both costs", cond(num(1), kv, attr(f.c)), on_kv, nullptr},
      {"a cost as a test", cond(kv, num(1), num(0)), {}, kNotOrdinary},
      {"cost of a cost", cost(pool_target(0), kv), {}, kNotOrdinary},
      {"negated cost", neg(kv), on_kv, nullptr},
      {"not of a cost", unary(ir::UnOp::Not, kv), {}, kNotOrdinary},
      {"draw of a cost", sample(ir::DistKind::Exp, {kv}), {}, kNotOrdinary},
      {"cost attribute", attr(f.c), on_kv, nullptr},
      {"value attribute", attr(f.v), std::nullopt, nullptr},
      {"slot without a type", attr(99), {}, "attribute 99 has no type"},
      // Operands are typed last first: the right one's failure wins.
      {"two untyped operands", add(attr(98), attr(99)), {}, "attribute 99 has no type"},
      {"untyped after a cost", add(attr(98), kv), {}, "attribute 98 has no type"},
      {"last argument first", call(ir::Fun::Min, {arg(attr(97)), arg(attr(96))}), {},
       "attribute 96 has no type"},
      {"else branch first", cond(attr(95), attr(94), attr(93)), {}, "attribute 93 has no type"},
  };
  for (const TypeCase& k : cases) {
    base::Result<types::Type> t = f.p.cost_type(k.e);
    if (k.message) {
      ASSERT_FALSE(t.ok()) << k.what;
      // The error here is a bare message, because an expression alone has no statement position to
      // report.
      EXPECT_EQ(t.error(), k.message) << k.what;
    } else {
      ASSERT_TRUE(t.ok()) << k.what << ": " << t.error();
      EXPECT_EQ(*t, k.type) << k.what;
    }
  }
}

TEST(CostTypes, ChildrenAndReferences) {
  // Copies the child blocks into a vector so that they can be compared with a list, order
  // included.
  auto kids = [](const ir::CStmt& s) {
    const types::Children c = types::children(s);
    return std::vector<std::size_t>(c.begin(), c.end());
  };
  // One list serves every statement: each call empties it first.
  std::vector<const ir::CRef*> refs{nullptr};
  // The statement is a named object because the list receives pointers to its own references. The
  // later comparisons are of addresses, so copies of the references would not pass.
  const ir::CStmt held = CStmt::Hold{{take(0, num(1)), take(1, num(1))}, std::nullopt, 7,
                                     std::nullopt, std::nullopt, ir::Lease{ref(2), num(1)}};
  const auto& h = std::get<CStmt::Hold>(held);
  EXPECT_EQ(kids(held), (std::vector<std::size_t>{7}));
  types::references(held, refs);
  // The list began with one null entry. A call that just appended would leave four entries here
  // and not three.
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[0], &h.pools[0].pool);
  EXPECT_EQ(refs[1], &h.pools[1].pool);
  EXPECT_EQ(refs[2], &h.lease->pool);

  EXPECT_EQ(kids(CStmt::Branch{num(1), 4, 5}), (std::vector<std::size_t>{4, 5}));
  EXPECT_EQ(kids(CStmt::Fork{3}), (std::vector<std::size_t>{3}));
  EXPECT_TRUE(kids(CStmt::Request{ref(0), num(1), num(1)}).empty());

  CStmt::Run make;
  make.stage = ref(0);
  make.also = {ref(1), ref(2)};
  make.growing = ref(3);
  // The statement holds a copy of `make`, so the expected addresses are taken from `ran`; those
  // inside `make` would differ.
  const ir::CStmt ran = make;
  const auto& r = std::get<CStmt::Run>(ran);
  std::vector<const ir::CRef*>& run_refs = refs;
  types::references(ran, run_refs);
  // The order is fixed: the stage, then the `also` references as listed, then `growing`.
  ASSERT_EQ(run_refs.size(), 4u);
  EXPECT_EQ(run_refs[0], &r.stage);
  EXPECT_EQ(run_refs[1], &r.also[0]);
  EXPECT_EQ(run_refs[2], &r.also[1]);
  EXPECT_EQ(run_refs[3], &*r.growing);
  // The statement is a temporary that ends with this line. The list comes back empty, so no
  // pointer into it is left over.
  types::references(CStmt::Request{ref(0), num(1), num(1)}, refs);
  EXPECT_TRUE(refs.empty());
}

// --- inference ---------------------------------------------------------------------------

TEST(InferTypes, SizesValuesAndCosts) {
  // An attribute's type follows from who assigns it and what. The `turn` block and the workload's
  // `choose` make sizes, a server assignment of a cost makes a cost on that resource, and an
  // attribute that gets neither ends as a value.
  Fixture f;
  std::size_t size = f.b.attr("size");
  std::size_t pick = f.b.attr("pick");
  std::size_t work = f.b.attr("work");
  f.b.in_turn(set(size, num(3)));
  f.b.in_session(CStmt::Choose{pick, num(2), {}});
  // A size times a cost on stage `a` is again a cost on stage `a`, which is the type `work` must
  // receive.
  f.b.in_server(set(work, mul(attr(kNew), cost(stage_target(f.a), num(1)))));
  // Each type starts as a cost on the wrong pool, so a slot that inference failed to write would
  // be noticed.
  for (ir::ValueType& t : f.p.attr_types) t = ir::ValueType::Cost{pool_target(1)};  // overwritten
  ASSERT_TRUE(f.p.infer_types().ok());
  const ir::ValueType value = ir::ValueType::Value{}, sz = ir::ValueType::Size{};
  EXPECT_EQ(f.p.attr_types[kCached], value);
  EXPECT_EQ(f.p.attr_types[kComputed], value);
  // These built-ins are sizes although no statement of this program assigns most of them; their
  // type comes from the built-in slot itself.
  for (std::size_t s : {kSerial, kTurnNo, kNew, kOut, kThink, kMore, kForced})
    EXPECT_EQ(f.p.attr_types[s], sz) << f.p.attrs[s];
  EXPECT_EQ(f.p.attr_types[size], sz);
  EXPECT_EQ(f.p.attr_types[pick], sz);
  EXPECT_EQ(f.p.attr_types[work], ir::ValueType(ir::ValueType::Cost{stage_target(f.a)}));
  EXPECT_EQ(f.p.attr_types[f.c], value);  // nothing assigns it a cost
}

// Two costs on different stages cannot both be the type of `x`, so inference fails instead of
// keeping the first or the last. The message names the attribute and carries no statement
// position.
TEST(InferTypes, CostsOfTwoResourcesConflict) {
  Fixture f;
  std::size_t x = f.b.attr("x");
  f.b.in_server(set(x, cost(stage_target(f.a), num(1))));
  f.b.in_server(set(x, cost(stage_target(f.s2), num(1))));
  base::Status s = f.p.infer_types();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "`x` is assigned costs of different resources");
}

TEST(InferTypes, ReverseChainTakesEveryPassAndConverges) {
  // Every attribute, built-ins included, copies the next one's cost; listed
  // last link first, each pass settles one more link, and the last allowed
  // pass (the one after every attribute became a cost) changes nothing.
  Builder b;
  b.pool("kv", 1000);
  for (int i = 0; i < 6; ++i) b.attr(base::fmt("x{}", i));
  const std::size_t n = b.program().attrs.size();
  // The links are listed from slot 0 upwards, against the flow of the cost. In the first pass slot
  // n - 2 is visited before slot n - 1 has become a cost, so it has to wait for the next pass, and
  // so on down to slot 0.
  for (std::size_t slot = 0; slot + 1 < n; ++slot) b.in_server(set(slot, attr(slot + 1)));
  b.in_server(set(n - 1, cost(pool_target(0), num(1))));
  ir::Program p = b.program();
  ASSERT_TRUE(p.infer_types().ok());
  for (std::size_t slot = 0; slot < n; ++slot)
    EXPECT_EQ(p.attr_types[slot], ir::ValueType(ir::ValueType::Cost{pool_target(0)})) << slot;

  // With one pass fewer the last link would still be changing.
}

// A failure to type a right-hand side is not an inference error. Both assignments are passed over,
// so `x` gets no cost and ends as a value, as if they were not there.
TEST(InferTypes, UntypeableAssignmentsAreSkipped) {
  Fixture f;
  std::size_t x = f.b.attr("x");
  f.b.in_server(set(x, add(f.on_kv(1), num(1))));  // fails to type: left to validation
  f.b.in_server(set(x, attr(500)));                // no such attribute
  ASSERT_TRUE(f.p.infer_types().ok());
  EXPECT_EQ(f.p.attr_types[x], ir::ValueType(ir::ValueType::Value{}));
}

// --- cost targets ----------------------------------------------------------------------------

TEST(CostTargetCheck, RangeAndNormalForm) {
  // The fixture has two pools and two stages, so a range of count 2 from index 0 just fits. An
  // empty range is refused as well as one that starts or ends outside.
  Fixture f;
  struct Case {
    ir::CostTarget t;
    const char* message;  // null: passes
  };
  const ir::CostTarget kv = pool_target(0), aux = pool_target(1), a = stage_target(0),
                       b2 = stage_target(1);
  // For index SIZE_MAX with count 2 the sum wraps round to 1, so comparing the plain sum with the
  // table size would let it through. In a joint, pools come before stages. The last joint is
  // sorted and distinct, which leaves the missing stage 5 as its one fault.
  const std::vector<Case> cases = {
      {kv, nullptr},
      {pool_target(0, 2), nullptr},
      {pool_target(0, 3), "cost resource is out of range"},
      {pool_target(2, 1), "cost resource is out of range"},
      {pool_target(0, 0), "cost resource is out of range"},
      {stage_target(SIZE_MAX, 2), "cost resource is out of range"},
      {ir::CostTarget::Joint{{kv, a}}, nullptr},
      {ir::CostTarget::Joint{{kv, aux, a, b2}}, nullptr},
      {ir::CostTarget::Joint{{kv}}, kJoint},
      {ir::CostTarget::Joint{{}}, kJoint},
      {ir::CostTarget::Joint{{a, kv}}, kJoint},
      {ir::CostTarget::Joint{{kv, kv, a}}, kJoint},
      {ir::CostTarget::Joint{{ir::CostTarget::Joint{{kv, a}}, b2}}, kJoint},
      {ir::CostTarget::Joint{{kv, stage_target(5)}}, "cost resource is out of range"},
  };
  // The cases have no names, so a failure is labelled with its place in the table.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    base::Status s = f.p.validate_cost_target(cases[i].t);
    if (cases[i].message) {
      ASSERT_FALSE(s.ok()) << i;
      EXPECT_EQ(s.error(), cases[i].message) << i;
    } else {
      EXPECT_TRUE(s.ok()) << i << ": " << s.error();
    }
  }
}

// --- the type step ---------------------------------------------------------------------------

struct StepCase {
  const char* what;
  std::function<void(Fixture&)> make;
  // A function and not a ready record, so that it can be called after `make` and may read the
  // changed fixture.
  std::function<ir::Invalid(Fixture&)> expected;  // null: passes
};

// Runs `validate_types` on a fresh fixture per case and compares the whole failure: message,
// position and subject. A failed assertion returns from this function, so the rest of that table
// is skipped, but the calling test goes on after the call.
void run_cases(const std::vector<StepCase>& cases) {
  for (const StepCase& k : cases) {
    Fixture f;
    k.make(f);
    ir::Program::Check c = f.p.validate_types();
    if (!k.expected) {
      EXPECT_TRUE(c.ok()) << k.what << ": " << (c.ok() ? "" : c.error().message);
      continue;
    }
    ir::Invalid want = k.expected(f);
    ASSERT_FALSE(c.ok()) << k.what;
    EXPECT_EQ(c.error(), want) << k.what << "\n  got: " << c.error().message;
  }
}

// The lambda keeps the pointer and not a copy of the text. That holds for string literals and the
// constants above; a temporary string would be gone before the case runs.
auto fails(const char* message) {
  return [message](Fixture&) { return unplaced(message); };
}
// An empty subject stands for a failure that names no attribute, the same as the default of `at`.
auto fails_at(const char* message, std::size_t block, std::size_t stmt, const char* subject = "") {
  return [=](Fixture&) { return at(message, block, stmt, subject); };
}

// These failures concern declarations or the tables of the program and have no statement position.
// The types must match the attributes one for one, and the sides must match the statements, so a
// surplus on either side fails. A built-in is reported under the name found at its slot: with
// `slot_serial` moved to `v`, the message says `v`.
TEST(TypeStep, ShapeBuiltInsAndDeclarations) {
  run_cases({
      {"a sound program",
       [](Fixture& f) { f.b.in_server(run(ref(f.a), cost(stage_target(f.a), num(1)))); },
       nullptr},
      {"an attribute without a type", [](Fixture& f) { f.p.attr_types.pop_back(); },
       fails("every attribute must have a size, value, or resource cost type")},
      {"a statement without a side",
       [](Fixture& f) { f.p.blocks[kSessionBlock].push_back(CStmt::End{}); },
       fails("every IR statement must declare its workload/server side")},
      {"a side without a statement", [](Fixture& f) { f.p.sides.emplace_back(); },
       fails("every IR statement must declare its workload/server side")},
      {"`out` as a value", [](Fixture& f) { f.p.attr_types[kOut] = ir::ValueType::Value{}; },
       fails("built-in `out` must have size type")},
      {"`serial` moved to a value slot",
       [](Fixture& f) { f.p.slot_serial = f.v; },
       fails("built-in `v` must have size type")},
      {"`computed` as a size",
       [](Fixture& f) { f.p.attr_types[kComputed] = ir::ValueType::Size{}; },
       fails("built-in `computed` must have value type")},
      {"a gauge of a cost", [](Fixture& f) { f.b.gauge("g", f.on_kv(1)); }, fails(kDeclCosts)},
      {"a gauge reading a cost attribute",
       [](Fixture& f) { f.b.gauge("g", mul(num(2), attr(f.c))); },
       fails(kDeclCosts)},
      {"a gauge that does not type", [](Fixture& f) { f.b.gauge("g", add(f.on_kv(1), num(1))); },
       fails(kIncompatible)},
      {"a claim's given comparing costs", [](Fixture& f) {
         // The comparison of two costs is itself an ordinary quantity, yet the claim is refused. A
         // declaration may not contain a cost anywhere, which is stricter than asking that its
         // result be no cost.
         f.b.claim("ok", ir::ClaimKind::AtEnd{}, num(1),
                   binary(ir::BinOp::Gt, attr(f.c), f.on_kv(0)));
       },
       fails(kDeclCosts)},
      {"a pool's queue key",
       [](Fixture& f) { f.p.pools[f.aux].queue = ir::Exprs{attr(f.c)}; },
       fails(kDeclCosts)},
      {"a pool's spill `when`",
       [](Fixture& f) { f.p.pools[f.aux].spill = ir::CSpill{f.kv, f.a, num(1), f.on_kv(1)}; },
       fails(kDeclCosts)},
      {"a ps stage's capacity", [](Fixture& f) { f.b.ps("link", f.on_kv(2)); }, fails(kDeclCosts)},
      {"a nested scheduler `set`",
       [](Fixture& f) {
         // The cost is in a `set` inside the second arm of a branch of the iteration, so the check
         // has to walk into nested scheduler steps to find it.
         std::size_t e = f.b.engine("gpu");
         std::size_t r = f.b.reg("r", e, 0);
         ir::CIter inner = ir::CIter::Set{r, f.on_kv(1)};
         ir::CIter outer = ir::CIter::Branch{num(1), {ir::CIter::Serve{}}, {inner}};
         f.b.step_of(e).iteration = std::vector<ir::CIter>{ir::CIter::Admit{}, outer};
       },
       fails(kDeclCosts)},
      {"an engine's `tokens cap`", [](Fixture& f) {
         // The budget is set on the step before the engine is built from it, so the engine is
         // declared with the cost in place.
         ir::CStep s = step();
         s.budget = f.on_kv(1);
         f.b.engine("gpu", s);
       },
       fails(kDeclCosts)},
      {"a cost attribute on a joint of one",
       [](Fixture& f) {
         // A single resource has to be written as itself; a joint of one would be a second
         // spelling of the same cost type.
         f.p.attr_types[f.c] = ir::ValueType::Cost{ir::CostTarget::Joint{{pool_target(0)}}};
       },
       fails(kJoint)},
      {"a cost attribute on a joint out of order",
       [](Fixture& f) {
         // The same two resources with the pool first would be in normal form. Here the stage
         // comes first.
         ir::CostTarget reversed = ir::CostTarget::Joint{{stage_target(0), pool_target(0)}};
         f.p.attr_types[f.c] = ir::ValueType::Cost{reversed};
       },
       fails(kJoint)},
      {"a cost attribute beyond the pools",
       [](Fixture& f) { f.p.attr_types[f.c] = ir::ValueType::Cost{pool_target(9)}; },
       fails("cost resource is out of range")},
      {"explicit sessions supplying a value",
       [](Fixture& f) {
         // `v` stands beside the size `out`, so the failure is due to the type of the slot and not
         // to the place where it is supplied.
         ir::SessionInit one{{{kNew, 3}}, {{{kOut, 1}, {f.v, 2}}}};
         f.p.arrival = ir::CArrival::Sessions{{one}};
       },
       fails("explicit sessions may supply request sizes, not server value `v`")},
      {"explicit sessions supplying sizes",
       [](Fixture& f) {
         // The fractional 1.5 passes: the type step looks at which attribute is supplied, not at
         // whether the number is whole.
         ir::SessionInit one{{{kNew, 3}}, {{{kOut, 1.5}}}};
         f.p.arrival = ir::CArrival::Sessions{{one}};
       },
       nullptr},
  });
}

// The session block may mix both sides. Once a server statement has a body, that body and the
// blocks below it must hold server statements, whatever their depth.
TEST(TypeStep, ServerBodiesHoldOnlyServerStatements) {
  run_cases({
      {"a workload statement two levels down",
       [](Fixture& f) {
         // The fixed blocks come first, so `outer` is block 3 and `inner` block 4. The walk goes
         // from the loop to the branch to `inner`, and reports the workload statement at position
         // 1 there, not the loop that leads to it. Both arms name the same block.
         std::size_t outer = f.b.block(), inner = f.b.block();
         f.b.in_server(CStmt::Loop{outer});
         f.b.server(outer, CStmt::Join{});
         f.b.server(outer, CStmt::Branch{num(1), inner, inner});
         f.b.server(inner, CStmt::End{});
         f.b.workload(inner, set(kNew, num(1)));
       },
       [](Fixture&) { return at("a server body cannot contain workload statements", 4, 1); }},
      {"workload statements beside a server statement pass",
       [](Fixture& f) {
         // The workload statements stand next to the `fork` and not inside its body, so the rule
         // for server bodies does not touch them.
         std::size_t body = f.b.block();
         f.b.in_session(CStmt::Turn{});
         f.b.in_server(CStmt::Fork{body});
         f.b.server(body, CStmt::Join{});
         f.b.in_session(set(kNew, num(2)));
       },
       nullptr},
  });
}

// Costs must match the resource they are used on: a use of several resources needs the joint cost
// of all of them. Times, indices and conditions must be ordinary quantities. These failures carry
// the position of the statement at fault.
TEST(TypeStep, Statements) {
  run_cases({
      {"a run over two stages priced on one",
       [](Fixture& f) {
         // The run occupies both stages but its work is a cost on the first alone, so the types
         // differ.
         f.b.in_server(run(ref(f.a), cost(stage_target(f.a), num(1)), {ref(f.s2)}));
       },
       fails_at(kUseNeedsType, kSessionBlock, 0)},
      {"a run over two stages priced on both",
       [](Fixture& f) {
         // The stages are given in reverse order and the run still passes, so `ir::joint` can be
         // used without sorting first. A joint written by hand in the wrong order is refused.
         ir::CostTarget both = ir::joint({stage_target(f.s2), stage_target(f.a)});
         f.b.in_server(run(ref(f.a), cost(both, num(1)), {ref(f.s2)}));
       },
       nullptr},
      {"a run priced in plain numbers", [](Fixture& f) { f.b.in_server(run(ref(f.a), num(1))); },
       fails_at(kUseNeedsType, kSessionBlock, 0)},
      {"a run's latency as a cost",
       [](Fixture& f) {
         // The work is priced correctly, which leaves the latency as the one fault.
         ir::CStmt r = run(ref(f.a), cost(stage_target(f.a), num(1)));
         std::get<CStmt::Run>(r).latency = cost(stage_target(f.a), num(1));
         f.b.in_server(r);
       },
       fails_at("a run's latency is seconds, not a resource cost", kSessionBlock, 0)},
      {"a hold of plain units",
       [](Fixture& f) { f.b.in_server(hold({take(f.kv, num(5))}, f.b.block())); },
       fails_at(kUseNeedsType, kSessionBlock, 0)},
      {"a hold's reserve priced elsewhere",
       [](Fixture& f) {
         // The units are a proper cost on `kv`; the reserve is priced on `aux`, so it is checked
         // on its own and not covered by the units.
         ir::Taking t{ref(f.kv), f.on_kv(5), cost(pool_target(f.aux), num(1))};
         f.b.in_server(hold({t}, f.b.block()));
       },
       fails_at(kUseNeedsType, kSessionBlock, 0)},
      {"a hold of two pools whose cache is a joint cost",
       [](Fixture& f) {
         // Each taking is priced on its own pool, while the cache belongs to the hold as a whole
         // and needs the joint cost of both pools.
         ir::CStmt h = hold({take(f.kv, f.on_kv(5)), take(f.aux, cost(pool_target(f.aux), num(5)))},
                            f.b.block());
         ir::CostTarget both = ir::joint({pool_target(f.kv), pool_target(f.aux)});
         std::get<CStmt::Hold>(h).cache = cost(both, num(1));
         f.b.in_server(h);
       },
       nullptr},
      {"a lease of a cost",
       [](Fixture& f) {
         // The lease is on the held pool and the units are right, so what fails is the duration
         // being a cost.
         ir::CStmt h = hold({take(f.kv, f.on_kv(5))}, f.b.block());
         std::get<CStmt::Hold>(h).lease = ir::Lease{ref(f.kv), f.on_kv(1)};
         f.b.in_server(h);
       },
       fails_at("a lease duration is seconds, not a resource cost", kSessionBlock, 0)},
      {"a grow of another pool's cost",
       [](Fixture& f) { f.b.in_server(grow(ref(f.aux), f.on_kv(1))); },
       fails_at(kUseNeedsType, kSessionBlock, 0)},
      {"a grow of its pool's cost attribute",
       [](Fixture& f) {
         // Without this assignment the grow would fail for another reason: `c` would be read
         // before it is assigned, and the type step checks that too.
         f.b.in_server(set(f.c, f.on_kv(2)));
         f.b.in_server(grow(ref(f.kv), attr(f.c)));
       },
       nullptr},
      {"a cost as a member index",
       [](Fixture& f) { f.b.in_server(grow(ref(f.kv, 2, f.on_kv(0)), f.on_kv(1))); },
       fails_at("a resource index is not a resource cost", kSessionBlock, 0)},
      {"an `if` on a cost",
       [](Fixture& f) {
         std::size_t t = f.b.block(), e = f.b.block();
         f.b.in_server(CStmt::Branch{f.on_kv(1), t, e});
       },
       fails_at("a control-flow predicate is not a resource cost", kSessionBlock, 0)},
      {"a `while` on an untypeable guard",
       [](Fixture& f) { f.b.in_server(CStmt::While{add(f.on_kv(1), num(1)), f.b.block()}); },
       fails_at(kIncompatible, kSessionBlock, 0)},
      {"a server statement in `init`", [](Fixture& f) { f.b.server(kInitBlock, CStmt::End{}); },
       fails_at("init and turn belong to the workload", kInitBlock, 0)},
      {"a server `turn`", [](Fixture& f) { f.b.in_server(CStmt::Turn{}); },
       fails_at("a turn belongs to the workload, not the server", kSessionBlock, 0)},
      {"the workload assigning a value",
       [](Fixture& f) { f.b.in_session(set(f.v, num(1))); },
       fails_at("workload assignment `v` must declare a size type", kSessionBlock, 0, "v")},
      {"the server assigning a size",
       [](Fixture& f) { f.b.in_server(set(kNew, num(1))); },
       [](Fixture&) {
         // The message names the attribute, and the record carries the same name as its subject.
         return at("the server cannot assign request size `new`; sizes are workload-owned and "
                   "read-only in the server",
                   kSessionBlock, 0, "new");
       }},
      {"a value assigned a cost",
       [](Fixture& f) { f.b.in_server(set(f.v, f.on_kv(1))); },
       [](Fixture&) { return at("assignment changes the type of `v`", kSessionBlock, 0, "v"); }},
      {"a cost assigned a number",
       [](Fixture& f) { f.b.in_server(set(f.c, num(1))); },
       [](Fixture&) { return at("assignment changes the type of `c`", kSessionBlock, 0, "c"); }},
      {"`turn` making a cost",
       [](Fixture& f) { f.b.in_turn(set(kNew, mul(f.on_kv(1), num(0)))); },
       fails_at("workload init and turn produce sizes, not costs", kTurnBlock, 0)},
      {"`init` reading a cost attribute",
       [](Fixture& f) { f.b.in_init(CStmt::Observe{f.b.observe("o"), attr(f.c)}); },
       fails_at("workload init and turn produce sizes, not costs", kInitBlock, 0)},
      {"the workload reading a server pool's cost",
       [](Fixture& f) {
         // The hold makes `kv` a resource that the server uses, so the workload's observation at
         // position 1 is refused. The next case has the same observation without the hold and
         // passes, which shows that the server's use decides.
         f.b.in_server(hold({take(f.kv, f.on_kv(1))}, f.b.block()));
         f.b.in_session(CStmt::Observe{f.b.observe("o"), f.on_kv(1)});
       },
       fails_at("the workload cannot create or read a server resource's cost; send a size and convert "
                "it in the server",
                kSessionBlock, 1)},
      {"the workload pricing a resource the server never uses",
       [](Fixture& f) { f.b.in_session(CStmt::Observe{f.b.observe("o"), f.on_kv(1)}); }, nullptr},
      {"a pool the server reaches through an engine's request clause",
       [](Fixture& f) {
         // The `request` statement names just the engine; `aux` appears in the engine's own
         // request clause. The set of resources the server uses must therefore be followed through
         // the engine, or this observation would pass.
         std::size_t e = f.b.engine("gpu");
         f.b.request(e, {take(f.aux, num(1))});
         f.b.in_server(CStmt::Request{ref(e), attr(kNew), attr(kOut)});
         f.b.in_session(CStmt::Observe{f.b.observe("o"), cost(pool_target(f.aux), num(1))});
       },
       fails_at("the workload cannot create or read a server resource's cost; send a size and convert "
                "it in the server",
                kSessionBlock, 1)},
  });
}

// `choose` produces an index, so its target is never a cost: the workload chooses into a size and
// the server into a value. The count and the keys must be ordinary quantities.
TEST(TypeStep, Choose) {
  const char* refused = "choose requires ordinary quantities, not resource costs";
  auto choose = [](std::size_t var, ir::CExpr count, ir::Exprs keys = {}) {
    return CStmt::Choose{var, std::move(count), std::move(keys)};
  };
  run_cases({
      {"the server choosing into a size", [=](Fixture& f) { f.b.in_server(choose(kNew, num(2))); },
       fails_at("the server cannot assign request size `new`", kSessionBlock, 0, "new")},
      {"the workload choosing into a value",
       [=](Fixture& f) { f.b.in_session(choose(f.v, num(2))); },
       fails_at("workload choose must declare a size type", kSessionBlock, 0)},
      {"the server choosing into a cost", [=](Fixture& f) { f.b.in_server(choose(f.c, num(2))); },
       fails_at("choose produces an index, not a resource cost", kSessionBlock, 0)},
      {"a count that is a cost", [=](Fixture& f) { f.b.in_server(choose(f.v, f.on_kv(2))); },
       fails_at(refused, kSessionBlock, 0)},
      {"a key that is a cost",
       [=](Fixture& f) { f.b.in_server(choose(f.v, num(2), {num(1), attr(f.c)})); },
       fails_at(refused, kSessionBlock, 0)},
      // A key's cost is found before an earlier key's typing failure.
      {"a cost key after an untypeable one",
       [=](Fixture& f) { f.b.in_server(choose(f.v, num(2), {attr(300), attr(f.c)})); },
       fails_at(refused, kSessionBlock, 0)},
      {"an untypeable key", [=](Fixture& f) { f.b.in_server(choose(f.v, num(2), {attr(300)})); },
       fails_at("attribute 300 has no type", kSessionBlock, 0)},
      {"ordinary keys",
       [=](Fixture& f) { f.b.in_server(choose(f.v, num(2), {ctx(ir::CtxVar::Now)})); },
       nullptr},
  });
}

// --- definite assignment ------------------------------------------------------------------

TEST(DefiniteAssignment, ThroughBranchesLoopsAndHolds) {
  // A cost attribute must be assigned on every path that leads to a read. After an `if`, what both
  // arms assign counts; what a loop body assigns does not count after the loop, while a hold's
  // body does count. The failure is placed at the read and names the attribute.
  const char* unassigned = "cost `c` is read before every path converts and assigns it";
  // Takes the fixture as an argument because every case runs on its own one.
  auto assign = [](Fixture& f) { return set(f.c, f.on_kv(1)); };
  run_cases({
      {"assigned in the then-branch only",
       [=](Fixture& f) {
         // The else-branch stays empty, so one path reaches the grow without an assignment.
         std::size_t t = f.b.block(), e = f.b.block();
         f.b.in_server(CStmt::Branch{num(1), t, e});
         f.b.server(t, assign(f));
         f.b.in_server(grow(ref(f.kv), attr(f.c)));
       },
       fails_at(unassigned, kSessionBlock, 1, "c")},
      {"assigned in both branches",
       [=](Fixture& f) {
         std::size_t t = f.b.block(), e = f.b.block();
         f.b.in_server(CStmt::Branch{num(1), t, e});
         f.b.server(t, assign(f));
         f.b.server(e, assign(f));
         f.b.in_server(grow(ref(f.kv), attr(f.c)));
       },
       nullptr},
      {"assigned in the else-branch, read in the then-branch",
       [=](Fixture& f) {
         // Each arm starts from what was assigned before the `if`, so the else-arm's assignment is
         // no help to the then-arm. The failure is in block 3, the first block made after the
         // fixed ones, which is the then-arm.
         std::size_t t = f.b.block(), e = f.b.block();
         f.b.in_server(CStmt::Branch{num(1), t, e});
         f.b.server(t, grow(ref(f.kv), attr(f.c)));
         f.b.server(e, assign(f));
       },
       fails_at(unassigned, 3, 0, "c")},
      {"assigned in a loop body, read after it",
       [=](Fixture& f) {
         // The assignment is at the top level of the body, yet it does not carry past the loop, so
         // the read at session position 1 fails.
         std::size_t body = f.b.block();
         f.b.in_server(CStmt::Loop{body});
         f.b.server(body, assign(f));
         f.b.in_server(grow(ref(f.kv), attr(f.c)));
       },
       fails_at(unassigned, kSessionBlock, 1, "c")},
      {"assigned in a while body, read inside it",
       [=](Fixture& f) {
         // The read inside the body follows the assignment there and is accepted. The expected
         // position is the second read, after the loop, at session position 1.
         std::size_t body = f.b.block();
         f.b.in_server(CStmt::While{num(1), body});
         f.b.server(body, assign(f));
         f.b.server(body, grow(ref(f.kv), attr(f.c)));
         f.b.in_server(grow(ref(f.kv), attr(f.c)));
       },
       fails_at(unassigned, kSessionBlock, 1, "c")},
      {"assigned in a hold's body, read after it",
       [=](Fixture& f) {
         // The hold takes `aux` and not `kv`, so the assignment in its body is the sole source of
         // `c`. Setting a lease does not stop the body from counting.
         std::size_t body = f.b.block();
         ir::CStmt h = hold({take(f.aux, cost(pool_target(f.aux), num(1)))}, body);
         std::get<CStmt::Hold>(h).lease = ir::Lease{ref(f.aux), mul(num(0), num(1))};
         f.b.in_server(h);
         f.b.server(body, assign(f));
         f.b.in_server(grow(ref(f.kv), attr(f.c)));
       },
       nullptr},
      {"read by a hold's units before its body assigns",
       [=](Fixture& f) {
         // The units are evaluated to enter the hold, before its body runs, so an assignment in
         // the body comes too late for them.
         std::size_t body = f.b.block();
         f.b.in_server(hold({take(f.kv, attr(f.c))}, body));
         f.b.server(body, assign(f));
       },
       fails_at(unassigned, kSessionBlock, 0, "c")},
      {"read by its own assignment",
       [=](Fixture& f) { f.b.in_server(set(f.c, add(attr(f.c), f.on_kv(1)))); },
       fails_at(unassigned, kSessionBlock, 0, "c")},
      {"assigned in both arms of an if nested in both arms",
       [=](Fixture& f) {
         // The inner `if` assigns on both of its arms, so the whole then-arm counts as assigning.
         // Together with the else-arm, that covers the read after the outer `if`.
         std::size_t t = f.b.block(), e = f.b.block(), tt = f.b.block(), te = f.b.block();
         f.b.in_server(CStmt::Branch{num(1), t, e});
         f.b.server(t, CStmt::Branch{num(1), tt, te});
         f.b.server(tt, assign(f));
         f.b.server(te, assign(f));
         f.b.server(e, assign(f));
         f.b.in_server(grow(ref(f.kv), attr(f.c)));
       },
       nullptr},
      {"assigned in one arm of an if nested in the then-arm",
       [=](Fixture& f) {
         // `te` is left empty, so the then-arm as a whole does not assign `c`, and the else-arm's
         // assignment is not enough.
         std::size_t t = f.b.block(), e = f.b.block(), tt = f.b.block(), te = f.b.block();
         f.b.in_server(CStmt::Branch{num(1), t, e});
         f.b.server(t, CStmt::Branch{num(1), tt, te});
         f.b.server(tt, assign(f));
         f.b.server(e, assign(f));
         f.b.in_server(grow(ref(f.kv), attr(f.c)));
       },
       fails_at(unassigned, kSessionBlock, 1, "c")},
      {"assigned in the then-arm's loop and in the else-arm",
       [=](Fixture& f) {
         // The loop rule holds inside an arm too: the then-arm ends without `c`, so the arms
         // together do not provide it.
         std::size_t t = f.b.block(), e = f.b.block(), body = f.b.block();
         f.b.in_server(CStmt::Branch{num(1), t, e});
         f.b.server(t, CStmt::Loop{body});
         f.b.server(body, assign(f));
         f.b.server(e, assign(f));
         f.b.in_server(grow(ref(f.kv), attr(f.c)));
       },
       fails_at(unassigned, kSessionBlock, 1, "c")},
      {"assigned before a branch, read in its else-arm and after it",
       [=](Fixture& f) {
         // What is assigned before the `if` is known in both arms and remains known after it. The
         // else-arm can read `c` without assigning it again.
         std::size_t t = f.b.block(), e = f.b.block();
         f.b.in_server(assign(f));
         f.b.in_server(CStmt::Branch{num(1), t, e});
         f.b.server(t, assign(f));
         f.b.server(e, grow(ref(f.kv), attr(f.c)));
         f.b.in_server(grow(ref(f.kv), attr(f.c)));
       },
       nullptr},
      {"assigned in a hold's body in the then-arm and in the else-arm",
       [=](Fixture& f) {
         // The body of the hold counts for the arm that contains it, so both arms assign `c` here.
         std::size_t t = f.b.block(), e = f.b.block(), body = f.b.block();
         f.b.in_server(CStmt::Branch{num(1), t, e});
         f.b.server(t, hold({take(f.aux, cost(pool_target(f.aux), num(1)))}, body));
         f.b.server(body, assign(f));
         f.b.server(e, assign(f));
         f.b.in_server(grow(ref(f.kv), attr(f.c)));
       },
       nullptr},
      {"read in a member index",
       [=](Fixture& f) {
         // A comparison of two costs on one pool is an ordinary quantity.
         ir::CExpr index = cond(binary(ir::BinOp::Gt, attr(f.c), f.on_kv(0)), num(0), num(1));
         f.b.in_server(CStmt::Drop{ref(f.kv, 2, index)});
       },
       fails_at(unassigned, kSessionBlock, 0, "c")},
  });
}

TEST(DefiniteAssignment, InitCountsForTheSessionAndConnectorsAreNotWalked) {
  Fixture f;
  // The workload may not make costs, so this program fails the type step;
  // the walk itself still carries what `init` assigns into the session.
  f.b.in_init(set(f.c, f.on_kv(1)));
  // This is the first read in the session; `c` is known there just because of the assignment in
  // `init`.
  f.b.in_server(grow(ref(f.kv), attr(f.c)));
  EXPECT_TRUE(f.p.costs_are_initialized().ok());

  Fixture g;
  std::size_t e = g.b.engine("gpu");
  ir::CConnector& k = g.b.connector(e, num(1), std::nullopt);
  // The read is placed in the connector's load block, where nothing assigns `c`. The walk does not
  // enter that block, so the check passes.
  g.b.server(k.load->block, grow(ref(g.kv), attr(g.c)));
  EXPECT_TRUE(g.p.costs_are_initialized().ok());
  // The same read in the session block fails, so the pass above was due to where the statement
  // stood and not to the attribute.
  g.b.in_server(grow(ref(g.kv), attr(g.c)));
  EXPECT_EQ(failure(g.p.costs_are_initialized()),
            at("cost `c` is read before every path converts and assigns it", kSessionBlock, 0, "c"));
}

// --- robustness ------------------------------------------------------------------------------

TEST(TypeStep, CyclicUnreachedBlocksAndDeepNesting) {
  // Two blocks that nothing reaches name each other as bodies.
  Fixture f;
  // The walks must end although the blocks form a cycle, and block 12345, which does not exist,
  // must not be looked up. Since no block in use leads here, the program passes.
  std::size_t x = f.b.block(), y = f.b.block();
  f.b.server(x, CStmt::Loop{y});
  f.b.server(y, CStmt::Loop{x});
  f.b.server(y, CStmt::Branch{num(1), y, 12345});
  EXPECT_TRUE(f.p.validate_types().ok());

  // The session block is its own body.
  Fixture g;
  // The walk meets the session block again while still inside it and has to stop there. It then
  // goes on to the grow at position 1, which is reported once the loop has been dealt with.
  g.b.in_server(CStmt::Loop{kSessionBlock});
  g.b.in_server(grow(ref(g.kv), attr(g.c)));
  EXPECT_EQ(failure(g.p.validate_types()),
            at("cost `c` is read before every path converts and assigns it", kSessionBlock, 1, "c"));

  // 100,000 nested loops, the cost assigned at the bottom and read there.
  Fixture d;
  // With 100,000 levels, a walk that called itself once per level could exhaust the stack. At each
  // turn the new block becomes the body of the previous one, so `outer` ends as the innermost
  // block.
  std::size_t outer = kSessionBlock;
  for (int i = 0; i < 100000; ++i) {
    std::size_t body = d.b.block();
    d.b.server(outer, CStmt::Loop{body});
    outer = body;
  }
  d.b.server(outer, set(d.c, d.on_kv(1)));
  d.b.server(outer, grow(ref(d.kv), attr(d.c)));
  // The innermost block now holds the assignment, the grow and this workload statement at position
  // 2, where the failure is expected.
  d.b.workload(outer, CStmt::Turn{});
  EXPECT_EQ(failure(d.p.validate_types()),
            at("a server body cannot contain workload statements", outer, 2));
  // Side and statement are changed together: a `turn` marked as a server statement would still be
  // refused, because turns belong to the workload.
  d.p.sides[outer][2] = Side::Server;
  d.p.blocks[outer][2] = CStmt::Join{};
  EXPECT_TRUE(d.p.validate_types().ok());
  ir::Block& stmts = d.p.blocks[outer];
  // Drops the assignment from the front. The new block is built completely from the old one before
  // it replaces it, so the iterators are still valid while they are read. The grow moves from
  // position 1 to 0.
  stmts = ir::Block(stmts.begin() + 1, stmts.end());
  // The sides must stay as long as the statements. Both remaining sides are the server's, so
  // removing the last has the same effect as removing the first.
  d.p.sides[outer].pop_back();
  EXPECT_EQ(failure(d.p.validate_types()),
            at("cost `c` is read before every path converts and assigns it", outer, 0, "c"));
}

TEST(TypeStep, OutOfRangeIndicesDoNotCrash) {
  Fixture f;
  // Adding the count to these indices wraps round: SIZE_MAX plus 2 gives 1. Code that sums first
  // and compares later would take the references for valid ones near the start of the table.
  f.b.in_server(CStmt::Request{ref(SIZE_MAX, 2), num(1), num(1)});
  f.b.in_server(run(ref(SIZE_MAX - 1, 5), cost(stage_target(SIZE_MAX - 1, 5), num(1))));
  EXPECT_TRUE(f.p.validate_types().ok());
  // Slot 4000 is beyond the attribute table. The type step reports it as an attribute without a
  // type, at position 2, and does not read past the end.
  f.b.in_server(set(4000, num(1)));
  EXPECT_EQ(failure(f.p.validate_types()), at("attribute 4000 has no type", kSessionBlock, 2));
  // A copy is changed, so `f.p` keeps its proper slots for the two checks at the end.
  ir::Program p = f.p;
  p.slot_cached = 77;
  // Slot 77 has no name to print, hence the `?`. The copy still contains the bad assignment at
  // position 2, so this also shows that built-ins are checked before statements.
  EXPECT_EQ(failure(p.validate_types()), unplaced("built-in `?` must have value type"));
  // The assignment to slot 4000 is still in the program. The walk for cost reads and the inference
  // both pass over it without a failure.
  EXPECT_TRUE(f.p.costs_are_initialized().ok());
  ASSERT_TRUE(f.p.infer_types().ok());
}

}  // namespace
