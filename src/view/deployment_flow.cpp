/*
 * Derives a flow's copy tag and labels from its note and its node list. Both results find a single
 * poster first and then compare it with the flow's first node, so the tag's direction and the push
 * or pull word agree. A flow with no poster or several gets neither.
 */
#include "view/deployment_flow.h"

#include "base/format.h"
#include "base/panic.h"

namespace deployment {

namespace {

// The one poster of a flow, if its note has exactly one.
std::optional<std::size_t> poster(const Net& net, std::size_t flow) {
  const FlowNote& note = entry(net.notes, flow, "a flow outside the net");
  if (note.posters.size() != 1) return std::nullopt;
  return note.posters[0];
}

// Indexing the first node is fine because flow_nodes throws on an empty flow.
bool pushed(const Net& net, std::size_t flow, std::size_t poster) {
  return flow_nodes(net, flow)[0] == poster;
}

}  // namespace

const std::vector<std::size_t>& flow_nodes(const Net& net, std::size_t flow) {
  const std::vector<std::size_t>& nodes = entry(net.flows, flow, "a flow outside the net");
  if (nodes.empty()) throw base::InternalError("a flow holds a stage");
  return nodes;
}

std::optional<figure::CopyTag> copy_tag(const ir::Program& program, const Net& net,
                                        std::size_t flow) {
  std::optional<std::size_t> n = poster(net, flow);
  if (!n) return std::nullopt;
  return figure::CopyTag{net.name(program, *n), !pushed(net, flow, *n)};
}

FlowLabels flow_labels(const Net& net, std::size_t flow) {
  const FlowNote& note = entry(net.notes, flow, "a flow outside the net");
  FlowLabels labels;
  if (note.from && note.to) labels.first = base::fmt("{} → {}", *note.from, *note.to);
  for (const std::string& term : note.terms)
    labels.second = labels.second ? *labels.second + " + " + term : term;
  if (std::optional<std::size_t> n = poster(net, flow)) {
    const char* word = pushed(net, flow, *n) ? "push" : "pull";
    // A crossing flow without a pool pair has no first label to prefix, so its word goes to the
    // second: terms a and b give "push · a + b", and no terms give just "push".
    if (labels.first && net.crosses(net.flows[flow]))
      labels.first = base::fmt("{} · {}", word, *labels.first);
    else
      labels.second = labels.second ? base::fmt("{} · {}", word, *labels.second) : word;
  }
  return labels;
}

}  // namespace deployment
