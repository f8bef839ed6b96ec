/*
 * Works out what the parser's checks need from a run's stations and the declared stages: text for
 * messages, the stages that play a role, and the latency a transfer takes from its queues.
 * Stations are matched to queues by name through `queue_of`, and a station that names no queue is
 * passed over.
 */
#include "frontend/checker/lists.h"

#include <array>

#include "base/format.h"
#include "frontend/checker/model.h"

namespace checker {

namespace {

constexpr std::array<std::string_view, 9> kBuiltinAttributes = {
    "cached", "serial", "turn_no", "new", "out", "think", "more", "forced", "computed",
};

// The first queue of that name.
const queue::QueueDecl* queue_of(std::string_view station, std::span<const queue::QueueDecl> queues) {
  for (const queue::QueueDecl& q : queues)
    if (q.name == station) return &q;
  return nullptr;
}

}  // namespace

std::string stage_list(const ast::Ref& first, std::span<const ast::Ref> others) {
  // The index itself is not printed: stations `a` and `b[i]` give "a, b[…]".
  const auto shown = [](const ast::Ref& r) { return r.index ? base::fmt("{}[…]", r.name) : r.name; };
  std::string out = shown(first);
  for (const ast::Ref& r : others) out += ", " + shown(r);
  return out;
}

std::vector<std::string> role_stages(std::span<const std::string> stages, bool tool) {
  std::vector<std::string> playing;
  // The conditional binds looser than `||`, so both `link` and `transfer` belong to its second
  // arm.
  for (const std::string& s : stages)
    if (tool ? s == "tool" : s == "link" || s == "transfer") playing.push_back(s);
  return playing;
}

std::string role_words(bool tool) { return tool ? "`tool`" : "`link` or `transfer`"; }

std::optional<ast::Expr> serving_latency(const ast::Ref& first, std::span<const ast::Ref> others,
                                         std::span<const queue::QueueDecl> queues) {
  std::optional<ast::Expr> total;
  const auto add = [&](const ast::Ref& station) {
    const queue::QueueDecl* q = queue_of(station.name, queues);
    if (!q || !q->latency) return;
    // The sum leans left: latencies 1, 2 and 3 build (1 + 2) + 3. The first is taken as it stands,
    // with no zero term, and a station listed twice counts twice.
    total = total ? ast::Expr{ast::Expr::Binary{ir::BinOp::Add, std::move(*total), *q->latency}} : *q->latency;
  };
  add(first);
  for (const ast::Ref& r : others) add(r);
  return total;
}

const queue::QueueDecl* serving_queue(const ast::Ref& first, std::span<const ast::Ref> others,
                                      std::span<const queue::QueueDecl> queues) {
  // A queue without a latency does not end the search, so this finds a queue exactly when
  // `serving_latency` gives a sum.
  if (const queue::QueueDecl* q = queue_of(first.name, queues); q && q->latency) return q;
  for (const ast::Ref& r : others)
    if (const queue::QueueDecl* q = queue_of(r.name, queues); q && q->latency) return q;
  return nullptr;
}

std::span<const std::string_view> builtin_attributes() { return kBuiltinAttributes; }

std::optional<std::string> Model::first_unresolved(std::span<const std::string> names,
                                                   diagnostic::Source source) const {
  // Each name is evaluated as a variable of `source`; the first without a constant value is
  // returned.
  for (const std::string& n : names)
    if (!const_value(ast::Expr::Var{n, source})) return n;
  return std::nullopt;
}

}  // namespace checker
