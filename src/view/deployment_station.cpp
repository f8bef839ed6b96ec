// The statements that put the request at stations and in pools, and the
// instances of stage and pool families a `choose` picks.
#include <algorithm>
#include <utility>

#include "base/format.h"
#include "base/num.h"
#include "ir/spelling.h"
#include "view/deployment_walker.h"
#include "view/figure.h"

namespace deployment {

namespace {

// Peels only the wrappers around the whole expression; a cost inside a sum stays. The result
// refers into the argument and lives no longer than it.
const ir::CExpr& without_costs(const ir::CExpr& e) {
  const ir::CExpr* x = &e;
  while (const auto* c = std::get_if<ir::CExpr::Cost>(x)) x = &*c->inner;
  return *x;
}

// Whether the amount is known to be exactly 0: such a hold takes its pool
// without enclosing anything.
bool is_zero(const Partial& amount) { return amount.number && *amount.number == 0; }

// A station as its stage first makes it: text, note and kind by the stage's kind.
Node station_node(const ir::Program& p, std::size_t stage, std::string label) {
  const ir::CStage& decl = entry(p.stages, stage, "a stage outside the program");
  Node n;
  n.stage = stage;
  n.label = std::move(label);
  std::visit(
      [&](const auto& k) {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, ir::CStageKind::Fifo>) {
          n.text = "FIFO";
          if (k.servers != 1) n.note = base::fmt("{} servers", k.servers);
          n.kind = NodeKind::Fifo;
        } else if constexpr (std::is_same_v<T, ir::CStageKind::Ps>) {
          // Only a capacity equal to the bare context variable N makes a delay; any other
          // expression stays PS with the capacity as its note. A delay gets no text here, which
          // leaves room for the work that a run may write there.
          if (k.capacity == ir::CExpr(ir::CExpr::Ctx{ir::CtxVar::N})) {
            n.note = "delay";
            n.kind = NodeKind::Delay;
          } else {
            n.text = "PS";
            n.note = p.show_expr(k.capacity);
            n.kind = NodeKind::Ps;
          }
        } else {
          n.text = "engine";
          std::string cap;
          p.write_expr(cap, k.budget, 0, ir::tokens_cap_name);
          n.note = "tokens cap " + cap;
          n.kind = NodeKind::Engine;
        }
      },
      static_cast<const ir::CStageKind::Base&>(decl.kind));
  return n;
}

}  // namespace

// ---- Stations

std::size_t Walker::station(std::size_t stage, std::string label,
                            std::optional<std::string> note) {
  std::vector<Node>& nodes = s_.net.nodes;
  // A claim known to be 0 is held but not resident, so it never counts as enclosing a station.
  auto held_here = [&](std::size_t pool) {
    return std::any_of(s_.held.begin(), s_.held.end(),
                       [&](const Held& h) { return h.resident && h.pool == pool; });
  };
  // A stage has one node however often it is visited, so a later visit's label is dropped in
  // favour of the first.
  auto found = std::find_if(nodes.begin(), nodes.end(),
                            [&](const Node& n) { return n.stage == stage; });
  std::size_t n;
  if (found != nodes.end()) {
    // Another visit: only the pools held both times stay around it.
    std::erase_if(found->pools, [&](std::size_t pool) { return !held_here(pool); });
    n = static_cast<std::size_t>(found - nodes.begin());
  } else {
    Node made = station_node(p_, stage, std::move(label));
    // Two open spans may hold the same pool, which must be listed once.
    for (const Held& h : s_.held)
      if (h.resident && std::find(made.pools.begin(), made.pools.end(), h.pool) == made.pools.end())
        made.pools.push_back(h.pool);
    n = append_node(std::move(made));
  }
  // Each open span records the node too. These records only grow, whereas the node's own pool list
  // shrinks when a later visit holds fewer pools.
  for (const Held& h : s_.held) {
    if (!h.resident) continue;
    std::vector<Enclosure>& enclosed =
        entry(s_.net.holds, h.hold, "a hold span outside the net").enclosed;
    if (std::find(enclosed.begin(), enclosed.end(), Enclosure{h.pool, n}) == enclosed.end())
      enclosed.push_back(Enclosure{h.pool, n});
  }
  Node& node = s_.net.node(n);
  // The first note stays. Of the stations made above, only a FIFO with one server starts without
  // one.
  if (note && !node.note) node.note = std::move(note);
  return n;
}

// Hands out the text of the latest choice whose variable the index reads, and removes it, so one
// choice is noted at one station reference rather than at each that uses it.
std::optional<std::string> Walker::choice_note(const ir::CRef& r) {
  if (!r.index) return std::nullopt;
  for (auto it = s_.choice_notes.begin(); it != s_.choice_notes.end(); ++it)
    if (reads_attr(*r.index, it->slot)) {
      std::string text = std::move(it->text);
      s_.choice_notes.erase(it);
      return text;
    }
  return std::nullopt;
}

std::size_t Walker::station_of(const ir::CRef& r) {
  std::string label = p_.show_stage_ref(r);
  std::optional<std::string> note = choice_note(r);
  std::size_t n = station(r.base, std::move(label), std::move(note));
  // An index that is no plain chosen variable gives no instance, and passing that on matters: it
  // takes away an owner recorded by an earlier visit.
  if (r.index) own(s_.station_owner, s_.net.instances, s_.merges, n, instance(*r.index));
  return n;
}

// ---- Runs and requests

void Walker::run(const ir::CStmt::Run& r) {
  // Cleared first and set again only at the end of a run with several stations, so a later release
  // or load cannot be noted on an older flow.
  s_.flow = std::nullopt;
  std::vector<Head> parked = live(std::exchange(parked_, {}));
  std::size_t n = station_of(r.stage);
  attach(n);
  Node& node = s_.net.node(n);
  // No modes yet means no run or request has reached this node as its main station, so the work
  // shown is that of the first such visit.
  if (node.modes.empty()) {
    node.work = p_.show_expr(without_costs(r.work));
    // A delay shows its work inside the shape only if the text fits and has a density; otherwise
    // the work stays in its own field alone.
    if (node.kind == NodeKind::Delay && fits_inside(node.work) &&
        figure::density(node.work, figure::Rect{0, 0, 1, 1}))
      node.text = node.work;
  }
  if (std::find(node.modes.begin(), node.modes.end(), r.mode) == node.modes.end())
    node.modes.push_back(r.mode);
  if (r.also.empty()) return;

  // The run's own stage comes first, then the others in statement order. The poster number counts
  // in this list, so poster 1 of nodes {4, 7} is node 7.
  std::vector<std::size_t> stations{n};
  for (const ir::CRef& also : r.also) stations.push_back(station_of(also));
  // The request leaves the run from its last stage, and heads parked by a
  // join enter there; no edge joins the run's own stations.
  std::size_t last = stations.back();
  reach(parked, last);
  s_.heads = {Head{At::node(last), std::nullopt}};

  // Runs over the same stations in the same order share a flow. A missing list gives the size as
  // its position, which is where the new one lands. Notes run parallel to flows, so both must grow
  // together.
  std::vector<std::vector<std::size_t>>& flows = s_.net.flows;
  std::size_t f = static_cast<std::size_t>(std::find(flows.begin(), flows.end(), stations) -
                                           flows.begin());
  if (f == flows.size()) {
    flows.push_back(stations);
    s_.net.notes.emplace_back();
  }
  FlowNote& note = s_.net.notes[f];
  if (r.latency) {
    std::string term = base::fmt("latency ({})", p_.show_expr(*r.latency));
    // Walking the same run again adds nothing, while a different latency on the same stations adds
    // a further term.
    if (std::find(note.terms.begin(), note.terms.end(), term) == note.terms.end())
      note.terms.push_back(std::move(term));
  }
  if (r.poster && *r.poster < stations.size()) {
    std::size_t poster = stations[*r.poster];
    if (std::find(note.posters.begin(), note.posters.end(), poster) == note.posters.end())
      note.posters.push_back(poster);
  }
  s_.flow = f;
}

// The order decides what encloses what: claims are taken, the load routine is walked, deferred
// claims are taken, the engine is visited, the save routine is walked, and the claims end last.
void Walker::request(const ir::CStmt::Request& r) {
  const ir::CStage& stage = entry(p_.stages, r.stage.base, "a stage outside the program");
  const ir::CStep* engine = std::get_if<ir::CStageKind::Step>(&stage.kind);
  // Null also for an empty list, so the first claim can be read wherever this is set.
  const std::vector<ir::Taking>* claims =
      engine && engine->request && !engine->request->pools.empty() ? &engine->request->pools
                                                                   : nullptr;
  const ir::CConnector* connector =
      engine && engine->connector ? &*engine->connector : nullptr;
  const ir::CExpr* from = nullptr;
  // The search does not stop at a match, so the last assignment to the slot wins.
  if (connector && connector->from)
    for (const Assigned& a : assigned_)
      if (a.slot == *connector->from) from = &a.value;
  bool loads = connector && connector->load;
  // A source known to be negative turns the load off; one that is not a plain number leaves it on.
  if (const auto* v = from ? std::get_if<ir::CExpr::Num>(from) : nullptr; v && v->value < 0)
    loads = false;
  // A routine that requests its own engine, directly or through another
  // engine's routine, would be walked without end: it is walked once.
  bool again = std::find(routines_.begin(), routines_.end(), r.stage.base) != routines_.end();

  // A claim the request no longer needs once everything is loaded is taken
  // after the load.
  std::vector<const ir::Taking*> deferred;
  // The span's number must equal its place in the net's holds, because station looks it up there.
  // The counter and the list therefore advance together, here and in hold and grow.
  std::size_t h = s_.next_hold;
  if (claims) {
    ++s_.next_hold;
    s_.net.holds.push_back(HoldSpan{claims->front().pool.base, {}});
    for (const ir::Taking& t : *claims) {
      // A claim of 100 * (1 - Loaded) comes to 0 once loaded and waits for the load; 100 - 40 *
      // Loaded comes to 60 and is taken at once.
      bool later = loads &&
                   ir::find(t.units, [](const ir::CExpr& x) {
                     const auto* c = std::get_if<ir::CExpr::Ctx>(&x);
                     return c && c->var == ir::CtxVar::Loaded;
                   }) &&
                   is_zero(value(with_loaded(t.units)));
      if (later)
        deferred.push_back(&t);
      else
        s_.held.push_back(Held{t.pool.base, h, !is_zero(value(t.units))});
    }
  }
  if (loads && !again) {
    // The routine is copied because its references are rewritten for this one request, while the
    // program's block must stay as declared for others. A block number out of range leaves it
    // empty.
    ir::Block routine;
    if (connector->load->block < p_.blocks.size()) routine = p_.blocks[connector->load->block];
    for (ir::CStmt& s : routine) {
      if (auto* g = std::get_if<ir::CStmt::Grow>(&s)) at_call(p_.pools, g->pool, r.stage, from);
      if (auto* l = std::get_if<ir::CStmt::Release>(&s)) at_call(p_.pools, l->pool, r.stage, from);
      if (auto* l = std::get_if<ir::CStmt::Load>(&s)) at_call(p_.pools, l->pool, r.stage, from);
      if (auto* run = std::get_if<ir::CStmt::Run>(&s)) {
        at_call(p_.stages, run->stage, r.stage, from);
        for (ir::CRef& also : run->also) at_call(p_.stages, also, r.stage, from);
      }
    }
    // Pushed around the walk, so a request for the same engine met inside it finds itself here and
    // walks neither routine again.
    routines_.push_back(r.stage.base);
    walk_in(routine, false, connector->load->block);
    routines_.pop_back();
  }
  // Deferred claims join the same span, before the engine's station is made, so that they enclose
  // it and end with the others.
  for (const ir::Taking* t : deferred) s_.held.push_back(Held{t->pool.base, h, !is_zero(value(t->units))});

  s_.flow = std::nullopt;
  std::size_t n = station_of(r.stage);
  attach(n);
  std::vector<ir::RunMode>& modes = s_.net.node(n).modes;
  // A request stands for both phases of the engine, each listed once.
  for (ir::RunMode m : {ir::RunMode::Prefill, ir::RunMode::Decode})
    if (std::find(modes.begin(), modes.end(), m) == modes.end()) modes.push_back(m);
  // The save routine is walked with the claims still held, and from the program's own block,
  // without the rewriting done for the load.
  if (connector && connector->save && !again) {
    routines_.push_back(r.stage.base);
    walk_block(connector->save->block);
    routines_.pop_back();
  }
  // Removal goes by span number, so an outer hold of the same pool survives.
  if (claims) std::erase_if(s_.held, [&](const Held& e) { return e.hold == h; });
}

// Rebuilds the expression with 1 for each Loaded it reaches, without working out the result:
// "Loaded ? 0 : 8" becomes "1 ? 0 : 8", and the caller evaluates it. Kinds not listed are returned
// unchanged.
ir::CExpr with_loaded(const ir::CExpr& e) {
  return std::visit(
      [&](const auto& n) -> ir::CExpr {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ir::CExpr::Ctx>) {
          if (n.var == ir::CtxVar::Loaded) return ir::CExpr::Num{1};
          return n;
        } else if constexpr (std::is_same_v<T, ir::CExpr::Cost>) {
          return ir::CExpr::Cost{n.target, with_loaded(*n.inner)};
        } else if constexpr (std::is_same_v<T, ir::CExpr::Unary>) {
          return ir::CExpr::Unary{n.op, with_loaded(*n.operand)};
        } else if constexpr (std::is_same_v<T, ir::CExpr::Binary>) {
          return ir::CExpr::Binary{n.op, with_loaded(*n.left), with_loaded(*n.right)};
        } else if constexpr (std::is_same_v<T, ir::CExpr::Cond>) {
          return ir::CExpr::Cond{with_loaded(*n.test), with_loaded(*n.then),
                                 with_loaded(*n.otherwise)};
        } else {
          return n;
        }
      },
      static_cast<const ir::CExpr::Base&>(e));
}

// Rewrites one reference of a routine for the engine member that calls it, so that a reference
// written for one member follows the request's index. References that fit none of the cases keep
// their form.
template <class Decl>
void at_call(const std::vector<Decl>& table, ir::CRef& r, const ir::CRef& engine,
             const ir::CExpr* from) {
  const Decl& member = entry(table, r.base, "a reference outside the program");
  // An index that is a plain attribute is replaced by the request's source where one was assigned,
  // and stays otherwise.
  if (r.index && std::holds_alternative<ir::CExpr::Attr>(*r.index)) {
    if (from) r.index = *from;
    return;
  }
  // Past this point the index is either missing or a plain number, which the number lookup below
  // relies on.
  if (r.index && !std::holds_alternative<ir::CExpr::Num>(*r.index)) return;
  if (!engine.index) return;
  // Without a written index, the member's own index tells how far it lies from the start of its
  // family.
  std::size_t k = member.index.value_or(0);
  if (r.index) k = base::saturating<std::size_t>(std::get<ir::CExpr::Num>(*r.index).value);
  if (member.index && r.count == 1) {
    // The member itself is in the table, so the family has at least one entry and at most the
    // table's size; the subtraction below cannot wrap.
    std::size_t family = static_cast<std::size_t>(std::count_if(
        table.begin(), table.end(), [&](const Decl& d) { return d.name == member.name; }));
    // A member index need not match the member's place in the table: a
    // family that would start before the table or run past its end is left
    // as named.
    if (k > r.base || r.base - k > table.size() - family) return;
    // Moves the reference from one member to its whole family: place 5 with index 2 in a family of
    // 4 becomes base 3 with count 4.
    r.base -= k;
    r.count = family;
  }
  // Only equal counts pair up member by member, 4 pools with 4 engines for instance; otherwise the
  // engine's index could not serve for both.
  if (r.count == engine.count) r.index = *engine.index;
}

// The template's body is in this source file, so other files can link only to the instances named
// here. A table of another type needs its own line.
template void at_call(const std::vector<ir::CPool>&, ir::CRef&, const ir::CRef&, const ir::CExpr*);
template void at_call(const std::vector<ir::CStage>&, ir::CRef&, const ir::CRef&, const ir::CExpr*);

// ---- Holds and pools

void Walker::hold(const ir::CStmt::Hold& stmt) {
  if (stmt.pools.empty()) base::unreachable("a hold without claims");
  std::size_t h = s_.next_hold++;
  s_.net.holds.push_back(HoldSpan{stmt.pools.front().pool.base, {}});
  for (const ir::Taking& t : stmt.pools) {
    // A claim known to be 0 still enters the list, so that a release or a lease finds it, but is
    // marked as enclosing nothing.
    s_.held.push_back(Held{t.pool.base, h, !is_zero(value(t.units))});
    if (t.pool.index)
      own(s_.pool_owner, s_.net.instances, s_.merges, t.pool.base, instance(*t.pool.index));
  }
  const ir::CPool& first = entry(p_.pools, stmt.pools.front().pool.base, "a pool outside the program");
  if (first.queue_every && !reaches_a_station(p_, stmt.body)) {
    // A hold that runs nothing waits for the pool's queue tick.
    std::size_t pool = stmt.pools.front().pool.base;
    // Holds that wait on the same pool share one tick node.
    auto tick = std::find_if(s_.ticks.begin(), s_.ticks.end(),
                             [&](const PoolNode& t) { return t.pool == pool; });
    std::size_t n;
    if (tick != s_.ticks.end()) {
      n = tick->node;
    } else {
      Node made;
      made.label = "tick";
      made.note = "every " + base::show_number(*first.queue_every);
      made.kind = NodeKind::Delay;
      n = append_node(std::move(made));
      s_.ticks.push_back(PoolNode{pool, n});
    }
    enclose(n);
    attach(n);
  }
  walk_block(stmt.body);

  // Asked before the span's entries are removed, and after the body: a lease survives only if the
  // body has not already released the pool.
  bool leased = stmt.lease && std::any_of(s_.held.begin(), s_.held.end(), [&](const Held& e) {
                  return e.pool == stmt.lease->pool.base && e.hold == h;
                });
  bool resident = false;
  std::erase_if(s_.held, [&](const Held& e) {
    if (e.hold != h) return false;
    // Several claims on the leased pool shrink to one entry, resident if any of them was.
    if (stmt.lease && e.pool == stmt.lease->pool.base) resident = resident || e.resident;
    return true;
  });
  // The leased pool stays held after the hold, in the same span.
  if (leased) s_.held.push_back(Held{stmt.lease->pool.base, h, resident});
}

void Walker::grow(const ir::CRef& pool) {
  // Growth under an existing hold opens no span of its own, whichever span holds the pool.
  if (std::any_of(s_.held.begin(), s_.held.end(), [&](const Held& e) { return e.pool == pool.base; }))
    return;
  // Growth outside a hold of the pool holds it until a release.
  std::size_t h = s_.next_hold++;
  s_.net.holds.push_back(HoldSpan{std::nullopt, {}});
  s_.held.push_back(Held{pool.base, h, true});
  if (pool.index) own(s_.pool_owner, s_.net.instances, s_.merges, pool.base, instance(*pool.index));
}

// The member pointer picks the side, so release and load share one rule. The first pool fills the
// side and a repeat changes nothing. A different one marks the flow mixed and clears both sides,
// after which no pool is noted on it again.
void Walker::note_pool(std::optional<std::string> FlowNote::*side, const ir::CRef& pool) {
  if (!s_.flow) return;
  FlowNote& note = entry(s_.net.notes, *s_.flow, "a flow outside the net");
  std::string t = p_.show_pool_ref(pool);
  if (!(note.*side) && !note.mixed) {
    note.*side = std::move(t);
  } else if (note.*side != t) {
    note.mixed = true;
    note.from = std::nullopt;
    note.to = std::nullopt;
  }
}

void Walker::release(const ir::CRef& pool) {
  note_pool(&FlowNote::from, pool);
  // Searches from the newest entry and removes just one, so a pool held by an inner and an outer
  // span stays held by the outer.
  for (std::size_t i = s_.held.size(); i-- > 0;)
    if (s_.held[i].pool == pool.base) {
      s_.held.erase(s_.held.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
}

// A load names the pool that the current flow fills and leaves the held list as it is.
void Walker::load(const ir::CRef& pool) { note_pool(&FlowNote::to, pool); }

// ---- Choices and instances

void Walker::choose(const ir::CStmt::Choose& c) {
  // Stack::of reads the index name back out of this text, between "choose " and " of ", so the
  // wording must change in both places.
  std::string t = base::fmt("choose {} of {}", ir::name_at(p_.attrs, c.var), p_.show_expr(c.count));
  auto drop = [&](auto& list) {
    std::erase_if(list, [&](const auto& e) { return e.slot == c.var; });
  };
  // Choosing a variable again forgets its earlier text, known value and instance. The next
  // reference indexed by it then opens a new instance.
  drop(s_.choice_notes);
  s_.choice_notes.push_back(SlotText{c.var, t});
  drop(s_.known);
  drop(s_.choices);
  s_.choices.push_back(SlotText{c.var, std::move(t)});
  drop(s_.instance_of);
}

// Only a bare chosen variable names an instance; an index such as e + 1 gives none. The instance
// is made at the first such reference, so a choice that indexes nothing leaves no instance behind.
std::optional<std::size_t> Walker::instance(const ir::CExpr& e) {
  const auto* a = std::get_if<ir::CExpr::Attr>(&e);
  if (!a) return std::nullopt;
  auto choice = std::find_if(s_.choices.begin(), s_.choices.end(),
                             [&](const SlotText& c) { return c.slot == a->slot; });
  if (choice == s_.choices.end()) return std::nullopt;
  for (const SlotInstance& i : s_.instance_of)
    if (i.slot == a->slot) return i.instance;
  s_.net.instances.push_back(Instance{choice->text, {}, {}, a->slot, false});
  std::size_t i = s_.net.instances.size() - 1;
  s_.instance_of.push_back(SlotInstance{a->slot, i});
  return i;
}

// Keeps at most one instance per key. The first visit records it, even if it is none, and a later
// visit that disagrees can only take it away or ask for a merge.
void own(std::vector<Owner>& list, const std::vector<Instance>& instances,
         std::vector<Merge>& merges, std::size_t key, std::optional<std::size_t> i) {
  auto found = std::find_if(list.begin(), list.end(), [&](const Owner& o) { return o.key == key; });
  if (found == list.end()) {
    list.push_back(Owner{key, i});
    return;
  }
  // An empty owner is final: a key once seen outside an instance, or in two unrelated ones, is
  // never claimed again.
  if (!found->instance || found->instance == i) return;
  std::size_t j = *found->instance;
  // Two instances of the same variable come from choosing it twice, so they are queued for merging
  // and the first stays the owner. Different variables, or a visit without an instance, leave the
  // key unowned.
  if (i && entry(instances, j, "an instance outside the net").slot ==
               entry(instances, *i, "an instance outside the net").slot)
    merges.push_back(Merge{j, *i});
  else
    found->instance = std::nullopt;
}

// Looks through the whole expression, so e + 1 counts as reading e here although it names no
// instance.
bool reads_attr(const ir::CExpr& e, std::size_t slot) {
  return ir::find(e, [&](const ir::CExpr& x) {
           const auto* a = std::get_if<ir::CExpr::Attr>(&x);
           return a && a->slot == slot;
         }) != nullptr;
}

}  // namespace deployment
