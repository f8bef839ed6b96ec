// The workload block: the client side of a run, its arrivals, its sessions
// and the requests they send. It stands in a workload file of its own, which
// the joining of files places inside the deployment's `fn main`. Its `session`
// and `send` line are the checker's records until assembly meets them with the
// server; the parser reads their forms.
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/parser.h"
#include "frontend/checker/lookups.h"

namespace parser {

using checker::ExprAt;
using checker::Sends;
using checker::Side;

namespace {

constexpr std::string_view kUnexpectedWorkload = "unexpected {} in workload";
constexpr std::string_view kSendSendsNothingLeave = "`send ()` sends nothing: leave it out";
constexpr std::string_view kSendsWriteSend = "`{}: {0}` sends `{0}` as it is: write `send ({0})`";

using lexer::Tok;

// The arrival forms that take an expression, in the order tried.
ast::Arrival arrival_of(std::string_view word, ast::Expr e) {
  if (word == "poisson") return ast::Arrival::Poisson{std::move(e)};
  if (word == "renewal") return ast::Arrival::Renewal{std::move(e)};
  if (word == "closed") return ast::Arrival::Closed{std::move(e)};
  return ast::Arrival::Batch{std::move(e)};
}

}  // namespace

// Builds the block in the local `read` and stores it in `program.workload` only once the closing
// brace is met, so a failing item leaves the program's workload as it was. `model.workload_block`
// is asked first and can refuse the block before any item is read.
Parsed<void> Parser::workload_block() {
  const std::size_t at = pos;
  advance();  // `workload`
  TRY(model.workload_block(at));
  TRY(expect(Tok::LBrace));
  ast::Workload read;
  // A block with no `arrive` line therefore reads the same as one that says `arrive none;`.
  read.arrival = ast::Arrival::None{};
  while (!eat(Tok::RBrace))
    TRY(workload_item(read));
  program.workload = std::move(read);
  return {};
}

// Reads one item, chosen by its first keyword; each branch consumes the item to its end, so the
// caller's loop stands at the next item or the brace. `hidden` names add up over several lines,
// while a later `arrive` overwrites the earlier one.
Parsed<void> Parser::workload_item(ast::Workload& read) {
  if (is_kw("hidden")) {
    model.hidden_line(pos);
    advance();
    do {
      ASSIGN_OR_RETURN(std::string name, ident());
      read.hidden.push_back(std::move(name));
    } while (eat(Tok::Comma));
    return expect(Tok::Semi);
  }
  if (eat_kw("arrive")) {
    // Copied before `advance` moves the cursor off the word, since `arrival_of` needs it after the
    // expression is read.
    std::string word(current().tok.name());
    if (is_kw("poisson") || is_kw("renewal") || is_kw("closed") || is_kw("batch")) {
      advance();
      ASSIGN_OR_RETURN(ast::Expr e, paren_expr());
      read.arrival = arrival_of(word, std::move(e));
    } else {
      TRY(expect_kw("none"));
      read.arrival = ast::Arrival::None{};
    }
    return expect(Tok::Semi);
  }
  if (is_kw("send")) return send_line();
  if (is_kw("init") || is_kw("turn")) {
    const bool init = is_kw("init");
    advance();
    // The lambda limits the life of `in` to the reading of the block: it is destroyed before the
    // result is examined, on failure as on success.
    Parsed<std::vector<ast::Stmt>> body = [&] {
      const auto in = model.reading.workload_block(init ? "init" : "turn");
      return block();
    }();
    if (!body) return std::move(body).take_error();
    (init ? read.init : read.turn) = std::move(*body);
    return {};
  }
  if (is_kw("session")) {
    const std::size_t at = pos;
    TRY(model.open_session(at));
    advance();
    Parsed<std::vector<ast::Stmt>> body = [&] {
      const auto session = model.reading.session();
      const auto in = model.reading.workload_block("session");
      return block();
    }();
    if (!body) return std::move(body).take_error();
    // A session's body goes to the model, not into `read`, and under the same token index that
    // `open_session` was given. A body that fails to parse never gets here.
    model.close_session(at, std::move(*body));
    return {};
  }
  if (eat_kw("trace")) {
    ASSIGN_OR_RETURN(std::string path, string());
    read.trace = std::move(path);
    read.trace_ordered = eat_kw("ordered");
    return expect(Tok::Semi);
  }
  return err(base::fmt(kUnexpectedWorkload, lexer::display(current().tok)));
}

Parsed<void> Parser::send_line() {
  const std::size_t at = pos;
  TRY(model.open_send(at));
  advance();  // `send`
  TRY(expect(Tok::LParen));
  // Tested before the loop, which reads a name first and so would report a missing name instead.
  if (is(Tok::RParen)) return model.err_at(at, std::string(kSendSendsNothingLeave));
  Sends read{at, {}};
  do {
    const std::size_t name_at = pos;
    ASSIGN_OR_RETURN(std::string name, ident());
    TRY(model.send_item(read, name_at, name));
    // A bare name sends the variable of that name: `send (a, b: x + 1);` gives `a` the value `a`
    // and `b` the value `x + 1`.
    ast::Expr value =
        ast::Expr::Located{model.span_at(name_at), ast::Expr{ast::Expr::Var{name, model.source_at(name_at)}}};
    if (eat(Tok::Colon)) {
      ASSIGN_OR_RETURN(ast::Expr given, expr());
      // `a: a` says no more than the bare `a`, so it is refused in favour of the short form.
      if (lang::is_variable(given, name))
        return model.err_at(name_at, base::fmt(kSendsWriteSend, name));
      value = std::move(given);
    }
    read.items.push_back(ExprAt{name_at, std::move(name), std::move(value)});
  } while (eat(Tok::Comma));
  TRY(expect(Tok::RParen));
  TRY(expect(Tok::Semi));
  model.close_send(std::move(read));
  return {};
}

}  // namespace parser
