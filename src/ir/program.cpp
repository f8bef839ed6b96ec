#include "ir/program.h"

#include <tuple>
#include <utility>

namespace ir {

Preempt lifo() {
  Exprs keys;
  keys.emplace_back(CExpr::Unary{UnOp::Neg, CExpr{CExpr::Ctx{CtxVar::Admission}}});
  return Preempt::By{std::move(keys), false};
}

bool is_lifo(const Preempt& p) { return p == lifo(); }

std::vector<const CIter*> preorder(const std::vector<CIter>& body) {
  std::vector<const CIter*> out;
  out.reserve(body.size());
  // Where to go on once the list being walked ends, the innermost last: a
  // branch puts the rest of its own list and its else-list here and walks
  // its then-list. Most bodies have no branch and never use it.
  std::vector<std::pair<const std::vector<CIter>*, std::size_t>> work;
  const std::vector<CIter>* list = &body;
  std::size_t next = 0;
  while (true) {
    if (next == list->size()) {
      if (work.empty()) return out;
      std::tie(list, next) = work.back();
      work.pop_back();
      continue;
    }
    const CIter& it = (*list)[next++];
    out.push_back(&it);
    if (const auto* branch = std::get_if<CIter::Branch>(&it)) {
      work.emplace_back(list, next);
      work.emplace_back(&branch->otherwise, 0);
      list = &branch->then;
      next = 0;
    }
  }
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
