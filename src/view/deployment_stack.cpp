/*
 * Finds the instances that stand for a whole stage array and turns the one layout drawn for each
 * into a column of member copies. The sheet's constructor places the net and settles one optional
 * stack per instance; members and pairs then tell the other steps which names a node or an edge
 * stands for. Once the frames are drawn, replicate_stacks relabels the first copy where it lies,
 * adds shifted copies below it and sets the shared step dy. Stacks and frames are both indexed by
 * instance number, so every stacked instance needs its frame before that step.
 */
#include "view/deployment_stack.h"

#include <algorithm>
#include <string_view>
#include <type_traits>

#include "base/format.h"
#include "view/deployment_sheet.h"

namespace deployment {

namespace {

constexpr std::string_view kChoose = "choose ";

void add_name(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// The search resumes after the inserted text, so a replacement is not searched again. The pattern
// must not be empty; the caller here passes a bracketed index, at least two characters long.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

std::optional<Stack> Stack::of(const ir::Program& program, const std::vector<Node>& nodes,
                               const Instance& instance) {
  if (!instance.stackable) return std::nullopt;
  Stack s;
  bool first = true;
  for (std::size_t n : instance.stations) {
    const Node& node = entry(nodes, n, "a node outside the net");
    // One station without a stage, or with a stage outside an array, rules out the whole instance.
    if (!node.stage) return std::nullopt;
    const ir::CStage& stage = entry(program.stages, *node.stage, "a stage outside the program");
    if (!stage.index) return std::nullopt;
    // Each array member is a stage of its own under the shared name, so counting equal names gives
    // the array's size.
    auto family = static_cast<std::size_t>(
        std::count_if(program.stages.begin(), program.stages.end(),
                      [&](const ir::CStage& other) { return other.name == stage.name; }));
    add_name(s.names, stage.name);
    // Arrays of 6 and 4 stages give 4 members, so each copy has a stage in both. The first station
    // sets the value because the minimum with the initial 0 would stay 0.
    s.members = first ? family : std::min(s.members, family);
    first = false;
  }
  auto add_pools = [&](const std::vector<std::size_t>& pools) {
    for (std::size_t p : pools) {
      const ir::CPool& pool = entry(program.pools, p, "a pool outside the program");
      // A pool outside an array does not rule out the stack, unlike such a station: it keeps its
      // plain name in every copy.
      if (pool.index) add_name(s.names, pool.name);
    }
  };
  add_pools(instance.pools);
  for (std::size_t n : instance.stations) add_pools(nodes[n].pools);
  if (!instance.name.starts_with(kChoose)) return std::nullopt;
  std::string_view rest = std::string_view(instance.name).substr(kChoose.size());
  // "choose e of 4" gives the index "e". Without " of " the whole rest of the name is taken.
  s.index = std::string(rest.substr(0, rest.find(" of ")));
  s.drawn = std::min(s.members, kMostDrawn);
  return s;
}

std::string Stack::text(std::string text, std::size_t k) const {
  // The brackets are part of the pattern, so with index "e" the text "cache[e]" becomes "cache[2]"
  // for member 2 while other letters e stay.
  return replace_all(std::move(text), base::fmt("[{}]", index), base::fmt("[{}]", k));
}

std::string Stack::name(const std::string& name, std::size_t k) const {
  if (std::find(names.begin(), names.end(), name) == names.end()) return name;
  return base::fmt("{}[{}]", name, k);
}

// Works on a copy of the item, so the same source can serve each member. The last branch takes
// every kind not named before it, which must therefore have both a position and a text.
figure::Item Stack::member(const figure::Item& item, std::size_t k, double dy) const {
  using figure::Item;
  auto down = [&](figure::Rect& r) { r.y += dy; };
  auto copy = [&](std::optional<figure::CopyTag>& tag) {
    if (tag) tag->poster = name(tag->poster, k);
  };
  Item out = item;
  std::visit(
      [&](auto& it) {
        using T = std::decay_t<decltype(it)>;
        if constexpr (std::is_same_v<T, Item::Rect>) {
          down(it.rect);
          for (std::string& n : it.names) n = name(n, k);
          copy(it.copy);
        } else if constexpr (std::is_same_v<T, Item::Node>) {
          down(it.rect);
          it.name = name(it.name, k);
          if (it.stage) it.stage = name(*it.stage, k);
        } else if constexpr (std::is_same_v<T, Item::Queue> || std::is_same_v<T, Item::Drum>) {
          down(it.rect);
          it.pool = name(it.pool, k);
        } else if constexpr (std::is_same_v<T, Item::Edge>) {
          for (figure::Point& p : it.points) p.y += dy;
          if (it.role)
            std::visit(
                [&](auto& role) {
                  // Roles differ in their fields; a role without this end is left as it is.
                  if constexpr (requires { role.from; }) role.from = name(role.from, k);
                  if constexpr (requires { role.to; }) role.to = name(role.to, k);
                },
                static_cast<figure::EdgeRole::Base&>(*it.role));
          copy(it.copy);
        } else if constexpr (std::is_same_v<T, Item::Dot>) {
          it.at.y += dy;
        } else {
          it.at.y += dy;
          it.text = text(std::move(it.text), k);
        }
      },
      static_cast<Item::Base&>(out));
  return out;
}

}  // namespace deployment

// ---- Stacks in the layout

namespace deployment {

namespace {

// A copy's room below its frame.
constexpr double kStackGap = 34;
// The region above a frame that its title takes.
constexpr double kTitleHeight = 20;

bool inside(const figure::Rect& region, double x, double y) {
  return region.x <= x && x <= region.x + region.w && region.y <= y && y <= region.y + region.h;
}

bool inside(const figure::Rect& region, const figure::Rect& r) {
  return inside(region, r.x, r.y) && inside(region, r.x + r.w, r.y + r.h);
}

// An edge counts only if all its points lie inside, so one that leaves the frame is not copied
// with it. Texts and dots are judged by their anchor point alone. Borders count as inside, which
// lets the frame match its own region.
bool inside(const figure::Rect& region, const figure::Item& item) {
  using figure::Item;
  return std::visit(
      [&](const auto& it) {
        using T = std::decay_t<decltype(it)>;
        if constexpr (std::is_same_v<T, Item::Edge>)
          return std::all_of(it.points.begin(), it.points.end(),
                             [&](const figure::Point& p) { return inside(region, p.x, p.y); });
        else if constexpr (requires { it.rect; })
          return inside(region, it.rect);
        else
          return inside(region, it.at.x, it.at.y);
      },
      static_cast<const Item::Base&>(item));
}

}  // namespace

Sheet::Sheet(const ir::Program& program, const Net& net)
    : program(program), net(net), at(place(program, net)) {
  for (const Instance& inst : net.instances) stacks.push_back(Stack::of(program, net.nodes, inst));
}

// The pointer leads into the stacks vector and holds only while that vector is unchanged.
const Stack* Sheet::stack(std::size_t node) const {
  const std::optional<std::size_t>& k = entry(at.inst, node, "a node outside the net");
  return k && stacks[*k] ? &*stacks[*k] : nullptr;
}

const figure::Rect* Sheet::frame(std::size_t node) const {
  const std::optional<std::size_t>& k = entry(at.inst, node, "a node outside the net");
  return k ? &entry(frames, *k, "an instance without its frame") : nullptr;
}

std::vector<Member> Sheet::members(std::size_t node) const {
  std::string name = net.name(program, node);
  const Stack* st = stack(node);
  if (!st) return {Member{0, std::move(name)}};
  std::vector<Member> out;
  for (std::size_t k = 0; k < st->drawn; ++k) out.push_back(Member{k, st->name(name, k)});
  return out;
}

std::vector<MemberPair> Sheet::pairs(std::size_t from, std::size_t to) const {
  std::vector<Member> a = members(from), b = members(to);
  std::vector<MemberPair> out;
  // Inside a stack of 3 this gives 3 pairs. A lone node joined to that stack also gives 3, and
  // stacks of 3 and 2 drawn members joined to each other give 6.
  if (stack(from) && at.inst[from] == at.inst[to]) {
    for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) out.push_back(MemberPair{a[k], b[k]});
    return out;
  }
  for (const Member& u : a)
    for (const Member& v : b) out.push_back(MemberPair{u, v});
  return out;
}

void replicate_stacks(Sheet& s) {
  using figure::Item;
  // All stacks share the step of the tallest frame, so equal member numbers shift equally: frames
  // 100 and 160 high both step by 194.
  for (std::size_t k = 0; k < s.stacks.size(); ++k)
    if (s.stacks[k]) s.dy = std::max(s.dy, s.frames[k].h + kStackGap);
  // Copies are made from this snapshot, whose names are still unindexed; an already indexed name
  // would no longer match the stack's names.
  const std::vector<Item> source = s.figure.items;
  std::vector<Item> second = source, frames, rest;
  for (std::size_t k = 0; k < s.stacks.size(); ++k) {
    if (!s.stacks[k]) continue;
    const Stack& st = *s.stacks[k];
    const figure::Rect& f = s.frames[k];
    const figure::Rect region{f.x, f.y - kTitleHeight, f.w, f.h + kTitleHeight};
    for (std::size_t i = 0; i < source.size(); ++i) {
      if (!inside(region, source[i])) continue;
      // The item at its original place becomes member 0, with indexed names and no shift.
      second[i] = st.member(source[i], 0, 0);
      const auto* text = std::get_if<Item::Text>(&source[i]);
      // The title is not repeated over the further copies.
      if (text && text->text == s.net.instances[k].name) continue;
      const auto* rect = std::get_if<Item::Rect>(&source[i]);
      bool frame = rect && rect->kind == figure::RectKind::Instance;
      for (std::size_t m = 1; m < st.drawn; ++m)
        (frame ? frames : rest).push_back(st.member(source[i], m, s.dy * static_cast<double>(m)));
    }
    // With 12 members and 8 drawn, the count goes 14 below the eighth frame, which lies 7 steps
    // under the first.
    if (st.members > st.drawn)
      rest.push_back(Item::Text{base::fmt("{} of {} members drawn", st.drawn, st.members),
                                {f.x + 10, f.y + f.h + static_cast<double>(st.drawn - 1) * s.dy + 14},
                                true, figure::Anchor::Start, 2});
  }
  // Copied frames go first in the list, ahead of the original items and of the copied contents, so
  // no copied frame follows what it holds.
  frames.insert(frames.end(), second.begin(), second.end());
  frames.insert(frames.end(), rest.begin(), rest.end());
  s.figure.items = std::move(frames);
}

}  // namespace deployment
