// `def NAME(p, …) { … }`: a definition is recorded as its body's tokens, to be
// spliced where it is used, with what its body uses, assigns, calls, reads and
// draws read off those tokens. A caller's override replaces the body of an
// expression definition here.
#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/lang/words.h"
#include "frontend/parser.h"
#include "frontend/checker/lookups.h"
#include "frontend/checker/runs.h"

namespace parser {

namespace device = checker::device;
using checker::DeclKind;
using checker::Def;
using checker::Scope;
using checker::TokenReads;
using checker::assigned_tokens;
using checker::entry_calls_of;
using checker::in_override;
using checker::says;
using checker::uses;

namespace {

constexpr std::string_view kRetiredWordNamesNothing = "`{}` is a retired word and names nothing: {}";
constexpr std::string_view kDeviceTimeResourceName = "`{}` is a device's time resource: name the definition otherwise";
constexpr std::string_view kDefinedTwice = "`{}` is defined twice";
constexpr std::string_view kUsesDefinedAfterDefinition =
    "`{}` uses `{}`, which is defined after it: a definition uses the ones before it";
constexpr std::string_view kExpressionDefinitionsUseDef =
    "expression definitions use `def name(…) { expression }` without a semicolon";
constexpr std::string_view kDefinitionContainsEitherOne =
    "a definition contains either one expression without a semicolon or statements; a statement "
    "body cannot end with a result expression";
constexpr std::string_view kNameParameterOtherwise = ": name the parameter otherwise";
constexpr std::string_view kParameterTwice = "`{}` is a parameter twice";
constexpr std::string_view kUnmatched = "unmatched {}";
constexpr std::string_view kDefClosed = "`def {}` is not closed";
constexpr std::string_view kDefOverrideDefStatements =
    "the `def` override `{}`: `def {0}` is statements; an override replaces the body of "
    "an expression definition";
constexpr std::string_view kDefHasExpression = "`def {}` has no expression";
constexpr std::string_view kUsesItself = "`{}` uses itself";
constexpr std::string_view kParameterBodyNamesWhat =
    "`{}` is a parameter, and the body names with it what it assigns or binds";

using lexer::Tok;

template <class T>
void sort_unique(std::vector<T>& list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

bool is_ident(std::span<const lexer::Token> run, std::size_t k, std::string_view name = {}) {
  return k < run.size() && run[k].tok.kind == Tok::Ident && (name.empty() || run[k].tok.name() == name);
}

// The first name the body assigns or binds with a parameter's name: before
// `=`, after `choose`, or as an aggregate's index (`sum p in …`).
std::optional<std::string> bound_parameter(std::span<const lexer::Token> body, std::span<const std::string> params) {
  const auto is_param = [&](std::size_t k) {
    return is_ident(body, k) && std::find(params.begin(), params.end(), body[k].tok.name()) != params.end();
  };
  for (std::size_t k = 0; k < body.size(); ++k) {
    if (!is_ident(body, k)) continue;
    if (k + 1 < body.size() && body[k + 1].tok.kind == Tok::Assign && is_param(k)) return std::string(body[k].tok.name());
    const bool binds = body[k].tok.name() == "choose" ||
                       (ast::from_name<ast::Agg>(body[k].tok.name()) && is_ident(body, k + 2, "in"));
    if (binds && is_param(k + 1)) return std::string(body[k + 1].tok.name());
  }
  return std::nullopt;
}

}  // namespace

Parsed<void> Parser::def_line() {
  advance();  // `def`
  const std::size_t at = pos;
  ASSIGN_OR_RETURN(std::string name, ident());
  if (lang::is_reserved(name))
    return model.err_at(at, lang::reserved_message(name));
  TRY(model.declare(Scope{}, at, name, DeclKind::Definition));
  if (std::optional<std::string_view> message = lang::retired(name))
    return model.err_at(at, base::fmt(kRetiredWordNamesNothing, name, *message));
  for (const device::DeviceDecl& d : model.devices)
    if (holds(d.times, name))
      return model.err_at(at, base::fmt(kDeviceTimeResourceName, name));
  const diagnostic::Source source = model.source_at(at);
  if (model.def_named(name, source)) return model.err_at(at, base::fmt(kDefinedTwice, name));
  if (std::optional<checker::DefId> user = model.def_using(name, source))
    return model.err_at(at, base::fmt(kUsesDefinedAfterDefinition, model.defs[*user].name, name));
  TRY(expect(Tok::LParen));
  ASSIGN_OR_RETURN(std::vector<std::string> params, def_params());
  TRY(expect(Tok::RParen));
  if (is(Tok::Assign)) return err(std::string(kExpressionDefinitionsUseDef));
  TRY(expect(Tok::LBrace));
  ASSIGN_OR_RETURN(std::vector<lexer::Token> body, def_body(at, name));
  const bool statements = std::any_of(body.begin(), body.end(), [](const lexer::Token& t) {
    return t.tok.kind == Tok::LBrace || t.tok.kind == Tok::Semi;
  });
  if (statements && body.back().tok.kind != Tok::RBrace && body.back().tok.kind != Tok::Semi)
    return model.err_at(at, std::string(kDefinitionContainsEitherOne));
  Def def;
  def.name = std::move(name);
  def.source = source;
  def.params = std::move(params);
  def.body = std::move(body);
  def.statements = statements;
  return record(std::move(def), at);
}

Parsed<std::vector<std::string>> Parser::def_params() {
  std::vector<std::string> params;
  if (is(Tok::RParen)) return params;
  do {
    const std::size_t at = pos;
    ASSIGN_OR_RETURN(std::string param, name());
    if (lang::is_reserved(param))
      return model.err_at(at, lang::reserved_message(param, kNameParameterOtherwise));
    TRY(own_name(at, param));
    if (std::find(params.begin(), params.end(), param) != params.end())
      return model.err_at(at, base::fmt(kParameterTwice, param));
    params.push_back(std::move(param));
  } while (eat(Tok::Comma));
  return params;
}

Parsed<std::vector<lexer::Token>> Parser::def_body(std::size_t at, std::string_view name) {
  const std::size_t start = pos;
  std::size_t depth = 0;
  for (;; advance()) {
    const lexer::Token& t = current();
    switch (t.tok.kind) {
      case Tok::LBrace:
      case Tok::LParen:
      case Tok::LBracket: ++depth; break;
      case Tok::RBrace:
        if (depth == 0) {
          // Copied in one piece once its end is found: a list grown token
          // by token would be moved to new memory as it grows.
          const std::span<const lexer::Token> run = model.tokens.run(start, pos);
          std::vector<lexer::Token> body(run.begin(), run.end());
          advance();
          return body;
        }
        --depth;
        break;
      case Tok::RParen:
      case Tok::RBracket:
        if (depth == 0) return err(base::fmt(kUnmatched, lexer::display(t.tok)));
        --depth;
        break;
      case Tok::Eof: return model.err_at(at, base::fmt(kDefClosed, name));
      default: break;
    }
  }
}

Parsed<void> Parser::record(Def def, std::size_t at) {
  TRY(override_body(def, at));
  TRY(check_def_body(def, at));
  def.draws = std::any_of(def.body.begin(), def.body.end(), [](const lexer::Token& t) { return t.tok.kind == Tok::Tilde; }) ||
              draws_through(def.body);
  def.assigns = assigned_tokens(def.body);
  def.calls = entry_calls_of(def.body);
  def.says_turn = says(def.body);
  TokenReads reads = reads_of(def.body, !def.statements);
  std::erase_if(reads.reads, [&](const std::string& n) {
    return std::find(def.params.begin(), def.params.end(), n) != def.params.end();
  });
  def.reads = std::move(reads.reads);
  def.live = std::move(reads.live);
  // What a definition the body uses assigns, calls and says is the body's.
  for (checker::DefId d : model.defs_used(def.body)) {
    const Def& used = model.defs[d];
    def.assigns.insert(def.assigns.end(), used.assigns.begin(), used.assigns.end());
    def.calls.insert(def.calls.end(), used.calls.begin(), used.calls.end());
    def.says_turn = def.says_turn || used.says_turn;
  }
  sort_unique(def.assigns);
  sort_unique(def.calls);
  sort_unique(def.live);
  model.defs.push_back(std::move(def));
  return {};
}

Parsed<void> Parser::override_body(Def& def, std::size_t at) {
  const std::optional<std::size_t> o = model.override_named(def.name, def.source);
  if (!o) return {};
  if (def.statements)
    return model.err_at(at, base::fmt(kDefOverrideDefStatements, def.name));
  model.overrides[*o].used = true;
  const lexer::Token& named = model.tokens[at];
  auto lexed = lexer::lex(model.overrides[*o].body);
  // Made at the definition's name directly: the caller's text has no place
  // in the program's.
  if (!lexed) return in_override(def.name, diagnostic::parse_error(lexed.error().message, named.line, named.col));
  lexed->pop_back();  // the `Eof`
  // Placed at the definition's name, the body also reads the names of the
  // source that defines it.
  for (lexer::Token& t : *lexed) {
    t.line = named.line;
    t.col = named.col;
  }
  def.body = std::move(*lexed);
  return {};
}

Parsed<void> Parser::check_def_body(const Def& def, std::size_t at) const {
  if (!def.statements && def.body.empty()) return model.err_at(at, base::fmt(kDefHasExpression, def.name));
  if (uses(def.body, def.name)) return model.err_at(at, base::fmt(kUsesItself, def.name));
  if (std::optional<std::string> param = bound_parameter(def.body, def.params))
    return model.err_at(at, base::fmt(kParameterBodyNamesWhat, *param));
  return {};
}

}  // namespace parser
