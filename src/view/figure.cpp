/*
 * Measures and sizes a figure, writes its numbers as text and traces small density curves. Items
 * are appended to the figure's list, and fit then derives width and height from them, so it has to
 * run again after later additions. Text widths are estimates, a character count times a width per
 * size, as no font is consulted. The density function stands apart from the figure: it only turns
 * a text and a rectangle into points.
 */
#include "view/figure.h"

#include <array>
#include <cmath>
#include <span>
#include <utility>

#include "base/num.h"
#include "base/panic.h"

namespace figure {

namespace {

// The order must follow the enumerators, since name_in uses their values as positions. A name
// inserted in the middle would shift all those after it.
constexpr std::array<std::string_view, 7> kRectKindNames = {
    "solid", "cached", "enclosure", "rail", "instance", "frame", "server"};
constexpr std::array<std::string_view, 3> kEdgeStyleNames = {"flow", "back", "relation"};
constexpr std::array<std::string_view, 3> kAnchorNames = {"start", "middle", "end"};

constexpr std::array<TextSize, 3> kTextSizes = {{
    {7.8, 13, 13, "\\small"},
    {6.0, 10, 10, "\\footnotesize"},
    {4.8, 8, 8, "\\scriptsize"},
}};

template <std::size_t N, class E>
std::string_view name_in(const std::array<std::string_view, N>& names, E e) {
  // A negative value turns into a huge index in this cast, so the single upper check catches it
  // too.
  auto i = static_cast<std::size_t>(e);
  if (i >= N) base::unreachable("an enumeration value outside its names");
  return names[i];
}

}  // namespace

std::string_view name(RectKind kind) { return name_in(kRectKindNames, kind); }
std::string_view name(EdgeStyle style) { return name_in(kEdgeStyleNames, style); }
std::string_view name(Anchor anchor) { return name_in(kAnchorNames, anchor); }

const TextSize& text_size(std::uint8_t size) {
  if (size >= kTextSizes.size()) base::unreachable("a text size of 0, 1 or 2");
  return kTextSizes[size];
}

std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: "é" is C3 A9, of
  // which only C3 counts.
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string number(double v) {
  // Infinities and NaN cannot be rounded, so they are written before the arithmetic.
  if (!std::isfinite(v)) return base::show_number(v);
  // Two decimals are kept: 3.14159 becomes 314.159, then 314, then 3.14.
  double r = std::round(v * 100) / 100;
  // Values so large that v × 100 overflows are whole already: nothing to round.
  if (!std::isfinite(r)) r = v;
  if (r == 0) r = 0;  // a negative zero is written "0"
  return base::plain_decimal(base::shortest_digits(r));
}

void Figure::note(std::string text, Anchor anchor, double x, double y) {
  items.push_back(Item::Text{std::move(text), {x, y}, true, anchor, 2});
}

void Figure::text(std::string text, Anchor anchor, std::uint8_t size, double x, double y) {
  items.push_back(Item::Text{std::move(text), {x, y}, false, anchor, size});
}

void Figure::fit(double margin) {
  Point extent;
  // A comparison with NaN is false, so a coordinate that is no number leaves
  // the extent as it is.
  auto widen = [&](double x, double y) {
    if (x > extent.x) extent.x = x;
    if (y > extent.y) extent.y = y;
  };
  auto far_corner = [&](const Rect& r) { widen(r.x + r.w, r.y + r.h); };
  for (const Item& item : items) {
    if (auto* it = std::get_if<Item::Rect>(&item)) {
      far_corner(it->rect);
    } else if (auto* it = std::get_if<Item::Node>(&item)) {
      far_corner(it->rect);
    } else if (auto* it = std::get_if<Item::Queue>(&item)) {
      far_corner(it->rect);
    } else if (auto* it = std::get_if<Item::Drum>(&item)) {
      far_corner(it->rect);
    } else if (auto* it = std::get_if<Item::Edge>(&item)) {
      for (const Point& p : it->points) widen(p.x, p.y);
    } else if (auto* it = std::get_if<Item::Dot>(&item)) {
      widen(it->at.x + it->r, it->at.y + it->r);
    } else if (auto* it = std::get_if<Item::Text>(&item)) {
      const TextSize& size = text_size(it->size);
      // A text 60 wide at x = 100 reaches 160 when anchored at its start, 130 at its middle and
      // 100 at its end.
      double width = static_cast<double>(characters(it->text)) * size.char_width;
      double right = it->anchor == Anchor::Start    ? it->at.x + width
                     : it->anchor == Anchor::Middle ? it->at.x + width * 0.5
                                                    : it->at.x;
      widen(right, it->at.y + size.line_height);
    }
  }
  // The margin is added at the right and bottom only. Nothing is moved, so space at the left and
  // top must already be in the coordinates.
  width = margin + extent.x;
  height = margin + extent.y;
}

namespace {

// A point of a glyph: a fraction of the frame's width and a height level,
// 0 at the base and 1 at the top.
struct Step {
  double along;
  double level;
};

// Points that share a position along the width make the vertical strokes; the spike goes up and
// down at 0.5.
constexpr Step kSpike[] = {{0, 0}, {0.5, 0}, {0.5, 1}, {0.5, 0}, {1, 0}};
constexpr Step kBox[] = {{0, 0}, {0.2, 0}, {0.2, 0.7}, {0.8, 0.7}, {0.8, 0}, {1, 0}};

struct Steps {
  std::string_view name;
  std::span<const Step> steps;
};

constexpr Steps kStepGlyphs[] = {{"det", kSpike}, {"uniform", kBox}};

// The peak of (7t)² e^(-7t), at t = 2/7, is 4 e^(-2): dividing by it brings
// the curve's peak to level 1.
constexpr double kErlangPeak = 0.5413411329464508;

struct Curve {
  std::string_view name;
  double (*level)(double t);
};

// Each curve maps t from 0 to 1 onto a level. The weights of "h2" add up to 1, so it starts at
// level 1 as "exp" does, while "erlang" starts at 0.
constexpr Curve kCurves[] = {
    {"exp", [](double t) { return std::exp(-3.5 * t); }},
    {"h2", [](double t) { return 0.75 * std::exp(-9 * t) + 0.25 * std::exp(-1.8 * t); }},
    {"erlang", [](double t) { return (7 * t) * (7 * t) * std::exp(-7 * t) / kErlangPeak; }},
};

constexpr int kCurveSamples = 25;

}  // namespace

std::optional<std::vector<Point>> density(std::string_view text, const Rect& rect) {
  std::string_view name;
  if (text.starts_with('~')) {
    name = text.substr(1);
    // "~exp(2)" gives "exp". Without a parenthesis, find returns npos and the whole rest is the
    // name.
    name = name.substr(0, name.find('('));
  } else if (base::read_number(text)) {
    name = "det";
  } else {
    return std::nullopt;
  }
  // The glyph keeps 16 units clear on each side and lies between 0.16 and 0.6 of the height: a 100
  // by 50 rectangle at the origin gives x from 16 to 84 and y from 8 to 30.
  double x0 = rect.x + 16, x1 = rect.x + rect.w - 16, s = x1 - x0;
  double top = rect.y + 0.16 * rect.h, base = rect.y + 0.6 * rect.h;
  auto at = [&](double along, double level) {
    // The level is subtracted because y grows downwards, so level 1 lands on `top`.
    return Point{x0 + along * s, base - level * (base - top)};
  };
  std::vector<Point> points;
  for (const Steps& glyph : kStepGlyphs) {
    if (glyph.name != name) continue;
    for (Step step : glyph.steps) points.push_back(at(step.along, step.level));
    return points;
  }
  for (const Curve& curve : kCurves) {
    if (curve.name != name) continue;
    for (int j = 0; j < kCurveSamples; ++j) {
      // Dividing by one less than the sample count makes the last t exactly 1, so the curve spans
      // the full width.
      double t = j / static_cast<double>(kCurveSamples - 1);
      points.push_back(at(t, curve.level(t)));
    }
    return points;
  }
  // A distribution without a glyph yields nothing, just like a text that is neither a number nor
  // starts with "~".
  return std::nullopt;
}

}  // namespace figure
