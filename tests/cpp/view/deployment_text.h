// A deployment net as text, one record a line with every field, so that
// tests compare whole nets and a failure shows the difference line by line.
// A flag is written by its name when set and left out when clear.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "view/deployment.h"

namespace net_text {

// An absent string prints as a bare none and a present one in quotes, so a missing label, an empty
// one and the word "none" stay distinct. Quotes inside the text are not escaped.
inline std::string shown(const std::optional<std::string>& s) {
  return s ? "\"" + *s + "\"" : "none";
}

// Separates with spaces and gives [] for an empty list; 0 and 1 become [0 1].
inline std::string list(const std::vector<std::size_t>& xs) {
  std::string out = "[";
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i) out += ' ';
    out += std::to_string(xs[i]);
  }
  return out + "]";
}

// Same shape as list, with each string quoted by shown, so a text containing spaces still reads as
// one element.
inline std::string texts(const std::vector<std::string>& xs) {
  std::string out = "[";
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i) out += ' ';
    out += shown(xs[i]);
  }
  return out + "]";
}

// The enumerator's value is the index into the table, so the names must keep the declaration order
// of NodeKind and grow with it.
inline const char* kind(deployment::NodeKind k) {
  static const char* const names[] = {"Fifo", "Ps", "Delay", "Engine", "Decision", "Client", "Gateway"};
  return names[static_cast<int>(k)];
}

// A node is its bare index, the same number its node line starts with. A pending end keeps a
// prefix so that it cannot be mistaken for a node.
inline std::string end(const deployment::At& at) {
  switch (at.kind) {
    case deployment::At::Kind::Client: return "client";
    case deployment::At::Kind::Exit: return "exit";
    case deployment::At::Kind::Node: return std::to_string(at.index);
    case deployment::At::Kind::Pending: return "pending" + std::to_string(at.index);
  }
  return "?";
}

inline std::string dump(const deployment::Net& net) {
  // Indexed by the value of the run mode, so it must follow that enum's order.
  static const char* const modes[] = {"Plain", "Prefill", "Decode"};
  std::string out = "arrivals " + shown(net.arrivals) + "\n";
  for (std::size_t i = 0; i < net.nodes.size(); ++i) {
    const deployment::Node& n = net.nodes[i];
    out += base::fmt("node {} {} stage={} label={} text={} note={} pools={} work={} modes=[", i,
                     kind(n.kind), n.stage ? std::to_string(*n.stage) : "none", shown(n.label),
                     shown(n.text), shown(n.note), list(n.pools), shown(n.work));
    for (std::size_t m = 0; m < n.modes.size(); ++m) {
      if (m) out += ' ';
      out += modes[static_cast<int>(n.modes[m])];
    }
    out += "]\n";
  }
  for (const deployment::Edge& e : net.edges)
    out += base::fmt("edge {}->{} label={}{}{}\n", end(e.from), end(e.to), shown(e.label),
                     e.back ? " back" : "", e.reply ? " reply" : "");
  out += "cached " + list(net.cached) + "\n";
  for (std::size_t f = 0; f < net.flows.size(); ++f) {
    out += "flow " + list(net.flows[f]);
    // Notes belong to flows by position. A flow beyond the last note is printed without one, which
    // avoids reading past the end.
    if (f < net.notes.size()) {
      const deployment::FlowNote& note = net.notes[f];
      out += base::fmt(" terms={} posters={} from={} to={}{}", texts(note.terms),
                       list(note.posters), shown(note.from), shown(note.to),
                       note.mixed ? " mixed" : "");
    }
    out += "\n";
  }
  // Reports a length mismatch in either direction, including surplus notes that the loop above
  // never reaches.
  if (net.notes.size() != net.flows.size()) out += "notes and flows differ in number\n";
  for (const deployment::Instance& k : net.instances)
    out += base::fmt("instance {} stations={} pools={} slot={}{}\n", shown(k.name),
                     list(k.stations), list(k.pools), k.slot, k.stackable ? " stackable" : "");
  for (const deployment::HoldSpan& h : net.holds) {
    out += "hold pool=" + (h.pool ? std::to_string(*h.pool) : std::string("none")) + " enclosed=[";
    // Each pair is written pool@node: 0@1 means pool 0 held at node 1.
    for (std::size_t i = 0; i < h.enclosed.size(); ++i)
      out += base::fmt("{}{}@{}", i ? " " : "", h.enclosed[i].pool, h.enclosed[i].node);
    out += "]\n";
  }
  return out;
}

}  // namespace net_text
