// What the program's own lines mean, as the parser hands over each it read:
// where an item may stand in the file (inside `fn main` or before it, which
// of a paired program's two files declares what, and `session` only in a
// workload), the one `fn main`, the libraries `use` reads, the program
// arguments and a `let`'s value.
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/args.h"
#include "frontend/checker/lookups.h"
#include "frontend/checker/model.h"
#include "frontend/lang/words.h"

namespace checker {

namespace {

constexpr std::string_view kPairedDeclaresNoWorkload =
    "the workload is the workload file's: this deployment is paired with one, so it "
    "declares none";
constexpr std::string_view kExecutableDeclarationsBelongInside =
    "executable declarations belong inside `fn main() { … }`; only `use`, `def` and constants belong "
    "outside it";
constexpr std::string_view kDeclarationsBelongBeforeFn =
    "declarations belong before `fn main()`; its local names are not visible after it";
constexpr std::string_view kProgramHasExactlyOne =
    "a program has exactly one `fn main()`; nested or duplicate entry points are not allowed";
constexpr std::string_view kEntryPointFnMain = "the entry point is `fn main()`; reusable definitions use `def`";
constexpr std::string_view kSessionBelongsInsideWorkload =
    "`session` belongs inside `workload { … }`: the sequence of a session's turns";
constexpr std::string_view kSessionInMain =
    "`session` belongs inside `workload`; put request handling in `server` and describe its turns with "
    "`turn;`";
constexpr std::string_view kDeploymentFileWorkloadFile =
    "`{}` is the deployment file's: a workload file declares its constants and inputs (`let`), "
    "definitions (`def`), its own stages and pools and `workload { … }`";
constexpr std::string_view kUseUseReadsOnly =
    "`use \"{}\"`: `use` reads only `std/args`, `std/kvt` and `std/share`; a file imports "
    "no other, so write its definitions in it";
constexpr std::string_view kArgsNumberNeedsUse =
    "`args.number` needs `use \"std/args\";` and a `let` inside `fn main()`";
constexpr std::string_view kStdArgsHasFunction = "std/args has no function `{}`; use `args.number(\"name\", default)`";
constexpr std::string_view kArgumentDeclaredTwiceRead =
    "argument `{}` is declared twice; read it once and reuse its binding";

// The words a workload file may begin an item with, though the language
// reserves them.
constexpr std::array<std::string_view, 6> kWorkloadWords = {"use", "let", "def", "pool", "stage", "workload"};

// The word an item begins with, or none for a token of another kind.
std::string_view item_word(const lexer::Token& token) {
  return token.tok.kind == lexer::Tok::Ident ? token.tok.name() : std::string_view();
}

// The refusal of the item at token `at` that its file of a paired program
// does not declare.
Parsed<void> paired_item(const Model& model, std::size_t at) {
  const std::string_view word = item_word(model.tokens[at]);
  if (word.empty()) return {};
  if (model.tokens[at].line <= model.paired->boundary) {
    if (word == "workload")
      return model.err_at(at, diagnostic::Coded{diagnostic::Code::WorkloadInDeployment, kPairedDeclaresNoWorkload});
    return {};
  }
  if (in_list(kWorkloadWords, word)) return {};
  if (word == "session") return model.err_at(at, std::string(kSessionBelongsInsideWorkload));
  if (lang::is_reserved_word(word)) return model.err_at(at, base::fmt(kDeploymentFileWorkloadFile, word));
  return {};
}

}  // namespace

Parsed<void> Model::program_item(std::size_t at) const {
  const std::string_view word = item_word(tokens[at]);
  if (paired) TRY(paired_item(*this, at));
  const bool heading = word == "use" || word == "def" || word == "let";
  if (!reading.in_main()) {
    if (!heading) return err_at(at, std::string(kExecutableDeclarationsBelongInside));
    if (reading.main_read()) return err_at(at, std::string(kDeclarationsBelongBeforeFn));
    return {};
  }
  if (word == "session") return err_at(at, std::string(kSessionInMain));
  return {};
}

Parsed<void> Model::second_main(std::size_t at) const {
  if (reading.main_read()) return err_at(at, std::string(kProgramHasExactlyOne));
  return {};
}

Parsed<void> Model::main_name(std::size_t at, std::string_view name) const {
  if (name != "main") return err_at(at, std::string(kEntryPointFnMain));
  return {};
}

Parsed<void> Model::use_library(std::size_t at, std::string_view library) {
  if (library == "std/args")
    use_args = true;
  else if (library == "std/kvt")
    use_kvt = true;
  else if (library == "std/share")
    use_share = true;
  else
    return err_at(at, base::fmt(kUseUseReadsOnly, library));
  return {};
}

Parsed<void> Model::args_read(std::size_t at) const {
  if (!use_args || !reading.in_main()) return err_at(at, std::string(kArgsNumberNeedsUse));
  return {};
}

Parsed<void> Model::args_function(std::size_t at, std::string_view function) const {
  if (function != "number") return err_at(at, base::fmt(kStdArgsHasFunction, function));
  return {};
}

Parsed<bool> Model::program_argument(std::size_t at, std::string_view argument) {
  if (std::optional<std::string> refused = args::check_name(argument)) return err_at(at, std::move(*refused));
  if (!arguments.read_argument(argument)) return err_at(at, base::fmt(kArgumentDeclaredTwiceRead, argument));
  return arguments.supplied(argument);
}

std::optional<double> Model::let_value(const std::string& name, diagnostic::Source source, const ast::Expr& value,
                                       bool by_arg) {
  const bool replaced = arguments.read_let(name, source, value, by_arg);
  // The default stands in for the caller's value while parsing. The tree
  // carries the value to the linker only where the linker would fold the
  // same expression over the same values to it; a NaN it refuses.
  Lets lets(folded);
  const lang::Folding<double> folds = lets.eval_const(value);
  const bool carried = folds && !replaced && lets.as_linker() && !std::isnan(*folds);
  if (folds)
    folded.add(LetValue{name, *folds, carried, source});
  else
    folded.uncarry(name, source);
  if (!carried) return std::nullopt;
  return *folds;
}

}  // namespace checker
