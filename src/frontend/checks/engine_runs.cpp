// Engines used only as they may, once the whole program is read: in the
// server, the session and every queue entry.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/format.h"
#include "frontend/checks/checks.h"
#include "frontend/checker/request.h"

namespace checks {

using namespace checker;

Parsed<void> Checks::check_engine_runs() {
  // The first placement of each pool name decides who admits it.
  std::unordered_map<std::string_view, const device::PoolOn*> first_placed;
  for (const device::PoolOn& p : placements) first_placed.try_emplace(p.pool, &p);
  std::unordered_set<std::string_view> queue_names;
  for (const queue::QueueDecl& q : queues) queue_names.insert(q.name);
  const request::Questions questions{
      [&](std::string_view pool) -> std::optional<std::string> {
        const auto found = first_placed.find(pool);
        if (found == first_placed.end()) return std::nullopt;
        const device::On& on = found->second->on;
        if (engine_named(on.owner)) return on.owner;
        return on.via;
      },
      [&](std::string_view name) { return engine_named(name).has_value(); },
      [&](std::string_view name) { return queue_names.contains(name); },
  };
  // A misuse is placed at the reference it is about: the first token at that
  // position from the body's declaration on, so that a reference spliced from
  // a `def` carries its use's note; else at the body's declaration.
  const auto check = [&](std::span<const ast::Stmt> body, std::string_view label, std::size_t at,
                         std::optional<std::string_view> own) -> Parsed<void> {
    const std::optional<request::Misuse> misuse = request::engine_use(body, questions, label, own);
    if (!misuse) return {};
    if (misuse->span)
      for (std::size_t k = at; k < tokens.size(); ++k)
        if (tokens[k].line == misuse->span->line && tokens[k].col == misuse->span->col)
          return err_at(k, misuse->message);
    return err_at(at, misuse->message);
  };
  if (server_body)
    TRY(check(server_body->stmts, "the server", server_body->at, std::nullopt));
  if (session_body)
    TRY(check(session_body->stmts, "the session", session_body->at, std::nullopt));
  for (const queue::QueueDecl& q : queues) {
    const bool gateway = std::find(q.roles.begin(), q.roles.end(), "gateway") != q.roles.end();
    for (const queue::Entry& e : q.entries) {
      const bool route = gateway && e.verb == "route";
      const std::string label = route ? "the gateway's `route`" : base::fmt("`{}.{}`", q.name, e.verb);
      const std::optional<std::string_view> own = route ? std::nullopt : std::optional<std::string_view>(q.name);
      TRY(check(e.body, label, e.at, own));
    }
  }
  return {};
}

}  // namespace checks
