// Lists of names and defaults that the parser's checks compute before they
// decide: the stations of a run for its messages, the stages that play a
// role, the wait of a transfer, the names of bindings and attributes.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/ast.h"
#include "frontend/queue.h"

namespace checker {

// The stations of a run as written, joined by ", ": each its name, or
// "{}[…]" when it has an index.
std::string stage_list(const ast::Ref& first, std::span<const ast::Ref> others);

// Of the stages declared so far, those that play the role of `transfer`
// (named `link` or `transfer`) or of `tool` (named `tool`), in order.
std::vector<std::string> role_stages(std::span<const std::string> stages, bool tool);

// The role's names for messages: "`link` or `transfer`", or "`tool`".
std::string role_words(bool tool);

// The wait of a transfer over the stations that names none itself: the
// `serve` latency of the first queue named like each station, in station
// order, added up; none when no station's queue has one.
std::optional<ast::Expr> serving_latency(const ast::Ref& first, std::span<const ast::Ref> others,
                                         std::span<const queue::QueueDecl> queues);

// The first station that is a queue whose `serve` has a latency, or none.
const queue::QueueDecl* serving_queue(const ast::Ref& first, std::span<const ast::Ref> others,
                                      std::span<const queue::QueueDecl> queues);

// The names of records with a `name` (bindings, program arguments, sites), in
// order.
template <class Named>
std::vector<std::string> names_of(std::span<const Named> records) {
  std::vector<std::string> names;
  names.reserve(records.size());
  for (const Named& r : records) names.push_back(r.name);
  return names;
}

// The session attributes every program has: `cached`, `serial`, `turn_no`,
// `new`, `out`, `think`, `more`, `forced`, `computed`.
std::span<const std::string_view> builtin_attributes();

}  // namespace checker
