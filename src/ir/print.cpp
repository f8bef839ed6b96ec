// The expression printer: IR expressions back in the language's syntax.
#include <string>

#include "ir/number.h"
#include "ir/program.h"

namespace ir {

namespace {

// Binding strengths: a larger number binds tighter. A unary operand stands
// at 6, so "-a ^ 2" needs no parentheses and "x * (-2)" does.
constexpr int kUnaryOperand = 6;
// One above the 7 of `^` itself, so a power or a unary on the left of `^` gets parentheses: "(a ^
// b) ^ c", "(-a) ^ 2".
constexpr int kPowLeft = 8;

// Leaves 6 free for `kUnaryOperand`, between the products at 5 and `^` at 7.
int precedence(BinOp op) {
  switch (op) {
    case BinOp::Or:
      return 1;
    case BinOp::And:
      return 2;
    case BinOp::Lt:
    case BinOp::Le:
    case BinOp::Gt:
    case BinOp::Ge:
    case BinOp::Eq:
    case BinOp::Ne:
      return 3;
    case BinOp::Add:
    case BinOp::Sub:
      return 4;
    case BinOp::Mul:
    case BinOp::Div:
      return 5;
    case BinOp::Pow:
      return 7;
  }
  return 0;
}

}  // namespace

// Appends `e` to `out`, adding parentheses when it binds more loosely than `context`, the strength
// its surroundings require; 0 requires nothing. `naming` supplies the text of context variables
// and is passed down the recursion, except into the index of a pool or stage reference, which
// `show_ref` prints with `name`.
void Program::write_expr(std::string& out, const CExpr& e, int context, CtxNaming naming) const {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, CExpr::Num>) {
          // A negative constant starts with a minus sign but is no `Unary` node, so it is wrapped
          // from 6 upwards: "x * (-2)", "a ^ (-2)".
          bool wrap = context >= kUnaryOperand && n.value < 0;
          if (wrap) out.push_back('(');
          // Rounds to 12 significant digits, so the text is meant for reading and may not give
          // back the exact constant.
          out += show_num(n.value);
          if (wrap) out.push_back(')');
        } else if constexpr (std::is_same_v<T, CExpr::Attr>) {
          out += name_at(attrs, n.slot);
        } else if constexpr (std::is_same_v<T, CExpr::Ctx>) {
          out += naming(n.var);
        } else if constexpr (std::is_same_v<T, CExpr::Sample>) {
          out.push_back('~');
          out += name(n.dist);
          out.push_back('(');
          for (std::size_t i = 0; i < n.params.size(); ++i) {
            if (i) out += ", ";
            write_expr(out, n.params[i], 0, naming);
          }
          out.push_back(')');
        } else if constexpr (std::is_same_v<T, CExpr::Call>) {
          out += name(n.fun);
          out.push_back('(');
          for (std::size_t i = 0; i < n.args.size(); ++i) {
            if (i) out += ", ";
            const CArg& a = n.args[i];
            if (const auto* x = std::get_if<CArg::Expr>(&a))
              write_expr(out, x->expr, 0, naming);
            else if (const auto* p = std::get_if<CArg::Pool>(&a))
              out += show_pool_ref(p->ref);
            else
              out += show_stage_ref(std::get<CArg::Stage>(a).ref);
          }
          out.push_back(')');
        } else if constexpr (std::is_same_v<T, CExpr::Unary>) {
          // Strictly above 6, unlike the test for constants. Of the contexts passed in this
          // function only `kPowLeft` is, so "x * -a" and "a ^ -b" stay bare.
          bool wrap = context > kUnaryOperand;
          if (wrap) out.push_back('(');
          out += symbol(n.op);
          write_expr(out, *n.operand, kUnaryOperand, naming);
          if (wrap) out.push_back(')');
        } else if constexpr (std::is_same_v<T, CExpr::Binary>) {
          // Every operator groups to the left but `^`, which groups to the
          // right and lets a unary minus stand on its right.
          int p = precedence(n.op);
          bool pow = n.op == BinOp::Pow;
          bool wrap = p < context;
          if (wrap) out.push_back('(');
          // For `-`, the left side gets 4 and the right side 5, so (a - b) - c prints as "a - b -
          // c" while a - (b - c) keeps its parentheses. For `^`, the right side gets 6, so a ^ (b
          // ^ c) prints as "a ^ b ^ c".
          write_expr(out, *n.left, pow ? kPowLeft : p, naming);
          out.push_back(' ');
          out += symbol(n.op);
          out.push_back(' ');
          write_expr(out, *n.right, pow ? kUnaryOperand : p + 1, naming);
          if (wrap) out.push_back(')');
        } else if constexpr (std::is_same_v<T, CExpr::Cond>) {
          // A conditional binds loosest of all. Its test is printed at 1, which wraps a nested
          // conditional but not an `Or`; its two results are printed at 0, so a chain of
          // conditionals stays bare.
          bool wrap = context != 0;
          if (wrap) out.push_back('(');
          write_expr(out, *n.test, 1, naming);
          out += " ? ";
          write_expr(out, *n.then, 0, naming);
          out += " : ";
          write_expr(out, *n.otherwise, 0, naming);
          if (wrap) out.push_back(')');
        } else if constexpr (std::is_same_v<T, CExpr::Agg>) {
          out += name(n.agg);
          out.push_back('(');
          out += name_at(observes, n.observation);
          out.push_back(')');
        } else if constexpr (std::is_same_v<T, CExpr::Reg>) {
          out += name_at(registers, n.reg);
        } else {
          static_assert(std::is_same_v<T, CExpr::Cost>);
          out += "cost(";
          out += show_cost_target(n.target);
          out += ", ";
          write_expr(out, *n.inner, 0, naming);
          out.push_back(')');
        }
      },
      static_cast<const CExpr::Base&>(e));
}

std::string Program::show_expr(const CExpr& e) const {
  std::string out;
  write_expr(out, e, 0, name);
  return out;
}

namespace {

// The brackets already delimit the index, so it is printed at 0. An index may itself contain
// references, which brings `write_expr` back here.
template <class T>
std::string show_ref(const Program& p, const std::vector<T>& table, const CRef& r) {
  std::string out(name_at(table, r.base));
  if (r.index) {
    out.push_back('[');
    p.write_expr(out, *r.index, 0, name);
    out.push_back(']');
  }
  return out;
}

}  // namespace

std::string Program::show_pool_ref(const CRef& r) const { return show_ref(*this, pools, r); }
std::string Program::show_stage_ref(const CRef& r) const { return show_ref(*this, stages, r); }

std::string Program::show_guard(const CExpr& e) const {
  // Applies only when the draw is the whole guard: a Bernoulli draw with parameter 0.3 prints as
  // "w.p. 0.3", while one nested deeper keeps its "~" form. The size test also keeps `params[0]`
  // in range.
  if (const auto* s = std::get_if<CExpr::Sample>(&e);
      s && s->dist == DistKind::Bernoulli && s->params.size() == 1) {
    std::string out = "w.p. ";
    write_expr(out, s->params[0], 0, name);
    return out;
  }
  return show_expr(e);
}

std::string Program::show_cost_target(const CostTarget& t) const {
  if (const auto* p = std::get_if<CostTarget::Pool>(&t)) return std::string(name_at(pools, p->base));
  if (const auto* s = std::get_if<CostTarget::Stage>(&t))
    return std::string(name_at(stages, s->base));
  std::string out;
  // Members are joined by the same ", " that `write_expr` puts before the inner expression, so a
  // joint target of a and b around x prints as "cost(a, b, x)".
  const auto& members = std::get<CostTarget::Joint>(t).members;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) out += ", ";
    out += show_cost_target(members[i]);
  }
  return out;
}

}  // namespace ir
