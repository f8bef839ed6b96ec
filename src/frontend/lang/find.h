// Membership in the short lists the front end keeps: names, and records with
// a `name` (bindings, parameters, declarations).
#pragma once

#include <algorithm>
#include <string_view>

namespace lang {

// Whether a list of records with a `name` holds `name`.
template <class List>
bool holds(const List& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(), [&](const auto& r) { return r.name == name; });
}

// Whether a list of names holds `name`.
template <class List>
bool in_list(const List& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace lang
