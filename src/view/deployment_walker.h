// The walk of one request into a deployment net. The walker follows the
// statements like a symbolic run: it keeps the request's current positions
// (the heads), connects them to every station, decision or gateway the
// statements reach, forks and joins them with the statement structure, and
// tracks the pools held around each node and the attribute values it can
// work out.
//
// Control statements, blocks, edges and routes are in deployment_walker.cpp;
// the statements that put the request at stations and in pools (run,
// request, hold, grow, shrink, release, load, choose) and the instances of
// stage and pool families are in deployment_station.cpp.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ir/program.h"
#include "view/deployment.h"

namespace deployment {

// Where the request is, with the label the next edge from there carries.
struct Head {
  At at;
  std::optional<std::string> label;
  bool operator==(const Head&) const = default;
};

// A held pool: the hold span it belongs to, and whether it encloses nodes
// (false only when the amount held is exactly 0).
struct Held {
  std::size_t pool = 0;
  std::size_t hold = 0;
  bool resident = true;
  bool operator==(const Held&) const = default;
};

struct SlotText {
  std::size_t slot = 0;
  std::string text;
};

struct SlotInstance {
  std::size_t slot = 0;
  std::size_t instance = 0;
};

// Two instances of one attribute that own the same node or pool: `into` is
// unified with `from` after the walk.
struct Merge {
  std::size_t from = 0;
  std::size_t into = 0;
  bool operator==(const Merge&) const = default;
};

// The instance that owns a node or a pool: none once two disagree.
struct Owner {
  std::size_t key = 0;
  std::optional<std::size_t> instance;
  bool operator==(const Owner&) const = default;
};

struct Known {
  std::size_t slot = 0;
  double value = 0;
};

struct Assigned {
  std::size_t slot = 0;
  ir::CExpr value;
};

struct BlockNode {
  std::size_t block = 0;
  std::size_t node = 0;
};

struct PoolNode {
  std::size_t pool = 0;
  std::size_t node = 0;
};

struct NamedNode {
  std::string name;
  std::size_t node = 0;
};

// The part of the walk that a trial walk of a block may change and then
// gives back. Everything else the walker keeps survives a trial.
struct WalkState {
  Net net;
  std::vector<Head> heads{Head{At::client(), std::nullopt}};
  std::vector<Held> held;                 // innermost last
  std::vector<SlotText> choice_notes;     // choose texts no station has taken yet
  std::vector<SlotText> choices;          // every choose seen, one per slot
  std::vector<SlotInstance> instance_of;
  std::vector<Merge> merges;
  std::vector<Owner> station_owner;       // keyed by node
  std::vector<Owner> pool_owner;          // keyed by pool
  std::vector<BlockNode> decisions;
  std::vector<PoolNode> ticks;
  std::vector<NamedNode> gateways;
  std::vector<Known> known;               // attribute values known here
  std::optional<std::string> pending_label;
  std::optional<std::size_t> flow;        // of the last multi-stage run
  std::size_t next_hold = 0;
};

// The partial value of an expression, and whether it looked at an attribute.
struct Partial {
  std::optional<double> number;
  bool read = false;
};

class Walker {
 public:
  Walker(const ir::Program& program, std::string arrivals);

  // Walks a block as a body (the session block, a loop body); `loops` tells
  // whether it repeats.
  void enter(std::size_t block, bool loops);
  // Walks statements; with `use_routes`, the routes of `block` apply.
  void walk_in(std::span<const ir::CStmt> stmts, bool use_routes, std::size_t block);

  Partial value(const ir::CExpr& e) const;

  const WalkState& state() const { return s_; }
  WalkState take() && { return std::move(s_); }

 private:
  // Edges and heads.
  void reach(const std::vector<Head>& from, std::size_t n);
  void attach(std::size_t n);
  void enclose(std::size_t n);
  void keep_held(const std::vector<Held>& other);
  void walk_block(std::size_t block);
  std::size_t append_node(Node n);

  // Routes.
  void routes_at(const std::vector<const ir::Route*>& routes, std::size_t p);
  std::size_t gateway(const ir::Route& route);

  // One statement; the statement after it is looked at by `join`.
  void step(std::span<const ir::CStmt> stmts, std::size_t i);
  void set(const ir::CStmt::Set& s);
  void branch(const ir::CStmt::Branch& b);
  void loop(const ir::CStmt::Loop& l);
  void while_(const ir::CStmt::While& w);
  void end();
  void fork(const ir::CStmt::Fork& f);
  void join(const ir::CStmt* next);

  // Stations, pools and instances.
  std::size_t station(std::size_t stage, std::string label, std::optional<std::string> note);
  std::optional<std::string> choice_note(const ir::CRef& r);
  std::size_t station_of(const ir::CRef& r);
  std::optional<std::size_t> instance(const ir::CExpr& e);
  void run(const ir::CStmt::Run& r);
  void request(const ir::CStmt::Request& r);
  void hold(const ir::CStmt::Hold& h);
  void grow(const ir::CRef& pool);
  void release(const ir::CRef& pool);
  void load(const ir::CRef& pool);
  void choose(const ir::CStmt::Choose& c);
  void note_pool(std::optional<std::string> FlowNote::*side, const ir::CRef& pool);
  std::vector<Head> live(std::vector<Head> heads) const;

  const ir::Program& p_;
  WalkState s_;
  std::vector<Head> forked_;
  std::vector<Head> parked_;
  std::vector<Assigned> assigned_;
  std::vector<std::vector<At>> deferred_;  // first targets of blocks under trial
  std::vector<std::size_t> routines_;      // engines whose connector routines are being walked
};

// Adds an edge, or merges it into the edge with the same ends and `reply`:
// that edge keeps its label unless it has none or the new one is shorter,
// and runs back only when both do.
void push_edge(std::vector<Edge>& edges, Edge e);

// The first entry of every group of heads with equal ends, in order.
std::vector<Head> dedupe(const std::vector<Head>& heads);

// Whether the block runs a stage, directly or in a nested body. A request
// alone does not.
bool reaches_a_station(const ir::Program& program, std::size_t block);

// Collects into `out` the attributes chosen at statements [from, to) of the
// block before the request first runs, ends or (with `check_routes`) meets
// the start of a route; true when one of those stopped the search.
bool leading_chooses_from(const ir::Program& program, std::size_t block, std::size_t from,
                          std::optional<std::size_t> to, bool check_routes,
                          std::vector<std::size_t>& out);

// Whether a text fits inside a gateway or delay node.
bool fits_inside(std::string_view text);

// Records that `key` is owned by instance `i`, in an owner list.
void own(std::vector<Owner>& list, const std::vector<Instance>& instances,
         std::vector<Merge>& merges, std::size_t key, std::optional<std::size_t> i);

// A copy of `e` with `request.loaded` read as 1.
ir::CExpr with_loaded(const ir::CExpr& e);

// Whether `e` reads the attribute anywhere.
bool reads_attr(const ir::CExpr& e, std::size_t slot);

// Rebases a reference of a connector's load routine onto the engine member
// `engine` the request is sent to; `from` is the expression last assigned to
// the connector's `from` attribute. `table` is the pools or the stages.
template <class Decl>
void at_call(const std::vector<Decl>& table, ir::CRef& r, const ir::CRef& engine,
             const ir::CExpr* from);

}  // namespace deployment
