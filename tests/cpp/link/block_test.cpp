// The lowering of statements: each kind into its IR statement, the blocks of
// nested bodies numbered in the order met, routes, sides, station checks and
// the statements that must not survive parsing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/panic.h"
#include "frontend/ast_build.h"
#include "link/link_fixture.h"

namespace {

using namespace link_fixture;
using ast_build::at;
using ast_build::num;
using ast_build::ref_at;
using ast_build::var;

// Pools `P` and `kv[2]`, `L`; stages `A`, `B` and the engine-less `D[3]`.
ast::Program stations() {
  ast::Program p = program();
  // Declaration order fixes how stations print in the expected texts. A pool shows its first index
  // and its count, so `P` is P{0,1}, `kv` is P{1,2} and `L` is P{3,1}; the stages below become
  // S{0,1}, S{1,1} and S{2,3}. A station added in front of these would shift the numbers after it,
  // so add new ones at the end.
  pool(p, "P");
  pool(p, "kv", 2);
  pool(p, "L");
  p.stages.push_back(ast::StageDecl{std::nullopt, "A", ast::StageKind::Fifo{num(1)}, 1, false});
  p.stages.push_back(ast::StageDecl{std::nullopt, "B", ast::StageKind::Ps{num(2)}, 1, false});
  p.stages.push_back(ast::StageDecl{std::nullopt, "D", ast::StageKind::Delay{}, 3, true});
  return p;
}

// The session's statements linked: every block from the session's on, or
// the error.
std::vector<std::string> session_blocks(ast::Program p, std::vector<ast::Stmt> session) {
  p.session = std::move(session);
  lang::Folding<linker::Linked> l = linked(p);
  // A refused program becomes a list of one string, so a test of an error compares with a
  // one-element vector through the same helper.
  if (!l) return {shown(l.error())};
  std::vector<std::string> all = blocks_text(l->program);
  // The root blocks before the session's are cut off, but the printed references keep their
  // absolute numbers. The session is block 2, so element 1 of the result is the block that the
  // text calls b3.
  return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(l->program.session), all.end());
}

std::vector<std::string> session_blocks(std::string_view text) { return session_blocks(stations(), session_block(text)); }

// In the expected texts `serial` reads slot a1 and `new` slot a3, and the first name a session
// assigns gets a9, the next a10. A name used again keeps its slot, which is why `lat` is o0 both
// times. `choose` takes a slot for its name as `set` does, and a typed declaration such as `Size n
// = 4` lowers to a plain `set`.
TEST(Block, EachKind) {
  struct Case {
    std::string text;
    std::vector<std::string> want;  // the session's block, then those nested in it
  };
  const std::vector<Case> cases = {
      {"{ set x = 1; set y = x + 1; }", {"set a9 = 1; set a10 = (+ a9 1)"}},
      {"{ observe lat = waited; observe q = 2; observe lat = 1; }",
       {"observe o0 = $waited; observe o1 = 2; observe o0 = 1"}},
      {"{ grow P (2); shrink kv[1] (1); load P (new); drop kv[0]; release P; }",
       {"grow P{0,1} 2; shrink P{1,2}[1] 1; load P{0,1} a3; drop P{1,2}[0]; release P{0,1}"}},
      {"{ hold P (1), kv[serial] (2) reserve (3) prefix (serial: 4, 5: 6) reuse (7) { end; } cache (8) lease L (9) }",
       {"hold P{0,1} 1 P{1,2}[a1] 2 reserve 3 reuse 7 cache 8 prefix (a1 4) prefix (5 6) -> b3 lease P{3,1} 9",
        "end"}},
      {"{ run A (1); run D[2] prefill (2) growing kv[0]; run A, B (3, latency = 4, share = share.maxmin); }",
       {"run S{0,1} 1; run S{2,3}[2] prefill 2 growing P{1,2}[0]; run S{0,1}, S{1,1} 3 maxmin latency 4"}},
      {"{ if (new > 1) { end; } else { join; } }", {"if (> a3 1) -> b3 else b4", "end", "join"}},
      {"{ loop { end; } while (new < 2) { join; } fork { join; } }",
       {"loop -> b3; while (< a3 2) -> b4; fork -> b5", "end", "join", "join"}},
      {"{ choose k in 4 by (new, -serial); choose j in 2 by (1); }", {"choose a9 in 4 by a3 by (- a1); choose a10 in 2 by 1"}},
      {"{ Size n = 4; end; join; }", {"set a9 = 4; end; join"}},
  };
  for (const Case& c : cases) EXPECT_EQ(session_blocks(c.text), c.want) << c.text;
}

// Traced: the first `if` takes b3 and b4, both empty, and the loop b5. Inside the loop the inner
// `if` takes b6 and b7, and the hold in its `else` takes b8. The final `end` stays in the
// session's block, after the loop.
TEST(Block, NestedBodiesAreNumberedInTheOrderMet) {
  // An `if` with empty arms still makes two blocks; a body's blocks come
  // before those of the statements after it.
  EXPECT_EQ(session_blocks("{ if (new > 0) { } loop { if (new > 1) { end; } else { hold P (1) { join; } } } end; }"),
            (std::vector<std::string>{"if (> a3 0) -> b3 else b4; loop -> b5; end", "", "",
                                      "if (> a3 1) -> b6 else b7", "end", "hold P{0,1} 1 -> b8", "join"}));
}

// Linking stops at the first fault, so a case with several bad names pins which one is looked up
// first. In the last case `Q` is reported and the unknown `nope` after it is not. Positions read
// line:column.length: in `{ run Q (1); }` the `Q` is at 1:7 and one character long.
TEST(Block, StationReferencesAreCheckedInOrder) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"{ run Q (1); }", "unknown stage `Q`\nhelp: declare this stage or use the name of an existing stage @1:7.1"},
      {"{ run A, Z (1, share = share.maxmin); }", "unknown stage `Z`\nhelp: declare this stage or use the name of an existing stage @1:10.1"},
      {"{ run D (1); }", "stage `D` is a family of 3; index it @1:7.1"},
      {"{ run A (qqqq); }", "unknown name `qqqq`\nhelp: declare a `let` constant or assign a session attribute "
                            "before using it @1:10.4"},
      {"{ run A (1) growing kv; }", "pool `kv` is a family of 2; index it @1:21.2"},
      {"{ hold P (1) { } lease kv (1) }", "pool `kv` is a family of 2; index it @1:24.2"},
      // The hold's pools, then its body, then its lease.
      {"{ hold Q (1) { drop Z; } lease Y (1) }",
       "unknown pool `Q`\nhelp: declare this pool or use the name of an existing pool @1:8.1"},
      {"{ hold P (1) { drop Z; } lease Y (1) }",
       "unknown pool `Z`\nhelp: declare this pool or use the name of an existing pool @1:21.1"},
      {"{ hold P (1) { } lease Y (1) }",
       "unknown pool `Y`\nhelp: declare this pool or use the name of an existing pool @1:24.1"},
      {"{ hold kv[2] (1) { } }", "pool `kv[2]` is out of range: `kv` has 2 member(s) @1:8.2"},
      {"{ set x = 1; drop Q; set y = nope; }",
       "unknown pool `Q`\nhelp: declare this pool or use the name of an existing pool @1:19.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(session_blocks(c.text), std::vector<std::string>{c.want}) << c.text;
}

// Hand-made statements: what the parser hands over only after steps that
// are not part of these tests, or never.
ast::Stmt route(std::optional<std::string> gateway) { return ast::Stmt::Route{std::move(gateway)}; }
ast::Stmt side(bool open) { return ast::Stmt::Side{open}; }

// A route is recorded as its name, its block, and the half-open range of IR statements it covers
// there. Route statements make no IR statement and so do not count. Here `outer` opens after `set
// x` (index 1) and closes after the second `set x` (index 3), giving 1 to 4. The list is in
// closing order, so the route in the hold's body comes first.
TEST(Block, RoutesCountTheStatementsOfTheirOwnBlock) {
  std::vector<ast::Stmt> session;
  session.push_back(set("x", "1"));
  session.push_back(route("outer"));
  session.push_back(set("y", "2"));
  session.push_back(route("inner"));
  ast::Stmt::Hold hold{{ast::Taking{ast::Ref{std::nullopt, "P", std::nullopt}, num(1), std::nullopt}}, {}, {}, {}, {},
                       {}};
  // The body has its own count: two sets precede `in_body`, so it covers 2 to 3 of block 3. In the
  // session's block the whole hold is one statement, number 2, whatever its body contains, and
  // that is the range of `inner`.
  hold.body = {set("z", "3"), set("z", "4"), route("in_body"), set("z", "5"), route(std::nullopt)};
  session.push_back(std::move(hold));
  session.push_back(route(std::nullopt));
  // Opened and closed with no statement between, so it leaves no entry in the expected routes.
  // Closings carry no name and match the latest opening still unclosed; the next one after `set x
  // = 6` therefore ends `outer`.
  session.push_back(route("empty"));
  session.push_back(route(std::nullopt));
  session.push_back(set("x", "6"));
  session.push_back(route(std::nullopt));
  // Left open at the end: no route.
  session.push_back(route("open"));
  session.push_back(set("x", "7"));
  ast::Program p = stations();
  p.session = std::move(session);
  lang::Folding<linker::Linked> l = linked(p);
  ASSERT_TRUE(l) << shown(l.error());
  const ir::Program& out = l->program;
  EXPECT_EQ(blocks_text(out)[out.session], "set a9 = 1; set a10 = 2; hold P{0,1} 1 -> b3; set a9 = 6; set a9 = 7");
  EXPECT_EQ(out.routes, (std::vector<ir::Route>{{"in_body", 3, 2, 3}, {"inner", 2, 2, 3}, {"outer", 2, 1, 4}}));
}

// An unmatched closing breaks a promise of an earlier step, not a rule of the language, so it
// surfaces as a thrown exception and not as a link error with a position.
TEST(Block, ClosingARouteNeverOpenedIsAnInternalError) {
  ast::Program p = stations();
  p.session.push_back(route(std::nullopt));
  try {
    (void)linked(p);
    // Reached only if linking returns normally; without it the test would pass when nothing is
    // thrown.
    ADD_FAILURE() << "no internal error";
  } catch (const base::InternalError& e) {
    EXPECT_STREQ(e.what(), "internal error: entered unreachable code: `expand` closes what it opens");
  }
}

// The `S:` prefix marks a statement on the server's side. Openings nest: `set x = 4` stands under
// two of them, so the closing after it leaves `set x = 5` still on the server's side, and the
// second closing brings `set x = 6` back. The last string of the expected list is the empty `else`
// arm.
TEST(Block, SidesFollowTheSideStatements) {
  std::vector<ast::Stmt> session;
  session.push_back(set("x", "1"));
  session.push_back(side(true));
  session.push_back(set("x", "2"));
  ast::Stmt::If branch{parsed("new > 0"), {}, {}};
  // A nested body starts on the side of its statement, and gives it back.
  // A closing with nothing open there gives the side the body began on.
  branch.then = {set("y", "1"), side(false), set("y", "2"), side(true), set("y", "3")};
  session.push_back(std::move(branch));
  session.push_back(set("x", "3"));
  session.push_back(side(true));
  session.push_back(set("x", "4"));
  session.push_back(side(false));
  session.push_back(set("x", "5"));
  session.push_back(side(false));
  session.push_back(set("x", "6"));
  // More closings than openings: the block's own side.
  session.push_back(side(false));
  session.push_back(set("x", "7"));
  // Left open at the end.
  session.push_back(side(true));
  session.push_back(set("x", "8"));
  EXPECT_EQ(session_blocks(stations(), std::move(session)),
            (std::vector<std::string>{"set a9 = 1; S:set a9 = 2; S:if (> a3 0) -> b3 else b4; S:set a9 = 3; S:set a9 = 4; "
                                      "S:set a9 = 5; set a9 = 6; set a9 = 7; S:set a9 = 8",
                                      "S:set a10 = 1; S:set a10 = 2; S:set a10 = 3", ""}));
}

// Both directions are checked: outside a side statement the program may use `W` and `wp`, and on
// the server's side `A` and `P`. The message names the owner of the refused station, and its
// position is that of the name.
TEST(Block, ThePairedBorderAtTheReference) {
  // `W` and `wp` are the workload file's; `A`, `P` the deployment's.
  ast::Program p = stations();
  pool(p, "wp");
  p.stages.push_back(ast::StageDecl{std::nullopt, "W", ast::StageKind::Delay{}, 1, false});
  // Lists by name the stations that belong to the workload; `A`, `P` and the others from
  // `stations()` are left out and so count as the deployment's.
  p.workload_stations = std::vector<std::string>{"W", "wp"};
  const auto in_server = [](std::vector<ast::Stmt> stmts) {
    // The opening is left without a closing, which keeps every statement of the block on the
    // server's side.
    stmts.insert(stmts.begin(), side(true));
    return stmts;
  };
  const std::string kDeployment =
      " `{}` is the deployment file's: the workload runs on and holds its own stages and pools, and sends the server "
      "what it runs";
  const std::string kWorkload = " `{}` is the workload file's: the deployment runs on and holds its own stages and pools";
  struct Case {
    std::vector<ast::Stmt> session;
    std::string want;
  };
  std::vector<Case> cases;
  cases.push_back({session_block("{ run W (1); hold wp (1) { } }"), "ok"});
  cases.push_back({session_block("{\n  run A (1); }"), "stage" + base::fmt(kDeployment, "A") + " @2:7.1"});
  cases.push_back({session_block("{ run W, A (1, share = share.maxmin); }"), "stage" + base::fmt(kDeployment, "A") + " @1:10.1"});
  cases.push_back({session_block("{ hold wp (1) { } lease P (1) }"), "pool" + base::fmt(kDeployment, "P") + " @1:25.1"});
  cases.push_back({session_block("{ run W (1) growing P; }"), "pool" + base::fmt(kDeployment, "P") + " @1:21.1"});
  // The border also holds for a pool that is merely read in an amount, not just for stations that
  // are run on or held.
  cases.push_back({session_block("{ run W (used(P)); }"), "pool" + base::fmt(kDeployment, "P") + " @1:15.1"});
  cases.push_back({in_server(session_block("{ run A (1); hold P (1) { } }")), "ok"});
  cases.push_back({in_server(session_block("{ hold wp (1) { } }")), "pool" + base::fmt(kWorkload, "wp") + " @1:8.2"});
  // Inside a body the side of its statement holds.
  cases.push_back({in_server(session_block("{ if (new > 0) { drop wp; } }")),
                   "pool" + base::fmt(kWorkload, "wp") + " @1:23.2"});
  for (Case& c : cases) {
    // A fresh copy for each case, because the case's session is moved into it and `p` must stay as
    // the common base.
    ast::Program q = p;
    q.session = std::move(c.session);
    EXPECT_EQ(link_error(q), c.want);
  }
}

// The server's statements get new blocks in each place (b3 and b5 for its loop) but share
// attribute slots: `y` is a10 and `z` is a11 in both. The route `gw` is recorded twice, with
// ranges counted in the block it lands in: 2 to 3 after `set x` and `turn`, but 1 to 2 in the `if`
// arm, where only `turn` precedes it.
TEST(Block, TheServerIsLoweredInEachPlaceTheSessionKeeps) {
  // A place nested in a body too; the server's routes, sides and bodies as
  // if its statements stood there, each place with blocks of its own.
  const auto place = [] { return std::vector<ast::Stmt>{ast::Stmt::Turn{}, side(true), ast::Stmt::Server{}, side(false)}; };
  ast::Program p = stations();
  p.server.push_back(route("gw"));
  p.server.push_back(set("y", "x + 1"));
  p.server.push_back(route(std::nullopt));
  p.server.push_back(ast::Stmt::Loop{{set("z", "2")}});
  p.session = {set("x", "1")};
  for (ast::Stmt& s : place()) p.session.push_back(std::move(s));
  p.session.push_back(ast::Stmt::If{parsed("new > 0"), place(), {}});
  p.session.push_back(set("x", "3"));
  lang::Folding<linker::Linked> l = linked(p);
  ASSERT_TRUE(l) << shown(l.error());
  const std::vector<std::string> all = blocks_text(l->program);
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(l->program.session), all.end()),
            (std::vector<std::string>{"set a9 = 1; turn; S:set a10 = (+ a9 1); S:loop -> b3; if (> a3 0) -> b4 else "
                                      "b6; set a9 = 3",
                                      "S:set a11 = 2", "turn; S:set a10 = (+ a9 1); S:loop -> b5", "S:set a11 = 2", ""}));
  EXPECT_EQ(l->program.routes, (std::vector<ir::Route>{{"gw", 2, 2, 3}, {"gw", 4, 1, 2}}));

  // The same program with the server's statements written out in each place.
  ast::Program copied = p;
  // Replaces the places in one list without descending into bodies, so nested lists need a call of
  // their own. The server's statements are copied, not moved, since they are needed again for the
  // next place.
  const auto write_out = [&](std::vector<ast::Stmt>& list) {
    std::vector<ast::Stmt> out;
    for (ast::Stmt& s : list) {
      if (ast::holds<ast::Stmt::Server>(s))
        out.insert(out.end(), p.server.begin(), p.server.end());
      else
        out.push_back(std::move(s));
    }
    list = std::move(out);
  };
  // The nested arm goes first: index 5 is the `if` only while the session's own place is still a
  // single statement. Writing out the session first would put four statements there and move the
  // `if` to index 8.
  write_out(ast::get<ast::Stmt::If>(copied.session[5]).then);
  write_out(copied.session);
  lang::Folding<linker::Linked> written = linked(copied);
  ASSERT_TRUE(written) << shown(written.error());
  EXPECT_EQ(written->program, l->program);
  // Positions are compared apart from the program, so that errors and sources point to the same
  // text either way.
  EXPECT_EQ(linker::positions(*written), linker::positions(*l));

  // A place inside the server's own statements has no meaning.
  p.server.push_back(ast::Stmt::Loop{{set("z", "3"), ast::Stmt::Server{}}});
  EXPECT_EQ(link_error(p),
            "the server's statements hold a place for the server: only a session keeps one, after a `turn;`");
}

// Both statements give the same message, and it has no position even though the call's reference
// carries one.
TEST(Block, StatementsThatMustNotSurviveParsing) {
  const std::string kCall = "a queue's entry call survived parsing: the parser expands it in place";
  struct Case {
    ast::Stmt stmt;
    std::string want;
  };
  std::vector<Case> cases;
  cases.push_back({ast::Stmt::Call{ref_at(span(1, 3, 2), "gw"), "route", {}, std::nullopt, std::nullopt}, kCall});
  cases.push_back({ast::Stmt::Mark{"m"}, kCall});
  for (Case& c : cases) {
    ast::Program p = stations();
    // Inside a body, after a statement that lowers.
    p.session.push_back(ast::Stmt::Loop{{set("x", "1"), c.stmt}});
    EXPECT_EQ(link_error(p), c.want);
  }
}

// The arguments are resolved like others, so `P` and `x` pass and an unknown name is refused at
// its own position, yet no IR statement results.
TEST(Block, UnreadArgumentsAreCheckedAndMakeNothing) {
  ast::Program p = stations();
  p.session.push_back(set("x", "1"));
  p.session.push_back(ast::Stmt::Unread{{ast::Arg(ref_at(span(1, 4, 1), "P")), ast::Arg(at(span(1, 7, 1), var("x")))}});
  p.session.push_back(set("x", "2"));
  lang::Folding<linker::Linked> l = linked(p);
  ASSERT_TRUE(l) << shown(l.error());
  EXPECT_EQ(blocks_text(l->program)[l->program.session], "set a9 = 1; set a9 = 2");
  // The sources of a block run parallel to its statements, so the unread arguments must not leave
  // an entry here either.
  EXPECT_EQ(l->sources[l->program.session].size(), 2u);
  p.session[1] = ast::Stmt::Unread{{ast::Arg(at(span(1, 7, 4), var("qqqq")))}};
  EXPECT_EQ(link_error(p), "unknown name `qqqq`\nhelp: declare a `let` constant or assign a session attribute before "
                           "using it @1:7.4");
}

}  // namespace
