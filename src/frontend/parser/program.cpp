// The program driver: the file's structure (`use`, `let` and `def` lines, then
// the one `fn main() { … }` that holds every executable declaration). One
// pass, no backtracking: the first error ends it.
#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/args.h"
#include "frontend/lang/supplied.h"
#include "frontend/lang/words.h"
#include "frontend/parser.h"
#include "frontend/checker/lookups.h"

namespace parser {

using checker::DeclKind;
using checker::LetValue;
using checker::Lets;
using checker::Scope;
using checker::in_list;

namespace {

constexpr std::string_view kUnclosedFnMainExpected = "unclosed `fn main()`; expected `}`";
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

using lexer::Tok;

// The words a workload file may begin an item with, though the language
// reserves them.
constexpr std::array<std::string_view, 6> kWorkloadWords = {"use", "let", "def", "pool", "stage", "workload"};

}  // namespace

Parsed<void> Parser::read_program() {
  while (!is(Tok::Eof))
    TRY(item());
  if (model.reading.in_main()) return err(std::string(kUnclosedFnMainExpected));
  return {};
}

Parsed<void> Parser::item() {
  if (is_kw("fn")) return entry_point();
  if (model.reading.in_main() && is(Tok::RBrace)) {
    advance();
    model.reading.leave_main();
    return {};
  }
  if (model.paired)
    TRY(file_word());
  const bool heading = is_kw("use") || is_kw("def") || is_kw("let");
  if (!model.reading.in_main()) {
    if (!heading)
      return err(std::string(kExecutableDeclarationsBelongInside));
    if (model.reading.main_read()) return err(std::string(kDeclarationsBelongBeforeFn));
  }
  if (is_kw("use")) return use_line();
  if (is_kw("let")) return let_line();
  if (is_kw("def")) return def_line();
  return declaration();
}

Parsed<void> Parser::entry_point() {
  advance();  // `fn`
  if (model.reading.main_read()) return err(std::string(kProgramHasExactlyOne));
  ASSIGN_OR_RETURN(std::string name, ident());
  if (name != "main") return err(std::string(kEntryPointFnMain));
  for (Tok::Kind opener : {Tok::LParen, Tok::RParen, Tok::LBrace})
    TRY(expect(opener));
  program.has_main = true;
  model.reading.enter_main();
  return {};
}

Parsed<void> Parser::file_word() {
  if (!is(Tok::Ident)) return {};
  const std::string_view word = current().tok.name();
  if (current().line <= model.paired->boundary) {
    if (word == "workload")
      return err(diagnostic::Coded{diagnostic::Code::WorkloadInDeployment, kPairedDeclaresNoWorkload});
    return {};
  }
  if (in_list(kWorkloadWords, word)) return {};
  if (word == "session") return err(std::string(kSessionBelongsInsideWorkload));
  if (lang::is_reserved_word(word))
    return err(base::fmt(kDeploymentFileWorkloadFile, word));
  return {};
}

Parsed<void> Parser::use_line() {
  const std::size_t at = pos;
  advance();  // `use`
  ASSIGN_OR_RETURN(std::string library, string());
  TRY(expect(Tok::Semi));
  if (library == "std/args")
    model.use_args = true;
  else if (library == "std/kvt")
    model.use_kvt = true;
  else if (library == "std/share")
    model.use_share = true;
  else
    return model.err_at(at, base::fmt(kUseUseReadsOnly, library));
  return {};
}

Parsed<void> Parser::let_line() {
  advance();  // `let`
  const std::size_t at = pos;
  const diagnostic::Source source = model.source_at(at);
  ASSIGN_OR_RETURN(std::string name, definition());
  TRY(model.declare(Scope{}, at, name, DeclKind::Let));
  TRY(expect(Tok::Assign));
  bool by_arg = false;
  ASSIGN_OR_RETURN(ast::Expr value, is_kw("args") && peek_at(1).tok.kind == Tok::Dot ? program_arg(by_arg) : expr());
  TRY(expect(Tok::Semi));
  const bool replaced = model.arguments.read_let(name, source, value, by_arg);
  // The default stands in for the caller's value while parsing. The tree
  // carries the value to the linker only where the linker would fold the
  // same expression over the same values to it; a NaN it refuses.
  Lets lets(model.folded);
  const lang::Folding<double> folds = lets.eval_const(value);
  const bool carried = folds && !replaced && lets.as_linker() && !std::isnan(*folds);
  if (folds)
    model.folded.add(LetValue{name, *folds, carried, source});
  else
    model.folded.uncarry(name, source);
  program.let_values.resize(program.lets.size());
  program.let_values.push_back(carried ? std::optional<double>(*folds) : std::nullopt);
#ifndef RAZAVA_CHECK_KEPT
  // Nothing reads a carried `let`'s expression again: it is freed now, while
  // its nodes are at hand, and their slots serve the next `let`s, rather
  // than the tree growing by every `let` and being walked once more when it
  // is freed. The checking build keeps it, for the linker to fold again.
  if (carried) value = ast::Expr::Num{*folds};
#endif
  program.lets.push_back(ast::NamedExpr{std::move(name), std::move(value), source});
  return {};
}

Parsed<ast::Expr> Parser::program_arg(bool& by_arg) {
  if (!model.use_args || !model.reading.in_main()) return err(std::string(kArgsNumberNeedsUse));
  advance();  // `args`
  advance();  // `.`
  ASSIGN_OR_RETURN(std::string function, ident());
  if (function != "number")
    return err(base::fmt(kStdArgsHasFunction, function));
  TRY(expect(Tok::LParen));
  ASSIGN_OR_RETURN(std::string argument, string());
  if (std::optional<std::string> refused = args::check_name(argument)) return err(std::move(*refused));
  if (!model.arguments.read_argument(argument)) return err(base::fmt(kArgumentDeclaredTwiceRead, argument));
  TRY(expect(Tok::Comma));
  ASSIGN_OR_RETURN(ast::Expr fallback, expr());
  TRY(expect(Tok::RParen));
  by_arg = model.arguments.supplied(argument);
  program.args.push_back(ast::ProgramArg{std::move(argument), program.lets.size()});
  return fallback;
}

Parsed<void> Parser::own_name(std::size_t at, std::string_view name) const {
  if (std::optional<std::string> supplied = lang::takes_supplied(name, "a parameter"))
    return model.err_at(at, *supplied);
  return {};
}


}  // namespace parser
