// The deployment view's one entry: a program drawn as one request runs
// through it. The net of the request is laid out in one row of nodes, left
// to right in net order, with shared pools as group boxes around the runs of
// nodes that share them, pools held inside a node as panels, flows
// bracketed, instances framed (engine arrays stacked), edges routed over
// ports and rails below the row, the client at the left and the server frame
// around the rest.
#pragma once

#include "base/result.h"
#include "ir/program.h"
#include "view/deployment.h"
#include "view/figure.h"

namespace deployment {

// The figure of a program, or the reason the view cannot follow it.
base::Result<figure::Figure> figure(const ir::Program& program);

// The figure of a net projected from the program.
figure::Figure layout(const ir::Program& program, const Net& net);

}  // namespace deployment
