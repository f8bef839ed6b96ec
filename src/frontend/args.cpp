#include "frontend/args.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/format.h"
#include "frontend/lexer.h"

namespace args {

namespace {

constexpr std::string_view kInvalidName = "invalid argument name `{}`; expected an identifier";
constexpr std::string_view kNameIsOption =
    "argument name `{}` is the interpreter's option `--{0}`\nhelp: name the input otherwise, "
    "for example `{0}_`";

// The options of the command-line tool; an argument of the same name could
// not be told apart from them.
constexpr std::array<std::string_view, 13> kOptions = {
    "def",    "log",    "out",     "seed",     "json",     "dump",     "trace",
    "warmup", "format", "horizon", "workload", "arrivals", "instance",
};

}  // namespace

std::optional<std::string> check_name(std::string_view name) {
  if (!lexer::is_name(name)) return base::fmt(kInvalidName, name);
  if (std::find(kOptions.begin(), kOptions.end(), name) != kOptions.end())
    return base::fmt(kNameIsOption, name);
  return std::nullopt;
}

}  // namespace args
