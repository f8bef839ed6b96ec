#include "engine/rng.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace rng {

namespace {

constexpr uint64_t kPcgMultiplier = 6364136223846793005ULL;
constexpr uint64_t kPcgIncrement = 11634580027462260723ULL;
// The golden ratio's word that the substreams add before each mix.
constexpr uint64_t kPhi = 0x9E3779B97F4A7C15ULL;

// A word's rotation: a scalar's, or each lane's of a vector of words.
// (In place: a vector passed or returned by value would change the ABI.)
// With `kBytes`, rotations by whole bytes move each lane's bytes in one
// shuffle, for the vectors that have a byte shuffle and no rotation of
// their own (AVX2's; AVX-512 rotates a lane in one instruction).
using BytesOf16 = uint8_t __attribute__((vector_size(16)));
using BytesOf32 = uint8_t __attribute__((vector_size(32)));

template <int R, bool kBytes, class W>
[[gnu::always_inline]] inline void rotate(W& x) {
  if constexpr (std::is_integral_v<W>) {
    x = std::rotl(x, R);
  } else if constexpr (kBytes && R % 8 == 0) {
    using Bytes = std::conditional_t<sizeof(W) == 16, BytesOf16, BytesOf32>;
    static_assert(sizeof(Bytes) == sizeof(W));
    Bytes bytes;
    std::memcpy(&bytes, &x, sizeof bytes);
    // Byte k of a lane takes the lane's byte k - R / 8 (mod 4).
    [&]<std::size_t... K>(std::index_sequence<K...>) {
      bytes = __builtin_shufflevector(bytes, bytes, ((K & ~3u) | ((K - R / 8) & 3u))...);
    }(std::make_index_sequence<sizeof(W)>{});
    std::memcpy(&x, &bytes, sizeof x);
  } else {
    x = (x << R) | (x >> (32 - R));
  }
}

template <bool kBytes, class W>
[[gnu::always_inline]] inline void quarter(W& a, W& b, W& c, W& d) {
  a += b; d ^= a; rotate<16, kBytes>(d);
  c += d; b ^= c; rotate<12, kBytes>(b);
  a += b; d ^= a; rotate<8, kBytes>(d);
  c += d; b ^= c; rotate<7, kBytes>(b);
}

// A block's twelve rounds on many blocks' lanes, a word of each block per
// vector (inlined, so that it is compiled with its vector instructions).
template <bool kBytes, class W>
[[gnu::always_inline]] inline void rounds(W& x0, W& x1, W& x2, W& x3, W& x4, W& x5, W& x6, W& x7,
                                          W& x8, W& x9, W& x10, W& x11, W& x12, W& x13, W& x14,
                                          W& x15) {
  for (int round = 0; round < 6; ++round) {
    quarter<kBytes>(x0, x4, x8, x12);
    quarter<kBytes>(x1, x5, x9, x13);
    quarter<kBytes>(x2, x6, x10, x14);
    quarter<kBytes>(x3, x7, x11, x15);
    quarter<kBytes>(x0, x5, x10, x15);
    quarter<kBytes>(x1, x6, x11, x12);
    quarter<kBytes>(x2, x7, x8, x13);
    quarter<kBytes>(x3, x4, x9, x14);
  }
}

// Consecutive blocks, one in each 128-bit part of a vector: each block's
// state is four rows of four words, row r of every block in vector r. A
// column round is one quarter round of the rows, and a diagonal round one of
// the rows turned left by 0, 1, 2 and 3 words within each block (and back
// after it). A block's output is its final state added word-wise to its
// input. (The turns move words within each 128-bit part, so the blocks
// side by side cost about what one alone does.)
using Four = uint32_t __attribute__((vector_size(16)));

// Each block's row turned left by S words (in place, as `rotate`).
template <int S, class W>
[[gnu::always_inline]] inline void turn(W& x) {
  [&]<std::size_t... L>(std::index_sequence<L...>) {
    x = __builtin_shufflevector(x, x, ((L & ~std::size_t{3}) | ((L + S) & 3))...);
  }(std::make_index_sequence<sizeof(W) / sizeof(uint32_t)>{});
}

template <bool kBytes, class W>
[[gnu::always_inline]] inline void blocks_by_rows(const uint32_t* key, uint64_t counter,
                                                  uint32_t* out) {
  constexpr std::size_t kBlocks = sizeof(W) / sizeof(Four);
  W a0, b0, c0, d0;
  for (std::size_t k = 0; k < kBlocks; ++k) {
    const uint64_t n = counter + k;
    const uint32_t rows[4][4] = {{0x61707865, 0x3320646E, 0x79622D32, 0x6B206574},
                                 {key[0], key[1], key[2], key[3]},
                                 {key[4], key[5], key[6], key[7]},
                                 {static_cast<uint32_t>(n), static_cast<uint32_t>(n >> 32), 0, 0}};
    for (std::size_t i = 0; i < 4; ++i) {
      a0[4 * k + i] = rows[0][i];
      b0[4 * k + i] = rows[1][i];
      c0[4 * k + i] = rows[2][i];
      d0[4 * k + i] = rows[3][i];
    }
  }
  W a = a0, b = b0, c = c0, d = d0;
  for (int round = 0; round < 6; ++round) {
    quarter<kBytes>(a, b, c, d);
    turn<1>(b);
    turn<2>(c);
    turn<3>(d);
    quarter<kBytes>(a, b, c, d);
    turn<3>(b);
    turn<2>(c);
    turn<1>(d);
  }
  a += a0;
  b += b0;
  c += c0;
  d += d0;
  for (std::size_t k = 0; k < kBlocks; ++k) {
    uint32_t* block = out + 16 * k;
    std::memcpy(block, reinterpret_cast<const uint32_t*>(&a) + 4 * k, sizeof(Four));
    std::memcpy(block + 4, reinterpret_cast<const uint32_t*>(&b) + 4 * k, sizeof(Four));
    std::memcpy(block + 8, reinterpret_cast<const uint32_t*>(&c) + 4 * k, sizeof(Four));
    std::memcpy(block + 12, reinterpret_cast<const uint32_t*>(&d) + 4 * k, sizeof(Four));
  }
}

// PCG's k-th state from a seed is seed × M^k + I × (M^(k-1) + … + 1),
// modulo 2^64: the eight states of a key are independent products, not a
// chain of eight.
struct Steps {
  std::array<uint64_t, 8> times{}, plus{};
};
constexpr Steps kSteps = [] {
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

// The keys and first blocks (counter 0) of as many seeds as a vector has
// lanes, one seed per lane of each word: the same products, shifts and
// rotations as the constructor, then the same additions, xors and rotations
// as `blocks_by_rows`, lane by lane. `V` holds the lanes' 32-bit words, `W`
// half of their 64-bit seeds.
using Sixteen = uint32_t __attribute__((vector_size(64)));
using Eight = uint32_t __attribute__((vector_size(32)));
using WideEight = uint64_t __attribute__((vector_size(64)));
using WideFour = uint64_t __attribute__((vector_size(32)));
using WideSixteen = uint64_t __attribute__((vector_size(128)));

// The key word of PCG step k of two halves' seeds, as 32-bit lanes.
template <class V, class W>
[[gnu::always_inline]] inline void key_word(std::size_t k, const W (&seed)[2], V& out) {
  W word[2];
  for (std::size_t h = 0; h < 2; ++h) {
    const W t = seed[h] * kSteps.times[k] + kSteps.plus[k];
    const W xorshifted = (((t >> 18) ^ t) >> 27) & 0xFFFFFFFFu;
    const W rot = t >> 59;
    // A rotation right within the low 32 bits (a shift of 32 - 0 leaves
    // nothing below bit 32, as the rotation by 0 must).
    word[h] = ((xorshifted >> rot) | (xorshifted << (32 - rot))) & 0xFFFFFFFFu;
  }
  // The low halves of the 64-bit lanes, in order: the even 32-bit lanes.
  V low, high;
  std::memcpy(&low, &word[0], sizeof low);
  std::memcpy(&high, &word[1], sizeof high);
  [&]<std::size_t... J>(std::index_sequence<J...>) {
    out = __builtin_shufflevector(low, high, (2 * J)...);
  }(std::make_index_sequence<sizeof(V) / sizeof(uint32_t)>{});
}

// Transposes a square of N words of N lanes in place, so that lane j of word
// w becomes lane w of word j: the off-diagonal halves of every square of 2b
// swap, for b = N/2 down to 1, each pair of words in two shuffles.
template <class V, std::size_t B>
[[gnu::always_inline]] inline void swap_halves(V* rows) {
  constexpr std::size_t N = sizeof(V) / sizeof(uint32_t);
  for (std::size_t i = 0; i < N; ++i) {
    if (i & B) continue;
    const V a = rows[i], c = rows[i + B];
    // Lanes N and on are c's.
    [&]<std::size_t... L>(std::index_sequence<L...>) {
      rows[i] = __builtin_shufflevector(a, c, (L & B ? N + L - B : L)...);
      rows[i + B] = __builtin_shufflevector(a, c, (L & B ? N + L : L + B)...);
    }(std::make_index_sequence<N>{});
  }
}

template <class V>
[[gnu::always_inline]] inline void transpose(V (&rows)[sizeof(V) / sizeof(uint32_t)]) {
  if constexpr (sizeof(V) / sizeof(uint32_t) == 16) swap_halves<V, 8>(rows);
  swap_halves<V, 4>(rows);
  swap_halves<V, 2>(rows);
  swap_halves<V, 1>(rows);
}

template <class V, class W>
[[gnu::always_inline]] inline void first_blocks(const uint64_t* seeds, uint32_t* const* keys,
                                                uint32_t* const* out) {
  constexpr std::size_t N = sizeof(V) / sizeof(uint32_t);
  W seed[2];
  std::memcpy(seed, seeds, sizeof seed);
  V key[8];
  for (std::size_t k = 0; k < 8; ++k) key_word(k, seed, key[k]);
  const V zero{};
  V x0 = zero + 0x61707865u, x1 = zero + 0x3320646Eu, x2 = zero + 0x79622D32u,
    x3 = zero + 0x6B206574u;
  V x4 = key[0], x5 = key[1], x6 = key[2], x7 = key[3];
  V x8 = key[4], x9 = key[5], x10 = key[6], x11 = key[7];
  V x12 = zero, x13 = zero, x14 = zero, x15 = zero;
  rounds<sizeof(V) == 32>(x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14,
                          x15);
  // The counter and the stream number are 0: words 12 to 15 add nothing.
  const V words[16] = {x0 + 0x61707865u, x1 + 0x3320646Eu, x2 + 0x79622D32u, x3 + 0x6B206574u,
                       x4 + key[0],      x5 + key[1],      x6 + key[2],      x7 + key[3],
                       x8 + key[4],      x9 + key[5],      x10 + key[6],     x11 + key[7],
                       x12,              x13,              x14,              x15};
  // Lane j of each word is generator j's: transposed in registers, the
  // rows become each generator's words.
  V rows[N];
  for (std::size_t at = 0; at < 16; at += N) {
    for (std::size_t w = 0; w < N; ++w) rows[w] = words[(at + w) % 16];
    transpose(rows);
    for (std::size_t j = 0; j < N; ++j) std::memcpy(out[j] + at, &rows[j], sizeof(V));
  }
  for (std::size_t w = 0; w < N; ++w) rows[w] = key[w % 8];
  transpose(rows);
  for (std::size_t j = 0; j < N; ++j) std::memcpy(keys[j], &rows[j], 8 * sizeof(uint32_t));
}

// splitmix64's finalizer, lane by lane (in place, as `rotate`).
template <class W>
[[gnu::always_inline]] inline void mix_lanes(W& z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
}

// The substreams of the serials `first` to `first` + lanes - 1: what
// `interp::substream` computes, lane by lane, from mix(seed + φ), which
// every serial shares.
template <class W>
[[gnu::always_inline]] inline void substream_lanes(uint64_t mixed_seed, uint64_t first,
                                                   uint64_t turn, uint64_t kind, uint64_t* out) {
  constexpr std::size_t N = sizeof(W) / sizeof(uint64_t);
  uint64_t serials[N];
  for (std::size_t j = 0; j < N; ++j) serials[j] = first + j;
  W z;
  std::memcpy(&z, serials, sizeof z);
  z = (mixed_seed ^ z) + kPhi;
  mix_lanes(z);
  z = (z ^ turn) + kPhi;
  mix_lanes(z);
  z = (z ^ kind) + kPhi;
  mix_lanes(z);
  std::memcpy(out, &z, sizeof z);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx512f,avx512dq"))) void first_blocks_avx512(const uint64_t* seeds,
                                                                      uint32_t* const* keys,
                                                                      uint32_t* const* out) {
  first_blocks<Sixteen, WideEight>(seeds, keys, out);
}
__attribute__((target("avx2"))) void first_blocks_avx2(const uint64_t* seeds,
                                                        uint32_t* const* keys,
                                                        uint32_t* const* out) {
  first_blocks<Eight, WideFour>(seeds, keys, out);
}
__attribute__((target("avx512f,avx512dq"))) void substream_avx512(uint64_t mixed_seed,
                                                                   uint64_t first, uint64_t turn,
                                                                   uint64_t kind, uint64_t* out) {
  substream_lanes<WideSixteen>(mixed_seed, first, turn, kind, out);
}
__attribute__((target("avx2"))) void substream_avx2(uint64_t mixed_seed, uint64_t first,
                                                    uint64_t turn, uint64_t kind, uint64_t* out) {
  substream_lanes<WideEight>(mixed_seed, first, turn, kind, out);
}

__attribute__((target("avx512f,avx512vl"))) void block_avx512(const uint32_t* key,
                                                                uint64_t counter, uint32_t* out) {
  blocks_by_rows<false, Four>(key, counter, out);
}
__attribute__((target("avx2"))) void block_avx2(const uint32_t* key, uint64_t counter,
                                                 uint32_t* out) {
  blocks_by_rows<true, Four>(key, counter, out);
}
__attribute__((target("avx512f"))) void four_blocks_avx512(const uint32_t* key, uint64_t counter,
                                                           uint32_t* out) {
  blocks_by_rows<false, Sixteen>(key, counter, out);
}
__attribute__((target("avx2"))) void two_blocks_avx2(const uint32_t* key, uint64_t counter,
                                                     uint32_t* out) {
  blocks_by_rows<true, Eight>(key, counter, out);
}

// Lanes per batch of first blocks: 16 with AVX-512 (with its 64-bit
// products and its rotations of 4 lanes), 8 with AVX2; 0 without either,
// where a block costs as much made ahead as at its first draw, and nothing
// when the stream is never drawn.
// (Asked of the processor once.)
std::size_t lanes_ahead() {
  static const std::size_t lanes = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl"))
      return std::size_t{16};
    if (__builtin_cpu_supports("avx2")) return std::size_t{8};
    return std::size_t{0};
  }();
  return lanes;
}

// One block, with the widest instructions the processor has.
void one_block(const uint32_t* key, uint64_t counter, uint32_t* out) {
  const std::size_t lanes = lanes_ahead();
  if (lanes == 16)
    block_avx512(key, counter, out);
  else if (lanes == 8)
    block_avx2(key, counter, out);
  else
    blocks_by_rows<false, Four>(key, counter, out);
}

// Four consecutive blocks, as many side by side as the vectors hold.
void four_blocks(const uint32_t* key, uint64_t counter, uint32_t* out) {
  const std::size_t lanes = lanes_ahead();
  if (lanes == 16) {
    four_blocks_avx512(key, counter, out);
  } else if (lanes == 8) {
    two_blocks_avx2(key, counter, out);
    two_blocks_avx2(key, counter + 2, out + 32);
  } else {
    for (uint64_t k = 0; k < 4; ++k) blocks_by_rows<false, Four>(key, counter + k, out + 16 * k);
  }
}
#else
std::size_t lanes_ahead() { return 0; }
void one_block(const uint32_t* key, uint64_t counter, uint32_t* out) {
  blocks_by_rows<false, Four>(key, counter, out);
}
void four_blocks(const uint32_t* key, uint64_t counter, uint32_t* out) {
  for (uint64_t k = 0; k < 4; ++k) blocks_by_rows<false, Four>(key, counter + k, out + 16 * k);
}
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

// The ChaCha key of a seed: eight PCG32 outputs.
std::array<uint32_t, 8> key_of(uint64_t seed) {
  std::array<uint32_t, 8> key;
  for (std::size_t k = 0; k < 8; ++k) {
    const uint64_t t = seed * kSteps.times[k] + kSteps.plus[k];
    uint32_t xorshifted = static_cast<uint32_t>(((t >> 18) ^ t) >> 27);
    key[k] = std::rotr(xorshifted, static_cast<int>(t >> 59));
  }
  return key;
}

}  // namespace

Generator::Generator(uint64_t seed) : key_(key_of(seed)) {}

void Generator::made_ahead(const uint64_t* seeds, std::span<Generator> out) {
  const std::size_t lanes = lanes_ahead();
  std::size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  for (; lanes > 0 && i + lanes <= out.size(); i += lanes) {
    uint32_t* keys[16];
    uint32_t* blocks[16];
    for (std::size_t j = 0; j < lanes; ++j) {
      keys[j] = out[i + j].key_.data();
      blocks[j] = out[i + j].buffer_.data();
    }
    if (lanes == 16)
      first_blocks_avx512(seeds + i, keys, blocks);
    else
      first_blocks_avx2(seeds + i, keys, blocks);
    for (std::size_t j = 0; j < lanes; ++j) {
      out[i + j].counter_ = 1;
      out[i + j].index_ = 0;
    }
  }
#endif
  for (; i < out.size(); ++i) out[i] = Generator(seeds[i]);
}

void Generator::refill_at(uint32_t at) {
  one_block(key_.data(), counter_, buffer_.data());
  ++counter_;
  index_ = at;
}

Wide::Wide(uint64_t seed) : seed_(seed), key_(key_of(seed)) {}

void Wide::refill() {
  four_blocks(key_.data(), counter_, buffer_.data());
  counter_ += kBlocks;
  index_ = 0;
}

bool Wide::holds() const {
  if (key_ != key_of(seed_) || index_ % 2 != 0) return false;
  if (counter_ == 0) return index_ == kWords;
  for (uint32_t k = 0; k < kBlocks; ++k) {
    uint32_t block[16];
    blocks_by_rows<false, Four>(key_.data(), counter_ - kBlocks + k, block);
    if (!std::equal(block, block + 16, buffer_.begin() + 16 * k)) return false;
  }
  return true;
}

uint64_t Generator::next_u64_across() {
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

// A substream's seed from the run's seed mixed alone (`mixed`).
uint64_t substream_of_mixed(uint64_t mixed, uint64_t serial, uint64_t turn, uint64_t kind) {
  using rng::kPhi;
  using rng::mix;
  uint64_t z2 = mix((mixed ^ serial) + kPhi) ^ turn;
  uint64_t z3 = mix(z2 + kPhi) ^ kind;
  return mix(z3 + kPhi);
}

}  // namespace

uint64_t substream(uint64_t seed, uint64_t serial, uint64_t turn, uint64_t kind) {
  return substream_of_mixed(rng::mix(seed + rng::kPhi), serial, turn, kind);
}

void substreams(uint64_t seed, uint64_t first, uint64_t turn, uint64_t kind,
                std::span<uint64_t> out) {
  using rng::kPhi;
  using rng::mix;
  const uint64_t mixed = mix(seed + kPhi);
  const std::size_t lanes = rng::lanes_ahead();
  std::size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  for (; lanes > 0 && i + lanes <= out.size(); i += lanes) {
    if (lanes == 16)
      rng::substream_avx512(mixed, first + i, turn, kind, out.data() + i);
    else
      rng::substream_avx2(mixed, first + i, turn, kind, out.data() + i);
  }
#endif
  for (; i < out.size(); ++i) out[i] = substream_of_mixed(mixed, first + i, turn, kind);
}

}  // namespace interp
