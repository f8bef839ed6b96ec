#include "frontend/parser/entry_reads.h"

#include <algorithm>
#include <variant>

namespace parser {

namespace {

using ast::Expr;

void drop(std::vector<std::string>& names, const std::string& index) {
  names.erase(std::remove(names.begin(), names.end(), index), names.end());
}

}  // namespace

void names_in(const Expr& e, std::vector<std::string>& names, std::vector<std::string>& in_index,
              std::vector<ast::Ref>& refs) {
  if (const auto* var = std::get_if<Expr::Var>(&e)) {
    names.push_back(var->name);
  } else if (const auto* call = std::get_if<Expr::Call>(&e)) {
    const std::size_t count = call->args.size();
    // The resources of a cost name families, not values.
    const std::size_t first = call->name == "cost" && count >= 2 ? count - 1 : 0;
    for (std::size_t k = first; k < count; ++k) {
      const ast::Arg& a = call->args[k];
      const auto* r = std::get_if<ast::Ref>(&a);
      if (r && !r->index && ast::takes_number(call->name, k, count))
        names.push_back(r->name);
      else
        arg_names(a, names, in_index, refs);
    }
  } else if (const auto* over = std::get_if<Expr::Over>(&e)) {
    names_in(*over->count, names, in_index, refs);
    std::vector<std::string> body_names, body_index;
    std::vector<ast::Ref> body_refs;
    names_in(*over->body, body_names, body_index, body_refs);
    drop(body_names, over->index);
    drop(body_index, over->index);
    std::erase_if(body_refs, [&](const ast::Ref& r) { return !r.index && r.name == over->index; });
    names.insert(names.end(), body_names.begin(), body_names.end());
    in_index.insert(in_index.end(), body_index.begin(), body_index.end());
    refs.insert(refs.end(), body_refs.begin(), body_refs.end());
  } else if (const auto* unread = std::get_if<Expr::Unread>(&e)) {
    for (const ast::Arg& a : unread->args) arg_names(a, names, in_index, refs);
    names_in(*unread->inner, names, in_index, refs);
  } else {
    // Located, Sample, Unary, Binary, Cond: their expressions in order.
    ast::detail::children(e, [&](const Expr& child) {
      names_in(child, names, in_index, refs);
      return false;
    });
  }
}

void arg_names(const ast::Arg& a, std::vector<std::string>& names, std::vector<std::string>& in_index,
               std::vector<ast::Ref>& refs) {
  if (const auto* e = std::get_if<Expr>(&a)) {
    names_in(*e, names, in_index, refs);
    return;
  }
  const ast::Ref& r = std::get<ast::Ref>(a);
  if (r.index) names_in(*r.index, in_index, in_index, refs);
  refs.push_back(r);
}

}  // namespace parser
