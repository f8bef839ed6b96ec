// Devices and the placement of pools: a device's time resources and
// capacities, the checks made while a placed pool is read, and
// `link_engines`, which decides who admits each placed pool, which pool is an
// engine's KV memory, that every capacity is a pool, and what `waiting.count`
// reads. Engines are records made by hand, as their reader would make them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "frontend/ast_build.h"
#include "frontend/deployment_fixture.h"
#include "frontend/parser.h"
#include "frontend/syntax.h"

namespace {

using deployment_fixture::engine;
using deployment_fixture::outcome;
using deployment_fixture::token;
using parser::Parser;
using checker::device::Capacity;

// Each test turns a small program into text and compares that text with the expected one. Most
// wrap a few declarations in `fn main`, let a setup function add definitions, queues or engines to
// the parser's model, and match the outcome: the declarations printed back, or an error at its
// line and column. Because positions are part of the expected text, changing the wrapper's indent
// or a clause's length shifts the expected columns. The last tests build large device families and
// long lists, to pin the nesting limit, the node budget and reading at scale.
struct Case {
  std::string text;
  std::string want;  // the declarations as text, or the error rendered
};

std::string main_of(const std::vector<std::string>& lines) {
  std::string out = "fn main() {\n";
  for (const std::string& l : lines) out += "  " + l + "\n";
  return out + "}";
}

// Renders through the same `Span` code as the diagnostics, with a length of 1, so an expected
// error needs just its line, column and message, not the quoted source line and caret.
std::string at(std::string_view text, std::size_t line, std::size_t col, std::string_view message) {
  return diagnostic::Span{line, col, 1}.render(text, message);
}

// The setup is a template parameter, so a plain function such as `with_definitions` and a lambda
// are both accepted.
template <class Setup>
void check(const std::vector<Case>& cases, Setup setup) {
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the program text
  // is printed to tell which case failed.
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text, setup), c.want) << c.text;
}

// A definition `d` whose body draws, and `f`, which does not.
void with_definitions(Parser& p) {
  // The two definitions differ, besides their names, in a single flag, true here and false for
  // `f`. That flag is why a time resource calling `d` is shown with `draws` and one calling `f` is
  // not.
  p.model.defs.push_back(checker::Def{"d", {"x"}, {}, {}, {}, {}, {}, false, true, false});
  p.model.defs.push_back(checker::Def{"f", {"x"}, {}, {}, {}, {}, {}, false, false, false});
}

// The expected text lists a device's times before its capacities, whatever order they were written
// in. The names read come out as `k rate` although `rate` is written first, and neither the
// parameters nor the called `exp` and `f` are among them.
TEST(ParserDevice, Resources) {
  std::vector<Case> cases = {
      {main_of({"device gpu { kv cap 80; pf (n) = n * 0.001; }", "pool kv on gpu { }"}),
       "(device gpu (time pf (n) = n * 0.001 reads:) (cap kv 80))\n(pool kv@3:8 cap=80)"},
      // A time resource reads the names of its body less its parameters;
      // it draws with `~` or through a definition that draws.
      {main_of({"device gpu { t (n, m) = n * rate + ~exp(m) + f(k); u () = d(1); w (x) = f(x); }"}),
       "(device gpu (time t (n m) = n * rate + ~ exp ( m ) + f ( k ) reads: k rate draws) (time u () = d ( 1 ) reads: "
       "draws) (time w (x) = f ( x ) reads:))"},
      // Brackets are counted, not matched by kind.
      {main_of({"device gpu { t (x) = (x]; u cap 1; v (x) = {x} + [1]; }", "pool u on gpu { }"}),
       "(device gpu (time t (x) = ( x ] reads:) (time v (x) = { x } + [ 1 ] reads:) (cap u 1))\n"
       "(pool u@3:8 cap=1)"},
      {main_of({"device gpu[2] { kv cap 8; }", "pool kv on gpu { }"}),
       "(device gpu[2] (cap kv 8))\n(pool kv@3:8[2] cap=8)"},
      {main_of({"device gpu { }"}), "(device gpu)"},
  };
  // Each entry is one device line, the column of its error, and the message. Columns count the
  // indent: `device gpu { ` is 13 characters from column 3, so the first resource is at 16, and a
  // second one after `kv cap 8; ` is at 26. A duplicate is therefore reported at its second
  // appearance.
  const std::vector<std::pair<std::string, std::pair<std::size_t, std::string>>> refusals = {
      {"device gpu { kv cap 8; kv cap 9; }", {26, "`kv` is a resource of `gpu` twice"}},
      {"device gpu { t (x) = 1; t cap 9; }", {27, "`t` is a resource of `gpu` twice"}},
      {"device gpu { max cap 1; }", {16, "`max` is already a word or a definition: name the resource otherwise"}},
      {"device gpu { exp (x) = x; }", {16, "`exp` is already a word or a definition: name the resource otherwise"}},
      {"device gpu { prefill (n) = n; }",
       {16, "`prefill` is already a word or a definition: name the resource otherwise"}},
      {"device gpu { f (x) = x; }", {16, "`f` is already a word or a definition: name the resource otherwise"}},
      {"device gpu { t (now) = 1; }",
       {19,
        "`now` is a name the language supplies, read in every expression; a parameter named `now` would make the one "
        "word mean two things\nhelp: name it otherwise (docs/api/context.md lists the names the language supplies)"}},
      {"device gpu { t (a, a) = 1; }", {22, "`a` is a parameter twice"}},
      {"device gpu { t (min) = 1; }", {19, "error[E-reserved-word]: `min` is a word of the language"}},
      {"device gpu { t (keep) = 1; }", {19, "`keep` is a retired word and names nothing: `keep` is now `cache`"}},
      {"device gpu { t (x) = x); }", {25, "unmatched RParen"}},
      {"device gpu { t (x) = (x)]; }", {27, "unmatched RBracket"}},
      {"device gpu { t (x) = ; }", {16, "the resource `t` has no expression"}},
      {"device gpu { t (x) 1; }", {22, "expected Assign, found 1"}},
      {"device gpu { t (x y) = 1; }", {21, "expected RParen, found `y`"}},
      {"device gpu { kv 80; }",
       {19, "a device's resource is a time, `kv (x) = expr;`, or a capacity, `kv cap expr;`; found 80"}},
      {"device gpu { kv cap 8 }", {25, "expected Semi, found RBrace"}},
      {"device gpu { 3 cap 8; }", {16, "expected identifier, found 3"}},
  };
  for (const auto& [line, error] : refusals) {
    const std::string text = main_of({line});
    cases.push_back({text, at(text, 2, error.first, error.second)});
  }
  // A body that runs to the end of the text.
  cases.push_back({"fn main() {\n  device gpu { t (x) = (x",
                   at("fn main() {\n  device gpu { t (x) = (x", 2, 16, "the resource `t` is not closed")});
  // The refusal of `f` as a resource name depends on this setup: without the definition `f` in the
  // model, that name would not be taken.
  check(cases, with_definitions);
}

// The same duplicate as in the refusals above, at the same column, but read while queue `q` is
// open, so the message must name the queue as well.
TEST(ParserDevice, InAQueueAResourceIsShownWithItsQueue) {
  const std::string text = main_of({"device gpu { kv cap 8; kv cap 9; }"});
  EXPECT_EQ(deployment_fixture::queue_outcome(text,
                    [](Parser& p) {
                      // The queue has to be in the model before its members are opened, since
                      // `QueueId(0)` refers to the one just pushed.
                      p.model.queues.push_back(parser_fixture::queue_named("q"));
                      return parser_fixture::Kept{parser_fixture::keep(p.model.reading.members_of(checker::QueueId(0)))};
                    }),
            at(text, 2, 26, "`kv` is a resource of `gpu` of queue `q` twice"));
}

TEST(ParserDevice, CapacityOfAPlacedPool) {
  // Shared by the first and sixth cases, which ask for the same missing `kvv`. They differ in the
  // hint: `kv` is proposed while it is free, and not once a pool holds it.
  const std::string no_kvv =
      "error[E-pool-no-capacity]: `gpu` has no capacity `kvv`\nhelp: a pool on `gpu` is one of its capacities: "
      "declare `kvv cap …;` in it";
  // Matched with `wants` by index, so a case added here needs its expected text at the same place
  // there. Errors about the capacity point at the pool's name, column 8, and errors about the
  // place point at the name after `on`, column 14.
  const std::vector<std::string> texts = {
      main_of({"device gpu { kv cap 8; }", "pool kvv on gpu { }"}),
      main_of({"device gpu { kv cap 8; }", "pool kv on gpu1 { }"}),
      main_of({"device gpu { kv cap 8; }", "pool kv on xyzzy { }"}),
      main_of({"device gpu { pf (n) = n * 0.001; kv cap 8; }", "pool pf on gpu { }"}),
      // A capacity held already is proposed no more.
      main_of({"device gpu { kv cap 8; kw cap 8; }", "pool kv on gpu { }", "pool kx on gpu { }"}),
      main_of({"device gpu { kv cap 8; }", "pool kv on gpu { }", "pool kvv on gpu { }"}),
      main_of({"pool kv on qgpu { }"}),
  };
  // In the fifth case `kx` is one letter away from both `kv` and `kw`. `kv` is held by the pool
  // above, so the hint must be `kw`.
  const std::vector<std::string> wants = {
      at(texts[0], 3, 8, no_kvv + "\nhelp: did you mean `kv`?"),
      at(texts[1], 3, 14, "no device or engine `gpu1`: a pool is on one declared before it\nhelp: did you mean `gpu`?"),
      at(texts[2], 3, 14,
         "no device or engine `xyzzy`: a pool is on one declared before it\nhelp: declare the device or the engine "
         "above the pool"),
      at(texts[3], 3, 8, "`pf` is a time resource of `gpu`, not a capacity: no pool holds it"),
      at(texts[4], 4, 8,
         "error[E-pool-no-capacity]: `gpu` has no capacity `kx`\nhelp: a pool on `gpu` is one of its capacities: "
         "declare `kx cap …;` in it\nhelp: did you mean `kw`?"),
      at(texts[5], 4, 8, no_kvv),
      // A device of a queue is not proposed outside it.
      at(texts[6], 2, 14,
         "no device or engine `qgpu`: a pool is on one declared before it\nhelp: declare the device or the engine "
         "above the pool"),
  };
  // The setup adds a device `q.gpu` to every case, though it matters to the last one, where `qgpu`
  // is a near miss for it. In the others it shows that a queue's device does not disturb the
  // lookup of a plain `gpu`.
  for (std::size_t k = 0; k < texts.size(); ++k)
    EXPECT_EQ(outcome(texts[k],
                      [](Parser& p) { p.model.devices.push_back(checker::device::DeviceDecl{"q.gpu", {}, {}, 1, false}); }),
              wants[k])
        << texts[k];
}

// A program compiled from text: `parse_with`'s error rendered as the compile
// driver shows it, or "parsed".
std::string compiled(std::string_view text) {
  // Goes through `syntax::parse_with` with no hand-made model, so everything a case needs must be
  // in its text.
  parser::Parsed<ast::Program> program = syntax::parse_with(text, {}, {});
  return program ? "parsed" : parser_fixture::rendered(text, program.error());
}

// Expected texts are written out in full here instead of being built with `at`, which pins the
// layout itself: position and message, the source line, the caret, then the help lines in order.
TEST(ParserDevice, MessagesRenderedWhole) {
  EXPECT_EQ(compiled("fn main() {\n  device gpu { kv cap 8; }\n  pool kvv on gpu { }\n}"),
            "3:8: error[E-pool-no-capacity]: `gpu` has no capacity `kvv`\n"
            "3 |   pool kvv on gpu { }\n"
            "  |        ^\n"
            "help: a pool on `gpu` is one of its capacities: declare `kvv cap …;` in it\n"
            "help: did you mean `kv`?");
  // The pool's place is valid here; what is refused is the `cap` inside its braces, so the
  // position is that of the clause, 3:20, not of the pool.
  EXPECT_EQ(compiled("fn main() {\n  device gpu { kv cap 8; }\n  pool kv on gpu { cap 8; }\n}"),
            "3:20: a pool on a device or an engine takes its capacity from it: write `NAME cap c;` there\n"
            "3 |   pool kv on gpu { cap 8; }\n"
            "  |                    ^");
  EXPECT_EQ(compiled("fn main() {\n  device gpu { kv cap 8; }\n  pool kv on gpu1 { }\n}"),
            "3:14: no device or engine `gpu1`: a pool is on one declared before it\n"
            "3 |   pool kv on gpu1 { }\n"
            "  |              ^\n"
            "help: did you mean `gpu`?");
  EXPECT_EQ(compiled("fn main() {\n  device gpu { kv cap 8; }\n  pool kv on xyzzy { }\n}"),
            "3:14: no device or engine `xyzzy`: a pool is on one declared before it\n"
            "3 |   pool kv on xyzzy { }\n"
            "  |              ^\n"
            "help: declare the device or the engine above the pool");
  // A device declared below the pool is not one it can be on.
  EXPECT_EQ(compiled("fn main() {\n  pool kv on gpu { }\n  device gpu { kv cap 8; }\n}"),
            "2:14: no device or engine `gpu`: a pool is on one declared before it\n"
            "2 |   pool kv on gpu { }\n"
            "  |              ^\n"
            "help: declare the device or the engine above the pool");
  EXPECT_EQ(compiled("fn main() {\n  device gpu { kv cap 8; hbm cap 80; }\n  pool kv on gpu { }\n}"),
            "2:26: `hbm` of `gpu` is no pool: declare `pool hbm on gpu { … }`, or nothing can hold it\n"
            "2 |   device gpu { kv cap 8; hbm cap 80; }\n"
            "  |                          ^");
  // The second declaration is blamed, at its name. Both devices have the same contents, and that
  // does not make the repeat acceptable.
  EXPECT_EQ(compiled("fn main() {\n  device gpu { kv cap 8; }\n  device gpu { kv cap 8; }\n}"),
            "3:10: `gpu` is declared twice\n"
            "3 |   device gpu { kv cap 8; }\n"
            "  |          ^");
  // A `;` inside brackets does not end a time resource; the brackets that
  // close the device and `fn main` then close its `(` and one level too many.
  EXPECT_EQ(compiled("fn main() {\n  device gpu { t (x) = (x + 1; }\n}"),
            "3:1: unmatched RBrace\n"
            "3 | }\n"
            "  | ^");
  // A time resource that runs to the end of the text.
  EXPECT_EQ(compiled("fn main() {\n  device gpu { t (x) = (x + 1; }"),
            "2:16: the resource `t` is not closed\n"
            "2 |   device gpu { t (x) = (x + 1; }\n"
            "  |                ^");
  // No bracket is open inside the expression this time, yet the text ends before a `;`, which
  // gives the same error. It points at the resource's name, where the unclosed part begins, not at
  // the end of the text.
  EXPECT_EQ(compiled("fn main() {\n  device gpu { t (x) = x"),
            "2:16: the resource `t` is not closed\n"
            "2 |   device gpu { t (x) = x\n"
            "  |                ^");
}

// Reads many kinds of declaration together, with nothing added to the model, so interactions
// between them show up: the definition `noisy` makes `dec` a drawing resource without becoming one
// of the names it reads.
TEST(ParserDevice, AWholeDeployment) {
  // Devices with times and capacities, pools placed on them and pools on
  // nothing, a constant and a definition that draws read where they stand.
  const std::string text =
      "def noisy(x) { x * ~exp(1) }\n"
      "fn main() {\n"
      "  let k = 4;\n"
      "  device gpu[2] { kv cap k * 2; pf (n) = n * 0.001; dec (n, b) = noisy(b) + w; }\n"
      "  device host { slots cap 16; }\n"
      "  pool budget[3] { cap 10; preempt lifo; }\n"
      "  pool kv on gpu { block 16; }\n"
      "  pool slots on host { queue fifo every (2); }\n"
      "  pool scratch { }\n"
      "}\n";
  // The pool `kv` takes its device's capacity expression as it stands, so its `k` keeps position
  // 4:26 from the device line, and it takes the device's family size of 2. `budget` has its own
  // size and capacity, and `scratch`, with no place and no `cap`, is unbounded.
  EXPECT_EQ(outcome(text, [](Parser&) {}),
            "(device gpu[2] (time pf (n) = n * 0.001 reads:) (time dec (n b) = noisy ( b ) + w reads: w draws) "
            "(cap kv (* k@4:26 2)))\n"
            "(device host (cap slots 16))\n"
            "(pool budget@6:8[3] cap=10 preempt=(by (- admission) head))\n"
            "(pool kv@7:8[2] cap=(* k@4:26 2) block=16)\n"
            "(pool slots@8:8 cap=16 every=2)\n"
            "(pool scratch@9:8 cap=inf)");
}

// Engine `e` on device `gpu`, declared at the device's name.
void e_on_gpu(Parser& p) { engine(p, "e", "gpu", token(p, "gpu")); }

// The engine is added by hand before the reading, so it counts as declared above every pool. That
// lets `on e.gpu` resolve although no engine is written in the text.
TEST(ParserDevice, EnginesAndTheirDevices) {
  // Used for pools placed with `on gpu` and with `on e.gpu`: either way both sit on the engine's
  // device, so the conflict is the same and is reported at the place named by the second pool.
  const std::string two_pools =
      "error[E-device-two-pools]: `kv` and `kw` are both on `gpu`: which is `e`'s KV would be a choice the program "
      "did not make\nhelp: the device an engine runs on holds one pool, its KV: keep `kv` or `kw` there, and declare "
      "the other on no device, above the engine (`pool NAME { cap …; }`)";
  // The last three cases separate three mistakes in `on ENGINE.DEVICE`: a device that does not
  // exist, an engine that does not exist, and a device that exists but is not the one `e` runs on.
  const std::vector<std::string> texts = {
      main_of({"device gpu { kv cap 8; }", "pool kv on gpu { }"}),
      main_of({"device gpu { kv cap 8; }", "pool kv on e.gpu { }"}),
      main_of({"device gpu { kv cap 8; kw cap 8; }", "pool kv on gpu { }", "pool kw on gpu { }"}),
      main_of({"device gpu { kv cap 8; kw cap 8; }", "pool kv on e.gpu { }", "pool kw on e.gpu { }"}),
      main_of({"device gpu { kv cap 8; }", "pool kw on gpu { }"}),
      main_of({"device gpu { kv cap 8; }", "pool kv on e.tpu { }"}),
      main_of({"device gpu { kv cap 8; }", "pool kv on f.gpu { }"}),
      main_of({"device gpu { kv cap 8; }", "device tpu { kv cap 8; }", "pool kv on e.tpu { }"}),
  };
  // For a missing capacity the help differs from the one given on a device without an engine.
  // Advising another capacity on `gpu` would lead to a second pool there, which is refused, so it
  // advises a pool on no device.
  const std::vector<std::string> wants = {
      // The device's pool is the engine's KV; `on gpu` is admitted as soon
      // as it fits, `on e.gpu` by the engine.
      "(device gpu (cap kv 8))\n(engine e on gpu memory=&kv@3:8 budget=0 cost=0 chunk=0)\n(pool kv@3:8 cap=8)",
      "(device gpu (cap kv 8))\n(engine e on gpu memory=&kv@3:8 budget=0 cost=0 chunk=0)\n"
      "(pool kv@3:8 cap=8 admit=&e@3:14)",
      at(texts[2], 4, 14, two_pools),
      at(texts[3], 4, 14, two_pools),
      at(texts[4], 3, 8,
         "error[E-pool-no-capacity]: `gpu` has no capacity `kw`\nhelp: the device an engine runs on holds one pool, "
         "its KV: declare `kw` on no device, above the engine (`pool kw { cap …; }`)"),
      at(texts[5], 3, 14, "`tpu` is not a device: `on ENGINE.DEVICE` is the device the engine runs on"),
      at(texts[6], 3, 14,
         "no engine `f`: `on ENGINE.DEVICE` names the engine that admits the pool's queue, declared above the pool"),
      at(texts[7], 4, 14, "`e` runs on `gpu`, not `tpu`: `on ENGINE.DEVICE` is the device the engine runs on"),
  };
  for (std::size_t k = 0; k < texts.size(); ++k) EXPECT_EQ(outcome(texts[k], e_on_gpu), wants[k]) << texts[k];
}

// `engine NAME on gpu { … }` with the clauses `own` before the rest, and
// `tokens cap` reading `budget`.
std::string engine_text(std::string_view name, std::string_view own = "", std::string_view budget = "8") {
  // `base::fmt` fills the `{}` marks and leaves the other braces as text. `own` comes before
  // `tokens cap`, so it moves the budget to the right: on an indented line the budget is at column
  // 32, and at 45 after the 13 characters of `slots cap 4; `.
  return base::fmt("engine {} on gpu { {}tokens cap {}; scheduler { advance running; } worker { forward (1); } }", name,
                   own, budget);
}

// Repeats the hand-made cases with engines that are parsed, so the order of engine and pool now
// matters and is tested both ways. The clauses give `budget=8 cost=1 chunk=inf` where bare records
// show zeros.
TEST(ParserDevice, EnginesFromText) {
  const std::string gpu = "device gpu { kv cap 8; }";
  const std::string e = engine_text("e");
  const std::string with_slots = engine_text("e", "slots cap 4; ");
  const std::string waiting = engine_text("e", "slots cap 4; ", "waiting.count");
  // The setup is empty because the engine is in the text. The expected errors quote the engine
  // line through `with_slots`, so a change to `engine_text` follows into the quoted source but not
  // into the caret's column.
  check(
      {
          // The device's pool is its engine's KV, declared before the
          // engine or after it; `on e.gpu` is also admitted by it.
          {main_of({gpu, e, "pool kv on gpu { }"}),
           "(device gpu (cap kv 8))\n(engine e on gpu memory=&kv@4:8 budget=8 cost=1 chunk=inf)\n(pool kv@4:8 cap=8)"},
          {main_of({gpu, "pool kv on gpu { }", e}),
           "(device gpu (cap kv 8))\n(engine e on gpu memory=&kv@3:8 budget=8 cost=1 chunk=inf)\n(pool kv@3:8 cap=8)"},
          {main_of({gpu, e, "pool kv on e.gpu { }"}),
           "(device gpu (cap kv 8))\n(engine e on gpu memory=&kv@4:8 budget=8 cost=1 chunk=inf)\n"
           "(pool kv@4:8 cap=8 admit=&e@4:14)"},
          {main_of({"device gpu { kv cap 8; kw cap 8; }", e, "pool kv on gpu { }", "pool kw on gpu { }"}),
           "5:14: error[E-device-two-pools]: `kv` and `kw` are both on `gpu`: which is `e`'s KV would be a choice the "
           "program did not make\n"
           "5 |   pool kw on gpu { }\n"
           "  |              ^\n"
           "help: the device an engine runs on holds one pool, its KV: keep `kv` or `kw` there, and declare the other "
           "on no device, above the engine (`pool NAME { cap …; }`)"},
          {main_of({gpu, e, "pool kw on gpu { }"}),
           "4:8: error[E-pool-no-capacity]: `gpu` has no capacity `kw`\n"
           "4 |   pool kw on gpu { }\n"
           "  |        ^\n"
           "help: the device an engine runs on holds one pool, its KV: declare `kw` on no device, above the engine "
           "(`pool kw { cap …; }`)"},
          // `on ENGINE.DEVICE` names an engine declared above the pool.
          {main_of({gpu, "pool kv on e.gpu { }", e}),
           "3:14: no engine `e`: `on ENGINE.DEVICE` names the engine that admits the pool's queue, declared above the "
           "pool\n"
           "3 |   pool kv on e.gpu { }\n"
           "  |              ^"},
          // An engine's own capacities.
          {main_of({gpu, with_slots, "pool kv on gpu { }", "pool slot on e { }"}),
           "5:8: error[E-pool-no-capacity]: `e` has no capacity `slot`\n"
           "5 |   pool slot on e { }\n"
           "  |        ^\n"
           "help: a pool on `e` is one of its capacities: declare `slot cap …;` in it\n"
           "help: did you mean `slots`?"},
          {main_of({gpu, with_slots, "pool kv on gpu { }"}),
           "3:21: `slots` of `e` is no pool: declare `pool slots on e { … }`, or nothing can hold it\n"
           "3 |   " + with_slots + "\n"
           "  |                     ^"},
          // `waiting.count` over no admitted pool, one, and two.
          {main_of({gpu, engine_text("e", "", "waiting.count"), "pool kv on gpu { }"}),
           "(device gpu (cap kv 8))\n(engine e on gpu memory=&kv@4:8 budget=0@3:32 cost=1 chunk=inf)\n"
           "(pool kv@4:8 cap=8)"},
          {main_of({gpu, waiting, "pool kv on gpu { }", "pool slots on e { }"}),
           "(device gpu (cap kv 8))\n(engine e on gpu memory=&kv@4:8 budget=(queued &slots@5:8)@3:45 cost=1 "
           "chunk=inf)\n(pool kv@4:8 cap=8)\n(pool slots@5:8 cap=4 admit=&e@5:17)"},
          {main_of({gpu, waiting, "pool kv on e.gpu { }", "pool slots on e { }"}),
           "(device gpu (cap kv 8))\n(engine e on gpu memory=&kv@4:8 budget=(+ (queued &kv@4:8) (queued "
           "&slots@5:8))@3:45 cost=1 chunk=inf)\n(pool kv@4:8 cap=8 admit=&e@4:14)\n"
           "(pool slots@5:8 cap=4 admit=&e@5:17)"},
      },
      [](Parser&) {});
}

// `on gpu` alone does not name an engine, so with two engines on the device there would be no
// single one to link the pool to.
TEST(ParserDevice, TwoEnginesOnADeviceWithAPool) {
  const std::string text = main_of({"device gpu { kv cap 8; }", "pool kv on gpu { }"});
  EXPECT_EQ(outcome(text,
                    [](Parser& p) {
                      // The three engines get different tokens so that the expected position tells
                      // which is blamed. The error is at 2:10, the token of `g`, the second engine
                      // on `gpu`; `f` stands between them on `tpu` and does not count.
                      engine(p, "e", "gpu", token(p, "device"));
                      engine(p, "f", "tpu", token(p, "{"));
                      engine(p, "g", "gpu", token(p, "gpu"));
                    }),
            at(text, 2, 10, "two engines on `gpu`: who admits its pools would be ambiguous"));
}

TEST(ParserDevice, PoolsOnAnEngine) {
  // Engine `e` holds `kv` and `slots`, and runs on `gpu`, a family of 2.
  const auto setup = [](Parser& p) {
    // The device is added by hand because its size must reach the pools: both are expected as
    // `[2]` although neither they nor the text mention a size.
    p.model.devices.push_back(checker::device::DeviceDecl{"gpu", {}, {}, 2, true});
    // The capacities borrow tokens of the first line as their positions. `slots` sits on `main`,
    // so leaving it without a pool is reported at 1:4.
    engine(p, "e", "gpu", token(p, "fn"),
           {},
           {Capacity{"kv", ast::Expr::Num{8}, token(p, "fn")}, Capacity{"slots", ast::Expr::Num{4}, token(p, "main")}});
  };
  const std::vector<std::string> texts = {
      main_of({"pool kv on e { }", "pool slots on e { block 1; }"}),
      main_of({"pool kw on e { }"}),
      main_of({"pool kv on e { }"}),
  };
  // The engine is printed without a `memory` here. Its pools are placed on the engine, not on
  // `gpu`, and a pool called `kv` does not become the KV memory by its name.
  const std::vector<std::string> wants = {
      "(device gpu[2])\n(engine e on gpu budget=0 cost=0 chunk=0)\n(pool kv@2:8[2] cap=8 admit=&e@2:14)\n"
      "(pool slots@3:8[2] cap=4 block=1 admit=&e@3:17)",
      at(texts[1], 2, 8,
         "error[E-pool-no-capacity]: `e` has no capacity `kw`\nhelp: a pool on `e` is one of its capacities: declare "
         "`kw cap …;` in it\nhelp: did you mean `kv`?"),
      at(texts[2], 1, 4, "`slots` of `e` is no pool: declare `pool slots on e { … }`, or nothing can hold it"),
  };
  for (std::size_t k = 0; k < texts.size(); ++k) EXPECT_EQ(outcome(texts[k], setup), wants[k]) << texts[k];
}

// A capacity without a pool inside a queue: the message names the queue twice, once to say where
// the device is and once to say where the pool has to be declared.
TEST(ParserDevice, CapacitiesOfAQueueAreShownWithIt) {
  const std::string text = main_of({"device gpu { kv cap 8; }"});
  EXPECT_EQ(deployment_fixture::queue_outcome(text,
                    [](Parser& p) {
                      p.model.queues.push_back(parser_fixture::queue_named("q"));
                      return parser_fixture::Kept{parser_fixture::keep(p.model.reading.members_of(checker::QueueId(0)))};
                    }),
            at(text, 2, 16,
               "`kv` of `gpu` of queue `q` is no pool: declare `pool kv on gpu { … }` in queue `q`, or nothing can "
               "hold it"));
}

// An engine's clauses that read `waiting.count`: its budget alone, its cost
// one level down.
ast::StepSpec reading_waiting() {
  using namespace ast_build;
  // The two uses differ in depth on purpose. The budget is replaced as a whole, while in the cost
  // the name is an operand of `+`, so the replacement must also reach inside expressions.
  ast::StepSpec spec;
  spec.budget = var("waiting.count");
  spec.cost = add(num(1), var("waiting.count"));
  return spec;
}

// `waiting.count` becomes a sum of `queued` over the pools the engine admits. It can be settled
// only when the pools are known, and here they are declared after the engine was added.
TEST(ParserDevice, WaitingCount) {
  // Returns a setup for the family flag asked for, so that the same program can be read with the
  // engine as a single one and as a family.
  const auto e_reading = [](bool family) {
    return [family](Parser& p) {
      engine(p, "e", "gpu", token(p, "gpu"), reading_waiting(),
             {Capacity{"slots", ast::Expr::Num{4}, token(p, "main")}}, family);
    };
  };
  // The cases give one, two and six queues to sum: `slots` alone, `kv` and `slots`, then three
  // members of `P` followed by three of `slots`.
  const std::vector<std::string> texts = {
      main_of({"device gpu { kv cap 8; }", "pool kv on gpu { }", "pool slots on e { }"}),
      main_of({"device gpu { kv cap 8; }", "pool kv on e.gpu { }", "pool slots on e { }"}),
      main_of({"device gpu[3] { P cap 8; }", "pool P on e.gpu { }", "pool slots on e { }"}),
  };
  // The sum nests to the left, one addition for each queue after the first. This shape is what
  // makes a large family deep, which the nesting test below relies on.
  const std::vector<std::string> wants = {
      // `on gpu` admits as soon as it fits: `e` admits `slots` alone.
      "(device gpu (cap kv 8))\n(engine e on gpu memory=&kv@3:8 budget=(queued &slots@4:8) cost=(+ 1 (queued "
      "&slots@4:8)) chunk=0)\n(pool kv@3:8 cap=8)\n(pool slots@4:8 cap=4 admit=&e@4:17)",
      "(device gpu (cap kv 8))\n(engine e on gpu memory=&kv@3:8 budget=(+ (queued &kv@3:8) (queued &slots@4:8)) "
      "cost=(+ 1 (+ (queued &kv@3:8) (queued &slots@4:8))) chunk=0)\n(pool kv@3:8 cap=8 admit=&e@3:14)\n"
      "(pool slots@4:8 cap=4 admit=&e@4:17)",
      // Each family's members one by one, in program order, left to right
      // (the engine is a family of 3 as its device is).
      "(device gpu[3] (cap P 8))\n(engine e on gpu memory=&P@3:8 budget=(+ (+ (+ (+ (+ (queued &P[0]@3:8) (queued "
      "&P[1]@3:8)) (queued &P[2]@3:8)) (queued &slots[0]@4:8)) (queued &slots[1]@4:8)) (queued &slots[2]@4:8)) "
      "cost=(+ 1 (+ (+ (+ (+ (+ (queued &P[0]@3:8) (queued &P[1]@3:8)) (queued &P[2]@3:8)) (queued &slots[0]@4:8)) "
      "(queued &slots[1]@4:8)) (queued &slots[2]@4:8))) chunk=0)\n(pool P@3:8[3] cap=8 admit=&e@3:13)\n"
      "(pool slots@4:8[3] cap=4 admit=&e@4:17)",
  };
  for (std::size_t k = 0; k < texts.size(); ++k)
    EXPECT_EQ(outcome(texts[k], e_reading(false)), wants[k]) << texts[k];

  // An engine that admits nothing waits for nothing.
  const std::string none = main_of({"device gpu { kv cap 8; }", "pool kv on gpu { }"});
  // With no queue to add, the sum is 0. It is put in without simplifying, so the cost stays `(+ 1
  // 0)`.
  EXPECT_EQ(outcome(none, [](Parser& p) { engine(p, "e", "gpu", token(p, "gpu"), reading_waiting()); }),
            "(device gpu (cap kv 8))\n(engine e on gpu memory=&kv@3:8 budget=0 cost=(+ 1 0) chunk=0)\n"
            "(pool kv@3:8 cap=8)");

  // A family's engine may not read every member's queues; one that does not
  // read them is left alone.
  EXPECT_EQ(outcome(texts[0], e_reading(true)),
            at(texts[0], 2, 10,
               "`e` is a family, and its `waiting.count` would read every member's queues, which no member's engine "
               "may: count a member's own with `queued(…)` where it has an index"));
  // The family flag is the same as in the refused case, and the clauses are empty, which shows
  // that the refusal comes from reading `waiting.count` and not from being a family.
  EXPECT_EQ(outcome(texts[0],
                    [](Parser& p) {
                      engine(p, "e", "gpu", token(p, "gpu"), {}, {Capacity{"slots", ast::Expr::Num{4}, 0}}, true);
                    }),
            "(device gpu (cap kv 8))\n(engine e on gpu memory=&kv@3:8 budget=0 cost=0 chunk=0)\n(pool kv@3:8 cap=8)\n"
            "(pool slots@4:8 cap=4 admit=&e@4:17)");
}

// A device of `members` members whose pool engine `e` admits, and `e` with
// the clauses `spec`: the device, or the error.
std::string admitting(std::size_t members, ast::StepSpec spec) {
  // The engine must be added between building the parser and reading, because `token` needs the
  // tokens and the pool's `e.gpu` needs the engine.
  Parser p = parser_fixture::over(
      main_of({base::fmt("device gpu[{}] { kv cap 1; }", members), "pool kv on e.gpu { }"}));
  engine(p, "e", "gpu", token(p, "gpu"), std::move(spec));
  // `display` gives the position and message without the quoted source, so the expected errors
  // below stay short.
  if (parser::Parsed<ast::Program> read = parser_fixture::read_settled(p); !read) return checker::display(read.error());
  // On success the device alone is returned, since printing the engine would write out a sum over
  // all the members.
  return deployment_fixture::text(p.model.devices[checker::DeviceId(0)]);
}

TEST(ParserDevice, TheWaitingSumIsHeldToTheNestingLimit) {
  using namespace ast_build;
  // The position 2:10 is the engine's token, `gpu`, because the sum has no place of its own in the
  // text.
  const std::string too_deep =
      "2:10: nesting deeper than 1000 levels\nhelp: name an inner part with `let` or `def`, or split the block";
  ast::StepSpec at_top;
  at_top.budget = var("waiting.count");
  // 1000 members reach 1000 levels where the sum stands alone.
  EXPECT_EQ(admitting(1000, at_top), "(device gpu[1000] (cap kv 1))");
  // For n members the additions are n - 1 deep and the innermost `queued` adds one level, so 1000
  // members make 1000 levels and 1001 are one too many.
  EXPECT_EQ(admitting(1001, at_top), too_deep);
  EXPECT_EQ(admitting(10000, at_top), too_deep);
  // The budget alone would pass with 1000 members, but the cost holds the sum under another `+`,
  // which makes 1001 levels. With 999 members it comes to exactly 1000.
  EXPECT_EQ(admitting(1000, reading_waiting()), too_deep);
  EXPECT_EQ(admitting(999, reading_waiting()), "(device gpu[999] (cap kv 1))");
  // Deeper in a schedule, where each arm of an `if` is a level.
  ast::StepSpec in_arm;
  // The `if` adds one level around the sum, so the largest family that fits is again 999, as with
  // the cost.
  in_arm.schedule = ast::Schedule::Iteration{{ast::IterStmt::If{num(1), {ast::IterStmt::Set{"r", var("waiting.count")}}, {}}}};
  EXPECT_EQ(admitting(999, in_arm), "(device gpu[999] (cap kv 1))");
  EXPECT_EQ(admitting(1000, in_arm), too_deep);
}

TEST(ParserDevice, EachWaitingSumWrittenIsCharged) {
  using namespace ast_build;
  // 1000 members: a sum of 3999 nodes; 500 copies fit in the budget of
  // 2,000,000 nodes, 501 do not.
  const auto reads = [](std::size_t n) {
    // The assignments stand side by side and not inside one another, so 500 of them are no deeper
    // than one. Any refusal here comes from the count of nodes, not from the nesting limit.
    ast::StepSpec spec;
    std::vector<ast::IterStmt> sets;
    for (std::size_t k = 0; k < n; ++k) sets.push_back(ast::IterStmt::Set{"r", var("waiting.count")});
    spec.schedule = ast::Schedule::Iteration{std::move(sets)};
    return spec;
  };
  // 500 copies of 3999 nodes are 1,999,500, just within the budget; one more brings 2,003,499.
  // Writing to the same `r` each time does not reduce the charge, as every copy is counted.
  EXPECT_EQ(admitting(1000, reads(500)), "(device gpu[1000] (cap kv 1))");
  EXPECT_EQ(admitting(1000, reads(501)),
            "2:10: the program grows past 2000000 parts as names and bodies are copied where they are used\nhelp: "
            "`set` a value that is read many times, and read the attribute");
}

TEST(ParserDevice, ManyCapacitiesAndPools) {
  // 10,000 capacities, each one pool's: lookups by name keep the reading
  // and the linking linear.
  constexpr std::size_t n = 10000;
  std::string text = "fn main() {\n  device gpu {";
  // Each capacity's value is its own index, so a pool linked to the wrong capacity would show a
  // wrong number.
  for (std::size_t k = 0; k < n; ++k) text += base::fmt(" c{} cap {};", k, k);
  text += " }\n";
  for (std::size_t k = 0; k < n; ++k) text += base::fmt("  pool c{} on gpu { }\n", k);
  text += "}";
  Parser p = parser_fixture::over(text);
  parser::Parsed<ast::Program> program = parser_fixture::read_settled(p);
  // ASSERT is needed here and for the size below, because the lines after them read through
  // `program` and index its last pool.
  ASSERT_TRUE(program);
  ASSERT_EQ(program->pools.size(), n);
  EXPECT_EQ(ast_text::text(program->pools[n - 1]), base::fmt("(pool c{}@{}:8 cap={})", n - 1, n + 2, n - 1));
  EXPECT_EQ(p.model.placements.size(), n);
  // One pool fewer: the last capacity is no pool.
  text.erase(text.rfind("  pool"));
  // The erase removes everything from the last pool to the end of the text, including the brace
  // that closes `fn main`, so the brace has to be put back or the error would be about brackets.
  text += "}";
  Parser short_one = parser_fixture::over(text);
  parser::Parsed<ast::Program> read = parser_fixture::read_settled(short_one);
  ASSERT_FALSE(read);
  // Compared without a position, so the test depends on which capacity is named and not on its
  // column in the very long device line.
  EXPECT_EQ(diagnostic::render(read.error()),
            base::fmt("`c{}` of `gpu` is no pool: declare `pool c{} on gpu { … }`, or nothing can hold it", n - 1, n - 1));
}

}  // namespace
