// Program arguments (`args.number("name", default)`): whether a name can be
// given on the command line of the tool that runs programs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace args {

// None when the name is usable, else the message that refuses it: a name must
// be an identifier, and must not be one of the tool's own options.
std::optional<std::string> check_name(std::string_view name);

}  // namespace args
