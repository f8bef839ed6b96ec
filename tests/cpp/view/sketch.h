// Hand-built deployment nets over a builder's program, for layout tests that
// need a net the walk would not make, or only through a long program.
#pragma once

#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/builder.h"
#include "view/deployment.h"
#include "view/deployment_layout.h"
#include "view/figure_text.h"

namespace sketch {

struct Sketch {
  build::Builder b;
  deployment::Net net;

  Sketch() { net.arrivals = "closed, 1 live"; }

  // A station of the stage, labelled with its name.
  std::size_t station(std::size_t stage, std::vector<std::size_t> pools = {},
                      deployment::NodeKind kind = deployment::NodeKind::Fifo) {
    deployment::Node n;
    n.stage = stage;
    n.label = b.program().stages.at(stage).name;
    n.text = "FIFO";
    n.pools = std::move(pools);
    n.kind = kind;
    net.nodes.push_back(std::move(n));
    return net.nodes.size() - 1;
  }
  // A station of a new fifo stage.
  std::size_t station(const std::string& name, std::vector<std::size_t> pools = {}) {
    return station(b.fifo(name), std::move(pools));
  }

  void edge(deployment::At from, deployment::At to, std::optional<std::string> label = {},
            bool back = false, bool reply = false) {
    net.edges.push_back(deployment::Edge{from, to, std::move(label), back, reply});
  }

  // A hold span of the pool enclosing the nodes.
  void held(std::size_t pool, const std::vector<std::size_t>& nodes) {
    deployment::HoldSpan span{pool, {}};
    for (std::size_t n : nodes) span.enclosed.push_back(deployment::Enclosure{pool, n});
    net.holds.push_back(std::move(span));
  }

  void flow(std::vector<std::size_t> nodes, deployment::FlowNote note = {}) {
    net.flows.push_back(std::move(nodes));
    net.notes.push_back(std::move(note));
  }

  void instance(std::string name, std::vector<std::size_t> stations, bool stackable = false,
                std::vector<std::size_t> pools = {}) {
    net.instances.push_back(
        deployment::Instance{std::move(name), std::move(stations), std::move(pools), 0, stackable});
  }

  figure::Figure draw() const { return deployment::layout(b.program(), net); }
};

// The lines of the figure's text that start with one of the prefixes, in
// the figure's order.
inline std::string lines(const figure::Figure& f, std::initializer_list<std::string_view> prefixes) {
  std::istringstream in(figure_text::dump(f));
  std::string out;
  for (std::string line; std::getline(in, line);)
    for (std::string_view prefix : prefixes)
      if (line.starts_with(prefix)) {
        out += line + "\n";
        break;
      }
  return out;
}

}  // namespace sketch
