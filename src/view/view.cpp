#include "view/view.h"

#include "base/format.h"
#include "view/svg.h"
#include "view/tikz.h"

namespace view {

namespace {

constexpr std::string_view kUnknownFormat = "unknown format `{}` ({})";

struct Format {
  std::string_view name;
  std::string (*render)(const figure::Figure&);
};

// The view format table, in the order an unknown format lists them.
constexpr Format kFormats[] = {{"tikz", tikz::render}, {"svg", svg::render}};

}  // namespace

base::Result<std::string> render(const figure::Figure& figure, std::string_view format) {
  std::string names;
  for (const Format& f : kFormats) {
    if (f.name == format) return f.render(figure);
    if (!names.empty()) names += ", ";
    names += f.name;
  }
  return base::fail(base::fmt(kUnknownFormat, format, names));
}

}  // namespace view
