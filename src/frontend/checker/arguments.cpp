// The `let`s the program arguments replace.
#include "frontend/checker/arguments.h"

#include <algorithm>

#include "frontend/lang/entry_reads.h"

namespace checker {

bool Arguments::supplied(std::string_view name) const {
  return std::find(supplied_.begin(), supplied_.end(), name) != supplied_.end();
}

bool Arguments::read_argument(std::string_view name) {
  // A second read of the same name returns false and leaves the list as it was.
  if (std::find(read_.begin(), read_.end(), name) != read_.end()) return false;
  read_.emplace_back(name);
  return true;
}

bool Arguments::read_let(const std::string& name, diagnostic::Source source, const ast::Expr& value, bool by_arg) {
  bool replaced = by_arg;
  // With nothing replaced yet, no name in the value could match, so the walk is skipped.
  if (!replaced && !replaced_.empty()) {
    std::vector<std::string> names, in_index;
    std::vector<ast::Ref> refs;
    lang::names_in(value, names, in_index, refs);
    for (const ast::Ref& r : refs) names.push_back(r.name);
    // Replacement spreads along chains: once `a` is replaced, `b = a + 1` is too, then `c = b`,
    // provided they are read in that order.
    replaced = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return replaces(n, source); });
  }
  // Runs after the test above, so a value reading this name's earlier entry still finds it.
  std::erase(replaced_, ReplacedLet{name, source});
  if (replaced) replaced_.push_back(ReplacedLet{name, source});
  return replaced;
}

bool Arguments::replaces(std::string_view name, diagnostic::Source source) const {
  return std::any_of(replaced_.begin(), replaced_.end(),
                     [&](const ReplacedLet& r) { return r.name == name && r.source == source; });
}

}  // namespace checker
