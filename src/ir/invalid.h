// A validation failure and what it is about. Validation stops at the first
// violation and returns it as an `ir::Invalid`; its message may carry position
// markers "⟨{block}.{statement}⟩" that every caller replaces before a user
// sees it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace ir {

// The pool or stage declaration a failure is about.
namespace decl {
struct Pool {
  std::size_t index = 0;
  bool operator==(const Pool&) const = default;
};
struct Stage {
  std::size_t index = 0;
  bool operator==(const Stage&) const = default;
};
}  // namespace decl

struct Decl : std::variant<decl::Pool, decl::Stage> {
  using Base = std::variant<decl::Pool, decl::Stage>;
  using Pool = decl::Pool;
  using Stage = decl::Stage;
  using Base::Base;
  bool operator==(const Decl&) const = default;
};

// A position in the program's code: (block index, statement index).
using StmtPos = std::pair<std::size_t, std::size_t>;

// Maps a statement position to its source text position, when known.
using Locator = std::function<std::optional<std::string>(std::size_t block, std::size_t stmt)>;

struct Invalid {
  std::string message;
  std::optional<StmtPos> at;
  std::optional<Decl> decl;

  bool operator==(const Invalid&) const = default;

  // The message with every marker replaced by what `locate` gives for it, or
  // by "block {}, statement {}" where it gives nothing.
  std::string placed(const Locator& locate) const;
};

}  // namespace ir
