/*
 * Reduces a program to the one stretch of server statements that its sites share. The session is
 * searched for such stretches, repeats are dropped by comparing holds and statements, and if
 * exactly one remains, a copy of the program gets it as its new session, wrapped in its holds. The
 * copy appends blocks and leaves existing ones in place, so the body numbers inside the copied
 * statements stay valid.
 */
#include "view/deployment_request.h"

#include <utility>

#include "ir/json_stmt.h"
#include "ir/types.h"
#include "view/deployment.h"

namespace deployment {

namespace {

const ir::Block& block_of(const ir::Program& p, std::size_t b) {
  return entry(p.blocks, b, "a block outside the program");
}

bool on_server(const ir::Program& p, std::size_t block, std::size_t i) {
  return entry(entry(p.sides, block, "a block without sides"), i, "a statement without a side") ==
         ir::Side::Server;
}

// The statement with its bodies numbered 0, so that only its own content
// is compared.
ir::CStmt without_bodies(ir::CStmt s) {
  std::visit(
      [](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ir::CStmt::Branch>) {
          n.then_block = 0;
          n.else_block = 0;
        } else if constexpr (std::is_same_v<T, ir::CStmt::Hold> ||
                             std::is_same_v<T, ir::CStmt::Loop> ||
                             std::is_same_v<T, ir::CStmt::While> ||
                             std::is_same_v<T, ir::CStmt::Fork>) {
          n.body = 0;
        }
      },
      static_cast<ir::CStmt::Base&>(s));
  return s;
}

// Whether two sites' holds claim the same pools, position by position.
bool same_holds(const std::vector<ir::CStmt::Hold>& a, const std::vector<ir::CStmt::Hold>& b) {
  // Only the claimed pools count: holds that differ in anything else still match, and the first
  // site's holds are the ones `request` uses.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].pools.size() != b[i].pools.size()) return false;
    for (std::size_t j = 0; j < a[i].pools.size(); ++j)
      if (a[i].pools[j].pool != b[i].pools[j].pool) return false;
  }
  return true;
}

std::span<const ir::CStmt> stretch(const ir::Program& p, const Site& s) {
  return std::span<const ir::CStmt>(block_of(p, s.block)).subspan(s.from, s.to - s.from);
}

}  // namespace

void sites(const ir::Program& program, std::size_t block,
           std::vector<ir::CStmt::Hold>& enclosing, std::vector<Site>& out) {
  const ir::Block& stmts = block_of(program, block);
  std::size_t i = 0;
  while (i < stmts.size()) {
    // Sides W, S, S, W, S give the sites [1, 3) and [4, 5). Bodies of server statements are not
    // searched, as they belong to the stretch.
    if (on_server(program, block, i)) {
      std::size_t j = i + 1;
      while (j < stmts.size() && on_server(program, block, j)) ++j;
      out.push_back(Site{enclosing, block, i, j});
      i = j;
      continue;
    }
    if (const auto* hold = std::get_if<ir::CStmt::Hold>(&stmts[i])) {
      enclosing.push_back(*hold);
      sites(program, hold->body, enclosing, out);
      enclosing.pop_back();
    } else {
      for (std::size_t child : types::children(stmts[i])) sites(program, child, enclosing, out);
    }
    ++i;
  }
}

bool same_stmts(const ir::Program& program, std::span<const ir::CStmt> a,
                std::span<const ir::CStmt> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!ir::same(without_bodies(a[i]), without_bodies(b[i]))) return false;
    const types::Children ca = types::children(a[i]), cb = types::children(b[i]);
    // `cb` is indexed by the length of `ca`, which relies on the comparison above having found two
    // statements of the same kind.
    for (std::size_t k = 0; k < ca.size(); ++k)
      if (!same_stmts(program, block_of(program, ca[k]), block_of(program, cb[k]))) return false;
  }
  return true;
}

std::optional<ir::Program> request(const ir::Program& program) {
  std::vector<ir::CStmt::Hold> enclosing;
  std::vector<Site> found;
  sites(program, program.session, enclosing, found);
  // Points into `found`, which must not grow from here on.
  std::vector<const Site*> kept;
  for (const Site& s : found) {
    bool repeat = false;
    for (const Site* u : kept)
      if (same_holds(s.holds, u->holds) &&
          same_stmts(program, stretch(program, *u), stretch(program, s))) {
        repeat = true;
        break;
      }
    if (!repeat) kept.push_back(&s);
  }
  if (kept.size() != 1) return std::nullopt;
  const Site& u = *kept.front();

  ir::Program walked = program;
  // Viewed in `program`, not in `walked`, because appending to the blocks of `walked` may
  // reallocate them and leave the view dangling.
  std::span<const ir::CStmt> run = stretch(program, u);
  std::size_t n = walked.blocks.size();
  walked.blocks.emplace_back(run.begin(), run.end());
  walked.sides.emplace_back(run.size(), ir::Side::Server);
  // Routes inside the stretch move with it and count from its start: for the stretch [3, 7), a
  // route [4, 6) becomes [1, 3).
  for (ir::Route& r : walked.routes)
    if (r.block == u.block && r.from >= u.from && r.to <= u.to) {
      r.block = n;
      r.from -= u.from;
      r.to -= u.from;
    }
  // Wraps from the innermost hold outward. With holds A around B and the stretch in block 10, B
  // goes into block 11 with body 10 and A into block 12 with body 11, and 12 becomes the session.
  for (std::size_t k = u.holds.size(); k-- > 0;) {
    ir::CStmt::Hold wrap = u.holds[k];
    wrap.body = n;
    n = walked.blocks.size();
    walked.blocks.push_back({ir::CStmt(std::move(wrap))});
    walked.sides.push_back({ir::Side::Workload});
  }
  walked.session = n;
  return walked;
}

}  // namespace deployment
