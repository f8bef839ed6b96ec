// Statement positions: the span a message about a statement takes, the first
// position of an expression, the names a statement mentions, and what each
// kind of statement records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/ast_build.h"
#include "link/link_fixture.h"

namespace {

using namespace link_fixture;
using namespace ast_build;
using linker::Mention;
using linker::StmtSpan;

// A position as "L:C.len", "-" for none.
std::string where(const std::optional<diagnostic::Span>& s) {
  return s ? base::fmt("{}:{}.{}", s->line, s->col, s->len) : "-";
}

// A statement position as "L:C.len [name@L:C.len …]".
std::string text(const StmtSpan& at) {
  std::string out = where(at.span) + " [";
  for (std::size_t i = 0; i < at.names.size(); ++i)
    out += base::fmt("{}{}@{}", i ? " " : "", at.names[i].name, where(at.names[i].span));
  return out + "]";
}

TEST(Positions, AMessagePointsAtTheNameItIsAbout) {
  const StmtSpan placed{span(3, 1, 4), {Mention{"x", span(3, 9, 1)}, Mention{"y", span(3, 13, 1)}}};
  const StmtSpan bare{std::nullopt, {Mention{"x", span(3, 9, 1)}}};
  struct Case {
    const StmtSpan* at;
    std::string subject;  // the name the failure is about
    std::string want;
  };
  const std::vector<Case> cases = {
      {&placed, "y", "3:13.1"},
      {&placed, "x", "3:9.1"},
      // A name the statement does not mention, or none: the statement.
      {&placed, "z", "3:1.4"},
      {&placed, "", "3:1.4"},
      {&bare, "y", "-"},
      {&bare, "", "-"},
      {&bare, "x", "3:9.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(where(c.at->of(c.subject)), c.want) << c.subject;
}

TEST(Positions, AnExpressionsSpanIsItsFirstFromTheLeft) {
  const diagnostic::Span a = span(1, 1, 1), b = span(1, 5, 2), c = span(2, 3, 3);
  struct Case {
    ast::Expr e;
    std::string want;
  };
  std::vector<Case> cases;
  cases.push_back({num(1), "-"});
  cases.push_back({var("x"), "-"});
  cases.push_back({add(num(1), at(b, var("y"))), "1:5.2"});
  cases.push_back({add(at(a, var("x")), at(b, var("y"))), "1:1.1"});
  // A `Located` answers for everything inside it.
  cases.push_back({at(c, add(at(a, var("x")), num(1))), "2:3.3"});
  cases.push_back({neg(at(b, var("x"))), "1:5.2"});
  cases.push_back({sample("exp", {num(1), at(c, var("m"))}), "2:3.3"});
  // A reference argument gives its name's position, one without a position
  // nothing.
  cases.push_back({call("used", {arg(ref("P")), arg(at(b, var("x")))}), "1:5.2"});
  cases.push_back({call("used", {arg(ref_at(c, "P")), arg(at(b, var("x")))}), "2:3.3"});
  // An unread argument is no part of the expression.
  cases.push_back({unread({arg(at(a, var("u")))}, at(b, var("x"))), "1:5.2"});
  cases.push_back({unread({arg(at(a, var("u")))}, num(1)), "-"});
  cases.push_back({over(ast::Agg::Sum, "i", num(4), at(b, var("i"))), "1:5.2"});
  cases.push_back({over(ast::Agg::Sum, "i", at(a, var("n")), at(b, var("i"))), "1:1.1"});
  cases.push_back({cond(num(1), num(2), at(c, var("z"))), "2:3.3"});
  cases.push_back({cond(num(1), at(b, var("y")), at(c, var("z"))), "1:5.2"});
  for (const Case& k : cases) EXPECT_EQ(where(linker::stmt_span::expr_span(k.e)), k.want) << ast_text::text(k.e);
}

TEST(Positions, TheNamesWalkRecordsEachNameOnceAtItsOutermostWrapper) {
  const diagnostic::Span a = span(1, 1, 1), b = span(1, 5, 1), c = span(1, 9, 1), d = span(2, 1, 5);
  struct Case {
    ast::Expr e;
    std::string want;
  };
  std::vector<Case> cases;
  cases.push_back({add(at(a, var("x")), at(b, var("y"))), "x@1:1.1 y@1:5.1"});
  cases.push_back({add(add(at(a, var("x")), at(b, var("y"))), at(c, var("x"))), "x@1:1.1 y@1:5.1"});
  cases.push_back({at(d, at(a, var("x"))), "x@2:1.5"});
  // A wrapper around more than a name records only the names inside.
  cases.push_back({at(d, add(at(a, var("x")), num(1))), "x@1:1.1"});
  cases.push_back({add(var("x"), at(b, var("y"))), "y@1:5.1"});
  cases.push_back({call("used", {arg(ref_at(a, "P")), arg(at(b, var("x")))}), "x@1:5.1"});
  cases.push_back({unread({arg(at(a, var("u")))}, at(b, var("x"))), "x@1:5.1"});
  cases.push_back({over(ast::Agg::Max, "i", at(a, var("n")), at(b, var("i"))), "n@1:1.1 i@1:5.1"});
  cases.push_back({cond(at(c, var("t")), at(a, var("x")), at(b, var("y"))), "t@1:9.1 x@1:1.1 y@1:5.1"});
  cases.push_back({sample("uniform", {at(b, var("lo")), at(a, var("hi"))}), "lo@1:5.1 hi@1:1.1"});
  for (const Case& k : cases) {
    std::vector<Mention> names;
    linker::stmt_names::walk(k.e, names);
    std::string got;
    for (const Mention& m : names) got += base::fmt("{}{}@{}", got.empty() ? "" : " ", m.name, where(m.span));
    EXPECT_EQ(got, k.want) << ast_text::text(k.e);
  }
  // A list keeps what it holds: a second walk adds only new names.
  std::vector<Mention> names{Mention{"y", d}};
  linker::stmt_names::walk(add(at(a, var("x")), at(b, var("y"))), names);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], (Mention{"y", d}));
  EXPECT_EQ(names[1], (Mention{"x", a}));
}

TEST(Positions, EachKindOfStatement) {
  ast::Program p = program();
  pool(p, "P");
  pool(p, "L");
  p.stages.push_back(ast::StageDecl{std::nullopt, "A", ast::StageKind::Fifo{num(1)}, 1, false});
  p.session = session_block(R"({
  set x = y + 1;
  set y = 2;
  observe lat = x * y;
  hold P (x) reserve (y) prefix (x: 1) reuse (x) { shrink P (x); drop P; release P; grow P (y); load P (x); } cache (y) lease L (z)
  run A (x, latency = z);
  if (x > y) { end; }
  while (y < x) { join; }
  choose k in x by (y, z);
  set z = 1;
  loop { end; }
  fork { join; }
})");
  lang::Folding<linker::Linked> l = linked(p);
  ASSERT_TRUE(l) << shown(l.error());
  const linker::Linked& out = *l;
  std::vector<std::string> session;
  const std::vector<std::vector<StmtSpan>> positions = linker::positions(out);
  for (const StmtSpan& s : positions[out.program.session]) session.push_back(text(s));
  EXPECT_EQ(session, (std::vector<std::string>{
                         "2:11.1 [y@2:11.1]",
                         "- []",
                         "4:17.1 [x@4:17.1 y@4:21.1]",
                         // A hold's names: amounts, reserves, reuse, cache, lease; not
                         // its prefix.
                         "5:8.1 [x@5:11.1 y@5:23.1 z@5:130.1]",
                         "6:7.1 [x@6:10.1 z@6:23.1]",
                         "7:7.1 [x@7:7.1 y@7:11.1]",
                         "- [y@8:10.1 x@8:14.1]",
                         "9:15.1 [x@9:15.1 y@9:21.1 z@9:24.1]",
                         "- []",
                         "- []",
                         "- []",
                     }));
  // The hold's body: a shrink, a drop and a release collect no names.
  const auto& hold = std::get<ir::CStmt::Hold>(out.program.blocks[out.program.session][3]);
  std::vector<std::string> body;
  for (const StmtSpan& s : positions[hold.body]) body.push_back(text(s));
  EXPECT_EQ(body, (std::vector<std::string>{"5:59.1 []", "5:71.1 []", "5:82.1 []", "5:90.1 [y@5:93.1]",
                                            "5:102.1 [x@5:105.1]"}));
}

TEST(Positions, ARequestHasNone) {
  ast::Program p = program();
  p.stages.push_back(ast::StageDecl{std::nullopt, "A", ast::StageKind::Fifo{num(1)}, 1, false});
  ast::Stmt::Request request{ref_at(span(4, 2, 1), "A"), at(span(4, 5, 1), var("new")), num(3)};
  p.session.push_back(request);
  lang::Folding<linker::Linked> l = linked(p);
  ASSERT_TRUE(l) << shown(l.error());
  const std::vector<std::vector<StmtSpan>> positions = linker::positions(*l);
  ASSERT_EQ(positions[l->program.session].size(), 1u);
  EXPECT_EQ(text(positions[l->program.session][0]), "- []");
}

}  // namespace
