/*
 * Builds IR fixtures in two layers. Free functions wrap values into expressions, references and
 * statements without touching a program, and the Builder appends pools, stages, attributes,
 * observations and blocks to the one program it owns. Each append returns a position in its list,
 * and those positions are what references and statements carry, so a thing must be added before it
 * can be named. Nothing is checked for meaning here, which lets a test build an invalid program as
 * easily as a valid one.
 */
#include "support/builder.h"

#include <limits>

namespace build {

ir::CExpr num(double v) { return ir::CExpr::Num{v}; }
ir::CExpr inf() { return num(std::numeric_limits<double>::infinity()); }
ir::CExpr attr(std::size_t slot) { return ir::CExpr::Attr{slot}; }
ir::CExpr ctx(ir::CtxVar var) { return ir::CExpr::Ctx{var}; }
ir::CExpr reg(std::size_t index) { return ir::CExpr::Reg{index}; }
ir::CExpr agg(ir::Agg agg, std::size_t observation) { return ir::CExpr::Agg{agg, observation}; }
ir::CExpr sample(ir::DistKind dist, ir::Exprs params) {
  return ir::CExpr::Sample{dist, std::move(params)};
}
ir::CExpr call(ir::Fun fun, ir::Args args) {
  return ir::CExpr::Call{fun, std::move(args)};
}
ir::CExpr unary(ir::UnOp op, ir::CExpr x) { return ir::CExpr::Unary{op, std::move(x)}; }
ir::CExpr neg(ir::CExpr x) { return unary(ir::UnOp::Neg, std::move(x)); }
ir::CExpr binary(ir::BinOp op, ir::CExpr left, ir::CExpr right) {
  return ir::CExpr::Binary{op, std::move(left), std::move(right)};
}
ir::CExpr add(ir::CExpr l, ir::CExpr r) { return binary(ir::BinOp::Add, std::move(l), std::move(r)); }
ir::CExpr sub(ir::CExpr l, ir::CExpr r) { return binary(ir::BinOp::Sub, std::move(l), std::move(r)); }
ir::CExpr mul(ir::CExpr l, ir::CExpr r) { return binary(ir::BinOp::Mul, std::move(l), std::move(r)); }
ir::CExpr div(ir::CExpr l, ir::CExpr r) { return binary(ir::BinOp::Div, std::move(l), std::move(r)); }
ir::CExpr cond(ir::CExpr test, ir::CExpr then, ir::CExpr otherwise) {
  return ir::CExpr::Cond{std::move(test), std::move(then), std::move(otherwise)};
}
ir::CExpr cost(ir::CostTarget target, ir::CExpr x) {
  return ir::CExpr::Cost{std::move(target), std::move(x)};
}

// A reference covers `count` consecutive entries starting at `base`, the layout pool_array and
// stage_array produce. This form leaves the index unset; the overload below takes an expression
// that picks the member, as in ref(kv, k, attr(which)).
ir::CRef ref(std::size_t base, std::size_t count) { return ir::CRef{base, count, std::nullopt}; }
ir::CRef ref(std::size_t base, std::size_t count, ir::CExpr index) {
  return ir::CRef{base, count, std::move(index)};
}
ir::CArg arg(ir::CExpr e) { return ir::CArg::Expr{std::move(e)}; }
ir::CArg pool_arg(ir::CRef r) { return ir::CArg::Pool{std::move(r)}; }
ir::CArg stage_arg(ir::CRef r) { return ir::CArg::Stage{std::move(r)}; }
ir::CostTarget pool_target(std::size_t base, std::size_t count) {
  return ir::CostTarget::Pool{base, count};
}
ir::CostTarget stage_target(std::size_t base, std::size_t count) {
  return ir::CostTarget::Stage{base, count};
}

namespace stmts {
ir::Taking take(ir::CRef pool, ir::CExpr units, std::optional<ir::CExpr> reserve) {
  return ir::Taking{std::move(pool), std::move(units), std::move(reserve)};
}
ir::CStmt turn() { return ir::CStmt::Turn{}; }
ir::CStmt set(std::size_t slot, ir::CExpr value) { return ir::CStmt::Set{slot, std::move(value)}; }
ir::CStmt observe(std::size_t observation, ir::CExpr value) {
  return ir::CStmt::Observe{observation, std::move(value)};
}
// Only the two named fields are assigned, so every other clause keeps its default and a new field
// in Hold needs no change here.
ir::CStmt hold(std::vector<ir::Taking> pools, std::size_t body) {
  ir::CStmt::Hold h;
  h.pools = std::move(pools);
  h.body = body;
  return h;
}
ir::CStmt grow(ir::CRef pool, ir::CExpr amount) {
  return ir::CStmt::Grow{std::move(pool), std::move(amount)};
}
ir::CStmt shrink(ir::CRef pool, ir::CExpr amount) {
  return ir::CStmt::Shrink{std::move(pool), std::move(amount)};
}
ir::CStmt drop(ir::CRef pool) { return ir::CStmt::Drop{std::move(pool)}; }
ir::CStmt release(ir::CRef pool) { return ir::CStmt::Release{std::move(pool)}; }
ir::CStmt load(ir::CRef pool, ir::CExpr amount) {
  return ir::CStmt::Load{std::move(pool), std::move(amount)};
}
ir::CStmt run(ir::CRef stage, ir::CExpr work, std::vector<ir::CRef> also) {
  ir::CStmt::Run r;
  r.stage = std::move(stage);
  r.work = std::move(work);
  r.also = std::move(also);
  return r;
}
// Nested bodies are given as block indices, not as statements. Make the blocks with Builder::block
// first, then fill them with Builder::stmt, before or after this statement is added.
ir::CStmt branch(ir::CExpr guard, std::size_t then_block, std::size_t else_block) {
  return ir::CStmt::Branch{std::move(guard), then_block, else_block};
}
ir::CStmt loop(std::size_t body) { return ir::CStmt::Loop{body}; }
ir::CStmt while_(ir::CExpr guard, std::size_t body) {
  return ir::CStmt::While{std::move(guard), body};
}
ir::CStmt choose(std::size_t var, ir::CExpr count, ir::Exprs key) {
  return ir::CStmt::Choose{var, std::move(count), std::move(key)};
}
ir::CStmt end() { return ir::CStmt::End{}; }
ir::CStmt fork(std::size_t body) { return ir::CStmt::Fork{body}; }
ir::CStmt join() { return ir::CStmt::Join{}; }
ir::CStmt request(ir::CRef engine, ir::CExpr input, ir::CExpr output) {
  return ir::CStmt::Request{std::move(engine), std::move(input), std::move(output)};
}
}  // namespace stmts

ir::CExpr sample_exp(double mean) { return sample(ir::DistKind::Exp, {num(mean)}); }
ir::CExpr sample_det(double value) { return sample(ir::DistKind::Det, {num(value)}); }
ir::CExpr sample_uniform(double low, double high) {
  return sample(ir::DistKind::Uniform, {num(low), num(high)});
}

ir::CStep step() {
  ir::CStep s;
  // The limits are infinite expressions and not absent values, so a caller replaces one by plain
  // assignment, for example budget = num(2048).
  s.budget = inf();
  s.cost = num(0.01);
  s.chunk = inf();
  s.serve = ir::CServe::By{};
  return s;
}

// Builds on an empty program, and the order of the calls matters: the slot and root block
// constants in the header hold only because nothing is registered before the built-ins or the
// three blocks.
Builder::Builder() {
  p_.version = ir::IR_VERSION;
  // The built-in attributes first, as the linker registers them; `cached`
  // and `computed` are values, the turn's values are sizes.
  for (std::string_view name : ir::builtin_attrs) {
    bool value = name == "cached" || name == "computed";
    // Inside the class, attr means the member that registers a name, not the free function that
    // builds an expression. Both arms are wrapped in ValueType because Value and Size are
    // different types and the conditional needs a common one.
    attr(std::string(name), value ? ir::ValueType(ir::ValueType::Value{})
                                  : ir::ValueType(ir::ValueType::Size{}));
  }
  p_.slot_cached = kCached;
  p_.slot_serial = kSerial;
  p_.slot_turn = kTurnNo;
  p_.slot_new = kNew;
  p_.slot_out = kOut;
  p_.slot_think = kThink;
  p_.slot_more = kMore;
  p_.slot_forced = kForced;
  p_.slot_computed = kComputed;
  // Three calls on an empty block list give 0, 1 and 2, matching kInitBlock, kTurnBlock and
  // kSessionBlock.
  p_.init = block();
  p_.turn = block();
  p_.session = block();
  p_.arrival = ir::CArrival::Closed{1};
  p_.horizon = 100;
  p_.warmup = 0;
  p_.seed = 1;
}

std::size_t Builder::attr(std::string name, ir::ValueType type) {
  // Names and types are parallel lists, so they must grow together. Names are not compared:
  // registering one twice gives two separate slots.
  p_.attrs.push_back(std::move(name));
  p_.attr_types.push_back(std::move(type));
  return p_.attrs.size() - 1;
}

std::size_t Builder::observe(std::string name) {
  p_.observes.push_back(std::move(name));
  return p_.observes.size() - 1;
}

std::size_t Builder::block() {
  p_.blocks.emplace_back();
  p_.sides.emplace_back();
  return p_.blocks.size() - 1;
}

std::size_t Builder::stmt(std::size_t block, ir::CStmt s, ir::Side side) {
  // Both lookups throw std::out_of_range for an unknown block, and the first does so before
  // anything is appended. Every statement needs its side at the same position in the other list.
  p_.blocks.at(block).push_back(std::move(s));
  p_.sides.at(block).push_back(side);
  return p_.blocks[block].size() - 1;
}

std::size_t Builder::pool(std::string name, double cap) {
  ir::CPool pool;
  pool.name = std::move(name);
  pool.cap = cap;
  p_.pools.push_back(std::move(pool));
  return p_.pools.size() - 1;
}

std::size_t Builder::pool_array(std::string name, std::uint32_t count, double cap) {
  // With two pools present, a count of 3 returns 2 and adds pools 2, 3 and 4 with member indices
  // 0, 1 and 2. A count of 0 adds nothing and returns a position that holds no pool yet.
  std::size_t base = p_.pools.size();
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t at = pool(name, cap);
    p_.pools[at].index = i;
  }
  return base;
}

std::size_t Builder::stage(std::string name, ir::CStageKind kind) {
  p_.stages.push_back(ir::CStage{std::move(name), std::nullopt, std::move(kind)});
  return p_.stages.size() - 1;
}

std::size_t Builder::stage_array(std::string name, std::uint32_t count,
                                 const ir::CStageKind& kind) {
  std::size_t base = p_.stages.size();
  // Each member gets its own copy of the kind, so changing one engine through step_of leaves the
  // others as they were.
  for (std::uint32_t i = 0; i < count; ++i) p_.stages.push_back(ir::CStage{name, i, kind});
  return base;
}

std::size_t Builder::fifo(std::string name, std::size_t servers) {
  return stage(std::move(name), ir::CStageKind::Fifo{servers});
}

std::size_t Builder::ps(std::string name, ir::CExpr capacity) {
  return stage(std::move(name), ir::CStageKind::Ps{std::move(capacity)});
}

std::size_t Builder::delay(std::string name) {
  // A delay has no stage kind of its own: it is a Ps stage whose capacity is the context variable
  // N instead of a constant.
  return ps(std::move(name), ctx(ir::CtxVar::N));
}

std::size_t Builder::engine(std::string name, ir::CStep s) {
  return stage(std::move(name), std::move(s));
}

ir::CStep& Builder::step_of(std::size_t stage) {
  // Throws std::out_of_range for an unknown stage and std::bad_variant_access for a stage that is
  // not an engine. Use the reference before adding stages, since growing the list can move its
  // elements; the same goes for what request and connector return.
  return std::get<ir::CStep>(p_.stages.at(stage).kind);
}

ir::CRequest& Builder::request(std::size_t engine, std::vector<ir::Taking> pools) {
  const std::string e = p_.stages.at(engine).name;
  ir::CRequest r;
  r.pools = std::move(pools);
  // On a fresh builder the four attributes take slots 9 to 12, right after the built-ins, and the
  // observations take 0 and 1. `E.reused` and `E.prefill` can appear as both because the two lists
  // are numbered separately.
  r.records.admitted = attr(e + ".admitted");
  r.records.first = attr(e + ".first");
  r.records.last_reused = attr(e + ".reused");
  r.records.last_prefill = attr(e + ".prefill");
  r.records.reused = observe(e + ".reused");
  r.records.prefill = observe(e + ".prefill");
  ir::CStep& s = step_of(engine);
  s.request = std::move(r);
  return *s.request;
}

ir::CConnector& Builder::connector(std::size_t engine, std::optional<ir::CExpr> load,
                                   std::optional<ir::CExpr> save) {
  const std::string e = p_.stages.at(engine).name;
  ir::CConnector c;
  // A block is made only for a hook that is given, load before save. On a fresh builder both hooks
  // get blocks 3 and 4, while a lone save gets 3.
  if (load) c.load = ir::Hook{std::move(*load), block()};
  if (save) c.save = ir::Hook{std::move(*save), block()};
  // The record's names are registered even when a hook is absent, so the slots that follow do not
  // depend on which hooks were passed.
  c.loaded = attr(e + ".loaded");
  c.saved = attr(e + ".saved");
  c.load_done = attr(e + ".load_done");
  c.record = observe(e + ".loaded");
  ir::CStep& s = step_of(engine);
  s.connector = std::move(c);
  return *s.connector;
}

std::size_t Builder::reg(std::string name, std::size_t stage, double init) {
  p_.registers.push_back(ir::Register{std::move(name), stage, init});
  return p_.registers.size() - 1;
}

std::size_t Builder::gauge(std::string name, ir::CExpr expr) {
  p_.gauges.push_back(ir::Gauge{std::move(name), std::move(expr)});
  return p_.gauges.size() - 1;
}

std::size_t Builder::claim(std::string name, ir::ClaimKind kind, ir::CExpr expr,
                           std::optional<ir::CExpr> given) {
  // `given` comes second in Claim but last among the parameters, where it can have a default.
  p_.claims.push_back(ir::Claim{std::move(name), std::move(given), std::move(kind), std::move(expr)});
  return p_.claims.size() - 1;
}

}  // namespace build
