#include "ir/program.h"

namespace ir {

Preempt lifo() {
  std::vector<CExpr> keys;
  keys.emplace_back(CExpr::Unary{UnOp::Neg, CExpr{CExpr::Ctx{CtxVar::Admission}}});
  return Preempt::By{std::move(keys), false};
}

bool is_lifo(const Preempt& p) { return p == lifo(); }

std::string_view word(const CStageKind& kind) {
  if (std::holds_alternative<CStageKind::Fifo>(kind)) return "fifo";
  if (const auto* ps = std::get_if<CStageKind::Ps>(&kind)) {
    const auto* ctx = std::get_if<CExpr::Ctx>(&ps->capacity);
    return ctx && ctx->var == CtxVar::N ? "delay" : "ps";
  }
  return "step";
}

}  // namespace ir
