// The passes that open a link: the entry, program arguments, station names,
// session attributes, supplied names, `let` constants and registers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/checker/lists.h"
#include "frontend/parser/overrides.h"
#include "frontend/syntax.h"
#include "link/link_fixture.h"

namespace {

using namespace link_fixture;

const std::string kNanHelp = "\nhelp: a constant is a number or `inf`; `0/0` and `inf - inf` are not";

std::string start_error(const ast::Program& p, const lang::Overrides& o = {}) {
  lang::Folding<linker::Linker> l = started(p, o);
  return l ? "ok" : shown(l.error());
}

lang::Overrides setting(const std::vector<std::pair<std::string, std::string>>& values) {
  lang::Overrides o;
  for (const auto& [name, text] : values)
    if (base::Status s = parser::set(o, name, text); !s) ADD_FAILURE() << s.error();
  return o;
}

// The `let` constants in folding order with their values, or the error that
// stops the link's start.
std::string constants_of(const ast::Program& p, const lang::Overrides& o) {
  lang::Folding<linker::Linker> l = started(p, o);
  if (!l) return shown(l.error());
  std::string out;
  for (const std::string& name : l->constant_names)
    out += base::fmt("{}{}={}", out.empty() ? "" : " ", name, base::show_number(l->constants[diagnostic::Source::Main].at(name)));
  return out;
}

TEST(Start, EntryAndProgramArguments) {
  ast::Program no_main = program();
  no_main.has_main = false;
  ast::Program none = program();
  let(none, "rate", "2");
  ast::Program two = program();
  input(two, "rate", "2");
  let(two, "k", "1");
  input(two, "n", "4");
  const std::string kUnknown =
      "unknown program argument `seed_`\nhelp: only inputs declared with `args.number` can be supplied; available "
      "arguments: ";
  struct Case {
    const ast::Program* p;
    std::vector<std::pair<std::string, std::string>> sets;
    std::string want;
  };
  const std::vector<Case> cases = {
      // The entry is judged before the arguments.
      {&no_main, {{"seed_", "1"}}, "missing `fn main()`: definitions do not execute by themselves"},
      {&none, {{"seed_", "1"}}, kUnknown + "(none)"},
      // A plain `let` is no input.
      {&none, {{"rate", "1"}},
       "unknown program argument `rate`\nhelp: only inputs declared with `args.number` can be supplied; available "
       "arguments: (none)"},
      {&two, {{"rate", "1"}, {"seed_", "1"}}, kUnknown + "rate, n"},
      {&two, {{"n", "1"}, {"rate", "3"}}, "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(start_error(*c.p, setting(c.sets)), c.want);
}

TEST(Start, ProgramArgumentsReplaceTheirLets) {
  ast::Program p = program();
  input(p, "rate", "2");
  let(p, "double", "rate * 2");
  input(p, "n", "4");
  // A value reads the `let`s before its own, and suggests among them.
  lang::Folding<linker::Linker> l = started(p, setting({{"n", "doubl"}}));
  ASSERT_FALSE(l);
  EXPECT_EQ(shown(l.error()), "the program argument `n`: `doubl` is not a constant\nhelp: did you mean constant "
                              "`double`?");
  // The second value given for one input is the one folded.
  l = started(p, setting({{"rate", "5"}, {"rate", "6 + 1"}, {"n", "double"}}));
  ASSERT_TRUE(l) << shown(l.error());
  EXPECT_EQ(l->constants[diagnostic::Source::Main].at("rate"), 7);
  EXPECT_EQ(l->constants[diagnostic::Source::Main].at("double"), 14);
  EXPECT_EQ(l->constants[diagnostic::Source::Main].at("n"), 14);
  EXPECT_EQ(l->constant_names, (std::vector<std::string>{"rate", "double", "n"}));
}

TEST(Start, ConstantsThatDoNotFold) {
  // `0/0` given as a program argument has no position in the program; the
  // same expression written as the `let`'s own points at it.
  ast::Program arg = program();
  input(arg, "rate", "1");
  EXPECT_EQ(start_error(arg, setting({{"rate", "0/0"}})),
            "the program argument `rate`: the value is NaN" + kNanHelp);
  EXPECT_EQ(start_error(arg, setting({{"rate", "rat"}})),
            "the program argument `rate`: `rat` is not a constant\nhelp: declare this constant or use the name of an "
            "existing constant");
  ast::Program text = program();
  input(text, "rate", "1");
  text.lets[0].expr = ast::Expr::Located{span(2, 11, 3), parsed("0/0")};
  EXPECT_EQ(start_error(text), "`let rate` is NaN" + kNanHelp + " @2:11.3");
  // A `let` reads only those before it.
  ast::Program order = program();
  let(order, "a", "b + 1", span(1, 5, 1));
  let(order, "b", "1", span(2, 5, 1));
  EXPECT_EQ(start_error(order), "`b` is not a constant\nhelp: declare this constant or use the name of an existing "
                                "constant @1:1.1");
}

TEST(Start, LetsFoldedWhileParsing) {
  // The parser hands over the values of the `let`s the linker would fold
  // alike; the outcome is always that of the linker folding every `let` (the
  // tree without those values).
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> sets;
    std::string want;
  };
  const std::string sum = "sum i in 3000 (1)";
  const std::vector<Case> cases = {
      {"let a = 2; let b = a * 3 + (a > 1 ? 1 : 0/0); fn main() {}", {}, "a=2 b=7"},
      // Replaced by the caller's value, and so is what reads it, as a
      // number or as a reference argument.
      {"use \"std/args\"; fn main() { let n = args.number(\"n\", 4); let r = n * 2; let m = max(n, 1); "
       "let s = 1 + 1; }",
       {{"n", "10"}},
       "n=10 r=20 m=10 s=2"},
      // Written again: a `let` reads the latest before it.
      {"use \"std/args\"; fn main() { let n = args.number(\"n\", 1); let m = n; let n = 3; let k = n + m; }",
       {{"n", "10"}},
       "n=3 m=10 k=13"},
      {"let a = 1; let b = a; let a = 5; let c = a + b; fn main() {}", {}, "a=5 b=1 c=6"},
      // What only the linker refuses: an index named like a later `let`,
      // the program's aggregate terms, an unread argument, a NaN.
      {"let k = sum later in 2 (1); let later = 1; fn main() {}", {},
       "`sum later in`: `later` is also a `let` constant\nhelp: give the index a name of its own @1:9.3"},
      {"let a = " + sum + "; let b = " + sum + "; fn main() {}", {},
       "`sum i in`: the program's aggregates write out 6000 terms, at most 4096 @1:36.3"},
      {"def f(x) { 1 } let a = f(nope); fn main() {}", {}, "unknown name `nope`\nhelp: did you mean name `more`? @1:26.4"},
      {"let a = 1; let z = a - a / 0 * 0; fn main() {}", {}, "`let z` is NaN" + kNanHelp},
  };
  for (const Case& c : cases) {
    const lang::Overrides o = setting(c.sets);
    parser::Parsed<ast::Program> p =
        syntax::parse_with(c.text, {}, checker::names_of(std::span<const ast::NamedExpr>(o.sets)));
    ASSERT_TRUE(p) << c.text << ": " << p.error().message;
    EXPECT_EQ(constants_of(*p, o), c.want) << c.text;
    ast::Program unfolded = *p;
    unfolded.let_values.clear();
    EXPECT_EQ(constants_of(unfolded, o), c.want) << c.text;
  }
}

TEST(Start, NamesThatClash) {
  ast::Program attr = program();
  let(attr, "x", "1");
  session_sets(attr, {"x"});
  ast::Program supplied_attr = program();
  session_sets(supplied_attr, {"now"});
  ast::Program supplied_let = program();
  let(supplied_let, "tokens", "1");
  // The supplied-name check runs before any `let` folds.
  let(supplied_let, "nan", "0/0");
  const std::vector<std::pair<const ast::Program*, std::string>> cases = {
      {&attr, "`x` is both a `let` constant and a session attribute"},
      {&supplied_attr,
       "`now` is a name the language supplies, read in every expression; a session attribute named `now` would make "
       "the one word mean two things\nhelp: name it otherwise (docs/api/context.md lists the names the language "
       "supplies)"},
      {&supplied_let,
       "`tokens` is a name the language supplies, read in an engine's `worker`, read after the iteration is formed, "
       "or an engine's `scheduler`, read as the iteration is formed, or a claim over iterations, read when an "
       "iteration starts; a `let` constant named `tokens` would make the one word mean two things\nhelp: name it "
       "otherwise (docs/api/context.md lists the names the language supplies)"},
  };
  for (const auto& [p, want] : cases) EXPECT_EQ(start_error(*p), want);
}

TEST(Start, Registers) {
  const std::string kTaken = "engine `E`: `state {}`: the name is taken; a register's name is its own";
  struct Case {
    std::vector<std::pair<std::string, std::string>> registers;
    std::size_t count = 1;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{{"r", "1"}}, 2, "engine `E`: `state r` on an engine family; which member's register an expression read "
                        "would be a guess"},
      {{{"k", "1"}}, 1, base::fmt(kTaken, "k")},      // a `let`
      {{{"x", "1"}}, 1, base::fmt(kTaken, "x")},      // a session attribute
      {{{"new", "1"}}, 1, base::fmt(kTaken, "new")},  // a built-in attribute
      {{{"now", "1"}}, 1, base::fmt(kTaken, "now")},  // a supplied name
      {{{"inf", "1"}}, 1, base::fmt(kTaken, "inf")},
      {{{"kv", "1"}}, 1, base::fmt(kTaken, "kv")},  // a pool
      {{{"E", "1"}}, 1, base::fmt(kTaken, "E")},    // a stage: the engine itself
      {{{"r", "1"}, {"r", "2"}}, 1, base::fmt(kTaken, "r")},
      {{{"r", "0/0"}}, 1, "`state r` is NaN" + kNanHelp},
      // A register is no constant.
      {{{"r", "k * 2"}, {"q", "r"}}, 1, "`r` is not a constant\nhelp: did you mean constant `k`? @1:1.1"},
      {{{"r", "k * 2"}, {"q", "-1"}}, 1, "ok"},
  };
  for (const Case& c : cases) {
    ast::Program p = program();
    let(p, "k", "3");
    pool(p, "kv");
    stage(p, "s", 2);
    engine(p, "E", c.count, c.registers);
    session_sets(p, {"x"});
    EXPECT_EQ(start_error(p), c.want) << c.registers.front().first;
  }
  ast::Program p = program();
  let(p, "k", "3");
  stage(p, "s", 2);
  engine(p, "E", 1, {{"r", "k * 2"}, {"s2", "-1"}});
  engine(p, "F", 1, {{"q", "0"}});
  lang::Folding<linker::Linker> l = started(p);
  ASSERT_TRUE(l);
  // A register belongs to its engine's stage; they are numbered in order.
  EXPECT_EQ(l->registers, (std::vector<ir::Register>{{"r", 2, 6}, {"s2", 2, -1}, {"q", 3, 0}}));
  EXPECT_EQ(l->register_index.at("q"), 2u);
}

TEST(Start, StationNames) {
  ast::Program p = program();
  pool(p, "a", 3, true, span(2, 6, 1));
  pool(p, "b");
  pool(p, "c", 1, true);
  stage(p, "s");
  engine(p, "E", 4, {});
  stage(p, "t", 2);
  lang::Folding<linker::Linker> l = started(p);
  ASSERT_TRUE(l);
  // Each with whether it was declared as a family, even of one member.
  EXPECT_EQ(l->pools.at("a"), (linker::StationEntry{{0, 3}, true}));
  EXPECT_EQ(l->pools.at("b"), (linker::StationEntry{{3, 1}, false}));
  EXPECT_EQ(l->pools.at("c"), (linker::StationEntry{{4, 1}, true}));
  EXPECT_EQ(l->stages.at("s"), (linker::StationEntry{{0, 1}, false}));
  EXPECT_EQ(l->stages.at("E"), (linker::StationEntry{{1, 4}, true}));
  EXPECT_EQ(l->stages.at("t"), (linker::StationEntry{{5, 2}, true}));
  // A paired program's workload file's stations are marked as its.
  p.workload_stations = std::vector<std::string>{"b", "t"};
  lang::Folding<linker::Linker> paired = started(p);
  ASSERT_TRUE(paired);
  EXPECT_EQ(paired->pools.at("b"), (linker::StationEntry{{3, 1}, false, true}));
  EXPECT_EQ(paired->pools.at("a"), (linker::StationEntry{{0, 3}, true, false}));
  EXPECT_EQ(paired->stages.at("t"), (linker::StationEntry{{5, 2}, true, true}));
  p.workload_stations.reset();

  // A second declaration of one name, at the second one, with the first's
  // position when it has one.
  pool(p, "a", 1, false, span(7, 6, 1));
  EXPECT_EQ(start_error(p), "duplicate pool `a`\nnote: first declared at 2:6\nhelp: rename or remove the duplicate "
                            "declaration @7:6.1");
  p.pools.pop_back();
  stage(p, "s", 1, false, span(9, 7, 1));
  EXPECT_EQ(start_error(p), "duplicate stage `s`\nhelp: rename or remove the duplicate declaration @9:7.1");
}

TEST(Start, AttributeSlots) {
  ast::Program p = program();
  p.workload = ast::Workload{};
  p.workload->init = session_block("{ set a = 1; set new = 2; }");
  p.workload->turn = session_block("{ if (1) { set c = 1; } else { set b = 1; } set c = 2; }");
  p.session = session_block(
      "{ set b = 3; hold P (1) { choose d in 2 by (x); } set a = 4; loop { while (1) { set e = 1; } } fork { set f = "
      "1; } observe g = 1; }");
  lang::Folding<linker::Linker> l = started(p);
  ASSERT_TRUE(l);
  // The built-ins first, then `init`, `turn` and `session` in statement
  // order, nested bodies where they stand, each name once.
  EXPECT_EQ(l->attrs, (std::vector<std::string>{"cached", "serial", "turn_no", "new", "out", "think", "more",
                                                "forced", "computed", "a", "c", "b", "d", "e", "f"}));
  for (std::size_t i = 0; i < l->attrs.size(); ++i) EXPECT_EQ(l->attr_slots.at(l->attrs[i]), i);
  // Starting again over the same program gives the same tables.
  lang::Folding<linker::Linker> again = started(p);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->attrs, l->attrs);
  EXPECT_EQ(again->attr_slots, l->attr_slots);
  EXPECT_EQ(again->constants, l->constants);
  EXPECT_EQ(again->pools, l->pools);
  EXPECT_EQ(again->stages, l->stages);
  // Without a workload only the session's names follow the built-ins.
  p.workload.reset();
  l = started(p);
  ASSERT_TRUE(l);
  EXPECT_EQ(std::vector<std::string>(l->attrs.begin() + 9, l->attrs.end()),
            (std::vector<std::string>{"b", "d", "a", "e", "f"}));
}

}  // namespace
