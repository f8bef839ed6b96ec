/*
 * Evaluates distribution parameters into a shape and draws from it by visiting the shape with a
 * functor that holds the stream, so each draw advances the caller's generator.
 */
#include "engine/dist.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/num.h"
#include "base/panic.h"

namespace dist {

namespace {

struct Draw {
  rng::Generator& stream;

  double operator()(const Det& d) const { return d.value; }
  double operator()(const Exp& e) const { return exponential(e.mean, stream); }
  double operator()(const Erlang& e) const {
    double phase_mean = e.mean / static_cast<double>(e.k);
    // Starting at -0.0 matches `exponential`: with a positive mean, a uniform of 0 gives -0.0 in
    // both.
    double x = -0.0;
    for (uint32_t i = 0; i < e.k; ++i) x -= phase_mean * std::log(1 - stream.random_f64());
    return x;
  }
  double operator()(const H2& h) const {
    double mean = stream.random_f64() < h.p ? h.mean1 : h.mean2;
    return exponential(mean, stream);
  }
  double operator()(const Uniform& u) const {
    return u.low + (u.high - u.low) * stream.random_f64();
  }
  double operator()(const Bernoulli& b) const { return stream.random_f64() < b.p ? 1.0 : 0.0; }
};

}  // namespace

Dist Dist::erlang(double k, double mean) {
  return Dist{Erlang{mean, std::max<uint32_t>(base::saturating<uint32_t>(k), 1)}};
}

Dist Dist::h2(double mean, double cv2) { return hyperexp_balanced(mean, cv2 > 1 ? cv2 : 1.0); }

Dist Dist::hyperexp_balanced(double mean, double cv2) {
  if (!(cv2 >= 1)) base::unreachable(base::fmt("hyperexponential needs CV² ≥ 1, got {}", cv2));
  // With mean 10 and cv2 3, p is about 0.854 and the branch means about 5.86 and 34.1, each branch
  // adding 5 to the mean. At cv2 1 both branches have the full mean.
  double p = (std::sqrt((cv2 - 1) / (cv2 + 1)) + 1) * 0.5;
  return Dist{H2{p, mean / (2 * p), mean / (2 * (1 - p))}};
}

double Dist::sample(rng::Generator& stream) const {
  return std::visit(Draw{stream}, shape);
}

}  // namespace dist
