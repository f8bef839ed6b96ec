/*
 * Checks the figure model through its results: printed numbers and names, character counts, the
 * canvas a figure fits to, and the small curves drawn for distribution texts. The broader checks
 * loop over tables of cases and stream the row into the failure message, since one assertion
 * serves the whole table. Canvas rows go through fitted(), which builds a fresh figure for each
 * item, so no row affects another. Curve rows compare against points rebuilt here by spike(),
 * box() and curve(), all in the frame kFrame, whose derived constants must change together with
 * it.
 */
#include "view/figure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/expect.h"

namespace {

using figure::Anchor;
using figure::Figure;
using figure::Item;
using figure::Point;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Halves round away from zero, trailing zeros are dropped, and a result that rounds to zero loses
// its sign: -0.004 scales to -0.4, rounds to negative zero and prints as "0". Large values print
// their shortest round-trip digits padded with zeros, so 2^63 ends in 6000 rather than 5808.
TEST(FigureNumber, RoundsTheProductToTwoDecimals) {
  struct Case {
    double v;
    std::string want;
  };
  const Case cases[] = {
      {2.675, "2.68"},  // 2.675 × 100 is exactly 267.5: away from zero
      {1.005, "1"},     // 1.005 × 100 lies just below 100.5
      {0.125, "0.13"},
      {-2.5, "-2.5"},
      {-0.001, "0"},  // a negative zero
      {-0.0, "0"},
      {3.999, "4"},
      {12.345, "12.35"},
      {-0.004, "0"},
      {0.05, "0.05"},
      {-7.25, "-7.25"},
      {1e20, "100000000000000000000"},
      {0.1 + 0.2, "0.3"},
      {9223372036854775808.0, "9223372036854776000"},  // 2^63: digits, not a cast
      {1e300, "1" + std::string(300, '0')},
      {kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(figure::number(c.v), c.want) << c.v;
}

TEST(FigureNumber, TooLargeToScaleKeepsItsDigits) {
  // v × 100 overflows for the largest doubles, which are whole anyway.
  EXPECT_EQ(figure::number(std::numeric_limits<double>::max()), "17976931348623157" + std::string(292, '0'));
  // 17 significant digits and 292 zeros make the 309 digits of a number near 1.8e308. The negative
  // limit takes the same route with its sign kept.
  EXPECT_EQ(figure::number(-std::numeric_limits<double>::max()), "-17976931348623157" + std::string(292, '0'));
}

TEST(FigureNames, EnumerationsHaveTheirTextNames) {
  using figure::RectKind;
  EXPECT_EQ(figure::name(RectKind::Solid), "solid");
  EXPECT_EQ(figure::name(RectKind::Cached), "cached");
  EXPECT_EQ(figure::name(RectKind::Enclosure), "enclosure");
  EXPECT_EQ(figure::name(RectKind::Rail), "rail");
  EXPECT_EQ(figure::name(RectKind::Instance), "instance");
  EXPECT_EQ(figure::name(RectKind::Frame), "frame");
  EXPECT_EQ(figure::name(RectKind::Server), "server");
  EXPECT_EQ(figure::name(figure::EdgeStyle::Flow), "flow");
  EXPECT_EQ(figure::name(figure::EdgeStyle::Back), "back");
  EXPECT_EQ(figure::name(figure::EdgeStyle::Relation), "relation");
  EXPECT_EQ(figure::name(Anchor::Start), "start");
  EXPECT_EQ(figure::name(Anchor::Middle), "middle");
  EXPECT_EQ(figure::name(Anchor::End), "end");
}

TEST(FigureText, CharactersAreScalarValues) {
  EXPECT_EQ(figure::characters(""), 0u);
  EXPECT_EQ(figure::characters("abc"), 3u);
  // The arrow takes three bytes in UTF-8, so this string is five bytes long but counts as three.
  // Widths are estimated from this count, and a byte count would make such texts too wide.
  EXPECT_EQ(figure::characters("a→b"), 3u);
  EXPECT_EQ(figure::characters("é😀"), 2u);
}

TEST(FigureText, NoteAndTextAppendTextItems) {
  Figure f;
  f.note("n", Anchor::End, 1, 2);
  f.text("t", Anchor::Middle, 1, 3, 4);
  ASSERT_EQ(f.items.size(), 2u);
  // note() takes no size: it gives a dim text of size 2, while text() gives a plain one of the
  // size passed. Comparing whole items also catches a swapped coordinate or anchor.
  EXPECT_EQ(f.items[0], Item(Item::Text{"n", {1, 2}, true, Anchor::End, 2}));
  EXPECT_EQ(f.items[1], Item(Item::Text{"t", {3, 4}, false, Anchor::Middle, 1}));
}

TEST(FigureText, SizesBeyondTwoAreProgrammerErrors) {
  EXPECT_EQ(support::internal_error([] { figure::text_size(3); }),
            "internal error: entered unreachable code: a text size of 0, 1 or 2");
}

// The canvas a figure of one item fits to with margin 28.
Point fitted(Item item) {
  Figure f;
  f.items.push_back(std::move(item));
  f.fit(28);
  // The pair stands for a size, not a place: x is the width and y the height.
  return {f.width, f.height};
}

TEST(FigureFit, TakesEachItemsFarCorner) {
  struct Case {
    const char* what;
    Item item;
    Point want;
  };
  // The far corner is (10 + 30, 20 + 40) = (40, 60), and the margin of 28 makes it (68, 88) for
  // the four rows that share this rectangle. The edge row takes its largest x and largest y from
  // different points. Negative extents count as 0, and a NaN coordinate is ignored on its own axis
  // only, so the other axis still grows the canvas.
  figure::Rect r{10, 20, 30, 40};
  const Case cases[] = {
      {"rectangle", Item::Rect{{}, {}, r, 0, figure::RectKind::Solid}, {68, 88}},
      {"node", Item::Node{"", "n", {}, r, figure::Shape::Fifo}, {68, 88}},
      {"queue", Item::Queue{"p", r, 2}, {68, 88}},
      {"drum", Item::Drum{"p", r}, {68, 88}},
      {"edge", Item::Edge{{}, {{5, 90}, {70, 3}}, {}, true, figure::EdgeStyle::Flow}, {98, 118}},
      {"edge at negative points", Item::Edge{{}, {{-5, -7}, {-1, -2}}, {}, false, {}}, {28, 28}},
      {"edge without points", Item::Edge{}, {28, 28}},
      {"dot", Item::Dot{{10, 20}, 3}, {41, 51}},
      {"text start", Item::Text{"abc", {10, 20}, false, Anchor::Start, 0}, {28 + (10 + 3 * 7.8), 28 + 33}},
      {"text middle", Item::Text{"abcd", {10, 20}, false, Anchor::Middle, 1}, {28 + 22, 28 + 30}},
      {"text end", Item::Text{"abcd", {10, 20}, true, Anchor::End, 2}, {28 + 10, 28 + 28}},
      {"arrow is one character", Item::Text{"a→b", {0, 0}, false, Anchor::Start, 0}, {28 + 3 * 7.8, 28 + 13}},
      {"rectangle at NaN x", Item::Rect{{}, {}, {kNaN, 20, 30, 40}, 0, {}}, {28, 88}},
      {"edge with a NaN point", Item::Edge{{}, {{kNaN, 50}, {7, kNaN}}, {}, false, {}}, {35, 78}},
      {"text at NaN", Item::Text{"abc", {kNaN, kNaN}, false, Anchor::Start, 0}, {28, 28}},
  };
  for (const Case& c : cases) {
    Point got = fitted(c.item);
    // Text widths are sums of multiples of 7.8, which has no exact binary form, so the comparison
    // allows a few units in the last place.
    EXPECT_DOUBLE_EQ(got.x, c.want.x) << c.what;
    EXPECT_DOUBLE_EQ(got.y, c.want.y) << c.what;
  }
}

TEST(FigureFit, NoItemsFitsToTheMarginAndTheWidestItemWins) {
  Figure f;
  f.fit(28);
  EXPECT_EQ(f.width, 28);
  EXPECT_EQ(f.height, 28);
  f.items.push_back(Item::Dot{{100, 1}, 0});
  f.items.push_back(Item::Dot{{1, 200}, 0});
  f.items.push_back(Item::Dot{{50, 50}, 0});
  // Width and height come from different dots, 100 + 10 and 200 + 10, and the new margin replaces
  // the 28 of the first call instead of adding to it.
  f.fit(10);
  EXPECT_EQ(f.width, 110);
  EXPECT_EQ(f.height, 210);
}

// The glyph a text gives in the frame (0, 0, 84, 52): x0 16, x1 68, top 8.32,
// base 31.2.
constexpr figure::Rect kFrame{0, 0, 84, 52};
// These are 0.16 and 0.6 of the frame's height of 52. Levels run from 0 at kBase up to 1 at kTop,
// and y grows downwards.
constexpr double kTop = 8.32, kBase = 31.2;

// The line passes (42, kBase), the middle of the base, twice: once before going up and once after
// coming back down.
std::vector<Point> spike() { return {{16, kBase}, {42, kBase}, {42, kTop}, {42, kBase}, {68, kBase}}; }

// The box stands at 0.7 of the full level, y = 31.2 - 0.7 × 22.88 = 15.184, between 0.2 and 0.8 of
// the width: 16 + 0.2 × 52 = 26.4 and 16 + 0.8 × 52 = 57.6.
std::vector<Point> box() {
  double level = kBase - 0.7 * (kBase - kTop);
  return {{16, kBase}, {26.4, kBase}, {26.4, level}, {57.6, level}, {57.6, kBase}, {68, kBase}};
}

// Samples f at 25 evenly spaced values of t, both ends included, so the last point lies exactly at
// t = 1. The parameter is a plain function pointer, so the lambdas passed in can't capture
// anything.
std::vector<Point> curve(double (*f)(double)) {
  std::vector<Point> out;
  for (int j = 0; j <= 24; ++j) {
    double t = j / 24.0;
    out.push_back({16 + t * 52, kBase - f(t) * (kBase - kTop)});
  }
  return out;
}

std::vector<Point> exponential() {
  return curve([](double t) { return std::exp(-3.5 * t); });
}
std::vector<Point> hyper() {
  // The weights 0.75 and 0.25 add up to 1, which starts the curve at the top like the plain
  // exponential.
  return curve([](double t) { return 0.75 * std::exp(-9 * t) + 0.25 * std::exp(-1.8 * t); });
}
std::vector<Point> erlang() {
  // This is (7t)² e^(-7t) divided by its own maximum, 4e^(-2), reached at 7t = 2. The division
  // puts the peak at level 1.
  return curve([](double t) { return 49 * t * t * std::exp(-7 * t) / (4 * std::exp(-2.0)); });
}

void expect_near(const std::optional<std::vector<Point>>& got, const std::optional<std::vector<Point>>& want,
                 const std::string& text) {
  // A failed ASSERT returns from this helper only, so the caller's loop goes on to its next row.
  // Once both sides agree on having a value, the test of got alone covers want too.
  ASSERT_EQ(got.has_value(), want.has_value()) << text;
  if (!got) return;
  ASSERT_EQ(got->size(), want->size()) << text;
  for (std::size_t i = 0; i < got->size(); ++i) {
    EXPECT_NEAR((*got)[i].x, (*want)[i].x, 1e-9) << text << " point " << i;
    EXPECT_NEAR((*got)[i].y, (*want)[i].y, 1e-9) << text << " point " << i;
  }
}

TEST(FigureDensity, TextsNameTheirGlyphs) {
  struct Case {
    const char* text;
    std::optional<std::vector<Point>> want;
  };
  // Arguments don't change the curve, so "~exp", "~exp()" and "~exp(0.5)" share one. A plain
  // number gives the spike, but only when the whole text is the number: a unit, a leading space or
  // a hexadecimal prefix gives no glyph.
  const Case cases[] = {
      {"~exp(0.5)", exponential()},
      {"~exp", exponential()},
      {"~exp()", exponential()},
      {"~det(2)", spike()},
      {"~uniform", box()},
      {"~uniform(1, 2)", box()},
      {"~h2", hyper()},
      {"~erlang", erlang()},
      {"~bernoulli(0.3)", std::nullopt},
      {"~", std::nullopt},
      {"~(1)", std::nullopt},  // the empty name
      {"~Exp(1)", std::nullopt},
      {"~exp (1)", std::nullopt},
      {"2.5", spike()},
      {"-1e3", spike()},
      {"+2", spike()},
      {".5", spike()},
      {"5.", spike()},
      {"inf", spike()},
      {"-Infinity", spike()},
      {"NaN", spike()},
      {"nan(1)", std::nullopt},
      {"+-2", std::nullopt},
      {"0x10", std::nullopt},
      {"2.5 s", std::nullopt},
      {" 2.5", std::nullopt},
      {"", std::nullopt},
      {"exp(1)", std::nullopt},
  };
  for (const Case& c : cases) expect_near(figure::density(c.text, kFrame), c.want, c.text);
}

TEST(FigureDensity, FramesTheCurveInsideTheRectangle) {
  auto e = figure::density("~exp", kFrame);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->front(), (Point{16, 8.32}));  // level 1 at t = 0: the top
  EXPECT_DOUBLE_EQ(e->back().x, 68);
  EXPECT_NEAR(e->back().y, 30.509, 0.001);  // level e^(-3.5) ≈ 0.0302
  EXPECT_NEAR((kBase - e->back().y) / (kBase - kTop), 0.0302, 0.0001);

  // The frame moves with the rectangle's corner and scales with its size.
  auto moved = figure::density("~exp", {100, 200, 84, 52});
  ASSERT_TRUE(moved);
  EXPECT_DOUBLE_EQ(moved->front().x, 116);
  EXPECT_DOUBLE_EQ(moved->front().y, 208.32);
  auto tall = figure::density("2", {0, 0, 84, 100});
  ASSERT_TRUE(tall);
  EXPECT_DOUBLE_EQ((*tall)[2].y, 16);  // the spike's top at 0.16 h
  EXPECT_DOUBLE_EQ((*tall)[0].y, 60);  // its base at 0.6 h
}

TEST(FigureDensity, ErlangPeaksNearLevelOne) {
  auto e = figure::density("~erlang(3)", kFrame);
  ASSERT_TRUE(e);
  EXPECT_DOUBLE_EQ(e->front().y, kBase);  // starts on the base line
  std::size_t highest = 0;
  for (std::size_t j = 0; j < e->size(); ++j)
    if ((*e)[j].y < (*e)[highest].y) highest = j;
  // The true peak at t = 2/7 falls between samples, at 24 × 2/7 ≈ 6.86, so sample 7 is the
  // nearest.
  EXPECT_EQ(highest, 7u);
  // At sample 7, 7t = 49/24 ≈ 2.0417, so the level is (2.0417 / 2)² × e^(-0.0417) ≈ 0.99957, just
  // short of 1.
  EXPECT_NEAR((kBase - (*e)[7].y) / (kBase - kTop), 0.99957, 0.000005);
}

}  // namespace
