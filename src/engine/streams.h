// The server streams of main sessions, made ahead of their sessions. Main
// sessions take their serials in order, and most draw from their server
// stream (a service time, a size): the streams of the next serials are made
// together, their first blocks side by side (rng::Generator::made_ahead),
// which costs less per stream than a block made at each first draw.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/rng.h"

namespace interp {

class ServerStreams {
 public:
  explicit ServerStreams(uint64_t seed);

  // The server stream of main session `serial` at its start.
  const rng::Generator& at(uint64_t serial) {
    if (!made_ || serial - first_ >= kAhead) make_from(serial);
    return ahead_[serial - first_];
  }

  // Whether every stream made ahead draws what the stream of its serial
  // made now would (the checking build's recomputation).
  bool hold() const;

 private:
  static constexpr std::size_t kAhead = 16;
  void make_from(uint64_t serial);

  uint64_t seed_;
  uint64_t first_ = 0;  // the serial of ahead_[0]
  bool made_ = false;
  std::vector<rng::Generator> ahead_;
};

}  // namespace interp
