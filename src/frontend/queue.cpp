/*
 * Answers lookups over the fixed role table and over a queue's entries by scanning in order, with
 * a verb and its `from` together as the key, because `decode` stands in the table twice.
 */
#include "frontend/queue.h"

#include <array>

#include "base/format.h"

namespace queue {

namespace {

constexpr std::array<RoleSig, 6> kRoles = {{
    {"gateway", "route", 0, false, false},
    {"prefill", "prefill", 1, false, false},
    {"agg", "decode", 1, false, false},
    {"decode", "decode", 1, true, false},
    {"link", "transfer", 1, false, true},
    {"l2", "", 0, false, false},
}};

}  // namespace

const RoleSig* RoleSig::named(std::string_view role) {
  for (const RoleSig& row : kRoles)
    if (row.role == role) return &row;
  return nullptr;
}

std::string RoleSig::entry() const {
  if (verb.empty()) return "";
  return base::fmt("`{}{}{}`", verb, params != 0 ? " (…)" : "", from ? " from Q" : "");
}

std::span<const RoleSig> roles() { return kRoles; }

const RoleSig* role_of_verb(std::string_view verb, bool from) {
  // The test for an empty verb keeps `l2`, which offers no entry, from matching an empty `verb`.
  for (const RoleSig& row : kRoles)
    if (!row.verb.empty() && row.verb == verb && row.from == from) return &row;
  return nullptr;
}

const Entry* QueueDecl::entry(std::string_view verb, bool from) const {
  // The result points into `entries`, so adding an entry can invalidate it.
  for (const Entry& e : entries)
    if (e.verb == verb && e.from.has_value() == from) return &e;
  return nullptr;
}

}  // namespace queue
