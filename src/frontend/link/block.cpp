// The lowering of statements: one statement list into one block of the IR,
// with one side and one source position per statement. Nested bodies become
// blocks of their own through `block` again, so the blocks form a tree
// addressed by index, numbered in the order the lowering meets them.
//
// The recursion follows the nesting of bodies, which the parser bounds; the
// routines on the way down keep small frames, each kind with a body lowering
// in its own routine.
#include <algorithm>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "frontend/link/linker.h"

namespace linker {

namespace {

using S = ast::Stmt;
using ir::CStmt;

constexpr std::string_view kServerInServer =
    "the server's statements hold a place for the server: only a session keeps one, after a `turn;`";
constexpr std::string_view kCallLeft = "a queue's entry call survived parsing: the parser expands it in place";

// A route opened and not yet closed: its gateway and the number of
// statements its block had when it opened.
struct OpenRoute {
  const std::string* gateway;
  std::size_t from;
};

// Room in `list` for `more` items beyond those it holds, at least doubling
// what it had, so that a block grown many times still costs linear time.
template <class List>
void room(List& list, std::size_t more) {
  const std::size_t need = list.size() + more;
  if (need > list.capacity()) list.reserve(std::max(need, 2 * list.capacity()));
}

}  // namespace

Folding<std::size_t> Linker::block(const std::vector<ast::Stmt>& stmts) {
  const std::size_t b = blocks.size();
  blocks.emplace_back();
  sides.emplace_back();
  sources.emplace_back();
  // The block and its two companions are sized for the statements ahead,
  // here and at each place for the server: a block of thousands of
  // statements would otherwise move every lowered one each time it grew.
  const auto room_for = [&](std::size_t more) {
    room(blocks[b], more);
    room(sides[b], more);
    room(sources[b], more);
  };
  room_for(stmts.size());
  const ir::Side entry_side = side;
  const std::optional<ir::Side> entry_station = station_side;
  std::vector<ir::Side> saved;
  std::vector<OpenRoute> open;
  const auto lower = [&](const ast::Stmt& s) -> Folding<void> {
    station_side = side;
    if (const auto* n = ast::get_if<S::Side>(&s)) {
      if (n->open) {
        saved.push_back(side);
        side = ir::Side::Server;
      } else if (saved.empty()) {
        side = entry_side;
      } else {
        side = saved.back();
        saved.pop_back();
      }
    } else if (const auto* n = ast::get_if<S::Route>(&s)) {
      if (n->gateway) {
        open.push_back(OpenRoute{&*n->gateway, blocks[b].size()});
        return {};
      }
      if (open.empty()) base::unreachable("`expand` closes what it opens");
      const OpenRoute route = open.back();
      open.pop_back();
      // A route around no statement is dropped.
      if (blocks[b].size() > route.from) routes.push_back(ir::Route{*route.gateway, b, route.from, blocks[b].size()});
    } else if (const auto* n = ast::get_if<S::Declare>(&s)) {
      declared.emplace_back(assigned_slot(n->name), n->type);
    } else if (const auto* n = ast::get_if<S::Unread>(&s)) {
      for (const ast::Arg& a : n->args)
        TRY(unread(a));
    } else {
      TRY(statement(s, b));
    }
    return {};
  };
  for (std::size_t i = 0; i < stmts.size(); ++i) {
    const ast::Stmt& s = stmts[i];
    if (!ast::holds<S::Server>(s) || in_server_place) {
      TRY(lower(s));
      continue;
    }
    // The server's statements, lowered in the place the session keeps for
    // them as if they stood there: every place gets blocks of its own.
    room_for(program->server.size() + (stmts.size() - i - 1));
    in_server_place = true;
    for (const ast::Stmt& t : program->server)
      if (Folding<void> lowered = lower(t); !lowered) return std::move(lowered).take_error();
    in_server_place = false;
  }
  // A `Side(true)` left open ends with the list; routes left open make none.
  side = entry_side;
  station_side = entry_station;
  return b;
}

Folding<void> Linker::statement(const ast::Stmt& s, std::size_t b) {
  sources[b].push_back(&s);
  sides[b].push_back(side);
  ASSIGN_OR_RETURN(CStmt lowered, lower_stmt(s));
  blocks[b].push_back(std::move(lowered));
  return {};
}

// The kinds with bodies go to routines of their own, so that the frames on
// the way down nested bodies hold only what their kind needs.
Folding<CStmt> Linker::lower_stmt(const ast::Stmt& s) {
  if (const auto* n = ast::get_if<S::Hold>(&s)) return lower_hold(*n);
  if (const auto* n = ast::get_if<S::If>(&s)) return lower_if(*n);
  if (ast::holds<S::Loop>(s) || ast::holds<S::While>(s) || ast::holds<S::Fork>(s))
    return lower_body(s);
  return lower_leaf(s);
}

Folding<CStmt> Linker::lower_body(const ast::Stmt& s) {
  if (const auto* n = ast::get_if<S::While>(&s)) {
    ASSIGN_OR_RETURN(ir::CExpr test, expr(n->test));
    ASSIGN_OR_RETURN(std::size_t body, block(n->body));
    return CStmt{CStmt::While{std::move(test), body}};
  }
  const bool loop = ast::holds<S::Loop>(s);
  ASSIGN_OR_RETURN(std::size_t body, block(loop ? ast::get<S::Loop>(s).body : ast::get<S::Fork>(s).body));
  if (loop) return CStmt{CStmt::Loop{body}};
  return CStmt{CStmt::Fork{body}};
}

Folding<CStmt> Linker::lower_leaf(const ast::Stmt& s) {
  if (ast::holds<S::Turn>(s)) return CStmt{CStmt::Turn{}};
  if (const auto* n = ast::get_if<S::Set>(&s)) {
    const std::size_t slot = assigned_slot(n->name);
    ASSIGN_OR_RETURN(ir::CExpr value, expr(n->value));
    return CStmt{CStmt::Set{slot, std::move(value)}};
  }
  if (const auto* n = ast::get_if<S::Observe>(&s)) {
    ASSIGN_OR_RETURN(ir::CExpr value, expr(n->value));
    return CStmt{CStmt::Observe{observe_slot(n->name), std::move(value)}};
  }
  if (const auto* n = ast::get_if<S::Drop>(&s)) {
    ASSIGN_OR_RETURN(ir::CRef pool, station_ref(n->pool, Station::Pool));
    return CStmt{CStmt::Drop{std::move(pool)}};
  }
  if (const auto* n = ast::get_if<S::Release>(&s)) {
    ASSIGN_OR_RETURN(ir::CRef pool, station_ref(n->pool, Station::Pool));
    return CStmt{CStmt::Release{std::move(pool)}};
  }
  // Grow, Shrink and Load: a pool and an amount.
  const auto pool_amount = [&](const auto& n, auto kind) -> Folding<CStmt> {
    ASSIGN_OR_RETURN(ir::CRef pool, station_ref(n.pool, Station::Pool));
    ASSIGN_OR_RETURN(ir::CExpr amount, expr(n.amount));
    return CStmt{decltype(kind){std::move(pool), std::move(amount)}};
  };
  if (const auto* n = ast::get_if<S::Grow>(&s)) return pool_amount(*n, CStmt::Grow{});
  if (const auto* n = ast::get_if<S::Shrink>(&s)) return pool_amount(*n, CStmt::Shrink{});
  if (const auto* n = ast::get_if<S::Load>(&s)) return pool_amount(*n, CStmt::Load{});
  if (const auto* n = ast::get_if<S::Run>(&s)) return lower_run(*n);
  if (const auto* n = ast::get_if<S::Choose>(&s)) return lower_choose(*n);
  if (ast::holds<S::End>(s)) return CStmt{CStmt::End{}};
  if (ast::holds<S::Join>(s)) return CStmt{CStmt::Join{}};
  if (const auto* n = ast::get_if<S::Request>(&s)) {
    ASSIGN_OR_RETURN(ir::CRef stage, station_ref(n->stage, Station::Stage));
    ASSIGN_OR_RETURN(ir::CExpr input, expr(n->input));
    ASSIGN_OR_RETURN(ir::CExpr output, expr(n->output));
    return CStmt{CStmt::Request{std::move(stage), std::move(input), std::move(output)}};
  }
  if (ast::holds<S::Server>(s)) return error(std::string(kServerInServer));
  // Call and Mark; the kinds that make no statement never come here.
  return error(std::string(kCallLeft));
}

Folding<CStmt> Linker::lower_hold(const ast::Stmt::Hold& n) {
  CStmt::Hold hold;
  ASSIGN_OR_RETURN(std::vector<ir::Taking> pools, request_clauses(n.pools));
  hold.pools = std::move(pools);
  ASSIGN_OR_RETURN(std::optional<ir::CExpr> reuse, optional_expr(n.reuse));
  hold.reuse = std::move(reuse);
  ASSIGN_OR_RETURN(std::optional<ir::CExpr> cache, optional_expr(n.cache));
  hold.cache = std::move(cache);
  if (n.prefix) {
    ASSIGN_OR_RETURN(std::vector<ir::Segment> prefix, request_clauses(*n.prefix));
    hold.prefix = std::move(prefix);
  }
  ASSIGN_OR_RETURN(std::size_t body, block(n.body));
  hold.body = body;
  if (n.lease) {
    ASSIGN_OR_RETURN(ir::CRef pool, station_ref(n.lease->pool, Station::Pool));
    ASSIGN_OR_RETURN(ir::CExpr duration, expr(n.lease->duration));
    hold.lease = ir::Lease{std::move(pool), std::move(duration)};
  }
  return CStmt{std::move(hold)};
}

Folding<CStmt> Linker::lower_run(const ast::Stmt::Run& n) {
  CStmt::Run run;
  ASSIGN_OR_RETURN(ir::CRef stage, station_ref(n.stage, Station::Stage));
  run.stage = std::move(stage);
  run.also.reserve(n.also.size());
  for (const ast::Ref& r : n.also) {
    ASSIGN_OR_RETURN(ir::CRef also, station_ref(r, Station::Stage));
    run.also.push_back(std::move(also));
  }
  ASSIGN_OR_RETURN(ir::CExpr work, expr(n.work));
  run.work = std::move(work);
  if (n.growing) {
    ASSIGN_OR_RETURN(ir::CRef growing, station_ref(*n.growing, Station::Pool));
    run.growing = std::move(growing);
  }
  ASSIGN_OR_RETURN(std::optional<ir::CExpr> latency, optional_expr(n.latency));
  run.latency = std::move(latency);
  run.mode = n.mode;
  run.share = n.share;
  run.poster = n.poster;
  return CStmt{std::move(run)};
}

Folding<CStmt> Linker::lower_if(const ast::Stmt::If& n) {
  ASSIGN_OR_RETURN(ir::CExpr test, expr(n.test));
  ASSIGN_OR_RETURN(std::size_t then, block(n.then));
  ASSIGN_OR_RETURN(std::size_t otherwise, block(n.otherwise));
  return CStmt{CStmt::Branch{std::move(test), then, otherwise}};
}

Folding<CStmt> Linker::lower_choose(const ast::Stmt::Choose& n) {
  const std::size_t var = assigned_slot(n.name);
  ASSIGN_OR_RETURN(ir::CExpr count, expr(n.count));
  ASSIGN_OR_RETURN(ir::Exprs key, exprs(n.key));
  return CStmt{CStmt::Choose{var, std::move(count), std::move(key)}};
}

Folding<std::vector<ir::Taking>> Linker::request_clauses(const std::vector<ast::Taking>& pools) {
  std::vector<ir::Taking> out;
  out.reserve(pools.size());
  for (const ast::Taking& t : pools) {
    ASSIGN_OR_RETURN(ir::CRef pool, station_ref(t.pool, Station::Pool));
    ASSIGN_OR_RETURN(ir::CExpr units, expr(t.amount));
    std::optional<ir::CExpr> reserve;
    if (t.reserve) {
      ASSIGN_OR_RETURN(ir::CExpr r, expr(*t.reserve));
      reserve = std::move(r);
    }
    out.push_back(ir::Taking{std::move(pool), std::move(units), std::move(reserve)});
  }
  return out;
}

Folding<std::vector<ir::Segment>> Linker::request_clauses(const std::vector<ast::Segment>& prefix) {
  std::vector<ir::Segment> out;
  out.reserve(prefix.size());
  for (const ast::Segment& p : prefix) {
    ASSIGN_OR_RETURN(ir::CExpr key, expr(p.key));
    ASSIGN_OR_RETURN(ir::CExpr length, expr(p.length));
    out.push_back(ir::Segment{std::move(key), std::move(length)});
  }
  return out;
}

Folding<ir::CRef> Linker::station_ref(const ast::Ref& ref, Station station) {
  // One lookup of the name serves the check and the reference.
  const StationEntry* found = entry(station, ref.name);
  if (Folding<void> checked = paired_station(ref.name, station, found); !checked)
    return placed(std::move(checked).take_error(), ref.span);
  return cref(ref, station, found);
}

std::size_t Linker::assigned_slot(const std::string& name) const {
  const auto it = attr_slots.find(name);
  if (it == attr_slots.end()) base::unreachable("`collect_attrs` gives every assigned name a slot");
  return it->second;
}

}  // namespace linker
