/*
 * Walks nested statement lists depth first and returns the first statement a test accepts, along
 * with the tests callers pass in. `find_stmt` starts the walk outside any fork; `find_in` calls
 * itself for each nested body and tells the test whether a `fork` encloses the statement. The
 * result points into the caller's list, so it holds only while that list is unchanged.
 */
#include "frontend/checker/find_stmt.h"

#include <utility>
#include <variant>

#include "frontend/queue.h"

namespace checker {

namespace {

const ast::Stmt* find_in(std::span<const ast::Stmt> stmts, const StmtTest& test, bool forked) {
  for (const ast::Stmt& s : stmts) {
    if (test(s, forked)) return &s;
    const ast::Stmt* found = nullptr;
    const auto search = [&](const std::vector<ast::Stmt>& body, bool inside_fork) {
      // Once one arm has matched, the next is not searched, so a match in `then` wins over one in
      // `otherwise`.
      if (!found) found = find_in(body, test, inside_fork);
    };
    if (const auto* branch = ast::get_if<ast::Stmt::If>(&s)) {
      search(branch->then, forked);
      search(branch->otherwise, forked);
    } else if (const auto* loop = ast::get_if<ast::Stmt::Loop>(&s)) {
      search(loop->body, forked);
    } else if (const auto* loop = ast::get_if<ast::Stmt::While>(&s)) {
      search(loop->body, forked);
    } else if (const auto* hold = ast::get_if<ast::Stmt::Hold>(&s)) {
      search(hold->body, forked);
    } else if (const auto* fork = ast::get_if<ast::Stmt::Fork>(&s)) {
      // The flag is raised here and never lowered: a `loop` inside a `fork` passes `true` on to
      // its own body.
      search(fork->body, true);
    }
    if (found) return found;
  }
  return nullptr;
}

}  // namespace

const ast::Stmt* find_stmt(std::span<const ast::Stmt> stmts, const StmtTest& test) {
  return find_in(stmts, test, false);
}

StmtTest forked_call(std::string queue) {
  return [queue = std::move(queue)](const ast::Stmt& s, bool forked) {
    const auto* call = ast::get_if<ast::Stmt::Call>(&s);
    // A call of the right queue is still refused when its name carries no span.
    return forked && call && call->queue.name == queue && call->queue.span.has_value();
  };
}

bool joins(const ast::Stmt& s, bool) { return ast::holds<ast::Stmt::Join>(s); }

bool transfers(const ast::Stmt& s, bool) {
  const auto* run = ast::get_if<ast::Stmt::Run>(&s);
  return run && run->stage.name == queue::kPull;
}

}  // namespace checker
