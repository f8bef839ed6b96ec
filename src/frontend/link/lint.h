// Lint: the last check of a link. It looks at the linked program for
// constructs that are valid but almost certainly not what the author meant:
// a cache bound on an admission that reads nothing of the cache, a value set
// from live state and read later at an admission, a constant guard strictly
// between 0 and 1 (or outside both), `cached` read where the admission that
// set it is not the one the author thinks of. Unlike every other check it
// reports all of its findings at once; it reads the program and changes
// nothing. An index outside its table is read as an empty block, a request
// to nothing, or the name "?".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ir/program.h"

namespace lint {

// Every finding, one per line, or none.
std::optional<std::string> lint(const ir::Program& p);

// The expressions a statement holds itself (not those of its bodies).
std::vector<const ir::CExpr*> exprs_of(const ir::CStmt& s);

// What an engine's admission reads of its request clause: each pool entry's
// units then reserve, `reuse`, both expressions of each prefix pair; not
// `cache`.
std::vector<const ir::CExpr*> admission_reads(const ir::CRequest& r);

// The first call of a function of the run's live state (`queue`, `used`,
// `est_wait`, …) in `e`, in pre-order, or null.
const ir::CExpr* reads_live_state(const ir::CExpr& e);

// The name of the first hold the statement contains: a hold's own, the
// first in a branch's then block then its else block, in a loop's body;
// none in a `fork` or any other statement.
std::optional<std::string> first_hold(const ir::Program& p, const ir::CStmt& s);

// The first place, from statement `start` of `block` on, where attribute
// `slot` is read at an admission: "engine `E`" for an engine's, else the
// name of the hold whose header reads it; none when a `set` of the slot comes
// first or nothing reads it.
std::optional<std::string> header_using(const ir::Program& p, std::size_t block, std::size_t start, std::size_t slot);

// A value set from live state and read later at an admission.
void stale_header_read(const ir::Program& p, std::size_t block, std::vector<std::string>& findings);

// A branch whose guard is a constant other than 0 and 1.
void constant_probability_guard(const ir::Program& p, std::size_t block, std::vector<std::string>& findings);

// The innermost hold enclosing the statements being walked.
struct HoldContext {
  std::string name;
  bool cache = false;  // whether it has a `cache` clause
};

// `cached` read where no admission of the author's mind set it, and a
// hold's `prefix` or `reuse` without `cache`; `after` names the first hold
// the session has already passed inside the context's body.
void cached_in_a_hold_without_cache(const ir::Program& p, std::size_t block, const std::optional<HoldContext>& context,
                                    const std::optional<std::string>& after, std::vector<std::string>& findings);

}  // namespace lint
