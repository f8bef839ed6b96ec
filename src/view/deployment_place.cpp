#include "view/deployment_place.h"

#include <algorithm>
#include <map>

#include "view/deployment_flow.h"
#include "view/deployment_notes.h"

namespace deployment {

namespace {

// Width reserved for a group's pool notes at least, left of its first node.
constexpr double kPoolNoteWidth = 78;
// Extra space where the row enters or leaves an instance, or passes from one
// instance into another.
constexpr double kInstanceGap = 12;
constexpr double kInstancesGap = 24;
// The space between the client and the server, beside the caption.
constexpr double kCaptionGap = 14;
constexpr double kMinCaption = 70;
constexpr double kRowInset = 16;

// Above the row: one nesting step per level and the group titles, room for
// instance titles, and the panels' overhang above the row.
constexpr double kTitleRoom = 78;
constexpr double kInstanceTitleRoom = 38;
constexpr double kPanelOverhang = 26;

bool contains(const std::vector<std::size_t>& list, std::size_t x) {
  return std::find(list.begin(), list.end(), x) != list.end();
}

std::vector<Group> groups_of(const std::vector<NodePools>& pools) {
  // Each shared pool's nodes, ascending; pools in ascending order.
  std::map<std::size_t, std::vector<std::size_t>> nodes_of;
  for (std::size_t i = 0; i < pools.size(); ++i)
    for (std::size_t p : pools[i].shared) {
      std::vector<std::size_t>& nodes = nodes_of[p];
      if (nodes.empty() || nodes.back() != i) nodes.push_back(i);
    }
  std::vector<Group> out;
  for (const auto& [pool, nodes] : nodes_of)
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      if (k > 0 && nodes[k - 1] + 1 == nodes[k]) {
        out.back().last = nodes[k];
        continue;
      }
      out.push_back(Group{pool, nodes[k], nodes[k]});
    }
  // A group lies inside every group it is enclosed by, one level deeper
  // than the deepest of them: its box inset, its title on a line of its own.
  // It is enclosed by a group whose run holds its own and is longer, or is
  // the same run with a pool that comes first at the run's first node; and
  // by a group that starts earlier and ends inside it, whose box it would
  // otherwise cross at one depth. In the order by first node, then last
  // node from the right, then pool position, every group comes after those
  // that enclose it.
  auto position = [&](const Group& g) {
    const std::vector<std::size_t>& order = pools[g.first].shared;
    return std::find(order.begin(), order.end(), g.pool) - order.begin();
  };
  auto encloses = [&](const Group& h, const Group& g) {
    if (h.first < g.first && g.first <= h.last && h.last < g.last) return true;
    if (h.first > g.first || g.last > h.last) return false;
    bool same = h.first == g.first && h.last == g.last;
    return same ? position(h) < position(g) : true;
  };
  std::vector<std::size_t> order(out.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Group &g = out[a], &h = out[b];
    if (g.first != h.first) return g.first < h.first;
    if (g.last != h.last) return g.last > h.last;
    return position(g) < position(h);
  });
  for (std::size_t k = 0; k < order.size(); ++k)
    for (std::size_t e = 0; e < k; ++e)
      if (encloses(out[order[e]], out[order[k]]))
        out[order[k]].depth = std::max(out[order[k]].depth, out[order[e]].depth + 1);
  return out;
}

// Groups with the given property, ordered by depth (stable): ascending, or
// descending with `deepest_first`.
std::vector<std::size_t> by_depth(const std::vector<Group>& groups, bool deepest_first,
                                  auto&& keep) {
  std::vector<std::size_t> out;
  for (std::size_t g = 0; g < groups.size(); ++g)
    if (keep(groups[g])) out.push_back(g);
  std::stable_sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) {
    return deepest_first ? groups[a].depth > groups[b].depth : groups[a].depth < groups[b].depth;
  });
  return out;
}

double widest_note(const std::vector<std::string>& notes) {
  double w = 0;
  for (const std::string& n : notes) w = std::max(w, note_width(n));
  return w;
}

class Placer {
 public:
  Placer(const ir::Program& program, const Net& net, Placement& at)
      : program_(program), net_(net), at_(at) {}

  void run() {
    const std::size_t n = net_.nodes.size();
    at_.pools = node_pools(net_);
    for (std::size_t i = 0; i < n; ++i) at_.inst.push_back(net_.inst(i));
    at_.groups = groups_of(at_.pools);
    for (const Group& g : at_.groups) at_.max_depth = std::max(at_.max_depth, g.depth);
    row_top();
    extra_heights();
    at_.server_left =
        std::max(note_width(arrivals_text(net_)), kMinCaption) + kCaptionGap + kClientRight;
    x_ = at_.server_left + kRowInset;
    for (std::size_t i = 0; i < n; ++i) {
      x_ += instance_gap(i);
      open_groups(i);
      double width = column(i);
      close_groups(i, width);
      if (i + 1 < n) x_ += kColumnGap;
    }
    at_.row_right = x_;
  }

 private:
  bool has_panels() const {
    return std::any_of(at_.pools.begin(), at_.pools.end(),
                       [](const NodePools& p) { return !p.resident.empty(); });
  }

  void row_top() {
    const bool instances = !net_.instances.empty();
    at_.row_top = static_cast<double>(at_.max_depth + 1) * kNestStep + kTitleRoom;
    if (instances) at_.row_top += kInstanceTitleRoom;
    if (has_panels() && (!at_.groups.empty() || instances)) at_.row_top += kPanelOverhang;
  }

  // Room below the row for each group's notes (and its prefix cache strip),
  // which an enclosing group must leave too.
  void extra_heights() {
    const std::vector<Group>& groups = at_.groups;
    for (const Group& g : groups) {
      bool cached = is_cached(net_, g.pool);
      double n = static_cast<double>(pool_notes(program_, g.pool, cached).size());
      at_.extra.push_back(std::max(kNotePitch * n + 24 - 26 - 20, 0.0) + (cached ? 20 : 0));
    }
    for (std::size_t g : by_depth(groups, true, [](const Group&) { return true; }))
      for (std::size_t h = 0; h < groups.size(); ++h)
        if (groups[h].first <= groups[g].first && groups[g].last <= groups[h].last &&
            groups[h].depth < groups[g].depth)
          at_.extra[h] = std::max(
              at_.extra[h],
              at_.extra[g] - kNestStep * static_cast<double>(groups[g].depth - groups[h].depth) + 6);
  }

  double indent(const Group& g) const {
    return kNestStep * static_cast<double>(at_.max_depth - g.depth);
  }

  double instance_gap(std::size_t i) const {
    if (net_.instances.empty()) return 0;
    if (i == 0) return at_.inst[0] ? kInstanceGap : 0;
    const std::optional<std::size_t>& a = at_.inst[i - 1];
    const std::optional<std::size_t>& b = at_.inst[i];
    if (a == b) return 0;
    double gap = a && b ? kInstancesGap : kInstanceGap;
    // A flow across the boundary writes its labels in the gap.
    for (std::size_t f = 0; f < net_.flows.size(); ++f) {
      if (!contains(net_.flows[f], i - 1) || !contains(net_.flows[f], i)) continue;
      FlowLabels labels = flow_labels(net_, f);
      double widest = 0;
      for (const std::optional<std::string>& l : {labels.first, labels.second})
        if (l) widest = std::max(widest, note_width(*l) + 32);
      gap += std::max(widest + 24 - kColumnGap, 0.0);
      break;
    }
    return gap;
  }

  void open_groups(std::size_t i) {
    for (std::size_t k : by_depth(at_.groups, false, [&](const Group& g) { return g.first == i; })) {
      Group& g = at_.groups[k];
      g.left = x_;
      g.pool_x = x_ + kGroupMargin + indent(g);
      double w = std::max(kPoolNoteWidth,
                          widest_note(pool_notes(program_, g.pool, is_cached(net_, g.pool))) + 8);
      x_ += indent(g) + kGroupMargin + w;
    }
  }

  // Places node i's rectangle and box in its column; the column's width.
  double column(std::size_t i) {
    const Node& node = net_.node(i);
    double width = std::max(label_width(node.label) + 8, kNodeWidth);
    if (node.note) width = std::max(width, note_width(*node.note) + 8);
    const std::vector<std::size_t>& resident = at_.pools[i].resident;
    if (!resident.empty()) {
      double panel = 0;
      for (std::size_t p : resident)
        panel = std::max(panel, std::max(label_width(pool_title(program_, p)),
                                          widest_note(panel_lines(program_, p, is_cached(net_, p)))) +
                                    32);
      width = std::max(width, panel) + 24;
    }
    figure::Rect rect{x_ + (width - kNodeWidth) / 2, at_.row_top, kNodeWidth, kNodeHeight};
    at_.rect.push_back(rect);
    if (resident.empty()) {
      at_.box.push_back(rect);
      return width;
    }
    double h = node.note ? 102 : 88;
    for (std::size_t p : resident) {
      bool cached = is_cached(net_, p);
      h += kNotePitch * static_cast<double>(panel_lines(program_, p, cached).size() - 1) + 32;
      if (cached) h += 16;
    }
    at_.box.push_back(figure::Rect{x_, at_.row_top - kPanelOverhang, width, h + 4});
    return width;
  }

  void close_groups(std::size_t i, double width) {
    double e = x_ + width;
    for (std::size_t k : by_depth(at_.groups, true, [&](const Group& g) { return g.last == i; })) {
      Group& g = at_.groups[k];
      e += indent(g) + kGroupMargin;
      g.right = e;
    }
    x_ = e;
  }

  const ir::Program& program_;
  const Net& net_;
  Placement& at_;
  double x_ = 0;
};

}  // namespace

std::vector<NodePools> node_pools(const Net& net) {
  std::vector<NodePools> out(net.nodes.size());
  for (std::size_t i = 0; i < net.nodes.size(); ++i) {
    if (net.nodes[i].stage) out[i].resident = net.resident_pools(i);
    for (std::size_t p : net.drawn_pools(i))
      if (!contains(out[i].resident, p)) out[i].shared.push_back(p);
  }
  return out;
}

std::vector<Group> groups(const Net& net) { return groups_of(node_pools(net)); }

std::string arrivals_text(const Net& net) { return "new sessions: " + net.arrivals; }

Placement place(const ir::Program& program, const Net& net) {
  Placement at;
  Placer(program, net, at).run();
  return at;
}

double label_width(const std::string& text) {
  return static_cast<double>(figure::characters(text)) * figure::text_size(1).char_width;
}

double note_width(const std::string& text) {
  return static_cast<double>(figure::characters(text)) * figure::text_size(2).char_width;
}

bool is_cached(const Net& net, std::size_t pool) { return contains(net.cached, pool); }

}  // namespace deployment
