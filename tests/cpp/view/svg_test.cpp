/*
 * Pins the exact text of the SVG renderer and of its helpers for escaping, paint and copy tags.
 * Whole documents are compared with golden files; the helpers are checked on small inputs with
 * literal results. The last tests build figures of one item and look for an internal error or
 * count fragments of the output. The tests share no state, so their order does not matter.
 */
#include "view/svg.h"

#include <gtest/gtest.h>

#include <string>

#include "support/expect.h"
#include "view/figures.h"

namespace {

using figure::Item;
using figure::RectKind;

TEST(SvgRender, WritesTheHandWrittenDocuments) {
  EXPECT_EQ(svg::render(figures::empty()), figures::golden("empty.svg"));
  EXPECT_EQ(svg::render(figures::all_items()), figures::golden("all.svg"));
  EXPECT_EQ(svg::render(figures::awkward_names()), figures::golden("names.svg"));
}

TEST(SvgRender, EmptyFigureIsTheFrameAlone) {
  EXPECT_EQ(svg::render(figures::empty()).size(), 1028u);
}

TEST(SvgEsc, EscapesMarkupAndReplacesWhatXmlForbids) {
  struct Case {
    std::string text, want;
  };
  // The NUL case gives its length, since a string built from the bare literal would end at the
  // NUL. Its expected text is split before "b", which would otherwise be read as another hex digit
  // of the escape. Each forbidden character yields its own U+FFFD, so six control bytes become
  // six.
  const Case cases[] = {
      {"plain", "plain"},
      {"a<b & c", "a&lt;b &amp; c"},
      {"&lt;", "&amp;lt;"},  // "&" first, so entities are not escaped twice
      {"\"q\" 'a' >", "&quot;q&quot; 'a' &gt;"},
      {"é→😀", "é→😀"},
      {"a\tb\nc\rd", "a\tb\nc\rd"},
      {std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},
      {"\x01\x08\x0B\x0C\x0E\x1F", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"x\xEF\xBF\xBEy\xEF\xBF\xBFz", "x\xEF\xBF\xBDy\xEF\xBF\xBDz"},
      {"\xEF\xBF\xBC\xEF\xBF\xBD\x7F", "\xEF\xBF\xBC\xEF\xBF\xBD\x7F"},  // U+FFFC, U+FFFD, DEL stay
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(svg::esc(c.text), c.want) << c.text;
}

TEST(SvgPaint, GivesTheClassAndLightAttributes) {
  EXPECT_EQ(svg::paint("cell"), R"(class="cell" fill="#ffffff" stroke="#4b5563" stroke-width=".8")");
  EXPECT_EQ(svg::paint("relation"),
            R"(class="relation" fill="none" stroke="#6b7280" stroke-width="1" stroke-dasharray="2 3")");
  EXPECT_EQ(support::internal_error([] { (void)svg::paint("bg"); }), "a known paint role");
  EXPECT_EQ(support::internal_error([] { (void)svg::paint("Cell"); }), "a known paint role");
}

TEST(SvgCopyTag, NamesTheDirectionAndThePoster) {
  EXPECT_EQ(svg::copy_tag(std::nullopt), "");
  // The result opens with a space so that it can follow another attribute in a tag.
  EXPECT_EQ(svg::copy_tag(figure::CopyTag{"p", true}), R"( data-copy="pull" data-poster="p")");
  EXPECT_EQ(svg::copy_tag(figure::CopyTag{"a&b", false}), R"( data-copy="push" data-poster="a&amp;b")");
}

TEST(SvgRender, OnlyBracketsAndPanelsNameNodes) {
  for (RectKind kind : {RectKind::Solid, RectKind::Cached, RectKind::Enclosure, RectKind::Frame}) {
    figure::Figure f;
    f.items.push_back(Item::Rect{{"a"}, {}, {0, 0, 1, 1}, 0, kind});
    EXPECT_EQ(support::internal_error([&] { (void)svg::render(f); }),
              "internal error: entered unreachable code: only a bracket or a panel names nodes")
        << figure::name(kind);
  }
}

TEST(SvgRender, DelayGlyphsAndTheirFallback) {
  auto delay = [](std::string text) {
    figure::Figure f;
    f.items.push_back(Item::Node{std::move(text), "d", {}, {0, 0, 84, 52}, figure::Shape::Delay});
    return svg::render(f);
  };
  auto count = [](const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
  };
  std::string curve = delay("~exp(1)");
  // The path's first point is its starting move, so 25 points leave 24 line segments.
  EXPECT_EQ(count(curve, " L "), 24u);  // 25 points
  EXPECT_EQ(count(curve, "<circle"), 0u);
  std::string dots = delay("2.5 s");
  // Text without the leading `~` of the curve case falls back to five dots.
  EXPECT_EQ(count(dots, R"(r="4"/>)"), 5u);
  EXPECT_EQ(count(dots, "<path class"), 0u);
}

}  // namespace
