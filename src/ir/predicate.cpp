/*
 * Answers yes-or-no questions about an expression by giving `find` a test for one node and asking
 * whether some node passes. The walk is left to `find`, so each test judges only the node it is
 * handed.
 */
#include "ir/predicate.h"

#include "ir/program.h"

namespace ir {

// Relies on the order of `Fun`: `Queue` comes first among the state functions, and whatever
// follows it counts as one too, which `moves` depends on.
bool is_state_fun(Fun f) { return f >= Fun::Queue; }

namespace {

template <class Pred>
bool any(const CExpr& e, Pred pred) {
  return find(e, pred) != nullptr;
}

bool reads_ctx(const CExpr& e, CtxVar var) {
  const auto* c = std::get_if<CExpr::Ctx>(&e);
  return c && c->var == var;
}

}  // namespace

bool draws(const CExpr& e) {
  return any(e, [](const CExpr& n) { return std::holds_alternative<CExpr::Sample>(n); });
}

bool moves(const CExpr& e) {
  return any(e, [](const CExpr& n) {
    if (std::holds_alternative<CExpr::Sample>(n) || std::holds_alternative<CExpr::Reg>(n))
      return true;
    // The exceptions are listed, so a context variable added later counts as moving until it is
    // named here.
    if (const auto* c = std::get_if<CExpr::Ctx>(&n))
      return c->var != CtxVar::Input && c->var != CtxVar::Output && c->var != CtxVar::Known;
    if (const auto* call = std::get_if<CExpr::Call>(&n)) return is_state_fun(call->fun);
    return false;
  });
}

bool reads_clock(const CExpr& e) {
  return any(e, [](const CExpr& n) {
    if (reads_ctx(n, CtxVar::Now)) return true;
    const auto* call = std::get_if<CExpr::Call>(&n);
    return call && call->fun == Fun::Work;
  });
}

// Looks for one impure node and negates the answer.
bool arrival_expr_is_pure(const CExpr& e) {
  return !any(e, [](const CExpr& n) {
    if (std::holds_alternative<CExpr::Attr>(n) || std::holds_alternative<CExpr::Ctx>(n))
      return true;
    const auto* call = std::get_if<CExpr::Call>(&n);
    if (!call) return false;
    // Pool and stage arguments are not expressions, so the call holding them must inspect its own
    // argument list.
    for (const CArg& a : call->args)
      if (!std::holds_alternative<CArg::Expr>(a)) return true;
    return false;
  });
}

bool reads_attr(const CExpr& e, std::size_t slot) {
  return any(e, [slot](const CExpr& n) {
    const auto* a = std::get_if<CExpr::Attr>(&n);
    return a && a->slot == slot;
  });
}

bool reads_cached_or_computed(const CExpr& e, const Program& p) {
  return any(e, [&p](const CExpr& n) {
    const auto* a = std::get_if<CExpr::Attr>(&n);
    return a && (a->slot == p.slot_cached || a->slot == p.slot_computed);
  });
}

bool reads_hit_or_loaded(const CExpr& e) {
  return any(e, [](const CExpr& n) {
    return reads_ctx(n, CtxVar::Hit) || reads_ctx(n, CtxVar::Loaded);
  });
}

bool reads_loaded(const CExpr& e) {
  return any(e, [](const CExpr& n) { return reads_ctx(n, CtxVar::Loaded); });
}

}  // namespace ir
