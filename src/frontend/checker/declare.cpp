// The single name space: what a declaration clashes with, and the index of
// the declarations that finds it; the names a declaration binds; the `let`
// values a declaration folds, a family's member count among them; a
// `latency` after a stage's kind; what an entry may read of the stations
// around it.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/panic.h"
#include "frontend/checker/entry_checks.h"
#include "frontend/checker/lookups.h"
#include "frontend/checker/model.h"
#include "frontend/lang/entry_reads.h"
#include "frontend/lang/supplied.h"

namespace checker {

namespace {

constexpr std::string_view kRenameSharedNameSpace =
    "rename one of the two declarations: a pool and a stage share one name space, as `cost({}, …)` reads either";
constexpr std::string_view kRenameOne = "rename one of the two declarations";
constexpr std::string_view kOfQueue = "{} of queue `{}`";
constexpr std::string_view kLetOfSchedule = "a `let` of engine `{}`'s schedule";
// The plain fields take the name, what it is and the new declaration's description; `{0}` repeats
// the name and `{3}` is the help.
constexpr std::string_view kOneWord =
    "`{}` is {}; {} named `{0}` would make the one word mean two things\nhelp: {3}";
constexpr std::string_view kDeclaredAt = "{} at {}";
constexpr std::string_view kStageAsNumber =
    "`{}.{}` reads `{0}` as a number, but a stage is none: read `budget_left({0})` or `work({0})`";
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

// A family holds at most this many members: each is a pool or stage of its
// own.
constexpr double kMaxMembers = 10000;

bool is_station(DeclKind kind) { return kind == DeclKind::Stage || kind == DeclKind::Engine || kind == DeclKind::Queue; }

// A program-wide kind that a scoped name clashes with, and a file's own.
bool wide(DeclKind kind) { return kind == DeclKind::Definition || kind == DeclKind::Let; }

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
  // Two files of a pair may each have a definition or `let` of the same name, or one beside the
  // other's stage; declarations of other kinds go on to be compared across the files.
  if (source != other.source && (wide(kind) || wide(other.kind))) return false;
  const bool same_sort = scope.kind == other.scope.kind;
  // Compares the sort of scope and not its name, so pools of one name in two queues pass, and so
  // do two in the same queue.
  if (kind == other.kind && same_sort) return false;
  const bool here = scope.kind == Scope::Kind::Program;
  const bool there = other.scope.kind == Scope::Kind::Program;
  if (here && there) return true;
  // With one name program-wide and one scoped, only the program-wide kind decides: a `let` named
  // `x` meets a pool `x` of a queue, an engine named `x` does not. The local `wide` hides the
  // function of that name, so its test is written out.
  if (here || there) {
    const DeclKind wide = here ? kind : other.kind;
    return wide == DeclKind::Definition || wide == DeclKind::Let;
  }
  // Two scoped names meet only in one and the same scope: a pool and a gauge named `x` clash
  // within queue `q`, but not when the gauge is in queue `r`.
  return same_sort && scope.name == other.scope.name;
}

std::string Declaration::help(DeclKind other) const {
  // Tested both ways round, so the help is the same whichever of the pool and the station was
  // declared first.
  if ((kind == DeclKind::Pool && is_station(other)) || (other == DeclKind::Pool && is_station(kind)))
    return base::fmt(kRenameSharedNameSpace, name);
  return std::string(kRenameOne);
}

std::string Declaration::described() const {
  switch (scope.kind) {
    case Scope::Kind::Program: return std::string(checker::described(kind));
    case Scope::Kind::Queue: return base::fmt(kOfQueue, checker::described(kind), scope.name);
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
  // The line breaks keep the parts from running together: a name `p` in queue `q` has the key `p`,
  // 1, `q` on three lines.
  return base::fmt("{}\n{}\n{}", d.name, static_cast<int>(d.scope.kind), d.scope.name);
}

}  // namespace

Parsed<void> Model::declare(Scope scope, std::size_t at, std::string name, DeclKind kind) {
  Declaration entered{std::move(scope), std::move(name), at, kind, source_at(at)};
  if (std::optional<std::string> supplied = lang::takes_supplied(entered.name, entered.described()))
    return err_at(at, *supplied);
  // Brings the index up to date with entries of `declarations` it has not seen yet; `first_met`
  // looks only in the index, so an entry left out would never clash.
  for (; declared_count < declarations.size(); ++declared_count) index_declaration(DeclarationId(declared_count));
  if (const std::optional<DeclarationId> k = first_met(entered)) {
    const Declaration& earlier = declarations[*k];
    const diagnostic::Message where = diagnostic::Message::naming(span_at(earlier.token));
    // The message describes the new declaration and names the earlier one with its place, while
    // the help is asked of the earlier one.
    return err_at(
        at, one_word(entered, diagnostic::fmt(kDeclaredAt, earlier.described(), where), earlier.help(entered.kind)));
  }
  declarations.push_back(std::move(entered));
  // Indexes the entry just pushed and steps the count, so that it equals the size of
  // `declarations` again.
  index_declaration(DeclarationId(declared_count++));
  return {};
}

std::optional<DeclarationId> Model::first_met(const Declaration& entered) const {
  // Declarations of other names never clash, and of this name only these
  // can (see `Declaration::meets`): every program-wide one; a scoped one
  // with the entered program-wide definition or `let`, of which the first
  // is met first; and a scoped one in the entered declaration's own scope.
  std::optional<DeclarationId> first;
  const auto met = [&](DeclarationId k) {
    // The chains are searched one after the other, so the smallest id is kept: 7 from the
    // program-wide chain and 3 from the scoped one give 3, the declaration written first.
    if (!first || k < *first) first = k;
  };
  // The first declaration of the chain under `key` that meets the entered one.
  const auto met_in = [&](const base::NameMap<DeclaredIndex::Chain>& chains, const std::string& key) {
    const auto found = chains.find(key);
    if (found == chains.end()) return;
    // A chain runs in rising order of id, so the first entry that meets is the earliest in it and
    // the search can end there.
    for (DeclarationId k = found->second.first; !k.is_none(); k = declared.next[k])
      if (declarations[k].meets(entered)) return met(k);
  };
  met_in(declared.wide, entered.name);
  if (entered.scope.kind == Scope::Kind::Program) {
    // A program-wide name that is neither a definition nor a `let` cannot meet a scoped one, so
    // the program-wide chain was enough.
    if (!wide(entered.kind)) return first;
    if (const auto found = declared.first_scoped.find(entered.name);
        found != declared.first_scoped.end() && declarations[found->second].meets(entered))
      met(found->second);
    return first;
  }
  met_in(declared.scoped, scoped_key(entered));
  return first;
}

// Must be called once for each id, in rising order: `next` grows by one entry per call, and the
// chains get their order from it.
void Model::index_declaration(DeclarationId k) {
  const Declaration& d = declarations[k];
  declared.next.push_back(DeclarationId::none());  // declarations are indexed in order: this is `next[k]`
  const auto chain = [&](base::NameMap<DeclaredIndex::Chain>& chains, const std::string& key) {
    // A new key starts a chain with `k` at both ends; otherwise `k` is linked behind the last. Ids
    // 2, 5 and 9 of one name give first 2, `next[2]` = 5, `next[5]` = 9 and last 9.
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
  // Keeps the first scoped id of the name whatever its scope, as `try_emplace` does not replace an
  // entry.
  declared.first_scoped.try_emplace(d.name, k);
}

void Model::bound_name(std::size_t at, std::string name) {
  sites.push_back(ast::Definition{std::move(name), span_at(at), source_at(at)});
}

Parsed<std::size_t> Model::array_size(std::size_t at, const ast::Expr& size) const {
  std::vector<std::string> names;
  {
    std::vector<std::string> in_index;
    std::vector<ast::Ref> refs;
    lang::names_in(size, names, in_index, refs);
    // Names in indexes and in references join the list, so that both the override check and the
    // check for unresolved names cover them.
    names.insert(names.end(), in_index.begin(), in_index.end());
    for (const ast::Ref& r : refs) names.push_back(r.name);
  }
  const diagnostic::Source source = source_at(at);
  for (const std::string& n : names)
    if (arguments.replaces(n, source)) return err_at(at, base::fmt(kLetOverrideAffectsArray, n));
  Lets lets(folded);
  lang::Folding<double> value = lets.eval_const(size);
  if (!value) {
    // A clash carries its own message, which the general one would hide.
    if (lets.clashed()) return err_at(at, value.error());
    return err_at(at, std::string(kArraySizeMustPositive));
  }
  const double x = *value;
  // `isfinite` is needed because infinity equals its own floor and would pass as whole.
  const bool whole = std::isfinite(x) && x == std::floor(x);
  // Only whole numbers get the message about the limit: 10000 passes and 10001 is refused here,
  // while 2.5, 0 and -1 fall to the next check.
  if (whole && x > kMaxMembers) return err_at(at, base::fmt(kArraySizeMoreThan, x, kMaxMembers));
  if (!whole || x < 1) return err_at(at, base::fmt(kArraySizeMustPositive2, x));
  // A value alone is not taken as proof that each name is a known constant, so the names are
  // checked as well.
  if (std::optional<std::string> unknown = first_unresolved(names, source))
    return err_at(at, base::fmt(kArraySizeLetConstant, *unknown));
  // The value is whole and between 1 and 10000 by now, so the cast loses nothing.
  return static_cast<std::size_t>(x);
}

Parsed<void> Model::kind_latency(std::size_t at) const {
  if (!reading.link_serve()) return err_at(at, std::string(kLatencyBelongsServeQueue));
  return {};
}

// Gives nothing both when the expression has no constant value and when folding met a clash;
// `const_or_clash` tells the two apart.
std::optional<double> Model::const_value(const ast::Expr& e) const {
  Lets lets(folded);
  lang::Folding<double> value = lets.eval_const(e);
  if (!value) return std::nullopt;
  return *value;
}

// Has three outcomes: a value, an empty optional when the expression is not constant, and an error
// when the names clashed. It folds against the table given and not the model's `folded`.
base::Result<std::optional<double>, lang::LinkError> Model::const_or_clash(const Folded& table,
                                                                              const ast::Expr& e) {
  Lets lets(table);
  lang::Folding<double> value = lets.eval_const(e);
  if (value) return std::optional<double>{*value};
  if (lets.clashed()) return std::move(value).take_error();
  return std::optional<double>{};
}

bool Model::names_device(std::string_view queue, std::string_view name) const {
  // A device may be known by its plain name or under its queue: for `d` in queue `q`, `d` is tried
  // first and then `q.d`.
  return device_named(name) || device_named(base::fmt("{}.{}", queue, name));
}

std::optional<std::string> Model::place_refusal(const queue::QueueDecl& q, std::string_view verb,
                                                 std::string_view name) const {
  // The queue's own pools and its own name are taken first, because the search below does not
  // leave `q` out and would report them as belonging elsewhere.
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
  // No station or pool has this name, so this check has nothing against it; the caller still has
  // to find out what it is.
  return std::nullopt;
}

}  // namespace checker
