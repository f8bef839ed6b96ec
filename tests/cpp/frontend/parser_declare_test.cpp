// The single name space and the small readers of declarations: clashes by
// kind and scope, stage kinds, array sizes, bound names, constants folded
// while parsing, what a queue entry may read, and the lookups the program
// driver and `def` reading share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "frontend/parser.h"
#include "frontend/checker/lookups.h"
#include "frontend/ast_build.h"
#include "frontend/parser_fixture.h"

namespace {

using checker::DeclKind;
using checker::Declaration;
using parser::Parser;
using checker::Scope;

// A default `Scope` is the whole program.
const Scope kProgram{};
Scope in_queue(std::string name) { return Scope{Scope::Kind::Queue, std::move(name)}; }
// The name is that of the engine whose schedule it is, as the descriptions print it: a `let` of
// engine `e`'s schedule.
Scope in_schedule(std::string name) { return Scope{Scope::Kind::Schedule, std::move(name)}; }

// The two possible endings of a clash message. In the cases below, the longer one goes with a pool
// against a stage, an engine or a queue; a stage against an engine gets the plain one, as does a
// pool against a device.
const std::string kPlain = "rename one of the two declarations";
const std::string kCost =
    "rename one of the two declarations: a pool and a stage share one name space, as `cost(x, …)` reads either";

TEST(ParserDeclare, ClashesByKindAndScope) {
  // Two declarations of the same name `x`, made in this order. The order counts, because the
  // message describes the first as existing and the second as the one that would give the word
  // another meaning.
  struct Clash {
    DeclKind first_kind;
    Scope first_scope;
    DeclKind second_kind;
    Scope second_scope;
    std::string want;  // the message, or empty when the two live side by side
  };
  // Writes the whole message from the two descriptions and the ending. The place is fixed at 1:1
  // because the first `x` is the first token of the text each case uses.
  const auto clash = [](std::string first, std::string second, std::string help) {
    return "`x` is " + first + " at 1:1; " + second + " named `x` would make the one word mean two things\nhelp: " +
           help;
  };
  // A pool in queue `e` and a `let` in the schedule of engine `e` live side by side, so equal
  // scope names are not enough: the sort of scope has to match too. A gauge inside a schedule is
  // described as a `let`, which is why both halves of that clash read the same.
  const std::vector<Clash> cases = {
      // One kind in one sort of scope: their own readers refuse repeats.
      {DeclKind::Stage, kProgram, DeclKind::Stage, kProgram, ""},
      {DeclKind::Pool, in_queue("q"), DeclKind::Pool, in_queue("q"), ""},
      {DeclKind::Pool, in_queue("q"), DeclKind::Pool, in_queue("r"), ""},
      {DeclKind::Let, in_schedule("e"), DeclKind::Let, in_schedule("f"), ""},
      // Both program-wide: every other pair clashes.
      {DeclKind::Stage, kProgram, DeclKind::Pool, kProgram, clash("a stage", "a pool", kCost)},
      {DeclKind::Pool, kProgram, DeclKind::Stage, kProgram, clash("a pool", "a stage", kCost)},
      {DeclKind::Pool, kProgram, DeclKind::Engine, kProgram, clash("a pool", "an engine", kCost)},
      {DeclKind::Queue, kProgram, DeclKind::Pool, kProgram, clash("a queue", "a pool", kCost)},
      {DeclKind::Gauge, kProgram, DeclKind::Claim, kProgram, clash("a gauge", "a claim", kPlain)},
      {DeclKind::Pool, kProgram, DeclKind::Device, kProgram, clash("a pool", "a device", kPlain)},
      {DeclKind::Definition, kProgram, DeclKind::Observation, kProgram,
       clash("a definition", "an observation", kPlain)},
      {DeclKind::Stage, kProgram, DeclKind::Engine, kProgram, clash("a stage", "an engine", kPlain)},
      // One program-wide: it clashes when it is a definition or a `let`.
      {DeclKind::Let, kProgram, DeclKind::Pool, in_queue("q"), clash("a `let` constant", "a pool of queue `q`", kPlain)},
      {DeclKind::Pool, in_queue("q"), DeclKind::Definition, kProgram,
       clash("a pool of queue `q`", "a definition", kPlain)},
      {DeclKind::Definition, kProgram, DeclKind::Let, in_schedule("e"),
       clash("a definition", "a `let` of engine `e`'s schedule", kPlain)},
      {DeclKind::Pool, in_queue("q"), DeclKind::Stage, kProgram, ""},
      {DeclKind::Stage, kProgram, DeclKind::Pool, in_queue("q"), ""},
      {DeclKind::Observation, kProgram, DeclKind::Let, in_schedule("e"), ""},
      {DeclKind::Let, kProgram, DeclKind::Let, in_queue("q"), clash("a `let` constant", "a `let` constant of queue `q`",
                                                                    kPlain)},
      // Both scoped: in the same queue or the same schedule.
      {DeclKind::Pool, in_queue("q"), DeclKind::Device, in_queue("q"),
       clash("a pool of queue `q`", "a device of queue `q`", kPlain)},
      {DeclKind::Pool, in_queue("q"), DeclKind::Stage, in_queue("q"),
       clash("a pool of queue `q`", "a stage of queue `q`", kCost)},
      {DeclKind::Pool, in_queue("q"), DeclKind::Device, in_queue("r"), ""},
      {DeclKind::Let, in_schedule("e"), DeclKind::Gauge, in_schedule("e"),
       clash("a `let` of engine `e`'s schedule", "a `let` of engine `e`'s schedule", kPlain)},
      {DeclKind::Let, in_schedule("e"), DeclKind::Gauge, in_schedule("f"), ""},
      {DeclKind::Pool, in_queue("e"), DeclKind::Let, in_schedule("e"), ""},
  };
  for (const Clash& c : cases) {
    // A fresh parser for each case keeps earlier declarations out. Its tokens 0 and 1 are at 1:1
    // and 1:3, so a refusal of the second declaration must be at 1:3.
    Parser p = parser_fixture::over("x x");
    ASSERT_TRUE(p.model.declare(c.first_scope, 0, "x", c.first_kind));
    parser::Parsed<void> second = p.model.declare(c.second_scope, 1, "x", c.second_kind);
    const std::string label = std::string(checker::described(c.first_kind)) + " then " +
                              std::string(checker::described(c.second_kind));
    if (c.want.empty()) {
      // Declarations that may share the name are both recorded.
      EXPECT_TRUE(second) << label;
      EXPECT_EQ(p.model.declarations.size(), 2u) << label;
    } else {
      // An ASSERT because the next line reads the error, which exists only on failure.
      ASSERT_FALSE(second) << label;
      EXPECT_EQ(checker::display(second.error()), checker::display(diagnostic::parse_error(c.want, 1, 3))) << label;
      // A refused declaration leaves no trace: the list still holds just the first.
      EXPECT_EQ(p.model.declarations.size(), 1u) << label;
    }
  }
  // Names that differ never clash; the first clashing declaration is named.
  Parser p = parser_fixture::over("a\nb x");
  // Token 0 is `a` at 1:1, token 1 is `b` at 2:1 and token 2 is `x` at 2:3.
  ASSERT_TRUE(p.model.declare(kProgram, 0, "a", DeclKind::Stage));
  ASSERT_TRUE(p.model.declare(kProgram, 1, "b", DeclKind::Pool));
  // Accepted beside the program's pool `b`, because the two are of one kind.
  ASSERT_TRUE(p.model.declare(in_queue("q"), 2, "b", DeclKind::Pool));
  // The name comes from the argument and the place from the token index, so this declares a stage
  // `b` at the `x` of 2:3. The program's pool at 2:1 is the one named: a queue's pool does not
  // clash with a stage of the program.
  parser::Parsed<void> again = p.model.declare(kProgram, 2, "b", DeclKind::Stage);
  ASSERT_FALSE(again);
  EXPECT_EQ(parser_fixture::rendered("a\nb x", again.error()),
            "2:3: `b` is a pool at 2:1; a stage named `b` would make the one word mean two things\n"
            "2 | b x\n"
            "  |   ^\n"
            "help: rename one of the two declarations: a pool and a stage share one name space, as `cost(b, …)` reads "
            "either");
}

TEST(ParserDeclare, NamesTheLanguageSupplies) {
  Parser p = parser_fixture::over("waited");
  // Nothing was declared before, so the refusal comes from the language's own names, and it
  // applies inside a queue as well.
  parser::Parsed<void> declared = p.model.declare(in_queue("q"), 0, "waited", DeclKind::Pool);
  ASSERT_FALSE(declared);
  EXPECT_EQ(diagnostic::render(declared.error()),
            "`waited` is a name the language supplies, read in a pool's queue keys, read before selecting a waiting "
            "session; a pool of queue `q` named `waited` would make the one word mean two things\nhelp: name it otherwise (docs/api/context.md lists "
            "the names the language supplies)");
  // As with a clash, the refused name is not recorded.
  EXPECT_TRUE(p.model.declarations.empty());
}

TEST(ParserDeclare, Descriptions) {
  // The program's scope adds nothing to the description, a queue adds its name, and a schedule
  // turns even a gauge into a `let`.
  EXPECT_EQ((Declaration{kProgram, "x", 0, DeclKind::Device}).described(), "a device");
  EXPECT_EQ((Declaration{in_queue("q"), "x", 0, DeclKind::Engine}).described(), "an engine of queue `q`");
  EXPECT_EQ((Declaration{in_schedule("e"), "x", 0, DeclKind::Gauge}).described(), "a `let` of engine `e`'s schedule");
  // `one_word` takes the first meaning and the help as plain text and describes the second meaning
  // from the declaration, so the same sentence serves for words that nobody declared.
  EXPECT_EQ(checker::one_word(Declaration{kProgram, "serial", 0, DeclKind::Pool}, "a built-in attribute",
                             "name the declaration otherwise"),
            "`serial` is a built-in attribute; a pool named `serial` would make the one word mean two things\nhelp: "
            "name the declaration otherwise");
}

// The stage kind read at the start of `text`, shown with what follows.
std::string kind_of(std::string_view text, bool link = false) {
  Parser p = parser_fixture::over(text);
  // `stage_kind` depends on what is being read: here the `serve` of a queue, with `link` saying
  // whether that queue plays a link. The result is held in a local so that it lasts while the kind
  // is read.
  const auto serve = p.model.reading.serve(link);
  parser::Parsed<ast::StageKind> kind = p.stage_kind();
  if (!kind) return parser_fixture::rendered(text, kind.error());
  // The cast in the last argument hands `std::visit` the base that holds the alternatives. `if
  // constexpr` is needed because the lambda is compiled for each of them and only `Fifo` has
  // `servers`, only `Ps` has `capacity`. A kind that none of the three tests matches is shown as
  // `step`.
  std::string shown = std::visit(
      [](const auto& k) -> std::string {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, ast::StageKind::Fifo>) return "fifo " + ast_text::text(k.servers);
        if constexpr (std::is_same_v<T, ast::StageKind::Ps>) return "ps " + ast_text::text(k.capacity);
        if constexpr (std::is_same_v<T, ast::StageKind::Delay>) return "delay";
        return "step";
      },
      static_cast<const ast::StageKind::Base&>(*kind));
  // The token after the kind shows how far the reader went: `then Eof` after `fifo;` means the
  // semicolon was taken too.
  return shown + " then " + lexer::display(p.current().tok);
}

TEST(ParserDeclare, StageKinds) {
  // Without a count in parentheses, `fifo` has one server.
  EXPECT_EQ(kind_of("fifo;"), "fifo 1 then Eof");
  EXPECT_EQ(kind_of("fifo (4);"), "fifo 4 then Eof");
  // The capacity stays an expression: `c` needs no value here, and the product is not computed.
  EXPECT_EQ(kind_of("ps (c * 2);"), "ps (* c@1:5 2) then Eof");
  EXPECT_EQ(kind_of("delay;"), "delay then Eof");
  // `ps` has no default capacity, so the parenthesis is required and the error falls on the
  // semicolon.
  EXPECT_EQ(kind_of("ps;"), parser_fixture::rendered("ps;", {"expected LParen, found Semi", 1, 3}));
  // The end of the text is reported one column past its last character, 5 for the four letters of
  // `fifo`.
  EXPECT_EQ(kind_of("fifo"), parser_fixture::rendered("fifo", {"expected Semi, found Eof", 1, 5}));
  EXPECT_EQ(kind_of("step;"),
            parser_fixture::rendered(
                "step;", {"`step` is an engine's: write `device D { … }` and `engine NAME on D { tokens cap B; "
                          "scheduler { … } worker { forward (T); } }`, in a queue `engine on D { … }` "
                          "(docs/language.md, Engines on devices)",
                          1, 1}));
  EXPECT_EQ(kind_of("lifo;"), parser_fixture::rendered("lifo;", {"unknown stage kind `lifo`", 1, 1}));
  EXPECT_EQ(kind_of("(1);"), parser_fixture::rendered("(1);", {"unknown stage kind LParen", 1, 1}));
  // A link's `serve` leaves its `latency` to the queue's reader.
  EXPECT_EQ(kind_of("fifo latency (1);", true), "fifo 1 then `latency`");
  EXPECT_EQ(kind_of("fifo latency (1);"),
            parser_fixture::rendered(
                "fifo latency (1);",
                {"`latency` belongs to the `serve` of a queue that plays `link`: a link's fixed wait", 1, 6}));
}

// The member count read at the start of `text` after `let`s N = 4 (overridden
// when `override`) and M = 0.5.
std::string count_of(std::string_view text, bool override = false) {
  Parser p = parser_fixture::over(text);
  // These stand in for `let`s already read and folded; the text itself declares none.
  p.model.folded = {{"N", 4}, {"M", 0.5}};
  // The value stays 4, the same as in `folded`, so a different result can come only from the
  // override being recorded. `override` is a keyword in C++ only in certain places and is an
  // ordinary parameter name here.
  if (override) p.model.arguments.read_let("N", diagnostic::Source::Main, ast::Expr::Num{4}, true);
  parser::Parsed<std::optional<std::size_t>> count = p.array_count();
  if (!count) return parser_fixture::rendered(text, count.error());
  // No opening bracket is not an error: the read succeeds with an empty optional, which means the
  // declaration has no size.
  if (!*count) return "none";
  // The first star opens the parse result and the second the optional inside it.
  return base::fmt("{} then {}", **count, lexer::display(p.current().tok));
}

TEST(ParserDeclare, ArraySizes) {
  // The checks look at the folded value, not at its parts: with N = 4, `N * 2 + 1` is 9, and with
  // M = 0.5, `M * 2` is 1 and accepted. `0 / 0` folds to NaN and is refused as no integer. 10000
  // is the largest size accepted. In `1 ? 4 : x` the value would be 4, yet the unknown `x` is
  // still refused, so a size cannot hide a name that has no value.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x", "none"},
      {"[4]", "4 then Eof"},
      {"[N]", "4 then Eof"},
      {"[N * 2 + 1] {", "9 then LBrace"},
      {"[max(N, 2)]", "4 then Eof"},
      {"[10000]", "10000 then Eof"},
      {"[10001]",
       "1:2: array size 10001 is more than a family holds (10000): every member is a pool or stage of its own\n1 | "
       "[10001]\n  |  ^"},
      {"[2.5]", "1:2: array size must be a positive integer, found 2.5\n1 | [2.5]\n  |  ^"},
      {"[M * 2]", "1 then Eof"},
      {"[0]", "1:2: array size must be a positive integer, found 0\n1 | [0]\n  |  ^"},
      {"[-1]", "1:2: array size must be a positive integer, found -1\n1 | [-1]\n  |  ^"},
      {"[inf]", "1:2: array size must be a positive integer, found inf\n1 | [inf]\n  |  ^"},
      {"[0 / 0]", "1:2: array size must be a positive integer, found NaN\n1 | [0 / 0]\n  |  ^"},
      {"[x]",
       "1:2: array size must be a positive integer or a `let` constant that is one\n1 | [x]\n  |  ^"},
      // A name in a branch the fold did not take.
      {"[1 ? 4 : x]",
       "1:2: array size: `x` is not a `let` constant, and an array size is resolved during parsing, where no other "
       "name is known\n1 | [1 ? 4 : x]\n  |  ^"},
      {"[sum N in 2 (1)]",
       "1:2: `sum N in`: `N` is also a `let` constant\n1 | [sum N in 2 (1)]\n  |  ^\nhelp: give the index a name of "
       "its own"},
      {"[4", "1:3: expected RBracket, found Eof\n1 | [4\n  |   ^"},
      {"[]", "1:2: expected an expression, found RBracket\n1 | []\n  |  ^"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(count_of(text), want) << text;
  // The size would be 5, but an override of a `let` that the size reads is refused, because the
  // size is settled while parsing.
  EXPECT_EQ(count_of("[N + 1]", true),
            "1:2: the `let` override `N` affects an array size resolved during parsing\n1 | [N + 1]\n  |  ^");
  // The resources of a cost name no value: an override there is no reason.
  EXPECT_EQ(count_of("[cost(N, 2)]", true),
            "1:2: array size must be a positive integer or a `let` constant that is one\n1 | [cost(N, 2)]\n  |  ^");
}

TEST(ParserDeclare, BoundNamesAndReferences) {
  // Four tokens, with indices 0 to 3: a name that can be defined, one to refer to, a retired word
  // and a number.
  Parser p = parser_fixture::over("tokens_in x where 3");
  // `definition` returns the name and moves past it, which is why `bare_reference` then finds `x`,
  // at 1:11.
  EXPECT_EQ(p.definition().value(), "tokens_in");
  parser::Parsed<ast::Ref> bare = p.bare_reference();
  ASSERT_TRUE(bare);
  EXPECT_EQ(ast_text::text(*bare), "&x@1:11");
  EXPECT_FALSE(p.definition());  // a retired word names nothing
  // Only the accepted definition is recorded, with its line, column and length: `tokens_in` is 9
  // characters long. Neither the reference to `x` nor the refused word adds a site.
  EXPECT_EQ(p.model.sites, (std::vector<ast::Definition>{{"tokens_in", {1, 1, 9}}}));
  // The position is set by hand, so the next check does not depend on where the refused definition
  // left the parser.
  p.pos = 3;
  parser::Parsed<ast::Ref> none = p.bare_reference();
  ASSERT_FALSE(none);
  EXPECT_EQ(diagnostic::render(none.error()), "expected identifier, found 3");
}

TEST(ParserDeclare, ConstantsFoldedWhileParsing) {
  // The text is empty because these checks build their expressions directly and need the parser
  // only for its model.
  Parser p = parser_fixture::over("");
  p.model.folded = {{"N", 4}};
  using ast_build::num;
  using ast_build::var;
  EXPECT_EQ(p.model.const_value(ast_build::add(var("N"), num(1))), 5.0);
  EXPECT_EQ(p.model.const_value(var("x")), std::nullopt);
  // A sum over an index that is also called `N`, like the constant folded above.
  const auto over_n = ast_build::over(ast::Agg::Sum, "N", num(2), num(1));
  // `const_value` answers both an unknown name and a clashing index with no value;
  // `const_or_clash`, used below, tells them apart.
  EXPECT_EQ(p.model.const_value(over_n), std::nullopt);
  auto folded = checker::Model::const_or_clash(p.model.folded, ast_build::add(var("N"), num(1)));
  ASSERT_TRUE(folded);
  EXPECT_EQ(*folded, 5.0);
  // An unknown name is a success that holds no value, so the caller can choose its own message.
  folded = checker::Model::const_or_clash(p.model.folded, var("x"));
  ASSERT_TRUE(folded);
  EXPECT_EQ(*folded, std::nullopt);
  // The clash is an error in its own right, with the message that array sizes show for `[sum N in
  // 2 (1)]`.
  folded = checker::Model::const_or_clash(p.model.folded, over_n);
  ASSERT_FALSE(folded);
  EXPECT_EQ(diagnostic::words(folded.error().message),
            "`sum N in`: `N` is also a `let` constant\nhelp: give the index a name of its own");
}

TEST(ParserDeclare, WhatAnEntryReads) {
  Parser p = parser_fixture::over("");
  // The queue whose entry is being read, with one pool, `kv`. It is also put among the model's
  // queues, next to another one, `r`, whose pool is `cache`.
  const queue::QueueDecl q = parser_fixture::queue_named("q", {"kv"});
  p.model.queues = {q, parser_fixture::queue_named("r", {"cache"})};
  p.model.stage_names = {"gpu"};
  p.model.engines.resize(1);
  p.model.engines[checker::EngineId(0)].name = "E";
  // No refusal means that this check has nothing against the name, shown as `none`.
  const auto refusal = [&](std::string_view name) { return p.model.place_refusal(q, "decode", name).value_or("none"); };
  EXPECT_EQ(refusal("kv"), "`q.decode` reads `kv` as a number, but a pool is none: read `queued(kv)` or `holders(kv)`");
  // The queue's own name counts as a stage, so the advice is about work and budget rather than
  // holders.
  EXPECT_EQ(refusal("q"), "`q.decode` reads `q` as a number, but a stage is none: read `budget_left(q)` or `work(q)`");
  const std::string across = "`q.decode` reads `{}`, which is not a pool or stage of `q`: a queue sees its own; the "
                             "deployment reads across queues";
  // An engine, a stage, another queue and that queue's pool, all refused with the same sentence.
  for (std::string_view name : {"E", "gpu", "r", "cache"}) EXPECT_EQ(refusal(name), base::fmt(across, name)) << name;
  // A pool of the program is not among them.
  p.program.pools.resize(1);
  p.program.pools[0].name = "top";
  EXPECT_EQ(refusal("top"), "none");
  // An undeclared name is not refused here either: the check speaks only about names it knows.
  EXPECT_EQ(refusal("n"), "none");

  p.model.devices.resize(2);
  // A device declared in a queue is stored with the queue's name and a dot in front, `q.gpu`; a
  // device of the program keeps its plain name.
  p.model.devices[checker::DeviceId(0)].name = "q.gpu";
  p.model.devices[checker::DeviceId(1)].name = "cpu";
  // From inside `q`, `gpu` is found as `q.gpu` and `cpu` as the program's device. From `r`,
  // neither `r.gpu` nor a plain `gpu` exists, so the answer is no.
  EXPECT_TRUE(p.model.names_device("q", "gpu"));
  EXPECT_TRUE(p.model.names_device("q", "cpu"));
  EXPECT_FALSE(p.model.names_device("r", "gpu"));
  EXPECT_FALSE(p.model.names_device("q", "q.gpu.x"));
}

TEST(ParserDeclare, DrawsThroughADefinition) {
  Parser p = parser_fixture::over("");
  p.model.defs.resize(2);
  p.model.defs[checker::DefId(0)].name = "jitter";
  // The flag is set on `jitter` alone; `flat` is a definition that draws nothing.
  p.model.defs[checker::DefId(0)].draws = true;
  p.model.defs[checker::DefId(1)].name = "flat";
  const auto draws = [&](std::string_view text) { return p.model.draws_through(parser_fixture::run_of(text)); };
  // A draw needs a call: `jitter(2)` counts, while `jitter` without parentheses does not, even
  // next to a call of `flat`.
  EXPECT_TRUE(draws("1 + jitter(2)"));
  EXPECT_FALSE(draws("flat(2) + jitter"));
  EXPECT_FALSE(draws("jitter"));
  EXPECT_FALSE(draws(""));
}

TEST(ParserDeclare, Lookups) {
  Parser p = parser_fixture::over("tool x");
  // Two declarations of `tool`, one in the program and one in a queue, both at token 0.
  p.model.declarations = {{kProgram, "tool", 0, DeclKind::Gauge}, {in_queue("q"), "tool", 0, DeclKind::Pool}};
  // The program's `tool` declaration is a gauge: it clashes with a stage.
  const Declaration stage{kProgram, "tool", 1, DeclKind::Stage};
  ASSERT_NE(p.model.tool_declaration(stage), nullptr);
  EXPECT_EQ(p.model.tool_declaration(stage)->kind, DeclKind::Gauge);
  // A gauge in another queue meets the same list and finds nothing, since the program's `tool` is
  // a gauge too.
  const Declaration gauge{in_queue("r"), "tool", 1, DeclKind::Gauge};
  EXPECT_EQ(p.model.tool_declaration(gauge), nullptr);
  p.model.declarations.push_back({kProgram, "tool", 0, DeclKind::Stage});
  // Once the program has a stage `tool`, the same gauge finds it, although it stands last in the
  // list.
  EXPECT_EQ(p.model.tool_declaration(gauge)->kind, DeclKind::Stage);

  // A parser of its own, so that the definitions do not mix with the declarations above.
  Parser defs = parser_fixture::over("");
  defs.model.defs.resize(2);
  defs.model.defs[checker::DefId(0)].name = "a";
  defs.model.defs[checker::DefId(0)].body = parser_fixture::run_of("b + c");
  defs.model.defs[checker::DefId(1)].name = "d";
  defs.model.defs[checker::DefId(1)].body = parser_fixture::run_of("x + c(1)");
  // Both bodies contain the word `c`, but only the second calls it, as `c(1)`, so the answer is
  // definition 1. `b` is never called and gives none.
  EXPECT_EQ(defs.model.def_using("c", diagnostic::Source::Main), checker::DefId(1));
  EXPECT_EQ(defs.model.def_using("b", diagnostic::Source::Main), std::nullopt);
  defs.model.overrides = {{"a", "1", false}, {"d", "2", true}};
  // The answer is a position in `overrides`: `d` is second, hence 1.
  EXPECT_EQ(defs.model.override_named("d", diagnostic::Source::Main), 1u);
  EXPECT_EQ(defs.model.override_named("x", diagnostic::Source::Main), std::nullopt);
  // The prefix changes only the message; the position 1, 2 stays that of the error inside the
  // override's text.
  EXPECT_EQ(checker::display(checker::in_override("d", diagnostic::parse_error("expected an expression, found Eof", 1, 2))),
            checker::display(diagnostic::parse_error("the `def` override `d`: expected an expression, found Eof", 1, 2)));
  // Builds a token from its kind, its spelling and a position, for text that is spliced in rather
  // than read in place.
  EXPECT_EQ(checker::splice_token(lexer::Tok::Comma, ",", 3, 7),
            (lexer::Token{lexer::Tok{lexer::Tok::Comma, {}, 0}, ",", 3, 7}));

  p.model.devices.resize(2);
  p.model.devices[checker::DeviceId(0)].name = "gpu";
  p.model.devices[checker::DeviceId(1)].name = "q.gpu";
  p.model.engines.resize(1);
  p.model.engines[checker::EngineId(0)].name = "E";
  // The lookup wants the full stored name, so `q.gpu` is device 1 and not the plain `gpu` before
  // it. An engine's name is not taken for a device.
  EXPECT_EQ(p.model.device_named("q.gpu"), checker::DeviceId(1));
  EXPECT_EQ(p.model.device_named("E"), std::nullopt);
  EXPECT_EQ(p.model.engine_named("E"), checker::EngineId(0));

  const queue::QueueDecl q = parser_fixture::queue_named("q", {"kv"});
  p.model.queues = {q, parser_fixture::queue_named("c", {"mem"}, {"l2"})};
  // References in the order they are tried: a pool of `q`, a plain `p`, a pool of queue `c`, the
  // queue `c` itself, and a pool of `r`, which is not among the queues.
  const std::vector<ast::Ref> named = {ast_build::ref("kv"), ast_build::ref("p"), ast_build::ref("c.mem"),
                                       ast_build::ref("c"), ast_build::ref("r.kv")};
  // With `p` passed as a name to accept, the first four are passed over and `r.kv` is the first
  // that cannot be placed. Without it, as in the next check, the search stops at `p`.
  EXPECT_EQ(p.model.foreign_pool(q, std::string("p"), named), ast_build::ref("r.kv"));
  EXPECT_EQ(p.model.foreign_pool(q, std::nullopt, named), ast_build::ref("p"));
  // The first four leave out `r.kv`, so nothing is foreign.
  EXPECT_EQ(p.model.foreign_pool(q, std::string("p"), std::span(named).first(4)), std::nullopt);

  const std::vector<checker::Param> params = {{"a", 0, false}, {"b", 1, true}};
  // A hidden parameter counts like any other.
  EXPECT_TRUE(checker::holds(params, "b"));
  EXPECT_FALSE(checker::holds(params, "c"));
  EXPECT_EQ(checker::did_you_mean("tokens"), "did you mean `tokens`?");
}

}  // namespace
