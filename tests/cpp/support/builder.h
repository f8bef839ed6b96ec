// Builds IR programs in memory the way the linker shapes them: version 14,
// the built-in attributes in slots 0 to 8 with the types inference gives
// them, the three root blocks, and `sides` kept in the shape of `blocks` as
// statements are added. Suites for validation, the engine and the views make
// their fixtures with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ir/program.h"

namespace build {

// Slots of the built-in attributes in every program built here.
inline constexpr std::size_t kCached = 0;
inline constexpr std::size_t kSerial = 1;
inline constexpr std::size_t kTurnNo = 2;
inline constexpr std::size_t kNew = 3;
inline constexpr std::size_t kOut = 4;
inline constexpr std::size_t kThink = 5;
inline constexpr std::size_t kMore = 6;
inline constexpr std::size_t kForced = 7;
inline constexpr std::size_t kComputed = 8;
static_assert(ir::builtin_attrs[kCached] == "cached");
static_assert(ir::builtin_attrs[kSerial] == "serial");
static_assert(ir::builtin_attrs[kTurnNo] == "turn_no");
static_assert(ir::builtin_attrs[kNew] == "new");
static_assert(ir::builtin_attrs[kOut] == "out");
static_assert(ir::builtin_attrs[kThink] == "think");
static_assert(ir::builtin_attrs[kMore] == "more");
static_assert(ir::builtin_attrs[kForced] == "forced");
static_assert(ir::builtin_attrs[kComputed] == "computed");

// The root blocks of a fresh program.
inline constexpr std::size_t kInitBlock = 0;
inline constexpr std::size_t kTurnBlock = 1;
inline constexpr std::size_t kSessionBlock = 2;

// Expressions.
ir::CExpr num(double v);
ir::CExpr inf();
ir::CExpr attr(std::size_t slot);
ir::CExpr ctx(ir::CtxVar var);
ir::CExpr reg(std::size_t index);
ir::CExpr agg(ir::Agg agg, std::size_t observation);
ir::CExpr sample(ir::DistKind dist, ir::Exprs params);
ir::CExpr call(ir::Fun fun, ir::Args args);
ir::CExpr unary(ir::UnOp op, ir::CExpr x);
ir::CExpr neg(ir::CExpr x);
ir::CExpr binary(ir::BinOp op, ir::CExpr left, ir::CExpr right);
ir::CExpr add(ir::CExpr left, ir::CExpr right);
ir::CExpr sub(ir::CExpr left, ir::CExpr right);
ir::CExpr mul(ir::CExpr left, ir::CExpr right);
ir::CExpr div(ir::CExpr left, ir::CExpr right);
ir::CExpr cond(ir::CExpr test, ir::CExpr then, ir::CExpr otherwise);
ir::CExpr cost(ir::CostTarget target, ir::CExpr x);

// References, call arguments and cost targets.
ir::CRef ref(std::size_t base, std::size_t count = 1);
ir::CRef ref(std::size_t base, std::size_t count, ir::CExpr index);
ir::CArg arg(ir::CExpr e);
ir::CArg pool_arg(ir::CRef r);
ir::CArg stage_arg(ir::CRef r);
ir::CostTarget pool_target(std::size_t base, std::size_t count = 1);
ir::CostTarget stage_target(std::size_t base, std::size_t count = 1);

// Statements, with the clauses a test does not name left out (a hold takes
// no reuse, cache, prefix or lease; a run is plain, without growing pool,
// sharing policy, latency or poster). A test sets further clauses on the
// statement it gets.
namespace stmts {
ir::Taking take(ir::CRef pool, ir::CExpr units, std::optional<ir::CExpr> reserve = std::nullopt);
ir::CStmt turn();
ir::CStmt set(std::size_t slot, ir::CExpr value);
ir::CStmt observe(std::size_t observation, ir::CExpr value);
ir::CStmt hold(std::vector<ir::Taking> pools, std::size_t body);
ir::CStmt grow(ir::CRef pool, ir::CExpr amount);
ir::CStmt shrink(ir::CRef pool, ir::CExpr amount);
ir::CStmt drop(ir::CRef pool);
ir::CStmt release(ir::CRef pool);
ir::CStmt load(ir::CRef pool, ir::CExpr amount);
ir::CStmt run(ir::CRef stage, ir::CExpr work, std::vector<ir::CRef> also = {});
ir::CStmt branch(ir::CExpr guard, std::size_t then_block, std::size_t else_block);
ir::CStmt loop(std::size_t body);
ir::CStmt while_(ir::CExpr guard, std::size_t body);
ir::CStmt choose(std::size_t var, ir::CExpr count, ir::Exprs key = {});
ir::CStmt end();
ir::CStmt fork(std::size_t body);
ir::CStmt join();
ir::CStmt request(ir::CRef engine, ir::CExpr input, ir::CExpr output);
}  // namespace stmts

// Draws: `~exp(mean)`, `~det(value)`, `~uniform(low, high)`.
ir::CExpr sample_exp(double mean);
ir::CExpr sample_det(double value);
ir::CExpr sample_uniform(double low, double high);

// An engine with no cap, a fixed iteration time of 0.01 s, no per-request
// limit, serving in arrival order, with no scheduler, request or connector.
ir::CStep step();

class Builder {
 public:
  Builder();

  ir::Program& program() { return p_; }
  const ir::Program& program() const { return p_; }

  // A new attribute or observation; its slot or index.
  std::size_t attr(std::string name, ir::ValueType type = ir::ValueType::Value{});
  std::size_t observe(std::string name);

  // A new empty block; its index.
  std::size_t block();
  // Appends a statement to a block with its side; its position in the block.
  std::size_t stmt(std::size_t block, ir::CStmt s, ir::Side side);
  std::size_t workload(std::size_t block, ir::CStmt s) {
    return stmt(block, std::move(s), ir::Side::Workload);
  }
  std::size_t server(std::size_t block, ir::CStmt s) {
    return stmt(block, std::move(s), ir::Side::Server);
  }
  // Workload statements of the root blocks, and server statements of the
  // session block.
  std::size_t in_init(ir::CStmt s) { return workload(p_.init, std::move(s)); }
  std::size_t in_turn(ir::CStmt s) { return workload(p_.turn, std::move(s)); }
  std::size_t in_session(ir::CStmt s) { return workload(p_.session, std::move(s)); }
  std::size_t in_server(ir::CStmt s) { return server(p_.session, std::move(s)); }

  // Pools: a single pool (index) or an array (index of member 0).
  std::size_t pool(std::string name, double cap);
  std::size_t pool_array(std::string name, std::uint32_t count, double cap);

  // Stages: a single stage (index) or an array (index of member 0).
  std::size_t stage(std::string name, ir::CStageKind kind);
  std::size_t stage_array(std::string name, std::uint32_t count, const ir::CStageKind& kind);
  std::size_t fifo(std::string name, std::size_t servers = 1);
  std::size_t ps(std::string name, ir::CExpr capacity);
  std::size_t delay(std::string name);
  std::size_t engine(std::string name, ir::CStep s = step());

  // Gives an engine a request clause taking `pools`, registering its
  // records as the linker does: the attributes `E.admitted`, `E.first`,
  // `E.reused`, `E.prefill` and the observations `E.reused`, `E.prefill`.
  ir::CRequest& request(std::size_t engine, std::vector<ir::Taking> pools);
  // Gives an engine a KV connector, registering `E.loaded`, `E.saved`,
  // `E.load_done` and the observation `E.loaded` for its record. A hook's
  // block is a new block (returned in the hook) whose statements are the
  // caller's to add.
  ir::CConnector& connector(std::size_t engine, std::optional<ir::CExpr> load,
                            std::optional<ir::CExpr> save);

  std::size_t reg(std::string name, std::size_t stage, double init);
  std::size_t gauge(std::string name, ir::CExpr expr);
  std::size_t claim(std::string name, ir::ClaimKind kind, ir::CExpr expr,
                    std::optional<ir::CExpr> given = std::nullopt);

  ir::CStep& step_of(std::size_t stage);

 private:
  ir::Program p_;
};

}  // namespace build
