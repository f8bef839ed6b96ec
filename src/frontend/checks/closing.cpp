// The four checks that close a parse, over the whole program: hold bindings,
// declarations and session attributes are three kinds of name that may not
// share a word, a binding is read only inside its hold and reads nothing that
// changes under its body, and an argument of a statement definition reads
// nothing that changes before the body reads it.
#include "frontend/checks/closing.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "base/format.h"
#include "frontend/lang/supplied.h"
#include "frontend/checks/checks.h"
#include "frontend/lang/reads.h"
#include "frontend/checker/lists.h"
#include "frontend/checker/lookups.h"

namespace checks {

namespace {

constexpr std::string_view kBindingNamedWouldMake =
    "`{}` is {}; a binding named `{0}` would make the one word mean two things\nhelp: "
    "rename the binding";
constexpr std::string_view kBindingReadsItself = "the binding `{}` reads itself";
constexpr std::string_view kBodyReadsItsOwnRead =
    "the body reads `{}`, and `{0}` reads `{}`: the body sees a binding that reads only "
    "attributes and constants\nhelp: {}";
constexpr std::string_view kReadOutsideBodyHold =
    "`{}` is read outside the body of the hold that binds it\nhelp: a header's binding "
    "is the header's and its body's; name a value the rest of the program reads "
    "with `set`";
constexpr std::string_view kReadCachedHelp = "in the body read `cached`, the units the admission consumed";
constexpr std::string_view kSetInBodyHelp = "name what the body needs with a `set` in the body";
constexpr std::string_view kBuiltinHelp =
    "name the declaration otherwise (docs/api/attributes.md lists the built-in "
    "attributes)";
constexpr std::string_view kProgramSetsAt = "an attribute the program sets at {}";
constexpr std::string_view kRenameAttributeHelp = "rename the declaration or the attribute";
constexpr std::string_view kBindingAt = "a hold's binding at {}";
constexpr std::string_view kRenameBindingHelp = "rename the declaration or the binding";
constexpr std::string_view kArgumentReadsAssigned =
    "an argument of `{}` reads `{}`, which its {} assigns: it would read the new "
    "`{1}`, not this one\nhelp: `set` the value under another name first and pass "
    "that";

// The earlier of two places in one list (two sites, two binding tokens),
// either of which may be none.
std::optional<std::size_t> earlier(std::optional<std::size_t> a, std::optional<std::size_t> b) {
  return !a ? b : !b ? a : std::min(a, b);
}

}  // namespace

using namespace checker;

namespace {

using ast::Expr;
using ast::Stmt;

// Each expression a declaration holds, in its clauses' order, index
// expressions of its references included; `visit` returns true to stop, and
// the walk then answers true.
using ExprVisit = std::function<bool(const Expr& e)>;

bool each_of(const std::optional<Expr>& e, const ExprVisit& visit) { return e && visit(*e); }

bool each_of(std::span<const Expr> list, const ExprVisit& visit) { return std::any_of(list.begin(), list.end(), visit); }

bool each_of(const std::optional<std::vector<Expr>>& list, const ExprVisit& visit) {
  return list && each_of(std::span<const Expr>(*list), visit);
}

bool each_of(const ast::Ref& r, const ExprVisit& visit) { return each_of(r.index, visit); }

bool each_of(const ast::Serve& serve, const ExprVisit& visit) {
  const auto* by = std::get_if<ast::Serve::By>(&serve);
  return by && each_of(std::span<const Expr>(by->keys), visit);
}

bool each_of(std::span<const ast::IterStmt> stmts, const ExprVisit& visit) {
  for (const ast::IterStmt& s : stmts) {
    bool found = false;
    if (const auto* serve = std::get_if<ast::IterStmt::Serve>(&s)) {
      found = each_of(serve->only, visit) || (serve->by && each_of(*serve->by, visit));
    } else if (const auto* admit = std::get_if<ast::IterStmt::Admit>(&s)) {
      found = each_of(admit->only, visit) || each_of(admit->gate, visit);
    } else if (const auto* branch = std::get_if<ast::IterStmt::If>(&s)) {
      found = visit(branch->test) || each_of(std::span<const ast::IterStmt>(branch->then), visit) ||
              each_of(std::span<const ast::IterStmt>(branch->otherwise), visit);
    } else {
      found = visit(std::get<ast::IterStmt::Set>(s).value);
    }
    if (found) return true;
  }
  return false;
}

bool each_of(const ast::PoolDecl& pool, const ExprVisit& visit) {
  if (visit(pool.cap) || each_of(pool.block, visit) || each_of(pool.evict, visit)) return true;
  if (const auto* by = std::get_if<ast::PreemptOrder::By>(&pool.preempt))
    if (each_of(std::span<const Expr>(by->keys), visit)) return true;
  if (const auto* leases = std::get_if<ast::PreemptOrder::Leases>(&pool.preempt))
    if (each_of(std::span<const Expr>(leases->keys), visit) || each_of(leases->every, visit) ||
        each_of(leases->suspend, visit))
      return true;
  if (each_of(pool.queue, visit) || each_of(pool.queue_every, visit)) return true;
  if (pool.spill && (each_of(pool.spill->to, visit) || each_of(pool.spill->via, visit) ||
                     visit(pool.spill->work) || visit(pool.spill->when)))
    return true;
  return pool.admit_via && each_of(*pool.admit_via, visit);
}

bool each_of(const ast::RequestSpec& request, const ExprVisit& visit) {
  for (const ast::Taking& t : request.pools)
    if (each_of(t.pool, visit) || visit(t.amount) || each_of(t.reserve, visit)) return true;
  if (each_of(request.reuse, visit)) return true;
  if (request.prefix)
    for (const ast::Segment& p : *request.prefix)
      if (visit(p.key) || visit(p.length)) return true;
  return each_of(request.cache, visit);
}

bool each_of(const ast::StepSpec& step, const ExprVisit& visit) {
  if (visit(step.budget) || visit(step.cost) || visit(step.chunk) || each_of(step.granule, visit) ||
      each_of(step.serve, visit))
    return true;
  if (step.memory && each_of(*step.memory, visit)) return true;
  if (const auto* statements = std::get_if<ast::Schedule::Iteration>(&step.schedule))
    if (each_of(std::span<const ast::IterStmt>(statements->stmts), visit)) return true;
  if (const auto* one = std::get_if<ast::Schedule::Expr>(&step.schedule))
    if (visit(one->only)) return true;
  for (const ast::NamedExpr& reg : step.state)
    if (visit(reg.expr)) return true;
  if (step.request && each_of(*step.request, visit)) return true;
  if (!step.connector) return false;
  const ast::ConnectorSpec& c = *step.connector;
  if (each_of(c.load, visit) || each_of(c.save, visit)) return true;
  if (const auto* l2 = std::get_if<ast::ConnectorKind::L2>(&c.kind))
    return each_of(l2->stage, visit) || each_of(l2->pool, visit) || visit(l2->per_token);
  return each_of(std::get<ast::ConnectorKind::KvQueue>(c.kind).latency, visit);
}

bool each_of(const ast::StageDecl& stage, const ExprVisit& visit) {
  if (const auto* fifo = std::get_if<ast::StageKind::Fifo>(&stage.kind)) return visit(fifo->servers);
  if (const auto* ps = std::get_if<ast::StageKind::Ps>(&stage.kind)) return visit(ps->capacity);
  if (const auto* step = std::get_if<ast::StageKind::Step>(&stage.kind)) return each_of(*step->spec, visit);
  return false;
}

bool each_of(const ast::Arrival& arrival, const ExprVisit& visit) {
  if (const auto* poisson = std::get_if<ast::Arrival::Poisson>(&arrival)) return visit(poisson->rate);
  if (const auto* renewal = std::get_if<ast::Arrival::Renewal>(&arrival)) return visit(renewal->gap);
  if (const auto* closed = std::get_if<ast::Arrival::Closed>(&arrival)) return visit(closed->population);
  if (const auto* batch = std::get_if<ast::Arrival::Batch>(&arrival)) return visit(batch->size);
  return false;
}

// The file whose own name `name`, written in `source`, is: that file when
// it declares the name with a `let` (`let` tells whether it does) or a
// `def`; none when both files share the name (an attribute, a station, a
// hold's binding). Two places of a name mean one thing when they have one
// owner.
std::optional<diagnostic::Source> owner(const Model& p, std::string_view name, diagnostic::Source source, bool let) {
  if (let || p.def_named(name, source)) return source;
  return std::nullopt;
}

// The program's names the checks look up, each list indexed once.
struct Owned {
  const Model& model;
  // By source: a file's own `let`s.
  diagnostic::PerSource<std::unordered_set<std::string_view>> lets;
  // The first definition site of each name: the attributes the program sets.
  // A `let` is a site of its own file only, and no attribute.
  std::unordered_map<std::string_view, const ast::Definition*> sets;

  Owned(const Model& p, const ast::Program& program) : model(p) {
    sets.reserve(p.sites.size());
    for (const ast::NamedExpr& l : program.lets) lets[l.source].insert(l.name);
    for (const ast::Definition& d : p.sites)
      if (!is_let(d.name, d.source)) sets.emplace(d.name, &d);
  }
  bool is_let(std::string_view name, diagnostic::Source source) const { return lets[source].contains(name); }
  bool is_let(std::string_view name) const {
    return std::any_of(diagnostic::kSources.begin(), diagnostic::kSources.end(),
                       [&](diagnostic::Source source) { return is_let(name, source); });
  }
  std::optional<diagnostic::Source> owner(std::string_view name, diagnostic::Source source) const {
    return checks::owner(model, name, source, is_let(name, source));
  }
  const ast::Definition* set_at(std::string_view name) const {
    const auto found = sets.find(name);
    return found == sets.end() ? nullptr : found->second;
  }
  // A name the language supplies that the program does not own.
  bool run_time(std::string_view name) const {
    return lang::supplied(name).has_value() && !is_let(name) && !set_at(name);
  }
};

bool builtin(std::string_view name) { return in_list(builtin_attributes(), name); }

}  // namespace

bool sets_always(const Stmt& s, std::string_view name) {
  if (const auto* set = ast::get_if<Stmt::Set>(&s)) return set->name == name;
  if (const auto* choose = ast::get_if<Stmt::Choose>(&s)) return choose->name == name;
  if (ast::holds<Stmt::End>(s)) return true;
  if (const auto* branch = ast::get_if<Stmt::If>(&s))
    return sets_always(std::span<const Stmt>(branch->then), name) &&
           sets_always(std::span<const Stmt>(branch->otherwise), name);
  if (const auto* hold = ast::get_if<Stmt::Hold>(&s)) return sets_always(std::span<const Stmt>(hold->body), name);
  return false;
}

bool sets_always(std::span<const Stmt> stmts, std::string_view name) {
  return std::any_of(stmts.begin(), stmts.end(), [&](const Stmt& s) { return sets_always(s, name); });
}

Parsed<void> Checks::check_binding_names() {
  if (body_bindings.empty()) return {};
  const Owned owned(*this, program);
  for (const ExprAt& b : body_bindings) {
    std::string_view what;
    if (builtin(b.name))
      what = "an attribute the scheduler sets";
    else if (owned.is_let(b.name, source_at(b.at)))
      what = "a `let` constant";
    else if (owned.set_at(b.name))
      what = "an attribute the program sets";
    else
      continue;
    return err_at(b.at, base::fmt(kBindingNamedWouldMake, b.name, what));
  }
  return {};
}

Parsed<void> Checks::check_body_bindings() {
  if (body_bindings.empty()) return {};
  const Owned owned(*this, program);
  // A binding reads its own file's constants; the other file's `let` of a
  // name is no constant there.
  const lang::NameTest constant_or_set = [&](std::string_view name, diagnostic::Source source) {
    return owned.is_let(name, source) || owned.set_at(name);
  };
  for (const ExprAt& b : body_bindings) {
    if (lang::expr_reads(b.expr, b.name)) return err_at(b.at, base::fmt(kBindingReadsItself, b.name));
    if (const std::optional<std::string> live = lang::live_read(b.expr, constant_or_set)) {
      const bool cached = *live == "cached" || live->starts_with("cachedin(");
      return err_at(b.at, base::fmt(kBodyReadsItsOwnRead, b.name, *live, cached ? kReadCachedHelp : kSetInBodyHelp));
    }
  }

  // A binding read outside the body of its hold: in the statements, then in
  // the expressions of the declarations. A read is of a binding of its name
  // with the same owner: a file's own `let` of the name is the name its
  // reads there read, whatever the other file binds.
  std::vector<std::string> names = names_of(std::span<const ExprAt>(body_bindings));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  // By name, the sources whose reads of it read a binding.
  std::vector<diagnostic::PerSource<bool>> bound_in(names.size());
  for (const ExprAt& b : body_bindings) {
    const std::optional<diagnostic::Source> binder = owned.owner(b.name, source_at(b.at));
    const auto at = std::lower_bound(names.begin(), names.end(), b.name) - names.begin();
    for (const diagnostic::Source source : diagnostic::kSources)
      if (owned.owner(b.name, source) == binder) bound_in[at][source] = true;
  }
  const lang::NameTest binding = [&](std::string_view name, diagnostic::Source source) {
    const auto at = std::lower_bound(names.begin(), names.end(), name);
    return at != names.end() && *at == name && bound_in[at - names.begin()][source];
  };
  std::optional<lang::Read> stray = lang::stray_read(program.session, names, {}, binding, program.server);
  if (!stray && program.workload) stray = lang::stray_read(program.workload->init, names, {}, binding);
  if (!stray && program.workload) stray = lang::stray_read(program.workload->turn, names, {}, binding);
  const ExprVisit reads_one = [&](const Expr& e) {
    for (const std::string& n : names)
      if (lang::each_read(e, [&](std::string_view name, diagnostic::Source source) {
            if (name != n || !binding(name, source)) return false;
            stray = lang::Read{n, source};
            return true;
          }))
        return true;
    return false;
  };
  if (!stray)
    for (const ast::PoolDecl& pool : program.pools)
      if (each_of(pool, reads_one)) break;
  if (!stray)
    for (const ast::StageDecl& stage : program.stages)
      if (each_of(stage, reads_one)) break;
  if (!stray && program.workload) each_of(program.workload->arrival, reads_one);
  if (!stray) return {};
  // Refused at the first binding the read reads.
  const std::optional<diagnostic::Source> reader = owned.owner(stray->name, stray->source);
  const auto first = std::find_if(body_bindings.begin(), body_bindings.end(), [&](const ExprAt& b) {
    return b.name == stray->name && owned.owner(b.name, source_at(b.at)) == reader;
  });
  return err_at(first->at, base::fmt(kReadOutsideBodyHold, stray->name));
}

Parsed<void> Checks::check_declared_names() {
  // Of each name declared otherwise than by a `let`, by source: whether a
  // `let` has it too, the first definition site of that name and its first
  // hold binding. Only these names are indexed, and the `let`s, sites and
  // bindings, many more in a large program, are looked up in them. A
  // declaration meets only those with its owner: a definition, its own
  // file's; another declaration, those of a file that does not own the name.
  struct Met {
    diagnostic::PerSource<bool> let;
    diagnostic::PerSource<std::optional<std::size_t>> set;  // in `sites`
    diagnostic::PerSource<std::optional<std::size_t>> binding;
  };
  std::unordered_map<std::string_view, Met> met;
  for (const Declaration& d : declarations)
    if (d.kind != DeclKind::Let) met.try_emplace(d.name);
  if (met.empty()) return {};
  for (const ast::NamedExpr& l : program.lets)
    if (const auto found = met.find(l.name); found != met.end()) found->second.let[l.source] = true;
  for (std::size_t k = 0; k < sites.size(); ++k)
    if (const auto found = met.find(sites[k].name); found != met.end()) {
      std::optional<std::size_t>& first = found->second.set[sites[k].source];
      if (!first) first = k;
    }
  for (const ExprAt& b : body_bindings)
    if (const auto found = met.find(b.name); found != met.end()) {
      std::optional<std::size_t>& first = found->second.binding[source_at(b.at)];
      if (!first) first = b.at;
    }
  for (const Declaration& d : declarations) {
    if (d.kind == DeclKind::Let) continue;
    if (builtin(d.name))
      return err_at(d.token, one_word(d, "a built-in attribute", kBuiltinHelp));
    const Met& m = met.find(d.name)->second;
    // Most declared names are neither assigned nor bound: whose they are
    // then decides nothing.
    if (std::none_of(diagnostic::kSources.begin(), diagnostic::kSources.end(),
                     [&](diagnostic::Source source) { return m.set[source] || m.binding[source]; }))
      continue;
    const std::optional<diagnostic::Source> own = owner(*this, d.name, d.source, m.let[d.source]);
    bool let = false;
    std::optional<std::size_t> set;
    std::optional<std::size_t> binding;
    for (const diagnostic::Source source : diagnostic::kSources) {
      if (owner(*this, d.name, source, m.let[source]) != own) continue;
      let = let || m.let[source];
      set = earlier(set, m.set[source]);
      binding = earlier(binding, m.binding[source]);
    }
    if (set && !let)
      return err_at(d.token, one_word(d, diagnostic::fmt(kProgramSetsAt, diagnostic::Message::naming(sites[*set].span)),
                                      kRenameAttributeHelp));
    if (binding)
      return err_at(d.token,
                    one_word(d, diagnostic::fmt(kBindingAt, diagnostic::Message::naming(span_at(*binding))), kRenameBindingHelp));
  }
  return {};
}

base::NameSet Checks::turn_assigned() const {
  base::NameSet names;
  for (std::string_view builtin : builtin_attributes()) names.emplace(builtin);
  const auto add = [&](const std::string& name) { names.insert(name); };
  // The workload's `turn` block runs at every `turn;`, and so does the
  // server, spliced in after it.
  if (program.workload) lang::each_assigned(program.workload->turn, add);
  lang::each_assigned(program.server, add);
  names.insert("cached");
  names.insert("computed");
  for (const queue::QueueDecl& q : queues) {
    for (const queue::Entry& e : q.entries)
      if (e.verb != "route")
        for (const std::string& local : e.locals) names.insert(base::fmt("{}.{}", q.name, local));
    for (const std::string& mark : q.marks) names.insert(base::fmt("{}.{}", q.name, mark));
  }
  return names;
}

Parsed<void> Checks::check_deferred() {
  if (deferred.empty()) return {};
  const Owned owned(*this, program);
  // Gathered at the first use that says `turn;`: most programs have none.
  std::optional<base::NameSet> turned;
  // Each check reports at its use's name as recorded: the record keeps no
  // token, so no `def` notes follow.
  for (const Deferred& d : deferred) {
    for (const std::string& read : d.reads)
      if (owned.run_time(read)) return diagnostic::parse_error(lang::live_message(d.name, "", read), d.line, d.col);
    if (!d.says_turn) continue;
    if (!turned) turned = turn_assigned();
    for (const std::string& read : d.reads)
      if (turned->contains(read))
        return diagnostic::parse_error(base::fmt(kArgumentReadsAssigned, d.name, read, "`turn;`"), d.line, d.col);
  }
  return {};
}

}  // namespace checks
