// The program as one request runs it. A compiled session block holds the
// whole life of a session (turns, think times, loops) with the server
// statements one request runs spliced in where the workload sends a request.
// When every such place runs the same statements inside the same pool holds,
// the view draws that one stretch, wrapped in its holds; otherwise it draws
// the whole session.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "ir/program.h"

namespace deployment {

// One maximal stretch of server statements: [from, to) of `block`.
struct Site {
  std::vector<ir::CStmt::Hold> holds;  // the holds around it, outermost first
  std::size_t block = 0;
  std::size_t from = 0;
  std::size_t to = 0;
  bool operator==(const Site&) const = default;
};

// Appends the sites of `block` to `out`, descending into workload statements
// only. `enclosing` is the stack of holds around the block; it is back at its
// length when this returns.
void sites(const ir::Program& program, std::size_t block,
           std::vector<ir::CStmt::Hold>& enclosing, std::vector<Site>& out);

// Whether two statement lists are the same, nested blocks compared by their
// contents rather than their numbers.
bool same_stmts(const ir::Program& program, std::span<const ir::CStmt> a,
                std::span<const ir::CStmt> b);

// A copy of the program whose session block is the one stretch of server
// statements every site runs, in its holds; none when there is no site or
// the sites differ.
std::optional<ir::Program> request(const ir::Program& program);

}  // namespace deployment
