// A validation failure and what it is about. Validation stops at the first
// violation and returns it as an `ir::Invalid`. A message that names a
// statement other than the one the failure is about (where a value was given)
// keeps that statement as data beside its text, and the statement's place is
// written in where the failure is shown: a source position, or "block {},
// statement {}".
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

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

// A statement a text names: its place is written at byte `offset` of the
// text when the text is shown.
struct Mention {
  std::size_t offset = 0;
  StmtPos at;

  bool operator==(const Mention&) const = default;
};

// Text that names statements, their places left to whoever shows it.
struct Wording {
  std::string text;
  std::vector<Mention> mentions;  // by offset

  Wording() = default;
  Wording(std::string text) : text(std::move(text)) {}
  Wording(std::string_view text) : text(text) {}
  Wording(const char* text) : text(text) {}

  // A statement named, and nothing else.
  static Wording naming(StmtPos at);
  // `tmpl` with each "{}" filled by the next of `parts`, in order, each
  // part's mentions kept where its text lands. Any other brace is literal.
  static Wording compose(std::string_view tmpl, std::initializer_list<Wording> parts);
  bool empty() const { return text.empty() && mentions.empty(); }

  bool operator==(const Wording&) const = default;
};

// The text with each mention written as `locate` gives its place, or as
// "block {}, statement {}" where it gives nothing (or there is no locator).
std::string shown(std::string_view text, const std::vector<Mention>& mentions, const Locator& locate = {});

struct Invalid {
  std::string message;
  std::optional<StmtPos> at;
  std::optional<Decl> decl;
  // The statements the message names, besides the one it is about.
  std::vector<Mention> mentions{};

  // A failure worded with mentions.
  static Invalid worded(Wording w, std::optional<StmtPos> at, std::optional<Decl> decl);

  bool operator==(const Invalid&) const = default;

  // The message with each mention's place written in (see `shown`).
  std::string placed(const Locator& locate) const;
};

}  // namespace ir
