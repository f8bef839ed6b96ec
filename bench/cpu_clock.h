// A clock of the calling thread's processor time, for benchmarks of one
// thread on a shared machine: a thread that waits for a core while others
// run does not count the wait, which wall time would add to a long
// measurement more often than to a short one.
#pragma once

#include <chrono>
#include <ctime>

namespace bench {

struct CpuClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<CpuClock>;
  static constexpr bool is_steady = true;

  static time_point now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
  }
};

}  // namespace bench
