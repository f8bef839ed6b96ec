// What a queue's entry `verb (params) [from Q] { body }` means, as the parser
// hands over each piece it read: its parameters, its `from`, its verb
// against its queue and its role, then the entry read whole, checked against
// its queue and appended to it.
#include "frontend/checker/entry.h"

#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/checker/lookups.h"
#include "frontend/checker/model.h"
#include "frontend/lang/supplied.h"

namespace checker {

namespace {

constexpr std::string_view kParameterTwice = "parameter `{}` twice";
constexpr std::string_view kQueueHasTwice = "queue `{}` has `{}` twice";
constexpr std::string_view kRoleParameterCount =
    "`{0}.{1}` takes {2} parameter(s), as the role says (`{1}{3}`); it declares {4}";
constexpr std::string_view kEntryLeasesPoolSo = "{}: no entry of `{}` leases a pool, so it has nothing to take";
// Bare braces take the arguments in order and numbered ones repeat them: here `{1}` is again the
// source queue and `{3}` the pool it leases.
constexpr std::string_view kLeasesNothingSoRequest =
    "{}: `{}.{}` leases nothing, so a request that went through it would have no KV to "
    "take; a `from` needs every entry of `{1}` to lease `{3}`";
constexpr std::string_view kSetsParameter = "`{}.{}` sets its parameter `{}`";
constexpr std::string_view kSetsLetConstantHeader =
    "`{}.{}` sets `{}`, a `let` constant: the header would read the constant and the "
    "body the attribute\nhelp: name the attribute otherwise";
constexpr std::string_view kLeasesPool = "`{}.{}` leases `{}`, which is not a pool of `{0}`";
constexpr std::string_view kLeasesFromNeedsOne = "`{}` leases `{}` and `{}`: a `from {0}` needs one pool to take";
constexpr std::string_view kEntryFromWritten = "`{}.{} (…) from {}`";
constexpr std::string_view kTakesFromItself = "{}: a queue takes the KV from another";
constexpr std::string_view kFromNoQueue =
    "{}: no queue `{}` is declared above; `from` names the queue "
    "whose entry leased the KV";
constexpr std::string_view kLocalOf = "`{}.{}`'s local";

using ast::Stmt;

// The names entry `e` of queue `q` assigns against its parameters, the
// names the language supplies and the `let` constants; the pools it leases
// (`leases`) against the queue's and the one its other entries lease.
Parsed<void> check_entry_names(const Model& model, const queue::QueueDecl& q, const queue::Entry& e,
                               std::span<const std::string> leases) {
  // Needs `e.locals` already filled by `collect_entry`; on an entry whose body has not been walked
  // the three loops over locals would find nothing to refuse.
  for (const std::string& local : e.locals)
    if (in_list(e.params, local)) return model.err_at(e.at, base::fmt(kSetsParameter, q.name, e.verb, local));
  const std::string owner = base::fmt(kLocalOf, q.name, e.verb);
  for (const std::string& local : e.locals)
    if (std::optional<std::string> supplied = lang::takes_supplied(local, owner)) return model.err_at(e.at, *supplied);
  for (const std::string& local : e.locals)
    if (model.folded.holds(local, model.source_at(e.at)))
      return model.err_at(e.at, base::fmt(kSetsLetConstantHeader, q.name, e.verb, local));
  // The pool the queue's entries lease: an earlier entry's, else this one's
  // first, so that one entry leasing two pools is refused as two entries are.
  const std::string* leased = q.lease ? &*q.lease : nullptr;
  // With pool `a` already on the queue, an entry that leases `b` is refused. With none yet, an
  // entry that leases `a` then `b` makes `a` the reference on the first turn and is refused on the
  // second. `leased` only points into `q.lease` or `leases`; the queue itself is changed later, by
  // `add_entry`.
  for (const std::string& pool : leases) {
    if (!in_list(q.pools, pool))
      return model.err_at(e.at, base::fmt(kLeasesPool, q.name, e.verb, pool));
    if (leased && *leased != pool)
      return model.err_at(e.at, base::fmt(kLeasesFromNeedsOne, q.name, *leased, pool));
    if (!leased) leased = &pool;
  }
  return {};
}

// Whether entry `verb` of queue `q` is a gateway's `route`, whose body reads
// across queues and keeps no locals.
bool gateway_route(const queue::QueueDecl& q, std::string_view verb) {
  return verb == "route" && in_list(q.roles, "gateway");
}

}  // namespace

void collect_entry(std::span<const Stmt> stmts, std::vector<std::string>& locals, std::vector<std::string>& marks,
                   std::vector<std::string>& leases) {
  // Recurses through `ast::parts`, passing the same three lists down, so a name met in a nested
  // body and again outside it is still recorded once.
  for (const Stmt& s : stmts) {
    if (const auto* set = ast::get_if<Stmt::Set>(&s)) add_once(locals, set->name);
    if (const auto* choose = ast::get_if<Stmt::Choose>(&s)) add_once(locals, choose->name);
    if (const auto* mark = ast::get_if<Stmt::Mark>(&s)) add_once(marks, mark->name);
    if (const auto* hold = ast::get_if<Stmt::Hold>(&s); hold && hold->lease) add_once(leases, hold->lease->pool.name);
    // A local struct cannot capture, so it carries references to the lists. Expressions,
    // references and arguments hold no statements, hence the empty handlers; only statement lists
    // recurse.
    struct Bodies {
      std::vector<std::string>& locals;
      std::vector<std::string>& marks;
      std::vector<std::string>& leases;
      void expr(const ast::Expr&) {}
      void ref(const ast::Ref&) {}
      void arg(const ast::Arg&) {}
      void list(const std::vector<Stmt>& body) { collect_entry(body, locals, marks, leases); }
    };
    // A `while`'s body counts as the loop's does.
    ast::parts(s, Bodies{locals, marks, leases});
  }
}

bool always_leases(std::span<const Stmt> stmts) {
  for (const Stmt& s : stmts) {
    // Statements outside these three cases are passed over without looking inside, which is how
    // the body of a loop or `fork` is kept from counting.
    if (const auto* hold = ast::get_if<Stmt::Hold>(&s)) {
      if (hold->lease || always_leases(hold->body)) return true;
    } else if (const auto* branch = ast::get_if<Stmt::If>(&s)) {
      if (always_leases(branch->then) && always_leases(branch->otherwise)) return true;
    } else if (ast::holds<Stmt::End>(s)) {
      // Nothing after an `end` in the same list runs, so a lease written below it must not be
      // found.
      return false;
    }
  }
  // An empty list also lands here, so an `if` with an empty `otherwise` never counts as leasing by
  // itself.
  return false;
}

// `params` must hold the parameters read before this one and not yet `param`, or each would be
// refused as its own duplicate. The two refusals mark different positions: `at` for a supplied
// name, `after` for a repeat.
Parsed<void> Model::entry_param(std::size_t at, std::size_t after, std::span<const std::string> params,
                                std::string_view param) const {
  if (std::optional<std::string> supplied = lang::takes_supplied(param, "a parameter")) return err_at(at, *supplied);
  if (in_list(params, param)) return err_at(after, base::fmt(kParameterTwice, param));
  return {};
}

Parsed<void> Model::entry_source(QueueId queue, std::string_view verb, std::size_t at,
                                 std::string_view source) const {
  const std::string_view queue_name = queues[queue].name;
  const std::string written = base::fmt(kEntryFromWritten, queue_name, verb, source);
  // Tested before the lookup, so that a queue naming itself gets its own code whatever
  // `queue_index` would say of it.
  if (source == queue_name)
    return err_at(at, diagnostic::Coded{diagnostic::Code::CopySameQueue, base::fmt(kTakesFromItself, written)});
  const std::optional<QueueId> found = queue_index(source);
  if (!found)
    return err_at(at, diagnostic::Coded{diagnostic::Code::CopyNoQueue, base::fmt(kFromNoQueue, written, source)});
  const queue::QueueDecl& q = queues[*found];
  // `add_entry` fills `lease` as entries are appended, so the source's entries must have been read
  // by now. A source without entries has no lease and stops here, so the loop below never passes
  // for want of entries.
  if (!q.lease) return err_at(at, base::fmt(kEntryLeasesPoolSo, written, source));
  // A lease on the queue is not enough: an entry that leases in just one arm of an `if` sets
  // `q.lease` but leaves its own `leases` false, and a request could leave it with no KV to take.
  for (const queue::Entry& e : q.entries)
    if (!e.leases) return err_at(at, base::fmt(kLeasesNothingSoRequest, written, source, e.verb, *q.lease));
  return {};
}

Parsed<EntryContext> Model::entry_header(QueueId queue, std::size_t at, std::string_view verb,
                                         const std::optional<std::string>& from, std::size_t params) const {
  const queue::QueueDecl& q = queues[queue];
  // The presence of a `from` is part of the lookup here and in the role lookup below, so both must
  // be given the same answer.
  if (q.entry(verb, from.has_value())) return err_at(at, base::fmt(kQueueHasTwice, q.name, verb));
  // A verb without a role may declare any number of parameters. For a role of none, an entry
  // declaring two is told that it takes 0, with no ` (…)` after the verb, and that it declares 2.
  if (const queue::RoleSig* role = queue::role_of_verb(verb, from.has_value()); role && role->params != params)
    return err_at(at, base::fmt(kRoleParameterCount, q.name, verb, role->params, role->params != 0 ? " (…)" : "",
                                params));
  return EntryContext{queue, from, gateway_route(q, verb)};
}

// Takes the entry by value and touches the queue only after the checks have passed, so a refused
// entry leaves the queue as it was.
Parsed<void> Model::add_entry(QueueId queue, queue::Entry read) {
  std::vector<std::string> marks, leases;
  // Comes first because both checks below read `read.locals`, which this fills.
  collect_entry(read.body, read.locals, marks, leases);
  TRY(check_entry_names(*this, queues[queue], read, leases));
  // A gateway's `route` skips `entry_reads`, which would refuse the names of other queues that it
  // reads. Its locals are dropped only after their names were checked, so they still may not clash
  // with parameters or constants.
  if (gateway_route(queues[queue], read.verb))
    read.locals.clear();
  else
    TRY(entry_reads(queues[queue], read));

  queue::QueueDecl& q = queues[queue];
  // `check_entry_names` has made sure there is at most one pool and that it matches an earlier
  // entry's, so this sets the first lease or repeats it. An entry that leases nothing leaves the
  // queue's lease alone.
  if (!leases.empty()) q.lease = leases.front();
  for (const std::string& m : marks) add_once(q.marks, m);
  // Must be worked out before the move below, which gives the body away.
  read.leases = always_leases(read.body);
  q.entries.push_back(std::move(read));
  return {};
}

}  // namespace checker
