// A figure as text, one item a line with every field and coordinates in
// the drawing number format, so that tests compare whole figures traced by
// hand and a failure shows the difference line by line.
#pragma once

#include <string>
#include <type_traits>
#include <variant>

#include "base/format.h"
#include "view/figure.h"

namespace figure_text {

// Values are rounded to two decimals, so two figures that differ by less can give the same text.
inline std::string n(double v) { return figure::number(v); }

inline std::string rect(const figure::Rect& r) {
  return base::fmt("({} {} {} {})", n(r.x), n(r.y), n(r.w), n(r.h));
}

// Brings its own leading space, so callers append it without a separator and a missing tag leaves
// no gap. A pulled copy posted by a gives " pull:a".
inline std::string copy(const std::optional<figure::CopyTag>& c) {
  if (!c) return "";
  return base::fmt(" {}:{}", c->pull ? "pull" : "push", c->poster);
}

inline std::string role(const std::optional<figure::EdgeRole>& r) {
  if (!r) return "none";
  // Each alternative needs its own branch: for one without, the lambda would reach its end with no
  // value to return. The cast below hands std::visit the variant base by reference, without a
  // copy.
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, figure::EdgeRole::Arrival>) return "arrival ->" + x.to;
        if constexpr (std::is_same_v<T, figure::EdgeRole::Exit>) return "exit " + x.from + "->";
        if constexpr (std::is_same_v<T, figure::EdgeRole::Flow>) return "flow " + x.from + "->" + x.to;
        if constexpr (std::is_same_v<T, figure::EdgeRole::Reply>) return "reply " + x.from + "->" + x.to;
      },
      static_cast<const figure::EdgeRole::Base&>(*r));
}

inline std::string dump(const figure::Figure& f) {
  // Indexed by the numeric value of the shape, so the order must follow the enumeration, and a new
  // shape needs an entry here.
  static const char* const shapes[] = {"Fifo", "Ps", "Delay", "Engine", "Decision", "Client", "Gateway"};
  std::string out = base::fmt("canvas {} {}\n", n(f.width), n(f.height));
  for (const figure::Item& item : f.items) {
    out += std::visit(
        [](const auto& it) -> std::string {
          using T = std::decay_t<decltype(it)>;
          using figure::Item;
          if constexpr (std::is_same_v<T, Item::Rect>) {
            std::string names;
            for (const std::string& s : it.names) names += " " + s;
            // Names are gathered with a space before each, and substr(1) drops the first one. A
            // rail holding a and b prints as "rect rail (40 150 200 10) r0 [a b] pull:a"; without
            // names the brackets go too.
            return base::fmt("rect {} {} r{}{}{}", figure::name(it.kind), rect(it.rect),
                             n(it.radius), names.empty() ? "" : " [" + names.substr(1) + "]",
                             copy(it.copy));
          } else if constexpr (std::is_same_v<T, Item::Node>) {
            return base::fmt("node {} {} \"{}\" stage={} {}", shapes[static_cast<int>(it.shape)],
                             it.name, it.text, it.stage ? *it.stage : "none", rect(it.rect));
          } else if constexpr (std::is_same_v<T, Item::Queue>) {
            return base::fmt("queue {} {} cells {}", it.pool, rect(it.rect), it.cells);
          } else if constexpr (std::is_same_v<T, Item::Drum>) {
            return base::fmt("drum {} {}", it.pool, rect(it.rect));
          } else if constexpr (std::is_same_v<T, Item::Edge>) {
            std::string points;
            for (const figure::Point& p : it.points) points += base::fmt(" ({} {})", n(p.x), n(p.y));
            // The style comes before the role, so the word flow can stand twice: "edge flow flow
            // a->b push:a (80 60) (100 60)". Only a missing arrow is marked, and an edge without
            // points simply ends after its flags.
            return base::fmt("edge {} {}{}{}{}", figure::name(it.style), role(it.role),
                             copy(it.copy), it.arrow ? "" : " no-arrow", points);
          } else if constexpr (std::is_same_v<T, Item::Dot>) {
            return base::fmt("dot ({} {}) r{}", n(it.at.x), n(it.at.y), n(it.r));
          } else {
            // Texts are what remains after the other branches. The dim flag picks the leading
            // word, as in: note end s2 (1 2) "n".
            return base::fmt("{} {} s{} ({} {}) \"{}\"", it.dim ? "note" : "text",
                             figure::name(it.anchor), static_cast<int>(it.size), n(it.at.x),
                             n(it.at.y), it.text);
          }
        },
        static_cast<const figure::Item::Base&>(item));
    // The last item's line ends in a newline too, so an expected text must as well.
    out += "\n";
  }
  return out;
}

}  // namespace figure_text
