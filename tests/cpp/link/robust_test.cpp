// What no input may do to the linker: convert an out-of-range number to an
// integer, write out more terms than the budget, or exhaust the stack.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "frontend/link/member.h"
#include "link/link_fixture.h"

namespace {

using namespace link_fixture;

std::string repeated(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(Robust, NumbersAreJudgedBeforeAnyConversion) {
  ast::Program p = program();
  pool(p, "kv", 3);
  lang::Folding<linker::Linker> l = started(p);
  ASSERT_TRUE(l);
  const std::string kRange = "pool `kv[{}]` is out of range: `kv` has 3 member(s) @1:6.2";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"used(kv[1e300])", base::fmt(kRange, base::show_number(1e300))},
      {"used(kv[-1e300])", base::fmt(kRange, base::show_number(-1e300))},
      {"used(kv[2^64])", base::fmt(kRange, base::show_number(0x1p64))},
      {"used(kv[inf])", base::fmt(kRange, "inf")},
      {"used(kv[-inf])", base::fmt(kRange, "-inf")},
      {"used(kv[0/0])", base::fmt(kRange, "NaN")},
      {"used(kv[-0])", "(used P{0,3}[0])"},
      {"used(kv[2.9999999999999996])", base::fmt(kRange, "2.9999999999999996")},
      {"sum i in 1e300 (i)",
       "`sum i in`: the program's aggregates write out " + base::show_number(1e300) + " terms, at most 4096 @1:1.3"},
      {"sum i in (0/0) (i)",
       "`sum i in`'s count is NaN\nhelp: a constant is a number or `inf`; `0/0` and `inf - inf` are not @1:1.3"},
      {"sum i in (-0) (i)", "`sum i in`'s count must be a positive integer, found -0 @1:1.3"},
      {"sum i in inf (i)", "`sum i in`'s count must be a positive integer, found inf @1:1.3"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome(l->expr(parsed(text))), want) << text;
}

TEST(Robust, AnAggregateBeyondTheBudgetWritesNothingOut) {
  const ast::Program p = program();
  linker::Linker l(p);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(l.expr(parsed("sum i in 1000000000 (i)"))),
            "`sum i in`: the program's aggregates write out 1000000000 terms, at most 4096 @1:1.3");
  EXPECT_EQ(outcome(l.eval_const(parsed("sum i in 1000000000 (i)"))),
            "`sum i in`: the program's aggregates write out 1000000000 terms, at most 4096 @1:1.3");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(l.aggregate_terms, 0u);
}

TEST(Robust, TheLongestAggregateLowersAndBinds) {
  ast::Program p = program();
  pool(p, "kv", 2);
  session_sets(p, {"x"});
  lang::Folding<linker::Linker> l = started(p);
  ASSERT_TRUE(l);
  l->family_members = 2;
  // 4096 terms nest as deep as their count: binding them to a member walks
  // them without recursion.
  lang::Folding<ir::CExpr> e = l->expr(parsed("sum i in 4096 (used(kv) * i)"));
  ASSERT_TRUE(e);
  EXPECT_EQ(outcome(linker::member_expr(*e, 1, 2, "E")), "ok");
  const ir::CExpr* last = &*std::get<ir::CExpr::Binary>(*e).right;
  EXPECT_EQ(text(*last), "(* (used P{1,1}) 4095)");
}

// Expressions nested as deep as the parser accepts, of every kind that
// nests, lower without exhausting the stack.
TEST(Robust, TheDeepestExpressionsLower) {
  ast::Program p = program();
  let(p, "k", "1");
  pool(p, "kv", 2);
  session_sets(p, {"x"});
  // Each shape with the number of times it nests at the parser's limit (a
  // shape may open more than one level).
  struct Shape {
    std::string open, close;
    std::size_t depth;
  };
  const std::vector<Shape> shapes = {
      {"(", ")", 1000},
      {"-(", ")", 500},
      {"!(", ")", 500},
      {"abs(", ")", 1000},
      {"max(x, ", ")", 1000},
      {"x + (", ")", 500},
      {"x ? 1 : (", ")", 500},
      {"(x ? (", ") : 1)", 333},
      {"sum i in 1 (", ")", 1000},
      {"~exp(", ")", 1000},
      {"used(kv[", "])", 1000},
      {"cost(kv, ", ")", 1000},
  };
  for (const Shape& shape : shapes) {
    parser::Parsed<ast::Expr> e =
        parser::parse_expr(repeated(shape.open, shape.depth) + "x" + repeated(shape.close, shape.depth));
    ASSERT_TRUE(e) << shape.open;
    lang::Folding<linker::Linker> l = started(p);
    ASSERT_TRUE(l);
    lang::Folding<ir::CExpr> lowered = l->expr(*e);
    EXPECT_TRUE(lowered) << shape.open << ": " << (lowered ? "" : shown(lowered.error()));
  }
  // A chain of operators as long as the parser reads, and a constant as deep.
  for (const std::string& text : {base::fmt("x{}", repeated(" + x", 999)), base::fmt("1{}", repeated(" * 1", 999))}) {
    lang::Folding<linker::Linker> l = started(p);
    ASSERT_TRUE(l);
    parser::Parsed<ast::Expr> e = parser::parse_expr(text);
    ASSERT_TRUE(e);
    EXPECT_TRUE(l->expr(*e));
    if (text[0] == '1') {
      EXPECT_EQ(outcome(l->eval_const(*e)), "1");
    }
  }
}

}  // namespace

// Bodies nested as deep as the parser reads them: the outer block and each
// body open a level.
TEST(Robust, TheDeepestBodiesLower) {
  const std::size_t deepest = checker::kMaxDepth - 1;
  struct Shape {
    std::string open;
    std::string close;
  };
  const std::vector<Shape> shapes = {
      {"if (x > 0) { ", "} "},
      {"if (x > 0) { } else { ", "} "},
      {"loop { ", "} "},
      {"while (x < 1) { ", "} "},
      {"fork { ", "} "},
  };
  for (const Shape& shape : shapes) {
    ast::Program p = program();
    pool(p, "kv", 2);
    p.session = session_block("{ set x = 1; " + repeated(shape.open, deepest) + "end; " +
                              repeated(shape.close, deepest) + "}");
    ASSERT_FALSE(p.session.empty()) << shape.open;
    lang::Folding<linker::Linked> l = linked(p);
    ASSERT_TRUE(l) << shape.open << ": " << shown(l.error());
    // Every body is a block, an `if` two.
    const std::size_t per = shape.open.starts_with("if") ? 2 : 1;
    EXPECT_EQ(l->program.blocks.size(), 3 + per * deepest) << shape.open;
  }
}

// A chain of holds as deep, built as the parser would hand it over (the
// parser's own frames for holds are larger than the linker's).
TEST(Robust, TheDeepestHoldChainLowers) {
  const std::size_t deepest = checker::kMaxDepth - 1;
  ast::Program p = program();
  pool(p, "kv", 2);
  std::vector<ast::Stmt> body(1, ast::Stmt::End{});
  for (std::size_t i = 0; i < deepest; ++i) {
    ast::Stmt::Hold hold;
    hold.pools.push_back(ast::Taking{ast::Ref{span(1, 1, 2), "kv", parsed("1")}, parsed("x"), parsed("1")});
    hold.body = {set("x", "2")};
    for (ast::Stmt& s : body) hold.body.push_back(std::move(s));
    hold.lease = ast::Lease{ast::Ref{span(1, 1, 2), "kv", parsed("0")}, parsed("x")};
    body.clear();
    body.push_back(std::move(hold));
  }
  p.session = {set("x", "1")};
  p.session.push_back(std::move(body.front()));
  lang::Folding<linker::Linked> l = linked(p);
  ASSERT_TRUE(l) << shown(l.error());
  EXPECT_EQ(l->program.blocks.size(), 3 + deepest);
  EXPECT_EQ(blocks_text(l->program).back(), "set a9 = 2; end");
}

// A program at the limit of tokens after `def` uses links.
TEST(Robust, TheLargestProgramLinks) {
  // `{`, 14285 statements of 7 tokens, `end;`, `}` and the end of input:
  // 100,000 tokens.
  const std::string text = "{ " + repeated("set x = x + 1; ", 14285) + "end; }";
  ASSERT_EQ(lexer::lex(text)->size(), 100000u);
  ast::Program p = program();
  p.session = session_block(text);
  lang::Folding<linker::Linked> l = linked(p);
  ASSERT_TRUE(l) << shown(l.error());
  EXPECT_EQ(l->program.blocks[l->program.session].size(), 14286u);
  EXPECT_EQ(l->sources[l->program.session].size(), 14286u);
}

// Caps nested as deep as the parser reads them, of every shape a cap
// recurses through, lower without exhausting the stack.
TEST(Robust, TheDeepestCapsLower) {
  ast::Program p = program();
  let(p, "zero", "0");
  session_sets(p, {"x"});
  struct Shape {
    std::string open, inner, close;
    std::size_t depth;
    std::string cap;  // the outermost level of the result
  };
  const std::vector<Shape> shapes = {
      {"(", "8", ")", 1000, "8"},
      {"x ? 1 : (", "8", ")", 500, "(? a9 1 (? a9 1 "},
      {"(x ? (", "8", ") : 1)", 333, "(? a9 (? a9 "},
      {"zero ? 0 : (", "8", ")", 500, "8"},
      {"max(8, ", "x", ")", 1000, "(max 8 (max 8 "},
      {"max(x, ", "8", ")", 1000, "engine `E`: an `each at most` is a constant"},
  };
  for (const Shape& shape : shapes) {
    parser::Parsed<ast::Expr> e = parser::parse_expr(repeated(shape.open, shape.depth) + shape.inner +
                                                     repeated(shape.close, shape.depth));
    ASSERT_TRUE(e) << shape.open;
    lang::Folding<linker::Linker> l = started(p);
    ASSERT_TRUE(l);
    const std::string got = outcome(l->per_run_cap(*e, "E", std::nullopt));
    EXPECT_TRUE(got.starts_with(shape.cap)) << shape.open << ": " << got.substr(0, 200);
  }
}

// An engine family at the largest member count, each member with its own
// memory pool, request clause and connector hook.
TEST(Robust, TheLargestEngineFamilyLinks) {
  constexpr std::size_t kMembers = 10000;
  ast::Program p = program();
  session_sets(p, {"D.from"});
  pool(p, "kv", kMembers);
  pool(p, "P.kv");
  stage(p, "P.nic");
  stage(p, "D.nic", kMembers);
  ast::StepSpec spec = step();
  spec.memory = ast::Ref{std::nullopt, "kv", std::nullopt};
  spec.request = ast::RequestSpec{};
  spec.request->pools.push_back(ast::Taking{ast::Ref{std::nullopt, "kv", std::nullopt}, parsed("used(kv)"), {}});
  ast::ConnectorSpec c;
  c.name = "P";
  c.kind = ast::ConnectorKind::KvQueue{"P", "P.kv", "D", std::nullopt, false, ir::Share::MaxMin};
  c.load = parsed("free(kv)");
  spec.connector = std::move(c);
  engine(p, "D", std::move(spec), kMembers);
  const auto start = std::chrono::steady_clock::now();
  lang::Folding<linker::Linked> l = linked(p);
  ASSERT_TRUE(l) << shown(l.error());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  const ir::Program& out = l->program;
  ASSERT_EQ(out.stages.size(), 1 + 2 * kMembers);
  EXPECT_EQ(out.blocks.size(), 3 + kMembers);
  const ir::CStep& last = std::get<ir::CStep>(out.stages.back().kind);
  EXPECT_EQ(text(last), "budget 8192 cost 1 chunk 0 serve () memory 9999 request {taking P{9999,1} (used P{9999,1}); "
                        "records o1 o2 a10 a11 a12 a13} connector {load (free P{9999,1}) -> b10002; loaded a14 saved "
                        "a15 load_done a16 from a9 record o0}");
  EXPECT_EQ(blocks_text(out).back(), "S:run S{0,1}, S{1,10000}[9999] (cost S{0,1}+S{1,10000} a14) maxmin poster 1; "
                                     "S:load P{9999,1} (cost P{9999,1} a14); S:release P{10000,1}");
}
