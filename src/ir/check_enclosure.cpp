// Enclosure and assignment: whether every statement that acts on a pool
// stands inside a hold of it (or on a lease of it), whether a hold's member
// can change under it, and which attributes a block may assign.
//
// Both walks run over the block table with a work list, not the call stack
// (blocks nest as deep as a file says), and look at a block once: blocks that
// nothing reaches may point at each other.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/format.h"
#include "ir/predicate.h"
#include "ir/program.h"
#include "ir/validator.h"

namespace ir {

namespace {

// The blocks a walk has entered, as flags in a table of one per block that
// the walks of one validation share: a walk lowers the flags it raised when
// it ends, so that each walk costs what it visits rather than the size of
// the program.
class Entered {
 public:
  explicit Entered(std::vector<char>& flags) : flags_(flags) {}
  ~Entered() {
    for (std::size_t b : raised_) flags_[b] = 0;
  }
  Entered(const Entered&) = delete;
  Entered& operator=(const Entered&) = delete;

  // Whether `block` (in the table) is entered now for the first time.
  bool first(std::size_t block) {
    if (flags_[block]) return false;
    flags_[block] = 1;
    raised_.push_back(block);
    return true;
  }

 private:
  std::vector<char>& flags_;
  std::vector<std::size_t> raised_;
};

// For every hold entry with an index in the blocks below `block`: the first
// slot that its hold's body may assign and its index reads, in the order of
// `Program::assigned`. One walk answers every hold: each entry waits, from
// its hold's start to its body's end, on the slots its index reads, and the
// first assignment of one of them settles it.
class IndexChanges {
 public:
  IndexChanges(const Program& p, std::vector<char>& entered) : p_(p), seen_(entered) {}

  std::unordered_map<const Taking*, std::size_t> walk(std::size_t block) {
    enter(block, 0);
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.stmt == p_.blocks[top.block].size()) {
        for (std::size_t e = top.first_entry; e < top.end_entry; ++e) entries_[e].waiting = false;
        floor_ = top.floor;
        stack_.pop_back();
        continue;
      }
      statement(p_.blocks[top.block][top.stmt++]);
    }
    return std::move(changed_);
  }

 private:
  struct Entry {
    const Taking* taking;
    // The slots below the number of attributes the index reads, the
    // smallest first: the one a `turn` assigns first.
    std::vector<std::size_t> reads;
    bool waiting = true;
  };
  struct Frame {
    std::size_t block;
    std::size_t stmt;
    // The entries that stop waiting when the block ends.
    std::size_t first_entry;
    std::size_t end_entry;
    // The floor to restore.
    std::size_t floor;
  };

  bool enter(std::size_t block, std::size_t first_entry) {
    if (block >= p_.blocks.size() || !seen_.first(block)) return false;
    stack_.push_back({block, 0, first_entry, entries_.size(), floor_});
    return true;
  }

  // Settles the waiting entries at the top of `list`, down to the first one
  // below the floor (a fork's leg assigns nothing of its parent's holds).
  template <class Slot>
  void settle(std::vector<std::size_t>& list, Slot slot) {
    while (!list.empty()) {
      const std::size_t e = list.back();
      if (entries_[e].waiting) {
        if (e < floor_) return;
        entries_[e].waiting = false;
        changed_.emplace(entries_[e].taking, slot(entries_[e]));
      }
      list.pop_back();
    }
  }

  void assign(std::size_t slot) {
    if (auto it = by_slot_.find(slot); it != by_slot_.end())
      settle(it->second, [slot](const Entry&) { return slot; });
  }

  void statement(const CStmt& s) {
    switch (kind(s)) {
      case StmtKind::Turn:
        settle(reading_, [](const Entry& e) { return e.reads.front(); });
        return;
      case StmtKind::Set:
        assign(std::get<CStmt::Set>(s).slot);
        return;
      case StmtKind::Choose:
        assign(std::get<CStmt::Choose>(s).var);
        return;
      case StmtKind::Hold: {
        const auto& h = std::get<CStmt::Hold>(s);
        assign(p_.slot_cached);
        assign(p_.slot_computed);
        const std::size_t first = entries_.size();
        for (const Taking& t : h.pools) {
          if (!t.pool.index) continue;
          Entry e{&t, {}};
          find(*t.pool.index, [&](const CExpr& n) {
            if (const auto* a = std::get_if<CExpr::Attr>(&n))
              if (a->slot < p_.attrs.size()) e.reads.push_back(a->slot);
            return false;
          });
          std::sort(e.reads.begin(), e.reads.end());
          e.reads.erase(std::unique(e.reads.begin(), e.reads.end()), e.reads.end());
          const std::size_t id = entries_.size();
          for (std::size_t slot : e.reads) by_slot_[slot].push_back(id);
          if (!e.reads.empty()) reading_.push_back(id);
          entries_.push_back(std::move(e));
        }
        if (!enter(h.body, first))
          for (std::size_t e = first; e < entries_.size(); ++e) entries_[e].waiting = false;
        return;
      }
      case StmtKind::Branch: {
        const auto& br = std::get<CStmt::Branch>(s);
        // The then-block is walked first: it goes on top.
        enter(br.else_block, entries_.size());
        enter(br.then_block, entries_.size());
        return;
      }
      case StmtKind::Loop:
        enter(std::get<CStmt::Loop>(s).body, entries_.size());
        return;
      case StmtKind::While:
        enter(std::get<CStmt::While>(s).body, entries_.size());
        return;
      case StmtKind::Fork:
        if (enter(std::get<CStmt::Fork>(s).body, entries_.size())) floor_ = entries_.size();
        return;
      case StmtKind::Observe:
      case StmtKind::Grow:
      case StmtKind::Shrink:
      case StmtKind::Drop:
      case StmtKind::Release:
      case StmtKind::Load:
      case StmtKind::Run:
      case StmtKind::End:
      case StmtKind::Join:
      case StmtKind::Request:
        return;
    }
  }

  const Program& p_;
  std::vector<Entry> entries_;
  // The entries waiting on each slot, and those waiting on any slot (for a
  // `turn`), the latest on top.
  std::unordered_map<std::size_t, std::vector<std::size_t>> by_slot_;
  std::vector<std::size_t> reading_;
  // Entries below the floor belong to the holds around a fork's leg.
  std::size_t floor_ = 0;
  std::vector<Frame> stack_;
  Entered seen_;
  std::unordered_map<const Taking*, std::size_t> changed_;
};

// The walk of `enclosed`. Beside each enclosing hold entry it keeps the first
// pool with `preempt by` among the visible entries up to it, and the entries
// by pool, so that neither a hold, a fork nor a pool statement looks through
// every hold around it: holds nest as deep as a file says.
class Enclosure {
 public:
  Enclosure(const Program& p, std::vector<Held>& holds, const std::vector<const CRef*>& leases,
            std::vector<char>& entered)
      : p_(p), holds_(holds), entry_len_(holds.size()), entered_(entered), seen_(entered) {
    for (std::size_t k = 0; k < holds_.size(); ++k) {
      by_.push_back(first_by(by_.empty() ? std::nullopt : by_.back(), *holds_[k].pool));
      at_base_[holds_[k].pool->base].push_back(k);
    }
    for (const CRef* lease : leases) leases_[lease->base].push_back(lease);
  }
  ~Enclosure() { holds_.resize(entry_len_); }

  Program::Check walk(std::size_t block) {
    changed_ = IndexChanges(p_, entered_).walk(block);
    enter(block, holds_.size(), floor_);
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.stmt == p_.blocks[top.block].size()) {
        pop_to(top.holds);
        floor_ = top.floor;
        stack_.pop_back();
        continue;
      }
      const std::size_t b = top.block, i = top.stmt++;
      if (auto fail = statement(p_.blocks[b][i]))
        return invalid(std::move(*fail), StmtPos{b, i});
    }
    return {};
  }

 private:
  struct Frame {
    std::size_t block;
    std::size_t stmt;
    // What to restore when the block ends.
    std::size_t holds;
    std::size_t floor;
  };

  // Pushes the block unless it is out of range or was walked before.
  bool enter(std::size_t block, std::size_t holds, std::size_t floor) {
    if (block >= p_.blocks.size() || !seen_.first(block)) return false;
    stack_.push_back({block, 0, holds, floor});
    return true;
  }

  std::optional<std::size_t> first_by(std::optional<std::size_t> before, const CRef& r) const {
    if (before) return before;
    const auto [first, end] = clip(r.base, r.count, p_.pools.size());
    for (std::size_t k = first; k < end; ++k)
      if (std::holds_alternative<Preempt::By>(p_.pools[k].preempt)) return k;
    return std::nullopt;
  }

  std::optional<std::size_t> visible_by() const {
    return holds_.size() > floor_ ? by_.back() : std::nullopt;
  }

  void push(const CRef& r) {
    by_.push_back(first_by(visible_by(), r));
    at_base_[r.base].push_back(holds_.size());
    holds_.push_back(enclosing(r));
  }

  void pop_to(std::size_t len) {
    while (holds_.size() > len) {
      at_base_[holds_.back().pool->base].pop_back();
      holds_.pop_back();
      by_.pop_back();
    }
  }

  // The visible hold entries on the pool at `base`, innermost last.
  std::span<const std::size_t> visible_at(std::size_t base) const {
    auto it = at_base_.find(base);
    if (it == at_base_.end()) return {};
    const auto& at = it->second;
    auto first = std::lower_bound(at.begin(), at.end(), floor_);
    return {first, at.end()};
  }

  std::optional<std::string> act(std::string_view verb, const CRef& r, bool leases_allowed) const {
    const auto same = visible_at(r.base);
    for (auto k = same.rbegin(); k != same.rend(); ++k) {
      const Held& h = holds_[*k];
      if (*h.pool != r) continue;
      if (!h.note) return std::nullopt;
      // A note comes from a moving index, so `r`, the same reference, has it too.
      return base::fmt(
          "`{} {}`: the hold's index reads {}, which moves between admission and this "
          "statement, so the two may name different members; name the member in an attribute",
          verb, p_.show_pool_ref(r), *h.note);
    }
    bool leased_pool = false;
    if (leases_allowed)
      if (auto it = leases_.find(r.base); it != leases_.end()) {
        leased_pool = true;
        for (const CRef* lease : it->second)
          if (*lease == r) return std::nullopt;
      }
    const std::string_view name = name_at(p_.pools, r.base);
    const std::string member = r.index ? base::fmt("{}[…]", name) : std::string(name);
    std::string_view suffix =
        !same.empty() || leased_pool
            ? ": write the pool as the hold does, index included"
        : leases_allowed
            ? ": it acts on an enclosing hold's allocation, or on the session's lease of it"
            : ": it acts on an enclosing hold's allocation";
    return base::fmt("`{} {}` outside a hold of `{1}`{}", verb, member, suffix);
  }

  std::optional<std::string> hold(const CStmt::Hold& h) {
    if (h.lease) {
      bool taken = false;
      for (const Taking& t : h.pools) taken = taken || t.pool == h.lease->pool;
      if (!taken)
        return base::fmt(
            "`lease {}`: the hold does not take that pool (write it as the hold does, index "
            "included)",
            name_at(p_.pools, h.lease->pool.base));
    }
    std::optional<std::size_t> by = visible_by();
    for (const Taking& t : h.pools) by = first_by(by, t.pool);
    if (by)
      for (const Taking& t : h.pools)
        if (t.pool.index && (moves(*t.pool.index) || reads_cached_or_computed(*t.pool.index, p_)))
          return base::fmt(
              "`hold {}`: `{}` may preempt it, and it is admitted anew and reads the index again, "
              "which reads the state, the clock, or the `cached` and `computed` that admission "
              "and preemption set; name the member in another attribute",
              p_.show_pool_ref(t.pool), name_at(p_.pools, *by));
    for (const Taking& t : h.pools) {
      auto changed = changed_.find(&t);
      if (changed == changed_.end()) continue;
      const std::size_t slot = changed->second;
      // Only an entry with an index is recorded as changed.
      return base::fmt(
          "`hold {}`: its body changes `{}`, which the index reads, so the member read at "
          "admission, at a statement inside and after a preemption may differ; set it before "
          "the hold",
          p_.show_pool_ref(t.pool), name_at(p_.attrs, slot));
    }
    const std::size_t len = holds_.size();
    for (const Taking& t : h.pools) push(t.pool);
    // A body out of range or walked before holds nothing to look at.
    if (!enter(h.body, len, floor_)) pop_to(len);
    return std::nullopt;
  }

  std::optional<std::string> statement(const CStmt& s) {
    switch (kind(s)) {
      case StmtKind::Hold:
        return hold(std::get<CStmt::Hold>(s));
      case StmtKind::Grow:
        return act("grow", std::get<CStmt::Grow>(s).pool, true);
      case StmtKind::Shrink:
        return act("shrink", std::get<CStmt::Shrink>(s).pool, true);
      case StmtKind::Release:
        return act("release", std::get<CStmt::Release>(s).pool, true);
      case StmtKind::Load:
        return act("load", std::get<CStmt::Load>(s).pool, false);
      case StmtKind::Run: {
        const auto& run = std::get<CStmt::Run>(s);
        if (run.growing) return act("growing", *run.growing, false);
        return std::nullopt;
      }
      case StmtKind::Branch: {
        const auto& br = std::get<CStmt::Branch>(s);
        // The then-block goes on top, so it is walked first.
        enter(br.else_block, holds_.size(), floor_);
        enter(br.then_block, holds_.size(), floor_);
        return std::nullopt;
      }
      case StmtKind::Loop:
        enter(std::get<CStmt::Loop>(s).body, holds_.size(), floor_);
        return std::nullopt;
      case StmtKind::While:
        enter(std::get<CStmt::While>(s).body, holds_.size(), floor_);
        return std::nullopt;
      case StmtKind::Fork: {
        if (auto by = visible_by())
          return base::fmt(
              "`fork` inside a hold of `{}`, which may preempt it: the hold runs again from its "
              "start and forks a second leg; fork before the hold",
              name_at(p_.pools, *by));
        // A leg holds nothing of its parent's holds: they stay below the floor
        // while it is walked.
        if (enter(std::get<CStmt::Fork>(s).body, holds_.size(), floor_)) floor_ = holds_.size();
        return std::nullopt;
      }
      case StmtKind::Turn:
      case StmtKind::Set:
      case StmtKind::Observe:
      case StmtKind::Drop:
      case StmtKind::Choose:
      case StmtKind::End:
      case StmtKind::Join:
      case StmtKind::Request:
        return std::nullopt;
    }
    return std::nullopt;
  }

  const Program& p_;
  std::vector<Held>& holds_;
  const std::size_t entry_len_;
  std::vector<std::optional<std::size_t>> by_;
  std::unordered_map<std::size_t, std::vector<std::size_t>> at_base_;
  std::unordered_map<std::size_t, std::vector<const CRef*>> leases_;
  std::unordered_map<const Taking*, std::size_t> changed_;
  std::size_t floor_ = 0;
  std::vector<Frame> stack_;
  // The index walk's flags, then this walk's: the index walk has ended, and
  // lowered its own, before this one enters a block.
  std::vector<char>& entered_;
  Entered seen_;
};

}  // namespace

Held enclosing(const CRef& pool) {
  if (pool.index && moves(*pool.index)) return Held{&pool, "the state or the clock"};
  return Held{&pool, std::nullopt};
}

Program::Check Program::enclosed(std::size_t block, std::vector<Held>& holds,
                                 const std::vector<const CRef*>& leases,
                                 std::vector<char>& entered) const {
  return Enclosure(*this, holds, leases, entered).walk(block);
}

std::vector<std::size_t> Program::assigned(std::size_t block) const {
  std::vector<std::size_t> slots;
  std::unordered_set<std::size_t> seen;
  struct Cursor {
    std::size_t block;
    std::size_t stmt;
  };
  std::vector<Cursor> stack;
  auto enter = [&](std::size_t b) {
    if (b < blocks.size() && seen.insert(b).second) stack.push_back({b, 0});
  };
  enter(block);
  while (!stack.empty()) {
    Cursor& top = stack.back();
    if (top.stmt == blocks[top.block].size()) {
      stack.pop_back();
      continue;
    }
    const CStmt& s = blocks[top.block][top.stmt++];
    switch (kind(s)) {
      case StmtKind::Turn:
        for (std::size_t slot = 0; slot < attrs.size(); ++slot) slots.push_back(slot);
        break;
      case StmtKind::Set:
        slots.push_back(std::get<CStmt::Set>(s).slot);
        break;
      case StmtKind::Choose:
        slots.push_back(std::get<CStmt::Choose>(s).var);
        break;
      case StmtKind::Hold:
        slots.push_back(slot_cached);
        slots.push_back(slot_computed);
        enter(std::get<CStmt::Hold>(s).body);
        break;
      case StmtKind::Branch: {
        const auto& br = std::get<CStmt::Branch>(s);
        // The then-block is walked first: it goes on top.
        enter(br.else_block);
        enter(br.then_block);
        break;
      }
      case StmtKind::Loop:
        enter(std::get<CStmt::Loop>(s).body);
        break;
      case StmtKind::While:
        enter(std::get<CStmt::While>(s).body);
        break;
      case StmtKind::Observe:
      case StmtKind::Grow:
      case StmtKind::Shrink:
      case StmtKind::Drop:
      case StmtKind::Release:
      case StmtKind::Load:
      case StmtKind::Run:
      case StmtKind::End:
      case StmtKind::Fork:
      case StmtKind::Join:
      case StmtKind::Request:
        break;
    }
  }
  return slots;
}

}  // namespace ir
