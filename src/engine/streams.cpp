#include "engine/streams.h"

namespace interp {

ServerStreams::ServerStreams(uint64_t seed) : seed_(seed), ahead_(kAhead, rng::Generator(0)) {}

void ServerStreams::make_from(uint64_t serial) {
  uint64_t seeds[kAhead];
  substreams(seed_, serial, 0, kServerStream, seeds);
  rng::Generator::made_ahead(seeds, ahead_);
  first_ = serial;
  made_ = true;
}

bool ServerStreams::hold() const {
  if (!made_) return true;
  for (std::size_t i = 0; i < kAhead; ++i) {
    // Past the first block, so that the block made ahead and its successor
    // are both compared.
    rng::Generator kept = ahead_[i], fresh(substream(seed_, first_ + i, 0, kServerStream));
    for (int w = 0; w < 20; ++w)
      if (kept.next_u32() != fresh.next_u32()) return false;
  }
  return true;
}

}  // namespace interp
