// The walk's state, blocks, control statements, edges and routes.
#include "view/deployment_walker.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "ir/fold.h"
#include "ir/types.h"
#include "view/figure.h"

namespace deployment {

namespace {

// The widest text a gateway or delay node shows inside itself, in figure
// units, at the node text's estimated 6.0 per character.
constexpr double kInsideWidth = 72.0;
// Twelve characters come to exactly 72.0 and still fit, since the test in fits_inside admits
// equality; thirteen come to 78.0 and do not.
constexpr double kCharWidth = 6.0;

// Gives null for an index past the last block. walk_block, leading_chooses_from and
// reaches_a_station treat that as a block without statements.
const ir::Block* block_at(const ir::Program& p, std::size_t b) {
  return b < p.blocks.size() ? &p.blocks[b] : nullptr;
}

// Removes every entry for the slot, so a caller that appends one afterwards leaves exactly one.
template <class List>
void drop_slot(List& list, std::size_t slot) {
  std::erase_if(list, [&](const auto& e) { return e.slot == slot; });
}

std::string attr_names(const ir::Program& p, const std::vector<std::size_t>& slots) {
  std::string out;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i) out += ", ";
    out += ir::name_at(p.attrs, slots[i]);
  }
  return out;
}

}  // namespace

bool fits_inside(std::string_view text) {
  return static_cast<double>(figure::characters(text)) * kCharWidth <= kInsideWidth;
}

Walker::Walker(const ir::Program& program, std::string arrivals) : p_(program) {
  s_.net.arrivals = std::move(arrivals);
}

// ---- Edges and heads

void push_edge(std::vector<Edge>& edges, Edge e) {
  // Stopping at the first match is enough: an edge added here is merged with its equal, so the
  // list gains no second one with the same ends and `reply`.
  for (Edge& found : edges) {
    if (found.from != e.from || found.to != e.to || found.reply != e.reply) continue;
    if (!found.label)
      found.label = std::move(e.label);
    else if (e.label && e.label->size() < found.label->size())
      found.label = std::move(e.label);
    // A forward edge wins over a back edge: once either was drawn forward, the merged edge stays
    // forward.
    found.back = found.back && e.back;
    return;
  }
  edges.push_back(std::move(e));
}

void Walker::reach(const std::vector<Head>& from, std::size_t n) {
  // The pending label is used up here even when no edge is drawn, so it marks only the first node
  // reached after it was set. A label on the head itself takes precedence.
  std::optional<std::string> p = std::exchange(s_.pending_label, std::nullopt);
  const At to = At::node(n);
  for (const Head& h : from) {
    // A pending head stands for the start of a block under trial. Its target is recorded once in
    // that block's list, and no edge is drawn.
    if (h.at.kind == At::Kind::Pending) {
      std::vector<At>& first = entry(deferred_, h.at.index, "a pending head without its block");
      if (std::find(first.begin(), first.end(), to) == first.end()) first.push_back(to);
      continue;
    }
    // A head already at the node draws nothing, so arriving twice in a row makes no edge from a
    // node to itself.
    if (h.at == to) continue;
    // Nodes are numbered in the order they were appended, so an edge to a lower number runs back:
    // 5 to 2 is a back edge, 2 to 5 is not. The client is no node and never starts one.
    push_edge(s_.net.edges, Edge{h.at, to, h.label ? h.label : p, h.at.is_node() && h.at.index > n, false});
  }
}

void Walker::attach(std::size_t n) {
  // The heads are swapped out before the edges are drawn: reach needs the old positions, while the
  // walk goes on from this node alone.
  std::vector<Head> from = std::exchange(s_.heads, {Head{At::node(n), std::nullopt}});
  reach(from, n);
}

void Walker::enclose(std::size_t n) {
  std::vector<std::size_t> resident;
  for (const Held& h : s_.held) {
    // A pool held with an amount of exactly 0 is passed over: it neither encloses the node nor
    // enters its pool list.
    if (!h.resident) continue;
    if (std::find(resident.begin(), resident.end(), h.pool) == resident.end())
      resident.push_back(h.pool);
    std::vector<Enclosure>& enclosed =
        entry(s_.net.holds, h.hold, "a hold span outside the net").enclosed;
    if (std::find(enclosed.begin(), enclosed.end(), Enclosure{h.pool, n}) == enclosed.end())
      enclosed.push_back(Enclosure{h.pool, n});
  }
  Node& node = s_.net.node(n);
  // The first visit that finds resident pools fixes the node's own list. Later visits under other
  // pools still add to the hold spans above, but leave this list alone.
  if (node.pools.empty()) node.pools = std::move(resident);
}

std::vector<Head> dedupe(const std::vector<Head>& heads) {
  std::vector<Head> out;
  for (const Head& h : heads)
    if (std::none_of(out.begin(), out.end(), [&](const Head& o) { return o.at == h.at; }))
      out.push_back(h);
  return out;
}

void Walker::keep_held(const std::vector<Held>& other) {
  std::vector<Held> kept;
  for (Held h : s_.held) {
    // A pool survives only if both paths hold it, and stays resident only if it is so on both.
    // Where the two paths opened different hold spans, the span of the current path is kept.
    auto match = std::find_if(other.begin(), other.end(),
                              [&](const Held& o) { return o.pool == h.pool; });
    if (match == other.end()) continue;
    h.resident = h.resident && match->resident;
    kept.push_back(h);
  }
  s_.held = std::move(kept);
}

std::size_t Walker::append_node(Node n) {
  s_.net.nodes.push_back(std::move(n));
  // Callers keep the index and not a reference, because a later append may move the nodes in
  // memory.
  return s_.net.nodes.size() - 1;
}

// ---- Blocks

void Walker::walk_block(std::size_t block) {
  if (const ir::Block* stmts = block_at(p_, block)) walk_in(*stmts, true, block);
}

void Walker::walk_in(std::span<const ir::CStmt> stmts, bool use_routes, std::size_t block) {
  std::vector<const ir::Route*> routes;
  if (use_routes)
    for (const ir::Route& r : p_.routes)
      if (r.block == block) routes.push_back(&r);
  for (std::size_t i = 0; i < stmts.size(); ++i) {
    // Routes are handled before the statement at their position, so a gateway is already the head
    // when that statement runs.
    routes_at(routes, i);
    step(stmts, i);
  }
  // A route may also start or end after the last statement, at position stmts.size(), which the
  // loop does not reach.
  routes_at(routes, stmts.size());
}

void Walker::enter(std::size_t block, bool loops) {
  // A trial walk from a pending start finds where the block first goes; all
  // it made but those first targets is then thrown away.
  WalkState snapshot = s_;
  // The lists form a stack because blocks nested in this one start trials of their own. A pending
  // head carries the index of the list it reports to.
  deferred_.emplace_back();
  s_.heads = {Head{At::pending(deferred_.size() - 1), std::nullopt}};
  walk_block(block);
  std::vector<At> first = std::move(deferred_.back());
  deferred_.pop_back();
  // This brings back the heads, nodes, edges and holds from before the trial. Members outside
  // WalkState, such as `forked_` and `assigned_`, keep what the trial did to them.
  s_ = std::move(snapshot);

  auto known = std::find_if(s_.decisions.begin(), s_.decisions.end(),
                            [&](const BlockNode& d) { return d.block == block; });
  if (known != s_.decisions.end()) {
    // The block got its decision on an earlier pass, for instance the first pass over an enclosing
    // loop body. Using that node again keeps a second pass from adding a duplicate.
    std::size_t d = known->node;
    attach(d);
    walk_block(block);
    if (loops) attach(d);
    return;
  }
  // With no first target or a single one there is nothing to decide, so the block is walked
  // without a decision node.
  if (first.size() < 2) {
    walk_block(block);
    // Values learned in the first pass are forgotten before the second, so that they settle no
    // guard at the start of the repeat. Edges drawn in both passes merge in push_edge.
    if (loops) {
      // A second pass connects the end of the body to its start.
      s_.known.clear();
      walk_block(block);
    }
    return;
  }
  std::vector<std::size_t> chooses;
  leading_chooses_from(p_, block, 0, std::nullopt, true, chooses);
  Node decision;
  // The label stays empty when the targets differ for a reason other than a choose, such as a
  // branch on a guard.
  decision.label = chooses.empty() ? "" : "choose " + attr_names(p_, chooses);
  decision.kind = NodeKind::Decision;
  std::size_t d = append_node(std::move(decision));
  s_.decisions.push_back(BlockNode{block, d});
  attach(d);
  walk_block(block);
  // The end of the body returns to the decision, which becomes the only head, so whatever follows
  // the loop leaves from there.
  if (loops) attach(d);
}

// ---- Control statements

void Walker::step(std::span<const ir::CStmt> stmts, std::size_t i) {
  const ir::CStmt& s = stmts[i];
  // After a turn no attribute value counts as known, so later guards on attributes stay open until
  // a set makes them known again.
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ir::CStmt::Turn>)
          s_.known.clear();
        else if constexpr (std::is_same_v<T, ir::CStmt::Set>)
          set(n);
        else if constexpr (std::is_same_v<T, ir::CStmt::Hold>)
          hold(n);
        else if constexpr (std::is_same_v<T, ir::CStmt::Grow> ||
                           std::is_same_v<T, ir::CStmt::Shrink>)
          grow(n.pool);
        else if constexpr (std::is_same_v<T, ir::CStmt::Release>)
          release(n.pool);
        else if constexpr (std::is_same_v<T, ir::CStmt::Load>)
          load(n.pool);
        else if constexpr (std::is_same_v<T, ir::CStmt::Run>)
          run(n);
        else if constexpr (std::is_same_v<T, ir::CStmt::Branch>)
          branch(n);
        else if constexpr (std::is_same_v<T, ir::CStmt::Loop>)
          loop(n);
        else if constexpr (std::is_same_v<T, ir::CStmt::While>)
          while_(n);
        else if constexpr (std::is_same_v<T, ir::CStmt::Choose>)
          choose(n);
        else if constexpr (std::is_same_v<T, ir::CStmt::End>)
          end();
        else if constexpr (std::is_same_v<T, ir::CStmt::Fork>)
          fork(n);
        else if constexpr (std::is_same_v<T, ir::CStmt::Join>)
          join(i + 1 < stmts.size() ? &stmts[i + 1] : nullptr);
        else if constexpr (std::is_same_v<T, ir::CStmt::Request>)
          request(n);
        // observe and drop change nothing a drawing shows
      },
      static_cast<const ir::CStmt::Base&>(s));
}

void Walker::set(const ir::CStmt::Set& s) {
  // The expression is kept even when it has no number yet. The list lies outside WalkState, so a
  // trial walk changes it for good.
  drop_slot(assigned_, s.slot);
  assigned_.push_back(Assigned{s.slot, s.value});
  // The value is worked out before the old one is dropped, so a set may read its own slot: with x
  // known as 2, x = x + 1 gives 3. Without a number the slot becomes unknown.
  std::optional<double> v = value(s.value).number;
  drop_slot(s_.known, s.slot);
  if (v) s_.known.push_back(Known{s.slot, *v});
}

void Walker::branch(const ir::CStmt::Branch& b) {
  Partial guard = value(b.guard);
  // One arm is walked alone only if known attributes settle the guard and the other arm runs no
  // stage. A guard that is constant without reading an attribute still has both arms walked.
  if (guard.number && guard.read) {
    bool then_taken = *guard.number != 0;
    if (!reaches_a_station(p_, then_taken ? b.else_block : b.then_block)) {
      walk_block(then_taken ? b.then_block : b.else_block);
      return;
    }
  }
  // Both arms must start from the same state, so it is copied here and put back between them.
  std::vector<Head> heads = s_.heads;
  std::vector<Held> held = s_.held;
  std::vector<Known> known = s_.known;
  std::optional<std::size_t> flow = s_.flow;
  std::optional<std::string> outer = std::exchange(s_.pending_label, p_.show_guard(b.guard));
  walk_block(b.then_block);
  std::vector<Head> then_heads = std::exchange(s_.heads, std::move(heads));
  std::vector<Held> then_held = std::exchange(s_.held, std::move(held));
  std::vector<Known> then_known = std::exchange(s_.known, std::move(known));
  std::optional<std::size_t> then_flow = std::exchange(s_.flow, flow);
  s_.pending_label = "else";
  walk_block(b.else_block);

  keep_held(then_held);
  // The last multi-stage run is remembered only when both arms agree on it.
  if (then_flow != s_.flow) s_.flow = std::nullopt;
  // A value stays known only if both arms end with it: 1 and 1 is kept, 1 and 2 is forgotten, and
  // so is a value known in one arm only.
  std::erase_if(s_.known, [&](const Known& k) {
    return std::none_of(then_known.begin(), then_known.end(), [&](const Known& t) {
      return t.slot == k.slot && t.value == k.value;
    });
  });
  // Heads from the then arm come first, so their labels win where both arms end at the same place.
  // If neither arm moved the request, the doubled heads shrink back to the original ones.
  then_heads.insert(then_heads.end(), s_.heads.begin(), s_.heads.end());
  s_.heads = dedupe(then_heads);
  // The label of the enclosing branch waits again for the next node. This also discards an "else"
  // that no node took.
  s_.pending_label = std::move(outer);
}

void Walker::loop(const ir::CStmt::Loop& l) {
  // Values from before the loop may no longer hold when the body repeats, so the walk enters it
  // knowing none.
  s_.known.clear();
  enter(l.body, true);
  s_.heads.clear();  // nothing follows an endless loop
}

void Walker::while_(const ir::CStmt::While& w) {
  s_.known.clear();
  std::vector<Head> heads = s_.heads;
  std::vector<Held> held = s_.held;
  enter(w.body, true);
  // The path that skips the loop.
  s_.heads.insert(s_.heads.end(), heads.begin(), heads.end());
  s_.heads = dedupe(s_.heads);
  // The body may have run or been skipped, so no value is certain here, and only pools held on
  // both paths remain.
  s_.known.clear();
  keep_held(held);
}

void Walker::end() {
  // Unlike reach, this puts the label back at the end, so leaving the walk does not use it up.
  std::optional<std::string> p = std::exchange(s_.pending_label, std::nullopt);
  for (const Head& h : s_.heads) {
    if (h.at.kind == At::Kind::Pending) {
      // The exit counts as a first target too: a body that either runs a stage or ends at once has
      // two, and enter gives it a decision.
      std::vector<At>& first = entry(deferred_, h.at.index, "a pending head without its block");
      if (std::find(first.begin(), first.end(), At::exit()) == first.end())
        first.push_back(At::exit());
      continue;
    }
    push_edge(s_.net.edges, Edge{h.at, At::exit(), h.label ? h.label : p, false, false});
  }
  s_.heads.clear();
  s_.pending_label = std::move(p);
}

void Walker::fork(const ir::CStmt::Fork& f) {
  std::vector<Head> heads = s_.heads;
  // The leg starts with no pools held. Whatever it still holds at its end is added to the pools of
  // the main line, which goes on from the heads saved above.
  std::vector<Held> outer = std::exchange(s_.held, {});
  walk_block(f.body);
  std::vector<Head> leg = std::exchange(s_.heads, std::move(heads));
  outer.insert(outer.end(), s_.held.begin(), s_.held.end());
  s_.held = std::move(outer);
  // The ends of the leg wait here, without edges, until a join takes them.
  forked_.insert(forked_.end(), leg.begin(), leg.end());
}

std::vector<Head> Walker::live(std::vector<Head> heads) const {
  // Heads left by a trial walk survive it in `forked` and `parked`, but the
  // nodes and first-target lists they name may be gone.
  std::erase_if(heads, [&](const Head& h) {
    return (h.at.kind == At::Kind::Node && h.at.index >= s_.net.nodes.size()) ||
           (h.at.kind == At::Kind::Pending && h.at.index >= deferred_.size());
  });
  return heads;
}

void Walker::join(const ir::CStmt* next) {
  // Taking the list empties it, so the next join sees only legs forked after this one.
  std::vector<Head> joined = live(std::exchange(forked_, {}));
  const auto* run = next ? std::get_if<ir::CStmt::Run>(next) : nullptr;
  if (run && !run->also.empty() && !joined.empty()) {
    // The legs enter a multi-stage run at its last stage; the heads that
    // waited for them wait there too.
    parked_.clear();
    // With the main line at node 4 and a leg at node 6, the run starts from 6 while 4 is parked. A
    // head at the end of a leg is not parked as well.
    for (const Head& h : s_.heads)
      if (std::none_of(joined.begin(), joined.end(), [&](const Head& j) { return j.at == h.at; }))
        parked_.push_back(h);
    s_.heads = std::move(joined);
    return;
  }
  s_.heads.insert(s_.heads.end(), joined.begin(), joined.end());
  s_.heads = dedupe(s_.heads);
}

// ---- Routes

void Walker::routes_at(const std::vector<const ir::Route*>& routes, std::size_t p) {
  // Routes that end here come before routes that start here, so one route can lead straight into
  // the gateway of the next.
  for (const ir::Route* r : routes) {
    if (r->to != p) continue;
    std::size_t g = gateway(*r);
    std::vector<Head> from = std::exchange(s_.heads, {Head{At::node(g), std::nullopt}});
    // Only heads at nodes get a reply edge, marked as running back. The gateway becomes the sole
    // head either way.
    for (const Head& h : from)
      if (h.at.is_node() && h.at.index != g)
        push_edge(s_.net.edges, Edge{h.at, At::node(g), std::nullopt, true, true});
  }
  for (const ir::Route* r : routes) {
    if (r->from != p) continue;
    std::size_t g = gateway(*r);
    enclose(g);
    attach(g);
  }
}

std::size_t Walker::gateway(const ir::Route& route) {
  // Routes naming the same gateway share one node, which keeps the text found for the first of
  // them.
  for (const NamedNode& g : s_.gateways)
    if (g.name == route.gateway) return g.node;
  std::vector<std::size_t> chooses;
  // Routes are not checked here: the search begins at this route's own start and would stop there
  // at once.
  leading_chooses_from(p_, route.block, route.from, route.to, false, chooses);
  Node n;
  n.label = route.gateway;
  n.text = "route";
  if (!chooses.empty()) {
    std::string t = "choose " + attr_names(p_, chooses);
    // "choose " takes seven of the twelve characters, so names of up to five fit inside and longer
    // ones go to the note.
    if (fits_inside(t))
      n.text = std::move(t);
    else
      n.note = std::move(t);
  }
  n.kind = NodeKind::Gateway;
  std::size_t g = append_node(std::move(n));
  s_.gateways.push_back(NamedNode{route.gateway, g});
  return g;
}

// ---- Block queries

bool leading_chooses_from(const ir::Program& program, std::size_t block, std::size_t from,
                          std::optional<std::size_t> to, bool check_routes,
                          std::vector<std::size_t>& out) {
  const ir::Block* stmts = block_at(program, block);
  if (!stmts) return false;
  auto nested = [&](std::size_t b) {
    return leading_chooses_from(program, b, 0, std::nullopt, true, out);
  };
  // The end is clamped to the block, so a `to` beyond the last statement is harmless.
  std::size_t last = to ? std::min(*to, stmts->size()) : stmts->size();
  for (std::size_t i = from; i < last; ++i) {
    if (check_routes && std::any_of(program.routes.begin(), program.routes.end(),
                                    [&](const ir::Route& r) { return r.block == block && r.from == i; }))
      return true;
    const ir::CStmt& s = (*stmts)[i];
    if (const auto* c = std::get_if<ir::CStmt::Choose>(&s)) {
      if (std::find(out.begin(), out.end(), c->var) == out.end()) out.push_back(c->var);
    } else if (std::holds_alternative<ir::CStmt::End>(s) ||
               std::holds_alternative<ir::CStmt::Run>(s)) {
      return true;
    } else if (const auto* b = std::get_if<ir::CStmt::Branch>(&s)) {
      // Both arms are searched before the results are combined. Joining the calls with && would
      // skip the else arm, and its chooses, whenever the then arm did not stop.
      bool then_stopped = nested(b->then_block);
      bool else_stopped = nested(b->else_block);
      if (then_stopped && else_stopped) return true;
    } else if (const auto* w = std::get_if<ir::CStmt::While>(&s)) {
      // The result is ignored because the body may be skipped, so a run inside it does not stop
      // the search.
      nested(w->body);
    } else {
      // hold, loop, fork: stopped when their body stopped
      for (std::size_t child : types::children(s))
        if (nested(child)) return true;
    }
  }
  return false;
}

bool reaches_a_station(const ir::Program& program, std::size_t block) {
  const ir::Block* stmts = block_at(program, block);
  if (!stmts) return false;
  for (const ir::CStmt& s : *stmts) {
    if (std::holds_alternative<ir::CStmt::Run>(s)) return true;
    for (std::size_t child : types::children(s))
      if (reaches_a_station(program, child)) return true;
  }
  return false;
}

// ---- Partial evaluation

Partial Walker::value(const ir::CExpr& e) const {
  return std::visit(
      [&](const auto& n) -> Partial {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ir::CExpr::Cost>) {
          return value(*n.inner);
        } else if constexpr (std::is_same_v<T, ir::CExpr::Num>) {
          return {n.value, false};
        } else if constexpr (std::is_same_v<T, ir::CExpr::Attr>) {
          for (const Known& k : s_.known)
            if (k.slot == n.slot) return {k.value, true};
          return {std::nullopt, true};
        } else if constexpr (std::is_same_v<T, ir::CExpr::Unary>) {
          Partial a = value(*n.operand);
          // Any operator but negation is taken as logical not: 0 becomes 1, and every other number
          // becomes 0.
          if (a.number) a.number = n.op == ir::UnOp::Neg ? -*a.number : (*a.number == 0 ? 1 : 0);
          return a;
        } else if constexpr (std::is_same_v<T, ir::CExpr::Binary>) {
          Partial l = value(*n.left);
          // Returning early may leave a read on the right unreported. branch looks at `read` only
          // when there is a number, and then both sides were visited.
          if (!l.number) return l;
          Partial r = value(*n.right);
          r.read = r.read || l.read;
          if (!r.number) return r;
          return {ir::binary(n.op, *l.number, *r.number), r.read};
        } else if constexpr (std::is_same_v<T, ir::CExpr::Cond>) {
          Partial c = value(*n.test);
          if (!c.number) return c;
          // Both arms need a number even when the test is settled: 1 ? 5 : x has none while x is
          // unknown.
          Partial a = value(*n.then);
          a.read = a.read || c.read;
          if (!a.number) return a;
          Partial b = value(*n.otherwise);
          b.read = b.read || a.read;
          if (!b.number) return b;
          return {*c.number != 0 ? a.number : b.number, b.read};
        } else {
          return {};  // Ctx, Sample, Call, Agg, Reg: known only at run time
        }
      },
      static_cast<const ir::CExpr::Base&>(e));
}

}  // namespace deployment
