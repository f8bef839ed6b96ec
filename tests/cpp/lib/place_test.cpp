// Placing a validation failure of a compiled program in its source: at the
// declaration it names, at an unreached stage's declaration, at a statement
// or a name the statement mentions, or nowhere; the statements a failure
// names are written in as positions.
#include "lib/place.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ir/invalid.h"
#include "support/builder.h"

namespace {

using diagnostic::Span;
using linker::StmtSpan;

ast::PoolDecl pool_decl(std::string name, std::optional<Span> at) {
  ast::PoolDecl d;
  d.span = at;
  d.name = std::move(name);
  return d;
}

ast::StageDecl stage_decl(std::string name, std::optional<Span> at) {
  ast::StageDecl d;
  d.span = at;
  d.name = std::move(name);
  return d;
}

// A failure placed: where it points, and its text (headed by its code, if
// any) with each statement it names written in as its place.
struct Placed {
  std::optional<Span> span;
  std::string text;
  bool operator==(const Placed&) const = default;
};

Placed placed(const diagnostic::Diagnostic& d) { return Placed{d.span, diagnostic::render(d)}; }

// Pools `a` and the family `kv` of four; stages `busy`, which the server
// runs, the family `rep` of two, and `idle`, which nothing runs.
struct Deployment {
  build::Builder b;
  ast::Program tree;
  std::size_t kv = 0, rep = 0, idle = 0;

  Deployment() {
    b.pool("a", 10);
    kv = b.pool_array("kv", 4, 10);
    std::size_t busy = b.fifo("busy");
    rep = b.stage_array("rep", 2, ir::CStageKind{ir::CStageKind::Fifo{1}});
    idle = b.fifo("idle");
    b.in_server(build::stmts::run(build::ref(busy), build::num(1)));
    b.in_server(build::stmts::run(build::ref(rep, 2), build::num(1)));
    tree.pools = {pool_decl("a", Span{2, 3, 1}), pool_decl("kv", Span{3, 3, 2})};
    tree.stages = {stage_decl("busy", Span{4, 3, 4}), stage_decl("rep", Span{5, 3, 3}),
                   stage_decl("idle", Span{6, 3, 4})};
  }

  Placed place(const ir::Invalid& failure, const std::vector<std::vector<StmtSpan>>& positions = {}) {
    return placed(kelv::place(failure, b.program(), tree, positions));
  }
};

TEST(Place, AFailureAboutAMemberPointsAtItsFamilysDeclaration) {
  Deployment d;
  const std::string text = "pool `kv[2]`: something";
  EXPECT_EQ(d.place(ir::invalid(text, std::nullopt, ir::Decl::Pool{d.kv + 2})), (Placed{Span{3, 3, 2}, text}));
  EXPECT_EQ(d.place(ir::invalid(text, std::nullopt, ir::Decl::Stage{d.rep + 1})), (Placed{Span{5, 3, 3}, text}));
  // The first declaration of the name wins.
  d.tree.pools.push_back(pool_decl("kv", Span{9, 1, 2}));
  EXPECT_EQ(d.place(ir::invalid(text, std::nullopt, ir::Decl::Pool{d.kv})).span, (Span{3, 3, 2}));
}

TEST(Place, ADeclarationThatCannotBeFoundLeavesTheTextUnplaced) {
  Deployment d;
  const std::string text = "pool `kv`: something";
  d.tree.pools[1].span = std::nullopt;
  EXPECT_EQ(d.place(ir::invalid(text, std::nullopt, ir::Decl::Pool{d.kv})), (Placed{std::nullopt, text}));
  d.tree.pools.pop_back();
  EXPECT_EQ(d.place(ir::invalid(text, std::nullopt, ir::Decl::Pool{d.kv})).span, std::nullopt);
  // An index past the table, as a hand-written program may hold.
  EXPECT_EQ(d.place(ir::invalid(text, std::nullopt, ir::Decl::Stage{99})).span, std::nullopt);
}

TEST(Place, AnUnreachedStageIsAboutItsDeclaration) {
  Deployment d;
  // As validation reports it.
  const ir::Invalid unreached = d.b.program().unreached_message(d.idle);
  const std::string text =
      "stage `idle` is run by no statement: no request reaches it, so the deployment view would leave it "
      "out\nhelp: run it, or call an entry of its queue, from the server or a gateway's `route`; or remove it";
  EXPECT_EQ(d.place(unreached), (Placed{Span{6, 3, 4}, text}));
  // The failure is known by what it is about, not by its words: the same
  // words about nothing stay unplaced.
  EXPECT_EQ(d.place(ir::invalid(unreached.message)), (Placed{std::nullopt, text}));
}

TEST(Place, AnUnusedNicPointsAtItsDeclaration) {
  build::Builder b;
  b.fifo("prefill.nic");
  ast::Program tree;
  tree.stages = {stage_decl("prefill.nic", Span{7, 5, 3})};
  const auto failed = b.program().validate_located();
  ASSERT_FALSE(failed.ok());
  const std::string text =
      "error[E-nic-unused]: the NIC `prefill.nic` carries no copy: no relation or `transfer` runs on it, so "
      "no request reaches it and the deployment view would leave it out\nhelp: remove the `nic` of `prefill` "
      "(and what reads `prefill.nic`), or copy the KV over it: `kvt.nixl_pull` or `kvt.nixl_push` between "
      "`prefill` and another queue with a `nic`";
  EXPECT_EQ(placed(kelv::place(failed.error(), b.program(), tree, {})), (Placed{Span{7, 5, 3}, text}));
}

TEST(Place, AStatementFailurePointsAtTheMentionedNameOrAtTheStatement) {
  Deployment d;
  const std::vector<std::vector<StmtSpan>> positions = {
      {StmtSpan{Span{8, 5, 12}, {{"x", Span{8, 13, 1}}, {"y", Span{8, 17, 1}}}},
       StmtSpan{std::nullopt, {{"z", Span{9, 9, 1}}}}},
  };
  struct Case {
    std::string message;
    std::string subject;  // the name the failure is about, as its check gives it
    ir::StmtPos at;
    std::optional<Span> want;
  };
  const Case cases[] = {
      {"`y` is read before it is set", "y", {0, 0}, Span{8, 17, 1}},
      {"`w` is read before it is set", "w", {0, 0}, Span{8, 5, 12}},
      {"about no name", "", {0, 0}, Span{8, 5, 12}},
      // The subject is data: words that quote another name do not move it.
      {"`x` is read, and `y`", "y", {0, 0}, Span{8, 17, 1}},
      {"a `while` reads `x`", "", {0, 0}, Span{8, 5, 12}},
      {"`z` here", "z", {0, 1}, Span{9, 9, 1}},
      {"`q` here", "q", {0, 1}, std::nullopt},  // neither the name nor the statement has one
      {"`x` here", "x", {0, 2}, std::nullopt},  // outside the recorded statements
      {"`x` here", "x", {3, 0}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(d.place(ir::invalid(c.message, c.at, std::nullopt, c.subject), positions), (Placed{c.want, c.message}))
        << c.message;
  // A declaration outranks the statement.
  EXPECT_EQ(d.place(ir::invalid("`x` here", ir::StmtPos{0, 0}, ir::Decl::Pool{0}, "x"), positions).span,
            (Span{2, 3, 1}));
}

TEST(Place, StatementsNamedBecomeLineAndColumnOrBlockAndStatement) {
  Deployment d;
  const std::vector<std::vector<StmtSpan>> positions = {
      {StmtSpan{Span{8, 5, 12}, {}}, StmtSpan{std::nullopt, {}}},
  };
  // Text that looks like a place is only text.
  const ir::Wording said = ir::Wording::compose(
      "`n` is fractional: set at {}, then {} and {} (not ⟨0.0⟩)",
      {ir::Wording::naming(ir::StmtPos{0, 0}), ir::Wording::naming(ir::StmtPos{0, 1}),
       ir::Wording::naming(ir::StmtPos{4, 2})});
  Placed got = d.place(ir::invalid(said, ir::StmtPos{0, 1}, std::nullopt, "n"), positions);
  EXPECT_EQ(got.text,
            "`n` is fractional: set at 8:5, then block 0, statement 1 and block 4, statement 2 (not ⟨0.0⟩)");
  // The statement at (0, 1) has no span of its own and does not mention `n`.
  EXPECT_EQ(got.span, std::nullopt);
  got = d.place(ir::invalid(said, ir::StmtPos{0, 0}, std::nullopt, "n"), positions);
  EXPECT_EQ(got.span, (Span{8, 5, 12}));
}

}  // namespace
