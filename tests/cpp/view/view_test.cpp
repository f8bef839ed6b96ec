/*
 * Checks the entry point that picks a renderer by format name. For a known name the result must
 * equal what that renderer gives directly; other names must come back as an error with an exact
 * message. A generator then builds figures with extreme numbers and texts, and a shared helper
 * renders them in both formats and checks that each output reaches its closing line.
 */
#include "view/view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "view/figures.h"
#include "view/svg.h"
#include "view/tikz.h"

namespace {

using figure::Item;

TEST(ViewRender, ChoosesTheFormatByItsExactName) {
  figure::Figure f = figures::all_items();
  auto tikz = view::render(f, "tikz");
  ASSERT_TRUE(tikz.ok());
  EXPECT_EQ(*tikz, tikz::render(f));
  auto svg = view::render(f, "svg");
  ASSERT_TRUE(svg.ok());
  EXPECT_EQ(*svg, svg::render(f));

  struct Case {
    std::string format, message;
  };
  // Case and surrounding blanks count, and the message quotes the name as given, even when it is
  // empty.
  const Case refused[] = {
      {"SVG", "unknown format `SVG` (tikz, svg)"},
      {"", "unknown format `` (tikz, svg)"},
      {"svg ", "unknown format `svg ` (tikz, svg)"},
      {"png", "unknown format `png` (tikz, svg)"},
  };
  for (const Case& c : refused) {
    auto r = view::render(f, c.format);
    ASSERT_FALSE(r.ok()) << c.format;
    EXPECT_EQ(r.error(), c.message);
  }
}

// A figure of one item of every variant per value of `values`, each with the
// texts given, at coordinates and sizes drawn from the values.
figure::Figure every_item(std::size_t count, const std::string& text, const std::string& delay) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double values[] = {1e300, -1e300, kNaN, kInf, -kInf, 0, 12.345};
  const std::size_t n = std::size(values);
  figure::Figure f;
  f.title = text;
  // The size is tested once per pass and a pass adds seven items, so the total rounds up to a
  // multiple of seven: 100000 gives 100002.
  for (std::size_t i = 0; f.items.size() < count; ++i) {
    // The two indices act as base-7 digits of `i`, so 49 passes cover every pair of values. For i
    // = 9, `v` is NaN and `u` is -1e300.
    double v = values[i % n], u = values[(i / n) % n];
    figure::Rect r{v, u, u, v};
    auto kind = static_cast<figure::RectKind>(i % 7);
    std::vector<std::string> names;
    // Names go only to these kinds, because the SVG renderer raises an internal error for names on
    // a solid, cached, enclosure or frame rectangle.
    if (kind == figure::RectKind::Rail || kind == figure::RectKind::Instance) names = {text, text};
    f.items.push_back(Item::Rect{names, figure::CopyTag{text, true}, r, v, kind});
    f.items.push_back(Item::Node{i % 2 ? text : delay, text, i % 3 ? std::optional(text) : std::nullopt, r,
                                 static_cast<figure::Shape>(i % 7)});
    f.items.push_back(Item::Queue{text, r, i % 4});
    f.items.push_back(Item::Drum{text, r});
    f.items.push_back(Item::Edge{figure::EdgeRole::Flow{text, text}, {{v, u}, {u, v}}, figure::CopyTag{text, false},
                                 i % 2 == 0, static_cast<figure::EdgeStyle>(i % 3)});
    f.items.push_back(Item::Dot{{v, u}, v});
    f.items.push_back(Item::Text{text, {v, u}, i % 2 == 0, static_cast<figure::Anchor>(i % 3),
                                 static_cast<std::uint8_t>(i % 3)});
  }
  f.fit(28);
  return f;
}

void expect_renders(const figure::Figure& f) {
  // A failed ASSERT leaves only this helper, so the calling test carries on with its next figure.
  auto svg = view::render(f, "svg");
  ASSERT_TRUE(svg.ok());
  EXPECT_TRUE(svg->ends_with("</svg>\n"));
  auto tikz = view::render(f, "tikz");
  ASSERT_TRUE(tikz.ok());
  EXPECT_TRUE(tikz->ends_with("\\end{tikzpicture}\n"));
}

// Extreme figures render in both formats: many items, long texts, huge and
// non-finite coordinates and sizes.
TEST(ViewRender, ExtremeFiguresRender) {
  figure::Figure many = every_item(100000, "n&<\x01_", "~exp(1)");
  // Shows that the non-finite coordinates reach the canvas size, so the renderers face an infinite
  // width too.
  EXPECT_TRUE(std::isinf(many.width));
  expect_renders(many);
  std::string long_text;
  for (int i = 0; i < 25000; ++i) long_text += "a→\"\x01";
  // 49 items are exactly seven passes, enough for `v` to take each value once while `u` stays
  // 1e300. The count is small because each text is 150000 bytes long.
  expect_renders(every_item(49, long_text, "~exp" + std::string(100000, '(')));
}

}  // namespace
