// Scheduler statements as read, and the questions an engine's body asks of
// them: the walk, the caps, `let` reads, the preemption gate, `inf` inside a
// cap, and the statements the syntax tree keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/panic.h"
#include "frontend/ast_build.h"
#include "frontend/ast_text.h"
#include "frontend/parser.h"
#include "frontend/checker/scheduler.h"
#include "frontend/parser_fixture.h"

namespace {

using checker::device::SStmt;
using namespace ast_build;

// The statements of a scheduler block, read in the clause "scheduler".
std::vector<SStmt> block(std::string_view text) {
  parser::Parser p = parser_fixture::over(text);
  // The local keeps the clause entry alive until the block has been read.
  const auto in = p.model.reading.in_clause("scheduler");
  parser::Parsed<std::vector<SStmt>> read = p.schedule_block();
  // A failed read is recorded without ending the test, and the caller goes on with an empty list.
  if (!read) {
    ADD_FAILURE() << checker::display(read.error());
    return {};
  }
  return std::move(*read);
}

// Each visit writes the statement's variant index and then its nesting level. `30` is the outer
// `if`, `41` the `set` inside it, `22` the `exclusive prefill` two levels down, and `11` the
// `admit` of the `else`, which comes after the whole first branch.
TEST(SchedulerStatements, WalkDepthFirstWithLevels) {
  const std::vector<SStmt> stmts =
      block("{ advance running; if (batch.tokens > 1) { set r = 1; if (r > 0) { exclusive prefill; } } else { admit "
            "waiting; } set s = 2; }");
  std::string seen;
  checker::device::visit(stmts, [&](const SStmt& s, std::size_t level) {
    seen += base::fmt("{}{} ", s.index(), level);
    return true;
  });
  EXPECT_EQ(seen, "00 30 41 31 22 11 40 ");
  EXPECT_TRUE(checker::device::exclusive_present(stmts));
  // No statement here writes `each at most`, yet three entries come back.
  EXPECT_EQ(checker::device::caps(stmts).size(), 3u);
  // A visit that stops stops the walk.
  std::size_t visited = 0;
  // The visitor returns true at the first statement and false at the second, so the count ends at
  // 2 and the walk itself returns false.
  EXPECT_FALSE(checker::device::visit(stmts, [&](const SStmt&, std::size_t) { return ++visited < 2; }));
  EXPECT_EQ(visited, 2u);
}

TEST(SchedulerStatements, FirstLetRead) {
  // The result follows the order of reading in the block, not this list: the second case reads `d`
  // first and answers `d`. A name read in an `each at most` cap does not count.
  const std::vector<ast::NamedExpr> lets = {named("c", num(4)), named("d", num(5))};
  const struct {
    const char* text;
    std::optional<std::string> read;
  } cases[] = {
      {"{ advance running each at most (c + d); }", std::nullopt},
      {"{ advance running only (d > 1); admit waiting only (c > 1); }", "d"},
      {"{ advance running by (c, d); }", "c"},
      {"{ admit waiting while (d == 0); }", "d"},
      {"{ if (batch.tokens > 0) { set r = c; } }", "c"},
      {"{ if (d > 0) { } }", "d"},
      {"{ set r = c + d; }", "c"},
  };
  for (const auto& c : cases) EXPECT_EQ(checker::device::first_let_read(block(c.text), lets), c.read) << c.text;
}

// The gate is equality with zero, in either operand order, or negation. `<= 0` is refused, and
// parentheses make no difference.
TEST(SchedulerStatements, ThePreemptionGate) {
  const struct {
    const char* text;
    bool gate;
  } cases[] = {
      {"running.preempted == 0", true},  {"0 == running.preempted", true}, {"running.preempted == 0.0", true},
      {"running.preempted == -0", true}, {"!running.preempted", true},     {"running.preempted <= 0", false},
      {"running.preempted == 1", false}, {"running.count == 0", false},    {"(running.preempted) == (0)", true},
  };
  for (const auto& c : cases) {
    parser::Parser p = parser_fixture::over(c.text);
    const auto in = p.model.reading.in_clause("scheduler");
    parser::Parsed<ast::Expr> e = p.expr();
    // A fatal check, since the next line dereferences the result.
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(checker::device::not_preempted(*e), c.gate) << c.text;
  }
}

// An `inf` that is the whole cap, or a whole branch of a conditional at any depth shown, is not
// inside. As an operand, a condition's part or a call's argument it is.
TEST(SchedulerStatements, InfInsideACap) {
  const struct {
    const char* text;
    bool inside;
  } cases[] = {
      {"inf", false},
      {"(inf)", false},
      {"8", false},
      {"min(b, inf)", true},
      {"inf * 2", true},
      {"x > 0 ? inf : 8", false},
      {"inf > 0 ? 1 : 8", true},
      {"x > 0 ? (y > 0 ? inf : 4) : 8", false},
      {"x > 0 ? inf + 1 : 8", true},
      {"queued(inf)", true},
      {"queued(inf[0])", false},
  };
  for (const auto& c : cases) {
    parser::Parsed<ast::Expr> e = parser::parse_expr(c.text);
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(checker::device::inf_inside(*e), c.inside) << c.text;
  }
}

// Positions such as `@1:25` are line and column in the joined source text, so respacing the input
// changes the expected string. The `else if` becomes an `if` nested in the else list, with an
// empty else of its own.
TEST(SchedulerStatements, KernelKeepsAllButTheCaps) {
  EXPECT_EQ(ast_text::text(checker::device::kernel(
                block("{ advance running only (running.count > 1) decode first each at most (8); if (batch.tokens < "
                      "4) { admit waiting while (!running.preempted) each at most (8); } else if (1) { set r = 2; "
                      "} }"))),
            "{(advance only=(> residents@1:25 1) by=decode-first) (if (< tokens@1:79 4) {(admit while=(! "
            "preempted@1:121))} {(if 1 {(set r 2)} {})})}");
  // `exclusive prefill` has no kernel form, and asking for one throws.
  EXPECT_THROW((void)checker::device::kernel(block("{ exclusive prefill; }")), base::InternalError);
}

}  // namespace
