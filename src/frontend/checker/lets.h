// Constant folding while parsing: the `let` constants folded so far, as
// constant evaluation reads them. The parser makes a fresh `Lets` for every
// fold, so each fold has its own budget of aggregate terms, and reads its
// clash flag afterwards.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/name_map.h"
#include "diagnostic/diagnostic.h"
#include "frontend/lang/constants.h"

namespace checker {

// A `let` constant whose expression folded while parsing, and whether the
// tree carries the value to the linker (see `Lets::as_linker`).
struct LetValue {
  std::string name;
  double value = 0;
  bool carried = false;
  diagnostic::Source source = diagnostic::Source::Main;  // the source that declares it

  bool operator==(const LetValue&) const = default;
};

// The `let` constants folded so far, in order; every fold reads some of them,
// so the last one of each name is found through an index, not a scan.
class Folded {
 public:
  Folded() = default;
  Folded(std::initializer_list<LetValue> values);

  void add(LetValue value);
  // The latest constant of `name`, if any, stops counting as carried: a
  // later `let` of that name did not fold while parsing, and a fold that
  // reads the name reads that one in the linker.
  void uncarry(std::string_view name, diagnostic::Source source);
  // The last constant named `name` that `source` declares, or none.
  const LetValue* last(std::string_view name, diagnostic::Source source) const;
  bool holds(std::string_view name, diagnostic::Source source) const { return last(name, source) != nullptr; }
  const std::vector<LetValue>& values() const { return values_; }

 private:
  std::vector<LetValue> values_;
  // Per source, a name's last place in `values_`.
  diagnostic::PerSource<base::NameMap<std::size_t>> last_;
};

class Lets : public lang::Constants<Lets> {
 public:
  // A lookup takes the last constant of a name in `table`, which outlives
  // this.
  explicit Lets(const Folded& table) : table_(table) {}

  // "a `let` constant" when a `let` of `source` has that name, which also
  // sets the clash flag; none otherwise.
  std::optional<std::string> index_clash(std::string_view index, diagnostic::Source source);

  // Whether a fold failed, or would have, because an aggregate's index is
  // named like a `let` constant.
  bool clashed() const { return clashed_; }

  // Whether a fold that succeeded gives what the linker's fold of the same
  // expression gives: it read only carried constants (a reference where a
  // number goes reads the `let` of its name in both, as no `let` shares a
  // name with a pool or stage) and met no aggregate (the linker counts terms
  // program-wide and knows more names an index can clash with) and no
  // unread argument (the linker checks it).
  bool as_linker() const { return as_linker_; }

 private:
  friend class lang::Constants<Lets>;
  lang::Folding<double> constant(std::string_view name, diagnostic::Source source);
  lang::Folding<void> unread(const ast::Arg&) {
    as_linker_ = false;
    return {};
  }
  lang::Folding<ast::Expr> reference_number(std::string_view function, const ast::Ref& r) const;
  std::size_t& terms() { return terms_; }

  const Folded& table_;
  std::size_t terms_ = 0;
  bool clashed_ = false;
  bool as_linker_ = true;
};

}  // namespace checker
