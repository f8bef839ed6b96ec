// Enclosure and assignment: whether every statement that acts on a pool
// stands inside a hold of it (or on a lease of it), whether a hold's member
// can change under it, and which attributes a block may assign.
//
// Both walks run over the block table with a work list, not the call stack
// (blocks nest as deep as a file says), and look at a block once: blocks that
// nothing reaches may point at each other.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/format.h"
#include "ir/predicate.h"
#include "ir/program.h"
#include "ir/validator.h"

namespace ir {

namespace {

bool same_ref(const CRef& a, const CRef& b) {
  return a.base == b.base && a.count == b.count && a.index.has_value() == b.index.has_value() &&
         (!a.index || *a.index == *b.index);
}

// Calls f(slot) for each slot the block may assign, in order, until f
// returns true; returns whether it did.
template <class F>
bool find_assigned(const Program& p, std::size_t block, F&& f) {
  const std::size_t n = p.blocks.size();
  std::unordered_set<std::size_t> seen;
  struct Cursor {
    std::size_t block;
    std::size_t stmt;
  };
  std::vector<Cursor> stack;
  auto enter = [&](std::size_t b) {
    if (b < n && seen.insert(b).second) stack.push_back({b, 0});
  };
  enter(block);
  while (!stack.empty()) {
    Cursor& top = stack.back();
    if (top.stmt == p.blocks[top.block].size()) {
      stack.pop_back();
      continue;
    }
    const CStmt& s = p.blocks[top.block][top.stmt++];
    if (std::holds_alternative<CStmt::Turn>(s)) {
      for (std::size_t slot = 0; slot < p.attrs.size(); ++slot)
        if (f(slot)) return true;
    } else if (const auto* set = std::get_if<CStmt::Set>(&s)) {
      if (f(set->slot)) return true;
    } else if (const auto* choose = std::get_if<CStmt::Choose>(&s)) {
      if (f(choose->var)) return true;
    } else if (const auto* hold = std::get_if<CStmt::Hold>(&s)) {
      if (f(p.slot_cached) || f(p.slot_computed)) return true;
      enter(hold->body);
    } else if (const auto* br = std::get_if<CStmt::Branch>(&s)) {
      // The then-block is walked first: it goes on top.
      enter(br->else_block);
      enter(br->then_block);
    } else if (const auto* loop = std::get_if<CStmt::Loop>(&s)) {
      enter(loop->body);
    } else if (const auto* w = std::get_if<CStmt::While>(&s)) {
      enter(w->body);
    }
  }
  return false;
}

// The walk of `enclosed`: the enclosing holds with, beside each entry, the
// first pool with `preempt by` among the visible entries up to it, so that
// neither a hold nor a fork looks through every hold around it.
class Enclosure {
 public:
  Enclosure(const Program& p, std::vector<Held>& holds, const std::vector<const CRef*>& leases)
      : p_(p), holds_(holds), leases_(leases), entry_len_(holds.size()) {
    for (const Held& h : holds_) by_.push_back(first_by(by_.empty() ? std::nullopt : by_.back(), *h.pool));
  }
  ~Enclosure() { holds_.resize(entry_len_); }

  Program::Check walk(std::size_t block) {
    enter(block, holds_.size(), floor_);
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.stmt == p_.blocks[top.block].size()) {
        holds_.resize(top.holds);
        by_.resize(top.holds);
        floor_ = top.floor;
        stack_.pop_back();
        continue;
      }
      const std::size_t b = top.block, i = top.stmt++;
      if (auto fail = statement(p_.blocks[b][i]))
        return Invalid{std::move(*fail), StmtPos{b, i}, std::nullopt};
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
    if (block >= p_.blocks.size() || !seen_.insert(block).second) return false;
    stack_.push_back({block, 0, holds, floor});
    return true;
  }

  std::string_view pool_name(std::size_t pool) const {
    return pool < p_.pools.size() ? std::string_view(p_.pools[pool].name) : "?";
  }

  bool preempts(std::size_t pool) const {
    return pool < p_.pools.size() && std::holds_alternative<Preempt::By>(p_.pools[pool].preempt);
  }

  std::optional<std::size_t> first_by(std::optional<std::size_t> before, const CRef& r) const {
    if (before) return before;
    if (r.base >= p_.pools.size()) return std::nullopt;
    const std::size_t count = std::min(r.count, p_.pools.size() - r.base);
    for (std::size_t k = 0; k < count; ++k)
      if (preempts(r.base + k)) return r.base + k;
    return std::nullopt;
  }

  std::optional<std::size_t> visible_by() const {
    return holds_.size() > floor_ ? by_.back() : std::nullopt;
  }

  void push(const CRef& r) {
    by_.push_back(first_by(visible_by(), r));
    holds_.push_back(enclosing(r));
  }

  std::optional<std::string> act(std::string_view verb, const CRef& r, bool leases_allowed) const {
    for (std::size_t k = holds_.size(); k-- > floor_;) {
      if (!same_ref(*holds_[k].pool, r)) continue;
      if (!holds_[k].note) return std::nullopt;
      return base::fmt(
          "`{} {}[{}]`: the hold's index reads {}, which moves between admission and this "
          "statement, so the two may name different members; name the member in an attribute",
          verb, pool_name(r.base), r.index ? p_.show_expr(*r.index) : std::string(),
          *holds_[k].note);
    }
    if (leases_allowed)
      for (const CRef* lease : leases_)
        if (same_ref(*lease, r)) return std::nullopt;
    bool same_pool = false;
    for (std::size_t k = floor_; k < holds_.size(); ++k)
      same_pool = same_pool || holds_[k].pool->base == r.base;
    if (leases_allowed)
      for (const CRef* lease : leases_) same_pool = same_pool || lease->base == r.base;
    const std::string member =
        r.index ? base::fmt("{}[…]", pool_name(r.base)) : std::string(pool_name(r.base));
    std::string_view suffix =
        same_pool        ? ": write the pool as the hold does, index included"
        : leases_allowed ? ": it acts on an enclosing hold's allocation, or on the session's lease of it"
                         : ": it acts on an enclosing hold's allocation";
    return base::fmt("`{} {}` outside a hold of `{1}`{}", verb, member, suffix);
  }

  std::optional<std::string> hold(const CStmt::Hold& h) {
    if (h.lease) {
      bool taken = false;
      for (const Taking& t : h.pools) taken = taken || same_ref(t.pool, h.lease->pool);
      if (!taken)
        return base::fmt(
            "`lease {}`: the hold does not take that pool (write it as the hold does, index "
            "included)",
            pool_name(h.lease->pool.base));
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
              p_.show_pool_ref(t.pool), pool_name(*by));
    for (const Taking& t : h.pools) {
      if (!t.pool.index) continue;
      std::optional<std::size_t> changed;
      find_assigned(p_, h.body, [&](std::size_t slot) {
        if (!reads_attr(*t.pool.index, slot)) return false;
        changed = slot;
        return true;
      });
      if (changed)
        return base::fmt(
            "`hold {}[{}]`: its body changes `{}`, which the index reads, so the member read at "
            "admission, at a statement inside and after a preemption may differ; set it before "
            "the hold",
            pool_name(t.pool.base), p_.show_expr(*t.pool.index),
            *changed < p_.attrs.size() ? std::string_view(p_.attrs[*changed]) : "?");
    }
    const std::size_t len = holds_.size();
    for (const Taking& t : h.pools) push(t.pool);
    if (!enter(h.body, len, floor_)) {
      // A body out of range or walked before holds nothing to look at.
      holds_.resize(len);
      by_.resize(len);
    }
    return std::nullopt;
  }

  std::optional<std::string> statement(const CStmt& s) {
    if (const auto* h = std::get_if<CStmt::Hold>(&s)) return hold(*h);
    if (const auto* g = std::get_if<CStmt::Grow>(&s)) return act("grow", g->pool, true);
    if (const auto* sh = std::get_if<CStmt::Shrink>(&s)) return act("shrink", sh->pool, true);
    if (const auto* r = std::get_if<CStmt::Release>(&s)) return act("release", r->pool, true);
    if (const auto* l = std::get_if<CStmt::Load>(&s)) return act("load", l->pool, false);
    if (const auto* run = std::get_if<CStmt::Run>(&s)) {
      if (run->growing) return act("growing", *run->growing, false);
      return std::nullopt;
    }
    if (const auto* br = std::get_if<CStmt::Branch>(&s)) {
      // The then-block goes on top, so it is walked first.
      enter(br->else_block, holds_.size(), floor_);
      enter(br->then_block, holds_.size(), floor_);
      return std::nullopt;
    }
    if (const auto* loop = std::get_if<CStmt::Loop>(&s)) {
      enter(loop->body, holds_.size(), floor_);
      return std::nullopt;
    }
    if (const auto* w = std::get_if<CStmt::While>(&s)) {
      enter(w->body, holds_.size(), floor_);
      return std::nullopt;
    }
    if (const auto* f = std::get_if<CStmt::Fork>(&s)) {
      if (auto by = visible_by())
        return base::fmt(
            "`fork` inside a hold of `{}`, which may preempt it: the hold runs again from its "
            "start and forks a second leg; fork before the hold",
            pool_name(*by));
      // A leg holds nothing of its parent's holds: they are hidden below the
      // floor while it is walked.
      if (enter(f->body, holds_.size(), floor_)) floor_ = holds_.size();
      return std::nullopt;
    }
    return std::nullopt;
  }

  const Program& p_;
  std::vector<Held>& holds_;
  const std::vector<const CRef*>& leases_;
  const std::size_t entry_len_;
  std::vector<std::optional<std::size_t>> by_;
  std::size_t floor_ = 0;
  std::vector<Frame> stack_;
  std::unordered_set<std::size_t> seen_;
};

}  // namespace

Held enclosing(const CRef& pool) {
  if (pool.index && moves(*pool.index)) return Held{&pool, "the state or the clock"};
  return Held{&pool, std::nullopt};
}

Program::Check Program::enclosed(std::size_t block, std::vector<Held>& holds,
                                 const std::vector<const CRef*>& leases) const {
  return Enclosure(*this, holds, leases).walk(block);
}

std::vector<std::size_t> Program::assigned(std::size_t block) const {
  std::vector<std::size_t> slots;
  find_assigned(*this, block, [&](std::size_t slot) {
    slots.push_back(slot);
    return false;
  });
  return slots;
}

}  // namespace ir
