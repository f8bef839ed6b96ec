// The language's distributions with their parameters evaluated, and how each
// draws from a random stream. The number and order of draws are part of a
// run's reproducibility: every case takes exactly the words listed with it.
#pragma once

#include <cmath>
#include <cstdint>
#include <variant>

#include "engine/rng.h"

namespace dist {

// The cases, named after the IR's distribution kinds.
struct Det {  // draws nothing
  double value;
};
struct Exp {  // one uniform
  double mean;
};
struct Erlang {  // k uniforms
  double mean;
  uint32_t k;
};
struct H2 {  // two uniforms: the branch, then the exponential
  double p;  // of the first branch
  double mean1;
  double mean2;
};
struct Uniform {  // one uniform; nothing orders low and high
  double low;
  double high;
};
struct Bernoulli {  // one uniform
  double p;
};

// -mean * ln(1 - U): 1 - U lies in (0, 1], so the logarithm is finite.
inline double exponential(double mean, rng::Generator& stream) {
  return -mean * std::log(1 - stream.random_f64());
}

struct Dist {
  std::variant<Det, Exp, Erlang, H2, Uniform, Bernoulli> shape;

  // `~erlang(k, mean)` from its evaluated arguments: k truncated toward zero,
  // at least 1 (NaN too) and at most 2^32 - 1.
  static Dist erlang(double k, double mean);
  // `~h2(mean, cv2)` from its evaluated arguments: a cv2 below 1 or NaN
  // counts as 1.
  static Dist h2(double mean, double cv2);
  // The hyperexponential whose two branches carry equal shares of the mean;
  // cv2 >= 1, else a programmer error.
  static Dist hyperexp_balanced(double mean, double cv2);

  double sample(rng::Generator& stream) const;
};

}  // namespace dist
