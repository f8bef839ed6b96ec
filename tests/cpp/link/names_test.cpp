// The linker's name tables: what a name is, the messages for unknown names,
// stations of the other file of a paired program, claims, observations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/link_fixture.h"

namespace {

using namespace link_fixture;
using linker::Station;

// A program with a `let`, attributes, pools and stages, each named at a
// position.
ast::Program named_program() {
  // A span is line, column and length, and the notes in the messages print line and column: `rate`
  // at `span(1, 5, 4)` becomes `declared at 1:5`.
  ast::Program p = program();
  let(p, "rate", "2", span(1, 5, 4));
  let(p, "limit", "8", span(2, 5, 5));
  session_sets(p, {"latency", "tokens_in"});
  // This gives `latency` a position to point at. `tokens_in` gets none, so a suggestion of it
  // comes without a note.
  p.definitions.push_back(ast::Definition{"latency", span(5, 9, 7)});
  pool(p, "kv", 3, true, span(3, 6, 2));
  pool(p, "hbm", 1, false, span(4, 6, 3));
  stage(p, "prefill", 2, true, span(6, 7, 7));
  stage(p, "decode", 1, false, span(7, 7, 6));
  return p;
}

TEST(Names, Unknown) {
  const ast::Program p = named_program();
  lang::Folding<linker::Linker> l = started(p);
  ASSERT_TRUE(l);
  // Each case is the kind looked for, the misspelt name and the full message. The kind limits what
  // is suggested: `prefill` exists as a stage, yet looking for a pool of that name suggests
  // nothing.
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
      // A suggestion, with the note of its first declaration when it has one.
      {{"name", "rat"}, "unknown name `rat`\nhelp: did you mean name `rate`?\nnote: `rate` declared at 1:5"},
      {{"name", "latancy"}, "unknown name `latancy`\nhelp: did you mean name `latency`?\nnote: `latency` declared at 5:9"},
      {{"name", "tokens_on"}, "unknown name `tokens_on`\nhelp: did you mean name `tokens_in`?"},
      {{"name", "zzz"},
       "unknown name `zzz`\nhelp: declare a `let` constant or assign a session attribute before using it"},
      // Constants are suggested among the `let`s only.
      {{"constant", "latancy"},
       "`latancy` is not a constant\nhelp: declare this constant or use the name of an existing constant"},
      {{"constant", "limits"},
       "`limits` is not a constant\nhelp: did you mean constant `limit`?\nnote: `limit` declared at 2:5"},
      {{"pool", "kw"}, "unknown pool `kw`\nhelp: did you mean pool `kv`?\nnote: `kv` declared at 3:6"},
      {{"pool", "prefill"}, "unknown pool `prefill`\nhelp: declare this pool or use the name of an existing pool"},
      {{"stage", "decodes"}, "unknown stage `decodes`\nhelp: did you mean stage `decode`?\nnote: `decode` declared at 7:7"},
      {{"stage", "kv"}, "unknown stage `kv`\nhelp: declare this stage or use the name of an existing stage"},
      // A cost resource is offered the names a plain name is.
      {{"cost resource", "rates"},
       "unknown cost resource `rates`\nhelp: did you mean cost resource `rate`?\nnote: `rate` declared at 1:5"},
  };
  for (const auto& [q, want] : cases) {
    // `unknown` builds the error without lowering anything, so no position follows the text.
    const lang::LinkError e = l->unknown(q.first, q.second);
    EXPECT_EQ(shown(e), want) << q.second;
    EXPECT_EQ(e.code, std::nullopt);
  }
}

TEST(Names, Resolve) {
  ast::Program p = named_program();
  engine(p, "E", 1, {{"credit", "3"}});
  lang::Folding<linker::Linker> l = started(p);
  ASSERT_TRUE(l);
  // `latency` is the first session attribute after the nine built-in ones and gets slot 9, while
  // `new` is built in at 3. `reply.latency` reads the same slot as the plain name. The engine's
  // `credit` is a register, `r0`, and does not fold to its starting value 3.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"latency", "a9"},  {"new", "a3"},         {"rate", "2"},
      {"credit", "r0"},   {"inf", "inf"},        {"now", "$now"},
      {"waiting", "$waiting"}, {"request.preempted", "$request.preempted"},
      {"reply.latency", "a9"},
      {"reply.x", "unknown name `reply.x`\nhelp: declare a `let` constant or assign a session attribute before using it"},
      // Pools and stages are no plain names.
      {"kv", "unknown name `kv`\nhelp: declare a `let` constant or assign a session attribute before using it"},
      // An old name is explained only where it names nothing.
      {"queued", "the context variable `queued` is now `waiting`"},
      {"attn", "the context variable `attn` is now `attention`"},
      {"n", "the context variable `n` is now `present`"},
  };
  // The variable is built directly and not parsed, so the messages carry no position.
  for (const auto& [name, want] : cases) EXPECT_EQ(outcome(l->expr(ast::Expr::Var{name})), want) << name;
  // Here the old names are declared, one as a constant and one as an attribute, and the
  // declarations win: `queued` is 4 and `attn` is the first free slot, 9.
  ast::Program declared = program();
  let(declared, "queued", "4");
  session_sets(declared, {"attn"});
  EXPECT_EQ(lowered(declared, "queued + attn"), "(+ 4 a9)");
}

TEST(Names, PairedStations) {
  ast::Program p = program();
  pool(p, "kv");
  stage(p, "gpu");
  stage(p, "tool");
  pool(p, "w·slots");
  stage(p, "client");
  // This list is what marks a station as the workload's; one that is not listed counts as the
  // deployment's. The stage `tool` is not listed either, but the cases below let both sides use
  // it.
  p.workload_stations = std::vector<std::string>{"w·slots", "client"};
  lang::Folding<linker::Linker> l = started(p);
  ASSERT_TRUE(l);
  // The refusal for a server that names a workload's station. The placeholders take the kind and
  // then the name, here and in the next text, which covers the opposite direction.
  const std::string kTheirs =
      "{} `{}` is the workload file's: the deployment runs on and holds its own stages and pools";
  const std::string kOurs =
      "{} `{}` is the deployment file's: the workload runs on and holds its own stages and pools, and sends the "
      "server what it runs";
  struct Case {
    std::optional<ir::Side> side;
    std::string name;
    Station station;
    std::string want;
  };
  const std::vector<Case> cases = {
      {ir::Side::Workload, "client", Station::Stage, "ok"},
      {ir::Side::Workload, "w·slots", Station::Pool, "ok"},
      {ir::Side::Workload, "tool", Station::Stage, "ok"},
      {ir::Side::Workload, "gpu", Station::Stage, base::fmt(kOurs, "stage", "gpu")},
      {ir::Side::Workload, "kv", Station::Pool, base::fmt(kOurs, "pool", "kv")},
      {ir::Side::Server, "gpu", Station::Stage, "ok"},
      {ir::Side::Server, "tool", Station::Stage, "ok"},
      {ir::Side::Server, "client", Station::Stage, base::fmt(kTheirs, "stage", "client")},
      {ir::Side::Server, "w·slots", Station::Pool, base::fmt(kTheirs, "pool", "w·slots")},
      // Outside the statements of a side nothing is checked.
      {std::nullopt, "client", Station::Stage, "ok"},
  };
  for (const Case& c : cases) {
    // The side is set for each case, and an empty one clears what the case before it left on the
    // linker.
    l->station_side = c.side;
    EXPECT_EQ(outcome(l->paired_station(c.name, c.station)), c.want) << c.name;
  }
  // A program that is not joined from two files checks nothing.
  p.workload_stations.reset();
  // `gpu` was refused for this side above. It passes now because the linker looks at the program's
  // list again at each check.
  l->station_side = ir::Side::Workload;
  EXPECT_EQ(outcome(l->paired_station("gpu", Station::Stage)), "ok");
  // A refusal inside an expression points at the reference.
  p.workload_stations = std::vector<std::string>{"client"};
  // The side is still the workload from the step above, and the new list leaves out `gpu`. The
  // reference has a span of its own, which the message ends with.
  EXPECT_EQ(outcome(l->expr(ast::Expr::Call{"busy", {ast::Ref{span(3, 14, 3), "gpu", std::nullopt}}})),
            base::fmt(kOurs, "stage", "gpu") + " @3:14.3");
}

TEST(Names, ClaimStage) {
  ast::Program p = program();
  let(p, "one", "1");
  stage(p, "a");
  stage(p, "s", 2);
  stage(p, "t", 1, true);
  session_sets(p, {"k"});
  lang::Folding<linker::Linker> l = started(p);
  ASSERT_TRUE(l);
  // Gives the claimed stage's number among all members of all stages, or the error text. The
  // number is the family's base plus the index: `a` is 0, `s` starts at 1 and `t` at 3, so `s[1]`
  // is 2 and `s[one - 1]` is 1.
  const auto member = [&](std::string_view name, std::optional<std::string> index) {
    lang::Folding<std::size_t> at =
        l->claim_stage(ast::Ref{span(4, 20, name.size()), std::string(name),
                                index ? std::optional<ast::Expr>(parsed(*index)) : std::nullopt});
    return at ? std::to_string(*at) : shown(at.error());
  };
  EXPECT_EQ(member("a", std::nullopt), "0");
  EXPECT_EQ(member("s", "1"), "2");
  EXPECT_EQ(member("s", "one - 1"), "1");
  EXPECT_EQ(member("t", "0"), "3");
  // `k` is a session attribute here and has no value at link time, so it cannot pick the member.
  EXPECT_EQ(member("s", "k"), "the stage `s[…]` of a claim is a member named by a constant index @4:20.1");
  EXPECT_EQ(member("s", "2"), "stage `s[2]` is out of range: `s` has 2 member(s) @4:20.1");
  EXPECT_EQ(member("s", std::nullopt), "stage `s` is a family of 2; index it @4:20.1");
  EXPECT_EQ(member("t", std::nullopt), "stage `t` is a family of 1; index it @4:20.1");
  // `a`, `s` and `t` are all as near: no suggestion.
  EXPECT_EQ(member("u", std::nullopt),
            "unknown stage `u`\nhelp: declare this stage or use the name of an existing stage @4:20.1");
}

TEST(Names, Slots) {
  const ast::Program p = program();
  // The linker is used without `started`, so its tables hold just what it begins with.
  linker::Linker l(p);
  // A new name gets the next number and a known one keeps its own, so asking for `latency` twice
  // does not shift `tpot` from 2.
  EXPECT_EQ(l.observe_slot("latency"), 0u);
  EXPECT_EQ(l.observe_slot("ttft"), 1u);
  EXPECT_EQ(l.observe_slot("latency"), 0u);
  EXPECT_EQ(l.observe_slot("tpot"), 2u);
  EXPECT_EQ(l.observes, (std::vector<std::string>{"latency", "ttft", "tpot"}));
  // `x` is new and goes after the nine built-in attributes, at 9. `more` is one of those nine, so
  // the size ends at 10 and not 11.
  EXPECT_EQ(l.attr("x"), 9u);
  EXPECT_EQ(l.attr("more"), 6u);
  EXPECT_EQ(l.attr("x"), 9u);
  EXPECT_EQ(l.attrs.size(), 10u);
}

TEST(Names, Declarations) {
  const ast::Program p = named_program();
  lang::Folding<linker::Linker> l = started(p);
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->declared_family(Station::Pool, "kv"));
  // `hbm` was declared without the family flag. The question also depends on the kind: `kv` is a
  // family among pools and is nothing among stages.
  EXPECT_FALSE(l->declared_family(Station::Pool, "hbm"));
  EXPECT_FALSE(l->declared_family(Station::Stage, "kv"));
  EXPECT_TRUE(l->declared_family(Station::Stage, "prefill"));
  // The kind selects the table, so the same name has no position when asked for as a stage.
  EXPECT_EQ(l->declaration("pool", "hbm"), span(4, 6, 3));
  EXPECT_EQ(l->declaration("stage", "hbm"), std::nullopt);
  EXPECT_EQ(l->declaration("name", "limit"), span(2, 5, 5));
  EXPECT_EQ(outcome(l->stage_span(ast::Ref{span(8, 1, 2), "kv", parsed("7")}), [](linker::Family f) {
              return base::fmt("{} {}", f.base, f.count);
            }),
            "unknown stage `kv`\nhelp: declare this stage or use the name of an existing stage @8:1.2");
  // The span gives base 3 and one member and ignores the index, although 7 is far outside the
  // pool.
  EXPECT_EQ(outcome(l->pool_span(ast::Ref{std::nullopt, "hbm", parsed("7")}),
                    [](linker::Family f) { return base::fmt("{} {}", f.base, f.count); }),
            "3 1");
}

}  // namespace
