/*
 * Turns a program into a figure by checking its nesting, projecting it to a net and passing one
 * Sheet through the drawing steps in turn.
 */
#include "view/deployment_layout.h"

#include <utility>

#include "view/deployment_project.h"
#include "view/deployment_sheet.h"

namespace deployment {

base::Result<figure::Figure> figure(const ir::Program& program) {
  // A failure returns here, before project runs on the program.
  TRY(drawable(program));
  return layout(program, project(program));
}

figure::Figure layout(const ir::Program& program, const Net& net) {
  Sheet sheet(program, net);
  draw_flows(sheet);
  draw_groups(sheet);
  draw_panels(sheet);
  draw_stations(sheet);
  draw_frames(sheet);
  replicate_stacks(sheet);
  route_crossing_flows(sheet);
  draw_client(sheet);
  route_edges(sheet);
  draw_server(sheet);
  return std::move(sheet.figure);
}

}  // namespace deployment
