// Cost types: typing expressions, inferring attribute types, the type step of
// validation and the definite assignment of cost attributes.
#include "ir/types.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/format.h"
#include "base/panic.h"
#include "base/result.h"
#include "ir/validator.h"

namespace types {

// Gives the blocks nested directly in a statement, as a short list with its length. A branch lists
// its then-block before its else-block, and callers that walk in program order rely on that. The
// switch has no default, so a new statement kind has to be placed here by hand.
Children children(const ir::CStmt& s) {
  using ir::StmtKind;
  switch (ir::kind(s)) {
    case StmtKind::Hold:
      return {{std::get<ir::CStmt::Hold>(s).body}, 1};
    case StmtKind::Branch: {
      const auto& b = std::get<ir::CStmt::Branch>(s);
      return {{b.then_block, b.else_block}, 2};
    }
    case StmtKind::Loop:
      return {{std::get<ir::CStmt::Loop>(s).body}, 1};
    case StmtKind::While:
      return {{std::get<ir::CStmt::While>(s).body}, 1};
    case StmtKind::Fork:
      return {{std::get<ir::CStmt::Fork>(s).body}, 1};
    case StmtKind::Turn:
    case StmtKind::Set:
    case StmtKind::Observe:
    case StmtKind::Grow:
    case StmtKind::Shrink:
    case StmtKind::Drop:
    case StmtKind::Release:
    case StmtKind::Load:
    case StmtKind::Run:
    case StmtKind::Choose:
    case StmtKind::End:
    case StmtKind::Join:
    case StmtKind::Request:
      return {};
  }
  // Reached only when the kind is none of the enumerators above, since each case returns.
  base::unreachable("a statement kind out of range");
}

// Fills `out` with pointers into `s` itself, so they hold only while that statement stays where it
// is. The vector is cleared rather than returned so that a caller can reuse one buffer for a whole
// walk.
void references(const ir::CStmt& s, std::vector<const ir::CRef*>& out) {
  using ir::StmtKind;
  out.clear();
  auto pool_of = [&](const auto& n) { out.push_back(&n.pool); };
  switch (ir::kind(s)) {
    case StmtKind::Hold: {
      const auto& n = std::get<ir::CStmt::Hold>(s);
      // The order here is the order in which callers check the indexes: the taken pools as
      // written, then the lease's pool.
      for (const ir::Taking& t : n.pools) out.push_back(&t.pool);
      if (n.lease) out.push_back(&n.lease->pool);
      break;
    }
    case StmtKind::Grow:
      pool_of(std::get<ir::CStmt::Grow>(s));
      break;
    case StmtKind::Shrink:
      pool_of(std::get<ir::CStmt::Shrink>(s));
      break;
    case StmtKind::Drop:
      pool_of(std::get<ir::CStmt::Drop>(s));
      break;
    case StmtKind::Release:
      pool_of(std::get<ir::CStmt::Release>(s));
      break;
    case StmtKind::Load:
      pool_of(std::get<ir::CStmt::Load>(s));
      break;
    case StmtKind::Run: {
      const auto& n = std::get<ir::CStmt::Run>(s);
      // The main stage comes first, then the further stages, then the pool that grows during the
      // run, if there is one.
      out.push_back(&n.stage);
      for (const ir::CRef& r : n.also) out.push_back(&r);
      if (n.growing) out.push_back(&*n.growing);
      break;
    }
    case StmtKind::Request:  // names none here (see the header)
    case StmtKind::Turn:
    case StmtKind::Set:
    case StmtKind::Observe:
    case StmtKind::Branch:
    case StmtKind::Loop:
    case StmtKind::While:
    case StmtKind::Choose:
    case StmtKind::End:
    case StmtKind::Fork:
    case StmtKind::Join:
      break;
  }
}

}  // namespace types

namespace ir {

namespace {

using types::Type;
using TypeResult = base::Result<Type>;

constexpr std::string_view kNotOrdinary = "a resource cost is not an ordinary quantity";
constexpr std::string_view kIncompatible =
    "incompatible cost operands; convert the quantity with cost(resource, expression)";

// Types an operand that must be an ordinary quantity.
base::Status plain(const ir::Program& p, const ir::CExpr& e) {
  // An empty `Type` means an ordinary quantity and a filled one names the resource of the cost. A
  // typing error is passed on with its own message; an expression that types well but is a cost
  // gets the general refusal.
  TypeResult t = p.cost_type(e);
  if (!t) return base::fail(t.error());
  if (*t) return base::fail(std::string(kNotOrdinary));
  return {};
}

// These functions return one of their arguments, or a rounding or magnitude of it, so the result
// is still measured in the arguments' resource.
bool keeps_cost(ir::Fun f) {
  return f == ir::Fun::Min || f == ir::Fun::Max || f == ir::Fun::Abs || f == ir::Fun::Floor ||
         f == ir::Fun::Ceil;
}

TypeResult call_type(const ir::Program& p, const ir::CExpr::Call& c) {
  std::vector<Type> contributed;
  // Arguments are typed from last to first, so when several are wrong the rightmost one is
  // reported. `binary_type` and the conditional in `cost_type` go right to left as well; keep them
  // in step, or the message for a given program changes.
  for (std::size_t i = c.args.size(); i-- > 0;) {
    const ir::CArg& a = c.args[i];
    if (const auto* x = std::get_if<ir::CArg::Expr>(&a)) {
      TypeResult t = p.cost_type(x->expr);
      if (!t) return std::move(t).take_error();
      contributed.push_back(std::move(*t));
      continue;
    }
    // A pool or stage argument adds nothing to `contributed`, because it names a resource and is
    // not a quantity. Its index is a number, though, and must be ordinary.
    const auto* pool = std::get_if<ir::CArg::Pool>(&a);
    const ir::CRef& r = pool ? pool->ref : std::get<ir::CArg::Stage>(a).ref;
    if (r.index)
      TRY(plain(p, *r.index));
  }
  const auto refused = [&] {
    return base::fail(base::fmt("{} expects ordinary quantities, not resource costs", ir::name(c.fun)));
  };
  // All arguments must share one type. The minimum of two costs of pool A is a cost of pool A, but
  // the minimum of a cost of A and the literal 3 is refused, since an empty type differs from a
  // filled one.
  if (keeps_cost(c.fun)) {
    for (const Type& t : contributed)
      if (t != contributed.front()) return refused();
    // With no expression arguments there is no `front()` to return, so the call counts as
    // ordinary.
    if (contributed.empty()) return Type{};
    return contributed.front();
  }
  for (const Type& t : contributed)
    if (t) return refused();
  return Type{};
}

// Both operands are typed before the operator is looked at, the right one first, so an error
// inside an operand wins over a mismatch between the two.
TypeResult binary_type(const ir::Program& p, const ir::CExpr::Binary& b) {
  TypeResult right = p.cost_type(*b.right);
  if (!right) return right;
  TypeResult left = p.cost_type(*b.left);
  if (!left) return left;
  const Type& l = *left;
  const Type& r = *right;
  auto refuse = [] { return TypeResult(base::fail(std::string(kIncompatible))); };
  switch (b.op) {
    case ir::BinOp::Add:
    case ir::BinOp::Sub:
      // Equal types include two empty ones, so plain arithmetic passes by the same test. Adding a
      // plain number to a cost is refused.
      if (l != r) return refuse();
      return l;
    case ir::BinOp::Mul:
      // A cost may be scaled by an ordinary factor on either side and keeps its resource; a
      // product of two costs has no type. When neither side is a cost, `r` is empty and so is the
      // result.
      if (l && r) return refuse();
      return l ? l : r;
    case ir::BinOp::Div:
      // Only the dividend may be a cost. Dividing a cost by a cost is refused even when both name
      // the same resource.
      if (r) return refuse();
      return l;
    case ir::BinOp::Lt:
    case ir::BinOp::Le:
    case ir::BinOp::Gt:
    case ir::BinOp::Ge:
    case ir::BinOp::Eq:
    case ir::BinOp::Ne:
      // Costs may be compared when they are of the same resource, and the answer is an ordinary
      // truth value. This is how an expression of ordinary type can still contain costs, which
      // `holds_cost` looks for.
      if (l != r) return refuse();
      return Type{};
    case ir::BinOp::Pow:
    case ir::BinOp::And:
    case ir::BinOp::Or:
      if (l || r) return refuse();
      return Type{};
  }
  base::unreachable("binary operator out of range");
}

// The cost target of the attribute in `slot`, or null for a size, a value or
// a slot outside the table.
const CostTarget* attr_cost(const Program& p, std::size_t slot) {
  // The pointer leads into `attr_types`, so it must not be kept across a change to that table.
  if (slot >= p.attr_types.size()) return nullptr;
  const auto* c = std::get_if<ValueType::Cost>(&p.attr_types[slot]);
  return c ? &c->target : nullptr;
}

// Contains a cost: a `cost(…)` node or an attribute of cost type.
bool holds_cost(const Program& p, const CExpr& e) {
  // Stricter than asking `cost_type`, which sees only the result: `cost(p, 1) < cost(p, 2)` is
  // ordinary as a whole, yet this finds the cost nodes inside it.
  return find(e, [&](const CExpr& n) {
           if (std::holds_alternative<CExpr::Cost>(n)) return true;
           const auto* a = std::get_if<CExpr::Attr>(&n);
           return a && attr_cost(p, a->slot);
         }) != nullptr;
}

void mark(std::vector<char>& flags, const CRef& r) {
  // The whole array of the reference is marked, whatever its index, because the index is an
  // expression whose value is not known here. The range is clipped to the table, so a reference
  // beyond it writes nothing outside `flags`.
  auto [from, to] = clip(r.base, r.count, flags.size());
  for (std::size_t i = from; i < to; ++i) flags[i] = 1;
}

bool any(const std::vector<char>& flags, std::size_t base, std::size_t count) {
  // A range that is empty after clipping gives false, as does a flag vector that has not been
  // filled yet.
  auto [from, to] = clip(base, count, flags.size());
  for (std::size_t i = from; i < to; ++i)
    if (flags[i]) return true;
  return false;
}

// Whether statement s of block b is on `side`; false outside the table.
bool on_side(const Program& p, std::size_t b, std::size_t s, Side side) {
  return b < p.sides.size() && s < p.sides[b].size() && p.sides[b][s] == side;
}
bool is_server(const Program& p, std::size_t b, std::size_t s) {
  return on_side(p, b, s, Side::Server);
}

constexpr std::string_view kRootCosts = "workload init and turn produce sizes, not costs";
constexpr std::string_view kWorkloadServerCost =
    "the workload cannot create or read a server resource's cost; send a size and convert it in "
    "the server";
constexpr std::string_view kUseNeedsType =
    "resource use requires its cost type; convert the quantity with cost(resource, expression)";
constexpr std::string_view kDeclCosts =
    "resource declarations, gauges and claims use ordinary quantities, not session resource costs";
constexpr std::string_view kChooseCosts = "choose requires ordinary quantities, not resource costs";

using Check = base::Result<void, Invalid>;
using Typed = base::Result<Type, Invalid>;

// For failures that belong to the program as a whole or to a declaration, so they carry no
// statement position. Failures inside a statement go through `here` instead.
Invalid unplaced(std::string message) {
  return invalid(std::move(message));
}

}  // namespace

// The type step's checks: the shape of the program, declaration expressions,
// server bodies, attribute targets, every statement, explicit sessions and
// the definite assignment of costs.
class TypeStep {
 public:
  // Keeps a reference, so the program must outlive the step and its tables must not change
  // meanwhile. `server_resources` has to run before the first `statement`: until then the resource
  // flags are empty and no cost would count as the server's.
  explicit TypeStep(const Program& p) : p_(p) {}

  // Whether the statements can be typed: every attribute has a type and
  // every statement a side.
  bool shaped() const { return p_.attr_types.size() == p_.attrs.size() && sides_shaped(); }

  // The checks before the statements'.
  Check opening() const {
    // The two shape checks come first so that the later ones can rely on one type per attribute
    // and one side per statement.
    if (p_.attr_types.size() != p_.attrs.size())
      return unplaced("every attribute must have a size, value, or resource cost type");
    if (!sides_shaped())
      return unplaced("every IR statement must declare its workload/server side");
    if (Check c = builtins(); !c) return c;
    if (Check c = declarations(); !c) return c;
    if (Check c = server_bodies(); !c) return c;
    for (const ValueType& t : p_.attr_types)
      if (const auto* c = std::get_if<ValueType::Cost>(&t))
        if (base::Status s = p_.validate_cost_target(c->target); !s) return unplaced(s.error());
    return {};
  }

  // Marks the pools and stages that server statements use, which the
  // statements' checks read.
  void server_resources() {
    // Assigning rather than resizing clears the flags as well, so a second call starts from
    // nothing.
    server_pools_.assign(p_.pools.size(), 0);
    server_stages_.assign(p_.stages.size(), 0);
    for (std::size_t b = 0; b < p_.blocks.size(); ++b)
      for (std::size_t s = 0; s < p_.blocks[b].size(); ++s) {
        if (!is_server(p_, b, s)) continue;
        const CStmt& st = p_.blocks[b][s];
        // Pools are marked by the statements that take, change or load an amount, and stages by
        // runs and requests. Drop and release carry no amount that is checked against a cost type,
        // and they mark nothing.
        if (const auto* h = std::get_if<CStmt::Hold>(&st)) {
          for (const Taking& t : h->pools) mark(server_pools_, t.pool);
        } else if (const auto* g = std::get_if<CStmt::Grow>(&st)) {
          mark(server_pools_, g->pool);
        } else if (const auto* sh = std::get_if<CStmt::Shrink>(&st)) {
          mark(server_pools_, sh->pool);
        } else if (const auto* l = std::get_if<CStmt::Load>(&st)) {
          mark(server_pools_, l->pool);
        } else if (const auto* r = std::get_if<CStmt::Run>(&st)) {
          mark(server_stages_, r->stage);
          for (const CRef& a : r->also) mark(server_stages_, a);
          if (r->growing) mark(server_pools_, *r->growing);
        } else if (const auto* q = std::get_if<CStmt::Request>(&st)) {
          // A request uses its stages and, through them, the pools that each step stage takes for
          // a request. With base 2 and count 3 in a large enough table, stages 2, 3 and 4 are
          // looked at; those of another kind, or without a request part, are passed over.
          mark(server_stages_, q->stage);
          auto [from, to] = clip(q->stage.base, q->stage.count, p_.stages.size());
          for (std::size_t i = from; i < to; ++i) {
            const auto* e = std::get_if<CStageKind::Step>(&p_.stages[i].kind);
            if (!e || !e->request) continue;
            for (const Taking& t : e->request->pools) mark(server_pools_, t.pool);
          }
        }
      }
  }

  // Sets the position and side that `here`, `check` and the `kind` overloads read, so those must
  // not be called before it. `b` and `s` must lie inside the block table, as they index it
  // directly.
  Check statement(std::size_t b, std::size_t s) {
    b_ = b;
    s_ = s;
    workload_ = !is_server(p_, b, s);
    const CStmt& st = p_.blocks[b][s];
    // Resource indexes are checked once here for all statement kinds, ahead of the kind's own
    // expressions, so the `kind` overloads need not repeat it.
    types::references(st, refs_);
    for (const CRef* r : refs_)
      if (r->index)
        if (Check c = ordinary_here(*r->index, "a resource index is not a resource cost"); !c)
          return c;
    if (!workload_ && in_root()) return here("init and turn belong to the workload");
    // The cast to the variant base gives `std::visit` the variant itself. Overload resolution then
    // picks the `kind` that takes this statement type exactly, or the template at the end when
    // there is none.
    return std::visit([&](const auto& n) { return kind(n); }, static_cast<const CStmt::Base&>(st));
  }

  // The checks after the statements'.
  Check closing() const {
    if (Check c = explicit_sessions(); !c) return c;
    return p_.costs_are_initialized();
  }

 private:
  // The outer sizes are compared first, because the loop indexes `sides` by block number.
  bool sides_shaped() const {
    if (p_.sides.size() != p_.blocks.size()) return false;
    for (std::size_t b = 0; b < p_.blocks.size(); ++b)
      if (p_.sides[b].size() != p_.blocks[b].size()) return false;
    return true;
  }

  Check builtins() const {
    // These are the same slots that `infer_types` starts as sizes. The check still matters after
    // inference, since an assignment of a cost would have turned one of them into a cost type.
    for (std::size_t slot : {p_.slot_serial, p_.slot_turn, p_.slot_new, p_.slot_out,
                             p_.slot_think, p_.slot_more, p_.slot_forced})
      if (slot >= p_.attr_types.size() ||
          !std::holds_alternative<ValueType::Size>(p_.attr_types[slot]))
        return unplaced(base::fmt("built-in `{}` must have size type", name_at(p_.attrs, slot)));
    // Inference leaves these as values unless something assigns them otherwise. A workload
    // assignment to one, for example, makes it a size there and is then refused here.
    for (std::size_t slot : {p_.slot_cached, p_.slot_computed})
      if (slot >= p_.attr_types.size() ||
          !std::holds_alternative<ValueType::Value>(p_.attr_types[slot]))
        return unplaced(base::fmt("built-in `{}` must have value type", name_at(p_.attrs, slot)));
    return {};
  }

  // A declaration expression: typed, and free of costs.
  Check ordinary(const CExpr& e) const {
    base::Result<Type> t = p_.cost_type(e);
    if (!t) return unplaced(t.error());
    // The type alone is not enough: a comparison of two costs types as ordinary but is still
    // refused in a declaration.
    if (holds_cost(p_, e)) return unplaced(std::string(kDeclCosts));
    return {};
  }
  Check ordinary(const Exprs& keys) const {
    for (const CExpr& k : keys)
      if (Check c = ordinary(k); !c) return c;
    return {};
  }

  // A scheduler body in order, an `if`'s test before its then- and
  // else-lists.
  Check scheduler(const std::vector<CIter>& body) const {
    // The walk is flattened by `preorder`, so nested lists need no recursion here and a branch
    // only has its own test checked. The order decides which of several failures is reported.
    for (const CIter* it : preorder(body)) {
      if (const auto* s = std::get_if<CIter::Serve>(it)) {
        if (s->only)
          if (Check c = ordinary(*s->only); !c) return c;
        if (s->by)
          if (Check c = ordinary(*s->by); !c) return c;
      } else if (const auto* a = std::get_if<CIter::Admit>(it)) {
        if (a->only)
          if (Check c = ordinary(*a->only); !c) return c;
        if (a->gate)
          if (Check c = ordinary(*a->gate); !c) return c;
      } else if (const auto* b = std::get_if<CIter::Branch>(it)) {
        if (Check c = ordinary(b->test); !c) return c;
      } else if (const auto* set = std::get_if<CIter::Set>(it)) {
        if (Check c = ordinary(set->value); !c) return c;
      }
    }
    return {};
  }

  // Goes through arrival, pools, stages, gauges and claims in turn and stops at the first failure.
  // A new declaration that holds an expression has to be added here, or a cost in it would go
  // unnoticed by this step.
  Check declarations() const {
    if (const auto* r = std::get_if<CArrival::Renewal>(&p_.arrival))
      if (Check c = ordinary(r->gap); !c) return c;
    for (const CPool& pool : p_.pools) {
      if (pool.queue)
        if (Check c = ordinary(*pool.queue); !c) return c;
      // Only the policies that order by keys hold expressions; the other alternatives of these
      // variants have nothing to type here.
      if (const auto* by = std::get_if<CEvict::By>(&pool.evict))
        if (Check c = ordinary(by->keys); !c) return c;
      if (const auto* by = std::get_if<Preempt::By>(&pool.preempt))
        if (Check c = ordinary(by->keys); !c) return c;
      if (const auto* leases = std::get_if<Preempt::Leases>(&pool.preempt))
        if (Check c = ordinary(leases->keys); !c) return c;
      if (pool.spill) {
        if (Check c = ordinary(pool.spill->work); !c) return c;
        if (Check c = ordinary(pool.spill->when); !c) return c;
      }
    }
    for (const CStage& stage : p_.stages) {
      if (const auto* ps = std::get_if<CStageKind::Ps>(&stage.kind))
        if (Check c = ordinary(ps->capacity); !c) return c;
      const auto* e = std::get_if<CStageKind::Step>(&stage.kind);
      // Everything below concerns step stages. Other stage kinds are done once a processor
      // capacity, if they have one, has been checked.
      if (!e) continue;
      for (const CExpr* x : {&e->budget, &e->cost, &e->chunk})
        if (Check c = ordinary(*x); !c) return c;
      if (e->granule)
        if (Check c = ordinary(*e->granule); !c) return c;
      if (const auto* by = std::get_if<CServe::By>(&e->serve))
        if (Check c = ordinary(by->keys); !c) return c;
      if (e->iteration)
        if (Check c = scheduler(*e->iteration); !c) return c;
    }
    for (const Gauge& g : p_.gauges)
      if (Check c = ordinary(g.expr); !c) return c;
    for (const Claim& claim : p_.claims) {
      if (Check c = ordinary(claim.expr); !c) return c;
      if (claim.given)
        if (Check c = ordinary(*claim.given); !c) return c;
    }
    return {};
  }

  // Every statement below a server statement is on the server side. A block
  // is walked once: one already walked has passed, and a cycle of blocks
  // that nothing reaches ends there.
  Check server_bodies() const {
    std::vector<char> walked(p_.blocks.size());
    // An explicit stack of blocks, each with the index of its next statement, so deeply nested
    // bodies cost heap memory and not call depth.
    std::vector<std::pair<std::size_t, std::size_t>> work;
    auto push_children = [&](const CStmt& s) {
      const types::Children kids = types::children(s);
      // Children are pushed last to first, so the first one ends up on top and is walked first. A
      // then-block is therefore searched before its else-block, and the failure reported is the
      // earlier one.
      for (std::size_t i = kids.size(); i-- > 0;) {
        std::size_t k = kids[i];
        if (k >= p_.blocks.size() || walked[k]) continue;
        // Marked when pushed, not when finished, so a block cannot stand on the stack twice.
        walked[k] = 1;
        work.emplace_back(k, 0);
      }
    };
    for (std::size_t b = 0; b < p_.blocks.size(); ++b)
      for (std::size_t s = 0; s < p_.blocks[b].size(); ++s) {
        if (!is_server(p_, b, s)) continue;
        push_children(p_.blocks[b][s]);
        while (!work.empty()) {
          // A copy, not a reference: `push_children` may grow `work` and move its entries. For the
          // same reason the stored index is advanced before anything is pushed.
          auto [block, next] = work.back();
          if (next >= p_.blocks[block].size()) {
            work.pop_back();
            continue;
          }
          ++work.back().second;
          if (!is_server(p_, block, next))
            return invalid("a server body cannot contain workload statements", StmtPos{block, next});
          push_children(p_.blocks[block][next]);
        }
      }
    return {};
  }

  // One shared element is enough: a target over an array counts as the server's as soon as a
  // server statement uses any part of it. A joint target counts when one of its members does. It
  // reads the flags that `server_resources` fills.
  bool touches_server(const CostTarget& t) const {
    if (const auto* pool = std::get_if<CostTarget::Pool>(&t))
      return any(server_pools_, pool->base, pool->count);
    if (const auto* stage = std::get_if<CostTarget::Stage>(&t))
      return any(server_stages_, stage->base, stage->count);
    for (const CostTarget& m : std::get<CostTarget::Joint>(t).members)
      if (touches_server(m)) return true;
    return false;
  }

  // Looks at each node and not at the result type, so a server cost hidden in a comparison is
  // found too. An attribute counts through the target of its type, even though no `cost` node
  // appears.
  bool reads_server_cost(const CExpr& e) const {
    return find(e, [&](const CExpr& n) {
             if (const auto* c = std::get_if<CExpr::Cost>(&n)) return touches_server(c->target);
             const auto* a = std::get_if<CExpr::Attr>(&n);
             const CostTarget* t = a ? attr_cost(p_, a->slot) : nullptr;
             return t && touches_server(*t);
           }) != nullptr;
  }

  // A failure of the current statement, about the declared name `subject`
  // when it names one.
  Invalid here(std::string_view message, std::string_view subject = {}) const {
    return invalid(std::string(message), StmtPos{b_, s_}, std::nullopt, std::string(subject));
  }

  bool in_root() const { return b_ == p_.init || b_ == p_.turn; }

  // Checks an expression of the current statement; its type.
  Typed check(const CExpr& e) const {
    // Typing goes first, then the rule for `init` and `turn`, then the rule for server resources.
    // In those two blocks a server cost is thus reported with the root message, not the workload
    // one.
    base::Result<Type> t = p_.cost_type(e);
    if (!t) return here(t.error());
    if (in_root() && holds_cost(p_, e)) return here(kRootCosts);
    if (workload_ && reads_server_cost(e)) return here(kWorkloadServerCost);
    return std::move(*t);
  }

  // Checks an expression that must be ordinary; `refused` when it is a cost.
  Check ordinary_here(const CExpr& e, std::string_view refused) const {
    Typed t = check(e);
    // A failure from `check` already has its position and message and goes on unchanged; `refused`
    // is used only when the expression types well but as a cost.
    if (!t) return std::move(t).take_error();
    if (*t) return here(refused);
    return {};
  }

  Check expect(const CExpr& e, const CostTarget& target) const {
    Typed t = check(e);
    if (!t) return std::move(t).take_error();
    // The types must be equal, not merely both costs. A plain number never fits, not even a
    // literal 0, because a number has the empty type; it has to be converted with `cost` for this
    // very resource.
    if (*t != Type(target)) return here(kUseNeedsType);
    return {};
  }

  Check kind(const CStmt::Turn&) const {
    if (!workload_) return here("a turn belongs to the workload, not the server");
    return {};
  }

  // The value is checked before the slot, so an error in the expression is reported ahead of one
  // about the attribute. The slot's bound is then tested before it indexes the type table.
  Check kind(const CStmt::Set& n) const {
    Typed t = check(n.value);
    if (!t) return std::move(t).take_error();
    if (n.slot >= p_.attr_types.size()) return here(base::fmt("attribute {} has no type", n.slot));
    const ValueType& type = p_.attr_types[n.slot];
    const std::string_view name = name_at(p_.attrs, n.slot);
    // The two sides split the attributes: the workload may assign sizes, the server may assign
    // values, and either may assign an attribute of cost type, subject to the other rules.
    if (workload_ && std::holds_alternative<ValueType::Value>(type))
      return here(base::fmt("workload assignment `{}` must declare a size type", name), name);
    if (!workload_ && std::holds_alternative<ValueType::Size>(type))
      return here(base::fmt("the server cannot assign request size `{}`; sizes are workload-owned and "
                            "read-only in the server",
                            name),
                  name);
    const CostTarget* target = attr_cost(p_, n.slot);
    // Sizes and values both expect the empty type here; an attribute of cost type expects exactly
    // its own target.
    if (*t != (target ? Type(*target) : Type{}))
      return here(base::fmt("assignment changes the type of `{}`", name), name);
    if (workload_ && in_root() && target) return here(kRootCosts);
    return {};
  }

  Check kind(const CStmt::Observe& n) const {
    // An observation may be a cost or an ordinary quantity, so the type is dropped. The call still
    // matters, because it applies the typing, root and server-resource rules.
    Typed t = check(n.value);
    if (!t) return std::move(t).take_error();
    return {};
  }

  Check kind(const CStmt::Hold& n) const {
    // Each pool's units and reserve are measured in that pool alone, while reuse and cache span
    // them all. Holding pools A and B needs a cost of A, a cost of B, and for reuse a cost of the
    // joint of both.
    std::vector<CostTarget> held;
    for (const Taking& t : n.pools) {
      CostTarget target = CostTarget::Pool{t.pool.base, t.pool.count};
      if (Check c = expect(t.units, target); !c) return c;
      if (t.reserve)
        if (Check c = expect(*t.reserve, target); !c) return c;
      held.push_back(std::move(target));
    }
    // Going through `joint` gives the form that `validate_cost_target` demands, so the comparison
    // does not depend on the order in which the hold lists its pools.
    const CostTarget all = joint(std::move(held));
    if (n.reuse)
      if (Check c = expect(*n.reuse, all); !c) return c;
    if (n.cache)
      if (Check c = expect(*n.cache, all); !c) return c;
    if (n.lease)
      return ordinary_here(n.lease->duration, "a lease duration is seconds, not a resource cost");
    return {};
  }

  Check kind(const CStmt::Grow& n) const { return expect(n.amount, pool_of(n.pool)); }
  Check kind(const CStmt::Shrink& n) const { return expect(n.amount, pool_of(n.pool)); }
  Check kind(const CStmt::Load& n) const { return expect(n.amount, pool_of(n.pool)); }
  // The target names the whole array and leaves out the index, so all elements of an array share
  // one cost type.
  static CostTarget pool_of(const CRef& r) { return CostTarget::Pool{r.base, r.count}; }

  Check kind(const CStmt::Run& n) const {
    CostTarget target = CostTarget::Stage{n.stage.base, n.stage.count};
    // Work that runs on several stages at once is typed as a cost of all of them together; with
    // one stage the plain stage target stays. The pool that grows during the run takes no part in
    // this type.
    if (!n.also.empty()) {
      std::vector<CostTarget> stages{std::move(target)};
      for (const CRef& a : n.also) stages.push_back(CostTarget::Stage{a.base, a.count});
      target = joint(std::move(stages));
    }
    if (Check c = expect(n.work, target); !c) return c;
    if (n.latency)
      return ordinary_here(*n.latency, "a run's latency is seconds, not a resource cost");
    return {};
  }

  Check kind(const CStmt::Branch& n) const {
    // A guard may still compare two costs of one resource, since a comparison is ordinary. What is
    // refused is a guard that is itself a cost.
    return ordinary_here(n.guard, "a control-flow predicate is not a resource cost");
  }
  Check kind(const CStmt::While& n) const {
    return ordinary_here(n.guard, "a control-flow predicate is not a resource cost");
  }

  Check kind(const CStmt::Choose& n) const {
    // The bound is tested before the table is read, so a slot outside it simply counts as no size.
    const bool in_table = n.var < p_.attr_types.size();
    const bool size = in_table && std::holds_alternative<ValueType::Size>(p_.attr_types[n.var]);
    const std::string_view name = name_at(p_.attrs, n.var);
    if (!workload_ && size)
      return here(base::fmt("the server cannot assign request size `{}`", name), name);
    if (workload_ && !size) return here("workload choose must declare a size type");
    if (attr_cost(p_, n.var)) return here("choose produces an index, not a resource cost");
    if (Check c = ordinary_here(n.count, kChooseCosts); !c) return c;
    // A first pass looks only for keys that are costs and ignores those that fail to type. If the
    // first key is ill-typed and the second is a cost, the message is the one about costs.
    for (const CExpr& k : n.key) {
      base::Result<Type> t = p_.cost_type(k);
      if (t && *t) return here(kChooseCosts);
    }
    // The second pass reports the typing errors the first one skipped, and applies the root and
    // server-resource rules.
    for (const CExpr& k : n.key) {
      Typed t = check(k);
      if (!t) return std::move(t).take_error();
    }
    return {};
  }

  // Chosen only when no overload above takes the statement type exactly. A new statement type with
  // expressions of its own compiles without an overload and lands here, where they are not
  // checked.
  template <class Other>
  Check kind(const Other&) const {
    return {};  // drop, release, loop, end, fork, join, request
  }

  // Applies only when sessions are listed explicitly. Both the attributes given for a session and
  // those given for each of its turns must be sizes, the kind the workload owns.
  Check explicit_sessions() const {
    const auto* sessions = std::get_if<CArrival::Sessions>(&p_.arrival);
    if (!sessions) return {};
    auto supplied = [&](const std::vector<AttrValue>& values) -> Check {
      for (const AttrValue& v : values)
        if (v.slot >= p_.attr_types.size() ||
            !std::holds_alternative<ValueType::Size>(p_.attr_types[v.slot]))
          return unplaced(
              base::fmt("explicit sessions may supply request sizes, not server value `{}`",
                        name_at(p_.attrs, v.slot)));
      return {};
    };
    for (const SessionInit& session : sessions->sessions) {
      if (Check c = supplied(session.attrs); !c) return c;
      for (const std::vector<AttrValue>& turn : session.turns)
        if (Check c = supplied(turn); !c) return c;
    }
    return {};
  }

  const Program& p_;
  std::vector<const CRef*> refs_;  // the current statement's references
  // One flag per pool, raised when a server statement uses it. `server_stages_` below is the same
  // for stages, and `server_resources` fills both.
  std::vector<char> server_pools_;
  std::vector<char> server_stages_;
  // The statement being checked.
  std::size_t b_ = 0;
  std::size_t s_ = 0;
  // Set together with `b_` and `s_` by `statement`, and stale between calls.
  bool workload_ = false;
};

namespace {

// The flags of the definite-assignment check: one per attribute, with the
// trail of those raised, in order, so that a walk that ends can put the
// flags back as they were when it began, or keep what both arms of a branch
// raised, in time proportional to what it raised rather than to the number
// of attributes.
class Assigned {
 public:
  explicit Assigned(std::size_t attrs) : flags_(attrs), in_then_(attrs) {}

  // Does not test the bound. The reader in `costs_are_initialized` asks `attr_cost` first, which
  // gives null for a slot outside the table.
  bool operator[](std::size_t slot) const { return flags_[slot]; }
  void raise(std::size_t slot) {
    // Slots outside the table are ignored. One already raised is not recorded again, so a slot
    // stands on the trail at most once and undoing an inner walk cannot lower a flag that an outer
    // one raised.
    if (slot >= flags_.size() || flags_[slot]) return;
    flags_[slot] = 1;
    trail_.push_back(slot);
  }
  // Where the trail stands: what is raised after it can be undone.
  std::size_t mark() const { return trail_.size(); }
  // Lowers every flag raised since `mark`.
  void undo(std::size_t mark) {
    // With the trail at 4, 7, 2 and a mark of 1, this lowers 2 and then 7, and leaves 4 raised.
    for (; trail_.size() > mark; trail_.pop_back()) flags_[trail_.back()] = 0;
  }
  // The flags raised since `mark`, lowered: a branch's then-arm.
  std::vector<std::size_t> take(std::size_t mark) {
    // The slots are copied out first, because `undo` removes them from the trail.
    std::vector<std::size_t> raised(trail_.begin() + static_cast<std::ptrdiff_t>(mark), trail_.end());
    undo(mark);
    return raised;
  }
  // Of the flags raised since `mark` (the else-arm), keeps those `then` raised
  // too and lowers the rest.
  void meet(std::size_t mark, const std::vector<std::size_t>& then) {
    // Suppose the then-arm raised 2 and 5, and the else-arm raised 5 and 7. Slot 5 stays, 7 is
    // lowered, and 2 remains low because `take` lowered it and the else-arm never raised it.
    for (std::size_t slot : then) in_then_[slot] = 1;
    std::size_t kept = mark;
    for (std::size_t i = mark; i < trail_.size(); ++i) {
      // The kept slots are moved down in place. `kept` never passes `i`, so no slot is overwritten
      // before it has been read.
      if (in_then_[trail_[i]])
        trail_[kept++] = trail_[i];
      else
        flags_[trail_[i]] = 0;
    }
    trail_.resize(kept);
    // Clears only what was set, which keeps the cost in proportion to the then-arm and not to the
    // number of attributes.
    for (std::size_t slot : then) in_then_[slot] = 0;
  }

 private:
  std::vector<char> flags_;
  std::vector<char> in_then_;  // scratch of `meet`, all 0 between calls
  std::vector<std::size_t> trail_;
};

// One block being walked by the definite-assignment check: where the flags'
// trail stood when it began, and what the statement that opened a child
// block does when the child's walk ends.
struct Walk {
  // Says what the parent does when its child ends: keep the child's flags, lower them, or move
  // through the two arms of a branch. It is set on the parent's entry just before the child is
  // opened.
  enum class After : std::uint8_t { Keep, Undo, Then, Else };
  std::size_t block = 0;  // out of the block table: a body that adds nothing
  // Stays on the opening statement while its child is walked, so the parent can find that
  // statement again when the child ends.
  std::size_t next = 0;
  std::size_t mark = 0;
  After after = After::Undo;
  // Filled when the then-arm ends and needed until the else-arm ends. It lives in the parent's
  // entry so that branches nested in the else-arm have lists of their own.
  std::vector<std::size_t> then_raised;
};

}  // namespace

// The empty type stands for an ordinary quantity. The result depends on `attr_types` as it is now,
// so during `infer_types` the same expression may fail or be ordinary in one pass and be a cost in
// a later one.
TypeResult Program::cost_type(const CExpr& e) const {
  const Program& p = *this;
  return std::visit(
      [&](const auto& n) -> TypeResult {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ir::CExpr::Cost>) {
          // The converted quantity must be ordinary, so a cost cannot be converted a second time,
          // not even to the same resource.
          TRY(plain(p, *n.inner));
          return Type(n.target);
        } else if constexpr (std::is_same_v<T, ir::CExpr::Attr>) {
          if (n.slot >= p.attr_types.size())
            return base::fail(base::fmt("attribute {} has no type", n.slot));
          if (const auto* c = std::get_if<ir::ValueType::Cost>(&p.attr_types[n.slot]))
            return Type(c->target);
          return Type{};
        } else if constexpr (std::is_same_v<T, ir::CExpr::Sample>) {
          // Distribution parameters are ordinary and so is the draw. They are typed from the last
          // to the first, like call arguments.
          for (std::size_t i = n.params.size(); i-- > 0;)
            TRY(plain(p, n.params[i]));
          return Type{};
        } else if constexpr (std::is_same_v<T, ir::CExpr::Call>) {
          return call_type(p, n);
        } else if constexpr (std::is_same_v<T, ir::CExpr::Unary>) {
          // Negating a cost leaves it a cost of the same resource; the other unary operators take
          // and give ordinary quantities.
          if (n.op == ir::UnOp::Neg) return cost_type(*n.operand);
          TRY(plain(p, *n.operand));
          return Type{};
        } else if constexpr (std::is_same_v<T, ir::CExpr::Binary>) {
          return binary_type(p, n);
        } else if constexpr (std::is_same_v<T, ir::CExpr::Cond>) {
          // Typed in the order else, then, test, so an error in the else-value is the one reported
          // when several parts are wrong.
          TypeResult otherwise = cost_type(*n.otherwise);
          if (!otherwise) return otherwise;
          TypeResult then = cost_type(*n.then);
          if (!then) return then;
          TRY(plain(p, *n.test));
          // Choosing between `cost(p, 1)` and a plain 0 is refused, because the result would be a
          // cost on one path and a number on the other.
          if (*then != *otherwise)
            return base::fail(std::string("both branches must have the same cost type"));
          return then;
        } else {
          return Type{};  // Num, Ctx, Agg, Reg
        }
      },
      static_cast<const ir::CExpr::Base&>(e));
}

TypeChecks::TypeChecks(const Program& p)
    : step_(std::make_unique<TypeStep>(p)), shaped_(step_->shaped()) {
  // Done before any statement is checked, since workload statements are judged by the resources
  // that server statements use anywhere in the program, later blocks included.
  if (shaped_) step_->server_resources();
}

// Defined here because `TypeStep` is complete only in this file, and destroying a `unique_ptr`
// needs the complete type.
TypeChecks::~TypeChecks() = default;

void TypeChecks::statement(std::size_t block, std::size_t stmt) {
  // After the first failure the remaining statements are skipped, so the failure kept is the
  // earliest in the caller's order. An ill-shaped program has no statement checked at all;
  // `result` then fails in `opening`.
  if (shaped_ && so_far_) so_far_ = step_->statement(block, stmt);
}

Program::Check TypeChecks::result() {
  // The statements' checks need only what `shaped` asks, so the rest of the
  // checks before them can wait until now and still answer first.
  if (Check c = step_->opening(); !c) return c;
  // The stored failure is moved out, so ask for the result once, after the last statement.
  if (!so_far_) return std::move(so_far_);
  return step_->closing();
}

Program::Check Program::validate_types() const {
  TypeChecks types(*this);
  // Blocks go in table order and statements in block order, which settles which failure is
  // reported when there are several.
  for (std::size_t b = 0; b < blocks.size(); ++b)
    for (std::size_t s = 0; s < blocks[b].size(); ++s) types.statement(b, s);
  return types.result();
}

base::Status Program::validate_cost_target(const CostTarget& t) const {
  // A pool or stage target names a whole array, as a reference does.
  if (const auto* pool = std::get_if<CostTarget::Pool>(&t)) {
    // A reference without an index is built just to reuse the range test that references get.
    if (in_table(CRef{pool->base, pool->count, std::nullopt}, pools.size())) return {};
    return base::fail("cost resource is out of range");
  }
  if (const auto* stage = std::get_if<CostTarget::Stage>(&t)) {
    if (in_table(CRef{stage->base, stage->count, std::nullopt}, stages.size())) return {};
    return base::fail("cost resource is out of range");
  }
  const auto& members = std::get<CostTarget::Joint>(t).members;
  // The members are put through `joint` again and compared with the target. A list that is out of
  // order or holds a duplicate comes back different and is refused, as is one with fewer than two
  // members.
  bool normal = members.size() >= 2 && joint(members) == t;
  for (const CostTarget& m : members)
    if (std::holds_alternative<CostTarget::Joint>(m)) normal = false;
  if (!normal) return base::fail("joint cost resources must be distinct, sorted, and non-nested");
  // Nested joints have been refused by now, so this recursion goes one level deep.
  for (const CostTarget& m : members)
    TRY(validate_cost_target(m));
  return {};
}

base::Status Program::infer_types() {
  // Starts afresh and overwrites earlier types. Attributes are values unless a step below finds
  // otherwise, and those below override in order: built-in sizes, then workload targets, then
  // costs.
  attr_types.assign(attrs.size(), ValueType::Value{});
  for (std::size_t slot :
       {slot_serial, slot_turn, slot_new, slot_out, slot_think, slot_more, slot_forced})
    if (slot < attr_types.size()) attr_types[slot] = ValueType::Size{};
  for (std::size_t b = 0; b < blocks.size(); ++b)
    for (std::size_t s = 0; s < blocks[b].size(); ++s) {
      // Relies on the sides being filled in already. A statement without a recorded side is passed
      // over, and what it assigns stays a value.
      if (!on_side(*this, b, s, Side::Workload)) continue;
      // The table's size stands for no slot. Statements that assign nothing keep it, and the bound
      // test below then skips them.
      std::size_t slot = attr_types.size();
      if (const auto* set = std::get_if<CStmt::Set>(&blocks[b][s])) slot = set->slot;
      if (const auto* choose = std::get_if<CStmt::Choose>(&blocks[b][s])) slot = choose->var;
      if (slot < attr_types.size()) attr_types[slot] = ValueType::Size{};
    }
  // Each pass may settle one more link of a chain of assignments that copy
  // one another's costs, so attributes + 1 passes settle any chain.
  for (std::size_t pass = 0; pass <= attrs.size(); ++pass) {
    // Take `b = a` followed by `a = cost(p, 1)`. The first pass sees `a` as ordinary and settles
    // only `a`, the second settles `b`, and the third changes nothing and returns. Two attributes
    // allow exactly these three passes.
    bool changed = false;
    for (const Block& block : blocks)
      for (const CStmt& st : block) {
        const auto* set = std::get_if<CStmt::Set>(&st);
        if (!set || set->slot >= attr_types.size()) continue;
        base::Result<Type> t = cost_type(set->value);
        // A typing error is not reported here, because it may come from an attribute that is not
        // settled yet: `cost(p, 1) + b` fails until `b` is known to be a cost. Errors that remain
        // are found by `validate_types`.
        if (!t || !*t) continue;
        ValueType& type = attr_types[set->slot];
        // Once an attribute has a target it keeps it. A second assignment of the same resource is
        // fine and one of another resource ends inference.
        if (const auto* c = std::get_if<ValueType::Cost>(&type)) {
          if (c->target == **t) continue;
          return base::fail(
              base::fmt("`{}` is assigned costs of different resources", attrs[set->slot]));
        }
        // Replaces a size as well as a value. No cost type is ever taken back, so each pass that
        // changes something settles at least one more attribute.
        type = ValueType::Cost{**t};
        changed = true;
      }
    if (!changed) return {};
  }
  return base::fail("cost type inference did not converge");
}

Program::Check Program::costs_are_initialized() const {
  // Only a read of an attribute of cost type can fail: a program without one
  // (most have none) passes without its statements being walked again.
  if (std::none_of(attr_types.begin(), attr_types.end(),
                   [](const ValueType& t) { return std::holds_alternative<ValueType::Cost>(t); }))
    return {};
  using After = Walk::After;
  Assigned assigned(attr_types.size());
  // Shared by the three roots, so a block is walked at most once in the whole check.
  std::vector<char> walked(blocks.size());
  std::vector<Walk> work;
  std::vector<const CRef*> refs;

  // A read of a cost attribute that some path has not assigned yet.
  auto read = [&](const CExpr& e, StmtPos at) -> Check {
    // Looks for the first attribute of cost type whose flag is down. Sizes and values are never
    // reported, whether assigned or not.
    const CExpr* hit = find(e, [&](const CExpr& n) {
      const auto* a = std::get_if<CExpr::Attr>(&n);
      return a && attr_cost(*this, a->slot) && !assigned[a->slot];
    });
    if (!hit) return {};
    const std::string_view name = name_at(attrs, std::get<CExpr::Attr>(*hit).slot);
    return invalid(base::fmt("cost `{}` is read before every path converts and assigns it", name), at,
                   std::nullopt, std::string(name));
  };
  // Walks `block` next, from the flags as they stand; a block out of the
  // table, or one walked before (only a cycle of blocks that nothing else
  // reaches gets there), adds nothing.
  auto open = [&](std::size_t block) {
    if (block < blocks.size() && !walked[block])
      walked[block] = 1;
    else
      block = blocks.size();
    // Records where the trail stands now, so that the parent can later tell what this block raised
    // from what was there before.
    work.push_back(Walk{block, 0, assigned.mark(), After::Undo, {}});
  };

  // The three roots share their flags: what `init` assigns counts in the
  // others.
  for (std::size_t root : {init, turn, session}) {
    open(root);
    while (true) {
      // `w` points into `work`, and `open` may move the entries. Each case below therefore sets
      // `w.after` before it calls `open` and then goes straight to the next round without touching
      // `w` again.
      Walk& w = work.back();
      const std::size_t size = w.block < blocks.size() ? blocks[w.block].size() : 0;
      if (w.next >= size) {
        // Copied out because popping destroys the entry.
        const std::size_t begun = w.mark;
        work.pop_back();
        // A root has no parent to lower its flags, which is how they carry over to the next root.
        if (work.empty()) break;
        Walk& parent = work.back();
        const CStmt& opener = blocks[parent.block][parent.next];
        const StmtPos at{parent.block, parent.next};
        switch (parent.after) {
          case After::Keep: {
            // The lease's duration is read after the body, so it may use a cost that the body
            // assigned. The hold's other expressions are read before the body.
            const auto& hold = std::get<CStmt::Hold>(opener);
            if (hold.lease)
              if (Check c = read(hold.lease->duration, at); !c) return c;
            break;
          }
          case After::Then: {
            // The else-arm is walked from the flags as they were before the
            // branch.
            parent.then_raised = assigned.take(begun);
            // Set before `open`, which may move `parent`. `parent.next` is not advanced yet, as
            // the branch is still the opener of its else-arm.
            parent.after = After::Else;
            open(std::get<CStmt::Branch>(opener).else_block);
            continue;
          }
          case After::Else:
            // Assigned after the branch only when both ways assigned it.
            assigned.meet(begun, parent.then_raised);
            parent.then_raised.clear();
            break;
          case After::Undo:
            assigned.undo(begun);
            break;
        }
        // The opening statement is finished only now, with its children walked and the flags
        // settled.
        ++parent.next;
        continue;
      }

      const CStmt& st = blocks[w.block][w.next];
      const StmtPos at{w.block, w.next};
      // Indexes are read ahead of the statement's own expressions and before any body it opens, so
      // they see the flags as they were when the statement began.
      types::references(st, refs);
      for (const CRef* r : refs)
        if (r->index)
          if (Check c = read(*r->index, at); !c) return c;
      // A null pointer stands for an optional expression that is absent. The given order decides
      // which unassigned cost is reported first.
      auto reads = [&](std::initializer_list<const CExpr*> es) -> Check {
        for (const CExpr* e : es)
          if (e)
            if (Check c = read(*e, at); !c) return c;
        return {};
      };

      switch (kind(st)) {
        case StmtKind::Set: {
          const auto& set = std::get<CStmt::Set>(st);
          if (Check c = reads({&set.value}); !c) return c;
          // Raised only after the value has been read, so a first assignment such as `x = x +
          // cost(p, 1)` fails on its own read of `x`. Slots of other types are raised too, which
          // does no harm because they are never asked about.
          assigned.raise(set.slot);
          break;
        }
        case StmtKind::Observe:
          if (Check c = reads({&std::get<CStmt::Observe>(st).value}); !c) return c;
          break;
        case StmtKind::Grow:
          if (Check c = reads({&std::get<CStmt::Grow>(st).amount}); !c) return c;
          break;
        case StmtKind::Shrink:
          if (Check c = reads({&std::get<CStmt::Shrink>(st).amount}); !c) return c;
          break;
        case StmtKind::Load:
          if (Check c = reads({&std::get<CStmt::Load>(st).amount}); !c) return c;
          break;
        case StmtKind::Hold: {
          const auto& h = std::get<CStmt::Hold>(st);
          for (const Taking& t : h.pools)
            if (Check c = reads({&t.units, t.reserve ? &*t.reserve : nullptr}); !c) return c;
          if (h.prefix)
            for (const Segment& seg : *h.prefix)
              if (Check c = reads({&seg.key, &seg.length}); !c) return c;
          if (Check c = reads({h.reuse ? &*h.reuse : nullptr, h.cache ? &*h.cache : nullptr}); !c)
            return c;
          // The body shares the hold's flags: what it assigns stays assigned.
          w.after = After::Keep;
          open(h.body);
          continue;
        }
        case StmtKind::Run: {
          const auto& r = std::get<CStmt::Run>(st);
          if (Check c = reads({&r.work, r.latency ? &*r.latency : nullptr}); !c) return c;
          break;
        }
        case StmtKind::Branch: {
          const auto& b = std::get<CStmt::Branch>(st);
          if (Check c = reads({&b.guard}); !c) return c;
          w.after = After::Then;
          open(b.then_block);
          continue;
        }
        case StmtKind::Loop:
          // What the body assigns does not count after the loop, nor after a fork or a while.
          // Inside the body it counts from the assignment on.
          w.after = After::Undo;
          open(std::get<CStmt::Loop>(st).body);
          continue;
        case StmtKind::Fork:
          w.after = After::Undo;
          open(std::get<CStmt::Fork>(st).body);
          continue;
        case StmtKind::While: {
          const auto& wh = std::get<CStmt::While>(st);
          // The guard is read once, before the body, so a cost that only the body assigns cannot
          // be used in it.
          if (Check c = reads({&wh.guard}); !c) return c;
          w.after = After::Undo;
          open(wh.body);
          continue;
        }
        case StmtKind::Choose: {
          // The chosen attribute is not raised, because the type checks refuse a choose whose
          // target has a cost type.
          const auto& ch = std::get<CStmt::Choose>(st);
          if (Check c = reads({&ch.count}); !c) return c;
          for (const CExpr& k : ch.key)
            if (Check c = reads({&k}); !c) return c;
          break;
        }
        case StmtKind::Turn:
        case StmtKind::Drop:
        case StmtKind::Release:
        case StmtKind::End:
        case StmtKind::Join:
        case StmtKind::Request:
          // Apart from the resource indexes read above, these kinds have no expression to read
          // here, and they assign no cost.
          break;
      }
      ++w.next;
    }
  }
  return {};
}

}  // namespace ir
