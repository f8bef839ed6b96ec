// The statement checks, validation's first step: the version, the shape of
// the block tree, every statement of every block, the gateway routes, the
// workload blocks and the enclosure of pool statements.
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/format.h"
#include "ir/blocks.h"
#include "ir/fold.h"
#include "ir/number.h"
#include "ir/predicate.h"
#include "ir/program.h"
#include "ir/types.h"
#include "ir/validator.h"

namespace ir {

namespace {

// The checks of one statement, by its kind, each kind's rules in their order.
// What the program as a whole answers (is there a fork, a join, which pools
// are spilled to) is found once.
class StatementChecks {
 public:
  // The program is kept by reference, so it must outlive this object. The whole block table is
  // scanned up front because a `join` may stand in a block of lower index than its `fork`, and
  // each statement is then checked without looking ahead.
  explicit StatementChecks(const Program& p) : p_(p), v_(p) {
    for (const auto& block : p.blocks)
      for (const CStmt& s : block) {
        has_fork_ = has_fork_ || std::holds_alternative<CStmt::Fork>(s);
        has_join_ = has_join_ || std::holds_alternative<CStmt::Join>(s);
      }
    // One flag per pool, so a checked pool index also fits this vector. A spill target outside the
    // table is passed over here, which keeps the marking in bounds.
    spilled_to_.assign(p.pools.size(), false);
    for (const CPool& pool : p.pools)
      if (pool.spill && pool.spill->to < p.pools.size()) spilled_to_[pool.spill->to] = true;
  }

  // Overload resolution picks the `check` for the statement's kind; a kind added to `CStmt` does
  // not compile here until it has its own overload.
  Checked statement(const CStmt& s) const {
    return std::visit([&](const auto& n) { return check(n); }, static_cast<const CStmt::Base&>(s));
  }

 private:
  // Run this before anything that looks up the pool: the code after it indexes `p_.pools` with
  // `base + i` for every `i` below `count` and tests no bounds of its own. `stage` plays the same
  // part for the stage table.
  Checked pool(const CRef& r) const {
    return v_.cref(r, p_.pools.size(), "pool", Moment::SessionStep);
  }
  Checked stage(const CRef& r) const {
    return v_.cref(r, p_.stages.size(), "stage", Moment::SessionStep);
  }
  // Expressions are checked as of a session step unless the caller names another moment; a hold's
  // header and its prefix segments pass `HoldHeader`.
  Checked expr(const CExpr& e, Moment m = Moment::SessionStep) const { return v_.expr(e, m); }
  Checked block(std::size_t b) const {
    TRY(in_range(b, p_.blocks.size(), "block"));
    return {};
  }
  // Shared by `set` and `choose`, the two statements here that write an attribute. The slot is
  // checked as an attribute first, then refused if it is the serial's.
  Checked settable(std::size_t slot) const {
    TRY(v_.attr(slot));
    if (slot == p_.slot_serial)
      return Fault("serial",
                   "`serial` is the session's number, which the run assigns; set another attribute");
    return {};
  }
  // The declared name of an in-range reference's first member.
  std::string_view pool_name(const CRef& r) const { return p_.pools[r.base].name; }
  std::string_view stage_name(const CRef& r) const { return p_.stages[r.base].name; }
  // Indexes the stage table directly, so the stage reference must have passed `stage` first.
  bool engine(std::size_t stage) const {
    return std::holds_alternative<CStep>(p_.stages[stage].kind);
  }

  Checked check(const CStmt::Turn&) const { return {}; }
  Checked check(const CStmt::End&) const { return {}; }

  Checked check(const CStmt::Set& n) const {
    TRY(settable(n.slot));
    return expr(n.value);
  }

  Checked check(const CStmt::Observe& n) const {
    TRY(in_range(n.observation, p_.observes.size(), "observation"));
    return expr(n.value);
  }

  Checked check(const CStmt::Drop& n) const { return pool(n.pool); }
  Checked check(const CStmt::Release& n) const { return pool(n.pool); }
  Checked check(const CStmt::Load& n) const { return pool_amount(n.pool, n.amount, "load {}"); }
  Checked check(const CStmt::Grow& n) const { return pool_amount(n.pool, n.amount, "grow {}"); }
  Checked check(const CStmt::Shrink& n) const { return pool_amount(n.pool, n.amount, "shrink {}"); }

  // The reference goes first because `pool_name` indexes the pool table. `ir::amount` answers with
  // a message when it refuses the amount and with nothing otherwise; the pool's name fills the
  // `{}` of `label`.
  Checked pool_amount(const CRef& r, const CExpr& amount, std::string_view label) const {
    TRY(pool(r));
    TRY(expr(amount));
    if (auto m = ir::amount(amount, label, pool_name(r))) return base::fail(*m);
    return {};
  }

  // The test is program-wide: a fork anywhere satisfies it, whether or not it comes before this
  // join on some path.
  Checked check(const CStmt::Join&) const {
    if (!has_fork_) return base::fail("a `join` in a program that forks no leg waits for nothing");
    return {};
  }

  // The body's index must be checked before `p_.blocks[n.body]` is read below. The join is looked
  // for in the whole program, not on the paths that follow the fork.
  Checked check(const CStmt::Fork& n) const {
    TRY(block(n.body));
    if (!has_join_)
      return base::fail(
          "a program that forks a leg and never joins: a session may not end while its leg runs");
    // `leg_may_not` returns the word for what the statement does when a leg may not do it, and
    // that word completes the message.
    for (const CStmt& s : p_.blocks[n.body])
      if (auto word = v_.leg_may_not(s))
        return base::fail(base::fmt(
            "a `fork`'s leg may not {}: a leg is a part of the request beside it, and the session "
            "turns, ends, forks and joins",
            *word));
    return {};
  }

  // Both sides must name a block of the table, so a branch with nothing to do on one side still
  // needs a block there.
  Checked check(const CStmt::Branch& n) const {
    TRY(expr(n.guard));
    TRY(block(n.then_block));
    return block(n.else_block);
  }

  Checked check(const CStmt::Loop& n) const { return repeated(n.body, "a `loop`"); }

  Checked check(const CStmt::While& n) const {
    TRY(expr(n.guard));
    const auto* lit = std::get_if<CExpr::Num>(&n.guard);
    // Only a literal guard is tested: `while (0.3)` is refused, `while (0)` and `while (1)` pass,
    // and a guard that is computed is left alone. A NaN literal differs from both numbers, so it
    // is refused too.
    if (lit && lit->value != 0 && lit->value != 1)
      return base::fail(base::fmt(
          "`while ({})`: the guard is not 0 or 1; write `~bernoulli(p)` for a continuation "
          "probability",
          show_num_exact(lit->value)));
    return repeated(n.body, "a `while`");
  }

  // The body of a loop or a while, `what`: simulated time must pass on every
  // pass, or the run would repeat it forever at one instant.
  Checked repeated(std::size_t body, std::string_view what) const {
    // `lets_time_pass` is handed the block's index, so the range check comes first.
    TRY(block(body));
    if (!v_.lets_time_pass(body))
      return base::fail(base::fmt(
          "{} must let time pass on every pass through its body: a `run`, a `hold` whose body "
          "does, or `end` on every path",
          what));
    return {};
  }

  Checked check(const CStmt::Choose& n) const {
    TRY(settable(n.var));
    TRY(expr(n.count));
    if (n.key.empty()) return base::fail("a `choose` has no key");
    for (const CExpr& k : n.key)
      TRY(expr(k));
    return {};
  }

  // Every member the reference may pick has to be an engine, since the index may only be known
  // during the run. The messages about amounts name the first member, whichever one the index
  // would select.
  Checked check(const CStmt::Request& n) const {
    TRY(stage(n.stage));
    for (std::size_t i = 0; i < n.stage.count; ++i)
      if (!engine(n.stage.base + i))
        return Fault(p_.stages[n.stage.base + i].name,
                     base::fmt("a request is to an engine, and `{}` is a stage", p_.stages[n.stage.base + i].name));
    const std::string_view name = stage_name(n.stage);
    TRY(expr(n.input));
    if (auto m = ir::amount(n.input, "{} input", name)) return base::fail(*m);
    TRY(expr(n.output));
    if (auto m = ir::amount(n.output, "{} output", name)) return base::fail(*m);
    // Zero may pass as an amount but not as an output: a constant 0 or 0.5 is refused and 1
    // passes. An output that is not constant cannot be judged here and goes through.
    if (auto out = constant(n.output); out && *out < 1)
      return Fault(std::string(name),
                   base::fmt("a request to `{}` generates {}: a request generates at least one token", name,
                             p_.show_expr(n.output)));
    return {};
  }

  Checked check(const CStmt::Run& n) const {
    TRY(stage(n.stage));
    // Comparing the two booleans checks both directions at once: `prefill` on a plain stage gives
    // false against true, and a mode other than these two on an engine gives true against false.
    // An array that mixes engines with other stages therefore fails in either mode.
    const bool engine_mode = n.mode == RunMode::Prefill || n.mode == RunMode::Decode;
    for (std::size_t i = 0; i < n.stage.count; ++i)
      if (engine(n.stage.base + i) != engine_mode)
        return base::fail(
            "`prefill`/`decode` are required on an engine and not allowed on another stage");
    if (n.growing)
      for (std::size_t i = 0; i < n.stage.count; ++i)
        if (!engine(n.stage.base + i)) return base::fail("`growing` needs an engine");
    for (const CRef& also : n.also)
      TRY(stage(also));
    const std::string_view name = stage_name(n.stage);
    TRY(expr(n.work));
    if (auto m = ir::amount(n.work, "run {}", name)) return base::fail(*m);
    // One engine among the members is enough to refuse the latency, as the index may select it.
    if (n.latency) {
      for (std::size_t i = 0; i < n.stage.count; ++i)
        if (engine(n.stage.base + i))
          return base::fail(
              "a run's `latency` is a wait before a transfer, not before an engine's iteration");
      TRY(expr(*n.latency));
      if (auto m = ir::amount(*n.latency, "run {} latency", name)) return base::fail(*m);
    }
    if (n.growing) return pool(*n.growing);
    return {};
  }

  Checked check(const CStmt::Hold& n) const {
    // All pool references are checked before any other rule, because the loops below look up
    // names, caps and blocks through them.
    for (const Taking& t : n.pools)
      TRY(pool(t.pool));
    for (std::size_t j = 1; j < n.pools.size(); ++j)
      for (std::size_t i = 0; i < j; ++i) {
        // References are compared by structure, index expression included, so two references into
        // one array with different index expressions count as different pools here.
        if (n.pools[i].pool == n.pools[j].pool)
          return Fault(p_.show_pool_ref(n.pools[j].pool),
                       base::fmt("a hold takes `{}` twice; hold it once, with the units (and any "
                                 "reserve) added",
                                 p_.show_pool_ref(n.pools[j].pool)));
      }
    for (const Taking& t : n.pools) {
      TRY(header(t.units, "units"));
      if (auto m = ir::amount(t.units, "hold {}", pool_name(t.pool)))
        return base::fail(*m);
      if (t.reserve)
        TRY(header(*t.reserve, "`reserve`"));
      // Comes after the checks of units and reserve, whose constant values it reads.
      TRY(capacity(t));
    }
    if (n.reuse)
      TRY(header(*n.reuse, "`reuse`"));
    // The cache expression, like the lease's duration below, goes through `expr` and not `header`:
    // it is checked as of a session step and is not refused for drawing.
    if (n.cache)
      TRY(expr(*n.cache));
    if (n.prefix)
      TRY(prefix(n, *n.prefix));
    if (n.lease) {
      TRY(pool(n.lease->pool));
      TRY(expr(n.lease->duration));
    }
    // Only the body's index is checked here; its statements get their turn when
    // `validate_statements` reaches that block.
    return block(n.body);
  }

  // An expression of a hold's header, which may not draw.
  Checked header(const CExpr& e, std::string_view what) const {
    TRY(expr(e, Moment::HoldHeader));
    if (draws(e))
      return base::fail(
          base::fmt("a hold's {} may not draw; sample into an attribute first", what));
    return {};
  }

  // A hold whose constant need no member it may take can ever grant waits
  // forever.
  Checked capacity(const Taking& t) const {
    // The need is the larger of the constant units and the constant reserve. Units 10 with reserve
    // 25 need 25; if the units are not constant, the reserve's 25 still counts as a lower bound.
    // With neither constant there is nothing to compare, and the hold passes.
    std::optional<double> need = constant(t.units);
    if (t.reserve)
      if (auto r = constant(*t.reserve); r && (!need || *r > *need)) need = r;
    if (!need) return {};
    const CRef& r = t.pool;
    std::size_t first = r.base, count = r.count;
    // A constant index narrows the test to the one member it selects: base 4, count 8 and index 2
    // leave pool 6 alone. Without one, every member stays a candidate and a single one with enough
    // room is enough.
    if (r.index)
      if (auto k = constant(*r.index); k && member_index(*k, r.count)) {
        first = r.base + static_cast<std::size_t>(*k);
        count = 1;
      }
    // Rounding is done per member because each has its own block size. A need of 10 in blocks of 4
    // takes 12, so a cap of 11 is too small although 10 would fit.
    auto rounded = [&](const CPool& pool) { return Blocks(pool.block).round_up(*need); };
    for (std::size_t i = 0; i < count; ++i) {
      const CPool& pool = p_.pools[first + i];
      if (pool.cap >= rounded(pool)) return {};
    }
    // No candidate had room. The message quotes the first one's figures, though each member may
    // have a different cap and block.
    const CPool& pool = p_.pools[first];
    const double whole = rounded(pool);
    std::string blocks;
    // The rounded figure is added only when it differs: 10 in blocks of 4 shows 12, while 12 shows
    // nothing extra.
    if (pool.block && whole != *need)
      blocks = base::fmt(" ({} in blocks of {})", whole, *pool.block);
    const std::string limit =
        count > 1 ? base::fmt("the cap of every member (`{}`: {})", pool.name, pool.cap)
                  : base::fmt("its cap {}", pool.cap);
    return Fault(pool.name, base::fmt("a hold on pool `{}` waits for {} units{}, more than {}", pool.name,
                                      *need, blocks, limit));
  }

  // The segments' own expressions are checked first, then the shape of the chain, then the pools
  // the hold takes. The pool references were already checked by the caller, so their members can
  // be indexed.
  Checked prefix(const CStmt::Hold& n, const std::vector<Segment>& segments) const {
    for (const Segment& seg : segments) {
      TRY(content(seg.key, "key"));
      TRY(content(seg.length, "length"));
    }
    if (segments.empty()) return base::fail("an empty `prefix`: a chain has a segment");
    for (std::size_t i = 0; i + 1 < segments.size(); ++i)
      if (const auto* lit = std::get_if<CExpr::Num>(&segments[i].length);
          lit && std::isinf(lit->value))
        return base::fail(
            "a `prefix` segment other than the last is endless (`inf`): no segment after it would "
            "be reached");
    // All conditions must hold together: a single segment, the bare serial as key and a literal
    // positive infinity as length. A finite length, another key or a second segment makes it a
    // chain worth writing.
    if (segments.size() == 1) {
      const auto* key = std::get_if<CExpr::Attr>(&segments[0].key);
      const auto* len = std::get_if<CExpr::Num>(&segments[0].length);
      if (key && key->slot == p_.slot_serial && len && std::isinf(len->value) && len->value > 0)
        return base::fail(
            "`prefix (serial: inf)` is the chain of a hold without `prefix`, the session's own; "
            "leave the clause out");
    }
    // One reference whose members all have blocks is enough for the whole hold. An array where two
    // of three members have blocks does not count, since the index might select the third.
    bool blocked = false;
    for (const Taking& t : n.pools) {
      bool all = true;
      for (std::size_t i = 0; i < t.pool.count; ++i)
        all = all && p_.pools[t.pool.base + i].block.has_value();
      blocked = blocked || all;
    }
    if (!blocked)
      return base::fail(
          "a hold with `prefix` takes no pool with `block`: a chain is cached in blocks, and a "
          "pool without them caches per session");
    for (const Taking& t : n.pools)
      for (std::size_t i = 0; i < t.pool.count; ++i) {
        // Every member of every reference is tested, those without blocks included, and on either
        // side of a spill: its source has `spill` set, its target is marked in `spilled_to_`.
        const std::size_t m = t.pool.base + i;
        if (p_.pools[m].spill || spilled_to_[m])
          return base::fail(base::fmt(
              "a hold with `prefix` on `{}`, which spills or is spilled to: a spilled block keeps "
              "its session's entry, not a chain of shared segments; not supported yet",
              p_.show_pool_ref(t.pool)));
      }
    return {};
  }

  // A prefix segment's key or length, which names content.
  Checked content(const CExpr& e, std::string_view what) const {
    // Stricter than `header`, which refuses only draws: here a value that could change between two
    // readings is refused as well.
    TRY(expr(e, Moment::HoldHeader));
    if (moves(e) || reads_cached_or_computed(e, p_))
      return base::fail(base::fmt(
          "a `prefix` segment's {} reads the state, the clock, a draw, or the `cached` and "
          "`computed` admission sets; a key names content, so it is an attribute or a number, "
          "read the same while the hold waits and when it is admitted",
          what));
    return {};
  }

  const Program& p_;
  Validator v_;
  bool has_fork_ = false;
  bool has_join_ = false;
  // Per pool: whether some pool's spill goes to it.
  std::vector<bool> spilled_to_;
};

// A failure of statement `stmt` of `block`, labelled with its block.
Program::Check at(std::string_view label, std::size_t block, std::size_t stmt, Fault f) {
  return invalid(base::fmt("{}: {}", label, f.message), StmtPos{block, stmt}, std::nullopt, std::move(f.subject));
}

Program::Check whole(std::string message) {
  return invalid(std::move(message));
}

const CStep* engine_of(const CStage& s) { return std::get_if<CStep>(&s.kind); }

}  // namespace

// The steps run in a fixed order and the first failure ends them. The block tree comes before the
// statement checks because the later steps index blocks through roots and bodies it has already
// range-checked. `types` may be null; otherwise it is told of each statement once that statement
// has passed.
Program::Check Program::validate_statements(TypeChecks* types) const {
  if (version != IR_VERSION)
    return whole(base::fmt("IR version {} (this interpreter reads {})", version, IR_VERSION));

  // The blocks form a tree from the roots: each is the body of one statement.
  {
    // The roots are the three program blocks and each connector's load and save blocks. Being a
    // stack, it takes the last one pushed first, which decides the failure reported when there are
    // several.
    std::vector<std::size_t> stack{init, turn, session};
    for (const CStage& s : stages)
      if (const CStep* e = engine_of(s); e && e->connector) {
        if (e->connector->load) stack.push_back(e->connector->load->block);
        if (e->connector->save) stack.push_back(e->connector->save->block);
      }
    std::vector<bool> seen(blocks.size(), false);
    while (!stack.empty()) {
      const std::size_t b = stack.back();
      stack.pop_back();
      // Must precede `seen[b]`: children are pushed unchecked, and their indexes are tested only
      // when popped.
      if (auto s = in_range(b, blocks.size(), "block"); !s) return whole(s.error());
      // This refuses a shared body and also a cycle, so the walk ends: a block is expanded at most
      // once. Two roots naming the same block fail here too.
      if (seen[b])
        return whole(base::fmt(
            "block {} is reached twice: a program's blocks form a tree, each the body of one "
            "statement",
            b));
      seen[b] = true;
      // A branch's else-block goes on top, so it is taken first.
      for (const CStmt& s : blocks[b])
        for (std::size_t child : types::children(s)) stack.push_back(child);
    }
  }

  // Only the two workload roots have labels of their own; nested bodies and connector blocks are
  // reported as "session".
  auto label = [&](std::size_t b) -> std::string_view {
    return b == init ? "init" : b == turn ? "turn" : "session";
  };
  {
    const StatementChecks checks(*this);
    // Goes through the block table by index, not down the tree. Bodies are blocks of the same
    // table, so no recursion is needed to reach nested statements.
    for (std::size_t b = 0; b < blocks.size(); ++b)
      for (std::size_t i = 0; i < blocks[b].size(); ++i) {
        if (auto s = checks.statement(blocks[b][i]); !s) return at(label(b), b, i, std::move(s).take_error());
        if (types) types->statement(b, i);
      }
  }

  // A route covers the statements from `from` up to but not including `to`, and at least one. In a
  // block of three, 1..3 passes while 2..2 and 2..4 are refused. The block's index is tested
  // first, as the last comparison reads that block.
  for (const Route& r : routes)
    if (r.block >= blocks.size() || r.from >= r.to || r.to > blocks[r.block].size())
      return whole(base::fmt("gateway `{}`'s route names statements {}..{} of block {}, which it "
                             "does not have",
                             r.gateway, r.from, r.to, r.block));

  // Looking at the top level is enough: a statement with a body is itself refused here, so nothing
  // can be nested in these blocks.
  for (std::size_t b : {init, turn})
    for (std::size_t i = 0; i < blocks[b].size(); ++i) {
      const CStmt& s = blocks[b][i];
      if (!std::holds_alternative<CStmt::Set>(s) && !std::holds_alternative<CStmt::Observe>(s))
        return at(label(b), b, i, base::fail("workload blocks may only `set` and `observe`"));
    }

  // Pools leased by any hold in any block, wherever it stands. The pointers refer into the
  // program's own statements, which do not change during validation.
  std::vector<const CRef*> leases;
  for (const auto& block : blocks)
    for (const CStmt& s : block)
      if (const auto* h = std::get_if<CStmt::Hold>(&s); h && h->lease)
        leases.push_back(&h->lease->pool);
  // Puts the owner in front of a failure's message and keeps its position, declaration and
  // subject; a success passes through untouched.
  auto prefixed = [](std::string_view owner, Check c) -> Check {
    if (c) return c;
    Invalid inv = std::move(c).take_error();
    return invalid(Wording::compose("{}: {}", {owner, inv.message}), inv.at, inv.decl, std::move(inv.subject));
  };
  // Both buffers are reused by all the `enclosed` calls below; `holds` is cleared and refilled
  // before each of them, and `entered` has one entry per block.
  std::vector<Held> holds;
  std::vector<char> entered(blocks.size());
  for (const CStage& st : stages) {
    const CStep* e = engine_of(st);
    if (!e || !e->connector) continue;
    // A load starts with only those of the request's pools whose base is the engine's memory, and
    // with none if the engine has no request or no memory.
    if (const auto& load = e->connector->load) {
      holds.clear();
      if (e->request && e->memory)
        for (const Taking& t : e->request->pools)
          if (t.pool.base == *e->memory) holds.push_back(enclosing(t.pool));
      // A copy, so that the pools this load's block releases are not added to the list used for
      // saves and for the session. They are gathered only when the connector has `from`, and from
      // the block's top-level statements.
      std::vector<const CRef*> with_released = leases;
      if (e->connector->from)
        for (const CStmt& s : blocks[load->block])
          if (const auto* r = std::get_if<CStmt::Release>(&s)) with_released.push_back(&r->pool);
      TRY(prefixed("a connector", enclosed(load->block, holds, with_released, entered)));
    }
    // A save starts with every pool of the engine's request held, not just the memory.
    if (const auto& save = e->connector->save) {
      holds.clear();
      if (e->request)
        for (const Taking& t : e->request->pools) holds.push_back(enclosing(t.pool));
      TRY(prefixed("a connector", enclosed(save->block, holds, leases, entered)));
    }
  }
  // The session starts with nothing held.
  holds.clear();
  return prefixed("session", enclosed(session, holds, leases, entered));
}

}  // namespace ir
