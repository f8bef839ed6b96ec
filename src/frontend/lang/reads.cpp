/*
 * Walks expressions and statements to find the names they read or assign. The `each_read`
 * overloads are the core: yes-or-no questions hand them a visitor that compares names and returns
 * true to stop, and the visitor is wrapped wherever an inner binding hides a name. `stray_read`
 * uses them for single expressions and plain statements but descends into nested bodies itself,
 * carrying the bound names along. `live_read` is a separate walk that returns text, and
 * `each_assigned` covers the writing side. No state is kept between calls.
 */
#include "frontend/lang/reads.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "base/format.h"
#include "frontend/lang/find.h"
#include "frontend/lang/supplied.h"

namespace lang {

namespace {

using ast::Expr;
using ast::Stmt;

// Relies on the order of `ir::Fun`: arithmetic functions stand before `Queue`, state functions
// from it on. A name that is no function gives false here and in `is_state_function`, so
// `live_read` reports a call of an unknown name.
bool is_arithmetic(std::string_view name) {
  const std::optional<ir::Fun> fun = ir::from_name<ir::Fun>(name);
  return fun && *fun < ir::Fun::Queue;
}

// `cached` has no row in the supplied table, so it is tested by itself, and before `owned`: owning
// the name does not make it count as fixed.
bool live_name(std::string_view name, diagnostic::Source source, const NameTest& owned) {
  if (name == "cached") return true;
  return supplied(name) && !owned(name, source);
}

}  // namespace

bool is_state_function(std::string_view name) {
  const std::optional<ir::Fun> fun = ir::from_name<ir::Fun>(name);
  return fun && *fun >= ir::Fun::Queue;
}

bool each_read(const Expr& e, const ReadVisit& read) {
  if (const auto* var = std::get_if<Expr::Var>(&e)) return read(var->name, var->source);
  if (const auto* call = std::get_if<Expr::Call>(&e)) {
    return std::any_of(call->args.begin(), call->args.end(), [&](const ast::Arg& a) {
      if (const auto* x = std::get_if<Expr>(&a)) return each_read(*x, read);
      const ast::Ref& r = std::get<ast::Ref>(a);
      // An indexed reference reads only what its index reads; a bare one may be a plain variable
      // passed to the call, so its own name is reported.
      return r.index ? each_read(*r.index, read) : read(r.name, r.source);
    });
  }
  if (const auto* over = std::get_if<Expr::Over>(&e)) {
    // The count is walked with the plain visitor because the index is not bound there. With index
    // `i`, an `i` in the count is a read and an `i` in the body is not.
    if (each_read(*over->count, read)) return true;
    // The index hides its name in the body.
    return each_read(*over->body, [&](std::string_view name, diagnostic::Source source) {
      // A hidden name answers false, which means go on, so the names after it are still visited.
      return name != over->index && read(name, source);
    });
  }
  // Located, Sample, Unary, Binary, Cond, and an `Unread`'s inner expression.
  return ast::detail::children(e, [&](const Expr& child) { return each_read(child, read); });
}

bool each_read(const Stmt& s, const ReadVisit& read) {
  if (const auto* hold = ast::get_if<Stmt::Hold>(&s)) {
    // The header is read before the body's bindings take effect, so it goes to `read` unfiltered.
    if (each_header_read(*hold, read)) return true;
    // The bindings set at the head of the body are the body's own.
    return each_read(std::span<const Stmt>(hold->body), [&](std::string_view name, diagnostic::Source source) {
      return !binds_in_body(hold->body, name) && read(name, source);
    });
  }
  struct On {
    const ReadVisit& read;
    // The callbacks below return nothing and so cannot stop `ast::parts`; once this is true they
    // skip their work, and `read` is not called again after it has asked to stop.
    bool found = false;
    void expr(const Expr& e) { found = found || each_read(e, read); }
    // Unlike a bare reference in a call, a reference held by the statement itself is not reported
    // by name; only its index can read.
    void ref(const ast::Ref& r) { found = found || (r.index && each_read(*r.index, read)); }
    void arg(const ast::Arg&) {}  // the kept arguments of an `Unread` are no reads
    void list(const std::vector<Stmt>& body) { found = found || each_read(std::span<const Stmt>(body), read); }
  };
  On on{read};
  ast::parts(s, on);
  return on.found;
}

bool each_read(std::span<const Stmt> stmts, const ReadVisit& read) {
  return std::any_of(stmts.begin(), stmts.end(), [&](const Stmt& s) { return each_read(s, read); });
}

bool each_header_read(const Stmt::Hold& hold, const ReadVisit& read) {
  const auto in = [&](const std::optional<Expr>& e) { return e && each_read(*e, read); };
  const auto in_index = [&](const ast::Ref& r) { return r.index && each_read(*r.index, read); };
  // Parts that are absent count as reading nothing, and the first true ends the search before the
  // later parts are visited.
  for (const ast::Taking& t : hold.pools)
    if (in_index(t.pool) || each_read(t.amount, read) || in(t.reserve)) return true;
  if (hold.prefix)
    for (const ast::Segment& p : *hold.prefix)
      if (each_read(p.key, read) || each_read(p.length, read)) return true;
  if (in(hold.reuse) || in(hold.cache)) return true;
  return hold.lease && (in_index(hold.lease->pool) || each_read(hold.lease->duration, read));
}

bool expr_reads(const Expr& e, std::string_view name) {
  return each_read(e, [&](std::string_view read, diagnostic::Source) { return read == name; });
}

bool header_reads(const Stmt& s, std::string_view name) {
  const auto* hold = ast::get_if<Stmt::Hold>(&s);
  return hold && each_header_read(*hold, [&](std::string_view read, diagnostic::Source) { return read == name; });
}

bool binds_in_body(std::span<const Stmt> stmts, std::string_view name) {
  // Only the unbroken run at the front counts: in a body of `set a`, `set b`, a loop and `set c`,
  // the names `a` and `b` are bound and `c` is not.
  for (const Stmt& s : stmts) {
    const auto* set = ast::get_if<Stmt::Set>(&s);
    if (!set) return false;
    if (set->name == name) return true;
  }
  return false;
}

bool stmt_reads(const Stmt& s, std::string_view name) {
  return each_read(s, [&](std::string_view read, diagnostic::Source) { return read == name; });
}

// Statement order decides first, then the order of `names`. With `names` holding a and b, one
// statement reading b before a yields a, because each name gets its own walk; if an earlier
// statement reads only b, the answer is b.
std::optional<Read> stray_read(std::span<const Stmt> stmts, std::span<const std::string> names,
                               std::span<const std::string> bound, const NameTest& sought,
                               std::span<const Stmt> server) {
  std::vector<std::string_view> tests;
  for (const std::string& n : names)
    if (!in_list(bound, n)) tests.push_back(n);
  // The first read of a name of `tests` that `walk` visits and `sought`
  // holds for, with the source it is written in.
  const auto first_read = [&](auto&& walk) -> std::optional<Read> {
    for (std::string_view t : tests) {
      std::optional<Read> found;
      walk([&](std::string_view name, diagnostic::Source source) {
        // A read that `sought` rejects does not end the walk, since the same name may occur again
        // written in another source.
        if (name != t || !sought(name, source)) return false;
        found = Read{std::string(name), source};
        return true;
      });
      if (found) return found;
    }
    return std::nullopt;
  };
  for (const Stmt& s : stmts) {
    std::optional<Read> found;
    // Where a name is bound, a `set` of it is passed over whole, its value expression included.
    if (const auto* set = ast::get_if<Stmt::Set>(&s); set && in_list(names, set->name) && in_list(bound, set->name)) {
      continue;
    } else if (const auto* hold = ast::get_if<Stmt::Hold>(&s)) {
      // The hold's own bindings are not in force in its header, so this search uses the outer
      // `bound`.
      found = first_read([&](const ReadVisit& read) { return each_header_read(*hold, read); });
      if (!found) {
        // A copy, so that the added names end with this body and the statements after the hold are
        // still tested against the caller's `bound`.
        std::vector<std::string> inside(bound.begin(), bound.end());
        for (const std::string& n : names)
          if (binds_in_body(hold->body, n)) inside.push_back(n);
        found = stray_read(hold->body, names, inside, sought, server);
      }
    } else if (const auto* branch = ast::get_if<Stmt::If>(&s)) {
      // Nested bodies recurse through this function because `each_read` knows neither `bound` nor
      // the statements behind a `Server`.
      found = first_read([&](const ReadVisit& read) { return each_read(branch->test, read); });
      if (!found) found = stray_read(branch->then, names, bound, sought, server);
      if (!found) found = stray_read(branch->otherwise, names, bound, sought, server);
    } else if (const auto* loop = ast::get_if<Stmt::While>(&s)) {
      found = first_read([&](const ReadVisit& read) { return each_read(loop->test, read); });
      if (!found) found = stray_read(loop->body, names, bound, sought, server);
    } else if (const auto* forever = ast::get_if<Stmt::Loop>(&s)) {
      found = stray_read(forever->body, names, bound, sought, server);
    } else if (const auto* fork = ast::get_if<Stmt::Fork>(&s)) {
      found = stray_read(fork->body, names, bound, sought, server);
    } else if (ast::holds<Stmt::Server>(s)) {
      // `server` is left out of this call, so a placeholder inside these statements stands for an
      // empty list and the recursion ends.
      found = stray_read(server, names, bound, sought);
    } else {
      found = first_read([&](const ReadVisit& read) { return each_read(s, read); });
    }
    if (found) return found;
  }
  return std::nullopt;
}

// Both arms of an `if` and the bodies of loops are visited, so a name passed to `assign` is one
// that may be assigned, not one that is set on every path.
void each_assigned(std::span<const Stmt> stmts, const AssignVisit& assign, std::span<const Stmt> server) {
  for (const Stmt& s : stmts) {
    if (const auto* set = ast::get_if<Stmt::Set>(&s)) {
      assign(set->name);
    } else if (const auto* choose = ast::get_if<Stmt::Choose>(&s)) {
      assign(choose->name);
    } else if (const auto* hold = ast::get_if<Stmt::Hold>(&s)) {
      each_assigned(hold->body, assign, server);
    } else if (const auto* branch = ast::get_if<Stmt::If>(&s)) {
      each_assigned(branch->then, assign, server);
      each_assigned(branch->otherwise, assign, server);
    } else if (const auto* loop = ast::get_if<Stmt::Loop>(&s)) {
      each_assigned(loop->body, assign, server);
    } else if (const auto* loop_while = ast::get_if<Stmt::While>(&s)) {
      each_assigned(loop_while->body, assign, server);
    } else if (const auto* fork = ast::get_if<Stmt::Fork>(&s)) {
      each_assigned(fork->body, assign, server);
    } else if (ast::holds<Stmt::Server>(s)) {
      // As in `stray_read`, the default empty list keeps a nested placeholder from expanding
      // again.
      each_assigned(server, assign);
    }
  }
}

void assigned_in(std::span<const Stmt> stmts, std::vector<std::string>& names, std::span<const Stmt> server) {
  each_assigned(stmts, [&](const std::string& name) { names.push_back(name); }, server);
}

bool is_variable(const Expr& e, std::string_view name) {
  // Position wrappers can nest, so they are peeled until another node shows; `name` inside a
  // larger expression gives false.
  const Expr* x = &e;
  while (const auto* located = std::get_if<Expr::Located>(x)) x = &*located->inner;
  const auto* var = std::get_if<Expr::Var>(x);
  return var && var->name == name;
}

std::optional<std::string> live_read(const Expr& e, const NameTest& owned) {
  if (const auto* var = std::get_if<Expr::Var>(&e)) {
    if (live_name(var->name, var->source, owned)) return var->name;
    return std::nullopt;
  }
  if (const auto* call = std::get_if<Expr::Call>(&e)) {
    // Such a call is live by itself, so its arguments are not searched: a call of `queue` is
    // reported as `queue(…)` even when a live name stands among them.
    if (!is_arithmetic(call->name)) return base::fmt("{}(…)", call->name);
    for (std::size_t k = 0; k < call->args.size(); ++k) {
      const ast::Arg& a = call->args[k];
      if (const auto* x = std::get_if<Expr>(&a)) {
        if (std::optional<std::string> found = live_read(*x, owned)) return found;
        continue;
      }
      const ast::Ref& r = std::get<ast::Ref>(a);
      // A bare name held as a reference is a value only in a position where the function takes a
      // number; in other positions, or with an index, it is passed over.
      if (!r.index && ast::takes_number(call->name, k, call->args.size()) && live_name(r.name, r.source, owned))
        return r.name;
    }
    return std::nullopt;
  }
  // Located, Sample, Unary, Binary, Cond, Over (count, then body) and an
  // `Unread`'s inner expression.
  std::optional<std::string> found;
  // `found` is overwritten for each child, so the walk has to stop at the first hit, which
  // returning true does.
  ast::detail::children(e, [&](const Expr& child) {
    found = live_read(child, owned);
    return found.has_value();
  });
  return found;
}

std::string live_message(std::string_view definition, std::string_view parameter, std::string_view read) {
  const std::string label = parameter.empty() ? "an argument" : base::fmt("the argument for `{}`", parameter);
  // `{2}` is the third argument counted from zero, so `read` must stay last. For parameter `x` of
  // `d` reading `now`, the text starts "the argument for `x` of `d` reads `now`" and the help
  // suggests `set t = now;`.
  return base::fmt("{} of `{}` reads `{}`, which changes while statements run: the body would read it where it "
                   "reads the parameter, not here\nhelp: `set` the value first (`set t = {2};`) and pass the name",
                   label, definition, read);
}

void bind_unread(std::vector<Stmt>& stmts, std::span<const ast::NamedExpr> bindings) {
  // Ordinary expressions go through `ast::bind_unread`, which leaves alone what is outside an
  // `Unread` list; the third visitor gets the arguments of `Unread` statements, which are
  // substituted directly.
  const auto in_expr = [&](Expr& e) { ast::bind_unread(e, bindings); };
  ast::each_part_mut(stmts, in_expr, in_expr, [&](ast::Arg& a) { ast::substitute(a, bindings); });
}

}  // namespace lang
