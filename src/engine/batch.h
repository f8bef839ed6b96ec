// An engine iteration's batch: the pieces planned for it in the order they
// were given, with what the iteration's end and the worker read of each
// piece's job kept beside it, and the batch's sums (tokens, attention,
// decoders, prefilled tokens, the decoders' and the prefills' KV) kept as
// pieces come. The iteration being planned is one; committed, it becomes
// its engine's running batch.
//
// A piece's job and owner stay while the job is in the engine (a session
// with a job runs no statements), and a job that leaves its engine leaves
// the running batch too (`withdraw`), so the iteration's end reads them
// here rather than looking each job up again. The KV an owner holds
// changes while planning only where growth preempts it, which takes its
// job out: pieces that go leave the sums summed again in plan order, so
// that the sums are always those of the pieces in order, bit for bit.
#pragma once

#include <utility>
#include <vector>

#include "base/num.h"
#include "engine/ids.h"

namespace interp {

struct Held;

// One piece: the job (its handle, which holds its slot), its owner (none
// for no session), the tokens it is given (a prefill chunk or one decode
// token), a prefill piece's attention work, the units its owner holds in
// the engine's memory pool where the batch's KV is read (0 elsewhere), and
// the held the job grows (null for none), where the planned piece counts
// as computed. (The turn the job was made in is the job's own, in the line
// of the job that the iteration's end reads for its work left.)
struct PlanEntry {
  JobHandle job{};
  double tokens = 0;
  double attention = 0;
  double kv = 0;
  Held* held = nullptr;
  Row owner{};
  bool decode = false;
};
// Planning writes a piece for every job of every iteration and the
// iteration's end reads them all: four pieces in three lines.
static_assert(sizeof(PlanEntry) == 48);

class Batch {
 public:
  // What the worker and the iteration claims read of a batch, each summed
  // over the pieces in order.
  struct Sums {
    double tokens = 0;
    double attention = 0;
    double decoders = 0;
    double prefilled = 0;
    double kv_decode = 0;
    double kv_prefill = 0;
  };

  const std::vector<PlanEntry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  const Sums& sums() const { return sums_; }

  void clear() {
    entries_.clear();
    sums_ = Sums{};
  }
  void add(const PlanEntry& p) {
    entries_.push_back(p);
    count(sums_, p);
  }
  // Takes out the pieces `gone` names, and sums the rest again.
  template <class Gone>
  void erase_if(Gone&& gone) {
    if (std::erase_if(entries_, gone) > 0) sums_ = summed();
  }
  // The job's piece leaves the batch (its job left the engine).
  void withdraw(JobHandle job) {
    erase_if([&](const PlanEntry& p) { return p.job == job; });
  }
  void swap(Batch& other) {
    entries_.swap(other.entries_);
    std::swap(sums_, other.sums_);
  }

  // The sums over the pieces afresh: what the kept sums are after pieces
  // went, and what the checking build compares them with.
  Sums summed() const {
    Sums s;
    for (const PlanEntry& p : entries_) count(s, p);
    return s;
  }

 private:
  static void count(Sums& s, const PlanEntry& p) {
    s.tokens += p.tokens;
    if (p.decode) {
      s.decoders += 1;
      s.kv_decode += p.kv;
    } else {
      s.attention += p.attention;
      s.prefilled += p.tokens;
      s.kv_prefill += p.kv;
    }
  }

  std::vector<PlanEntry> entries_;
  Sums sums_;
};

using base::same_bits;

// Whether two batches' sums are the same bit for bit (the checking build's
// comparison).
inline bool same_sums(const Batch::Sums& a, const Batch::Sums& b) {
  return same_bits(a.tokens, b.tokens) && same_bits(a.attention, b.attention) &&
         same_bits(a.decoders, b.decoders) && same_bits(a.prefilled, b.prefilled) &&
         same_bits(a.kv_decode, b.kv_decode) && same_bits(a.kv_prefill, b.kv_prefill);
}

}  // namespace interp
