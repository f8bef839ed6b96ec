/*
 * Builds the deployment net of a program in two phases: reading it out of the statements, then
 * putting its nodes in drawing order. The walk's state first has its merged instances unified and
 * filled with members, its open ends turned into client exits and its cached pools listed. The
 * ordering steps then work out permutations and hand them to `reorder`, which renumbers the nodes.
 * Edges, flows, instances, holds and notes refer to nodes by position, so an index read before
 * such a step may be stale after it.
 */
#include "view/deployment_project.h"

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "base/panic.h"
#include "ir/number.h"
#include "ir/types.h"
#include "view/deployment_request.h"
#include "view/deployment_walker.h"

namespace deployment {

namespace {

bool contains(const std::vector<std::size_t>& list, std::size_t x) {
  return std::find(list.begin(), list.end(), x) != list.end();
}

// Instances merged by the walk share one representative, the lowest.
void unify(WalkState& s) {
  // A union-find forest. Each instance starts as its own parent and links go from a higher index
  // to a lower one, so the search for a root ends, and the root is the lowest index of its set.
  // Merging 3 with 1 and then 1 with 0 gives parent[3] = 1 and parent[1] = 0, and an owner at 3
  // ends up at 0.
  std::vector<std::size_t> parent(s.net.instances.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  auto root = [&](std::size_t x) {
    while (entry(parent, x, "an instance outside the net") != x) x = parent[x];
    return x;
  };
  for (const Merge& m : s.merges) {
    std::size_t ra = root(m.from);
    parent[m.from] = ra;
    std::size_t rb = root(m.into);
    parent[m.into] = rb;
    // Links the two roots rather than the two instances, so that everything already merged with
    // either side comes along. When both roots are the same, nothing changes.
    parent[std::max(ra, rb)] = std::min(ra, rb);
  }
  // `settle` matches owners by index, so after this rewrite an instance that was merged away gets
  // no members there, and `keep_instances` can drop it.
  for (std::vector<Owner>* owners : {&s.station_owner, &s.pool_owner})
    for (Owner& o : *owners)
      if (o.instance) {
        std::size_t r = root(*o.instance);
        parent[*o.instance] = r;
        o.instance = r;
      }
}

// Fills the instances from the owner lists and needs the owners as `unify` leaves them. An owner
// without an instance equals no index and is passed over.
void settle(WalkState& s, const ir::Program& program) {
  for (std::size_t i = 0; i < s.net.instances.size(); ++i) {
    Instance& inst = s.net.instances[i];
    for (const Owner& o : s.station_owner)
      if (o.instance == i) inst.stations.push_back(o.key);
    // Ascending, because `decisions_first` takes the front station as the instance's leftmost
    // node.
    std::sort(inst.stations.begin(), inst.stations.end());
    for (const Owner& o : s.pool_owner)
      if (o.instance == i) inst.pools.push_back(o.key);
    // The test for emptiness is needed because all_of is true of an empty list. A single station
    // without a stage is enough to make the instance not stackable.
    inst.stackable = !inst.stations.empty() &&
                     std::all_of(inst.stations.begin(), inst.stations.end(), [&](std::size_t n) {
                       const std::optional<std::size_t>& stage = s.net.node(n).stage;
                       return stage &&
                              entry(program.stages, *stage, "a stage outside the program").index;
                     });
  }
}

void collect_cache_targets(const ir::Program& program, Net& net) {
  cache_targets::Map map;
  std::vector<cache_targets::Frame> frames;
  cache_targets::walk(program, program.session, frames, map);
  // The walk over the session does not enter the connectors' hooks, so their blocks are walked
  // here as separate roots.
  for (const ir::CStage& stage : program.stages) {
    const auto* engine = std::get_if<ir::CStageKind::Step>(&stage.kind);
    if (!engine || !engine->connector) continue;
    for (const std::optional<ir::Hook>* hook : {&engine->connector->load, &engine->connector->save})
      if (*hook) {
        // A hook runs under no enclosing hold here: what it grows counts toward the holds inside
        // the hook alone.
        frames.clear();
        cache_targets::walk(program, (*hook)->block, frames, map);
      }
  }
  // The map is ordered by key, which fixes the order of the cached pools. A pool named by several
  // targets is listed once, at its first appearance.
  for (const auto& [key, pools] : map)
    for (std::size_t p : pools)
      if (!contains(net.cached, p)) net.cached.push_back(p);
}

// Each group's nodes in a row: for every node not yet placed, the first
// group that holds it contributes its nodes (in `arrange`'s order), any
// other node comes alone.
template <class GroupOf, class Arrange>
std::vector<std::size_t> grouped_order(std::size_t count, GroupOf group_of, Arrange arrange) {
  // With five nodes and one group {1, 3} the result is 0, 1, 3, 2, 4. The result is a permutation,
  // as `reorder` demands, provided that the group returned for a node contains it and `arrange`
  // drops nothing. `seen` keeps a node that belongs to two groups from being placed twice.
  std::vector<char> seen(count, 0);
  std::vector<std::size_t> order;
  for (std::size_t n = 0; n < count; ++n) {
    if (seen[n]) continue;
    if (const std::vector<std::size_t>* group = group_of(n)) {
      for (std::size_t m : arrange(*group))
        if (m < count && !seen[m]) {
          seen[m] = 1;
          order.push_back(m);
        }
    } else {
      seen[n] = 1;
      order.push_back(n);
    }
  }
  return order;
}

// Pulls each flow's nodes together at the place of its earliest unplaced node, in the flow's own
// order. Flows {0, 2} and {2, 3} over four nodes give 0, 2, 1, 3: node 2 is taken by the first
// flow, and 3 follows when its turn comes.
void order_flows(Net& net) {
  reorder(net, grouped_order(
                   net.nodes.size(),
                   [&](std::size_t n) -> const std::vector<std::size_t>* {
                     for (const std::vector<std::size_t>& flow : net.flows)
                       if (contains(flow, n)) return &flow;
                     return nullptr;
                   },
                   [](const std::vector<std::size_t>& flow) { return flow; }));
}

void order_instances(Net& net) {
  // Each round tries an order that keeps the instances together and applies it if it tears no
  // flow. Otherwise the torn flows' nodes leave their instances, so every retry has fewer stations
  // and the loop ends. If no instances are left, the order stays as it was.
  while (!net.instances.empty()) {
    std::vector<std::size_t> order = grouped_order(
        net.nodes.size(),
        [&](std::size_t n) -> const std::vector<std::size_t>* {
          for (const Instance& inst : net.instances)
            if (contains(inst.stations, n)) return &inst.stations;
          return nullptr;
        },
        [&](std::vector<std::size_t> stations) {
          std::stable_sort(stations.begin(), stations.end(), [&](std::size_t a, std::size_t b) {
            return instance_order(net, a) < instance_order(net, b);
          });
          return stations;
        });
    std::vector<std::size_t> broken = contiguous_instances(net, order);
    if (broken.empty()) {
      reorder(net, order);
      return;
    }
    // The torn flows' nodes leave their instances; try again without them.
    bool removed = false;
    for (Instance& inst : net.instances)
      removed = std::erase_if(inst.stations, [&](std::size_t s) { return contains(broken, s); }) > 0 ||
                removed;
    // Nothing left an instance, so another round would compute the same order again without end.
    if (!removed) return;
    keep_instances(net);
  }
}

}  // namespace

std::string arrivals_caption(const ir::Program& program) {
  return std::visit(
      [&](const auto& a) -> std::string {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, ir::CArrival::Poisson>) {
          return "Poisson " + ir::show_num(a.rate);
        } else if constexpr (std::is_same_v<T, ir::CArrival::Renewal>) {
          return "renewal interarrival " + program.show_expr(a.gap);
        } else if constexpr (std::is_same_v<T, ir::CArrival::Closed>) {
          return base::fmt("closed, {} live", a.count);
        } else if constexpr (std::is_same_v<T, ir::CArrival::Batch>) {
          return base::fmt("{} at t=0", a.count);
        } else if constexpr (std::is_same_v<T, ir::CArrival::Sessions>) {
          // Turns are summed over all sessions: two sessions with 3 and 1 turns read "2 sessions,
          // 4 turns". Without any turns the second part is left out.
          std::size_t turns = 0;
          for (const ir::SessionInit& s : a.sessions) turns += s.turns.size();
          if (turns > 0) return base::fmt("{} sessions, {} turns", a.sessions.size(), turns);
          return base::fmt("{} sessions", a.sessions.size());
        } else {
          return "no arrivals";
        }
      },
      static_cast<const ir::CArrival::Base&>(program.arrival));
}

Net project(const ir::Program& program) {
  std::optional<ir::Program> reduced = request(program);
  // `walked` refers into `reduced` when there is a reduction, so `reduced` has to stay alive to
  // the end. Later steps must use `walked` too, as the block numbers in the state are its own.
  const ir::Program& walked = reduced ? *reduced : program;
  Walker walker(walked, arrivals_caption(walked));
  walker.enter(walked.session, false);
  WalkState s = std::move(walker).take();
  unify(s);
  settle(s, walked);
  // Ends still open after the walk leave to the client, except the pending ones, which have no
  // place to start an edge from.
  for (const Head& h : s.heads)
    if (h.at.kind != At::Kind::Pending)
      push_edge(s.net.edges, Edge{h.at, At::exit(), h.label, false, false});
  collect_cache_targets(walked, s.net);

  Net net = std::move(s.net);
  decisions_first(net);
  keep_instances(net);
  if (!net.flows.empty()) order_flows(net);
  if (!net.instances.empty()) order_instances(net);
  // A second pass, since grouping flows and instances can bring a target in front of its decision
  // again.
  decisions_first(net);
  return net;
}

// ---- Node order

void decisions_first(Net& net) {
  for (std::size_t i = 0; i < net.nodes.size(); ++i) {
    NodeKind kind = net.nodes[i].kind;
    if (kind != NodeKind::Decision && kind != NodeKind::Gateway) continue;
    std::optional<std::size_t> target;
    // Finds the lowest-numbered node the decision leads to. Edges to itself or to something that
    // is not a node do not count.
    for (const Edge& e : net.edges)
      if (e.from == At::node(i) && e.to.is_node() && e.to.index != i)
        target = target ? std::min(*target, e.to.index) : e.to.index;
    if (!target) continue;
    std::size_t t = *target;
    // Before the whole instance its first target belongs to.
    auto inst = std::find_if(net.instances.begin(), net.instances.end(),
                             [&](const Instance& k) { return contains(k.stations, t); });
    if (inst != net.instances.end()) {
      if (inst->stations.empty()) throw base::InternalError("an instance has a station");
      t = inst->stations.front();
    }
    if (t >= i) continue;
    // A decision at 3 with its target at 1 gives the order 0, 3, 1, 2. The nodes between shift up
    // by one, so position i now holds a node the loop has already visited, and going on with i + 1
    // skips none.
    std::vector<std::size_t> order;
    for (std::size_t n = 0; n < net.nodes.size(); ++n) {
      if (n == t) order.push_back(i);
      if (n != i) order.push_back(n);
    }
    reorder(net, order);
  }
}

void reorder(Net& net, const std::vector<std::size_t>& order) {
  const std::size_t count = net.nodes.size();
  // The inverse of `order`: {2, 0, 1} gives the ranks {1, 2, 0}. The value `count` marks a node
  // not yet ranked, which exposes duplicates. The check matters because each node is moved out of
  // the old list below, and a repeated index would move one twice.
  std::vector<std::size_t> rank(count, count);
  if (order.size() != count) base::unreachable("a node order that is not a permutation");
  for (std::size_t k = 0; k < count; ++k) {
    if (order[k] >= count || rank[order[k]] != count)
      base::unreachable("a node order that is not a permutation");
    rank[order[k]] = k;
  }
  bool same = true;
  for (std::size_t k = 0; k < count; ++k) same = same && order[k] == k;
  if (same) return;  // every edge keeps the `back` the walk gave it

  std::vector<Node> nodes;
  nodes.reserve(count);
  for (std::size_t k : order) nodes.push_back(std::move(net.nodes[k]));
  net.nodes = std::move(nodes);
  auto renumber = [&](std::size_t& n) { n = entry(rank, n, "a node outside the net"); };
  for (Edge& e : net.edges) {
    if (e.from.is_node()) renumber(e.from.index);
    if (e.to.is_node()) renumber(e.to.index);
    // Direction depends on position, so it is derived anew; an edge from a node to itself counts
    // as back.
    if (e.from.is_node() && e.to.is_node()) e.back = e.to.index <= e.from.index;
  }
  // Flows keep their sequence, which the ordering code reads as a path, while stations are sorted
  // again. A new list of node indices in the net would need renumbering here as well.
  for (std::vector<std::size_t>& flow : net.flows)
    for (std::size_t& n : flow) renumber(n);
  for (Instance& inst : net.instances) {
    for (std::size_t& n : inst.stations) renumber(n);
    std::sort(inst.stations.begin(), inst.stations.end());
  }
  for (HoldSpan& span : net.holds)
    for (Enclosure& e : span.enclosed) renumber(e.node);
  for (FlowNote& note : net.notes)
    for (std::size_t& n : note.posters) renumber(n);
}

void keep_instances(Net& net) {
  // One station with one pool stays, while a lone station or a set of pools without a station
  // goes. Erasing shifts the later instances, so instance indices taken earlier no longer hold.
  std::erase_if(net.instances, [](const Instance& i) {
    return i.stations.empty() || i.stations.size() + i.pools.size() < 2;
  });
}

std::vector<std::size_t> contiguous_instances(const Net& net, const std::vector<std::size_t>& order) {
  std::vector<std::size_t> rank(net.nodes.size());
  for (std::size_t k = 0; k < order.size(); ++k) entry(rank, order[k], "a node outside the net") = k;
  std::vector<std::size_t> broken;
  for (const std::vector<std::size_t>& flow : net.flows) {
    if (flow.size() < 2) continue;
    bool together = true, kept = true;
    // Compares neighbours in the flow before and after. For the flow {1, 2}, the order 0, 2, 1, 3
    // gives the ranks 2 and 1, so the nodes were adjacent and no longer follow each other, and
    // both are reported.
    for (std::size_t j = 1; j < flow.size(); ++j) {
      together = together && flow[j] == flow[j - 1] + 1;
      kept = kept && entry(rank, flow[j], "a node outside the net") ==
                         entry(rank, flow[j - 1], "a node outside the net") + 1;
    }
    if (together && !kept && !net.spans(flow))
      for (std::size_t n : flow)
        if (!contains(broken, n)) broken.push_back(n);
  }
  return broken;
}

std::pair<int, std::size_t> instance_order(const Net& net, std::size_t i) {
  bool same = false, differs = false;
  const std::optional<std::size_t> own = net.inst(i);
  for (const std::vector<std::size_t>& flow : net.flows) {
    // A crossing flow that starts in the station's own instance pulls the station to the end, one
    // that starts elsewhere pulls it to the front; both or neither leave it in the middle. For a
    // crossing flow {2, 5} between the instances {1, 2} and {4, 5}, this gives 1, 2 and 5, 4,
    // bringing the flow's ends closer.
    if (flow.empty() || !contains(flow, i) || !net.crosses(flow)) continue;
    if (own == net.inst(flow.front()))
      same = true;
    else
      differs = true;
  }
  int key = same && !differs ? 2 : differs && !same ? 0 : 1;
  return {key, i};
}

// ---- Cache targets

namespace cache_targets {

namespace {

// The innermost hold of the pool notes that its body grows it.
void grown(std::vector<Frame>& frames, std::size_t pool) {
  // Searches from the innermost frame outward and stops at the first that claims the pool, so an
  // outer hold of the same pool is not marked. A pool that no frame claims is ignored.
  for (std::size_t k = frames.size(); k-- > 0;)
    if (contains(frames[k].pools, pool)) {
      if (!contains(frames[k].grown, pool)) frames[k].grown.push_back(pool);
      return;
    }
}

}  // namespace

void walk(const ir::Program& program, std::size_t block, std::vector<Frame>& frames, Map& map) {
  if (block >= program.blocks.size()) return;
  for (const ir::CStmt& s : program.blocks[block]) {
    if (const auto* h = std::get_if<ir::CStmt::Hold>(&s)) {
      Frame frame;
      for (const ir::Taking& t : h->pools) frame.pools.push_back(t.pool.base);
      frame.body = h->body;
      frames.push_back(std::move(frame));
      walk(program, h->body, frames, map);
      if (frames.empty()) throw base::InternalError("pushed above");
      Frame done = std::move(frames.back());
      frames.pop_back();
      // A cached hold targets the pools its body grows, or all its pools when it grows none. The
      // frame is complete only now, after the body's walk.
      if (h->cache) map[done.body] = done.grown.empty() ? done.pools : done.grown;
    } else if (const auto* g = std::get_if<ir::CStmt::Grow>(&s)) {
      grown(frames, g->pool.base);
    } else if (const auto* l = std::get_if<ir::CStmt::Load>(&s)) {
      grown(frames, l->pool.base);
    } else if (const auto* r = std::get_if<ir::CStmt::Run>(&s)) {
      if (r->growing) grown(frames, r->growing->base);
    } else if (const auto* q = std::get_if<ir::CStmt::Request>(&s)) {
      const ir::CStage& stage = entry(program.stages, q->stage.base, "a stage outside the program");
      const auto* engine = std::get_if<ir::CStageKind::Step>(&stage.kind);
      if (!engine || !engine->request || !engine->request->cache) continue;
      std::vector<std::size_t> pools;
      for (const ir::Taking& t : engine->request->pools) pools.push_back(t.pool.base);
      // Offset by the number of blocks so that stages cannot collide with body blocks: with 10
      // blocks, stage 2 gets key 12. The engine's memory pool is the target if the request claims
      // it, otherwise all the claimed pools are.
      map[program.blocks.size() + q->stage.base] =
          engine->memory && contains(pools, *engine->memory) ? std::vector{*engine->memory} : pools;
    } else if (const auto* f = std::get_if<ir::CStmt::Fork>(&s)) {
      // A fork's body starts with an empty stack, so its growth is not credited to the holds
      // around the fork.
      std::vector<Frame> leg;
      walk(program, f->body, leg, map);
    } else {
      // branch: then, else; loop and while: the body
      for (std::size_t child : types::children(s)) walk(program, child, frames, map);
    }
  }
}

}  // namespace cache_targets

}  // namespace deployment
