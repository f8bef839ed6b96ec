#include "engine/rng.h"

#include <bit>
#include <cstring>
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
  uint32_t input[16] = {0x61707865, 0x3320646E, 0x79622D32, 0x6B206574,
                        key[0],     key[1],     key[2],     key[3],
                        key[4],     key[5],     key[6],     key[7],
                        static_cast<uint32_t>(counter), static_cast<uint32_t>(counter >> 32),
                        0,          0};
  uint32_t x[16];
  std::memcpy(x, input, sizeof x);
  for (int round = 0; round < 6; ++round) {
    quarter(x[0], x[4], x[8], x[12]);
    quarter(x[1], x[5], x[9], x[13]);
    quarter(x[2], x[6], x[10], x[14]);
    quarter(x[3], x[7], x[11], x[15]);
    quarter(x[0], x[5], x[10], x[15]);
    quarter(x[1], x[6], x[11], x[12]);
    quarter(x[2], x[7], x[8], x[13]);
    quarter(x[3], x[4], x[9], x[14]);
  }
  for (int i = 0; i < 16; ++i) out[i] = x[i] + input[i];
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
  for (uint64_t b = 0; b < 4; ++b) chacha12_block(key_, counter_ + b, &buffer_[16 * b]);
  counter_ += 4;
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
