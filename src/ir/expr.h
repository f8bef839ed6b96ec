// The IR's expressions: cost targets, expression trees, references to members
// of pool and stage arrays, call arguments and attribute types.
//
// A tagged union is a struct derived from `std::variant`, its alternatives in
// the IR's kind order (static assertions below keep it so); the alternatives
// are reached by their IR names (`CExpr::Num`, `CostTarget::Pool`). Equality
// is structural and follows IEEE for numbers: 0 equals -0, NaN equals nothing.
#pragma once

#include <compare>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/node_pool.h"
#include "ir/box.h"
#include "ir/vocab.h"

namespace ir {

// The index of alternative T in variant V, for the kind-order assertions.
template <class V, class T, std::size_t I = 0>
consteval std::size_t alternative_index() {
  if constexpr (I >= std::variant_size_v<V>)
    return I;
  else if constexpr (std::is_same_v<std::variant_alternative_t<I, V>, T>)
    return I;
  else
    return alternative_index<V, T, I + 1>();
}

struct CostTarget;
struct CExpr;
struct CArg;

// A list of the IR's whose block, when it fits a slot of the node pool, is
// one: a program's lists of expressions and of call arguments mostly hold one
// element, and reading or freeing such a list then spares the general
// allocator.
template <class T>
using List = std::vector<T, node_pool::Allocator<T, node_pool::Arena::ir>>;
using Exprs = List<CExpr>;
using Args = List<CArg>;

namespace cost_target {
struct Joint {
  std::vector<CostTarget> members;
  bool operator==(const Joint&) const = default;
};
struct Pool {
  std::size_t base = 0;
  std::size_t count = 0;
  bool operator==(const Pool&) const = default;
};
struct Stage {
  std::size_t base = 0;
  std::size_t count = 0;
  bool operator==(const Stage&) const = default;
};
}  // namespace cost_target

// The resources a cost is priced on. Kept in normal form (see `joint`): the
// members of a `Joint` are distinct, sorted, not themselves `Joint`, and at
// least two.
struct CostTarget : std::variant<cost_target::Joint, cost_target::Pool, cost_target::Stage> {
  using Base = std::variant<cost_target::Joint, cost_target::Pool, cost_target::Stage>;
  using Joint = cost_target::Joint;
  using Pool = cost_target::Pool;
  using Stage = cost_target::Stage;
  using Base::Base;

  bool operator==(const CostTarget&) const = default;
  // The total order: `Joint` before `Pool` before `Stage`; a pool or stage by
  // `base`, then `count`; joints member by member, a prefix first.
  friend std::strong_ordering operator<=>(const CostTarget& a, const CostTarget& b);
};

// The normal form of a list of targets: sorted (stably), repeats removed, a
// single member bare, otherwise `Joint`. Joint members are not flattened.
CostTarget joint(std::vector<CostTarget> targets);

namespace cexpr {
struct Cost {
  CostTarget target;
  Box<CExpr> inner;
  bool operator==(const Cost&) const = default;
};
struct Num {
  double value = 0;
  bool operator==(const Num&) const = default;
};
struct Attr {
  std::size_t slot = 0;
  bool operator==(const Attr&) const = default;
};
struct Ctx {
  CtxVar var = CtxVar::Now;
  bool operator==(const Ctx&) const = default;
};
struct Sample {
  DistKind dist = DistKind::Exp;
  Exprs params;
  bool operator==(const Sample&) const = default;
};
struct Call {
  Fun fun = Fun::Min;
  Args args;
  bool operator==(const Call&) const = default;
};
struct Unary {
  UnOp op = UnOp::Neg;
  Box<CExpr> operand;
  bool operator==(const Unary&) const = default;
};
struct Binary {
  BinOp op = BinOp::Add;
  Box<CExpr> left;
  Box<CExpr> right;
  bool operator==(const Binary&) const = default;
};
struct Cond {
  Box<CExpr> test;
  Box<CExpr> then;
  Box<CExpr> otherwise;
  bool operator==(const Cond&) const = default;
};
struct Agg {
  ir::Agg agg = ir::Agg::Total;
  std::size_t observation = 0;
  bool operator==(const Agg&) const = default;
};
struct Reg {
  std::size_t reg = 0;
  bool operator==(const Reg&) const = default;
};
}  // namespace cexpr

// One expression node; it owns its operands. A default expression is the
// number 0. The special members are defined below `CArg`: a call holds its
// arguments, and `CArg` holds expressions, so they need `CArg` complete.
struct CExpr : std::variant<cexpr::Cost, cexpr::Num, cexpr::Attr, cexpr::Ctx, cexpr::Sample,
                            cexpr::Call, cexpr::Unary, cexpr::Binary, cexpr::Cond, cexpr::Agg,
                            cexpr::Reg> {
  using Base = std::variant<cexpr::Cost, cexpr::Num, cexpr::Attr, cexpr::Ctx, cexpr::Sample,
                            cexpr::Call, cexpr::Unary, cexpr::Binary, cexpr::Cond, cexpr::Agg,
                            cexpr::Reg>;
  using Cost = cexpr::Cost;
  using Num = cexpr::Num;
  using Attr = cexpr::Attr;
  using Ctx = cexpr::Ctx;
  using Sample = cexpr::Sample;
  using Call = cexpr::Call;
  using Unary = cexpr::Unary;
  using Binary = cexpr::Binary;
  using Cond = cexpr::Cond;
  using Agg = cexpr::Agg;
  using Reg = cexpr::Reg;
  using Base::Base;
  CExpr();
  CExpr(const CExpr&);
  CExpr(CExpr&&) noexcept;
  CExpr& operator=(const CExpr&);
  CExpr& operator=(CExpr&&) noexcept;
  ~CExpr();
  // A boxed node comes from the node pool (`node_pool.h`): a compile boxes
  // a node for every operand it lowers, and a program read from JSON one for
  // every operand it reads.
  static void* operator new(std::size_t size) { return node_pool::take(size, node_pool::Arena::ir); }
  static void operator delete(void* node, std::size_t size) noexcept {
    node_pool::give(node, size, node_pool::Arena::ir);
  }

  bool operator==(const CExpr&) const = default;
};

// A reference to one member of an array of pools or stages: `base` plus the
// value of `index`, or the member at `base` without one.
struct CRef {
  std::size_t base = 0;
  std::size_t count = 0;
  OptionalBox<CExpr> index;
  bool operator==(const CRef&) const = default;
};

namespace carg {
struct Expr {
  CExpr expr;
  bool operator==(const Expr&) const = default;
};
struct Pool {
  CRef ref;
  bool operator==(const Pool&) const = default;
};
struct Stage {
  CRef ref;
  bool operator==(const Stage&) const = default;
};
}  // namespace carg

// One argument of a built-in call.
struct CArg : std::variant<carg::Expr, carg::Pool, carg::Stage> {
  using Base = std::variant<carg::Expr, carg::Pool, carg::Stage>;
  using Expr = carg::Expr;
  using Pool = carg::Pool;
  using Stage = carg::Stage;
  using Base::Base;

  bool operator==(const CArg&) const = default;
};

inline CExpr::CExpr() : Base(std::in_place_type<Num>) {}
inline CExpr::CExpr(const CExpr&) = default;
inline CExpr::CExpr(CExpr&&) noexcept = default;
inline CExpr& CExpr::operator=(const CExpr&) = default;
inline CExpr& CExpr::operator=(CExpr&&) noexcept = default;
inline CExpr::~CExpr() = default;
// Every node fits a slot of the node pool.
static_assert(sizeof(CExpr) <= node_pool::kSlot);
// What the moves above promise.
static_assert(std::is_nothrow_move_constructible_v<CExpr::Base> &&
              std::is_nothrow_move_assignable_v<CExpr::Base>);

namespace value_type {
struct Size {
  bool operator==(const Size&) const = default;
};
struct Value {
  bool operator==(const Value&) const = default;
};
struct Cost {
  CostTarget target;
  bool operator==(const Cost&) const = default;
};
}  // namespace value_type

// The type of a session attribute.
struct ValueType : std::variant<value_type::Size, value_type::Value, value_type::Cost> {
  using Base = std::variant<value_type::Size, value_type::Value, value_type::Cost>;
  using Size = value_type::Size;
  using Value = value_type::Value;
  using Cost = value_type::Cost;
  using Base::Base;

  bool operator==(const ValueType&) const = default;
};

// The first node of `e`, in pre-order, for which `pred` holds, or null. A node
// is tested before its children, children left to right: a cost's inner
// expression (never its target), a sample's parameters, a call's arguments (an
// expression argument, or a pool or stage argument's index expression), a
// unary operand, left then right, test then then-branch then else-branch.
template <class Pred>
const CExpr* find(const CExpr& e, Pred&& pred);

namespace detail {
template <class Pred>
const CExpr* find_in(const CExpr& e, Pred& pred) {
  if (pred(e)) return &e;
  return std::visit(
      [&](const auto& n) -> const CExpr* {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, CExpr::Cost>) {
          return find_in(*n.inner, pred);
        } else if constexpr (std::is_same_v<T, CExpr::Sample>) {
          for (const CExpr& p : n.params)
            if (const CExpr* hit = find_in(p, pred)) return hit;
          return nullptr;
        } else if constexpr (std::is_same_v<T, CExpr::Call>) {
          for (const CArg& a : n.args) {
            const CExpr* child = nullptr;
            if (const auto* x = std::get_if<CArg::Expr>(&a))
              child = &x->expr;
            else if (const auto* p = std::get_if<CArg::Pool>(&a))
              child = p->ref.index ? &*p->ref.index : nullptr;
            else if (const auto* s = std::get_if<CArg::Stage>(&a))
              child = s->ref.index ? &*s->ref.index : nullptr;
            if (child)
              if (const CExpr* hit = find_in(*child, pred)) return hit;
          }
          return nullptr;
        } else if constexpr (std::is_same_v<T, CExpr::Unary>) {
          return find_in(*n.operand, pred);
        } else if constexpr (std::is_same_v<T, CExpr::Binary>) {
          if (const CExpr* hit = find_in(*n.left, pred)) return hit;
          return find_in(*n.right, pred);
        } else if constexpr (std::is_same_v<T, CExpr::Cond>) {
          if (const CExpr* hit = find_in(*n.test, pred)) return hit;
          if (const CExpr* hit = find_in(*n.then, pred)) return hit;
          return find_in(*n.otherwise, pred);
        } else {
          return nullptr;  // Num, Attr, Ctx, Agg, Reg: leaves
        }
      },
      static_cast<const CExpr::Base&>(e));
}
}  // namespace detail

template <class Pred>
const CExpr* find(const CExpr& e, Pred&& pred) {
  return detail::find_in(e, pred);
}

static_assert(alternative_index<CostTarget::Base, CostTarget::Joint>() == 0);
static_assert(alternative_index<CostTarget::Base, CostTarget::Pool>() == 1);
static_assert(alternative_index<CostTarget::Base, CostTarget::Stage>() == 2);

static_assert(std::variant_size_v<CExpr::Base> == 11);
static_assert(alternative_index<CExpr::Base, CExpr::Cost>() == 0);
static_assert(alternative_index<CExpr::Base, CExpr::Num>() == 1);
static_assert(alternative_index<CExpr::Base, CExpr::Attr>() == 2);
static_assert(alternative_index<CExpr::Base, CExpr::Ctx>() == 3);
static_assert(alternative_index<CExpr::Base, CExpr::Sample>() == 4);
static_assert(alternative_index<CExpr::Base, CExpr::Call>() == 5);
static_assert(alternative_index<CExpr::Base, CExpr::Unary>() == 6);
static_assert(alternative_index<CExpr::Base, CExpr::Binary>() == 7);
static_assert(alternative_index<CExpr::Base, CExpr::Cond>() == 8);
static_assert(alternative_index<CExpr::Base, CExpr::Agg>() == 9);
static_assert(alternative_index<CExpr::Base, CExpr::Reg>() == 10);

static_assert(alternative_index<CArg::Base, CArg::Expr>() == 0);
static_assert(alternative_index<CArg::Base, CArg::Pool>() == 1);
static_assert(alternative_index<CArg::Base, CArg::Stage>() == 2);

static_assert(alternative_index<ValueType::Base, ValueType::Size>() == 0);
static_assert(alternative_index<ValueType::Base, ValueType::Value>() == 1);
static_assert(alternative_index<ValueType::Base, ValueType::Cost>() == 2);

}  // namespace ir
