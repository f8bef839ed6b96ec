// Running programs in the engine suites: every program is validated first,
// as the library does before it runs one.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/result.h"
#include "engine/interp.h"
#include "engine/plan.h"
#include "ir/program.h"
#include "ir/trace.h"
#include "support/builder.h"

namespace sim {

// The report, or the run's error; a program that fails validation fails the
// test and gives that message.
inline base::Result<report::Report> simulate(const ir::Program& p,
                                             std::optional<trace::Corpus> corpus = std::nullopt,
                                             interp::Switches switches = {}) {
  if (auto valid = p.validate(); !valid) {
    ADD_FAILURE() << "invalid test program: " << valid.error();
    return base::fail("invalid: " + valid.error());
  }
  return interp::Interp(interp::Plan::lower(p), std::move(corpus), switches).run();
}

// The report of a run that must succeed. A run that fails fails the test
// and gives an empty report of the program's shape (a row per observation,
// client measure, gauge, claim, stage and pool), so that the test's checks
// fail one by one rather than read past the end of a list.
inline report::Report report_of(const ir::Program& p,
                                std::optional<trace::Corpus> corpus = std::nullopt) {
  auto r = simulate(p, std::move(corpus));
  if (!r) {
    ADD_FAILURE() << "run failed: " << r.error();
    report::Report empty;
    empty.observes.resize(p.observes.size());
    for (std::size_t i = 0; i < p.observes.size(); ++i) empty.observes[i].name = p.observes[i];
    empty.client.resize(3);
    empty.gauges.resize(p.gauges.size());
    empty.claims.resize(p.claims.size());
    empty.stages.resize(p.stages.size());
    empty.pools.resize(p.pools.size());
    return empty;
  }
  return std::move(r).value();
}

// The error of a run that must fail.
inline std::string error_of(const ir::Program& p,
                            std::optional<trace::Corpus> corpus = std::nullopt) {
  auto r = simulate(p, std::move(corpus));
  if (r) {
    ADD_FAILURE() << "the run succeeded";
    return "";
  }
  return r.error();
}

// What a run that must succeed writes to standard error with the iteration
// trace on: one line per engine iteration.
inline std::string iteration_trace(const ir::Program& p) {
  ::testing::internal::CaptureStderr();
  auto r = simulate(p, std::nullopt, interp::Switches{.trace_iter = true});
  std::string text = ::testing::internal::GetCapturedStderr();
  if (!r) ADD_FAILURE() << "run failed: " << r.error();
  return text;
}

// The samples of the observation `name`.
inline std::vector<double> samples(const report::Report& r, const std::string& name) {
  for (const auto& o : r.observes)
    if (o.name == name) return o.samples;
  ADD_FAILURE() << "no observation " << name;
  return {};
}

// The serials of the sessions that recorded an observation's values.
inline std::vector<double> serials(const report::ObserveReport& o) {
  std::vector<double> out;
  for (const auto& m : o.marks) out.push_back(static_cast<double>(m.session));
  return out;
}

// Statements for `block` that observe each expression as `seen{k}` and then
// pause `every` on a delay stage of their own, `times` times over: a look at
// state functions at chosen instants, which gauges may not read.
inline void watch(build::Builder& b, std::size_t block, const ir::Exprs& exprs,
                  int times, double every) {
  using namespace build;
  std::size_t pause = b.delay("pause");
  std::vector<std::size_t> names;
  for (std::size_t k = 0; k < exprs.size(); ++k)
    names.push_back(b.observe(base::fmt("seen{}", k)));
  for (int t = 0; t < times; ++t) {
    for (std::size_t k = 0; k < exprs.size(); ++k)
      b.server(block, stmts::observe(names[k], exprs[k]));
    b.server(block, stmts::run(ref(pause), cost(stage_target(pause), num(every))));
  }
}

}  // namespace sim
