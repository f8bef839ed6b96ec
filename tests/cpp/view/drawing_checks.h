// What holds of every deployment drawing, whatever the program: one client
// and one server frame; every name an edge, bracket or frame refers to is a
// drawn node (or the client); no two node glyphs overlap; every station lies
// inside the server frame. The problems found, one per line; empty when
// none.
#pragma once

#include <algorithm>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "view/figure.h"

namespace drawing_checks {

inline bool overlap(const figure::Rect& a, const figure::Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

inline bool within(const figure::Rect& inner, const figure::Rect& outer) {
  return outer.x <= inner.x && inner.x + inner.w <= outer.x + outer.w && outer.y <= inner.y &&
         inner.y + inner.h <= outer.y + outer.h;
}

inline std::string problems(const figure::Figure& f) {
  using figure::Item;
  std::vector<const Item::Node*> nodes;
  std::vector<figure::Rect> servers;
  std::vector<std::string> referred;
  for (const Item& item : f.items) {
    if (const auto* n = std::get_if<Item::Node>(&item)) nodes.push_back(n);
    if (const auto* r = std::get_if<Item::Rect>(&item)) {
      if (r->kind == figure::RectKind::Server) servers.push_back(r->rect);
      referred.insert(referred.end(), r->names.begin(), r->names.end());
      if (r->copy) referred.push_back(r->copy->poster);
    }
    if (const auto* e = std::get_if<Item::Edge>(&item)) {
      if (e->copy) referred.push_back(e->copy->poster);
      if (e->role)
        std::visit(
            [&](const auto& role) {
              if constexpr (requires { role.from; }) referred.push_back(role.from);
              if constexpr (requires { role.to; }) referred.push_back(role.to);
            },
            static_cast<const figure::EdgeRole::Base&>(*e->role));
    }
  }
  std::string out;
  auto clients = std::count_if(nodes.begin(), nodes.end(),
                               [](const Item::Node* n) { return n->name == "#client"; });
  if (clients != 1) out += "client nodes: " + std::to_string(clients) + "\n";
  if (servers.size() != 1) out += "server frames: " + std::to_string(servers.size()) + "\n";
  for (const std::string& name : referred)
    if (name != "#client" && std::none_of(nodes.begin(), nodes.end(),
                                          [&](const Item::Node* n) { return n->name == name; }))
      out += "no node named " + name + "\n";
  for (std::size_t i = 0; i < nodes.size(); ++i)
    for (std::size_t j = i + 1; j < nodes.size(); ++j)
      if (overlap(nodes[i]->rect, nodes[j]->rect))
        out += "nodes overlap: " + nodes[i]->name + ", " + nodes[j]->name + "\n";
  for (const Item::Node* n : nodes)
    if (n->stage && !servers.empty() && !within(n->rect, servers[0]))
      out += "station outside the server frame: " + n->name + "\n";
  return out;
}

}  // namespace drawing_checks
