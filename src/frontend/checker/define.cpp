// What a `def` definition means, as the parser hands over its name, each
// parameter and its body's tokens: the names it may take, the shape of its
// body, the caller's override of it, and the record of what its body uses,
// assigns, calls, reads and draws, read off those tokens.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "frontend/checker/lookups.h"
#include "frontend/checker/model.h"
#include "frontend/checker/runs.h"
#include "frontend/lang/supplied.h"
#include "frontend/lang/words.h"

namespace checker {

namespace {

constexpr std::string_view kRetiredWordNamesNothing = "`{}` is a retired word and names nothing: {}";
constexpr std::string_view kDeviceTimeResourceName = "`{}` is a device's time resource: name the definition otherwise";
constexpr std::string_view kDefinedTwice = "`{}` is defined twice";
constexpr std::string_view kUsesDefinedAfterDefinition =
    "`{}` uses `{}`, which is defined after it: a definition uses the ones before it";
constexpr std::string_view kDefinitionContainsEitherOne =
    "a definition contains either one expression without a semicolon or statements; a statement "
    "body cannot end with a result expression";
constexpr std::string_view kNameParameterOtherwise = ": name the parameter otherwise";
constexpr std::string_view kParameterTwice = "`{}` is a parameter twice";
constexpr std::string_view kDefOverrideDefStatements =
    "the `def` override `{}`: `def {0}` is statements; an override replaces the body of "
    "an expression definition";
constexpr std::string_view kDefHasExpression = "`def {}` has no expression";
constexpr std::string_view kUsesItself = "`{}` uses itself";
constexpr std::string_view kParameterBodyNamesWhat =
    "`{}` is a parameter, and the body names with it what it assigns or binds";

using lexer::Tok;

// `std::unique` drops only neighbouring equals, so the sort has to come first: [b, a, b] becomes
// [a, b, b] and then [a, b]. The list is changed in place and its original order is lost.
template <class T>
void sort_unique(std::vector<T>& list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

// The first name the body assigns or binds with a parameter's name: before
// `=`, after `choose`, or as an aggregate's index (`sum p in …`).
std::optional<std::string> bound_parameter(std::span<const lexer::Token> body, std::span<const std::string> params) {
  // The calls below pass `k + 1` and `k + 2` with no bounds test of their own, so they count on
  // `is_ident` answering false past the end of the body. The token's name is read only once that
  // test has passed.
  const auto is_param = [&](std::size_t k) {
    return is_ident(body, k) && std::find(params.begin(), params.end(), body[k].tok.name()) != params.end();
  };
  for (std::size_t k = 0; k < body.size(); ++k) {
    if (!is_ident(body, k)) continue;
    if (k + 1 < body.size() && body[k + 1].tok.kind == Tok::Assign && is_param(k)) return std::string(body[k].tok.name());
    // In `sum p in …` the aggregate's word is at k, the bound name at k + 1 and `in` at k + 2.
    // Without the `in`, an aggregate's word followed by a parameter is not taken as a binding.
    const bool binds = body[k].tok.name() == "choose" ||
                       (ast::from_name<ast::Agg>(body[k].tok.name()) && is_ident(body, k + 2, "in"));
    if (binds && is_param(k + 1)) return std::string(body[k + 1].tok.name());
  }
  return std::nullopt;
}

}  // namespace

// The checks run in order and the first that fails gives the message. The last two look the name
// up as seen from the source that holds the token at `at`.
Parsed<void> Model::def_name(std::size_t at, std::string_view name) {
  if (lang::is_reserved(name)) return err_at(at, lang::reserved_message(name));
  TRY(declare(Scope{}, at, std::string(name), DeclKind::Definition));
  if (std::optional<std::string_view> message = lang::retired(name))
    return err_at(at, base::fmt(kRetiredWordNamesNothing, name, *message));
  for (const device::DeviceDecl& d : devices)
    if (holds(d.times, name)) return err_at(at, base::fmt(kDeviceTimeResourceName, name));
  const diagnostic::Source source = source_at(at);
  if (def_named(name, source)) return err_at(at, base::fmt(kDefinedTwice, name));
  // If `a` was recorded with a body that uses `b`, a later `def b` is refused here, with both
  // names in the message. `define` leans on this order: whatever a body uses is already complete
  // in `defs`.
  if (std::optional<DefId> user = def_using(name, source))
    return err_at(at, base::fmt(kUsesDefinedAfterDefinition, defs[*user].name, name));
  return {};
}

// `params` must hold only the parameters before this one. A caller that appended `param` first
// would have it reported as a duplicate of itself.
Parsed<void> Model::def_param(std::size_t at, std::span<const std::string> params, std::string_view param) const {
  if (lang::is_reserved(param)) return err_at(at, lang::reserved_message(param, kNameParameterOtherwise));
  if (std::optional<std::string> supplied = lang::takes_supplied(param, "a parameter")) return err_at(at, *supplied);
  if (std::find(params.begin(), params.end(), param) != params.end())
    return err_at(at, base::fmt(kParameterTwice, param));
  return {};
}

// Sorts the body into expression or statements, lets an override replace it, checks the result and
// then derives the record from its tokens. The definition joins `defs` only at the end, so a
// refused one leaves no entry there.
Parsed<void> Model::define(std::size_t at, std::string name, std::vector<std::string> params,
                           std::vector<lexer::Token> body) {
  // One `{` or `;` anywhere makes the body statements: `x + 1` is an expression, `x = 1;` is
  // statements.
  const bool statements = std::any_of(body.begin(), body.end(), [](const lexer::Token& t) {
    return t.tok.kind == Tok::LBrace || t.tok.kind == Tok::Semi;
  });
  // `x = 1; x + 1` has a semicolon but ends in neither `}` nor `;`, so it mixes both forms and is
  // refused. `statements` being true means the body has at least one token, so `back()` exists.
  if (statements && body.back().tok.kind != Tok::RBrace && body.back().tok.kind != Tok::Semi)
    return err_at(at, std::string(kDefinitionContainsEitherOne));
  Def def;
  def.name = std::move(name);
  def.source = source_at(at);
  def.params = std::move(params);
  def.body = std::move(body);
  def.statements = statements;
  // The override goes in before the checks and before anything is derived, so the body that is
  // checked and recorded is the one that will be used.
  TRY(override_body(def, at));
  TRY(def_body(def, at));
  // A body draws when it holds a `~` itself, or when `draws_through` finds a draw by way of what
  // it names.
  def.draws = std::any_of(def.body.begin(), def.body.end(), [](const lexer::Token& t) { return t.tok.kind == Tok::Tilde; }) ||
              draws_through(def.body);
  def.assigns = assigned_tokens(def.body);
  def.calls = entry_calls_of(def.body);
  def.says_turn = says(def.body);
  TokenReads reads = reads_of(def.body, !def.statements);
  // A parameter's name stands for the argument given at a use, so it is taken out of the names the
  // definition reads.
  std::erase_if(reads.reads, [&](const std::string& n) {
    return std::find(def.params.begin(), def.params.end(), n) != def.params.end();
  });
  def.reads = std::move(reads.reads);
  def.live = std::move(reads.live);
  // What a definition the body uses assigns, calls and says is the body's.
  for (DefId d : defs_used(def.body)) {
    // One level of merging is enough. If `c` uses `b` and `b` uses `a`, then `b` already took over
    // the entries of `a` when it was defined. The merge can add duplicates, which the sorting
    // below removes.
    const Def& used = defs[d];
    def.assigns.insert(def.assigns.end(), used.assigns.begin(), used.assigns.end());
    def.calls.insert(def.calls.end(), used.calls.begin(), used.calls.end());
    def.says_turn = def.says_turn || used.says_turn;
  }
  sort_unique(def.assigns);
  sort_unique(def.calls);
  sort_unique(def.live);
  // Growing `defs` may move its elements, so no reference into it, such as `used` above, may be
  // held across this call.
  defs.push_back(std::move(def));
  return {};
}

// Without an override of this name the body stays as written and the call succeeds. Otherwise the
// override's text is lexed and its tokens take the body's place.
Parsed<void> Model::override_body(Def& def, std::size_t at) {
  const std::optional<std::size_t> o = override_named(def.name, def.source);
  if (!o) return {};
  if (def.statements) return err_at(at, base::fmt(kDefOverrideDefStatements, def.name));
  // Set before the text is lexed, so an override whose text fails to lex still counts as used.
  overrides[*o].used = true;
  const lexer::Token& named = tokens[at];
  auto lexed = lexer::lex(overrides[*o].body);
  // Made at the definition's name directly: the caller's text has no place
  // in the program's.
  if (!lexed) return in_override(def.name, diagnostic::parse_error(lexed.error().message, named.line, named.col));
  // An override without any tokens leaves an empty list once this is gone, and `def_body` then
  // refuses it as having no expression.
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

// Runs on the body left by `override_body`, so an override has to pass the same checks as a body
// written in the program.
Parsed<void> Model::def_body(const Def& def, std::size_t at) const {
  if (!def.statements && def.body.empty()) return err_at(at, base::fmt(kDefHasExpression, def.name));
  // The definition is not in `defs` yet, so a lookup there could not reveal the self-reference;
  // its name is compared with the body directly.
  if (uses(def.body, def.name)) return err_at(at, base::fmt(kUsesItself, def.name));
  if (std::optional<std::string> param = bound_parameter(def.body, def.params))
    return err_at(at, base::fmt(kParameterBodyNamesWhat, *param));
  return {};
}

}  // namespace checker
