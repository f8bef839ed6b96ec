#include "frontend/link/member.h"

#include <utility>
#include <vector>

#include "base/format.h"

namespace linker {

namespace {

constexpr std::string_view kMismatch =
    "`{}`: `{}` names a family of {}, and `{0}` is a family of {3}: one for one, or one for all";

// The reference of a pool or stage argument; null for an expression.
ir::CRef* ref_of(ir::CArg& a) {
  if (auto* p = std::get_if<ir::CArg::Pool>(&a)) return &p->ref;
  if (auto* s = std::get_if<ir::CArg::Stage>(&a)) return &s->ref;
  return nullptr;
}

// The operands of a node that is no call, left to right.
void operands(ir::CExpr& node, std::vector<ir::CExpr*>& out) {
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ir::CExpr::Cost>) {
          out.push_back(&*n.inner);
        } else if constexpr (std::is_same_v<T, ir::CExpr::Sample>) {
          for (ir::CExpr& p : n.params) out.push_back(&p);
        } else if constexpr (std::is_same_v<T, ir::CExpr::Unary>) {
          out.push_back(&*n.operand);
        } else if constexpr (std::is_same_v<T, ir::CExpr::Binary>) {
          out.push_back(&*n.left);
          out.push_back(&*n.right);
        } else if constexpr (std::is_same_v<T, ir::CExpr::Cond>) {
          out.push_back(&*n.test);
          out.push_back(&*n.then);
          out.push_back(&*n.otherwise);
        }
        // Num, Attr, Ctx, Agg, Reg: leaves; Call: its caller's.
      },
      static_cast<ir::CExpr::Base&>(node));
}

}  // namespace

Folding<void> member_ref(ir::CRef& ref, std::size_t offset, std::size_t members, std::string_view engine) {
  if (ref.index || ref.count <= 1) return {};
  if (ref.count != members)
    return error(base::fmt(kMismatch, engine, "taking", ref.count, members));
  ref = ir::CRef{ref.base + offset, 1, std::nullopt};
  return {};
}

Folding<void> member_expr(ir::CExpr& e, std::size_t offset, std::size_t members, std::string_view engine) {
  // A work list, not recursion: an aggregate written out over thousands of
  // terms nests as deep as its count.
  std::vector<ir::CExpr*> pending = {&e};
  std::vector<ir::CExpr*> children;
  while (!pending.empty()) {
    ir::CExpr& node = *pending.back();
    pending.pop_back();
    children.clear();
    if (auto* call = std::get_if<ir::CExpr::Call>(&node)) {
      for (ir::CArg& a : call->args) {
        ir::CRef* ref = ref_of(a);
        if (!ref) {
          children.push_back(&std::get<ir::CArg::Expr>(a).expr);
          continue;
        }
        TRY(member_ref(*ref, offset, members, engine));
        if (ref->index) children.push_back(&*ref->index);
      }
    } else {
      operands(node, children);
    }
    // Children in reverse, so that they are taken left to right.
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return {};
}

Folding<void> request_member(ir::CRequest& request, std::size_t offset, std::size_t members,
                             std::string_view engine) {
  for (ir::Taking& t : request.pools) {
    TRY(member_ref(t.pool, offset, members, engine));
    TRY(member_expr(t.units, offset, members, engine));
    if (t.reserve)
      TRY(member_expr(*t.reserve, offset, members, engine));
  }
  if (request.reuse)
    TRY(member_expr(*request.reuse, offset, members, engine));
  if (request.cache)
    TRY(member_expr(*request.cache, offset, members, engine));
  if (request.prefix)
    for (ir::Segment& s : *request.prefix) {
      TRY(member_expr(s.key, offset, members, engine));
      TRY(member_expr(s.length, offset, members, engine));
    }
  return {};
}

}  // namespace linker
