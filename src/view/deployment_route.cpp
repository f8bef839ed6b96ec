// Edge routing: orthogonal polylines built from a port below a node, a
// horizontal rail below the whole drawing, and a direct link between node
// sides. Every route is drawn once per pair of drawn members, so a stacked
// instance gets one line per member.
#include <algorithm>

#include "view/deployment_flow.h"
#include "view/deployment_sheet.h"

namespace deployment {

namespace {

using figure::Anchor;
using figure::Item;
using figure::Point;
using Points = std::vector<Point>;

// The columns where arrivals leave the client (three tenths across it) and
// exits enter it (seven tenths), and the caption's x.
constexpr double kArrivalColumn = 47.2;
constexpr double kExitColumn = 72.8;
constexpr double kCaptionX = 98;
constexpr double kRailPitch = 22;
// How far a link keeps off a frame it turns beside.
constexpr double kClearance = 8;
// A port of a node with a note starts this far under the node, below the
// note's baseline (13 under it) and its descenders.
constexpr double kUnderNote = 18;
// The lanes in which routes leave a stacked member's frame: below it, in the
// gap of 34 above the next member, whose title takes the gap's lower 17, and
// then beside it, outside the 8 where links beside the frame turn. The
// routes that leave one stack take them in edge order, 3 apart; when more
// than five leave, the lanes close up to share the same 15, so that every
// route still keeps one of its own.
constexpr double kLanePitch = 3;
constexpr double kLaneRoom = 15;
// Where routes leave or reach a node's bottom, as fractions of its width:
// each kind in a column of its own, so that two lines share a column only
// where they leave one point, or reach one point, in one style. Back edges
// come in at an eighth and leave at a quarter; arrivals and replies come in
// at three eighths, jumps at the middle; jumps, exits and replies leave at
// five, six and seven eighths.
constexpr double kBackIn = 0.125;
constexpr double kBackOut = 0.25;
constexpr double kArrivalIn = 0.375;
constexpr double kReplyIn = 0.375;
constexpr double kJumpOut = 0.625;
constexpr double kExitOut = 0.75;
constexpr double kReplyOut = 0.875;

class Router {
 public:
  explicit Router(Sheet& s) : s_(s), net_(s.net), rect_(s.at.rect) {}

  double dy(std::size_t k) const { return s_.dy * static_cast<double>(k); }

  // Below node n's member k: under its panel, or under its note, so that
  // the line crosses neither; then out of the member's frame to the given
  // side, in the edge's own lane, unless it is the last member drawn.
  Points port(std::size_t n, std::size_t k, bool to_right, double x, double lane) const {
    double under = bottom(rect_[n]) + (net_.node(n).note ? kUnderNote : 0);
    double y0 = std::max(bottom(s_.at.box[n]), under) + dy(k);
    const Stack* st = s_.stack(n);
    if (!st || k + 1 >= st->drawn) return {{x, y0}};
    const figure::Rect& f = *s_.frame(n);
    double yb = bottom(f) + dy(k) + lane, beside = kClearance + lane;
    return {{x, y0}, {x, yb}, {to_right ? right(f) + beside : f.x - beside, yb}};
  }

  Points rail_route(std::size_t e, std::size_t u, std::size_t ku, double xu, std::size_t v,
                    std::size_t kv, double xv, double rail) const {
    Points p = port(u, ku, xu < xv, xu, lane(e, u));
    Points q = port(v, kv, xv < xu, xv, lane(e, v));
    std::reverse(q.begin(), q.end());
    double last_x = p.back().x;
    p.push_back({last_x, rail});
    p.push_back({q.front().x, rail});
    p.insert(p.end(), q.begin(), q.end());
    return p;
  }

  Points link(std::size_t u, std::size_t ku, std::size_t v, std::size_t kv) const {
    double m = centre_y(rect_[u]) + dy(ku), l = centre_y(rect_[v]) + dy(kv);
    double x0 = right(rect_[u]), x1 = rect_[v].x;
    if (m == l || (s_.stack(u) && s_.stack(v))) return {{x0, m}, {x1, l}};
    double xm = (x0 + x1) / 2;
    if (s_.stack(v))
      xm = s_.frame(v)->x - kClearance;
    else if (const figure::Rect* f = s_.frame(u))
      xm = right(*f) + kClearance;
    return {{x0, m}, {xm, m}, {xm, l}, {x1, l}};
  }

  void crossing_flows() {
    for (std::size_t f = 0; f < net_.flows.size(); ++f) {
      if (!crosses_a_stack(s_, f)) continue;
      const std::vector<std::size_t>& nodes = flow_nodes(net_, f);
      std::size_t a = nodes.front(), b = nodes.back();
      const std::string name_a = net_.name(s_.program, a), name_b = net_.name(s_.program, b);
      std::optional<figure::CopyTag> tag = copy_tag(s_.program, net_, f);
      for (const MemberPair& pair : s_.pairs(a, b)) {
        std::optional<figure::CopyTag> copy = tag;
        if (copy && copy->poster == name_a)
          copy->poster = pair.from.name;
        else if (copy && copy->poster == name_b)
          copy->poster = pair.to.name;
        add(Item::Edge{figure::EdgeRole::Flow{pair.from.name, pair.to.name},
                       link(a, pair.from.k, b, pair.to.k), std::move(copy), true,
                       figure::EdgeStyle::Flow});
      }
      if (tag) {
        std::size_t n = net_.notes[f].posters[0];
        for (const Member& m : s_.members(n))
          add(Item::Dot{{centre_x(rect_[n]), rect_[n].y - kDotRise + dy(m.k)}, kDotRadius});
      }
      FlowLabels labels = flow_labels(net_, f);
      std::vector<std::string> present;
      for (const std::optional<std::string>& l : {labels.first, labels.second})
        if (l) present.push_back(*l);
      double x = (right(rect_[a]) + rect_[b].x) / 2;
      for (std::size_t i = 0; i < present.size(); ++i)
        s_.figure.note(present[i], Anchor::Middle, x,
                       centre_y(rect_[a]) - 8 - 11 * static_cast<double>(present.size() - 1 - i));
    }
  }

  void edges() {
    rail_base_ = rail_base();
    take_lanes();
    bool first = true;
    for (std::size_t k = 0; k < net_.edges.size(); ++k) {
      const Edge& e = net_.edges[k];
      for (const At& end : {e.from, e.to})
        if (end.is_node()) (void)net_.node(end.index);
      if (e.from.kind == At::Kind::Client && e.to.is_node()) {
        arrival(k, e.to.index, first);
        first = false;
      } else if (e.from.is_node() && e.to.kind == At::Kind::Exit) {
        exit(k, e.from.index, e.label);
      } else if (e.from.is_node() && e.to.is_node()) {
        between(k, e);
      }
    }
  }

 private:
  void add(Item item) { s_.figure.items.push_back(std::move(item)); }

  // The nodes below which an edge has a port: none for the first arrival
  // when it goes straight to node 0, for an exit from the last node and for
  // a link between neighbours.
  std::vector<std::size_t> ported(const Edge& e, bool first_arrival) const {
    if (e.from.kind == At::Kind::Client && e.to.is_node())
      return first_arrival && e.to.index == 0 ? std::vector<std::size_t>{}
                                              : std::vector<std::size_t>{e.to.index};
    if (e.from.is_node() && e.to.kind == At::Kind::Exit)
      return e.from.index + 1 == net_.nodes.size() ? std::vector<std::size_t>{}
                                                   : std::vector<std::size_t>{e.from.index};
    if (!e.from.is_node() || !e.to.is_node()) return {};
    if (!e.reply && !e.back && e.to.index <= e.from.index + 1) return {};
    return {e.from.index, e.to.index};
  }

  // Per stacked instance, the edges with a port below one of its members
  // that leaves the member's frame, in edge order: each takes the next lane.
  void take_lanes() {
    leaving_.assign(net_.instances.size(), {});
    bool first = true;
    for (std::size_t k = 0; k < net_.edges.size(); ++k) {
      const Edge& e = net_.edges[k];
      for (std::size_t n : ported(e, first)) {
        const Stack* st = s_.stack(n);
        if (!st || st->drawn < 2) continue;
        std::vector<std::size_t>& edges = leaving_[*s_.at.inst[n]];
        if (edges.empty() || edges.back() != k) edges.push_back(k);
      }
      if (e.from.kind == At::Kind::Client && e.to.is_node()) first = false;
    }
  }

  // How far below node n's frame edge e leaves it, and how much farther out
  // than the links beside the frame it runs.
  double lane(std::size_t e, std::size_t n) const {
    const std::optional<std::size_t>& inst = s_.at.inst[n];
    if (!inst) return 0;
    const std::vector<std::size_t>& edges = leaving_[*inst];
    if (edges.empty()) return 0;
    auto rank = static_cast<std::size_t>(std::find(edges.begin(), edges.end(), e) - edges.begin());
    double pitch = std::min(kLanePitch, kLaneRoom / static_cast<double>(edges.size()));
    return pitch * static_cast<double>(rank + 1);
  }

  double rail_base() const {
    double extra = 0, lowest = 0, drop = 0;
    for (double x : s_.at.extra) extra = std::max(extra, x);
    for (const figure::Rect& b : s_.at.box) lowest = std::max(lowest, bottom(b));
    for (const GroupBox& g : s_.group_boxes) lowest = std::max(lowest, bottom(g.rect));
    for (const std::optional<Stack>& st : s_.stacks)
      if (st) drop = std::max(drop, dy(st->drawn - 1));
    return std::max(s_.at.row_top + kNodeHeight + extra + 26, lowest + 14) + drop;
  }

  double next_rail() { return rail_base_ + kRailPitch * static_cast<double>(++rails_); }

  double client_bottom() const { return s_.at.row_top + kNodeHeight; }

  void caption(std::size_t j) {
    s_.figure.note(arrivals_text(net_), Anchor::Start, kCaptionX, centre_y(rect_[j]) - 10);
  }

  void arrival(std::size_t e, std::size_t j, bool first) {
    const figure::Rect& r = rect_[j];
    if (first && j == 0) {
      double m = centre_y(r);
      for (const Member& mem : s_.members(j)) {
        Points points{{kClientRight, m}, {r.x, m}};
        if (mem.k > 0) {
          double fx = s_.frame(j)->x - kClearance;
          points = {{kClientRight, m}, {fx, m}, {fx, m + dy(mem.k)}, {r.x, m + dy(mem.k)}};
        }
        add(Item::Edge{figure::EdgeRole::Arrival{mem.name}, std::move(points), std::nullopt, true,
                       figure::EdgeStyle::Flow});
      }
      caption(j);
      return;
    }
    double rail = next_rail();
    if (first) caption(j);
    double xv = r.x + kArrivalIn * r.w;
    for (const Member& mem : s_.members(j)) {
      Points q = port(j, mem.k, false, xv, lane(e, j));
      std::reverse(q.begin(), q.end());
      Points points{{kArrivalColumn, client_bottom()}, {kArrivalColumn, rail}, {q.front().x, rail}};
      points.insert(points.end(), q.begin(), q.end());
      add(Item::Edge{figure::EdgeRole::Arrival{mem.name}, std::move(points), std::nullopt, true,
                     figure::EdgeStyle::Flow});
    }
  }

  void exit(std::size_t e, std::size_t i, const std::optional<std::string>& label) {
    const figure::Rect& r = rect_[i];
    double rail = next_rail();
    auto back_to_client = [&](Points& points) {
      points.push_back({kExitColumn, rail});
      points.push_back({kExitColumn, client_bottom()});
    };
    if (i + 1 == net_.nodes.size()) {
      double x = s_.at.row_right;
      for (const figure::Rect& f : s_.frames) x = std::max(x, right(f));
      x += 14;
      for (const Member& mem : s_.members(i)) {
        double mk = centre_y(r) + dy(mem.k);
        Points points{{right(r), mk}, {x, mk}, {x, rail}};
        back_to_client(points);
        add(Item::Edge{figure::EdgeRole::Exit{mem.name}, std::move(points), std::nullopt, true,
                       figure::EdgeStyle::Flow});
      }
      if (label) s_.figure.note(*label, Anchor::End, x - 4, rail - 5);
      return;
    }
    double xu = r.x + kExitOut * r.w;
    for (const Member& mem : s_.members(i)) {
      Points points = port(i, mem.k, true, xu, lane(e, i));
      double last_x = points.back().x;
      points.push_back({last_x, rail});
      back_to_client(points);
      add(Item::Edge{figure::EdgeRole::Exit{mem.name}, std::move(points), std::nullopt, true,
                     figure::EdgeStyle::Flow});
    }
    if (label) s_.figure.note(*label, Anchor::Start, xu + 4, rail - 5);
  }

  void between(std::size_t k, const Edge& e) {
    std::size_t i = e.from.index, j = e.to.index;
    const figure::Rect &ri = rect_[i], &rj = rect_[j];
    std::vector<MemberPair> pairs = s_.pairs(i, j);
    auto draw = [&](auto&& points, figure::EdgeStyle style, bool reply) {
      for (const MemberPair& p : pairs) {
        figure::EdgeRole role = reply ? figure::EdgeRole{figure::EdgeRole::Reply{p.from.name, p.to.name}}
                                      : figure::EdgeRole{figure::EdgeRole::Flow{p.from.name, p.to.name}};
        add(Item::Edge{std::move(role), points(p.from.k, p.to.k), std::nullopt, true, style});
      }
    };
    auto rail_route_at = [&](double xu, double xv, double rail) {
      return [=, this](std::size_t ku, std::size_t kv) {
        return rail_route(k, i, ku, xu, j, kv, xv, rail);
      };
    };
    if (e.reply) {
      double rail = next_rail();
      draw(rail_route_at(ri.x + kReplyOut * ri.w, rj.x + kReplyIn * rj.w, rail), figure::EdgeStyle::Flow,
           true);
      return;
    }
    if (e.back) {
      double rail = next_rail();
      draw(rail_route_at(ri.x + kBackOut * ri.w, rj.x + kBackIn * rj.w, rail), figure::EdgeStyle::Back,
           false);
      if (e.label)
        s_.figure.note(*e.label, Anchor::Middle, (centre_x(ri) + centre_x(rj)) / 2, rail - 5);
      return;
    }
    if (j > i + 1) {
      double rail = next_rail(), xv = centre_x(rj);
      draw(rail_route_at(ri.x + kJumpOut * ri.w, xv, rail), figure::EdgeStyle::Flow, false);
      if (e.label) s_.figure.note(*e.label, Anchor::Middle, (centre_x(ri) + xv) / 2, rail - 5);
      return;
    }
    draw([&](std::size_t ku, std::size_t kv) { return link(i, ku, j, kv); }, figure::EdgeStyle::Flow,
         false);
    if (e.label)
      s_.figure.note(*e.label, Anchor::Start, right(s_.at.box[i]) + 6, centre_y(ri) - 8);
  }

  Sheet& s_;
  const Net& net_;
  const std::vector<figure::Rect>& rect_;
  double rail_base_ = 0;
  std::size_t rails_ = 0;
  std::vector<std::vector<std::size_t>> leaving_;  // per instance: edges by lane
};

}  // namespace

void route_crossing_flows(Sheet& sheet) { Router(sheet).crossing_flows(); }

void route_edges(Sheet& sheet) { Router(sheet).edges(); }

}  // namespace deployment
