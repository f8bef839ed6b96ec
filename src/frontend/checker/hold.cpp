// What a hold's `at admission` bindings mean as the parser hands over each
// one it read: a name the language supplies or bound twice, a value that
// draws, the order they read each other in, and, once the body is read, what
// each binding gives it (the `set`s of those it reads at its head) and the
// records the checks after parsing read.
#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/format.h"
#include "frontend/checker/lookups.h"
#include "frontend/checker/model.h"
#include "frontend/lang/supplied.h"
#include "frontend/lang/reads.h"

namespace checker {

namespace {

constexpr std::string_view kClause = "at admission";
constexpr std::string_view kReadsBoundAfterBinding =
    "`{}` reads `{}`, which is bound after it: a binding sees the ones "
    "before it";
constexpr std::string_view kBoundTwiceOne = "`{}` is bound twice in one `{}`";
constexpr std::string_view kDrawsSampleBindingSubstituted =
    "`{}` draws a sample: a `{}` binding is substituted, so a name used twice would draw twice";

// Each binding's place in its list (a list names each binding once).
using Positions = std::unordered_map<std::string_view, std::size_t>;
Positions positions_of(const std::vector<ast::NamedExpr>& bindings) {
  Positions positions;
  for (std::size_t k = 0; k < bindings.size(); ++k) positions.emplace(bindings[k].name, k);
  return positions;
}

}  // namespace

Parsed<void> Model::binding_name(std::size_t at, std::size_t after, const Bound& bound, std::string_view name) const {
  if (std::optional<std::string> supplied = lang::takes_supplied(name, "a binding")) return err_at(at, *supplied);
  if (holds(bound.bindings, name)) return err_at(after, base::fmt(kBoundTwiceOne, name, kClause));
  return {};
}

Parsed<void> Model::binding_value(std::size_t at, std::string_view name, const ast::Expr& value) const {
  if (ast::draws(value)) return err_at(at, base::fmt(kDrawsSampleBindingSubstituted, name, kClause));
  return {};
}

Parsed<void> Model::bindings_order(const Bound& bound) const {
  // The first binding that reads one bound after it, with the first such.
  const std::vector<ast::NamedExpr>& list = bound.bindings;
  const Positions positions = positions_of(list);
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::size_t later = list.size();
    lang::each_read(list[i].expr, [&](std::string_view name, diagnostic::Source) {
      if (const auto j = positions.find(name); j != positions.end() && j->second > i) later = std::min(later, j->second);
      return false;
    });
    if (later < list.size())
      return err_at(bound.at[i], base::fmt(kReadsBoundAfterBinding, list[i].name, list[later].name));
  }
  return {};
}

Parsed<void> Model::set_bindings(std::vector<ast::Stmt>& body, std::size_t base, const Bound& bound) {
  // The body stands one level below the hold.
  const std::size_t inside = base + 1;
  TRY(bind_unread_in(body, inside, bound));
  // The bindings a statement of the body reads, found in one walk.
  const Positions positions = positions_of(bound.bindings);
  std::vector<bool> read(bound.bindings.size(), false);
  lang::each_read(std::span<const ast::Stmt>(body), [&](std::string_view name, diagnostic::Source) {
    if (const auto k = positions.find(name); k != positions.end()) read[k->second] = true;
    return false;
  });
  std::vector<ast::Stmt> sets;
  for (std::size_t k = 0; k < bound.bindings.size(); ++k) {
    const ast::NamedExpr& b = bound.bindings[k];
    bindings.push_back(NameAt{bound.at[k], b.name});
    if (!read[k]) continue;
    // Two copies: the `set` at the head of the body, and the record the
    // checks after parsing read.
    const Extent size = bound.sizes[k];
    TRY(copying(bound.at[k], inside, Extent{2 * size.nodes + 1, size.levels}));
    sets.push_back(ast::Stmt::Set{b.name, b.expr});
    body_bindings.push_back(ExprAt{bound.at[k], b.name, b.expr});
  }
  if (!sets.empty()) {
    sets.insert(sets.end(), std::make_move_iterator(body.begin()), std::make_move_iterator(body.end()));
    body = std::move(sets);
  }
  return {};
}

}  // namespace checker
