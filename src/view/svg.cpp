/*
 * Builds the SVG document by appending text to one string, which is the only state passed between
 * the functions. `render` writes the root, title, style block, arrow marker and background, then
 * visits the items in order, and overload resolution picks the `write` that suits each
 * alternative. Each `write` fills the templates below: lengths taken from the figure go through
 * `number`, its names and texts through `esc`, and a shape's look through `paint_of`, which looks
 * its role up in `kPaints`. The same table supplies the dark CSS rules, so a role's two schemes
 * stay side by side.
 */
#include "view/svg.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "base/format.h"
#include "base/panic.h"

namespace svg {

namespace {

using figure::Item;
using figure::number;
using figure::Point;
using figure::Shape;

struct Paint {
  std::string_view role;
  std::string_view light;  // attributes written into the element
  std::string_view dark;   // CSS declarations of the dark scheme
};

// The "bg" row must stay first, because `paint` refuses whatever role stands at index 0. The names
// of every `RectKind` and `EdgeStyle` are looked up here too, so a new enumerator needs a row or
// rendering it throws.
constexpr Paint kPaints[] = {
    {"bg", R"(fill="#ffffff")", "fill:#14171a"},
    {"solid", R"(fill="#eef2f5" stroke="#4b5563" stroke-width="1.1")", "fill:#232a31;stroke:#b6bfcc"},
    {"cached", R"(fill="#e6e2da" stroke="none")", "fill:#33302a"},
    {"instance", R"(fill="#f5f7f9" stroke="#4b5563" stroke-width="1.2")", "fill:#1a1f24;stroke:#b6bfcc"},
    {"frame", R"(fill="none" stroke="#4b5563" stroke-width="1.1")", "stroke:#b6bfcc"},
    {"server", R"(fill="none" stroke="#4b5563" stroke-width="1.4")", "stroke:#b6bfcc"},
    {"enclosure", R"(fill="none" stroke="#6b7280" stroke-width="1" stroke-dasharray="6 4")", "stroke:#9aa4b2"},
    {"station", R"(fill="#d8e6e4" stroke="#4b5563" stroke-width="1.3")", "fill:#26403d;stroke:#b6bfcc"},
    {"cell", R"(fill="#ffffff" stroke="#4b5563" stroke-width=".8")", "fill:#14171a;stroke:#b6bfcc"},
    {"rail", R"(fill="none" stroke="#4b5563" stroke-width="1")", "stroke:#b6bfcc"},
    {"flow", R"(fill="none" stroke="#4b5563" stroke-width="1.3")", "stroke:#b6bfcc"},
    {"back", R"(fill="none" stroke="#4b5563" stroke-width="1.1" stroke-dasharray="4 3")", "stroke:#b6bfcc"},
    {"poster", R"(fill="#4b5563" stroke="none")", "fill:#b6bfcc"},
    {"relation", R"(fill="none" stroke="#6b7280" stroke-width="1" stroke-dasharray="2 3")", "stroke:#9aa4b2"},
};

// Both inks are written as fill attributes, which any CSS rule outranks; that is how the `text`
// and `text.dim` rules of the style block recolour them in the dark scheme.
constexpr std::string_view kInk = "#1d2021";
constexpr std::string_view kDimInk = "#6b7280";
constexpr std::string_view kClient = "#client";

constexpr std::string_view kRoot =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="{}" height="{}" viewBox="0 0 {} {}" role="img">)";
constexpr std::string_view kTitle = "<title>{}</title>";
// Appended as it stands, not through `base::fmt`, so its CSS braces are plain text. It leaves the
// media block open for the rows, and `kStyleTail` closes it.
constexpr std::string_view kStyleHead =
    "<style>\n"
    R"(  text { font-family: ui-monospace, "SF Mono", Menlo, Consolas, monospace; })"
    "\n"
    "  @media (prefers-color-scheme: dark) {\n"
    "    text { fill: #e8e6e3; } text.dim { fill: #9aa4b2; }\n";
constexpr std::string_view kStyleRow = "    .{} { {} }\n";
constexpr std::string_view kStyleTail = "  }\n</style>\n";
// `context-stroke` gives the head the colour of the edge it ends, in either scheme. Marker size
// counts in stroke widths by default, so on a 1.3 wide flow the head is 6 × 1.3 = 7.8 units long.
constexpr std::string_view kDefs =
    R"(<defs><marker id="a" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="6" markerHeight="6" orient="auto-start-reverse"><path d="M0 0 L10 5 L0 10 z" fill="context-stroke"/></marker></defs>)";
constexpr std::string_view kBackground = R"(<rect {} x="0" y="0" width="{}" height="{}"/>)";
constexpr std::string_view kEnd = "</svg>";

constexpr std::string_view kRect = R"(<rect {}{} x="{}" y="{}" width="{}" height="{}" rx="{}"/>)";
constexpr std::string_view kServerData = R"( data-role="server")";
// The last slot takes the result of `copy_tag`, which brings its own leading space or is empty.
constexpr std::string_view kNodesData = R"( data-role="{}" data-nodes="{}"{})";
constexpr std::string_view kCopyData = R"( data-copy="{}" data-poster="{}")";

constexpr std::string_view kStagedNode = R"(<g data-node="{}" data-stage="{}">)";
constexpr std::string_view kNode = R"(<g data-node="{}"{}>)";
constexpr std::string_view kCircle = R"(<circle {} cx="{}" cy="{}" r="{}"/>)";
constexpr std::string_view kDelayBox = R"(<rect {} x="{}" y="{}" width="{}" height="{}" rx="8"/>)";
constexpr std::string_view kGlyph = R"(<path {} d="M {}"/>)";
constexpr std::string_view kGlyphDot = R"(<circle {} cx="{}" cy="{}" r="4"/>)";
constexpr std::string_view kEngineBox = R"(<rect {} x="{}" y="{}" width="{}" height="{}" rx="3"/>)";
constexpr std::string_view kPlainRect = R"(<rect {} x="{}" y="{}" width="{}" height="{}"/>)";
constexpr std::string_view kBudget = R"(<rect {} data-role="budget" x="{}" y="{}" width="{}" height="{}"/>)";
constexpr std::string_view kDiamond = R"(<polygon {} points="{},{} {},{} {},{} {},{}"/>)";
constexpr std::string_view kClientBox = R"(<rect {} x="{}" y="{}" width="{}" height="{}" rx="12"/>)";
constexpr std::string_view kPolygon = R"(<polygon {} points="{}"/>)";
constexpr std::string_view kNodeText =
    R"(<text x="{}" y="{}" text-anchor="middle" font-size="10" fill="{}">{}</text>)";
constexpr std::string_view kGroupEnd = "</g>";

constexpr std::string_view kQueue = R"(<g data-pool="{}" data-role="queue">)";
constexpr std::string_view kRails = R"(<path {} d="M{} {} L{} {} M{} {} L{} {}"/>)";
constexpr std::string_view kDrum = R"(<g data-pool="{}" data-role="drum">)";
constexpr std::string_view kDrumBody = R"(<path {} d="M {} {} L {} {} A {} {} 0 0 0 {} {} L {} {} Z"/>)";
constexpr std::string_view kDrumLid = R"(<ellipse {} cx="{}" cy="{}" rx="{}" ry="{}"/>)";

constexpr std::string_view kEdge = R"(<path {}{}{} d="{}"{}/>)";
constexpr std::string_view kEdgeEnds = R"( data-role="{}" data-from="{}" data-to="{}")";
// The raw string needs the delimiter `x`, because the text itself contains `)"`, which would end a
// plain raw string early.
constexpr std::string_view kArrowHead = R"x( marker-end="url(#a)")x";

constexpr std::string_view kText = R"(<text x="{}" y="{}" text-anchor="{}" font-size="{}" fill="{}"{}>{}</text>)";
constexpr std::string_view kDimClass = R"( class="dim")";

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// P(role) for every role of the table, the background's included.
std::string paint_of(std::string_view role) {
  // The result holds the class and the light attributes together. Presentation attributes rank
  // below CSS, so the dark rule for the class replaces them without the element changing.
  for (const Paint& p : kPaints)
    if (p.role == role) return base::fmt(R"(class="{}" {})", p.role, p.light);
  throw base::InternalError("a known paint role");
}

// One line of output.
template <class... A>
void line(std::string& out, std::string_view tmpl, const A&... args) {
  out += base::fmt(tmpl, args...);
  out.push_back('\n');
}

// The role attribute of a node that names no stage.
std::string_view node_role(Shape shape) {
  // Each value starts with a space because it is put straight after the closing quote of
  // `data-node`. Shapes without a role give an empty string, which leaves the tag well formed.
  switch (shape) {
    case Shape::Delay: return R"( data-role="tick")";
    case Shape::Decision: return R"( data-role="decision")";
    case Shape::Client: return R"( data-role="client")";
    case Shape::Gateway: return R"( data-role="gateway")";
    default: return "";
  }
}

// How far below the centre a node's text sits.
double text_drop(Shape shape) {
  // These are baseline offsets, with y growing downwards. The delay's text goes below its curve or
  // dots, the engine's is lifted clear of its bar, and 3.5 roughly centres text of size 10.
  switch (shape) {
    case Shape::Delay: return 18;
    case Shape::Engine: return -4;
    default: return 3.5;
  }
}

void write(std::string& out, const Item::Rect& it) {
  std::string data;
  // A server frame is tested first, so it gets its fixed role even if it has names. Other
  // rectangles without names get no data attributes, and their `copy` is then not written.
  if (it.kind == figure::RectKind::Server) {
    data = kServerData;
  } else if (!it.names.empty()) {
    std::string_view role;
    if (it.kind == figure::RectKind::Rail)
      role = "bracket";
    else if (it.kind == figure::RectKind::Instance)
      role = "instance";
    else
      base::unreachable("only a bracket or a panel names nodes");
    std::string names;
    for (const std::string& name : it.names) {
      if (!names.empty()) names.push_back(' ');
      names += name;
    }
    data = base::fmt(kNodesData, role, esc(names), copy_tag(it.copy));
  }
  const figure::Rect& r = it.rect;
  // The paint follows the kind's own name, not the data role: a `Rail` is painted as "rail" though
  // its `data-role` says "bracket".
  line(out, kRect, paint_of(figure::name(it.kind)), data, number(r.x), number(r.y), number(r.w),
       number(r.h), number(it.radius));
}

void write(std::string& out, const Item::Node& it) {
  const auto [x, y, w, h] = it.rect;
  // `r` is half the shorter side, so circles and diamonds stay regular and centred in a rectangle
  // that is not square: 80 by 40 gives r = 20.
  double cx = x + w * 0.5, cy = y + h * 0.5, r = 0.5 * std::min(w, h);
  // A stage takes the place of the role: a node that has one is written with `data-stage` and no
  // `data-role`.
  if (it.stage)
    line(out, kStagedNode, esc(it.name), esc(*it.stage));
  else
    line(out, kNode, esc(it.name), node_role(it.shape));
  std::string station = paint_of("station");
  switch (it.shape) {
    case Shape::Fifo:
    case Shape::Ps: line(out, kCircle, station, number(cx), number(cy), number(r)); break;
    case Shape::Delay: {
      line(out, kDelayBox, station, number(x), number(y), number(w), number(h));
      if (auto points = figure::density(it.text, it.rect)) {
        std::string d;
        // `kGlyph` already supplies the leading "M ", so only the separators are added here: two
        // points give "M 0 5 L 10 5".
        for (const Point& p : *points) {
          if (!d.empty()) d += " L ";
          d += number(p.x);
          d.push_back(' ');
          d += number(p.y);
        }
        line(out, kGlyph, paint_of("rail"), d);
      } else {
        std::string cell = paint_of("cell");
        // Without a known distribution, five dots stand at sixths of the width: for w = 60 they
        // lie at x + 10, 20, 30, 40 and 50.
        for (int k = 1; k <= 5; ++k) line(out, kGlyphDot, cell, number(x + w * k / 6), number(cy));
      }
      break;
    }
    case Shape::Engine:
      line(out, kEngineBox, station, number(x), number(y), number(w), number(h));
      // The bar is inset by 8 on both sides and ends 7 above the bottom edge. It needs w > 16 to
      // have a positive width.
      line(out, kPlainRect, paint_of("cell"), number(x + 8), number(y + h - 13), number(w - 16), number(6));
      // The filled part is drawn over the bar and is a fixed 62 percent of it, not a figure taken
      // from the item: w = 66 gives a bar of 50 and a fill of 31.
      line(out, kBudget, paint_of("solid"), number(x + 8), number(y + h - 13), number((w - 16) * 0.62),
           number(6));
      break;
    case Shape::Decision:
      line(out, kDiamond, station, number(cx), number(cy - r), number(cx + r), number(cy), number(cx),
           number(cy + r), number(cx - r), number(cy));
      break;
    case Shape::Client: line(out, kClientBox, station, number(x), number(y), number(w), number(h)); break;
    case Shape::Gateway: {
      // A hexagon, clockwise from the top left, whose slanted ends are h / 3 deep. With w = 60 and
      // h = 30 the top edge runs from x + 10 to x + 50; it needs w > 2h / 3 to keep any length.
      const Point corners[] = {{x + h / 3, y},         {x + w - h / 3, y}, {x + w, y + h / 2},
                               {x + w - h / 3, y + h}, {x + h / 3, y + h}, {x, y + h / 2}};
      std::string points;
      for (const Point& p : corners) {
        if (!points.empty()) points.push_back(' ');
        points += number(p.x);
        points.push_back(',');
        points += number(p.y);
      }
      line(out, kPolygon, station, points);
      break;
    }
  }
  // Written after the shape, since later SVG elements paint over earlier ones.
  if (!it.text.empty())
    line(out, kNodeText, number(cx), number(cy + text_drop(it.shape)), kInk, esc(it.text));
  line(out, kGroupEnd);
}

void write(std::string& out, const Item::Queue& it) {
  const auto [x, y, w, h] = it.rect;
  line(out, kQueue, esc(it.pool));
  line(out, kRails, paint_of("rail"), number(x), number(y), number(x + w), number(y), number(x),
       number(y + h), number(x + w), number(y + h));
  if (it.cells != 0) {
    // The extra half step leaves room at the ends. For w = 45 and 4 cells the step is 10, the
    // cells are 7 wide and start at x + 2.5, 12.5, 22.5 and 32.5.
    double step = w / (static_cast<double>(it.cells) + 0.5);
    // The cell width is rounded as the number format rounds before it is
    // used, so every cell is written equally wide.
    double c = std::round(step * 0.7 * 100) / 100;
    std::string cell = paint_of("cell");
    for (std::size_t i = 0; i < it.cells; ++i)
      line(out, kPlainRect, cell, number(x + step * (static_cast<double>(i) + 0.25)), number(y + 2),
           number(c), number(h - 4));
  }
  line(out, kGroupEnd);
}

void write(std::string& out, const Item::Drum& it) {
  const auto [x, y, w, h] = it.rect;
  // The height of the ellipse's half is capped at 4: h = 10 gives 2, while h = 30 would give 6 and
  // gets 4.
  double ry = std::min(h / 5, 4.0);
  std::string cell = paint_of("cell");
  line(out, kDrum, esc(it.pool));
  // Goes down the left side, along an arc to the right and up again. Sweep flag 0 makes that arc
  // bulge downwards, so it reaches y + h.
  line(out, kDrumBody, cell, number(x), number(y + ry), number(x), number(y + h - ry), number(w / 2),
       number(ry), number(x + w), number(y + h - ry), number(x + w), number(y + ry));
  // The lid must follow the body, because its fill hides the straight line that closes the body's
  // path at y + ry.
  line(out, kDrumLid, cell, number(x + w / 2), number(y + ry), number(w / 2), number(ry));
  line(out, kGroupEnd);
}

void write(std::string& out, const Item::Edge& it) {
  std::string d;
  for (const Point& p : it.points) {
    d += d.empty() ? "M" : " L";
    d += number(p.x);
    d.push_back(' ');
    d += number(p.y);
  }
  std::string ends;
  if (it.role) {
    // `std::visit` needs one return type, and every branch gives the string of `base::fmt`. The
    // last branch takes whatever is left, now only `Reply`, so a new alternative needs a branch of
    // its own before it.
    ends = std::visit(
        [](const auto& role) {
          using R = std::decay_t<decltype(role)>;
          if constexpr (std::is_same_v<R, figure::EdgeRole::Arrival>)
            return base::fmt(kEdgeEnds, "arrival", kClient, esc(role.to));
          else if constexpr (std::is_same_v<R, figure::EdgeRole::Exit>)
            return base::fmt(kEdgeEnds, "exit", esc(role.from), kClient);
          else if constexpr (std::is_same_v<R, figure::EdgeRole::Flow>)
            return base::fmt(kEdgeEnds, "flow", esc(role.from), esc(role.to));
          else
            return base::fmt(kEdgeEnds, "reply", esc(role.from), esc(role.to));
        },
        static_cast<const figure::EdgeRole::Base&>(*it.role));
  }
  line(out, kEdge, paint_of(figure::name(it.style)), ends, copy_tag(it.copy), d,
       it.arrow ? kArrowHead : "");
}

void write(std::string& out, const Item::Dot& it) {
  line(out, kCircle, paint_of("poster"), number(it.at.x), number(it.at.y), number(it.r));
}

void write(std::string& out, const Item::Text& it) {
  // A dim text gets both the dim ink and the class: the ink serves the light scheme, the class the
  // dark one.
  line(out, kText, number(it.at.x), number(it.at.y), figure::name(it.anchor),
       figure::text_size(it.size).svg_font_size, it.dim ? kDimInk : kInk, it.dim ? kDimClass : "",
       esc(it.text));
}

}  // namespace

// Apostrophes can stay because the templates put every attribute value in double quotes. A
// `continue` inside the switch moves on to the next byte of the text.
std::string esc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where `char` is signed, the bytes of non-ASCII characters would be negative and pass for
    // control characters below 0x20; the cast prevents that.
    auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&quot;"; continue;
      case '\t':
      case '\n':
      case '\r': out.push_back(text[i]); continue;
      default: break;
    }
    // Near the end `substr` returns fewer than three bytes, which then match neither sequence.
    std::string_view three = text.substr(i, 3);
    if (c < 0x20) {
      out += kReplacement;
    } else if (three == "\xEF\xBF\xBE" || three == "\xEF\xBF\xBF") {  // U+FFFE, U+FFFF
      out += kReplacement;
      // Skips the other two bytes of the sequence, the loop's own step having taken the first.
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string paint(std::string_view role) {
  if (role == kPaints[0].role) throw base::InternalError("a known paint role");
  return paint_of(role);
}

std::string copy_tag(const std::optional<figure::CopyTag>& copy) {
  if (!copy) return "";
  return base::fmt(kCopyData, copy->pull ? "pull" : "push", esc(copy->poster));
}

std::string render(const figure::Figure& figure) {
  std::string out;
  // The same strings serve as size and view box, so one drawing unit is one SVG user unit, and the
  // background covers exactly that area.
  std::string w = number(figure.width), h = number(figure.height);
  line(out, kRoot, w, h, w, h);
  if (!figure.title.empty()) line(out, kTitle, esc(figure.title));
  out += kStyleHead;
  for (const Paint& p : kPaints) out += base::fmt(kStyleRow, p.role, p.dark);
  out += kStyleTail;
  line(out, kDefs);
  line(out, kBackground, paint_of("bg"), w, h);
  // The cast hands `std::visit` the plain variant that `Item` derives from. Figure order is kept,
  // so later items cover earlier ones.
  for (const Item& item : figure.items)
    std::visit([&](const auto& it) { write(out, it); }, static_cast<const Item::Base&>(item));
  line(out, kEnd);
  return out;
}

}  // namespace svg
