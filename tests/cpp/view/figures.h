// Figures shared by the renderer suites, and the golden texts written for
// them by hand in tests/data/view/.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "view/figure.h"

namespace figures {

using figure::Anchor;
using figure::EdgeRole;
using figure::EdgeStyle;
using figure::Item;
using figure::RectKind;
using figure::Shape;

inline std::string golden(const std::string& name) {
  std::ifstream in(std::string(RAZAVA_TEST_DATA) + "/view/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// No items, fitted with the layout's margin.
inline figure::Figure empty() {
  figure::Figure f;
  f.fit(28);
  return f;
}

// One item of every variant: every node shape (a delay with a glyph and one
// without, with and without a stage), every rectangle kind at radius 0 and
// 12, queues of 0 and 3 cells, drums 26 and 10 high, edges of every role and
// style, with and without arrow, with one point and with none, a dot, and
// texts of the three sizes and anchors, dim and plain.
inline figure::Figure all_items() {
  figure::Figure f;
  f.title = "a<b & c";
  auto add = [&](Item item) { f.items.push_back(std::move(item)); };
  add(Item::Rect{{"x"}, {}, {10, 10, 680, 380}, 12, RectKind::Server});
  add(Item::Rect{{}, {}, {20, 20, 300, 160}, 0, RectKind::Enclosure});
  add(Item::Rect{{"a", "b"}, {}, {30, 30, 280, 140}, 12, RectKind::Instance});
  add(Item::Rect{{"a", "b"}, figure::CopyTag{"a", true}, {40, 150, 200, 10}, 0, RectKind::Rail});
  add(Item::Rect{{}, {}, {340, 20, 100, 40}, 12, RectKind::Solid});
  add(Item::Rect{{}, {}, {340, 70, 100, 40}, 0, RectKind::Cached});
  add(Item::Rect{{}, {}, {460, 20, 120, 90}, 12, RectKind::Frame});
  add(Item::Node{"q", "a", "s1", {40, 40, 40, 40}, Shape::Fifo});
  add(Item::Node{"ps", "b", {}, {100, 40, 40, 40}, Shape::Ps});
  add(Item::Node{"~exp(1)", "d", "think", {160, 40, 84, 52}, Shape::Delay});
  add(Item::Node{"~bernoulli(0.5)", "d2", {}, {340, 120, 84, 52}, Shape::Delay});
  add(Item::Node{"eng", "e", "engine", {40, 200, 120, 60}, Shape::Engine});
  add(Item::Node{"", "c", {}, {180, 200, 40, 40}, Shape::Decision});
  add(Item::Node{"client", "client", {}, {240, 200, 80, 40}, Shape::Client});
  add(Item::Node{"gw", "g", {}, {340, 200, 90, 30}, Shape::Gateway});
  add(Item::Queue{"kv", {460, 130, 30, 20}, 3});
  add(Item::Queue{"empty", {500, 130, 40, 20}, 0});
  add(Item::Drum{"kv", {560, 130, 30, 26}});
  add(Item::Drum{"hbm", {600, 130, 30, 10}});
  add(Item::Edge{EdgeRole::Arrival{"a"}, {{20, 60}, {40, 60}}, {}, true, EdgeStyle::Flow});
  add(Item::Edge{EdgeRole::Exit{"g"}, {{430, 215}, {460, 215}, {460, 250}}, {}, true, EdgeStyle::Back});
  add(Item::Edge{EdgeRole::Flow{"a", "b"}, {{80, 60}, {100, 60}}, figure::CopyTag{"a", false}, true,
                 EdgeStyle::Flow});
  add(Item::Edge{EdgeRole::Reply{"b", "a"}, {{120, 80}, {120, 100}, {60, 100}, {60, 80}}, {}, false,
                 EdgeStyle::Relation});
  add(Item::Edge{{}, {{500, 300}}, {}, true, EdgeStyle::Relation});
  add(Item::Edge{{}, {}, {}, false, EdgeStyle::Back});
  add(Item::Edge{{}, {{100.125, 300}, {200.5, 300}}, {}, false, EdgeStyle::Flow});
  add(Item::Dot{{80, 60}, 3});
  f.text("plain start", Anchor::Start, 0, 30, 330);
  f.text("middle", Anchor::Middle, 1, 350, 330);
  f.note("note end", Anchor::End, 680, 330);
  f.note("a_b %c ~d", Anchor::Middle, 350, 350);
  f.fit(28);
  return f;
}

// Names holding a double quote, "<", "&" and U+0001 in every place the SVG
// document writes a name.
inline figure::Figure awkward_names() {
  const std::string odd = "a\"<&b", ctl = "c\x01";
  figure::Figure f;
  f.title = "T\x01\"";
  auto add = [&](Item item) { f.items.push_back(std::move(item)); };
  add(Item::Rect{{odd, "c"}, figure::CopyTag{odd, false}, {0, 0, 10, 10}, 0, RectKind::Rail});
  add(Item::Rect{{"x\x01y"}, {}, {0, 0, 10, 10}, 0, RectKind::Instance});
  add(Item::Node{"t\"<&>\x01", odd, "s\"<&\x01", {0, 0, 10, 10}, Shape::Fifo});
  add(Item::Node{"", ctl, {}, {0, 0, 10, 10}, Shape::Client});
  add(Item::Queue{"p\"<&\x01", {0, 0, 10, 10}, 0});
  add(Item::Drum{"p\"<&\x01", {0, 0, 10, 10}});
  add(Item::Edge{EdgeRole::Arrival{odd}, {{1, 2}}, {}, false, EdgeStyle::Flow});
  add(Item::Edge{EdgeRole::Exit{odd}, {}, {}, false, EdgeStyle::Flow});
  add(Item::Edge{EdgeRole::Flow{odd, ctl}, {}, figure::CopyTag{odd, true}, false, EdgeStyle::Flow});
  add(Item::Edge{EdgeRole::Reply{ctl, odd}, {}, {}, false, EdgeStyle::Flow});
  f.text("t\"<&>'\x01\xEF\xBF\xBE", Anchor::Start, 0, 1, 2);
  f.fit(28);
  return f;
}

}  // namespace figures
