// What a drawing says about a flow, a multi-stage run: the KV copy it
// carries and the two labels beside it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ir/program.h"
#include "view/deployment.h"
#include "view/figure.h"

namespace deployment {

// The flow's nodes; none is an internal error, which the walk never makes.
const std::vector<std::size_t>& flow_nodes(const Net& net, std::size_t flow);

// The copy of a flow whose runs name exactly one poster: that station posts
// it, pushing when it is the flow's first station, else the receiving side
// pulls it. None for any other flow.
std::optional<figure::CopyTag> copy_tag(const ir::Program& program, const Net& net,
                                        std::size_t flow);

// The labels of a flow: "{from} → {to}" of the pools its note names, and its
// latency terms joined with " + "; the copy's direction ("push", "pull")
// goes in front of the first label when the flow crosses instances, else in
// front of the second.
struct FlowLabels {
  std::optional<std::string> first;
  std::optional<std::string> second;
};
FlowLabels flow_labels(const Net& net, std::size_t flow);

}  // namespace deployment
