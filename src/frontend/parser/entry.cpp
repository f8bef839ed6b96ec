// A queue's entry: `verb (params) [from Q] { body }`, read, checked against
// its queue and its role, and appended to the queue.
#include "frontend/parser/entry.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <variant>

#include "base/format.h"
#include "frontend/lang/supplied.h"
#include "frontend/parser.h"
#include "frontend/checker/lookups.h"

namespace parser {

using checker::EntryContext;
using checker::QueueId;
using checker::Side;
using checker::in_list;

namespace {

constexpr std::string_view kParameterTwice = "parameter `{}` twice";
constexpr std::string_view kQueueHasTwice = "queue `{}` has `{}` twice";
constexpr std::string_view kRoleParameterCount =
    "`{0}.{1}` takes {2} parameter(s), as the role says (`{1}{3}`); it declares {4}";
constexpr std::string_view kEntryLeasesPoolSo = "{}: no entry of `{}` leases a pool, so it has nothing to take";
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
using lexer::Tok;

void add_once(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

}  // namespace

void collect_entry(std::span<const Stmt> stmts, std::vector<std::string>& locals, std::vector<std::string>& marks,
                   std::vector<std::string>& leases) {
  for (const Stmt& s : stmts) {
    if (const auto* set = ast::get_if<Stmt::Set>(&s)) add_once(locals, set->name);
    if (const auto* choose = ast::get_if<Stmt::Choose>(&s)) add_once(locals, choose->name);
    if (const auto* mark = ast::get_if<Stmt::Mark>(&s)) add_once(marks, mark->name);
    if (const auto* hold = ast::get_if<Stmt::Hold>(&s); hold && hold->lease) add_once(leases, hold->lease->pool.name);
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
    if (const auto* hold = ast::get_if<Stmt::Hold>(&s)) {
      if (hold->lease || always_leases(hold->body)) return true;
    } else if (const auto* branch = ast::get_if<Stmt::If>(&s)) {
      if (always_leases(branch->then) && always_leases(branch->otherwise)) return true;
    } else if (ast::holds<Stmt::End>(s)) {
      return false;
    }
  }
  return false;
}

Parsed<void> Parser::queue_entry(QueueId index, std::string verb) {
  const std::size_t verb_at = pos;
  advance();
  const std::string queue_name = model.queues[index].name;

  std::vector<std::string> params;
  if (eat(Tok::LParen)) {
    if (!is(Tok::RParen)) {
      do {
        const std::size_t at = pos;
        ASSIGN_OR_RETURN(std::string param, ident());
        if (std::optional<std::string> supplied = lang::takes_supplied(param, "a parameter"))
          return model.err_at(at, *supplied);
        if (in_list(params, param)) return err(base::fmt(kParameterTwice, param));
        params.push_back(std::move(param));
      } while (eat(Tok::Comma));
    }
    TRY(expect(Tok::RParen));
  }

  std::optional<std::string> from;
  if (is_kw("from")) {
    advance();
    const std::size_t at = pos;
    ASSIGN_OR_RETURN(std::string source, ident());
    TRY(entry_source(queue_name, verb, source, at));
    from = std::move(source);
  }

  if (model.queues[index].entry(verb, from.has_value()))
    return model.err_at(verb_at, base::fmt(kQueueHasTwice, queue_name, verb));
  if (const queue::RoleSig* role = queue::role_of_verb(verb, from.has_value()); role && role->params != params.size())
    return model.err_at(verb_at, base::fmt(kRoleParameterCount,
                                     queue_name, verb, role->params, role->params != 0 ? " (…)" : "", params.size()));

  const bool route = verb == "route" && in_list(model.queues[index].roles, "gateway");
  ASSIGN_OR_RETURN(std::vector<Stmt> body, entry_body(EntryContext{index, from, route}));

  queue::Entry entry_read;
  entry_read.verb = std::move(verb);
  entry_read.params = std::move(params);
  entry_read.body = std::move(body);
  entry_read.from = std::move(from);
  entry_read.at = verb_at;
  std::vector<std::string> marks, leases;
  collect_entry(entry_read.body, entry_read.locals, marks, leases);
  TRY(check_entry_names(model.queues[index], entry_read, leases));
  if (route) {
    entry_read.locals.clear();
  } else if (Parsed<void> reads = check_entry_reads(model.queues[index], entry_read); !reads) {
    return reads;
  }

  queue::QueueDecl& q = model.queues[index];
  if (!leases.empty()) q.lease = leases.front();
  for (const std::string& m : marks) add_once(q.marks, m);
  entry_read.leases = always_leases(entry_read.body);
  q.entries.push_back(std::move(entry_read));
  return {};
}

Parsed<void> Parser::entry_source(std::string_view queue_name, std::string_view verb, std::string_view source,
                                  std::size_t at) {
  const std::string written = base::fmt(kEntryFromWritten, queue_name, verb, source);
  if (source == queue_name)
    return model.err_at(at, diagnostic::Coded{diagnostic::Code::CopySameQueue, base::fmt(kTakesFromItself, written)});
  const std::optional<QueueId> found = model.queue_index(source);
  if (!found)
    return model.err_at(at, diagnostic::Coded{diagnostic::Code::CopyNoQueue, base::fmt(kFromNoQueue, written, source)});
  const queue::QueueDecl* q = &model.queues[*found];
  if (!q->lease) return model.err_at(at, base::fmt(kEntryLeasesPoolSo, written, source));
  for (const queue::Entry& e : q->entries)
    if (!e.leases)
      return model.err_at(at, base::fmt(kLeasesNothingSoRequest, written, source, e.verb, *q->lease));
  return {};
}

Parsed<std::vector<Stmt>> Parser::entry_body(EntryContext context) {
  // An entry runs on the server's side.
  const auto server = model.reading.on_side(Side::Server);
  const auto in = model.reading.entry_body(std::move(context));
  return block();
}

Parsed<void> Parser::check_entry_names(const queue::QueueDecl& q, const queue::Entry& e,
                                       std::span<const std::string> leases) const {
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
  for (const std::string& pool : leases) {
    if (!in_list(q.pools, pool))
      return model.err_at(e.at, base::fmt(kLeasesPool, q.name, e.verb, pool));
    if (leased && *leased != pool)
      return model.err_at(e.at, base::fmt(kLeasesFromNeedsOne, q.name, *leased, pool));
    if (!leased) leased = &pool;
  }
  return {};
}

}  // namespace parser
