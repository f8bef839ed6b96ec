/*
 * Checks the syntax tree's value semantics and the functions that search, compare and rewrite it.
 * One expression and one list of statements, each with every kind in it, drive the traversal
 * tests: visited parts are logged as short labels and compared with a fixed order. Rewriting
 * functions change a tree in place, and the result is checked with plain equality, which also
 * compares spans, so a lost or moved `Located` fails.
 */
#include "frontend/ast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/format.h"
#include "frontend/ast_build.h"
#include "frontend/lang/reads.h"

namespace {

using namespace ast_build;
using diagnostic::Span;

const Span s1{1, 1, 1}, s2{2, 5, 3}, s3{7, 2, 4};
const double kNan = std::numeric_limits<double>::quiet_NaN();

// A node as the visit-order tests write it.
std::string label(const ast::Expr& e) {
  // Each node kind needs its own branch, since no text is returned for the rest. The name after
  // `Var ` and the like tells apart nodes of one kind in a visit order.
  return std::visit(
      [](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ast::Expr::Num>) return base::fmt("Num {}", n.value);
        if constexpr (std::is_same_v<T, ast::Expr::Var>) return "Var " + n.name;
        if constexpr (std::is_same_v<T, ast::Expr::Sample>) return "Sample " + n.dist;
        if constexpr (std::is_same_v<T, ast::Expr::Call>) return "Call " + n.name;
        if constexpr (std::is_same_v<T, ast::Expr::Over>) return "Over " + n.index;
        if constexpr (std::is_same_v<T, ast::Expr::Located>) return "Located";
        if constexpr (std::is_same_v<T, ast::Expr::Unary>) return "Unary";
        if constexpr (std::is_same_v<T, ast::Expr::Binary>) return "Binary";
        if constexpr (std::is_same_v<T, ast::Expr::Cond>) return "Cond";
        if constexpr (std::is_same_v<T, ast::Expr::Unread>) return "Unread";
      },
      static_cast<const ast::Expr::Base&>(e));
}

// One node of every kind, its `Unread` argument never searched.
ast::Expr every_kind() {
  // The references `P[k]` and `Q` are included because a search enters a reference's index but
  // doesn't report the reference itself: `k` is visited, and `Q` adds nothing.
  return unread({arg(var("skipped"))},
                cond(at(s1, var("t")), sample("exp", {num(1)}),
                     over(ast::Agg::Sum, "i", num(3),
                          call("f", {arg(ref("P", var("k"))), arg(ref("Q")),
                                     arg(add(var("a"), neg(var("b"))))}))));
}

// Pre-order, a node before its parts and the parts from left to right: `Over` gives its count,
// `Num 3`, before its body. `skipped` is absent because the arguments of an `Unread` are passed
// over. Changing `every_kind` changes this list, and with it the count of 7 and the position 11
// used below.
const std::vector<std::string> kEveryKindOrder = {
    "Unread", "Cond",   "Located", "Var t", "Sample exp", "Num 1", "Over i",
    "Num 3",  "Call f", "Var k",   "Binary", "Var a",     "Unary", "Var b"};

TEST(Ast, Defaults) {
  EXPECT_EQ(ast::Expr{}, num(0));
  EXPECT_TRUE(std::holds_alternative<ast::Schedule::None>(ast::Schedule{}));
  EXPECT_EQ(ast::name(ast::DeclaredType::Size), "Size");
  EXPECT_EQ(ast::name(ast::DeclaredType::Cost), "Cost");
}

TEST(Ast, CopiesAreDeepAndCompareByValue) {
  const ast::Expr e = add(var("x"), at(s1, num(1)));
  ast::Expr copy = e;
  EXPECT_EQ(copy, e);
  // The change goes through the copy's own node; if the two shared their parts, `e` would change
  // too and the next two checks would fail.
  std::get<ast::Expr::Binary>(copy).left = var("y");
  EXPECT_NE(copy, e);
  EXPECT_EQ(e, add(var("x"), at(s1, num(1))));
  // Plain equality keeps spans and IEEE numbers.
  EXPECT_NE(at(s1, var("x")), at(s2, var("x")));
  // Numbers compare as IEEE doubles: 0 equals -0, and a NaN differs even from itself, so a tree
  // holding one is not equal to its own copy.
  EXPECT_EQ(num(0), num(-0.0));
  EXPECT_NE(num(kNan), num(kNan));

  ast::StepSpec spec;
  spec.budget = var("B");
  spec.schedule = ast::Schedule::Iteration{{ast::IterStmt::Set{"r", num(1)}}};
  ast::Program p;
  p.stages.push_back(ast::StageDecl{s1, "engine", ast::StageKind::Step{spec}, 1, false});
  p.session.push_back(ast::Stmt::If{var("c"), {ast::Stmt::Turn{}}, {}});
  ast::Program q = p;
  EXPECT_EQ(q, p);
  // `spec` is reached through a pointer-like member, which a shallow copy of the program would
  // share; the budget of `p` staying `B` shows that copying the program copies the step as well.
  std::get<ast::StageKind::Step>(q.stages[0].kind).spec->budget = num(4);
  EXPECT_NE(q, p);
  EXPECT_EQ(std::get<ast::StageKind::Step>(p.stages[0].kind).spec->budget, var("B"));
}

TEST(Ast, Substitute) {
  struct Case {
    const char* what;
    ast::Expr e;
    std::vector<ast::NamedExpr> bindings;
    ast::Expr want;
  };
  // Substitution makes one pass. With `x` to `y` and `y` to 1, `x` becomes `y` and stops there. In
  // a sum over `i` with count `i` and body `i + n`, `i` to 5 and `n` to 2 give count 5 and body `i
  // + 2`, since the body's `i` is the index. `P[k]` with `P` to 9 and `k` to 1 becomes `P[1]`,
  // while a bare `P` is replaced whole, its span included.
  const std::vector<Case> cases = {
      {"no bindings change nothing", add(var("x"), num(1)), {}, add(var("x"), num(1))},
      {"the first binding of a name wins", var("x"), {named("x", num(1)), named("x", num(2))}, num(1)},
      {"a replacement is not substituted again", var("x"), {named("x", var("y")), named("y", num(1))}, var("y")},
      {"the name's Located stays around the replacement as it is", at(s1, var("x")),
       {named("x", at(s2, num(2)))}, at(s1, at(s2, num(2)))},
      {"operands", cond(var("x"), neg(var("x")), mul(var("y"), var("x"))), {named("x", num(2))},
       cond(num(2), neg(num(2)), mul(var("y"), num(2)))},
      {"draw arguments", sample("exp", {var("r")}), {named("r", num(3))}, sample("exp", {num(3)})},
      {"an index shadows its name in the body, not in the count",
       over(ast::Agg::Sum, "i", var("i"), add(var("i"), var("n"))), {named("i", num(5)), named("n", num(2))},
       over(ast::Agg::Sum, "i", num(5), add(var("i"), num(2)))},
      {"a member reference keeps its name; its index is substituted",
       call("used", {arg(ref("P", var("k")))}), {named("P", num(9)), named("k", num(1))},
       call("used", {arg(ref("P", num(1)))})},
      {"a bare reference named by a binding becomes its expression",
       call("used", {arg(ref_at(s1, "P")), arg(ref("R"))}), {named("P", var("pool2"))},
       call("used", {arg(var("pool2")), arg(ref("R"))})},
      {"an Unread's arguments, then its expression",
       unread({arg(ref("a")), arg(var("b"))}, var("c")), {named("a", num(1)), named("b", num(2)), named("c", num(3))},
       unread({arg(num(1)), arg(num(2))}, num(3))},
  };
  // Each case is copied because `substitute` edits the expression it is given.
  for (Case c : cases) {
    ast::substitute(c.e, c.bindings);
    EXPECT_EQ(c.e, c.want) << c.what;
  }
}

TEST(Ast, SameSyntax) {
  struct Case {
    const char* what;
    ast::Expr a;
    ast::Expr b;
    bool want;
  };
  // `Located` wrappers and reference spans are ignored, except within an `Unread`, whose contents
  // are compared with plain equality: the same `x` at two positions there makes a difference. An
  // outer `Located` around the `Unread` is still ignored. A missing index is not an index of 0,
  // and a reference `P` is not the variable `P`.
  const std::vector<Case> cases = {
      {"x + 1 written at two places", at(s1, add(at(s2, var("x")), at(s3, num(1)))), add(var("x"), num(1)), true},
      {"Located nested twice", at(s1, at(s2, var("x"))), var("x"), true},
      {"different names", var("x"), var("y"), false},
      {"different operators", add(var("x"), num(1)), mul(var("x"), num(1)), false},
      {"a NaN is never equal", num(kNan), num(kNan), false},
      {"0 and -0", num(0), num(-0.0), true},
      {"reference spans are ignored", call("used", {arg(ref_at(s1, "P", at(s2, num(0))))}),
       call("used", {arg(ref_at(s3, "P", num(0)))}), true},
      {"P against P[0]", call("used", {arg(ref("P"))}), call("used", {arg(ref("P", num(0)))}), false},
      {"a reference against an expression", call("f", {arg(ref("P"))}), call("f", {arg(var("P"))}), false},
      {"argument counts", call("f", {arg(num(1))}), call("f", {arg(num(1)), arg(num(1))}), false},
      {"draws", sample("exp", {at(s1, num(1))}), sample("exp", {num(1)}), true},
      {"draws of other distributions", sample("exp", {num(1)}), sample("det", {num(1)}), false},
      {"aggregates", over(ast::Agg::Max, "i", num(2), var("i")), over(ast::Agg::Max, "i", at(s1, num(2)), var("i")),
       true},
      {"aggregate indexes", over(ast::Agg::Max, "i", num(2), var("i")), over(ast::Agg::Max, "j", num(2), var("i")),
       false},
      {"Unread compares whole, spans inside included", unread({}, at(s1, var("x"))), unread({}, at(s2, var("x"))),
       false},
      {"equal Unreads", unread({arg(ref("P"))}, at(s1, var("x"))), at(s2, unread({arg(ref("P"))}, at(s1, var("x")))),
       true},
      {"kinds differ", var("x"), neg(var("x")), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ast::same_syntax(c.a, c.b), c.want) << c.what;
    EXPECT_EQ(ast::same_syntax(c.b, c.a), c.want) << c.what << " (swapped)";
  }
}

TEST(Ast, Cost) {
  // `E2` carries the index 3 here and none in the expected call: `cost` keeps a resource's name
  // and span and drops its index.
  const std::vector<ast::Ref> resources = {ref_at(s1, "E1"), ref_at(s2, "E2", num(3))};
  struct Case {
    const char* what;
    ast::Expr amount;
    ast::Arg last;
  };
  // An amount that is just a name becomes a reference, with the span of its `Located` if it has
  // one; `t + 1` and 3 stay expressions, wrapper included.
  const std::vector<Case> cases = {
      {"a located name keeps its span", at(s3, var("t")), arg(ref_at(s3, "t"))},
      {"a bare name", var("t"), arg(ref("t"))},
      {"any other expression stays", at(s3, add(var("t"), num(1))), arg(at(s3, add(var("t"), num(1))))},
      {"a number", num(3), arg(num(3))},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ast::cost(resources, c.amount),
              call("cost", {arg(ref_at(s1, "E1")), arg(ref_at(s2, "E2")), c.last}))
        << c.what;
}

TEST(Ast, AnySearchesInPreOrderAndStops) {
  std::vector<std::string> seen;
  EXPECT_FALSE(ast::any(every_kind(), [&](const ast::Expr& n) {
    seen.push_back(label(n));
    return false;
  }));
  EXPECT_EQ(seen, kEveryKindOrder);

  seen.clear();
  EXPECT_TRUE(ast::any(every_kind(), [&](const ast::Expr& n) {
    seen.push_back(label(n));
    return std::holds_alternative<ast::Expr::Over>(n);
  }));
  EXPECT_EQ(seen.back(), "Over i");
  // Seven nodes, up to and including `Over i`; a search that went on would log `Num 3` next.
  EXPECT_EQ(seen.size(), 7u);
}

TEST(Ast, Draws) {
  EXPECT_TRUE(ast::draws(call("max", {arg(sample("exp", {num(1)})), arg(num(2))})));
  EXPECT_TRUE(ast::draws(call("used", {arg(ref("P", at(s1, sample("det", {num(0)}))))})));
  // A draw among an `Unread`'s arguments does not count, but one in its expression, as in the next
  // check, does.
  EXPECT_FALSE(ast::draws(unread({arg(sample("exp", {num(1)}))}, num(1))));
  EXPECT_TRUE(ast::draws(unread({}, sample("exp", {num(1)}))));
  EXPECT_TRUE(ast::draws(every_kind()));
  EXPECT_FALSE(ast::draws(add(var("x"), num(1))));
}

TEST(Ast, ForEachMutVisitsWhatTheFunctionLeaves) {
  ast::Expr e = every_kind();
  std::vector<std::string> seen;
  ast::for_each_mut(e, [&](ast::Expr& n) {
    // The label is logged before the node is replaced, so `Var a` appears and the sum put in its
    // place does not; its parts `y` and `z` are visited next. A replacement that itself contained
    // `a` would be visited and replaced again without end.
    seen.push_back(label(n));
    if (label(n) == "Var a") n = add(var("y"), var("z"));
  });
  std::vector<std::string> want = kEveryKindOrder;
  want.erase(want.begin() + 11);  // "Var a" became a sum, visited as such
  want.insert(want.begin() + 11, {"Var a", "Var y", "Var z"});
  EXPECT_EQ(seen, want);
}

TEST(Ast, BindUnread) {
  // Only the kept arguments are bound, at every depth the search reaches.
  ast::Expr e = add(var("x"), unread({arg(ref("x")), arg(add(var("x"), num(1)))},
                                     unread({arg(var("x"))}, var("x"))));
  const std::vector<ast::NamedExpr> b = {named("x", num(7))};
  // Unlike `substitute`, this leaves `x` alone outside the arguments: the first operand and the
  // innermost expression keep it, although the `x` in both argument lists becomes 7.
  ast::bind_unread(e, b);
  EXPECT_EQ(e, add(var("x"), unread({arg(num(7)), arg(add(num(7), num(1)))}, unread({arg(num(7))}, var("x")))));
}

// One statement of every kind, each part marked by a distinct name.
std::vector<ast::Stmt> every_statement() {
  using S = ast::Stmt;
  const auto set = [](std::string mark) { return S(S::Set{"v", var(std::move(mark))}); };
  // The marks name the statement and the part, so a visit order reads directly. The list holds one
  // entry for each alternative, and later checks index it: `Hold` is at 7 and `Unread` at 24, so
  // an entry inserted before them moves those.
  return {
      S::Side{true},
      S::Route{"gateway"},
      S::Declare{"x", ast::DeclaredType::Cost},
      S::Turn{},
      S::Server{},
      set("set"),
      S::Observe{"o", var("observe")},
      S::Hold{{ast::Taking{ref("p", var("hold.index1")), var("hold.amount1"), var("hold.reserve1")},
               ast::Taking{ref("q"), var("hold.amount2"), std::nullopt}},
              var("hold.reuse"),
              {set("hold.body")},
              var("hold.cache"),
              std::vector<ast::Segment>{{var("hold.key1"), var("hold.length1")},
                                        {var("hold.key2"), var("hold.length2")}},
              ast::Lease{ref("p", var("hold.lease.index")), var("hold.lease.duration")}},
      S::Grow{ref("p", var("grow.index")), var("grow.amount")},
      S::Shrink{ref("p", var("shrink.index")), var("shrink.amount")},
      S::Drop{ref("p", var("drop.index"))},
      S::Release{ref("p")},
      S::Load{ref("p", var("load.index")), var("load.amount")},
      S::Run{ref("s", var("run.index")), ir::RunMode::Decode, var("run.work"), ref("p", var("run.growing")),
             {ref("t", var("run.also")), ref("u")}, ir::Share::MaxMin, var("run.latency"), 1},
      S::If{var("if.test"), {set("if.then")}, {set("if.else")}},
      S::Loop{{set("loop.body")}},
      S::While{var("while.test"), {set("while.body")}},
      S::Choose{"c", var("choose.count"), {var("choose.key1"), var("choose.key2")}},
      S::End{},
      S::Fork{{set("fork.body")}},
      S::Join{},
      S::Call{ref("Q", var("call.index")), "prefill", {var("call.arg1"), var("call.arg2")},
              ref("F", var("call.from")), ast::Fill{ref("kv", var("call.to")), var("call.amount")}},
      S::Request{ref("E", var("request.index")), var("request.input"), var("request.output")},
      S::Mark{"m"},
      S::Unread{{arg(var("unread.arg1")), arg(ref("unread.arg2"))}},
  };
}

TEST(Ast, EachPartMutVisitOrder) {
  std::vector<ast::Stmt> stmts = every_statement();
  // A statement kind added to the variant without an entry in the list fails here, before the
  // visit order is compared.
  ASSERT_EQ(stmts.size(), std::variant_size_v<ast::Stmt::Base>);
  std::vector<std::string> seen;
  ast::each_part_mut(
      stmts, [&](ast::Expr& e) { seen.push_back("expr " + label(e).substr(4)); },
      [&](ast::Expr& e) { seen.push_back("index " + label(e).substr(4)); },
      [&](ast::Arg& a) {
        const auto* r = std::get_if<ast::Ref>(&a);
        seen.push_back("arg " + (r ? r->name : label(std::get<ast::Expr>(a)).substr(4)));
      });
  // The order is that of the visitor, not of the fields: `Hold` gives its segments before `reuse`
  // and `cache` and its body last, and `Run` gives `growing` after `latency`. References without
  // an index, such as `q`, `u` and the one in `Release`, add nothing.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "expr set",          "expr observe",       "index hold.index1",   "expr hold.amount1",
                      "expr hold.reserve1", "expr hold.amount2",  "expr hold.key1",      "expr hold.length1",
                      "expr hold.key2",     "expr hold.length2",  "expr hold.reuse",     "expr hold.cache",
                      "index hold.lease.index", "expr hold.lease.duration", "expr hold.body",
                      "index grow.index",   "expr grow.amount",   "index shrink.index",  "expr shrink.amount",
                      "index drop.index",   "index load.index",   "expr load.amount",    "index run.index",
                      "index run.also",     "expr run.work",      "expr run.latency",    "index run.growing",
                      "expr if.test",       "expr if.then",       "expr if.else",        "expr loop.body",
                      "expr while.test",    "expr while.body",    "expr choose.count",   "expr choose.key1",
                      "expr choose.key2",   "expr fork.body",     "index call.index",    "expr call.arg1",
                      "expr call.arg2",     "index call.from",    "index call.to",       "expr call.amount",
                      "index request.index", "expr request.input", "expr request.output", "arg unread.arg1",
                      "arg unread.arg2"}));

  // The functions change the parts in place.
  ast::each_part_mut(
      stmts, [](ast::Expr& e) { e = num(1); }, [](ast::Expr& e) { e = num(2); }, [](ast::Arg& a) { a = arg(num(3)); });
  // The three functions write 1, 2 and 3, so the number found in a part tells which function
  // received it.
  const auto& hold = ast::get<ast::Stmt::Hold>(stmts[7]);
  EXPECT_EQ(hold.pools[0].pool.index, num(2));
  EXPECT_EQ(hold.pools[0].amount, num(1));
  EXPECT_EQ(ast::get<ast::Stmt::Set>(hold.body[0]).value, num(1));
  EXPECT_EQ(ast::get<ast::Stmt::Unread>(stmts[24]).args, (std::vector<ast::Arg>{arg(num(3)), arg(num(3))}));
}

TEST(Ast, ParserBindUnread) {
  using S = ast::Stmt;
  std::vector<S> stmts = {
      S::Set{"y", unread({arg(ref("x"))}, var("x"))},
      S::Hold{{ast::Taking{ref("p", unread({arg(var("x"))}, num(0))), var("x"), std::nullopt}},
              std::nullopt,
              {S::Unread{{arg(ref("x")), arg(ref("x", var("x"))), arg(ref("z"))}}},
              std::nullopt,
              std::nullopt,
              std::nullopt},
  };
  const std::vector<ast::NamedExpr> b = {named("x", num(7))};
  lang::bind_unread(stmts, b);
  // The hold's amount `x` and the expression of the first `Unread` stay, as they are not kept
  // arguments. Among the arguments a bare `x` becomes 7, `x[x]` keeps its name and gets the index
  // 7, and `z` has no binding.
  EXPECT_EQ(stmts, (std::vector<S>{
                       S::Set{"y", unread({arg(num(7))}, var("x"))},
                       S::Hold{{ast::Taking{ref("p", unread({arg(num(7))}, num(0))), var("x"), std::nullopt}},
                               std::nullopt,
                               {S::Unread{{arg(num(7)), arg(ref("x", num(7))), arg(ref("z"))}}},
                               std::nullopt,
                               std::nullopt,
                               std::nullopt},
                   }));
}

TEST(Ast, TakesNumber) {
  // For each name, whether positions 0 to 3 take a number.
  struct Case {
    const char* name;
    std::vector<bool> numbers;
  };
  // A name that takes numbers answers false past its last argument: `min` has two and `abs` one.
  // `price` takes something else first and then two numbers. Names are matched by case, so `Min`
  // is as unknown as `nosuch`.
  const std::vector<Case> cases = {
      {"min", {true, true, false, false}},      {"max", {true, true, false, false}},
      {"abs", {true, false, false, false}},     {"floor", {true, false, false, false}},
      {"ceil", {true, false, false, false}},    {"sqrt", {true, false, false, false}},
      {"exp", {true, false, false, false}},     {"ln", {true, false, false, false}},
      {"queue", {false, false, false, false}},  {"busy", {false, false, false, false}},
      {"work", {false, false, false, false}},   {"used", {false, false, false, false}},
      {"free", {false, false, false, false}},   {"cachedin", {false, false, false, false}},
      {"allocated", {false, false, false, false}}, {"holders", {false, false, false, false}},
      {"queued", {false, false, false, false}}, {"price", {false, true, true, false}},
      {"budget_left", {false, false, false, false}}, {"est_lambda", {false, false, false, false}},
      {"est_rho", {false, false, false, false}}, {"est_wait", {false, false, false, false}},
      {"total", {false, false, false, false}},  {"Min", {false, false, false, false}},
      {"nosuch", {false, false, false, false}},
  };
  for (const Case& c : cases)
    for (std::size_t pos = 0; pos < 4; ++pos)
      EXPECT_EQ(ast::takes_number(c.name, pos, 1), c.numbers[pos]) << c.name << " at " << pos;
  // `cost` takes resources and then one amount, whatever its length.
  EXPECT_TRUE(ast::takes_number("cost", 2, 3));
  // The amount is the last argument: of three it is at position 2, and of one at position 0.
  EXPECT_FALSE(ast::takes_number("cost", 0, 3));
  EXPECT_FALSE(ast::takes_number("cost", 1, 3));
  EXPECT_TRUE(ast::takes_number("cost", 0, 1));
}

TEST(Ast, AggFromName) {
  EXPECT_EQ(ast::from_name<ast::Agg>("max"), ast::Agg::Max);
  EXPECT_EQ(ast::from_name<ast::Agg>("min"), ast::Agg::Min);
  EXPECT_EQ(ast::from_name<ast::Agg>("sum"), ast::Agg::Sum);
  // The match is exact: another case or a longer word gives no aggregate, and `total` is not a
  // synonym of `sum`.
  for (const char* other : {"Max", "maximum", "SUM", "", "total"})
    EXPECT_EQ(ast::from_name<ast::Agg>(other), std::nullopt) << other;
}

}  // namespace
