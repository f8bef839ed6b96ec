/*
 * Pins the vocabulary of the `ir` namespace from outside: spellings, operator symbols, parameter
 * lists, numeric functions, aggregates and display texts. The enum tests walk the values by index
 * and compare the whole sequence, so both order and spelling are part of the contract. The numeric
 * tests run tables of inputs through `ir::arithmetic` and `ir::of`, with most rows aimed at NaN,
 * signed zero, infinity and empty or miscounted input. No test depends on another, and the
 * constants they share are never modified.
 */
#include "ir/vocab.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>
#include "support/expect.h"

namespace {

using support::Same;

using ir::Agg;
using ir::CtxVar;
using ir::DistKind;
using ir::Fun;

// NaN is unequal even to itself and -0.0 == 0.0 holds, so plain equality can't check the rows that
// use these values. The numeric tests compare through `Same` instead.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Casts each index from 0 up to `enum_size` to the enum, which relies on the enumerators being
// numbered from zero without gaps.
template <class E>
std::vector<std::string> all_names() {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < ir::enum_size<E>; ++i)
    out.emplace_back(ir::name(static_cast<E>(i)));
  return out;
}

// Inserting, removing or reordering an enumerator shifts the sequence, so the matching list here
// has to change with it.
TEST(Vocab, NamesInKindOrder) {
  EXPECT_EQ(all_names<Fun>(),
            (std::vector<std::string>{"min", "max", "abs", "floor", "ceil", "sqrt", "exp", "ln",
                                      "queue", "busy", "work", "used", "free", "cachedin",
                                      "allocated", "holders", "queued", "price", "budget_left",
                                      "est_lambda", "est_rho", "est_wait"}));
  EXPECT_EQ(all_names<CtxVar>(),
            (std::vector<std::string>{
                "now", "waited", "size", "age", "last", "waiting", "present", "tokens",
                "decoders", "prefilled", "residents", "kv_decode", "kv_prefill", "attention",
                "decoding", "admission", "remaining", "position", "admitted", "preempted",
                "demand", "served", "arrived", "request.input", "request.output",
                "request.known", "request.hit", "request.finished", "request.loaded",
                "request.preempted"}));
  EXPECT_EQ(all_names<Agg>(),
            (std::vector<std::string>{"total", "count", "largest", "smallest", "prefix_total"}));
  EXPECT_EQ(all_names<DistKind>(), (std::vector<std::string>{"exp", "det", "uniform", "erlang",
                                                             "h2", "bernoulli"}));
  // Each symbol is followed by a space, which is why the expected string ends in one.
  std::string symbols;
  for (std::size_t i = 0; i < ir::enum_size<ir::BinOp>; ++i)
    symbols += std::string(ir::symbol(static_cast<ir::BinOp>(i))) + " ";
  EXPECT_EQ(symbols, "+ - * / ^ < <= > >= == != && || ");
  EXPECT_EQ(ir::symbol(ir::UnOp::Neg), "-");
  EXPECT_EQ(ir::symbol(ir::UnOp::Not), "!");
}

TEST(Vocab, ParameterCounts) {
  std::vector<std::size_t> arities;
  for (std::size_t i = 0; i < ir::enum_size<DistKind>; ++i)
    arities.push_back(ir::arity(static_cast<DistKind>(i)));
  // In kind order: exp 1, det 1, uniform 2, erlang 2, h2 2, bernoulli 1.
  EXPECT_EQ(arities, (std::vector<std::size_t>{1, 1, 2, 2, 2, 1}));
  using P = ir::Param;
  // Copies the parameter range into a vector so that it can be compared with a literal list.
  auto params = [](Fun f) {
    auto s = ir::params(f);
    return std::vector<P>(s.begin(), s.end());
  };
  EXPECT_EQ(params(Fun::Min), (std::vector<P>{P::Number, P::Number}));
  EXPECT_EQ(params(Fun::Ln), (std::vector<P>{P::Number}));
  EXPECT_EQ(params(Fun::Queue), (std::vector<P>{P::Stage}));
  EXPECT_EQ(params(Fun::Queued), (std::vector<P>{P::Pool}));
  EXPECT_EQ(params(Fun::CachedIn), (std::vector<P>{P::Pool}));
  EXPECT_EQ(params(Fun::Price), (std::vector<P>{P::Stage, P::Number, P::Number}));
  EXPECT_EQ(params(Fun::EstWait), (std::vector<P>{P::Stage}));
}

// Lookup neither folds case nor trims, and an unknown or empty name gives nullopt. Names are
// resolved per enum: "exp" belongs to both `DistKind` and `Fun`, and the text "waiting" maps to
// the differently named `CtxVar::Queued`.
TEST(Vocab, FromNameIsExact) {
  EXPECT_EQ(ir::from_name<DistKind>("exp"), DistKind::Exp);
  EXPECT_EQ(ir::from_name<DistKind>("bernoulli"), DistKind::Bernoulli);
  EXPECT_EQ(ir::from_name<DistKind>("Exp"), std::nullopt);
  EXPECT_EQ(ir::from_name<DistKind>("exp "), std::nullopt);
  EXPECT_EQ(ir::from_name<DistKind>(""), std::nullopt);
  EXPECT_EQ(ir::from_name<DistKind>("normal"), std::nullopt);
  EXPECT_EQ(ir::from_name<CtxVar>("waiting"), CtxVar::Queued);
  EXPECT_EQ(ir::from_name<Fun>("budget_left"), Fun::BudgetLeft);
}

TEST(Vocab, Arithmetic) {
  struct Case {
    Fun fun;
    std::vector<double> args;
    // nullopt means that there is no numeric result at all, which is distinct from a result of
    // NaN.
    std::optional<double> want;
  };
  // A lone NaN loses to a number in Min and Max, and -0.0 counts as less than 0.0 in either
  // argument order; `std::min` would just return its first argument for equal zeros. Domain errors
  // such as the square root of -1 give NaN, while a wrong argument count gives nullopt. Price gets
  // nullopt even with three arguments, matching its parameter count, because its first parameter
  // is a stage and not a number.
  const Case cases[] = {
      {Fun::Min, {kNaN, 3}, 3},
      {Fun::Min, {3, kNaN}, 3},
      {Fun::Min, {kNaN, kNaN}, kNaN},
      {Fun::Min, {-0.0, 0.0}, -0.0},
      {Fun::Min, {0.0, -0.0}, -0.0},
      {Fun::Min, {2, -kInf}, -kInf},
      {Fun::Max, {kNaN, 3}, 3},
      {Fun::Max, {-0.0, 0.0}, 0.0},
      {Fun::Max, {0.0, -0.0}, 0.0},
      {Fun::Max, {2, 5}, 5},
      {Fun::Min, {3}, std::nullopt},
      {Fun::Max, {1, 2, 3}, std::nullopt},
      {Fun::Abs, {-0.0}, 0.0},
      {Fun::Abs, {-2.5}, 2.5},
      {Fun::Floor, {-1.5}, -2},
      {Fun::Ceil, {-0.5}, -0.0},
      {Fun::Sqrt, {-1}, kNaN},
      {Fun::Sqrt, {9}, 3},
      {Fun::Exp, {0}, 1},
      {Fun::Ln, {0}, -kInf},
      {Fun::Ln, {-1}, kNaN},
      {Fun::Ln, {1}, 0},
      {Fun::Abs, {}, std::nullopt},
      {Fun::Sqrt, {1, 2}, std::nullopt},
      {Fun::Used, {1}, std::nullopt},
      {Fun::Queue, {}, std::nullopt},
      {Fun::Price, {1, 2, 3}, std::nullopt},
  };
  // The rows share one assertion, so the message names the function and argument count to identify
  // the failing one.
  for (const Case& c : cases)
    EXPECT_TRUE(Same(ir::arithmetic(c.fun, c.args), c.want))
        << ir::name(c.fun) << " of " << c.args.size() << " arguments";
}

TEST(Vocab, Aggregates) {
  struct Case {
    Agg agg;
    std::vector<double> samples;
    double want;
  };
  // An empty Total is -0.0, the identity of addition: starting from 0.0 would turn the sum of two
  // -0.0 samples into 0.0. Count includes NaN samples, whereas Largest and Smallest skip them
  // unless nothing else is present. PrefixTotal adds up the running sums of the ascending samples:
  // 3, 1, 2 sorts to 1, 2, 3, with running sums 1, 3 and 6, giving 10.
  const Case cases[] = {
      {Agg::Total, {}, -0.0},
      {Agg::Total, {1, 2, 3.5}, 6.5},
      {Agg::Total, {-0.0, -0.0}, -0.0},
      {Agg::Total, {1, kNaN}, kNaN},
      {Agg::Count, {}, 0},
      {Agg::Count, {kNaN, 1, 1}, 3},
      {Agg::Largest, {}, 0.0},
      {Agg::Largest, {1, kNaN, 3, 2}, 3},
      {Agg::Largest, {kNaN, kNaN}, kNaN},
      {Agg::Largest, {-0.0, 0.0}, 0.0},
      {Agg::Smallest, {}, 0.0},
      {Agg::Smallest, {kNaN, 4, -1}, -1},
      {Agg::Smallest, {0.0, -0.0}, -0.0},
      {Agg::PrefixTotal, {}, -0.0},
      {Agg::PrefixTotal, {3, 1, 2}, 10},
      {Agg::PrefixTotal, {5}, 5},
      // Ascending -2, 0, 4: -2*3 + 0*2 + 4*1.
      {Agg::PrefixTotal, {4, -2, 0}, -2},
      // A positive NaN sorts last and still poisons the sum.
      {Agg::PrefixTotal, {kNaN, 1}, kNaN},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(Same(ir::of(c.agg, c.samples), c.want))
        << ir::name(c.agg) << " of " << c.samples.size() << " samples";
}

// Samples 10, 1 give 12 once sorted; weighting them in recorded order would give 10*2 + 1*1 = 21.
TEST(Vocab, PrefixTotalSortsByTotalOrder) {
  // -0 sorts before +0 and -inf first: -inf*3 is -inf whatever follows.
  EXPECT_TRUE(Same(ir::of(Agg::PrefixTotal, std::vector<double>{1, -kInf, 2}), -kInf));
  // Weights follow the sorted position, not the recorded one.
  EXPECT_TRUE(Same(ir::of(Agg::PrefixTotal, std::vector<double>{10, 1}), 1 * 2 + 10 * 1));
}

// Display texts are compared in full, so the spaces at the joins of the split literals, the
// backticks and the non-ASCII ellipsis all have to match.
TEST(Vocab, MomentDisplay) {
  EXPECT_EQ(ir::display(ir::Moment::SessionStep),
            "a session statement, a run or a hold's cache, read when the session gets there");
  EXPECT_EQ(ir::display(ir::Moment::ServeKeys),
            "an engine's `advance running by (…)` keys or an `only`, read for each running "
            "session");
  EXPECT_EQ(ir::display(ir::Moment::RequestEnd),
            "an engine's `cache` or a connector's `save`, read when the request gives its pools "
            "back");
  EXPECT_EQ(ir::display(ir::Moment::GaugeExpr),
            "a gauge, read on the deployment's state with no session");
}

}  // namespace
