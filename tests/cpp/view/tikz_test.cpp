/*
 * Pins the TikZ renderer's pictures against golden files, then its point formatting and TeX
 * escaping on literal cases.
 */
#include "view/tikz.h"

#include <gtest/gtest.h>

#include <string>

#include "view/figures.h"

namespace {

TEST(TikzRender, WritesTheHandWrittenPictures) {
  EXPECT_EQ(tikz::render(figures::empty()), figures::golden("empty.tikz"));
  EXPECT_EQ(tikz::render(figures::all_items()), figures::golden("all.tikz"));
}

TEST(TikzRender, EmptyFigureIsPreambleOptionsAndEnd) {
  EXPECT_EQ(tikz::render(figures::empty()).size(), 1272u);
}

TEST(TikzRender, WritesNeitherTitleNorCanvas) {
  figure::Figure f = figures::all_items();
  f.title = "other";
  // Changing the title and refitting with another argument must leave the golden text unchanged.
  f.fit(500);
  EXPECT_EQ(tikz::render(f), figures::golden("all.tikz"));
}

TEST(TikzPoint, RoundsEachCoordinate) {
  EXPECT_EQ(tikz::p(12, 4.5), "(12,4.5)");
  EXPECT_EQ(tikz::p(12.345, -0.004), "(12.35,0)");
  // The double nearest 2.675 lies just below it, so printing its exact value to two decimals would
  // give -2.67; -2.68 is required. Large values are written out without an exponent.
  EXPECT_EQ(tikz::p(-2.675, 1e20), "(-2.68,100000000000000000000)");
}

TEST(TikzEsc, WritesTexSpecialsAsCommands) {
  struct Case {
    std::string text, want;
  };
  // The `{}` ends a command's name; without it, `~exp(1)` would read as one command,
  // `\textasciitildeexp`. Those inserted braces must not be escaped in turn.
  const Case cases[] = {
      {"#", "\\#"},
      {"$", "\\$"},
      {"%", "\\%"},
      {"&", "\\&"},
      {"<", "\\textless{}"},
      {">", "\\textgreater{}"},
      {"\\", "\\textbackslash{}"},
      {"^", "\\textasciicircum{}"},
      {"_", "\\_"},
      {"{", "\\{"},
      {"}", "\\}"},
      {"~exp(1)", "\\textasciitilde{}exp(1)"},
      {"a_b 50%", "a\\_b 50\\%"},
      {"é→😀 \"'\x01", "é→😀 \"'\x01"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(tikz::esc(c.text), c.want) << c.text;
}

}  // namespace
