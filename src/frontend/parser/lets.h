// Constant folding while parsing: the `let` constants folded so far, as
// constant evaluation reads them. The parser makes a fresh `Lets` for every
// fold, so each fold has its own budget of aggregate terms, and reads its
// clash flag afterwards.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "frontend/lang/constants.h"

namespace parser {

// A `let` constant whose expression folded while parsing.
struct LetValue {
  std::string name;
  double value = 0;

  bool operator==(const LetValue&) const = default;
};

class Lets : public lang::Constants<Lets> {
 public:
  // `table` in the order folded; a lookup takes the last entry of a name.
  explicit Lets(std::span<const LetValue> table) : table_(table) {}

  // "a `let` constant" when a `let` has that name, which also sets the clash
  // flag; none otherwise.
  std::optional<std::string> index_clash(std::string_view index);

  // Whether a fold failed, or would have, because an aggregate's index is
  // named like a `let` constant.
  bool clashed() const { return clashed_; }

 private:
  friend class lang::Constants<Lets>;
  lang::Folding<double> constant(std::string_view name) const;
  lang::Folding<void> unread(const ast::Arg&) const { return {}; }
  lang::Folding<ast::Expr> reference_number(std::string_view function, const ast::Ref& r) const;
  std::size_t& terms() { return terms_; }

  std::span<const LetValue> table_;
  std::size_t terms_ = 0;
  bool clashed_ = false;
};

}  // namespace parser
