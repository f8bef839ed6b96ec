// The program arguments: the names the caller supplies, the names the
// program reads, and the `let`s they replace, whose values are known only
// once the caller's arguments are.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostic/diagnostic.h"
#include "frontend/ast.h"

namespace checker {

// A `let` a program argument replaces, as the source that declares it names
// it.
struct ReplacedLet {
  std::string name;
  diagnostic::Source source = diagnostic::Source::Main;

  bool operator==(const ReplacedLet&) const = default;
};

class Arguments {
 public:
  // The program arguments the caller supplies.
  void supply(std::span<const std::string> names) { supplied_.assign(names.begin(), names.end()); }
  bool supplied(std::string_view name) const;
  // Records that the program reads the argument `name` (`args.number`);
  // false when it read it already, which it may not.
  bool read_argument(std::string_view name);
  // Records the `let` `name` of `source`, whose value is `value`: a program
  // argument replaces it when the caller supplies its `args.number`
  // (`by_arg`), and when its value reads a replaced `let` of its source, as a
  // number or as a reference. A `let` written again takes its latest
  // reading. Says whether it is replaced.
  bool read_let(const std::string& name, diagnostic::Source source, const ast::Expr& value, bool by_arg);
  // Whether a program argument replaces the `let` `name` of `source`.
  bool replaces(std::string_view name, diagnostic::Source source) const;
  // The replaced `let`s, in the order they were last read: a paired
  // program's two files each read their own.
  const std::vector<ReplacedLet>& replaced() const { return replaced_; }

 private:
  std::vector<ReplacedLet> replaced_;
  std::vector<std::string> supplied_;
  std::vector<std::string> read_;
};

}  // namespace checker
