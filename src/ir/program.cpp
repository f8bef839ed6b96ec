#include "ir/program.h"

#include <utility>

namespace ir {

Preempt lifo() {
  std::vector<CExpr> keys;
  keys.emplace_back(CExpr::Unary{UnOp::Neg, CExpr{CExpr::Ctx{CtxVar::Admission}}});
  return Preempt::By{std::move(keys), false};
}

bool is_lifo(const Preempt& p) { return p == lifo(); }

std::vector<const CIter*> preorder(const std::vector<CIter>& body) {
  std::vector<const CIter*> out;
  std::vector<std::pair<const std::vector<CIter>*, std::size_t>> work{{&body, 0}};
  while (!work.empty()) {
    auto& [list, next] = work.back();
    if (next == list->size()) {
      work.pop_back();
      continue;
    }
    const CIter& it = (*list)[next++];
    out.push_back(&it);
    if (const auto* branch = std::get_if<CIter::Branch>(&it)) {
      // The then-list is walked first: it goes on top.
      work.emplace_back(&branch->otherwise, 0);
      work.emplace_back(&branch->then, 0);
    }
  }
  return out;
}

std::string_view word(const CStageKind& kind) {
  if (std::holds_alternative<CStageKind::Fifo>(kind)) return "fifo";
  if (const auto* ps = std::get_if<CStageKind::Ps>(&kind)) {
    const auto* ctx = std::get_if<CExpr::Ctx>(&ps->capacity);
    return ctx && ctx->var == CtxVar::N ? "delay" : "ps";
  }
  return "step";
}

}  // namespace ir
