#include "engine/rng.h"

#include <bit>
#include <type_traits>

namespace rng {

namespace {

constexpr uint64_t kPcgMultiplier = 6364136223846793005ULL;
constexpr uint64_t kPcgIncrement = 11634580027462260723ULL;

inline void quarter(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
  a += b; d ^= a; d = std::rotl(d, 16);
  c += d; b ^= c; b = std::rotl(b, 12);
  a += b; d ^= a; d = std::rotl(d, 8);
  c += d; b ^= c; b = std::rotl(b, 7);
}

void chacha12_block(const std::array<uint32_t, 8>& key, uint64_t counter, uint32_t* out) {
  const uint32_t lo = static_cast<uint32_t>(counter), hi = static_cast<uint32_t>(counter >> 32);
  uint32_t x0 = 0x61707865, x1 = 0x3320646E, x2 = 0x79622D32, x3 = 0x6B206574;
  uint32_t x4 = key[0], x5 = key[1], x6 = key[2], x7 = key[3];
  uint32_t x8 = key[4], x9 = key[5], x10 = key[6], x11 = key[7];
  uint32_t x12 = lo, x13 = hi, x14 = 0, x15 = 0;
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
  uint64_t t = seed;
  for (auto& word : key_) {
    t = t * kPcgMultiplier + kPcgIncrement;
    uint32_t xorshifted = static_cast<uint32_t>(((t >> 18) ^ t) >> 27);
    word = std::rotr(xorshifted, static_cast<int>(t >> 59));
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
