// The deployment net: the graph of what one request does in a deployment.
// A node for every stage the request runs at (a station), for every place
// where its path fans out (a decision) and for every route gateway; edges
// between them and from and to the client; the multi-stage runs (flows) with
// their notes; the members of stage and pool families that a `choose` picks
// at run time (instances); and the pools held around each node (hold spans).
//
// `deployment::project` builds one net per drawing; the layout reads it and
// never changes it. Records refer to each other by plain index: nodes into
// `nodes`, pools and stages into the program's tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/panic.h"

#include "ir/program.h"
#include "ir/vocab.h"

namespace deployment {

// Entry i of a table the walk indexes (the program's blocks, pools and
// stages, the net's nodes and hold spans). The walk makes only indices
// inside them, and validated programs hold only such: one outside is a
// programmer error, named by `what`.
template <class Table>
auto& entry(Table& table, std::size_t i, std::string_view what) {
  if (i >= table.size()) base::unreachable(what);
  return table[i];
}

// One byte; the layout copies it into the figure node's shape.
enum class NodeKind : std::uint8_t {
  Fifo,      // station of a fifo stage
  Ps,        // station of a ps stage whose capacity is not `present`
  Delay,     // station of a ps stage whose capacity is exactly `present`, or a tick node
  Engine,    // station of an engine
  Decision,  // where the path fans out
  Client,    // never in a net: the client the layout draws
  Gateway,   // the gateway of a route
};

struct Node {
  std::optional<std::size_t> stage;  // stations only
  std::string label;                 // drawn above
  std::string text;                  // drawn inside
  std::optional<std::string> note;   // drawn under
  std::vector<std::size_t> pools;    // held pools around the node, in held order
  std::string work;                  // the first run's service expression
  std::vector<ir::RunMode> modes;    // distinct, first seen first
  NodeKind kind = NodeKind::Fifo;
  bool operator==(const Node&) const = default;
};

// An end of an edge: the client that sends the request, a node, the client
// when the request ends, or (inside the walk only) the start of a block under
// trial, by its place on the walker's stack of first targets.
struct At {
  enum class Kind : std::uint8_t { Client, Node, Exit, Pending };
  Kind kind = Kind::Client;
  std::size_t index = 0;  // of the node or the pending block; 0 otherwise

  static At client() { return {Kind::Client, 0}; }
  static At node(std::size_t i) { return {Kind::Node, i}; }
  static At exit() { return {Kind::Exit, 0}; }
  static At pending(std::size_t k) { return {Kind::Pending, k}; }
  bool is_node() const { return kind == Kind::Node; }
  bool operator==(const At&) const = default;
};

struct Edge {
  At from;
  At to;
  std::optional<std::string> label;  // a branch guard, "else", or none
  bool back = false;                 // drawn as running backwards
  bool reply = false;                // from the end of a route back to its gateway
  bool operator==(const Edge&) const = default;
};

// What the runs of one flow say beside it.
struct FlowNote {
  std::vector<std::string> terms;     // distinct "latency (…)" texts
  std::vector<std::size_t> posters;   // distinct stations that post the flow
  std::optional<std::string> from;    // the pool a `release` after the flow named
  std::optional<std::string> to;      // the pool a `load` after the flow named
  bool mixed = false;                 // two references seen: from and to none for good
  bool operator==(const FlowNote&) const = default;
};

// The members of stage and pool families that one `choose` picks.
struct Instance {
  std::string name;                   // "choose {} of {}"
  std::vector<std::size_t> stations;  // ascending
  std::vector<std::size_t> pools;
  std::size_t slot = 0;               // the attribute the choose sets
  bool stackable = false;             // every station is a member of a stage family
  bool operator==(const Instance&) const = default;
};

// A node enclosed while a pool was held and resident.
struct Enclosure {
  std::size_t pool = 0;
  std::size_t node = 0;
  bool operator==(const Enclosure&) const = default;
};

// One hold the walk made.
struct HoldSpan {
  std::optional<std::size_t> pool;  // none for a hold `grow` or `shrink` started
  std::vector<Enclosure> enclosed;  // distinct, in the order met
  bool operator==(const HoldSpan&) const = default;
};

struct Net {
  std::vector<Node> nodes;  // in net order, the drawing's left-to-right order
  std::vector<Edge> edges;  // in creation order; (from, to, reply) distinct
  std::string arrivals;     // the arrivals caption
  std::vector<std::size_t> cached;               // pools a `cache` clause writes to
  std::vector<std::vector<std::size_t>> flows;   // main station, then `also` stations
  std::vector<FlowNote> notes;                   // note i belongs to flow i
  std::vector<Instance> instances;
  std::vector<HoldSpan> holds;                   // in walk order

  bool operator==(const Net&) const = default;

  // The stage's name for a station, "{label}.route" for a gateway, "#{i}"
  // for any other node.
  std::string name(const ir::Program& program, std::size_t i) const;
  // The first instance whose stations contain node i.
  std::optional<std::size_t> inst(std::size_t i) const;
  // Whether a flow runs between exactly two instances and nothing else.
  bool spans(const std::vector<std::size_t>& flow) const;
  // Whether a flow spans, or leaves a stackable instance.
  bool crosses(const std::vector<std::size_t>& flow) const;
  // The pools drawn around node i, and those of them drawn inside it.
  std::vector<std::size_t> drawn_pools(std::size_t i) const;
  std::vector<std::size_t> resident_pools(std::size_t i) const;

  const Node& node(std::size_t i) const { return entry(nodes, i, "a node outside the net"); }
  Node& node(std::size_t i) { return entry(nodes, i, "a node outside the net"); }
};

}  // namespace deployment
