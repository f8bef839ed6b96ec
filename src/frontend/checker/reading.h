// Where the parser is reading, which decides what a statement may be there
// and what an expression may read: inside `fn main` or not, and whether it
// was read, the server's
// side or the session's and, in the session, whether its `turn;` was read,
// the workload block, the queue whose members and the queue entry whose
// body are read, the engine clause and the admissions of the engine being
// read, the `hold` and `fork` bodies around the cursor. The parser enters
// and leaves each construct through the scopes below, which put back what
// they found however the construct ends; the refusals of a statement out of
// its place are asked here.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "frontend/checker/device.h"
#include "frontend/checker/ids.h"
#include "frontend/checker/records.h"

namespace checker {

class Reading {
 public:
  // Sets one part of where the cursor reads while it lives, and puts back
  // the value it found when it ends (a scope moved from puts back nothing).
  template <class T>
  class Scope {
   public:
    Scope(T& part, T value) : part_(&part), saved_(std::exchange(part, std::move(value))) {}
    Scope(Scope&& other) noexcept : part_(std::exchange(other.part_, nullptr)), saved_(std::move(other.saved_)) {}
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    Scope& operator=(Scope&&) = delete;
    ~Scope() {
      if (part_) *part_ = std::move(saved_);
    }

   private:
    T* part_;
    T saved_;
  };

  // --- Where the cursor reads ---
  bool in_main() const { return in_main_; }  // between `fn main() {` and its `}`
  bool main_read() const { return main_read_; }  // `fn main() {` was read, its `}` or not
  Side side() const { return side_; }
  bool after_turn() const { return after_turn_; }  // the session's `turn;` was read
  // The workload block being read: "init", "turn", "session", or empty.
  std::string_view block() const { return block_; }
  std::optional<QueueId> queue() const { return queue_; }  // whose members are read
  const std::optional<EntryContext>& entry() const { return entry_; }
  bool link_serve() const { return link_serve_; }  // the `serve` being read may take a `latency`
  // The engine clause being read ("tokens cap", "worker", "scheduler",
  // "each at most", "only", "by", "taking", "cache", "per_token"), which
  // decides the engine values an expression may read.
  std::optional<std::string_view> clause() const { return clause_; }
  bool in_hold() const { return holds_ > 0; }
  bool in_fork() const { return forks_ > 0; }

  // --- Entering and leaving ---
  void enter_main() { in_main_ = main_read_ = true; }
  void leave_main() { in_main_ = false; }
  // The server's body, or a queue entry's, which runs on the server's side.
  [[nodiscard]] Scope<Side> on_side(Side side) { return Scope<Side>(side_, side); }
  // The session's body: its reply reads come before its `turn;` until one
  // is read (`turned`).
  [[nodiscard]] Scope<Side> session() {
    after_turn_ = false;
    return Scope<Side>(side_, Side::Session);
  }
  void turned() {
    if (side_ == Side::Session) after_turn_ = true;
  }
  [[nodiscard]] Scope<std::string_view> workload_block(std::string_view block) {
    return Scope<std::string_view>(block_, block);
  }
  [[nodiscard]] Scope<std::optional<QueueId>> members_of(QueueId queue) {
    return Scope<std::optional<QueueId>>(queue_, queue);
  }
  [[nodiscard]] Scope<std::optional<EntryContext>> entry_body(EntryContext entry) {
    return Scope<std::optional<EntryContext>>(entry_, std::move(entry));
  }
  [[nodiscard]] Scope<bool> serve(bool link) { return Scope<bool>(link_serve_, link); }
  [[nodiscard]] Scope<std::optional<std::string_view>> in_clause(std::string_view clause) {
    return Scope<std::optional<std::string_view>>(clause_, clause);
  }
  [[nodiscard]] Scope<std::size_t> hold_body() { return Scope<std::size_t>(holds_, holds_ + 1); }
  [[nodiscard]] Scope<std::size_t> fork_body() { return Scope<std::size_t>(forks_, forks_ + 1); }

  // --- The engine being read ---
  // Its `admit waiting` statements' admissions, in order, which its request
  // takes (`take_admissions`, which empties them).
  void open_engine() { admissions_.clear(); }
  void admit(device::Admission admission) { admissions_.push_back(std::move(admission)); }
  std::vector<device::Admission> take_admissions() { return std::exchange(admissions_, {}); }

  // --- What may stand here ---
  // Why a statement at the cursor may not stand where it is read, or none.
  std::optional<std::string_view> end_refused() const;
  std::optional<std::string_view> turn_refused() const;
  std::optional<std::string_view> mark_refused() const;
  std::optional<std::string_view> entry_call_refused() const;   // `Q.verb (…)`
  std::optional<std::string_view> size_refused() const;         // a `Size` declaration
  std::optional<std::string_view> self_refused() const;         // a read of `self`

 private:
  bool in_main_ = false;
  bool main_read_ = false;
  Side side_ = Side::None;
  bool after_turn_ = false;
  std::string_view block_;
  std::optional<QueueId> queue_;
  std::optional<EntryContext> entry_;
  bool link_serve_ = false;
  std::optional<std::string_view> clause_;
  std::size_t holds_ = 0;
  std::size_t forks_ = 0;
  std::vector<device::Admission> admissions_;
};

}  // namespace checker
