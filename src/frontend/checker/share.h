// The sharing policies of `use "std/share";`: how concurrent flows divide the
// stages they cross. A copy relation names one for its copies, and a run over
// several stages in its work clause.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ir/vocab.h"

namespace checker {

// The policy std/share names `name` (`maxmin`, `bottleneck`), or none.
std::optional<ir::Share> policy_named(std::string_view name);

// The policies for messages: "`share.maxmin` or `share.bottleneck`".
std::string policy_list();

}  // namespace checker
