/*
 * Collects what statements and expressions read, without evaluating anything. `split_reads` walks
 * statements in order and sorts their expressions into the lists of `EntryReads`, carrying along
 * the names set so far; `names_in` and `arg_names` call each other to gather the names inside one
 * expression. The results of `split_reads` are pointers into the statements, so these must outlive
 * them and stay in place. All walks append to the caller's lists and clear nothing.
 */
#include "frontend/lang/entry_reads.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "frontend/lang/find.h"

namespace lang {

namespace {

using ast::Expr;

void drop(std::vector<std::string>& names, const std::string& index) {
  names.erase(std::remove(names.begin(), names.end(), index), names.end());
}

// Keeps the names in order of first appearance with no duplicates, by a linear search.
void add_once(std::vector<std::string>& names, const std::string& name) {
  if (!in_list(names, name)) names.push_back(name);
}

// The walk of `split_reads`, one statement at a time.
struct Split {
  // A reference, not a copy: a name added by one statement is seen by those after it.
  std::vector<std::string>& set;
  EntryReads& reads;

  void index(const ast::Ref& r) {
    if (r.index) reads.index.push_back(&*r.index);
  }
  void body(const Expr& e) { reads.body.push_back(&e); }
  // The names are copied at this moment, so later assignments do not change what this header is
  // recorded as seeing.
  void header(const Expr& e) { reads.header.push_back(HeaderRead{&e, set}); }
  // A body that may not run: what it sets counts only inside it.
  void apart(std::span<const ast::Stmt> stmts) {
    // The copy is thrown away at the end, while the reads found inside are kept in `reads`.
    std::vector<std::string> inside = set;
    split_reads(stmts, inside, reads);
  }

  void operator()(const ast::Stmt::Set& n) {
    body(n.value);
    // Headers of later statements now list this name as set.
    add_once(set, n.name);
  }
  void operator()(const ast::Stmt::Observe& n) { body(n.value); }
  // The headers are recorded before the hold's body is walked, so a name that is set only in the
  // body does not count as set for them.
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
        // Added to a copy for the key alone; the pair's length and later headers do not get it.
        add_once(keyed, "serial");
        reads.header.push_back(HeaderRead{&pair.key, std::move(keyed)});
        header(pair.length);
      }
    if (n.reuse) header(*n.reuse);
    // Unlike the amounts above, the cache and the lease's duration are listed as body reads, with
    // no record of the names set.
    if (n.cache) body(*n.cache);
    if (n.lease) {
      index(n.lease->pool);
      body(n.lease->duration);
    }
    // The body runs whenever the hold does.
    split_reads(n.body, set, reads);
  }
  // The constraint lets this overload win over the catch-all template at the end of the struct. A
  // new statement type that reads something needs its own overload, or the catch-all would
  // silently drop its reads.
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
    // Each branch starts from its own copy. If one sets `a` and `b` and the other `b` and `c`,
    // only `b` is added afterwards; with an empty second branch nothing new is added.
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
    // The test is recorded outside the body's copy of `set`, since it is read even when the body
    // never runs.
    body(n.test);
    apart(n.body);
  }
  void operator()(const ast::Stmt::Choose& n) {
    body(n.count);
    for (const Expr& k : n.key) body(k);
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
    for (const ast::Arg& a : n.args) reads.unread.push_back(&a);
  }
  // Side, Route, Declare, Turn, Server, End, Join, Mark read nothing.
  template <class T>
  void operator()(const T&) {}
};


}  // namespace

// Variables go to `names`, names read inside an index to `in_index`, and other references to
// `refs`. Duplicates are kept.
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
      // A bare reference where the function takes a number stands for a value, so it counts as a
      // name and not as a reference.
      if (r && !r->index && ast::takes_number(call->name, k, count))
        names.push_back(r->name);
      else
        arg_names(a, names, in_index, refs);
    }
  } else if (const auto* over = std::get_if<Expr::Over>(&e)) {
    // The count lies outside the index's scope and goes straight to the caller's lists. The body
    // gets lists of its own, so that dropping the index cannot remove an outer read of the same
    // name: `i` plus a sum over `i` of `i * x` keeps the first `i` and `x`.
    names_in(*over->count, names, in_index, refs);
    std::vector<std::string> body_names, body_index;
    std::vector<ast::Ref> body_refs;
    names_in(*over->body, body_names, body_index, body_refs);
    drop(body_names, over->index);
    drop(body_index, over->index);
    // Only a bare reference can mean the index; one that has an index of its own is kept.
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
  // `in_index` is passed for both lists, so a name at whatever depth inside an index stays apart
  // from the values read directly.
  if (r.index) names_in(*r.index, in_index, in_index, refs);
  refs.push_back(r);
}

// `Split` calls back into this function for nested bodies, choosing each time whether to pass the
// same `set` or a copy.
void split_reads(std::span<const ast::Stmt> stmts, std::vector<std::string>& set, EntryReads& reads) {
  for (const ast::Stmt& s : stmts) ast::visit(Split{set, reads}, s);
}

// A statement's own pools come first, then those of its nested bodies, repeats included. A `Run`
// adds only its growing pool, as its stages are not pools.
void pools_named(std::span<const ast::Stmt> stmts, std::vector<ast::Ref>& refs) {
  for (const ast::Stmt& s : stmts) {
    ast::visit(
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
        s);
    // Only nested statement lists matter here, so the other three callbacks do nothing.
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

// The part of `name` after "queue." as a view into `name`, which must outlive it. For the queue
// `chat`, `chat.kv` gives `kv`, while `chatter.kv` and plain `chat` give nothing. The size test
// comes first because it keeps `name[queue.size()]` in range.
std::optional<std::string_view> through_queue(std::string_view queue, std::string_view name) {
  if (name.size() > queue.size() && name.substr(0, queue.size()) == queue && name[queue.size()] == '.')
    return name.substr(queue.size() + 1);
  return std::nullopt;
}

}  // namespace lang
