#include "engine/rng.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace rng {

namespace {

constexpr uint64_t kPcgMultiplier = 6364136223846793005ULL;
constexpr uint64_t kPcgIncrement = 11634580027462260723ULL;

// A word's rotation: a scalar's, or each lane's of a vector of words.
// (In place: a vector passed or returned by value would change the ABI.)
template <int R, class W>
[[gnu::always_inline]] inline void rotate(W& x) {
  if constexpr (std::is_integral_v<W>)
    x = std::rotl(x, R);
  else
    x = (x << R) | (x >> (32 - R));
}

template <class W>
[[gnu::always_inline]] inline void quarter(W& a, W& b, W& c, W& d) {
  a += b; d ^= a; rotate<16>(d);
  c += d; b ^= c; rotate<12>(b);
  a += b; d ^= a; rotate<8>(d);
  c += d; b ^= c; rotate<7>(b);
}

// A block's twelve rounds, on one block's words or on many blocks' lanes
// (inlined, so that the vector form is compiled with its instructions).
template <class W>
[[gnu::always_inline]] inline void rounds(W& x0, W& x1, W& x2, W& x3, W& x4, W& x5, W& x6, W& x7,
                                          W& x8, W& x9, W& x10, W& x11, W& x12, W& x13, W& x14,
                                          W& x15) {
  for (int round = 0; round < 6; ++round) {
    quarter(x0, x4, x8, x12);
    quarter(x1, x5, x9, x13);
    quarter(x2, x6, x10, x14);
    quarter(x3, x7, x11, x15);
    quarter(x0, x5, x10, x15);
    quarter(x1, x6, x11, x12);
    quarter(x2, x7, x8, x13);
    quarter(x3, x4, x9, x14);
  }
}

void chacha12_block(const std::array<uint32_t, 8>& key, uint64_t counter, uint32_t* out) {
  const uint32_t lo = static_cast<uint32_t>(counter), hi = static_cast<uint32_t>(counter >> 32);
  uint32_t x0 = 0x61707865, x1 = 0x3320646E, x2 = 0x79622D32, x3 = 0x6B206574;
  uint32_t x4 = key[0], x5 = key[1], x6 = key[2], x7 = key[3];
  uint32_t x8 = key[4], x9 = key[5], x10 = key[6], x11 = key[7];
  uint32_t x12 = lo, x13 = hi, x14 = 0, x15 = 0;
  rounds(x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15);
  // The block's output: its final state added word-wise to its input.
  out[0] = x0 + 0x61707865;
  out[1] = x1 + 0x3320646E;
  out[2] = x2 + 0x79622D32;
  out[3] = x3 + 0x6B206574;
  out[4] = x4 + key[0];
  out[5] = x5 + key[1];
  out[6] = x6 + key[2];
  out[7] = x7 + key[3];
  out[8] = x8 + key[4];
  out[9] = x9 + key[5];
  out[10] = x10 + key[6];
  out[11] = x11 + key[7];
  out[12] = x12 + lo;
  out[13] = x13 + hi;
  out[14] = x14;
  out[15] = x15;
}

// The first blocks (counter 0) of as many keys as a vector has lanes, one
// key per lane of each state word: the same additions, xors and rotations
// as `chacha12_block`, lane by lane.
using Sixteen = uint32_t __attribute__((vector_size(64)));
using Eight = uint32_t __attribute__((vector_size(32)));

template <class V>
[[gnu::always_inline]] inline void first_blocks(const std::array<uint32_t, 8>* const* keys, uint32_t* const* out) {
  constexpr std::size_t N = sizeof(V) / sizeof(uint32_t);
  V key[8];
  for (std::size_t w = 0; w < 8; ++w) {
    uint32_t lanes[N];
    for (std::size_t j = 0; j < N; ++j) lanes[j] = (*keys[j])[w];
    std::memcpy(&key[w], lanes, sizeof lanes);
  }
  const V zero{};
  V x0 = zero + 0x61707865u, x1 = zero + 0x3320646Eu, x2 = zero + 0x79622D32u,
    x3 = zero + 0x6B206574u;
  V x4 = key[0], x5 = key[1], x6 = key[2], x7 = key[3];
  V x8 = key[4], x9 = key[5], x10 = key[6], x11 = key[7];
  V x12 = zero, x13 = zero, x14 = zero, x15 = zero;
  rounds(x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15);
  // The counter and the stream number are 0: words 12 to 15 add nothing.
  const V words[16] = {x0 + 0x61707865u, x1 + 0x3320646Eu, x2 + 0x79622D32u, x3 + 0x6B206574u,
                       x4 + key[0],      x5 + key[1],      x6 + key[2],      x7 + key[3],
                       x8 + key[4],      x9 + key[5],      x10 + key[6],     x11 + key[7],
                       x12,              x13,              x14,              x15};
  uint32_t lanes[16][N];
  std::memcpy(lanes, words, sizeof lanes);
  for (std::size_t j = 0; j < N; ++j)
    for (std::size_t w = 0; w < 16; ++w) out[j][w] = lanes[w][j];
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx512f"))) void first_blocks_avx512(
    const std::array<uint32_t, 8>* const* keys, uint32_t* const* out) {
  first_blocks<Sixteen>(keys, out);
}
__attribute__((target("avx2"))) void first_blocks_avx2(const std::array<uint32_t, 8>* const* keys,
                                                        uint32_t* const* out) {
  first_blocks<Eight>(keys, out);
}

// Lanes per batch of first blocks: 16 with AVX-512, 8 with AVX2; 0 without
// either, where a block costs as much made ahead as at its first draw, and
// nothing when the stream is never drawn.
std::size_t lanes_ahead() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return 16;
  if (__builtin_cpu_supports("avx2")) return 8;
  return 0;
}
#else
std::size_t lanes_ahead() { return 0; }
#endif

// Steps 2 to 4 of the unbiased multiply-and-shift over W-bit words: the
// offset in [0, range) for a range that is not the full one.
template <class U, class Draw>
U scaled_offset(U range, Draw draw) {
  using Wide = std::conditional_t<sizeof(U) == 4, uint64_t, unsigned __int128>;
  constexpr int w = 8 * sizeof(U);
  Wide m = static_cast<Wide>(draw()) * range;
  U hi = static_cast<U>(m >> w), lo = static_cast<U>(m);
  if (lo > static_cast<U>(U(0) - range)) {
    U add = static_cast<U>((static_cast<Wide>(draw()) * range) >> w);
    if (static_cast<U>(lo + add) < lo) ++hi;
  }
  return hi;
}

}  // namespace

Generator::Generator(uint64_t seed) {
  // PCG's k-th state is seed × M^k + I × (M^(k-1) + … + 1), modulo 2^64: the
  // eight states are independent products, not a chain of eight.
  struct Steps {
    std::array<uint64_t, 8> times{}, plus{};
  };
  static constexpr Steps kSteps = [] {
    Steps s;
    uint64_t times = 1, plus = 0;
    for (std::size_t k = 0; k < 8; ++k) {
      times *= kPcgMultiplier;
      plus = plus * kPcgMultiplier + kPcgIncrement;
      s.times[k] = times;
      s.plus[k] = plus;
    }
    return s;
  }();
  for (std::size_t k = 0; k < 8; ++k) {
    const uint64_t t = seed * kSteps.times[k] + kSteps.plus[k];
    uint32_t xorshifted = static_cast<uint32_t>(((t >> 18) ^ t) >> 27);
    key_[k] = std::rotr(xorshifted, static_cast<int>(t >> 59));
  }
}

void Generator::made_ahead(const uint64_t* seeds, std::span<Generator> out) {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = Generator(seeds[i]);
  static const std::size_t lanes = lanes_ahead();
  if (lanes == 0) return;
  std::size_t i = 0;
  for (; i + lanes <= out.size(); i += lanes) {
    const std::array<uint32_t, 8>* keys[16];
    uint32_t* blocks[16];
    for (std::size_t j = 0; j < lanes; ++j) {
      keys[j] = &out[i + j].key_;
      blocks[j] = out[i + j].buffer_.data();
    }
#if defined(__x86_64__) && defined(__GNUC__)
    if (lanes == 16)
      first_blocks_avx512(keys, blocks);
    else
      first_blocks_avx2(keys, blocks);
#endif
    for (std::size_t j = 0; j < lanes; ++j) {
      out[i + j].counter_ = 1;
      out[i + j].index_ = 0;
    }
  }
}

void Generator::refill_at(uint32_t at) {
  chacha12_block(key_, counter_, buffer_.data());
  ++counter_;
  index_ = at;
}

uint64_t Generator::next_u64() {
  if (index_ + 2 <= kWords) {
    uint64_t v = buffer_[index_] | (static_cast<uint64_t>(buffer_[index_ + 1]) << 32);
    index_ += 2;
    return v;
  }
  if (index_ == kWords - 1) {
    uint64_t low = buffer_[kWords - 1];
    refill_at(1);
    return low | (static_cast<uint64_t>(buffer_[0]) << 32);
  }
  refill_at(2);
  return buffer_[0] | (static_cast<uint64_t>(buffer_[1]) << 32);
}

double Generator::range_f64(double low, double high) {
  uint64_t x = next_u64();
  double f = std::bit_cast<double>((x >> 12) | 0x3FF0000000000000ULL);
  return low + (high - low) * (f - 1.0);
}

uint32_t Generator::range_u32(uint32_t low, uint32_t high) {
  uint32_t range = high - low + 1;
  if (range == 0) return next_u32();
  return low + scaled_offset<uint32_t>(range, [this] { return next_u32(); });
}

uint64_t Generator::range_u64(uint64_t low, uint64_t high) {
  uint64_t range = high - low + 1;
  if (range == 0) return next_u64();
  return low + scaled_offset<uint64_t>(range, [this] { return next_u64(); });
}

uint64_t Generator::index(uint64_t low, uint64_t high) {
  if (high <= 0xFFFFFFFFULL)
    return low + scaled_offset<uint32_t>(static_cast<uint32_t>(high - low),
                                         [this] { return next_u32(); });
  return low + scaled_offset<uint64_t>(high - low, [this] { return next_u64(); });
}

}  // namespace rng

namespace interp {

namespace {

constexpr uint64_t kPhi = 0x9E3779B97F4A7C15ULL;

}  // namespace

uint64_t substream(uint64_t seed, uint64_t serial, uint64_t turn, uint64_t kind) {
  using rng::mix;
  uint64_t z1 = mix(seed + kPhi) ^ serial;
  uint64_t z2 = mix(z1 + kPhi) ^ turn;
  uint64_t z3 = mix(z2 + kPhi) ^ kind;
  return mix(z3 + kPhi);
}

}  // namespace interp
