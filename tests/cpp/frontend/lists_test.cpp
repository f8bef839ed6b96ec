// Name lists and defaults computed for the parser's checks: the stations of a
// run, the stages that play a role, a transfer's default wait, sharing
// policies, binding and attribute names, unresolved array size names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/ast_build.h"
#include "frontend/ast_text.h"
#include "frontend/parser.h"
#include "frontend/checker/lists.h"
#include "frontend/checker/share.h"
#include "frontend/parser_fixture.h"

namespace {

using Names = std::vector<std::string>;
using ast_build::num;
using ast_build::ref;
using ast_build::var;

TEST(Lists, StageLists) {
  EXPECT_EQ(checker::stage_list(ref("A"), {}), "A");
  // The two indexes, a number here and a name in the last check, both show as `[…]`, so the list
  // tells that a stage is indexed but not by what.
  const std::vector<ast::Ref> more = {ref("B", num(1)), ref("C")};
  EXPECT_EQ(checker::stage_list(ref("A"), more), "A, B[…], C");
  EXPECT_EQ(checker::stage_list(ref("A", var("i")), {}), "A[…]");
}

TEST(Lists, RoleStages) {
  // `linked` begins with `link` yet is left out below, so names are compared whole. The result
  // follows the order of the given stages, `transfer` before `link`, while `role_words` words the
  // same pair the other way round.
  const Names stages = {"gpu", "transfer", "tool", "link", "linked"};
  EXPECT_EQ(checker::role_stages(stages, false), (Names{"transfer", "link"}));
  EXPECT_EQ(checker::role_stages(stages, true), (Names{"tool"}));
  // Stages without the role give an empty list, not a failure.
  EXPECT_EQ(checker::role_stages(Names{"gpu"}, true), Names{});
  EXPECT_EQ(checker::role_words(false), "`link` or `transfer`");
  EXPECT_EQ(checker::role_words(true), "`tool`");
}

TEST(Lists, DefaultLatencyOfATransfer) {
  const auto queue_of = [](std::string name, std::optional<ast::Expr> latency) {
    queue::QueueDecl q = parser_fixture::queue_named(std::move(name));
    q.latency = std::move(latency);
    return q;
  };
  // The name `b` stands twice, first without a latency and then with 9, so the checks on `b` tell
  // which entry is used.
  const std::vector<queue::QueueDecl> queues = {queue_of("a", var("a.latency.time")), queue_of("b", std::nullopt),
                                                queue_of("c", var("c.latency.time")), queue_of("b", num(9))};
  // `stations` is taken by value, and the span passed on views that copy, which lives until the
  // call is over. The first station is split off with `front()`, so the list must hold at least
  // one.
  const auto waited = [&](std::vector<ast::Ref> stations) -> std::string {
    std::optional<ast::Expr> wait =
        checker::serving_latency(stations.front(), std::span(stations).subspan(1), queues);
    return wait ? ast_text::text(*wait) : "none";
  };
  // The latencies are added in station order. In the next check `b` has none and drops out of the
  // sum, leaving the other term bare rather than added to zero.
  EXPECT_EQ(waited({ref("a"), ref("c")}), "(+ a.latency.time c.latency.time)");
  EXPECT_EQ(waited({ref("b"), ref("c")}), "c.latency.time");
  // `link` matches no queue and adds nothing. `a` is passed twice and counted twice, and the sum
  // nests to the left: a + c first, then a again.
  EXPECT_EQ(waited({ref("link"), ref("a"), ref("c"), ref("a")}), "(+ (+ a.latency.time c.latency.time) a.latency.time)");
  // Only the first queue of a name is looked at.
  EXPECT_EQ(waited({ref("b")}), "none");
  // With no queue of that name there is no wait at all, which differs from a wait of zero.
  EXPECT_EQ(waited({ref("gpu")}), "none");
}

TEST(Lists, SharingPolicies) {
  EXPECT_EQ(checker::policy_list(), "`share.maxmin` or `share.bottleneck`");
  EXPECT_EQ(checker::policy_named("maxmin"), ir::Share::MaxMin);
  EXPECT_EQ(checker::policy_named("bottleneck"), ir::Share::Bottleneck);
  // The lookup takes the bare word after the dot, in its exact case, so both the full form and
  // `MaxMin` find nothing.
  EXPECT_EQ(checker::policy_named("share.maxmin"), std::nullopt);
  EXPECT_EQ(checker::policy_named("MaxMin"), std::nullopt);
  // The reader, on its own.
  parser::Parser p = parser_fixture::over("share.bottleneck share . maxmin share(1)");
  // The text read here has no `use` line, so the flag is set by hand before the reader runs.
  p.model.use_share = true;
  // Each read that succeeds leaves the cursor after the policy, so these calls depend on their
  // order. The second one shows that spaces around the dot are accepted.
  EXPECT_EQ(p.share_policy().value(), ir::Share::Bottleneck);
  EXPECT_EQ(p.share_policy().value(), ir::Share::MaxMin);
  parser::Parsed<ir::Share> none = p.share_policy();
  // The error may be read only after a failure, hence the assert, which ends the test otherwise.
  ASSERT_FALSE(none);
  EXPECT_EQ(checker::display(none.error()),
            "1:33: a sharing policy is std/share's: `share.maxmin` or `share.bottleneck`, found `share`");
}

TEST(Lists, NamesOfRecords) {
  const std::vector<ast::NamedExpr> bindings = {ast_build::named("b", num(1)), ast_build::named("a", num(2)),
                                                ast_build::named("b", num(3))};
  // Names come out in list order with repeats kept, so `b` appears twice.
  EXPECT_EQ(checker::names_of(std::span(bindings)), (Names{"b", "a", "b"}));
  // The leading numbers run 4, 2 and the names still come out as `x`, `y`: the list order counts,
  // not the numbers.
  const std::vector<checker::ExprAt> read = {{4, "x", num(1)}, {2, "y", num(2)}};
  EXPECT_EQ(checker::names_of(std::span(read)), (Names{"x", "y"}));
  // The comparison is on whole sequences, so adding, dropping or moving a built-in attribute fails
  // here.
  const std::span<const std::string_view> builtins = checker::builtin_attributes();
  EXPECT_EQ(std::vector<std::string_view>(builtins.begin(), builtins.end()),
            (std::vector<std::string_view>{"cached", "serial", "turn_no", "new", "out", "think", "more", "forced",
                                           "computed"}));
}

TEST(Lists, FirstUnresolvedArraySizeName) {
  parser::Parser p = parser_fixture::over("");
  // `N` is resolved because it has a folded value, and `inf` passes without one. Of the two names
  // left, `x` comes first and is the one reported.
  p.model.folded = {{"N", 4}};
  EXPECT_EQ(p.model.first_unresolved(Names{"N", "inf", "x", "y"}, diagnostic::Source::Main), "x");
  EXPECT_EQ(p.model.first_unresolved(Names{"N", "inf"}, diagnostic::Source::Main), std::nullopt);
}

}  // namespace
