/*
 * Works out which names the body of a queue's entry reads, and checks that the entry may read each
 * of them. `split_reads` walks the statements and sorts their expressions into hold headers,
 * bodies and indices, while `pools_named` gathers the pools they name. `check_entry_reads` turns
 * each expression into a group of names and references through `names_in`, and passes the names
 * one by one to `check_entry_read`. A name that is neither known nor an error is recorded in the
 * entry as a value expected from outside. The entry's `locals` must be filled before the check,
 * and its statements must stay in place during it, because the collected reads point into them.
 */
#include "frontend/parser/entry_reads.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "base/format.h"
#include "frontend/link/supplied.h"
#include "frontend/parser.h"
#include "frontend/parser/lookups.h"

namespace parser {

namespace {

using ast::Expr;

void drop(std::vector<std::string>& names, const std::string& index) {
  names.erase(std::remove(names.begin(), names.end(), index), names.end());
}

// Keeps the order of first appearance; a name already present changes nothing.
void add_once(std::vector<std::string>& names, const std::string& name) {
  if (!in_list(names, name)) names.push_back(name);
}

// The walk of `split_reads`, one statement at a time.
struct Split {
  // Refers to the caller's list, so a local set by one statement is seen by the statements after
  // it.
  std::vector<std::string>& set;
  EntryReads& reads;

  void index(const ast::Ref& r) {
    if (r.index) reads.index.push_back(&*r.index);
  }
  // A body read carries no list of set locals; `check_entry_reads` measures it against all of the
  // entry's `locals`.
  void body(const Expr& e) { reads.body.push_back(&e); }
  // Stores the set as it is now, so a local set further down does not count for this header.
  void header(const Expr& e) { reads.header.push_back(HeaderRead{&e, set}); }
  // A body that may not run: what it sets counts only inside it.
  void apart(std::span<const ast::Stmt> stmts) {
    std::vector<std::string> inside = set;
    split_reads(stmts, inside, reads);
  }

  void operator()(const ast::Stmt::Set& n) {
    body(n.value);
    add_once(set, n.name);
  }
  void operator()(const ast::Stmt::Observe& n) { body(n.value); }
  // Amounts, reserves, prefix, `reuse` are header reads, limited to the locals set before the
  // hold. `cache` and the lease's duration are body reads, which may use any local of the entry.
  void operator()(const ast::Stmt::Hold& n) {
    for (const ast::Taking& t : n.pools) {
      index(t.pool);
      header(t.amount);
      if (t.reserve) header(*t.reserve);
    }
    if (n.prefix)
      for (const ast::Segment& pair : *n.prefix) {
        // A prefix key may read the session's serial number.
        std::vector<std::string> keyed = set;
        // Added to a copy, so `serial` is allowed in the key alone and neither in the segment's
        // length nor in later headers.
        add_once(keyed, "serial");
        reads.header.push_back(HeaderRead{&pair.key, std::move(keyed)});
        header(pair.length);
      }
    if (n.reuse) header(*n.reuse);
    if (n.cache) body(*n.cache);
    if (n.lease) {
      index(n.lease->pool);
      body(n.lease->duration);
    }
    // The body runs whenever the hold does.
    split_reads(n.body, set, reads);
  }
  template <class T>
    requires std::is_same_v<T, ast::Stmt::Grow> || std::is_same_v<T, ast::Stmt::Shrink> ||
             std::is_same_v<T, ast::Stmt::Load>
  void operator()(const T& n) {
    index(n.pool);
    body(n.amount);
  }
  void operator()(const ast::Stmt::Drop& n) { index(n.pool); }
  void operator()(const ast::Stmt::Release& n) { index(n.pool); }
  void operator()(const ast::Stmt::Run& n) {
    index(n.stage);
    for (const ast::Ref& r : n.also) index(r);
    if (n.growing) index(*n.growing);
    body(n.work);
    if (n.latency) body(*n.latency);
  }
  void operator()(const ast::Stmt::If& n) {
    body(n.test);
    // Each arm starts from its own copy. If one sets `a` and `b` and the other `b` and `c`, only
    // `b` is added below.
    std::vector<std::string> then = set, otherwise = set;
    split_reads(n.then, then, reads);
    split_reads(n.otherwise, otherwise, reads);
    // Set on both paths, so set after the `if`.
    for (const std::string& name : then)
      if (in_list(otherwise, name)) add_once(set, name);
  }
  void operator()(const ast::Stmt::Loop& n) { apart(n.body); }
  void operator()(const ast::Stmt::Fork& n) { apart(n.body); }
  void operator()(const ast::Stmt::While& n) {
    body(n.test);
    apart(n.body);
  }
  void operator()(const ast::Stmt::Choose& n) {
    body(n.count);
    for (const Expr& k : n.key) body(k);
    // The chosen name counts as set for what follows, like the target of a `Set`.
    add_once(set, n.name);
  }
  void operator()(const ast::Stmt::Call& n) {
    index(n.queue);
    for (const Expr& a : n.args) body(a);
    if (n.from) index(*n.from);
    if (n.to) {
      index(n.to->pool);
      body(n.to->amount);
    }
  }
  void operator()(const ast::Stmt::Request& n) {
    index(n.stage);
    body(n.input);
    body(n.output);
  }
  void operator()(const ast::Stmt::Unread& n) {
    // Only collected here; `check_entry_reads` puts all these arguments into one group.
    for (const ast::Arg& a : n.args) reads.unread.push_back(&a);
  }
  // Side, Route, Declare, Turn, Server, End, Join, Mark read nothing.
  template <class T>
  void operator()(const T&) {}
};

// What one expression, or the `Unread` arguments together, read, with what
// is known of where: in a hold's header, in a member index, with which
// locals set.
struct Group {
  std::vector<std::string> names;
  std::vector<std::string> in_index;
  std::vector<ast::Ref> refs;
  // A view, not a copy: it points at the set of a `HeaderRead` or at the entry's `locals`, so
  // neither may change while the groups are in use.
  std::span<const std::string> set;
  bool header = false;
  bool index = false;
};

}  // namespace

// Appends to three lists: `names` for values read directly, `in_index` for values read inside a
// member index, and `refs` for references passed as arguments. Duplicates are kept.
void names_in(const Expr& e, std::vector<std::string>& names, std::vector<std::string>& in_index,
              std::vector<ast::Ref>& refs) {
  if (const auto* var = std::get_if<Expr::Var>(&e)) {
    names.push_back(var->name);
  } else if (const auto* call = std::get_if<Expr::Call>(&e)) {
    const std::size_t count = call->args.size();
    // The resources of a cost name families, not values.
    const std::size_t first = call->name == "cost" && count >= 2 ? count - 1 : 0;
    for (std::size_t k = first; k < count; ++k) {
      const ast::Arg& a = call->args[k];
      const auto* r = std::get_if<ast::Ref>(&a);
      // A bare reference where the function takes a number is a value read, so it goes to the
      // names; an indexed one, or one in another position, stays a reference.
      if (r && !r->index && ast::takes_number(call->name, k, count))
        names.push_back(r->name);
      else
        arg_names(a, names, in_index, refs);
    }
  } else if (const auto* over = std::get_if<Expr::Over>(&e)) {
    // The count lies outside the scope of the index, so its names go straight to the caller's
    // lists. The body is gathered apart, since dropping the index from the shared lists would also
    // remove an outer name spelled the same.
    names_in(*over->count, names, in_index, refs);
    std::vector<std::string> body_names, body_index;
    std::vector<ast::Ref> body_refs;
    names_in(*over->body, body_names, body_index, body_refs);
    drop(body_names, over->index);
    drop(body_index, over->index);
    std::erase_if(body_refs, [&](const ast::Ref& r) { return !r.index && r.name == over->index; });
    names.insert(names.end(), body_names.begin(), body_names.end());
    in_index.insert(in_index.end(), body_index.begin(), body_index.end());
    refs.insert(refs.end(), body_refs.begin(), body_refs.end());
  } else if (const auto* unread = std::get_if<Expr::Unread>(&e)) {
    for (const ast::Arg& a : unread->args) arg_names(a, names, in_index, refs);
    names_in(*unread->inner, names, in_index, refs);
  } else {
    // Located, Sample, Unary, Binary, Cond: their expressions in order.
    ast::detail::children(e, [&](const Expr& child) {
      names_in(child, names, in_index, refs);
      return false;
    });
  }
}

void arg_names(const ast::Arg& a, std::vector<std::string>& names, std::vector<std::string>& in_index,
               std::vector<ast::Ref>& refs) {
  if (const auto* e = std::get_if<Expr>(&a)) {
    names_in(*e, names, in_index, refs);
    return;
  }
  const ast::Ref& r = std::get<ast::Ref>(a);
  // The index list is passed for both name lists, so a name at any depth of the index lands in it.
  if (r.index) names_in(*r.index, in_index, in_index, refs);
  refs.push_back(r);
}

void split_reads(std::span<const ast::Stmt> stmts, std::vector<std::string>& set, EntryReads& reads) {
  // `Split` is made anew for each statement but holds only references, so the progress is kept in
  // `set` and `reads`. The cast gives `std::visit` the variant that a statement derives from.
  for (const ast::Stmt& s : stmts) std::visit(Split{set, reads}, static_cast<const ast::Stmt::Base&>(s));
}

// Appends the pools that the statements hold, change or lease, nested ones included. A pool named
// twice appears twice.
void pools_named(std::span<const ast::Stmt> stmts, std::vector<ast::Ref>& refs) {
  for (const ast::Stmt& s : stmts) {
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          using S = ast::Stmt;
          if constexpr (std::is_same_v<T, S::Grow> || std::is_same_v<T, S::Shrink> || std::is_same_v<T, S::Drop> ||
                        std::is_same_v<T, S::Release> || std::is_same_v<T, S::Load>) {
            refs.push_back(n.pool);
          } else if constexpr (std::is_same_v<T, S::Hold>) {
            for (const ast::Taking& t : n.pools) refs.push_back(t.pool);
            if (n.lease) refs.push_back(n.lease->pool);
          } else if constexpr (std::is_same_v<T, S::Run>) {
            if (n.growing) refs.push_back(*n.growing);
          } else if constexpr (std::is_same_v<T, S::Call>) {
            if (n.to) refs.push_back(n.to->pool);
          }
        },
        static_cast<const ast::Stmt::Base&>(s));
    // Only the nested statement lists matter here, and they lead back into `pools_named`; the
    // other parts are passed over, as the visit above has already taken this statement's own
    // pools.
    struct Bodies {
      std::vector<ast::Ref>& refs;
      void expr(const Expr&) {}
      void ref(const ast::Ref&) {}
      void arg(const ast::Arg&) {}
      void list(const std::vector<ast::Stmt>& body) { pools_named(body, refs); }
    };
    ast::parts(s, Bodies{refs});
  }
}

// For queue `Q`, `Q.kv` gives `kv`, while `Q` and `Qx.kv` give nothing: the dot must come right
// after the queue's name. The result is a view into `name` and lives no longer than it.
std::optional<std::string_view> through_queue(std::string_view queue, std::string_view name) {
  if (name.size() > queue.size() && name.substr(0, queue.size()) == queue && name[queue.size()] == '.')
    return name.substr(queue.size() + 1);
  return std::nullopt;
}

std::string not_its_own(std::string_view queue, std::string_view verb, std::string_view name) {
  return base::fmt("`{}.{}` reads `{}`, which is not a pool or stage of `{0}`: a queue sees its own; the deployment "
                   "reads across queues",
                   queue, verb, name);
}

std::string pool_as_number(std::string_view queue, std::string_view verb, std::string_view name,
                           std::string_view pool) {
  // `{3}` is the fourth argument, so the pool appears in both suggested calls.
  return base::fmt("`{}.{}` reads `{}` as a number, but a pool is none: read `queued({})` or `holders({3})`", queue,
                   verb, name, pool);
}

std::string own_pool_dotted(std::string_view queue, std::string_view verb, std::string_view name,
                            std::string_view pool) {
  return base::fmt("`{}.{}` reads `{}`, its own pool: inside the queue write `{}`", queue, verb, name, pool);
}

std::string a_device(std::string_view queue, std::string_view verb, std::string_view name) {
  return base::fmt("`{}.{}` reads `{}`, a device, which holds no value: an entry reads its queue's pools "
                   "(`queued(p)`, `holders(p)`)",
                   queue, verb, name);
}

// Changes the entry although the parser is const: `check_entry_read` fills its `reads` and
// `header_read`. Pools are checked before any value, so a foreign pool is the error reported
// first.
Parsed<void> Parser::check_entry_reads(const queue::QueueDecl& q, queue::Entry& e) const {
  std::vector<std::string> set;
  EntryReads reads;
  split_reads(e.body, set, reads);
  std::vector<ast::Ref> pools;
  pools_named(e.body, pools);
  if (std::optional<ast::Ref> foreign = foreign_pool(q, e.from, pools))
    return err_at(e.at, base::fmt("`{}.{}` holds `{}`, which is not a pool of `{0}`: an entry allocates its queue's "
                                  "own pools{}",
                                  q.name, e.verb, foreign->name,
                                  e.from ? base::fmt(" and `{}`, the lease its `from` takes", *e.from) : ""));

  std::vector<Group> groups;
  // The extra one is for the group of `Unread` arguments.
  groups.reserve(reads.header.size() + reads.body.size() + reads.index.size() + 1);
  const auto add = [&](const Expr& expr, std::span<const std::string> where, bool header, bool index) {
    Group& g = groups.emplace_back();
    g.set = where;
    g.header = header;
    g.index = index;
    names_in(expr, g.names, g.in_index, g.refs);
  };
  // The order of these three loops is the order of checking, so it decides which error is reported
  // first and in what order names enter the entry's `reads`.
  for (const HeaderRead& h : reads.header) add(*h.expr, h.set, true, false);
  for (const Expr* b : reads.body) add(*b, e.locals, false, false);
  for (const Expr* i : reads.index) add(*i, e.locals, false, true);
  if (!reads.unread.empty()) {
    Group& g = groups.emplace_back();
    g.set = e.locals;
    for (const ast::Arg* a : reads.unread) parser::arg_names(*a, g.names, g.in_index, g.refs);
  }

  // A name a reference may stand for in an entry.
  const auto its_own = [&](std::string_view name) {
    // The queue's pools, the queue itself, the `from` source, the parameters and whatever
    // `cache_of` knows. Locals are left out: a bare local is moved to the names below and checked
    // there as a value.
    return in_list(q.pools, name) || name == q.name || (e.from && name == *e.from) || in_list(e.params, name) ||
           cache_of(name).has_value();
  };
  for (Group& g : groups) {
    std::vector<ast::Ref> refs;
    for (ast::Ref& r : g.refs) {
      // A plain word that is none of the entry's own can only be a value, so it is judged with the
      // names. A dotted or indexed one remains a reference and fails below unless `its_own`
      // accepts it.
      if (!r.index && !its_own(r.name) && r.name.find('.') == std::string::npos)
        g.names.push_back(std::move(r.name));
      else
        refs.push_back(std::move(r));
    }
    for (const std::string& name : g.names)
      TRY(check_entry_read(q, e, g.set, g.header, g.index, name));
    // These names were read inside an index, whatever the group as a whole is, hence the fixed
    // true.
    for (const std::string& name : g.in_index)
      TRY(check_entry_read(q, e, g.set, g.header, true, name));
    for (const ast::Ref& r : refs) {
      if (its_own(r.name)) continue;
      // What is left is an error; this only finds the message that fits: a pool of this queue
      // written with its prefix, a device, or something foreign.
      const std::optional<std::string_view> rest = through_queue(q.name, r.name);
      if (rest && in_list(q.pools, *rest)) return err_at(e.at, own_pool_dotted(q.name, e.verb, r.name, *rest));
      if (rest && device_named(r.name)) return err_at(e.at, a_device(q.name, e.verb, r.name));
      return err_at(e.at, not_its_own(q.name, e.verb, r.name));
    }
  }
  return {};
}

// The order of the tests matters: the `from` source is refused first, then known names are
// accepted, and only what remains is sorted into errors and outside values. `index` changes
// nothing but the wording of the first message.
Parsed<void> Parser::check_entry_read(const queue::QueueDecl& q, queue::Entry& e, std::span<const std::string> set,
                                      bool header, bool index, const std::string& name) const {
  if (e.from && name == *e.from)
    return err_at(e.at, base::fmt("`{}.{}` reads `{}` as a number{}: in an entry `from {2}`, `{2}` is the KV the "
                                  "request leased there (`transfer … from {2} to …`)",
                                  q.name, e.verb, name, index ? " (an index)" : ""));
  if (name == "self" || in_list(e.params, name) || in_list(set, name) || name == "inf" || holds(folded, name) ||
      name == "now" || linker::supplied(name) || name == "computed" || name == "cached")
    return {};
  const std::optional<std::string_view> rest = through_queue(q.name, name);
  // Only a body may read these reports. A header read skips this block and goes on to the checks
  // below.
  if (!header && rest)
    if (const std::optional<std::size_t> engine = engine_named(q.name)) {
      // What the queue's own engine reports of the request.
      const device::EngineDecl& d = engines[*engine];
      const bool requested = *rest == "first" || *rest == "reused" || *rest == "prefill" || *rest == "admitted";
      const bool connected = *rest == "saved" || *rest == "loaded" || *rest == "load_done";
      // The suffix alone is not enough: `Q.first` needs an engine with a request clause, and
      // `Q.saved` one with a connector.
      if ((requested && d.has_request) || (connected && d.has_connector)) return {};
    }
  // Locals already set were accepted above, so a local that gets here is not set before this hold
  // on every path.
  if (header && in_list(e.locals, name))
    return err_at(e.at, base::fmt("`{}.{}`: the admission header reads local `{}`, which the entry does not set above "
                                  "this hold; a header sees the parameters, the queue's resources and the locals set "
                                  "before its hold, not a value its own body or a later statement calculates\nhelp: "
                                  "set `{2}` before the hold, in both arms of an `if` and not in a loop or `fork` that "
                                  "ends before it, or write its value in the header",
                                  q.name, e.verb, name));
  // Each path in this block returns an error, so no dotted name is recorded below.
  if (name.find('.') != std::string::npos) {
    if (rest && in_list(q.pools, *rest)) return err_at(e.at, pool_as_number(q.name, e.verb, name, *rest));
    if (rest && device_named(name)) return err_at(e.at, a_device(q.name, e.verb, name));
    return err_at(e.at, base::fmt("`{}.{}` reads `{}`, another queue's: an entry sees its own; the gateway reads "
                                  "across queues and passes what an entry needs",
                                  q.name, e.verb, name));
  }
  // A value the entry expects from outside.
  if (header) {
    // A header keeps only the first outside name it meets, and in a field of its own; body and
    // index reads are all listed, each name once.
    if (!e.header_read) e.header_read = name;
  } else {
    add_once(e.reads, name);
  }
  return {};
}

}  // namespace parser
