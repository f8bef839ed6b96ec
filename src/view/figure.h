// The figure: a device-independent drawing that the deployment view hands to
// a renderer. Items lie on a canvas whose origin is the top-left corner, x to
// the right and y downwards, in drawing units (one SVG user unit, one TikZ
// point). Also here: what both renderers share, the text metrics and the
// number format of coordinates, and the distribution glyph of delay nodes.
//
// A tagged union is a struct derived from `std::variant` whose alternatives
// are reached by their names (`Item::Node`, `EdgeRole::Flow`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace figure {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// (x, y) is the top-left corner.
struct Rect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool operator==(const Rect&) const = default;
};

enum class RectKind : std::uint8_t { Solid, Cached, Enclosure, Rail, Instance, Frame, Server };
// The values of the deployment net's node kinds, which the layout copies.
enum class Shape : std::uint8_t { Fifo, Ps, Delay, Engine, Decision, Client, Gateway };
enum class EdgeStyle : std::uint8_t { Flow, Back, Relation };
enum class Anchor : std::uint8_t { Start, Middle, End };

// Lower-case names, which the renderers use as class names and attribute
// values ("solid", "flow", "middle").
std::string_view name(RectKind kind);
std::string_view name(EdgeStyle style);
std::string_view name(Anchor anchor);

// The KV copy of a flow: the node that posts it, and whether the receiving
// side pulls it (else the poster pushes it).
struct CopyTag {
  std::string poster;
  bool pull = false;
  bool operator==(const CopyTag&) const = default;
};

// Which nodes an edge joins, by node name; the client is implied.
namespace edge_role {
struct Arrival {
  std::string to;
  bool operator==(const Arrival&) const = default;
};
struct Exit {
  std::string from;
  bool operator==(const Exit&) const = default;
};
struct Flow {
  std::string from;
  std::string to;
  bool operator==(const Flow&) const = default;
};
struct Reply {
  std::string from;
  std::string to;
  bool operator==(const Reply&) const = default;
};
}  // namespace edge_role

struct EdgeRole : std::variant<edge_role::Arrival, edge_role::Exit, edge_role::Flow, edge_role::Reply> {
  using Base = std::variant<edge_role::Arrival, edge_role::Exit, edge_role::Flow, edge_role::Reply>;
  using Arrival = edge_role::Arrival;
  using Exit = edge_role::Exit;
  using Flow = edge_role::Flow;
  using Reply = edge_role::Reply;
  using Base::Base;
  bool operator==(const EdgeRole&) const = default;
};

namespace item {
// A rectangle with rounded corners. Only `Rail` and `Instance` rectangles
// name the nodes they enclose; `copy` is the KV copy a `Rail` frames.
struct Rect {
  std::vector<std::string> names;
  std::optional<CopyTag> copy;
  figure::Rect rect;
  double radius = 0;
  RectKind kind = RectKind::Solid;
  bool operator==(const Rect&) const = default;
};
// A node glyph inside `rect` with `text` written in it; `name` identifies the
// node, `stage` names its stage.
struct Node {
  std::string text;
  std::string name;
  std::optional<std::string> stage;
  figure::Rect rect;
  Shape shape = Shape::Fifo;
  bool operator==(const Node&) const = default;
};
// A pool's waiting queue: two horizontal rails with `cells` cells between.
struct Queue {
  std::string pool;
  figure::Rect rect;
  std::size_t cells = 0;
  bool operator==(const Queue&) const = default;
};
// A pool's drum (cylinder).
struct Drum {
  std::string pool;
  figure::Rect rect;
  bool operator==(const Drum&) const = default;
};
// A polyline through `points`; with `arrow`, a head at the last point.
struct Edge {
  std::optional<EdgeRole> role;
  std::vector<Point> points;
  std::optional<CopyTag> copy;
  bool arrow = false;
  EdgeStyle style = EdgeStyle::Flow;
  bool operator==(const Edge&) const = default;
};
// A filled dot, the mark of a copy's poster.
struct Dot {
  Point at;
  double r = 0;
  bool operator==(const Dot&) const = default;
};
// One line of text whose baseline starts, is centred or ends at `at`; `dim`
// texts (notes) take the dim colour; `size` is 0, 1 or 2 (see TextSize).
struct Text {
  std::string text;
  Point at;
  bool dim = false;
  Anchor anchor = Anchor::Start;
  std::uint8_t size = 0;
  bool operator==(const Text&) const = default;
};
}  // namespace item

struct Item : std::variant<item::Rect, item::Node, item::Queue, item::Drum, item::Edge, item::Dot,
                           item::Text> {
  using Base = std::variant<item::Rect, item::Node, item::Queue, item::Drum, item::Edge, item::Dot,
                            item::Text>;
  using Rect = item::Rect;
  using Node = item::Node;
  using Queue = item::Queue;
  using Drum = item::Drum;
  using Edge = item::Edge;
  using Dot = item::Dot;
  using Text = item::Text;
  using Base::Base;
  bool operator==(const Item&) const = default;
};

struct Figure {
  std::string title;        // written by the SVG renderer when not empty
  std::vector<Item> items;  // in drawing order: later items over earlier ones
  double width = 0;         // set by fit
  double height = 0;        // set by fit

  // Appends a note: a dim text of size 2.
  void note(std::string text, Anchor anchor, double x, double y);
  // Appends a text that is not dim.
  void text(std::string text, Anchor anchor, std::uint8_t size, double x, double y);
  // Sets width and height to the margin plus the far extent of the items,
  // never less than the margin: items left of or above the origin shift
  // nothing, and NaN coordinates are ignored.
  void fit(double margin);

  bool operator==(const Figure&) const = default;
};

// One row of the text sizes. Widths are estimated, not measured: characters
// times the width of one character.
struct TextSize {
  double char_width;
  double line_height;
  int svg_font_size;
  std::string_view tikz_command;
};

// The row of a text size; a size beyond 2 is a programmer error.
const TextSize& text_size(std::uint8_t size);

// The characters (Unicode scalar values) of UTF-8 text.
std::size_t characters(std::string_view text);

// The drawing number format of every coordinate and length the renderers
// write: rounded to two decimals on the double v × 100, halves away from
// zero, a whole value without a decimal point, a negative zero as "0", never
// an exponent; "NaN", "inf" and "-inf" for values that are not finite.
std::string number(double v);

// The distribution glyph of a delay node: the curve, inside `rect`, of the
// distribution its text names ("~exp(0.5)", "~uniform", or a plain number
// for a deterministic delay); none when the text names no known one.
std::optional<std::vector<Point>> density(std::string_view text, const Rect& rect);

}  // namespace figure
