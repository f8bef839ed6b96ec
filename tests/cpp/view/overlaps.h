// Where a drawing puts lines or marks over its own text, or one line over
// another, so that it can no longer be read: an edge segment through a text's
// box, a dot or an arrow head over a text's box, two text boxes over each
// other, and two edges along one stretch of line.
//
// A text's box is what the figure model estimates: as wide as its characters
// at its size's character width, as high as its size's line height, standing
// on its baseline and placed by its anchor. An arrow head is the largest one
// the SVG document draws (a flow's): a triangle 7.8 long and 7.8 wide whose
// tip lies 0.78 beyond the edge's last point. Touching is not overlapping:
// a line along a box's side, or ending on it, crosses nothing.
//
// Edges may share a stretch where they fan out of one point or into one
// point in the same style, as the members of a stack do: a line that splits
// (or joins) still says where each of its branches goes. Any other shared
// stretch is found: edges with different ends on one line, or a solid line
// painted over a dashed one.
//
// Used by the view suites and by the `draw` fuzz target, which includes this
// header by its path.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "figure_text.h"
#include "view/figure.h"

namespace overlaps {

// Lengths below this are taken as none, and points closer as one.
inline constexpr double kSlack = 1e-6;

inline constexpr double kHeadLength = 7.8;
inline constexpr double kHeadHalfWidth = 3.9;
inline constexpr double kHeadTip = 0.78;

struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

inline Box text_box(const figure::Item::Text& t) {
  const figure::TextSize& size = figure::text_size(t.size);
  double w = static_cast<double>(figure::characters(t.text)) * size.char_width;
  double x0 = t.at.x - (t.anchor == figure::Anchor::End      ? w
                        : t.anchor == figure::Anchor::Middle ? w / 2
                                                             : 0);
  return {x0, t.at.y - size.line_height, x0 + w, t.at.y};
}

using Polygon = std::vector<figure::Point>;

inline Polygon corners(const Box& b) { return {{b.x0, b.y0}, {b.x1, b.y0}, {b.x1, b.y1}, {b.x0, b.y1}}; }

// Whether two convex polygons (a segment being one of two points) share
// more than their boundaries: no side's normal separates them, even weakly.
inline bool meet(const Polygon& a, const Polygon& b) {
  auto span = [](const Polygon& p, double ax, double ay) {
    double lo = INFINITY, hi = -INFINITY;
    for (const figure::Point& q : p) {
      double t = q.x * ax + q.y * ay;
      lo = std::min(lo, t);
      hi = std::max(hi, t);
    }
    return std::pair{lo, hi};
  };
  for (const Polygon* p : {&a, &b})
    for (std::size_t i = 0; i < p->size(); ++i) {
      const figure::Point& u = (*p)[i];
      const figure::Point& v = (*p)[(i + 1) % p->size()];
      double ax = u.y - v.y, ay = v.x - u.x, len = std::hypot(ax, ay);
      if (!(len > kSlack)) continue;
      auto [a0, a1] = span(a, ax / len, ay / len);
      auto [b0, b1] = span(b, ax / len, ay / len);
      if (!(a0 < b1 - kSlack && b0 < a1 - kSlack)) return false;
    }
  return true;
}

inline bool has_area(const Box& b) { return b.x1 - b.x0 > kSlack && b.y1 - b.y0 > kSlack; }

// The arrow head at the end of a polyline: none when its last stretch has no
// length.
inline Polygon head(const std::vector<figure::Point>& points) {
  for (std::size_t i = points.size(); i >= 2; --i) {
    const figure::Point &a = points[i - 2], &b = points[i - 1];
    double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
    if (!(len > kSlack)) continue;
    dx /= len;
    dy /= len;
    const figure::Point& end = points.back();
    figure::Point tip{end.x + kHeadTip * dx, end.y + kHeadTip * dy};
    figure::Point base{tip.x - kHeadLength * dx, tip.y - kHeadLength * dy};
    return {tip, {base.x - kHeadHalfWidth * dy, base.y + kHeadHalfWidth * dx},
            {base.x + kHeadHalfWidth * dy, base.y - kHeadHalfWidth * dx}};
  }
  return {};
}

inline bool dot_covers(const figure::Item::Dot& d, const Box& b) {
  double cx = std::clamp(d.at.x, b.x0, b.x1), cy = std::clamp(d.at.y, b.y0, b.y1);
  return std::hypot(d.at.x - cx, d.at.y - cy) < d.r - kSlack && has_area(b);
}

// A polyline measured along its length: the stretches of positive length,
// each with where it starts along the line.
struct Stretch {
  figure::Point a, b;
  double from = 0;  // along the line
};

inline std::vector<Stretch> stretches(const std::vector<figure::Point>& points) {
  std::vector<Stretch> out;
  double along = 0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    double len = std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
    if (!(len > kSlack)) continue;
    out.push_back({points[i - 1], points[i], along});
    along += len;
  }
  return out;
}

inline double length(const Stretch& s) { return std::hypot(s.b.x - s.a.x, s.b.y - s.a.y); }

// How far two polylines run together from their first points: 0 unless they
// start at one point.
inline double together(const std::vector<Stretch>& a, const std::vector<Stretch>& b) {
  if (a.empty() || b.empty()) return 0;
  auto same = [](const figure::Point& p, const figure::Point& q) {
    return std::hypot(p.x - q.x, p.y - q.y) <= kSlack;
  };
  if (!same(a[0].a, b[0].a)) return 0;
  double run = 0;
  std::size_t i = 0, j = 0;
  double used_a = 0, used_b = 0;  // of the current stretches
  while (i < a.size() && j < b.size()) {
    double la = length(a[i]), lb = length(b[j]);
    double ux = (a[i].b.x - a[i].a.x) / la, uy = (a[i].b.y - a[i].a.y) / la;
    double vx = (b[j].b.x - b[j].a.x) / lb, vy = (b[j].b.y - b[j].a.y) / lb;
    if (std::hypot(ux - vx, uy - vy) > kSlack) break;
    double step = std::min(la - used_a, lb - used_b);
    run += step;
    used_a += step;
    used_b += step;
    if (la - used_a <= kSlack) ++i, used_a = 0;
    if (lb - used_b <= kSlack) ++j, used_b = 0;
  }
  return run;
}

inline std::vector<figure::Point> reversed(std::vector<figure::Point> points) {
  std::reverse(points.begin(), points.end());
  return points;
}

// Where two stretches lie on one line with an overlap of positive length:
// the overlap's ends along each of the two polylines.
struct Shared {
  double a0 = 0, a1 = 0, b0 = 0, b1 = 0;
};

inline std::optional<Shared> shared(const Stretch& a, const Stretch& b) {
  double la = length(a);
  double ux = (a.b.x - a.a.x) / la, uy = (a.b.y - a.a.y) / la;
  auto off_line = [&](const figure::Point& p) {
    return std::abs((p.x - a.a.x) * uy - (p.y - a.a.y) * ux) > kSlack;
  };
  if (off_line(b.a) || off_line(b.b)) return std::nullopt;
  auto at = [&](const figure::Point& p) { return (p.x - a.a.x) * ux + (p.y - a.a.y) * uy; };
  double tb0 = at(b.a), tb1 = at(b.b);
  double lo = std::max(0.0, std::min(tb0, tb1)), hi = std::min(la, std::max(tb0, tb1));
  if (!(hi - lo > kSlack)) return std::nullopt;
  // Along b: its start's place on a's line, and the direction it runs.
  double sign = tb1 >= tb0 ? 1 : -1;
  double b_lo = b.from + (lo - tb0) * sign, b_hi = b.from + (hi - tb0) * sign;
  return Shared{a.from + lo, a.from + hi, std::min(b_lo, b_hi), std::max(b_lo, b_hi)};
}

inline double total(const std::vector<Stretch>& s) { return s.empty() ? 0 : s.back().from + length(s.back()); }

inline std::string describe(const figure::Item::Edge& e) {
  return "edge " + std::string(figure::name(e.style)) + " " + figure_text::role(e.role);
}

inline std::string describe(const figure::Item::Text& t) {
  return "\"" + t.text + "\" (" + figure_text::n(t.at.x) + " " + figure_text::n(t.at.y) + ")";
}

// Whether two edges share a stretch of line other than by fanning out of,
// or into, one point in the same style.
inline bool share(const figure::Item::Edge& a, const figure::Item::Edge& b) {
  std::vector<Stretch> sa = stretches(a.points), sb = stretches(b.points);
  double out = 0, in = 0;
  if (a.style == b.style) {
    out = together(sa, sb);
    in = together(stretches(reversed(a.points)), stretches(reversed(b.points)));
  }
  double ta = total(sa), tb = total(sb);
  for (const Stretch& x : sa)
    for (const Stretch& y : sb) {
      std::optional<Shared> s = shared(x, y);
      if (!s) continue;
      bool fans_out = s->a1 <= out + kSlack && s->b1 <= out + kSlack;
      bool fans_in = ta - s->a0 <= in + kSlack && tb - s->b0 <= in + kSlack;
      if (!fans_out && !fans_in) return true;
    }
  return false;
}

enum class Kind : std::uint8_t { EdgeOverText, HeadOverText, DotOverText, TextOverText, EdgeAlongEdge };

struct Finding {
  Kind kind;
  std::string what;
};

// Every finding: edges over texts and arrow heads over texts, edge by edge;
// dots over texts; texts over texts; edges along edges; each in item order.
inline std::vector<Finding> findings(const figure::Figure& f) {
  using figure::Item;
  std::vector<const Item::Text*> texts;
  std::vector<Box> boxes;
  std::vector<const Item::Edge*> edges;
  std::vector<const Item::Dot*> dots;
  for (const Item& item : f.items) {
    if (const auto* t = std::get_if<Item::Text>(&item)) {
      texts.push_back(t);
      boxes.push_back(text_box(*t));
    }
    if (const auto* e = std::get_if<Item::Edge>(&item)) edges.push_back(e);
    if (const auto* d = std::get_if<Item::Dot>(&item)) dots.push_back(d);
  }
  std::vector<Finding> out;
  for (const Item::Edge* e : edges) {
    std::vector<Stretch> line = stretches(e->points);
    Polygon tip = e->arrow ? head(e->points) : Polygon{};
    for (std::size_t k = 0; k < texts.size(); ++k) {
      if (!has_area(boxes[k])) continue;
      Polygon box = corners(boxes[k]);
      if (std::any_of(line.begin(), line.end(), [&](const Stretch& s) { return meet({s.a, s.b}, box); }))
        out.push_back({Kind::EdgeOverText, describe(*e) + " crosses text " + describe(*texts[k])});
      if (!tip.empty() && meet(tip, box))
        out.push_back({Kind::HeadOverText, "arrow head of " + describe(*e) + " covers text " + describe(*texts[k])});
    }
  }
  for (const Item::Dot* d : dots)
    for (std::size_t k = 0; k < texts.size(); ++k)
      if (dot_covers(*d, boxes[k]))
        out.push_back({Kind::DotOverText, "dot (" + figure_text::n(d->at.x) + " " + figure_text::n(d->at.y) +
                                              ") covers text " + describe(*texts[k])});
  for (std::size_t i = 0; i < texts.size(); ++i)
    for (std::size_t j = i + 1; j < texts.size(); ++j)
      if (has_area(boxes[i]) && has_area(boxes[j]) && meet(corners(boxes[i]), corners(boxes[j])))
        out.push_back({Kind::TextOverText, "texts overlap: " + describe(*texts[i]) + " and " + describe(*texts[j])});
  for (std::size_t i = 0; i < edges.size(); ++i)
    for (std::size_t j = i + 1; j < edges.size(); ++j)
      if (share(*edges[i], *edges[j]))
        out.push_back({Kind::EdgeAlongEdge, describe(*edges[i]) + " and " + describe(*edges[j]) + " share a stretch"});
  return out;
}

// The findings, one per line; empty when there are none.
inline std::string find(const figure::Figure& f) {
  std::string out;
  for (const Finding& finding : findings(f)) out += finding.what + "\n";
  return out;
}

}  // namespace overlaps
