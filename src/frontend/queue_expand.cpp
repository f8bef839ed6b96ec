/*
 * Replaces calls of queue entries by the entries' own statements. `expand` starts an `Expansion`,
 * whose `list` moves plain statements to the output and hands each call to `enter`; that asks
 * `call` for the replacement and puts it back on the work stack, so calls inside it are met in
 * turn. `call` finds the queue and the entry, checks the form of the call and has a `Ctx` rewrite
 * the body. The chain of open calls and the statement count span nested lists, while the copy
 * count belongs to the caller and outlives one expansion. The first failure ends the expansion.
 */
#include "frontend/queue_expand.h"

#include <algorithm>
#include <string_view>
#include <variant>

#include "base/format.h"
#include "base/panic.h"
#include "frontend/checker/model.h"

namespace queue {

namespace {

constexpr std::string_view kCallCycle = "`{}.{}`: the entries call each other in a cycle";
constexpr std::string_view kExpandsPast =
    "`{}.{}`: the queue calls expand to more than {} statements; an entry that calls "
    "others more than once multiplies them";
constexpr std::string_view kOnlyWithFrom = ": `{}` has only `{} (…) from …`";
constexpr std::string_view kOnlyWithoutFrom = ": `{}` has only `{} (…)`, without `from`";
constexpr std::string_view kTransferIsServe = "; its `serve` is its cost: `transfer on {}[…] (n) from S to P (m);`";
// `{0}` repeats the first argument without using up a place, so the last `{}` is the third
// argument: the suffix chosen in `entry_for`, which may be empty.
constexpr std::string_view kNoSuchEntry = "`{}.{}`: queue `{0}` has no such entry{}";
constexpr std::string_view kFromLeasesNoPool = "`from {}`: no entry of `{0}` leases a pool, so it has nothing to take";
constexpr std::string_view kFromEntryLeasesNothing =
    "`from {}`: `{0}.{}` leases nothing, so a request that went through it would have no KV "
    "to take; a `from` needs every entry of `{0}` to lease `{}`";
constexpr std::string_view kFromMemberOfOne = "`from {}[…]`: `{0}` is one queue, not a family";
constexpr std::string_view kFromFamily = "`from {}`: `{0}` is a family of {}; index it";
constexpr std::string_view kCallNoQueue = "`{}.{}`: no queue `{0}` is declared";
constexpr std::string_view kCallFamily = "`{}.{}`: `{0}` is a family of {}; index it";
constexpr std::string_view kCallMemberOfOne = "`{}[…].{}`: `{0}` is one queue, not a family";
constexpr std::string_view kMemberShown = "{}[…]";
constexpr std::string_view kCallFrom = "`{}.{} (…) from {}`: the entry takes the KV `from {}`";
// The plain fields take, in order, the message, the `from` the entry expects, the name the call
// wrote, the verb and the called queue; `{2}` repeats the name the call wrote.
constexpr std::string_view kCallFromHelp =
    "{}\nhelp: call it `from {}`; or, to take the KV from `{}`, write the entry `{} (…) from "
    "{2}` and the relation from `{2}` to `{}`";
constexpr std::string_view kArgumentCount = "`{}.{}` takes {} argument(s), got {}";
constexpr std::string_view kArgumentDraws =
    "`{}.{}`: the argument for `{}` draws a sample; a parameter is substituted, so a name used "
    "twice would draw twice";
constexpr std::string_view kToNotTransfer = "`to` belongs to a link's `transfer`, not to `{}`";
constexpr std::string_view kTransferNamesPools =
    "`{}.transfer (n) from S to P (m)`: a transfer names the pool it takes from and the pool it "
    "fills";

using ast::Expr;
using ast::Stmt;

// A call being expanded further: the queue as the call writes it, the verb,
// and whether it takes the KV `from` somewhere (a transfer's `from` is its
// own business).
struct Key {
  // The name without the index: `Q[0].v` reaching `Q[1].v` counts as a cycle, since both expand
  // the same body and would go on without end.
  std::string queue;
  std::string verb;
  // A queue can have one verb both with and without `from`, so an entry `v … from S` that calls
  // the plain `v` of its own queue is no cycle.
  bool from = false;

  bool operator==(const Key&) const = default;
};

// One `expand`: its count of statements and the calls being expanded.
//
// Entries calling entries form chains as long as the program has entries, so
// a call is not expanded by recursion: its statements are put back in front
// of the statements still to read, followed by a marker that ends the call.
// Only nested bodies recurse, and those the nesting limit bounds.
class Expansion {
 public:
  Expansion(std::span<const QueueDecl> queues, std::size_t& copied) : queues_(queues), copied_(copied) {}

  // Expands the statements of `list`, which stand `level` levels deep.
  Expanding<void> list(std::vector<Stmt>& list, std::size_t level);

 private:
  Expanding<void> bodies(Stmt& s, std::size_t level);
  // Puts the statements that replace `c` in front of `todo`.
  Expanding<void> enter(Stmt::Call c, std::size_t level, std::vector<std::optional<Stmt>>& todo,
                        std::vector<Stmt>& out);

  Declared queues_;
  std::size_t& copied_;
  // Statements spliced in so far, with calls that are themselves replaced later: a body of 3 with
  // one call to a body of 2 adds 5, though 4 remain. The statements written outside entries are
  // not counted.
  std::size_t count_ = 0;
  std::vector<Key> calls_;  // innermost last
};

Expanding<void> Expansion::list(std::vector<Stmt>& list, std::size_t level) {
  // Still to read, the next last; none ends the innermost call.
  std::vector<std::optional<Stmt>> todo;
  // A stack, so the list goes in reversed. With `[call, s]` and an entry body `[a, b]`, it holds
  // s, call; after the call is entered it holds s, none, b, a, and the output becomes a, b, s.
  // `list` is emptied here and refilled as the output.
  todo.reserve(list.size());
  for (auto s = list.rbegin(); s != list.rend(); ++s) todo.emplace_back(std::move(*s));
  list.clear();
  while (!todo.empty()) {
    std::optional<Stmt> next = std::move(todo.back());
    todo.pop_back();
    if (!next) {
      calls_.pop_back();
      continue;
    }
    if (auto* c = ast::get_if<Stmt::Call>(&*next)) {
      TRY(enter(std::move(*c), level, todo, list));
      continue;
    }
    // Nested lists share `calls_`, so a call inside a branch still sees the entries around it.
    // Each list pops the markers it pushed, which leaves the chain as it was when the body is
    // done.
    TRY(bodies(*next, level));
    list.push_back(std::move(*next));
  }
  return {};
}

Expanding<void> Expansion::bodies(Stmt& s, std::size_t level) {
  const std::size_t inside = level + 1;
  if (auto* hold = ast::get_if<Stmt::Hold>(&s)) return list(hold->body, inside);
  if (auto* branch = ast::get_if<Stmt::If>(&s)) {
    TRY(list(branch->then, inside));
    return list(branch->otherwise, inside);
  }
  if (auto* loop = ast::get_if<Stmt::Loop>(&s)) return list(loop->body, inside);
  if (auto* loop = ast::get_if<Stmt::While>(&s)) return list(loop->body, inside);
  if (auto* fork = ast::get_if<Stmt::Fork>(&s)) return list(fork->body, inside);
  return {};
}

Expanding<void> Expansion::enter(Stmt::Call c, std::size_t level, std::vector<std::optional<Stmt>>& todo,
                                 std::vector<Stmt>& out) {
  if (!c.queue.span) base::unreachable("parsed queue call has a span");
  const diagnostic::Span span = *c.queue.span;
  // Copied out before `c` is moved into `call`, because the errors and the route below still need
  // the names.
  Key key{c.queue.name, c.verb, c.from.has_value() && c.verb != "transfer"};
  if (std::find(calls_.begin(), calls_.end(), key) != calls_.end())
    return expand_error(base::fmt(kCallCycle, key.queue, key.verb), span);
  ASSIGN_OR_RETURN(std::vector<Stmt> replaced, call(std::move(c), queues_, span, level, copied_));
  // Measured before the calls inside are expanded, and added for each splice. Sixteen chained
  // entries of two statements, each but the last calling the next twice, would add 2 + 4 + … +
  // 65536 = 131070, so they are refused on the way; exactly `kMaxExpanded` passes.
  count_ += size(replaced);
  if (count_ > kMaxExpanded)
    return expand_error(base::fmt(kExpandsPast, key.queue, key.verb, kMaxExpanded), span);
  // A gateway's route runs on the server's side, recorded as one of its
  // routes.
  if (key.verb == "route") {
    // The opening pair goes straight to the output. The closing pair goes on the stack beneath the
    // call's marker and comes off in reverse: the route ends first, then the side switches back,
    // both after the whole body.
    out.push_back(Stmt::Side{true});
    out.push_back(Stmt::Route{key.queue});
    todo.emplace_back(Stmt::Side{false});
    todo.emplace_back(Stmt::Route{std::nullopt});
  }
  calls_.push_back(std::move(key));
  todo.emplace_back(std::nullopt);
  for (auto s = replaced.rbegin(); s != replaced.rend(); ++s) todo.emplace_back(std::move(*s));
  return {};
}

// The queue's entry a call asks for, or the failure.
Expanding<const Entry*> entry_for(const QueueDecl& q, const Stmt::Call& c, bool transfer, diagnostic::Span span) {
  const bool wants_from = c.from.has_value() && !transfer;
  if (const Entry* e = q.entry(c.verb, wants_from)) return e;
  std::string suffix;
  // The verb may exist only in the other form, with or without `from`; the error then says which
  // form there is.
  if (const Entry* other = q.entry(c.verb, !wants_from))
    suffix = other->from ? base::fmt(kOnlyWithFrom, q.name, c.verb) : base::fmt(kOnlyWithoutFrom, q.name, c.verb);
  else if (transfer)
    suffix = base::fmt(kTransferIsServe, q.name);
  return expand_error(base::fmt(kNoSuchEntry, q.name, c.verb, suffix), span);
}

// The pool a call's `from F` takes the KV from: the lease of queue F, or F
// itself when it names no queue.
Expanding<ast::Ref> kv_source(const Declared& queues, const ast::Ref& from, diagnostic::Span span) {
  const QueueDecl* f = queues.named(from.name);
  if (!f) return from;
  const auto fail = [&](std::string message) { return expand_error(std::move(message), span); };
  if (!f->lease) return fail(base::fmt(kFromLeasesNoPool, from.name));
  // Every entry must lease, not just one, because the call does not say which entry of F the
  // request went through.
  for (const Entry& e : f->entries)
    if (!e.leases)
      return fail(base::fmt(kFromEntryLeasesNothing, from.name, e.verb, *f->lease));
  if (from.index && !f->family) return fail(base::fmt(kFromMemberOfOne, from.name));
  if (!from.index && f->family)
    return fail(base::fmt(kFromFamily, from.name, f->members));
  // A queue's pool is named after the queue: `from F[i]`, where F leases `kv`, becomes `F.kv[i]`.
  return ast::Ref{from.span, base::fmt("{}.{}", f->name, *f->lease), from.index};
}

}  // namespace

Declared::Declared(std::span<const QueueDecl> queues) : queues_(queues) {
  // `try_emplace` keeps the index already stored, so the first of two queues with one name wins.
  for (std::size_t k = 0; k < queues.size(); ++k) first_.try_emplace(queues[k].name, k);
}

const QueueDecl* Declared::named(std::string_view name) const {
  const auto found = first_.find(name);
  return found == first_.end() ? nullptr : &queues_[found->second];
}

std::size_t size(std::span<const Stmt> list) {
  std::size_t n = 0;
  for (const Stmt& s : list) {
    ++n;
    // Only `list` adds to the count; the other members are there because `ast::parts` visits every
    // kind of part.
    struct Bodies {
      std::size_t& n;
      void expr(const Expr&) {}
      void ref(const ast::Ref&) {}
      void arg(const ast::Arg&) {}
      void list(const std::vector<Stmt>& body) { n += size(body); }
    };
    ast::parts(s, Bodies{n});
  }
  return n;
}

Expanding<std::vector<Stmt>> call(Stmt::Call c, const Declared& queues, diagnostic::Span span, std::size_t level,
                                  std::size_t& copied) {
  const std::string& name = c.queue.name;
  const std::string& verb = c.verb;
  const auto fail = [&](std::string message) { return expand_error(std::move(message), span); };
  const QueueDecl* q = queues.named(name);
  if (!q) return fail(base::fmt(kCallNoQueue, name, verb));
  if (!c.queue.index && q->family)
    return fail(base::fmt(kCallFamily, name, verb, q->members));
  if (c.queue.index && !q->family) return fail(base::fmt(kCallMemberOfOne, name, verb));

  const bool transfer = verb == "transfer";
  ASSIGN_OR_RETURN(const Entry* found, entry_for(*q, c, transfer, span));
  const Entry& entry = *found;

  if (c.from && entry.from && !transfer) {
    const std::string_view from = c.from->name;
    // The call may name a pool of the queue, so only the part before the dot is compared: `F.kv`
    // matches an entry `from F`. Without a dot, `substr` takes the whole name.
    const std::string_view named = from.substr(0, from.find('.'));
    if (named != *entry.from) {
      const QueueDecl* source = queues.named(*entry.from);
      const std::string shown = source && source->family ? base::fmt(kMemberShown, *entry.from) : *entry.from;
      const std::string words = base::fmt(kCallFrom, name, verb, from, *entry.from);
      ExpandError e = fail(base::fmt(kCallFromHelp, words, shown, named, verb, name));
      e.code = diagnostic::Code::CallFrom;
      return e;
    }
  }
  if (c.args.size() != entry.params.size())
    return fail(base::fmt(kArgumentCount, name, verb, entry.params.size(), c.args.size()));
  // Refused even where the parameter is read once or not at all, as the body is not looked at
  // here.
  for (std::size_t k = 0; k < c.args.size(); ++k)
    if (ast::draws(c.args[k]))
      return fail(base::fmt(kArgumentDraws, name, verb, entry.params[k]));

  std::optional<ast::Ref> source;
  // Resolved for a transfer too, so its `from` may name a queue and mean the pool that queue
  // leases.
  if (c.from) {
    ASSIGN_OR_RETURN(ast::Ref kv, kv_source(queues, *c.from, span));
    source = std::move(kv);
  }
  if (c.to && !transfer) return fail(base::fmt(kToNotTransfer, verb));
  // Both are required here, as the end of the function reads them without another test.
  if (transfer && (!c.to || !c.from))
    return fail(base::fmt(kTransferNamesPools, name));

  Ctx ctx;
  // A transfer's source has no name inside the body; it is kept for the release added at the end.
  if (entry.from && source) ctx.source = std::pair{*entry.from, *source};
  for (std::size_t k = 0; k < c.args.size(); ++k) ctx.args.emplace_back(entry.params[k], std::move(c.args[k]));
  ctx.member = std::move(c.queue.index);
  ctx.queue = q;
  ctx.locals = entry.locals;
  ctx.span = span;
  ctx.copied = &copied;
  // The body is copied whole, its arguments charged where they land.
  TRY(ctx.charge(checker::extent(entry.body), level));
  // Runs after the charge above, so a body beyond the budget or the nesting limit is refused
  // before it is copied.
  ASSIGN_OR_RETURN(std::vector<Stmt> body, ctx.stmts(entry.body, level));
  if (transfer) {
    if (!source) base::unreachable("a transfer has a source");
    // The load comes before the release, so the source is given up only once the destination has
    // been loaded. Both are part of the returned list and so count in `enter`: 3 rewritten
    // statements go back as 5.
    const ast::Ref filled[] = {c.to->pool};
    body.push_back(Stmt::Load{c.to->pool, ast::cost(filled, std::move(c.to->amount))});
    body.push_back(Stmt::Release{std::move(*source)});
  }
  return body;
}

// Each call starts with a fresh statement count and an empty chain, while `copied` carries on from
// earlier expansions.
Expanding<void> expand(std::vector<Stmt>& list, std::span<const QueueDecl> queues, std::size_t& copied) {
  // A body's statements stand one level inside its braces.
  return Expansion(queues, copied).list(list, 1);
}

}  // namespace queue
