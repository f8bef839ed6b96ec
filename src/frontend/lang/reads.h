// What pieces of a program read and assign. The hold reader asks which of its
// bindings a body reads, the checks after parsing ask where a binding is read
// outside its hold and whether a binding reads state that changes while
// statements run, and the linker what the statements assign. Each analysis
// answers for any input and reports nothing: its callers decide what to
// refuse and in which words.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostic/diagnostic.h"
#include "frontend/ast.h"

namespace lang {

// Whether a name is one of the fourteen functions whose value is the run's
// state when evaluated (`queue` … `est_wait`).
bool is_state_function(std::string_view name);

// Each name a piece reads, with the source it is written in, in the order
// of `expr_reads`, `stmt_reads` and `header_reads` below: `read(name,
// source)` returns true to stop, and the walk then answers true.
using ReadVisit = std::function<bool(std::string_view name, diagnostic::Source source)>;
bool each_read(const ast::Expr& e, const ReadVisit& read);
bool each_read(const ast::Stmt& s, const ReadVisit& read);
bool each_read(std::span<const ast::Stmt> stmts, const ReadVisit& read);
bool each_header_read(const ast::Stmt::Hold& hold, const ReadVisit& read);

// Whether the expression reads `name`: as a variable, or as a bare reference
// passed to a call. A reference's own name with an index does not count; an
// aggregate's index hides its name in the body; the kept arguments of an
// `Unread` are not searched.
bool expr_reads(const ast::Expr& e, std::string_view name);

// Whether the statement is a hold whose header (pool amounts and indexes,
// reserves, prefix, `reuse`, `cache`, lease) reads `name`.
bool header_reads(const ast::Stmt& s, std::string_view name);

// Whether the leading run of `set`s of the list sets `name`: the bindings a
// hold's reader put at the head of its body.
bool binds_in_body(std::span<const ast::Stmt> stmts, std::string_view name);

// Whether the statement reads `name` in any of its expressions or nested
// statements; the name it sets, observes or chooses is no read, and a hold
// whose body begins by binding the name reads it only in its header.
bool stmt_reads(const ast::Stmt& s, std::string_view name);

// A read as written: the name, and the source it is written in.
struct Read {
  std::string name;
  diagnostic::Source source = diagnostic::Source::Main;
  bool operator==(const Read&) const = default;
};

// A question about a name as written in a source.
using NameTest = std::function<bool(std::string_view name, diagnostic::Source source)>;

// The first read of a name of `names` (in that order) that `sought` holds
// for, which the statements make where the name is not bound: outside the
// body of the hold that binds it, and not one of `bound`. A `Server`
// placeholder reads what `server`, the statements it stands for, read there.
std::optional<Read> stray_read(std::span<const ast::Stmt> stmts, std::span<const std::string> names,
                               std::span<const std::string> bound, const NameTest& sought,
                               std::span<const ast::Stmt> server = {});

// Calls `assign` with each name the statements assign (every `set` and
// `choose`, nested bodies included, in statement order with repeats); a
// `Server` placeholder assigns what `server`, the statements it stands for,
// assign.
using AssignVisit = std::function<void(const std::string& name)>;
void each_assigned(std::span<const ast::Stmt> stmts, const AssignVisit& assign, std::span<const ast::Stmt> server = {});

// Appends the names `each_assigned` visits, in its order.
void assigned_in(std::span<const ast::Stmt> stmts, std::vector<std::string>& names,
                 std::span<const ast::Stmt> server = {});

// Whether the expression is, under its position wrappers, the variable
// `name` itself.
bool is_variable(const ast::Expr& e, std::string_view name);

// The first read of the expression whose value changes while statements run,
// as text, or none: `cached`; a name the language supplies that the program
// does not own (`owned`: an attribute it sets, a `let` constant of the
// source the name is written in); a call of any function but the eight
// arithmetic ones, written "{}(…)".
std::optional<std::string> live_read(const ast::Expr& e, const NameTest& owned);

// The refusal of an argument that reads `read`, which changes while
// statements run, for a use of `definition`; `parameter` names the argument's
// parameter, or is empty.
std::string live_message(std::string_view definition, std::string_view parameter, std::string_view read);

// In every `Unread` argument list inside the statements (of expressions and
// of `Unread` statements alike), binds the names of `bindings`: a bare name
// of a binding becomes a copy of its expression, and expression arguments
// get the bindings substituted. Everything else is left alone; a hold
// substitutes its admission bindings into the rest itself.
void bind_unread(std::vector<ast::Stmt>& stmts, std::span<const ast::NamedExpr> bindings);

}  // namespace lang
