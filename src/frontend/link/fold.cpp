// The linker's side of constant evaluation: constants fold by the parser's
// rules, with every `let`, register, attribute and station the linker knows.
#include <cmath>

#include "base/format.h"
#include "frontend/link/linker.h"

namespace linker {

namespace {
constexpr std::string_view kBadCount = "{} is {}: a count is a whole number from {} to {}";
constexpr double kMaxCount = 1'000'000;
}  // namespace

Folding<double> Linker::constant(std::string_view name, diagnostic::Source source) const {
  const NameMap<double>& own = constants[source];
  if (auto it = own.find(name); it != own.end()) return it->second;
  return unknown("constant", name, source);
}

std::optional<std::string> Linker::index_clash(std::string_view index, diagnostic::Source source) const {
  // A `let` or a register counts even before it is folded or registered: the
  // index would otherwise change meaning with the order of declarations.
  if (let_names[source].contains(index)) return "a `let` constant";
  if (register_names.contains(index)) return "an engine's register";
  if (std::optional<Resolved> r = resolve(index, source)) {
    if (std::holds_alternative<Resolved::Attr>(*r)) return "a session attribute";
    if (std::holds_alternative<Resolved::Constant>(*r)) return "a `let` constant";
    if (std::holds_alternative<Resolved::Register>(*r)) return "an engine's register";
    return "a name the language supplies";
  }
  if (pools.contains(index)) return "a pool";
  if (stages.contains(index)) return "a stage";
  return std::nullopt;
}

Folding<std::size_t> Linker::const_count(const ast::Expr& e, std::string_view label) {
  ASSIGN_OR_RETURN(double v, eval_const_named(e, label));
  // Judged as a double: no value outside the range reaches the conversion.
  if (!(v >= 1 && v <= kMaxCount) || std::floor(v) != v)
    return error(base::fmt(kBadCount, label, v, 1, kMaxCount));
  return static_cast<std::size_t>(v);
}

}  // namespace linker
