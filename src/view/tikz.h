// The TikZ renderer: a figure as one TikZ picture to paste into a LaTeX
// document that loads tikz. A comment header, seven colour definitions, then
// one `tikzpicture` whose options turn y downwards (as in the figure) and
// define one named style per kind of stroke, and one drawing command per
// item: geometry and text only, no names or roles. The picture is a pure
// function of the figure.
#pragma once

#include <string>
#include <string_view>

#include "view/figure.h"

namespace tikz {

std::string render(const figure::Figure& figure);

// A point as TikZ writes it: "(12,4.5)", both in the drawing number format.
std::string p(double x, double y);

// Text with TeX's special characters written as commands (# $ % & < > \ ^ _
// { } ~); every other character, non-ASCII ones included, is kept.
std::string esc(std::string_view text);

}  // namespace tikz
