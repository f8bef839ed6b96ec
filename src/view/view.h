// The drawing formats: the one place that knows them. A figure is written as
// the text of the format its caller names.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "view/figure.h"

namespace view {

// The figure as the text of the named format (exact, case-sensitive), or
// "unknown format `{}` ({})" naming the table's formats.
base::Result<std::string> render(const figure::Figure& figure, std::string_view format);

}  // namespace view
