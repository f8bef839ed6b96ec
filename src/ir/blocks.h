// A pool's block: a paged pool counts what holds take and what its cache
// keeps in whole blocks. The rounding is written here once, for validation's
// test of a hold against its pool's cap and for every rounding of a run.
#pragma once

#include <cmath>
#include <optional>

namespace ir {

class Blocks {
 public:
  explicit Blocks(std::optional<double> block) : block_(block) {
    // 1 / block where that is a power of two, whose inverse is one too:
    // x × (1 / block) is then x / block to the bit, and a multiplication is
    // much quicker than a division.
    int exponent = 0;
    auto power_of_two = [&](double x) {
      return x > 0 && std::isfinite(x) && std::frexp(x, &exponent) == 0.5;
    };
    if (block_ && power_of_two(*block_) && power_of_two(1 / *block_)) inverse_ = 1 / *block_;
  }

  // The block, none for a pool that is not paged.
  const std::optional<double>& block() const { return block_; }
  // x / block, for a paged pool.
  double in_blocks(double x) const { return inverse_ != 0 ? x * inverse_ : x / *block_; }
  // x rounded up (down) to whole blocks; x itself in a pool without blocks.
  double round_up(double x) const { return block_ ? std::ceil(in_blocks(x)) * *block_ : x; }
  double round_down(double x) const { return block_ ? std::floor(in_blocks(x)) * *block_ : x; }

 private:
  std::optional<double> block_;
  double inverse_ = 0;
};

}  // namespace ir
