// The single name space and the small readers of declarations: a stage's
// kind, a family's member count, bound names, constants folded while
// parsing, and what a queue entry may read.
#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "base/panic.h"
#include "frontend/lang/entry_reads.h"
#include "frontend/lang/supplied.h"
#include "frontend/parser.h"
#include "frontend/parser/entry_checks.h"
#include "frontend/parser/lookups.h"

namespace parser {

namespace {

constexpr std::string_view kUnknownStageKind = "unknown stage kind {}";
constexpr std::string_view kLatencyBelongsServeQueue =
    "`latency` belongs to the `serve` of a queue that plays `link`: a link's fixed wait";
constexpr std::string_view kLetOverrideAffectsArray =
    "the `let` override `{}` affects an array size resolved during parsing";
constexpr std::string_view kArraySizeMustPositive =
    "array size must be a positive integer or a `let` constant that is one";
constexpr std::string_view kArraySizeMoreThan =
    "array size {} is more than a family holds ({}): every member is a pool or stage of "
    "its own";
constexpr std::string_view kArraySizeMustPositive2 = "array size must be a positive integer, found {}";
constexpr std::string_view kArraySizeLetConstant =
    "array size: `{}` is not a `let` constant, and an array size is resolved during "
    "parsing, where no other name is known";
constexpr std::string_view kStepIsEngines =
    "`step` is an engine's: write `device D { … }` and `engine NAME on D { tokens cap B; scheduler { … } worker { "
    "forward (T); } }`, in a queue `engine on D { … }` (docs/language.md, Engines on devices)";
constexpr std::string_view kRenameSharedNameSpace =
    "rename one of the two declarations: a pool and a stage share one name space, as `cost({}, …)` reads either";
constexpr std::string_view kRenameOne = "rename one of the two declarations";
constexpr std::string_view kOfQueue = "{} of queue `{}`";
constexpr std::string_view kLetOfSchedule = "a `let` of engine `{}`'s schedule";
constexpr std::string_view kOneWord =
    "`{}` is {}; {} named `{0}` would make the one word mean two things\nhelp: {3}";
constexpr std::string_view kDeclaredAt = "{} at {}";
constexpr std::string_view kStageAsNumber =
    "`{}.{}` reads `{0}` as a number, but a stage is none: read `budget_left({0})` or `work({0})`";

using lexer::Tok;

// A family holds at most this many members: each is a pool or stage of its
// own.
constexpr double kMaxMembers = 10000;

bool is_station(DeclKind kind) { return kind == DeclKind::Stage || kind == DeclKind::Engine || kind == DeclKind::Queue; }

}  // namespace

std::string_view described(DeclKind kind) {
  switch (kind) {
    case DeclKind::Definition: return "a definition";
    case DeclKind::Let: return "a `let` constant";
    case DeclKind::Observation: return "an observation";
    case DeclKind::Gauge: return "a gauge";
    case DeclKind::Claim: return "a claim";
    case DeclKind::Stage: return "a stage";
    case DeclKind::Engine: return "an engine";
    case DeclKind::Queue: return "a queue";
    case DeclKind::Pool: return "a pool";
    case DeclKind::Device: return "a device";
  }
  base::unreachable("a declaration has one of ten kinds");
}

bool Declaration::meets(const Declaration& other) const {
  if (name != other.name) return false;
  const bool same_sort = scope.kind == other.scope.kind;
  if (kind == other.kind && same_sort) return false;
  const bool here = scope.kind == Scope::Kind::Program;
  const bool there = other.scope.kind == Scope::Kind::Program;
  if (here && there) return true;
  if (here || there) {
    const DeclKind wide = here ? kind : other.kind;
    return wide == DeclKind::Definition || wide == DeclKind::Let;
  }
  return same_sort && scope.name == other.scope.name;
}

std::string Declaration::help(DeclKind other) const {
  if ((kind == DeclKind::Pool && is_station(other)) || (other == DeclKind::Pool && is_station(kind)))
    return base::fmt(kRenameSharedNameSpace, name);
  return std::string(kRenameOne);
}

std::string Declaration::described() const {
  switch (scope.kind) {
    case Scope::Kind::Program: return std::string(parser::described(kind));
    case Scope::Kind::Queue: return base::fmt(kOfQueue, parser::described(kind), scope.name);
    case Scope::Kind::Schedule: return base::fmt(kLetOfSchedule, scope.name);
  }
  base::unreachable("a scope is the program, a queue or a schedule");
}

diagnostic::Message one_word(const Declaration& declaration, const diagnostic::Message& what, std::string_view help) {
  return diagnostic::fmt(kOneWord, declaration.name, what, declaration.described(), help);
}

namespace {

// A scoped declaration's key among its name's: the name, the sort of scope
// and the scope's name.
std::string scoped_key(const Declaration& d) {
  return base::fmt("{}\n{}\n{}", d.name, static_cast<int>(d.scope.kind), d.scope.name);
}

bool wide(DeclKind kind) { return kind == DeclKind::Definition || kind == DeclKind::Let; }

}  // namespace

std::optional<std::size_t> State::first_met(const Declaration& entered) const {
  // Declarations of other names never clash, and of this name only these
  // can (see `Declaration::meets`): every program-wide one; a scoped one
  // with the entered program-wide definition or `let`, of which the first
  // is met first; and a scoped one in the entered declaration's own scope.
  std::optional<std::size_t> first;
  const auto met = [&](std::size_t k) {
    if (!first || k < *first) first = k;
  };
  // The first declaration of the chain under `key` that meets the entered one.
  const auto met_in = [&](const base::NameMap<DeclaredIndex::Chain>& chains, const std::string& key) {
    const auto found = chains.find(key);
    if (found == chains.end()) return;
    for (std::size_t k = found->second.first; k != DeclaredIndex::kEnd; k = declared.next[k])
      if (declarations[k].meets(entered)) return met(k);
  };
  met_in(declared.wide, entered.name);
  if (entered.scope.kind == Scope::Kind::Program) {
    if (!wide(entered.kind)) return first;
    if (const auto found = declared.first_scoped.find(entered.name); found != declared.first_scoped.end())
      met(found->second);
    return first;
  }
  met_in(declared.scoped, scoped_key(entered));
  return first;
}

void State::index_declaration(std::size_t k) {
  const Declaration& d = declarations[k];
  declared.next.push_back(DeclaredIndex::kEnd);  // declarations are indexed in order: this is `next[k]`
  const auto chain = [&](base::NameMap<DeclaredIndex::Chain>& chains, const std::string& key) {
    const auto [found, added] = chains.try_emplace(key, DeclaredIndex::Chain{k, k});
    if (added) return;
    declared.next[found->second.last] = k;
    found->second.last = k;
  };
  if (d.scope.kind == Scope::Kind::Program) {
    chain(declared.wide, d.name);
    return;
  }
  chain(declared.scoped, scoped_key(d));
  declared.first_scoped.try_emplace(d.name, k);
}

Parsed<void> Parser::declare_in(Scope scope, std::size_t at, std::string name, DeclKind kind) {
  Declaration entered{std::move(scope), std::move(name), at, kind};
  if (std::optional<std::string> supplied = lang::takes_supplied(entered.name, entered.described()))
    return err_at(at, *supplied);
  for (; declared_count < declarations.size(); ++declared_count) index_declaration(declared_count);
  if (const std::optional<std::size_t> k = first_met(entered)) {
    const Declaration& earlier = declarations[*k];
    return err_at(at, one_word(entered, diagnostic::fmt(kDeclaredAt, earlier.described(), diagnostic::Message::naming(span_at(earlier.token))),
                               earlier.help(entered.kind)));
  }
  declarations.push_back(std::move(entered));
  index_declaration(declared_count++);
  return {};
}

Parsed<ast::StageKind> Parser::stage_kind() {
  ast::StageKind kind = ast::StageKind::Delay{};
  if (eat_kw("ps")) {
    ASSIGN_OR_RETURN(ast::Expr capacity, paren_expr());
    kind = ast::StageKind::Ps{std::move(capacity)};
  } else if (eat_kw("fifo")) {
    ast::Expr servers = ast::Expr::Num{1};
    if (is(Tok::LParen)) {
      ASSIGN_OR_RETURN(ast::Expr written, paren_expr());
      servers = std::move(written);
    }
    kind = ast::StageKind::Fifo{std::move(servers)};
  } else if (is_kw("step")) {
    return err(std::string(kStepIsEngines));
  } else if (!eat_kw("delay")) {
    return unknown_at(pos, base::fmt(kUnknownStageKind, lexer::display(current().tok)),
                      is(Tok::Ident) ? current().tok.name() : std::string_view());
  }
  if (is_kw("latency")) {
    if (link_serve) return kind;
    return err(std::string(kLatencyBelongsServeQueue));
  }
  TRY(expect(Tok::Semi));
  return kind;
}

Parsed<std::optional<std::size_t>> Parser::array_count() {
  if (!eat(Tok::LBracket)) return std::optional<std::size_t>{};
  const std::size_t at = pos;
  ASSIGN_OR_RETURN(ast::Expr size, expr());
  std::vector<std::string> names;
  {
    std::vector<std::string> in_index;
    std::vector<ast::Ref> refs;
    lang::names_in(size, names, in_index, refs);
    names.insert(names.end(), in_index.begin(), in_index.end());
    for (const ast::Ref& r : refs) names.push_back(r.name);
  }
  for (const std::string& n : names)
    if (in_list(overridden, n))
      return err_at(at, base::fmt(kLetOverrideAffectsArray, n));
  Lets lets(folded);
  lang::Folding<double> value = lets.eval_const(size);
  if (!value) {
    if (lets.clashed()) return err_at(at, value.error());
    return err_at(at, std::string(kArraySizeMustPositive));
  }
  const double x = *value;
  const bool whole = std::isfinite(x) && x == std::floor(x);
  if (whole && x > kMaxMembers)
    return err_at(at, base::fmt(kArraySizeMoreThan, x, kMaxMembers));
  if (!whole || x < 1) return err_at(at, base::fmt(kArraySizeMustPositive2, x));
  if (std::optional<std::string> unknown = first_unresolved(names))
    return err_at(at, base::fmt(kArraySizeLetConstant, *unknown));
  TRY(expect(Tok::RBracket));
  return std::optional<std::size_t>{static_cast<std::size_t>(x)};
}

Parsed<std::string> Parser::definition() {
  const diagnostic::Span at = span();
  Parsed<std::string> bound = name();
  if (bound) sites.push_back(ast::Definition{*bound, at});
  return bound;
}

std::optional<double> State::const_value(const ast::Expr& e) const {
  Lets lets(folded);
  lang::Folding<double> value = lets.eval_const(e);
  if (!value) return std::nullopt;
  return *value;
}

base::Result<std::optional<double>, lang::LinkError> State::const_or_clash(const Folded& table,
                                                                              const ast::Expr& e) {
  Lets lets(table);
  lang::Folding<double> value = lets.eval_const(e);
  if (value) return std::optional<double>{*value};
  if (lets.clashed()) return std::move(value).take_error();
  return std::optional<double>{};
}

Parsed<ast::Ref> Parser::bare_reference() {
  const diagnostic::Span at = span();
  ASSIGN_OR_RETURN(std::string name, ident());
  return ast::Ref{at, std::move(name), std::nullopt};
}

bool State::names_device(std::string_view queue, std::string_view name) const {
  return device_named(name) || device_named(base::fmt("{}.{}", queue, name));
}

std::optional<std::string> State::place_refusal(const queue::QueueDecl& q, std::string_view verb,
                                                 std::string_view name) const {
  if (in_list(q.pools, name))
    return pool_as_number(q.name, verb, name, name);
  if (q.name == name)
    return base::fmt(kStageAsNumber, q.name, verb);
  const bool across =
      engine_named(name) || in_list(stage_names, name) ||
      std::any_of(queues.begin(), queues.end(),
                  [&](const queue::QueueDecl& other) { return other.name == name || in_list(other.pools, name); });
  if (across)
    return not_its_own(q.name, verb, name);
  return std::nullopt;
}

bool Parser::draws_through(std::span<const lexer::Token> run) const {
  for (std::size_t k = 0; k + 1 < run.size(); ++k)
    if (run[k].tok.kind == Tok::Ident && run[k + 1].tok.kind == Tok::LParen)
      if (std::optional<std::size_t> d = def_named(run[k].tok.name()); d && defs[*d].draws) return true;
  return false;
}

}  // namespace parser
