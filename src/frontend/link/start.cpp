// The passes that open a link: they fill the name tables from the parsed
// program, in a fixed order in which each may rely on what the earlier ones
// recorded (pool and stage names before any reference to them, constants
// before registers).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/format.h"
#include "base/panic.h"
#include "frontend/lang/reads.h"
#include "frontend/lang/supplied.h"
#include "frontend/link/linker.h"

namespace linker {

namespace {

constexpr std::string_view kNoMain = "missing `fn main()`: definitions do not execute by themselves";
constexpr std::string_view kUnknownArgument =
    "unknown program argument `{}`\nhelp: only inputs declared with `args.number` can be supplied; "
    "available arguments: {}";
constexpr std::string_view kArgumentFailed = "the program argument `{}`: {}";
constexpr std::string_view kLetAndAttr = "`{}` is both a `let` constant and a session attribute";
constexpr std::string_view kRegisterFamily =
    "engine `{}`: `state {}` on an engine family; which member's register an expression read would be a guess";
constexpr std::string_view kRegisterTaken = "engine `{}`: `state {}`: the name is taken; a register's name is its own";

// Every value the caller supplies must be for an input the program declares.
Folding<void> check_arguments(const ast::Program& program, const std::vector<ast::NamedExpr>& sets) {
  for (const ast::NamedExpr& given : sets) {
    bool declared = false;
    for (const ast::ProgramArg& a : program.args) declared = declared || a.name == given.name;
    if (declared) continue;
    std::string available;
    for (const ast::ProgramArg& a : program.args) available += (available.empty() ? "" : ", ") + a.name;
    return error(base::fmt(kUnknownArgument, given.name, available.empty() ? "(none)" : available));
  }
  return {};
}

// Each declaration's members follow those of the declarations before it.
template <class Decl>
Folding<void> enter_families(const Linker& linker, const std::vector<Decl>& decls, std::string_view word,
                             NameMap<StationEntry>& table) {
  std::size_t base = 0;
  table.reserve(decls.size());
  for (const Decl& d : decls) {
    if (table.contains(d.name)) return linker.duplicate(word, d.name, d.span);
    table.emplace(d.name, StationEntry{Family{base, d.count}, d.family, linker.workload_stations.contains(d.name)});
    base += d.count;
  }
  return {};
}

Folding<void> check_supplied(const Linker& linker) {
  for (const std::string& a : linker.attrs)
    if (std::optional<std::string> refused = lang::takes_supplied(a, "a session attribute")) return error(*refused);
  for (const ast::NamedExpr& let : linker.program->lets)
    if (std::optional<std::string> refused = lang::takes_supplied(let.name, "a `let` constant")) return error(*refused);
  return {};
}

// The caller's value for the `let` at `index`, when an input reads it: the
// last one given for that input.
const ast::NamedExpr* argument_for(const ast::Program& program, std::size_t index,
                                   const std::vector<ast::NamedExpr>& sets) {
  const ast::NamedExpr* given = nullptr;
  for (const ast::ProgramArg& a : program.args)
    if (a.let == index)
      for (const ast::NamedExpr& s : sets)
        if (s.name == a.name) given = &s;
  return given;
}

#ifdef RAZAVA_CHECK_KEPT
// A carried value against the linker's own fold of the `let`.
void check_carried(Linker& linker, const ast::NamedExpr& let, double kept) {
  const Folding<double> fresh = linker.eval_const(let.expr);
  if (!fresh || std::bit_cast<std::uint64_t>(*fresh) != std::bit_cast<std::uint64_t>(kept))
    base::unreachable(base::fmt("kept value of `let {}` differs from its recomputation", let.name));
}
#endif

// The value of the `let` at `index`: the caller's value folded when one is
// given, else the parser's where the tree carries it (folding again would
// read the `let`'s expression, written long before, once more), else the
// `let`'s expression folded.
Folding<double> let_value(Linker& linker, std::size_t index, const ast::NamedExpr* given) {
  const ast::Program& program = *linker.program;
  const ast::NamedExpr& let = program.lets[index];
  if (!given && index < program.let_values.size())
    if (const std::optional<double> kept = program.let_values[index]) {
#ifdef RAZAVA_CHECK_KEPT
      check_carried(linker, let, *kept);
#endif
      return *kept;
    }
  const ast::Expr& e = given ? given->expr : let.expr;
  Folding<double> value =
      linker.eval_const_named(e, [&] { return given ? std::string("the value") : base::fmt("`let {}`", let.name); });
  if (!value && given) {
    // The text is the caller's, not the program's: no position in it.
    LinkError failed = std::move(value).take_error();
    failed.message = diagnostic::fmt(kArgumentFailed, given->name, failed.message);
    failed.span.reset();
    failed.unknown.clear();
    return failed;
  }
  return value;
}

Folding<void> fold_lets(Linker& linker, const std::vector<ast::NamedExpr>& sets) {
  const std::vector<ast::NamedExpr>& lets = linker.program->lets;
  for (std::size_t i = 0; i < lets.size(); ++i) {
    ASSIGN_OR_RETURN(double value, let_value(linker, i, argument_for(*linker.program, i, sets)));
    if (linker.constants[lets[i].source].insert_or_assign(lets[i].name, value).second)
      linker.constant_names.push_back(lets[i].name);
  }
  for (const ast::NamedExpr& let : lets)
    if (linker.attr_slots.contains(let.name) && linker.assigned_in(let.name, let.source))
      return error(base::fmt(kLetAndAttr, let.name));
  return {};
}

Folding<void> declare_registers(Linker& linker) {
  for (const ast::StageDecl& engine : linker.program->stages) {
    const auto* step = std::get_if<ast::StageKind::Step>(&engine.kind);
    if (!step) continue;
    const std::size_t stage = linker.stages.find(engine.name)->second.family.base;
    for (const ast::NamedExpr& r : step->spec->state) {
      if (engine.count != 1) return error(base::fmt(kRegisterFamily, engine.name, r.name));
      if (linker.resolve(r.name, diagnostic::Source::Main) || linker.pools.contains(r.name) || linker.stages.contains(r.name))
        return error(base::fmt(kRegisterTaken, engine.name, r.name));
      ASSIGN_OR_RETURN(double init, linker.eval_const_named(r.expr, [&] { return base::fmt("`state {}`", r.name); }));
      linker.register_index.emplace(r.name, linker.registers.size());
      linker.registers.push_back(ir::Register{r.name, stage, init});
    }
  }
  return {};
}

}  // namespace

Linker::Linker(const ast::Program& p) : program(&p) {
  for (std::string_view name : ir::builtin_attrs) attr(name);
  // Sized once from the declaration counts: a large program would otherwise
  // rehash these tables several times while they fill.
  pool_decls.reserve(p.pools.size());
  stage_decls.reserve(p.stages.size());
  diagnostic::PerSource<std::size_t> lets;
  for (const ast::NamedExpr& let : p.lets) ++lets[let.source];
  for (const diagnostic::Source source : diagnostic::kSources) {
    let_names[source].reserve(lets[source]);
    constants[source].reserve(lets[source]);
  }
  for (std::size_t i = 0; i < p.pools.size(); ++i) pool_decls.try_emplace(p.pools[i].name, i);
  for (std::size_t i = 0; i < p.stages.size(); ++i) {
    stage_decls.try_emplace(p.stages[i].name, i);
    if (const auto* step = std::get_if<ast::StageKind::Step>(&p.stages[i].kind))
      for (const ast::NamedExpr& r : step->spec->state) register_names.insert(r.name);
  }
  for (const ast::NamedExpr& let : p.lets) let_names[let.source].insert(let.name);
  if (p.workload_stations) workload_stations.insert(p.workload_stations->begin(), p.workload_stations->end());
  if (p.interface) {
    workload_sets.insert(p.interface->sets.begin(), p.interface->sets.end());
    workload_reads.insert(p.interface->reads.begin(), p.interface->reads.end());
  }
}

Folding<Linker> Linker::start(const ast::Program& program, const Overrides& overrides) {
  if (!program.has_main) return error(std::string(kNoMain));
  TRY(check_arguments(program, overrides.sets));
  Linker linker(program);
  TRY(enter_families(linker, program.pools, "pool", linker.pools));
  TRY(enter_families(linker, program.stages, "stage", linker.stages));
  if (program.workload) {
    collect_attrs(program.workload->init, linker);
    collect_attrs(program.workload->turn, linker);
  }
  collect_attrs(program.session, linker, program.server);
  TRY(check_supplied(linker));
  TRY(fold_lets(linker, overrides.sets));
  TRY(declare_registers(linker));
  return linker;
}

bool Linker::assigned_in(std::string_view name, diagnostic::Source source) const {
  if (!program->workload_stations) return true;
  if (std::find(ir::builtin_attrs.begin(), ir::builtin_attrs.end(), name) != ir::builtin_attrs.end()) return true;
  bool assigned = false;
  const auto seen = [&](const std::string& set) { assigned = assigned || set == name; };
  if (source == diagnostic::Source::Main) {
    // The server's parameters are named in its signature.
    if (program->interface) {
      const std::vector<std::string>& params = program->interface->params;
      if (std::find(params.begin(), params.end(), name) != params.end()) return true;
    }
    lang::each_assigned(program->server, seen);
    return assigned;
  }
  if (program->workload) {
    lang::each_assigned(program->workload->init, seen);
    lang::each_assigned(program->workload->turn, seen);
  }
  lang::each_assigned(program->session, seen);
  return assigned;
}

void collect_attrs(std::span<const ast::Stmt> stmts, Linker& linker, std::span<const ast::Stmt> server) {
  lang::each_assigned(stmts, [&](const std::string& name) { linker.attr(name); }, server);
}

}  // namespace linker
