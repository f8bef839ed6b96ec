// The SVG renderer: a figure as one standalone SVG document. Shapes are
// styled through a class per paint role, the light scheme written into their
// attributes and a dark one added by a CSS media block; nodes, pools and
// edges carry data- attributes naming what they draw. The document is a pure
// function of the figure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "view/figure.h"

namespace svg {

std::string render(const figure::Figure& figure);

// Text for an XML attribute or element: "&", "<", ">" and the double quote
// as entities; every character XML forbids in a document (the C0 controls
// but TAB, LF and CR; U+FFFE, U+FFFF) as U+FFFD, since a name may hold one
// and a reader would refuse the whole document. Apostrophes stay.
std::string esc(std::string_view text);

// The paint of a shape's role: its class and its light attributes. "bg" is
// the document's own and not offered; any unknown role is a programmer error.
std::string paint(std::string_view role);

// ` data-copy="pull|push" data-poster="…"` for a tag, nothing without one.
std::string copy_tag(const std::optional<figure::CopyTag>& copy);

}  // namespace svg
