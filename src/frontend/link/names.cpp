// The linker's name tables: what a plain name is, where a station family
// lies, the slots of attributes and observations, and the shared messages for
// names that are unknown, declared twice, or on the wrong side of a paired
// program.
#include <algorithm>
#include <utility>

#include "base/format.h"
#include "diagnostic/diagnostic.h"
#include "frontend/lang/supplied.h"
#include "frontend/link/linker.h"

namespace linker {

namespace {

constexpr std::string_view kNotConstant = "`{}` is not a constant";
constexpr std::string_view kUnknown = "unknown {} `{}`";
constexpr std::string_view kDidYouMean = "\nhelp: did you mean {} `{}`?";
constexpr std::string_view kDeclaredAt = "{}\nnote: `{}` declared at {}";
constexpr std::string_view kDeclareName =
    "\nhelp: declare a `let` constant or assign a session attribute before using it";
// `{0}` fills in the first argument again, so one word serves both places: "declare this pool or
// use the name of an existing pool".
constexpr std::string_view kDeclareThis = "\nhelp: declare this {} or use the name of an existing {0}";
constexpr std::string_view kDuplicate = "duplicate {} `{}`";
constexpr std::string_view kFirstDeclared = "{}\nnote: first declared at {}{}";
constexpr std::string_view kRenameDuplicate = "\nhelp: rename or remove the duplicate declaration";
constexpr std::string_view kWorkloadStation =
    "{} `{}` is the workload file's: the deployment runs on and holds its own stages and pools";
constexpr std::string_view kDeploymentStation =
    "{} `{}` is the deployment file's: the workload runs on and holds its own stages and pools, "
    "and sends the server what it runs";
constexpr std::string_view kClaimIndex = "the stage `{}[…]` of a claim is a member named by a constant index";

// Finds a declaration through `index`, which must hold positions in this same `decls`. The result
// points into the vector, and is null for a name the index lacks.
template <class Decl>
const Decl* declared_at(const std::vector<Decl>& decls, const NameMap<std::size_t>& index, std::string_view name) {
  const auto it = index.find(name);
  return it == index.end() ? nullptr : &decls[it->second];
}

template <class Decl>
std::vector<std::string> names_of(const std::vector<Decl>& decls) {
  std::vector<std::string> out;
  out.reserve(decls.size());
  for (const Decl& d : decls) out.push_back(d.name);
  return out;
}

}  // namespace

std::string_view word(Station station) { return station == Station::Pool ? "pool" : "stage"; }

// The order decides which meaning wins: a `let` constant of the asking file hides an attribute of
// the same name, an attribute hides a register, and a register hides a supplied name. Pools and
// stages are not looked at, so `declare_registers` tests for them separately when it asks whether
// a name is free.
std::optional<Resolved> Linker::resolve(std::string_view name, diagnostic::Source source) const {
  const NameMap<double>& own = constants[source];
  if (auto it = own.find(name); it != own.end()) return Resolved::Constant{it->second};
  if (auto it = attr_slots.find(name); it != attr_slots.end()) return Resolved::Attr{it->second};
  if (auto it = register_index.find(name); it != register_index.end()) return Resolved::Register{it->second};
  // `inf` has no variable behind it, so it carries an empty value where other supplied names carry
  // their row's `var`.
  if (name == "inf") return Resolved::Supplied{std::nullopt};
  if (std::optional<lang::Supplied> row = lang::supplied(name)) return Resolved::Supplied{row->var};
  return std::nullopt;
}

// Lists the names `unknown` may suggest for a misspelt one. For pools and stages `source` plays no
// part: the whole program's declarations are offered.
std::vector<std::string> Linker::candidates(std::string_view word, diagnostic::Source source) const {
  if (word == "stage") return names_of(program->stages);
  if (word == "pool") return names_of(program->pools);
  // The other file's constants are unknown where the name is read.
  const NameMap<double>& own = constants[source];
  std::vector<std::string> out;
  for (const std::string& c : constant_names)
    if (own.contains(c)) out.push_back(c);
  // An attribute is no help where a constant is required, so that word gets constants alone.
  if (word != "constant") out.insert(out.end(), attrs.begin(), attrs.end());
  return out;
}

// Builds the message for a name that did not resolve. It takes no span, so callers holding a
// reference add its position with `placed`, as `family_of` does.
LinkError Linker::unknown(std::string_view word, std::string_view name, diagnostic::Source source) const {
  const std::string head = word == "constant" ? base::fmt(kNotConstant, name) : base::fmt(kUnknown, word, name);
  const std::vector<std::string> near = candidates(word, source);
  diagnostic::Message message;
  if (std::optional<std::string> guess = diagnostic::suggestion(name, near)) {
    const std::string helped = head + base::fmt(kDidYouMean, word, *guess);
    // A suggested name may have no recorded position, for instance an attribute that no definition
    // sets; the suggestion then stands without the note.
    if (std::optional<diagnostic::Span> at = declaration(word, *guess, source))
      message = diagnostic::fmt(kDeclaredAt, helped, *guess, diagnostic::Message::naming(*at));
    else
      message = helped;
  } else {
    message = head + (word == "name" ? std::string(kDeclareName) : base::fmt(kDeclareThis, word));
  }
  LinkError e = error(std::move(message));
  // The name is also kept apart from the message text. `let_value` clears it again when the
  // failing text was the caller's own.
  e.unknown = name;
  return e;
}

// `second` becomes the position of the error, while the note points to the first declaration. For
// pools and stages that works because the constructor fills the declaration indexes with
// `try_emplace`, which keeps the earliest position of a repeated name.
LinkError Linker::duplicate(std::string_view word, std::string_view name,
                            std::optional<diagnostic::Span> second) const {
  const std::string head = base::fmt(kDuplicate, word, name);
  if (std::optional<diagnostic::Span> first = declaration(word, name))
    return error(diagnostic::fmt(kFirstDeclared, head, diagnostic::Message::naming(*first), kRenameDuplicate), second);
  return error(head + std::string(kRenameDuplicate), second);
}

// Any word other than "pool" and "stage" is looked up among the program's definitions. An empty
// result means no position is known, not that the name is undeclared.
std::optional<diagnostic::Span> Linker::declaration(std::string_view word, std::string_view name,
                                                    diagnostic::Source source) const {
  if (word == "pool") {
    const ast::PoolDecl* d = pool_decl(name);
    return d ? d->span : std::nullopt;
  }
  if (word == "stage") {
    const ast::StageDecl* d = stage_decl(name);
    return d ? d->span : std::nullopt;
  }
  // A constant is its own file's; an attribute, which either file may set,
  // is found in the other when its own sets none.
  const ast::Definition* first = nullptr;
  // The scan cannot stop at a match from the other file, since one from the asking file may
  // follow. With matches in the order other, other, own, the third is returned; without the third,
  // the first.
  for (const ast::Definition& d : program->definitions)
    if (d.name == name) {
      if (d.source == source) return d.span;
      if (!first) first = &d;
    }
  if (!first) return std::nullopt;
  return first->span;
}

// The condition is tested here as well as in the overload below, so that an unpaired program does
// not pay for the table lookup.
Folding<void> Linker::paired_station(std::string_view name, Station station) const {
  if (!station_side || !program->workload_stations) return {};
  return paired_station(name, station, entry(station, name));
}

// For callers that have already looked the station up, as `cost` has; `found` must be the entry of
// this `name` and `station`, or null. Without a side, or in a program that is not paired, every
// name passes.
Folding<void> Linker::paired_station(std::string_view name, Station station, const StationEntry* found) const {
  if (!station_side || !program->workload_stations) return {};
  // A name of no station of this kind may still be the other file's.
  const bool theirs = found ? found->workload : workload_stations.contains(name);
  // Each side is refused the other's stations: a pool of the workload fails here on the server
  // side and passes on the workload side.
  if (theirs && *station_side == ir::Side::Server) return error(base::fmt(kWorkloadStation, word(station), name));
  // The workload may run the stage `tool`, which the deployment declares.
  if (!theirs && *station_side == ir::Side::Workload && name != "tool")
    return error(base::fmt(kDeploymentStation, word(station), name));
  return {};
}

// Adds the reference's position, which `paired_station` cannot know from a bare name.
// `claim_stage` and `blocksize` call this before `cref`, so a station on the wrong side is
// reported ahead of a bad index.
Folding<void> Linker::station_check(const ast::Ref& ref, Station station) const {
  Folding<void> checked = paired_station(ref.name, station);
  if (checked) return checked;
  return placed(std::move(checked).take_error(), ref.span);
}

// Gives the whole family whatever index the reference has; the index is neither lowered nor
// checked here.
Folding<Family> Linker::family_of(const ast::Ref& ref, Station station) const {
  if (const StationEntry* found = entry(station, ref.name)) return found->family;
  return placed(unknown(word(station), ref.name), ref.span);
}

// The pointer is borrowed from the linker's table; null means no station of this kind has the
// name.
const StationEntry* Linker::entry(Station station, std::string_view name) const {
  const NameMap<StationEntry>& entries = table(station);
  const auto it = entries.find(name);
  return it == entries.end() ? nullptr : &it->second;
}

// Tells a family declared with one member from a lone station, which the member count alone cannot
// do. An undeclared name counts as no family.
bool Linker::declared_family(Station station, std::string_view name) const {
  if (station == Station::Pool) {
    const ast::PoolDecl* d = pool_decl(name);
    return d && d->family;
  }
  const ast::StageDecl* d = stage_decl(name);
  return d && d->family;
}

// Reads the index filled by the constructor, not the `pools` table. `duplicate` depends on this,
// as it runs while `enter_families` is still filling that table.
const ast::PoolDecl* Linker::pool_decl(std::string_view name) const {
  return declared_at(program->pools, pool_decls, name);
}

const ast::StageDecl* Linker::stage_decl(std::string_view name) const {
  return declared_at(program->stages, stage_decls, name);
}

// Returns the slot of an attribute, adding it on first sight. Slots are positions in `attrs`, so
// entries must not be removed or reordered: with three attributes present a new name gets slot 3,
// and asking again gives 3. The constructor enters the built-in attributes first, so they hold the
// lowest slots.
std::size_t Linker::attr(std::string_view name) {
  if (auto it = attr_slots.find(name); it != attr_slots.end()) return it->second;
  attrs.emplace_back(name);
  attr_slots.emplace(std::string(name), attrs.size() - 1);
  return attrs.size() - 1;
}

// Works like `attr` but numbers its slots separately, so an observation and an attribute can have
// the same slot number.
std::size_t Linker::observe_slot(std::string_view name) {
  if (auto it = observe_slots.find(name); it != observe_slots.end()) return it->second;
  observes.emplace_back(name);
  observe_slots.emplace(std::string(name), observes.size() - 1);
  return observes.size() - 1;
}

// Turns the stage reference of a claim into one stage number across all stages: with a family
// based at 4, index 2 gives 6.
Folding<std::size_t> Linker::claim_stage(const ast::Ref& ref) {
  TRY(station_check(ref, Station::Stage));
  ASSIGN_OR_RETURN(ir::CRef member, cref(ref, Station::Stage));
  if (!member.index) return member.base;
  // `cref` has already judged a numeric index whole and below the count, so the cast loses nothing
  // and the sum stays inside the family.
  if (const auto* n = std::get_if<ir::CExpr::Num>(&*member.index))
    return member.base + static_cast<std::size_t>(n->value);
  // What is left is an index that could not be folded, so the member is not known at link time.
  return error(base::fmt(kClaimIndex, ref.name), ref.span);
}

}  // namespace linker
