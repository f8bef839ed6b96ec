// Drawing a placed net: flows, group boxes with their pools, the pool
// panels inside nodes, the stations, the instance frames, the client and
// the server frame around everything but the client.
#include <algorithm>

#include "base/panic.h"
#include "view/deployment_flow.h"
#include "view/deployment_notes.h"
#include "view/deployment_sheet.h"

namespace deployment {

namespace {

using figure::Anchor;
using figure::Item;
using figure::RectKind;

constexpr double kServerPad = 16;
constexpr double kMargin = 28;

bool contains(const std::vector<std::size_t>& list, std::size_t x) {
  return std::find(list.begin(), list.end(), x) != list.end();
}

const Node& node(const Sheet& s, std::size_t i) { return s.net.node(i); }

void label(Sheet& s, std::string text, Anchor anchor, double x, double y) {
  s.figure.text(std::move(text), anchor, 1, x, y);
}

// An empty list of modes passes as well, so an engine without runs counts as prefill.
bool all_prefill(const Node& n) {
  return std::all_of(n.modes.begin(), n.modes.end(),
                     [](ir::RunMode m) { return m == ir::RunMode::Prefill; });
}

// An instance with engines that only prefill.
bool prefill_only(const Net& net, const Instance& inst) {
  // Without this flag, an instance that holds no engine would pass as one that only prefills.
  bool engines = false;
  for (std::size_t s : inst.stations) {
    const Node& n = net.node(s);
    if (n.kind != NodeKind::Engine) continue;
    engines = true;
    if (!all_prefill(n)) return false;
  }
  return engines;
}

}  // namespace

// The smallest rectangle covering both: {0, 0, 10, 10} and {20, 5, 10, 10} give {0, 0, 30, 15}.
figure::Rect join(const figure::Rect& a, const figure::Rect& b) {
  double x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return {x, y, std::max(right(a), right(b)) - x, std::max(bottom(a), bottom(b)) - y};
}

// Both conditions count: a flow that stays inside a stacked instance is still drawn by
// `draw_flows`, and so is a crossing one that touches no stack.
bool crosses_a_stack(const Sheet& s, std::size_t flow) {
  const std::vector<std::size_t>& nodes = flow_nodes(s.net, flow);
  return s.net.crosses(nodes) &&
         std::any_of(nodes.begin(), nodes.end(), [&](std::size_t n) { return s.stack(n); });
}

// Puts a rail around all stations of a flow, then its arrows: a single one from first to last
// station when the flow crosses, otherwise one between each pair of neighbours.
void draw_flows(Sheet& s) {
  const Net& net = s.net;
  for (std::size_t f = 0; f < net.flows.size(); ++f) {
    if (crosses_a_stack(s, f)) continue;
    const std::vector<std::size_t>& nodes = flow_nodes(net, f);
    // The union grows from the first station's rectangle, so a flow must hold at least one
    // station.
    figure::Rect u = s.at.rect[nodes[0]];
    std::vector<std::string> names;
    for (std::size_t n : nodes) {
      u = join(u, s.at.rect[n]);
      names.push_back(net.name(s.program, n));
    }
    std::optional<figure::CopyTag> tag = copy_tag(s.program, net, f);
    s.figure.items.push_back(
        Item::Rect{names, tag, {u.x - 6, u.y - 6, u.w + 12, u.h + 12}, 4, RectKind::Rail});
    if (tag) {
      // This relies on `copy_tag` giving a tag only to a flow that has a poster, as the first one
      // is read without a check.
      const figure::Rect& poster = s.at.rect[net.notes[f].posters[0]];
      s.figure.items.push_back(Item::Dot{{centre_x(poster), poster.y - kDotRise}, kDotRadius});
    }
    FlowLabels labels = flow_labels(net, f);
    if (net.crosses(nodes)) {
      const figure::Rect& a = s.at.rect[nodes.front()];
      const figure::Rect& b = s.at.rect[nodes.back()];
      // The arrow runs level at the first station's height, from its right side to the last
      // station's left side, and the labels centre on the gap between them.
      double y = centre_y(a), mid = (right(a) + b.x) / 2;
      s.figure.items.push_back(Item::Edge{
          figure::EdgeRole::Flow{names.front(), names.back()}, {{right(a), y}, {b.x, y}}, tag,
          true, figure::EdgeStyle::Flow});
      if (labels.first) s.figure.note(*labels.first, Anchor::Middle, mid, y - 8);
      if (labels.second) s.figure.note(*labels.second, Anchor::Middle, mid, y + 15);
      continue;
    }
    for (std::size_t k = 0; k + 1 < nodes.size(); ++k) {
      const figure::Rect& a = s.at.rect[nodes[k]];
      const figure::Rect& b = s.at.rect[nodes[k + 1]];
      double y = centre_y(a);
      // The arrow leaves by the side that faces the next station, so a flow running leftwards
      // starts at the left edge of `a` and ends at the right edge of `b`.
      std::vector<figure::Point> points =
          a.x < b.x ? std::vector<figure::Point>{{right(a), y}, {b.x, y}}
                    : std::vector<figure::Point>{{a.x, y}, {right(b), y}};
      // With exactly two stations the one edge stands for the whole flow and shares the rail's
      // tag. With more, no single edge does, and only the rail carries it.
      s.figure.items.push_back(Item::Edge{figure::EdgeRole::Flow{names[k], names[k + 1]},
                                          std::move(points),
                                          nodes.size() == 2 ? tag : std::nullopt, true,
                                          figure::EdgeStyle::Flow});
    }
    // The rail ends 6 below the stations, so the note's position is 24 below the rail.
    if (labels.second) s.figure.note(*labels.second, Anchor::Middle, centre_x(u), bottom(u) + 30);
  }
}

// Draws a box for each group and records it in `s.group_boxes`. `draw_frames` reads that list, so
// this has to run before it.
void draw_groups(Sheet& s) {
  const Net& net = s.net;
  for (std::size_t k = 0; k < s.at.groups.size(); ++k) {
    const Group& g = s.at.groups[k];
    figure::Rect b = s.at.box[g.first];
    for (std::size_t n = g.first; n <= g.last; ++n) b = join(b, s.at.box[n]);
    // Padding shrinks with depth, so that an outer box clears the ones nested in it: with a
    // `max_depth` of 2, depth 0 gets two steps and depth 2 gets none.
    double d = kNestStep * static_cast<double>(s.at.max_depth - g.depth);
    // The padding is the same above and below the nodes; `extra` is added to the height alone, so
    // all of it falls at the bottom.
    figure::Rect box{g.left, b.y - kGroupMargin - d, g.right - g.left,
                     2 * (d + kGroupMargin) + b.h + s.at.extra[k]};
    s.figure.items.push_back(Item::Rect{{}, std::nullopt, box, 8, RectKind::Enclosure});
    s.group_boxes.push_back(GroupBox{g.first, g.last, box});
    // The index is checked here, and the plain `pools[g.pool]` further down relies on it.
    const std::string& pool = entry(s.program.pools, g.pool, "a pool outside the program").name;
    label(s, pool_title(s.program, g.pool), Anchor::Start, g.pool_x, box.y - 5);
    double m = centre_y(s.at.rect[g.first]);
    // The queue is drawn only when some hold on this very pool enclosed a node of the group. A
    // hold without a pool never compares equal, so those that `grow` or `shrink` started do not
    // count.
    bool queued = std::any_of(net.holds.begin(), net.holds.end(), [&](const HoldSpan& h) {
      return h.pool == g.pool &&
             std::any_of(h.enclosed.begin(), h.enclosed.end(), [&](const Enclosure& e) {
               return g.first <= e.node && e.node <= g.last;
             });
    });
    if (queued) s.figure.items.push_back(Item::Queue{pool, {g.pool_x, m - 11, 30, 22}, 3});
    s.figure.items.push_back(Item::Drum{pool, {g.pool_x + 40, m - 13, 22, 26}});
    bool cached = is_cached(net, g.pool);
    std::vector<std::string> notes = pool_notes(s.program, g.pool, cached);
    for (std::size_t i = 0; i < notes.size(); ++i)
      s.figure.note(notes[i], Anchor::Start, g.pool_x, m + 24 + kNotePitch * static_cast<double>(i));
    if (cached) {
      figure::Rect strip{g.pool_x, bottom(box) - 15, right(box) - 10 - g.pool_x, 11};
      s.figure.items.push_back(Item::Rect{{}, std::nullopt, strip, 2, RectKind::Cached});
      s.figure.note("prefix cache", Anchor::Middle, centre_x(strip), strip.y + 8.5);
    }
    // The stage that admits into the pool, at its first station.
    if (std::optional<std::size_t> via = s.program.pools[g.pool].admit_via)
      for (std::size_t n = 0; n < net.nodes.size(); ++n) {
        // `via` holds a value here, so a node without a stage never matches.
        if (net.nodes[n].stage != via) continue;
        const figure::Rect& r = s.at.rect[n];
        // To the node's top, so that the arrow's head stays clear of its
        // label.
        s.figure.items.push_back(Item::Edge{std::nullopt, {{g.pool_x + 15, m - 13}, {centre_x(r), r.y}},
                                            std::nullopt, true, figure::EdgeStyle::Relation});
        break;
      }
  }
}

void draw_panels(Sheet& s) {
  for (std::size_t i = 0; i < s.net.nodes.size(); ++i) {
    const std::vector<std::size_t>& resident = s.at.pools[i].resident;
    if (resident.empty()) continue;
    const figure::Rect& box = s.at.box[i];
    s.figure.items.push_back(Item::Rect{{}, std::nullopt, box, 8, RectKind::Frame});
    // A note under the node pushes the panel's rows down by 14, from 62 to 76.
    double y = s.at.row_top + (node(s, i).note ? 76 : 62);
    double px = box.x + 12, tx = box.x + 44, pw = box.w - 24;
    for (std::size_t p : resident) {
      bool cached = is_cached(s.net, p);
      s.figure.items.push_back(Item::Drum{s.program.pools[p].name, {px, y + 1, 22, 26}});
      label(s, pool_title(s.program, p), Anchor::Start, tx, y + 11);
      std::vector<std::string> lines = panel_lines(s.program, p, cached);
      for (std::size_t k = 0; k < lines.size(); ++k)
        s.figure.note(lines[k], Anchor::Start, tx, y + 23 + kNotePitch * static_cast<double>(k));
      // The first line fits in the fixed 32 and each further one adds a pitch: three lines advance
      // by two pitches and 32. The count is unsigned, so `panel_lines` has to give at least one
      // line.
      y += kNotePitch * static_cast<double>(lines.size() - 1) + 32;
      if (cached) {
        s.figure.items.push_back(Item::Rect{{}, std::nullopt, {px, y - 4, pw, 11}, 2, RectKind::Cached});
        s.figure.note("prefix cache", Anchor::Middle, px + pw / 2, y - 4 + 8.5);
        // The strip reaches 7 below the current `y`, so this step keeps the next pool's drum clear
        // of it.
        y += 16;
      }
    }
  }
}

void draw_stations(Sheet& s) {
  for (std::size_t i = 0; i < s.net.nodes.size(); ++i) {
    const Node& n = node(s, i);
    const figure::Rect& r = s.at.rect[i];
    std::optional<std::string> stage;
    if (n.stage) stage = entry(s.program.stages, *n.stage, "a stage outside the program").name;
    // The cast below carries the number over unchanged, so NodeKind and figure::Shape must give
    // matching kinds the same value; a new kind needs its place in both.
    s.figure.items.push_back(Item::Node{n.text, s.net.name(s.program, i), std::move(stage), r,
                                        static_cast<figure::Shape>(n.kind)});
    label(s, n.label, Anchor::Middle, centre_x(r), r.y - 8);
    if (n.note) s.figure.note(*n.note, Anchor::Middle, centre_x(r), bottom(r) + 13);
  }
}

// Frames each instance around its stations and the group boxes wholly inside it, then titles it.
// It reads `s.stacks` by instance index and appends to `s.frames` in that same order, so the three
// lists stay parallel.
void draw_frames(Sheet& s) {
  const Net& net = s.net;
  // The word "decode" is used only as a contrast, when at least one instance is prefill-only.
  const bool mark = std::any_of(net.instances.begin(), net.instances.end(),
                                [&](const Instance& inst) { return prefill_only(net, inst); });
  for (std::size_t k = 0; k < net.instances.size(); ++k) {
    const Instance& inst = net.instances[k];
    // Each station adds to `area`, so this check is also what lets `area` and `stations[0]` be
    // read below.
    if (inst.stations.empty()) throw base::InternalError("an instance has a station");
    std::optional<figure::Rect> area;
    auto add = [&](const figure::Rect& r) { area = area ? join(*area, r) : r; };
    std::vector<std::string> names;
    const std::optional<Stack>& stack = s.stacks[k];
    for (std::size_t st : inst.stations) {
      names.push_back(net.name(s.program, st));
      // A station with resident pools is measured by its panel box, the same rectangle that
      // `draw_panels` frames.
      if (!s.at.pools[st].resident.empty()) {
        add(s.at.box[st]);
        continue;
      }
      // The node with its label above and its note below, as wide as the
      // widest of them as drawn (in a stack, as its last member shows them),
      // so that nothing that runs beside the frame crosses them.
      const figure::Rect& r = s.at.rect[st];
      const Node& n = node(s, st);
      double w = std::max(r.w, label_width(stack ? stack->text(n.label, stack->drawn - 1) : n.label));
      if (n.note) w = std::max(w, note_width(*n.note));
      // This leaves 20 above the node for the label and 18 below it for the note, which makes the
      // 38 added to the height.
      add(figure::Rect{centre_x(r) - w / 2, r.y - 20, w, r.h + 38});
    }
    for (const GroupBox& g : s.group_boxes) {
      bool inside = true;
      // A group that reaches even one node outside the instance is left out, or the frame would
      // stretch around nodes that are not its own.
      for (std::size_t n = g.first; n <= g.last && inside; ++n) inside = contains(inst.stations, n);
      if (inside) add(g.rect);
    }
    // The margin is 12 at the sides and at the bottom, and 26 on top.
    figure::Rect frame{area->x - 12, area->y - 26, area->w + 24, area->h + 38};
    // Inserting at the front puts the frame ahead of the items it surrounds. Later instances
    // therefore stand before earlier ones in the figure, while `s.frames` keeps instance order.
    s.figure.items.insert(s.figure.items.begin(),
                          Item::Rect{std::move(names), std::nullopt, frame, 10, RectKind::Instance});
    // The first engine gives the title its label and its mode; without an engine the first station
    // does.
    std::size_t chosen = inst.stations[0];
    for (std::size_t st : inst.stations)
      if (net.node(st).kind == NodeKind::Engine) {
        chosen = st;
        break;
      }
    const char* word = "";
    // Beside a prefill-only instance, one whose chosen engine also decodes is titled "decode
    // instance". When no instance is prefill-only, neither word appears.
    if (prefill_only(net, inst))
      word = "prefill ";
    else if (mark && std::find(net.node(chosen).modes.begin(), net.node(chosen).modes.end(),
                               ir::RunMode::Decode) != net.node(chosen).modes.end())
      word = "decode ";
    std::string title = std::string(word) + "instance " + net.node(chosen).label;
    double y = frame.y - 7;
    // The width has to be taken before the title is moved into the label. The 22 is the title's
    // own offset of 10 plus a gap of 12.
    double name_x = frame.x + 22 + label_width(title);
    label(s, std::move(title), Anchor::Start, frame.x + 10, y);
    s.figure.note(inst.name, Anchor::Start, name_x, y);
    s.frames.push_back(frame);
  }
}

void draw_client(Sheet& s) {
  // `draw_server` recognises the client by the name "#client" and leaves it outside the frame, so
  // the two must agree.
  s.figure.items.push_back(Item::Node{"client", "#client", std::nullopt,
                                      {kClientLeft, s.at.row_top, kClientWidth, kNodeHeight},
                                      figure::Shape::Client});
}

// Measures what is already in the figure, so it has to run after the other drawing steps; an item
// added later would not be enclosed.
void draw_server(Sheet& s) {
  const double left = s.at.server_left;
  // The area starts empty at the server's corner, so the frame has a definite size even when no
  // item adds to it.
  double x0 = left + kServerPad, y0 = s.at.row_top, x1 = x0, y1 = y0;
  auto add = [&](double x, double y, double w, double h) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x + w);
    y1 = std::max(y1, y + h);
  };
  for (const Item& item : s.figure.items)
    std::visit(
        [&](const auto& it) {
          using T = std::decay_t<decltype(it)>;
          // Nodes have a `rect` too, so this test must come before the general one, or the client
          // would be taken in.
          if constexpr (std::is_same_v<T, Item::Node>) {
            if (it.name != "#client") add(it.rect.x, it.rect.y, it.rect.w, it.rect.h);
          } else if constexpr (requires { it.rect; }) {
            add(it.rect.x, it.rect.y, it.rect.w, it.rect.h);
          } else if constexpr (std::is_same_v<T, Item::Edge>) {
            // Points at or left of the server's edge belong to the client's side of an arrow and
            // are ignored.
            for (const figure::Point& p : it.points)
              if (p.x > left) add(p.x, p.y, 0, 0);
          } else if constexpr (std::is_same_v<T, Item::Dot>) {
            add(it.at.x - it.r, it.at.y - it.r, 2 * it.r, 2 * it.r);
          } else {
            // Text anchored left of the server is skipped; the return ends the visit of this item
            // only, not the loop.
            if (it.at.x < left) return;
            const figure::TextSize& size = figure::text_size(it.size);
            double w = static_cast<double>(figure::characters(it.text)) * size.char_width;
            // The width is estimated from the character count, then shifted by the anchor: 10
            // characters of width 6 centred at 100 reach from 70 to 130.
            double x = it.at.x - (it.anchor == Anchor::End ? w : it.anchor == Anchor::Middle ? w / 2 : 0);
            add(x, it.at.y - size.line_height, w, size.line_height);
          }
        },
        static_cast<const Item::Base&>(item));
  // The left edge stays fixed while the other sides follow the content: with `left` at 100 and
  // `x1` at 400 the frame is 316 wide.
  figure::Rect frame{left, y0 - kServerPad, x1 + kServerPad - left, y1 - y0 + 2 * kServerPad};
  s.figure.items.insert(s.figure.items.begin(),
                        Item::Rect{{}, std::nullopt, frame, 12, RectKind::Server});
  // The title is added after the measuring, so it does not enlarge the frame, but before `fit`,
  // which works on the complete figure.
  label(s, "server", Anchor::Start, left + 10, frame.y - 5);
  s.figure.fit(kMargin);
}

}  // namespace deployment
