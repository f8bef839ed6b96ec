/*
 * Turns expression trees into JSON and back, driven by constexpr tables that give each
 * alternative's name and payload shape. A tree writer takes the name at the value's own `index()`
 * and lets `std::visit` put out the payload; a reader matches the name against the same table and
 * passes its position to a `read_payload` overload, which emplaces that alternative and reads into
 * it. Table order is therefore a contract with the enumerations and the variants. Nested values go
 * through the `read` and `write` overloads again, so the recursion carries no state besides the
 * reader or writer.
 */
#include "ir/json_expr.h"

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <variant>

#include "ir/json_unit.h"

namespace ir {

namespace {

using json::Form;
using json::Presence;

// ---- Variant names, in the enumerations' order

constexpr json::Variant kBinOpVariants[] = {
    {"Add"}, {"Sub"}, {"Mul"}, {"Div"}, {"Pow"}, {"Lt"}, {"Le"},
    {"Gt"},  {"Ge"},  {"Eq"},  {"Ne"},  {"And"}, {"Or"},
};
constexpr json::Enum kBinOp{"BinOp", kBinOpVariants};

constexpr json::Variant kUnOpVariants[] = {{"Neg"}, {"Not"}};
constexpr json::Enum kUnOp{"UnOp", kUnOpVariants};

constexpr json::Variant kCtxVarVariants[] = {
    {"Now"},       {"Waited"},    {"Size"},     {"Age"},      {"Last"},     {"Queued"},
    {"N"},         {"Ntok"},      {"Ndec"},     {"Npre"},     {"Nres"},     {"Kvb"},
    {"Kvp"},       {"Attn"},      {"Decoding"}, {"Admission"}, {"Remaining"}, {"Position"},
    {"Admitted"},  {"Preempted"}, {"Demand"},   {"Served"},   {"Arrived"},  {"Input"},
    {"Output"},    {"Known"},     {"Hit"},      {"Finished"}, {"Loaded"},   {"Requeued"},
};
constexpr json::Enum kCtxVar{"CtxVar", kCtxVarVariants};

// A name has to be unique only within its own table, since each read names the table it searches:
// "Exp" stands here and among the distributions, "Queued" here and among the context variables.
constexpr json::Variant kFunVariants[] = {
    {"Min"},  {"Max"},      {"Abs"},       {"Floor"},     {"Ceil"},   {"Sqrt"},
    {"Exp"},  {"Ln"},       {"Queue"},     {"Busy"},      {"Work"},   {"Used"},
    {"Free"}, {"CachedIn"}, {"Allocated"}, {"Holders"},   {"Queued"}, {"Price"},
    {"BudgetLeft"}, {"EstLambda"}, {"EstRho"}, {"EstWait"},
};
constexpr json::Enum kFun{"Fun", kFunVariants};

constexpr json::Variant kAggVariants[] = {
    {"Total"}, {"Count"}, {"Largest"}, {"Smallest"}, {"PrefixTotal"},
};
constexpr json::Enum kAgg{"Agg", kAggVariants};

constexpr json::Variant kDistKindVariants[] = {
    {"Exp"}, {"Det"}, {"Uniform"}, {"Erlang"}, {"H2"}, {"Bernoulli"},
};
constexpr json::Enum kDistKind{"DistKind", kDistKindVariants};

// These compare lengths only. A missing or extra name stops the build, but two names swapped in a
// table still compile and would change what the text means.
static_assert(std::size(kBinOpVariants) == enum_size<BinOp>);
static_assert(std::size(kUnOpVariants) == enum_size<UnOp>);
static_assert(std::size(kCtxVarVariants) == enum_size<CtxVar>);
static_assert(std::size(kFunVariants) == enum_size<Fun>);
static_assert(std::size(kAggVariants) == enum_size<Agg>);
static_assert(std::size(kDistKindVariants) == enum_size<DistKind>);

// ---- Shapes of the trees

constexpr json::Field kBaseCount[] = {{"base"}, {"count"}};

// `Joint` puts its members straight in as the payload, while the other two share one object shape,
// as in {"Pool": {"base": 2, "count": 3}}.
constexpr json::Variant kCostTargetVariants[] = {
    {"Joint", Form::Newtype},
    {"Pool", Form::Struct, 0, kBaseCount},
    {"Stage", Form::Struct, 0, kBaseCount},
};
constexpr json::Enum kCostTarget{"CostTarget", kCostTargetVariants};

// The number after `Form::Tuple` is the length of the payload array. It has to agree with what the
// writer puts between `begin_array` and `end_array` and with the positions `read_payload` tells
// apart: `Binary` has 3, for the operator, left and right.
constexpr json::Variant kExprVariants[] = {
    {"Cost", Form::Tuple, 2},   {"Num", Form::Newtype},     {"Attr", Form::Newtype},
    {"Ctx", Form::Newtype},     {"Sample", Form::Tuple, 2}, {"Call", Form::Tuple, 2},
    {"Unary", Form::Tuple, 2},  {"Binary", Form::Tuple, 3}, {"Cond", Form::Tuple, 3},
    {"Agg", Form::Tuple, 2},    {"Reg", Form::Newtype},
};
constexpr json::Enum kExpr{"CExpr", kExprVariants};

// The writer puts "index" out every time, as null when there is none, so the key is not left off
// as an omittable one is.
constexpr json::Field kRefFields[] = {{"base"}, {"count"}, {"index", Presence::Optional}};
constexpr json::Record kRef{"CRef", kRefFields};

constexpr json::Variant kArgVariants[] = {
    {"Expr", Form::Newtype}, {"Pool", Form::Newtype}, {"Stage", Form::Newtype},
};
constexpr json::Enum kArg{"CArg", kArgVariants};

// A new alternative needs more than a table entry to satisfy these: the `read_payload` switches
// send their last position to `default`, so an added one without a case of its own would be read
// as the old last alternative.
static_assert(std::size(kCostTargetVariants) == std::variant_size_v<CostTarget::Base>);
static_assert(std::size(kExprVariants) == std::variant_size_v<CExpr::Base>);
static_assert(std::size(kArgVariants) == std::variant_size_v<CArg::Base>);

// The members of a `Pool` or `Stage` target.
template <class T>
void write_base_count(json::Writer& w, const T& t) {
  // The keys are those of `kBaseCount`, which the reader matches; the two have to change together.
  w.begin_object();
  w.key("base");
  w.u64(t.base);
  w.key("count");
  w.u64(t.count);
  w.end_object();
}

template <class T>
json::Step read_base_count(json::Reader& r, const json::Tag& tag, T& t) {
  // `i` is the field's place in `kBaseCount`, so 0 is "base" and the other is "count".
  return r.struct_variant(tag, [&](std::size_t i) { return r.usize(i == 0 ? t.base : t.count); });
}

// `emplace` drops whatever `out` held and builds the chosen alternative with default members,
// which the nested read then fills in place.
json::Step read_payload(json::Reader& r, const json::Tag& tag, CostTarget& out) {
  switch (tag.index) {
    case 0: return read(r, out.emplace<CostTarget::Joint>().members);
    case 1: return read_base_count(r, tag, out.emplace<CostTarget::Pool>());
    default: return read_base_count(r, tag, out.emplace<CostTarget::Stage>());
  }
}

json::Step read_payload(json::Reader& r, const json::Tag& tag, CExpr& out) {
  switch (tag.index) {
    case 0: {
      // The child is dereferenced right after `emplace`, so this relies on a default-made `Cost`
      // already owning a node to read into. `Unary`, `Binary` and `Cond` rely on the same for
      // their children.
      auto& n = out.emplace<CExpr::Cost>();
      return r.tuple_variant(tag, [&](std::size_t i) {
        return i == 0 ? read(r, n.target) : read(r, *n.inner);
      });
    }
    case 1: return r.real(out.emplace<CExpr::Num>().value);
    case 2: return r.usize(out.emplace<CExpr::Attr>().slot);
    case 3: return read(r, out.emplace<CExpr::Ctx>().var);
    case 4: {
      auto& n = out.emplace<CExpr::Sample>();
      return r.tuple_variant(tag, [&](std::size_t i) {
        return i == 0 ? read(r, n.dist) : read(r, n.params);
      });
    }
    case 5: {
      auto& n = out.emplace<CExpr::Call>();
      return r.tuple_variant(tag, [&](std::size_t i) {
        return i == 0 ? read(r, n.fun) : read(r, n.args);
      });
    }
    case 6: {
      auto& n = out.emplace<CExpr::Unary>();
      return r.tuple_variant(tag, [&](std::size_t i) {
        return i == 0 ? read(r, n.op) : read(r, *n.operand);
      });
    }
    case 7: {
      auto& n = out.emplace<CExpr::Binary>();
      return r.tuple_variant(tag, [&](std::size_t i) {
        // For ["Add", {"Attr": 0}, {"Reg": 1}], position 0 fills the operator, 1 the left operand
        // and 2 the right, in the order the writer puts them out.
        return i == 0 ? read(r, n.op) : read(r, i == 1 ? *n.left : *n.right);
      });
    }
    case 8: {
      auto& n = out.emplace<CExpr::Cond>();
      return r.tuple_variant(tag, [&](std::size_t i) {
        // The positions are test, then, otherwise. Both branches are read in full, since nothing
        // is evaluated here.
        return read(r, i == 0 ? *n.test : i == 1 ? *n.then : *n.otherwise);
      });
    }
    case 9: {
      auto& n = out.emplace<CExpr::Agg>();
      return r.tuple_variant(tag, [&](std::size_t i) {
        // The observation is a plain number, not a nested expression, and its range is not checked
        // here.
        return i == 0 ? read(r, n.agg) : r.usize(n.observation);
      });
    }
    default: return r.usize(out.emplace<CExpr::Reg>().reg);
  }
}

// `Pool` and `Stage` arguments both carry a `CRef` of the same shape, so the variant name alone
// tells them apart in the text.
json::Step read_payload(json::Reader& r, const json::Tag& tag, CArg& out) {
  switch (tag.index) {
    case 0: return read(r, out.emplace<CArg::Expr>().expr);
    case 1: return read(r, out.emplace<CArg::Pool>().ref);
    default: return read(r, out.emplace<CArg::Stage>().ref);
  }
}

// An enumeration with payloads: the variant, its payload, the closing brace.
template <class T>
json::Step read_variant(json::Reader& r, const json::Enum& type, T& out) {
  // The type of `out` selects the `read_payload` overload, so `type` has to be the table that
  // belongs to that same type; nothing here ties the two together.
  return r.variant(type, [&](const json::Tag& tag) { return read_payload(r, tag, out); });
}

}  // namespace

// ---- Enumerations

void write(json::Writer& w, BinOp op) { write_unit(w, kBinOp, op); }
void write(json::Writer& w, UnOp op) { write_unit(w, kUnOp, op); }
void write(json::Writer& w, CtxVar var) { write_unit(w, kCtxVar, var); }
void write(json::Writer& w, Fun fun) { write_unit(w, kFun, fun); }
void write(json::Writer& w, Agg agg) { write_unit(w, kAgg, agg); }
void write(json::Writer& w, DistKind kind) { write_unit(w, kDistKind, kind); }

json::Step read(json::Reader& r, BinOp& out) { return read_unit(r, kBinOp, out); }
json::Step read(json::Reader& r, UnOp& out) { return read_unit(r, kUnOp, out); }
json::Step read(json::Reader& r, CtxVar& out) { return read_unit(r, kCtxVar, out); }
json::Step read(json::Reader& r, Fun& out) { return read_unit(r, kFun, out); }
json::Step read(json::Reader& r, Agg& out) { return read_unit(r, kAgg, out); }
json::Step read(json::Reader& r, DistKind& out) { return read_unit(r, kDistKind, out); }

// ---- Trees

void write(json::Writer& w, const CostTarget& t) {
  // The name comes from the alternative's position, which is why the table has to follow the
  // variant's own order.
  w.begin_variant(kCostTargetVariants[t.index()].name);
  // The cast hands `std::visit` the `std::variant` that `CostTarget` derives from. The expression
  // and argument writers do likewise.
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, CostTarget::Joint>)
          write(w, n.members);
        else
          write_base_count(w, n);
      },
      static_cast<const CostTarget::Base&>(t));
  w.end_variant();
}

void write(json::Writer& w, const CExpr& e) {
  w.begin_variant(kExprVariants[e.index()].name);
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        // The alternatives marked `Form::Newtype` in `kExprVariants` write one bare value and are
        // picked out first; the rest fall through to the shared array below.
        if constexpr (std::is_same_v<T, CExpr::Num>) {
          w.real(n.value);
        } else if constexpr (std::is_same_v<T, CExpr::Attr>) {
          w.u64(n.slot);
        } else if constexpr (std::is_same_v<T, CExpr::Ctx>) {
          write(w, n.var);
        } else if constexpr (std::is_same_v<T, CExpr::Reg>) {
          w.u64(n.reg);
        } else {
          // Opened once for all the tuple forms. A `Binary` comes out as {"Binary": ["Add", left,
          // right]}, each operand being a complete expression of its own.
          w.begin_array();
          if constexpr (std::is_same_v<T, CExpr::Cost>) {
            write(w, n.target);
            write(w, *n.inner);
          } else if constexpr (std::is_same_v<T, CExpr::Sample>) {
            write(w, n.dist);
            write(w, n.params);
          } else if constexpr (std::is_same_v<T, CExpr::Call>) {
            write(w, n.fun);
            write(w, n.args);
          } else if constexpr (std::is_same_v<T, CExpr::Unary>) {
            write(w, n.op);
            write(w, *n.operand);
          } else if constexpr (std::is_same_v<T, CExpr::Binary>) {
            write(w, n.op);
            write(w, *n.left);
            write(w, *n.right);
          } else if constexpr (std::is_same_v<T, CExpr::Cond>) {
            write(w, *n.test);
            write(w, *n.then);
            write(w, *n.otherwise);
          } else {
            // Makes the last branch exact: an alternative added to `CExpr` without a branch here
            // stops the build instead of being written as an `Agg`.
            static_assert(std::is_same_v<T, CExpr::Agg>);
            write(w, n.agg);
            w.u64(n.observation);
          }
          w.end_array();
        }
      },
      static_cast<const CExpr::Base&>(e));
  w.end_variant();
}

void write(json::Writer& w, const CRef& ref) {
  w.begin_object();
  w.key("base");
  w.u64(ref.base);
  w.key("count");
  w.u64(ref.count);
  w.key("index");
  // Goes through the overload for optional values, which writes null when there is no index.
  write(w, ref.index);
  w.end_object();
}

void write(json::Writer& w, const CArg& arg) {
  w.begin_variant(kArgVariants[arg.index()].name);
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, CArg::Expr>)
          write(w, n.expr);
        else
          write(w, n.ref);
      },
      static_cast<const CArg::Base&>(arg));
  w.end_variant();
}

// Nothing is cleared up front in these three: the `emplace` in `read_payload` replaces the old
// value once the variant is known.
json::Step read(json::Reader& r, CostTarget& out) { return read_variant(r, kCostTarget, out); }
json::Step read(json::Reader& r, CExpr& out) { return read_variant(r, kExpr, out); }
json::Step read(json::Reader& r, CArg& out) { return read_variant(r, kArg, out); }

json::Step read(json::Reader& r, CRef& out) {
  // Cleared first, so that a field the callback is not called for holds its default and not a
  // value left from an earlier use of `out`.
  out = CRef{};
  return r.record(kRef, [&](std::size_t i) -> json::Step {
    switch (i) {
      case 0: return r.usize(out.base);
      case 1: return r.usize(out.count);
      default: return read(r, out.index);
    }
  });
}

}  // namespace ir
