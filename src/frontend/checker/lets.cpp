/*
 * Keeps the folded constants in the order they were added, with an index per source to the newest
 * of each name, and answers constant evaluation from them. While a fold runs, `Lets` lowers
 * `as_linker_` or raises `clashed_`, and neither is set back, so one object serves one fold.
 */
#include "frontend/checker/lets.h"

#include <string_view>
#include <utility>

#include "base/format.h"

namespace checker {

namespace {

constexpr std::string_view kNotLet = "`{}` is not a `let` constant";
constexpr std::string_view kReadsMember = "`{}` reads `{}[…]`";

}  // namespace

Folded::Folded(std::initializer_list<LetValue> values) {
  for (const LetValue& v : values) add(v);
}

void Folded::add(LetValue value) {
  // The size before the push is the place the value is about to take: with two held, the third
  // gets 2. A repeated name moves the index on, and the older value stays in `values_`.
  last_[value.source].insert_or_assign(value.name, values_.size());
  values_.push_back(std::move(value));
}

void Folded::uncarry(std::string_view name, diagnostic::Source source) {
  const base::NameMap<std::size_t>& named = last_[source];
  // The value itself stays readable; only folds that use it stop counting as the linker's.
  if (const auto it = named.find(name); it != named.end()) values_[it->second].carried = false;
}

const LetValue* Folded::last(std::string_view name, diagnostic::Source source) const {
  const base::NameMap<std::size_t>& named = last_[source];
  const auto it = named.find(name);
  // The pointer is into `values_`, so a later `add` can leave it dangling.
  return it == named.end() ? nullptr : &values_[it->second];
}

std::optional<std::string> Lets::index_clash(std::string_view index, diagnostic::Source source) {
  // Asked first of every aggregate.
  as_linker_ = false;
  if (!table_.holds(index, source)) return std::nullopt;
  clashed_ = true;
  return std::string("a `let` constant");
}

lang::Folding<double> Lets::constant(std::string_view name, diagnostic::Source source) {
  if (const LetValue* let = table_.last(name, source)) {
    as_linker_ = as_linker_ && let->carried;
    return let->value;
  }
  return lang::error(base::fmt(kNotLet, name));
}

lang::Folding<ast::Expr> Lets::reference_number(std::string_view function, const ast::Ref& r) const {
  if (r.index)
    return lang::error(base::fmt(kReadsMember, function, r.name));
  return ast::Expr{ast::Expr::Var{r.name, r.source}};
}

}  // namespace checker
