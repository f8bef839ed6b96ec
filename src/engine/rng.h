// The run's seeded generator: ChaCha with 12 rounds, keyed from a 64-bit seed
// through PCG32. Its exact stream reaches users (a run is reproducible from its
// seed, and razava.Rng exposes it), so every output is fixed bit for bit.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace rng {

// The splitmix64 finalizer: a bijection of 64-bit words that spreads every
// input bit over the whole output.
inline uint64_t mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

class Generator {
 public:
  explicit Generator(uint64_t seed);

  // The generators of `seeds` (as many as `out` holds), each with its key
  // and first block computed ahead where the processor has wide vector
  // registers: many keys and blocks side by side, one seed per lane, cost
  // less each than one alone. Each draws what Generator(seed) draws.
  static void made_ahead(const uint64_t* seeds, std::span<Generator> out);

  uint32_t next_u32() {
    if (index_ == kWords) refill_at(0);
    return buffer_[index_++];
  }
  // (Inline: most draws are a buffer read, which a call would cost as much
  // as.)
  uint64_t next_u64() {
    if (index_ + 2 <= kWords) {
      const uint64_t v = buffer_[index_] | (static_cast<uint64_t>(buffer_[index_ + 1]) << 32);
      index_ += 2;
      return v;
    }
    return next_u64_across();
  }
  // A uniform real in [0, 1): (next_u64 >> 11) * 2^-53.
  double random_f64() { return static_cast<double>(next_u64() >> 11) * 0x1p-53; }

  // Inclusive ranges. The caller guarantees low <= high, and for reals that
  // high - low is finite.
  double range_f64(double low, double high);
  uint32_t range_u32(uint32_t low, uint32_t high);
  uint64_t range_u64(uint64_t low, uint64_t high);
  // An index in [low, high); the caller guarantees low < high.
  uint64_t index(uint64_t low, uint64_t high);

 private:
  // One ChaCha block. The stream is the blocks' words in counter order, so
  // refilling a block at a time gives the same words as any larger refill,
  // while a stream that draws once (every session and turn sets one up) pays
  // for one block, not four.
  static constexpr uint32_t kWords = 16;
  // Refills the buffer with the next block and leaves `index_` at `at`.
  void refill_at(uint32_t at);
  // next_u64 with fewer than two words left: the words on both sides of a
  // refill, or the next block's first two.
  uint64_t next_u64_across();

  std::array<uint32_t, kWords> buffer_{};
  std::array<uint32_t, 8> key_{};
  uint64_t counter_ = 0;
  uint32_t index_ = kWords;
};

// The words of Generator(seed), drawn 64 bits at a time, for a run's stream
// that draws often (the Poisson arrivals): its buffer holds four blocks made
// together, which side by side in wide vector registers cost about what one
// block alone does. Each draw is next_u64's of Generator(seed) drawn the
// same way.
class Wide {
 public:
  explicit Wide(uint64_t seed);

  // (Inline: a draw is a buffer read.) The words are taken two at a time
  // from the buffer's start, so a draw never straddles a refill.
  uint64_t next_u64() {
    if (index_ == kWords) refill();
    const uint64_t v = buffer_[index_] | (static_cast<uint64_t>(buffer_[index_ + 1]) << 32);
    index_ += 2;
    return v;
  }

  // Whether the key and the blocks made ahead are those of the seed, each
  // block made again alone (the checking build's recomputation).
  bool holds() const;

 private:
  static constexpr uint32_t kBlocks = 4;
  static constexpr uint32_t kWords = 16 * kBlocks;
  void refill();

  std::array<uint32_t, kWords> buffer_{};
  uint64_t seed_;
  std::array<uint32_t, 8> key_{};
  uint64_t counter_ = 0;  // the next block's
  uint32_t index_ = kWords;
};

}  // namespace rng

namespace interp {

// The seed of a per-session stream: splitmix64 over the run's seed mixed alone
// and then with each of serial, turn and kind.
uint64_t substream(uint64_t seed, uint64_t serial, uint64_t turn, uint64_t kind);
// The substreams of the serials `first`, `first` + 1, … (as many as `out`
// holds) of one turn and kind, side by side in vector lanes where the
// processor has them: each is substream(seed, first + i, turn, kind).
void substreams(uint64_t seed, uint64_t first, uint64_t turn, uint64_t kind,
                std::span<uint64_t> out);

// The kinds of per-session streams: a session's workload and server streams,
// and a leg's server stream.
inline constexpr uint64_t kWorkloadStream = 1;
inline constexpr uint64_t kServerStream = 2;
inline constexpr uint64_t kLegStream = 3;

}  // namespace interp
