// The declarations inside `fn main`: devices and engines up to their bodies,
// stages, claims, gauges, the server's signature and body, copy relations up
// to their checks, and the forms the language no longer has.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/ast_text.h"
#include "frontend/parser.h"
#include "frontend/syntax.h"
#include "frontend/parser_fixture.h"

namespace {

using parser::Parser;
using parser_fixture::rendered;

// `fn main() { … }` around `body`, the way every case here is written.
std::string in_main(std::string_view body) { return base::fmt("fn main() {\n{}\n}", body); }

// The outline of `fn main() { body }` after `setup`, or the error rendered.
template <class Setup>
std::string parsed(std::string_view body, Setup setup) {
  // The text is kept in a local because it is needed twice: to build the parser, and again to
  // quote the offending line when an error is rendered.
  const std::string text = in_main(body);
  Parser p = parser_fixture::over(text);
  // Setup runs once the parser exists but before anything is read, so whatever it adds to
  // `p.model` looks to the readers like a declaration that stood earlier in the program.
  setup(p);
  parser::Parsed<ast::Program> program = parser_fixture::read_settled(p);
  // Success and failure both come back as a string, so a test that expects an outline and meets an
  // error prints that error in its mismatch.
  if (!program) return rendered(text, program.error());
  return ast_text::text(*program);
}

// The plain form passes a setup that does nothing, so the model starts as the fixture leaves it.
std::string parsed(std::string_view body) {
  return parsed(body, [](Parser&) {});
}

// The error at line 2 (the body's), column `col`.
std::string at(std::string_view body, std::size_t col, std::string_view message) {
  // The line is fixed at 2 because `in_main` breaks the line after its opening brace. Columns
  // count from 1 at the first character of the body: in `device pool { }`, column 8 is the `p` of
  // `pool`. For a body of several lines this can name an error on the first line alone.
  return diagnostic::Span{2, col, 1}.render(in_main(body), message);
}

// A body that must be refused, with the column where the error points and its message. The message
// may carry a code in front and a `help:` line after it, as the rendered error does.
struct Case {
  std::string body;
  std::size_t col = 0;
  std::string message;
};

void expect_cases(const std::vector<Case>& cases) {
  // EXPECT rather than ASSERT lets the later cases run after a mismatch, and the body streamed at
  // the end tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(parsed(c.body), at(c.body, c.col, c.message)) << c.body;
}

// A device declared before the text is read, as its body's reader records
// it.
auto with_device(std::string name, std::size_t count) {
  // Name and count are captured by copy because the lambda is called after this function has
  // returned; captured by reference, they would dangle.
  return [name, count](Parser& p) {
    checker::device::DeviceDecl& d = p.model.devices.emplace_back();
    d.name = name;
    d.count = count;
    // A count above one marks a family, so `with_device("g", 4)` stands for `device g[4]` and
    // `with_device("gpu", 1)` for a single device.
    d.family = count > 1;
  };
}

// Refusals are compared as rendered errors, accepted devices through the model, and an engine
// through the step stage it leaves in the program. The order of the checks matters too: several
// cases would fail in more than one way, and the expected message fixes which is reported.
TEST(ParserDeclarations, DevicesAndEngines) {
  const std::string reserved = "error[E-reserved-word]: `{}` is a word of the language";
  // The column shows what each check blames. In `device gpu[0] { }` it is 12, the `0` and not the
  // name; in `engine e on gpu { }` it is 13, the device that was not found; in `engine e[2] on gpu
  // { }` it is 8, the engine's name, although `gpu` is undeclared there as well.
  expect_cases({
      {"device pool { }", 8, base::fmt(reserved, "pool")},
      {"device gpu[0] { }", 12, "array size must be a positive integer, found 0"},
      {"device 3 { }", 8, "expected identifier, found 3"},
      {"engine e on gpu { }", 13, "no device `gpu`: declare `device gpu { … }` before the engine"},
      {"engine e[2] on gpu { }", 8,
       "engine family `e[2]`: a family of engines is a queue family, `queue e[2] : ROLE { device …; engine on DEVICE "
       "{ … } … }`, whose entries the server calls as `e[j].VERB (…);` (#539)"},
      {"engine step on gpu { }", 8, base::fmt(reserved, "step")},
      {"engine e on 3 { }", 13, "expected identifier, found 3"},
      // `engine` not followed by a name and `on` or `[` is no declaration.
      {"engine;", 1, "unexpected `engine` at top level"},
      {"engine 3", 1, "unexpected `engine` at top level"},
      {"engine e { }", 1, "unexpected `engine` at top level"},
  });
  // Only the language's own words: a function's or a distribution's name
  // names a device.
  const auto devices = [](std::string_view body) {
    Parser p = parser_fixture::served(in_main(body));
    parser::Parsed<ast::Program> program = parser_fixture::read_settled(p);
    if (!program) return rendered(in_main(body), program.error());
    std::string out;
    // Devices do not show in the program's outline, which is just `main` for a body of devices, so
    // they are read from the model and written ahead of it. `device gpu[2] { }` gives `gpu family
    // ×2 ` and then `main`.
    for (const checker::device::DeviceDecl& d : p.model.devices)
      out += base::fmt("{}{}×{} ", d.name, d.family ? " family " : " ", d.count);
    return out + ast_text::text(*program);
  };
  EXPECT_EQ(devices("device exp { }"), "exp ×1 main");
  EXPECT_EQ(devices("device gpu[2] { }\ndevice cpu { }"), "gpu family ×2 cpu ×1 main");
  // The device's body is read whole, and the closing passes see its
  // capacities: one that no pool holds is refused once everything is read.
  EXPECT_EQ(devices("device gpu { kv cap 80; }\npool kv on gpu { }"), "gpu ×1 pools: kv\nmain");
  // Column 14 is `hbm` itself: although the refusal waits for the closing passes, it still points
  // at the capacity that caused it.
  EXPECT_EQ(devices("device gpu { hbm cap 80; }"),
            at("device gpu { hbm cap 80; }", 14,
               "`hbm` of `gpu` is no pool: declare `pool hbm on gpu { … }`, or nothing can hold it"));
  // The setup adds `gpu` to `model.devices` and leaves `model.declarations` alone, so the repeat
  // has to be found among the devices.
  EXPECT_EQ(parsed("device gpu { }", with_device("gpu", 1)),
            at("device gpu { }", 8, "`gpu` is declared twice"));
  const std::string twice = "device gpu { } device gpu { }";
  // Column 23 is the name in the second declaration; the first one stands.
  EXPECT_EQ(parsed(twice), at(twice, 23, "`gpu` is declared twice"));
  // A definition after a device is not named like one of its time resources.
  const std::string timed = "device gpu { step_time (n) = n; } def step_time() { 1 }";
  // Column 39 is the name after `def`. The device comes first in the text, so its time resource is
  // already known when the definition is read.
  EXPECT_EQ(parsed(timed), at(timed, 39, "`step_time` is a device's time resource: name the definition otherwise"));
  // An empty body has no token to blame for the missing `tokens cap`, so the error points at the
  // engine's name.
  EXPECT_EQ(parsed("engine e on gpu { }", with_device("gpu", 1)),
            at("engine e on gpu { }", 8,
               "engine `e` needs `tokens cap B;`: the tokens one iteration computes (`tokens cap inf;` for none)"));
  // An engine's body is read whole; its step stage joins the program, and
  // the closing passes make the pool on its device its KV memory.
  const std::string engine =
      "engine {} on gpu { tokens cap 8; scheduler { advance running; } worker { forward (1); } }";
  // `base::fmt` fills the adjoining `{}` and leaves the other braces as they are, which is why the
  // template can hold a whole engine body without escapes. The pool is put after the engine on
  // purpose, so that it is still unknown while the engine is read.
  const std::string one = "device gpu { kv cap 64; } " + base::fmt(engine, "e") + " pool kv on gpu { }";
  // The stage takes the engine's name and its place: the device and the space after it fill 26
  // columns, `engine ` seven more, so `e` stands at 2:34.
  EXPECT_EQ(parsed(one), "pools: kv\nstages: e@2:34 step ×1\nmain");
  // The same text is read again into a parser of its own because the outline says just `step` for
  // the stage, and the next check needs the specification behind it.
  Parser p = parser_fixture::over(in_main(one));
  parser::Parsed<ast::Program> program = parser_fixture::read_settled(p);
  // An ASSERT, since the next lines dereference the program.
  ASSERT_TRUE(program) << diagnostic::render(program.error());
  // The budget of 8 comes from `tokens cap 8` and the cost of 1 from `forward (1)`. The memory
  // points at 2:121, the `kv` in the pool's own declaration after the engine, so it can only have
  // been filled in once that pool was read. `std::get` throws if the stage is of another kind.
  EXPECT_EQ(ast_text::text(*std::get<ast::StageKind::Step>(program->stages[0].kind).spec),
            "(step budget=8 cost=1 chunk=inf serve=unordered schedule={(advance)} memory=&kv@2:121 request=(taking))");
  // The suggested `queue e[4]` is put together from the engine's name and the count of its device.
  EXPECT_EQ(parsed("engine e on g { }", with_device("g", 4)),
            at("engine e on g { }", 8,
               "an engine is one per device, and `g` is a family of 4: engines on a family of devices are a queue "
               "family, `queue e[4] : ROLE { device …; engine on DEVICE { … } … }` (#539)"));
  // An engine's name is one declaration: a second is refused before its
  // device is looked at.
  EXPECT_EQ(parsed("engine e on gpu { }", [](Parser& p) {
              // This model has no device `gpu`, so if the device were looked up first, the error
              // would be the one about a missing device, at column 13.
              p.model.declarations.push_back({checker::Scope{}, "e", 0, checker::DeclKind::Engine});
            }),
            at("engine e on gpu { }", 8, "`e` is declared twice"));
}

TEST(ParserDeclarations, Stages) {
  // A stage is outlined as its name, position, kind and count. The word `family` follows the
  // brackets: `s[3]` shows `×3 family`, a plain stage `×1`. Positions are those of the names, so
  // `v`, second on its line, is at 4:25.
  EXPECT_EQ(parsed("stage s[3] : fifo (1);\nstage t : fifo (1);\nstage u : ps (2); stage v : delay;"),
            "stages: s@2:7 fifo(1) ×3 family; t@3:7 fifo(1) ×1; u@4:7 ps(2) ×1; v@4:25 delay ×1\nmain");
  Parser p = parser_fixture::over(in_main("stage s : delay;"));
  ASSERT_TRUE(parser_fixture::read_settled(p));
  // The name also goes into `model.stage_names`, the list by which `place_refusal` knows a stage
  // when a queue entry reads one.
  EXPECT_EQ(p.model.stage_names, (std::vector<std::string>{"s"}));
  expect_cases({
      {"stage s fifo (1);", 9, "expected Colon, found `fifo`"},
      {"stage s : lifo;", 11, "unknown stage kind `lifo`"},
      {"stage s : delay latency (1);", 17,
       "`latency` belongs to the `serve` of a queue that plays `link`: a link's fixed wait"},
      {"gauge s = 1; stage s : delay;", 20,
       "`s` is a gauge at 2:7; a stage named `s` would make the one word mean two things\nhelp: rename one of the "
       "two declarations"},
  });
}

// The outline has an order of its own: the gauge is written last in the body but comes before the
// claims.
TEST(ParserDeclarations, ClaimsAndGauges) {
  EXPECT_EQ(parsed("claim c : every iteration of gpu_stage (x > 0);\n"
                   "claim d given (y) : some iteration of s[1] (x);\n"
                   "claim e : at end (x > 0);\n"
                   "gauge g = x + 1;"),
            "gauges: g=(+ x@5:11 1)\n"
            "claims: c@2:7 every iteration of &gpu_stage@2:30 (> x@2:41 0); d@3:7 given y@3:16 some iteration of "
            "&s[1]@3:39 x@3:45; e@4:7 at end (> x@4:19 0)\n"
            "main");
  // The refusals share this beginning, and a case adds the word that was found.
  const std::string claim_forms =
      "a claim is `every iteration of STAGE (…)`, `some iteration of STAGE (…)` or `at end (…)`, found ";
  // After the first word the forms are read word by word, so `every step` is refused at `step`,
  // column 17, and `at start` at `start`, column 14. In the clash of `g`, the error is at the
  // second declaration and the message gives the place of the first.
  expect_cases({
      {"claim c : always (x);", 11, claim_forms + "`always`"},
      {"claim c : every step of s (x);", 17, "expected `iteration`, found `step`"},
      {"claim c : at start (x);", 14, "expected `end`, found `start`"},
      {"claim c : at end x;", 18, "expected LParen, found `x`"},
      {"claim keep : at end (1);", 7, "`keep` is a retired word and names nothing: `keep` is now `cache`"},
      {"gauge g : 1;", 9, "expected Assign, found Colon"},
      {"gauge g = 1; claim g : at end (1);", 20,
       "`g` is a gauge at 2:7; a claim named `g` would make the one word mean two things\nhelp: rename one of the "
       "two declarations"},
  });
}

TEST(ParserDeclarations, Server) {
  const auto signature = [](std::string_view body) {
    Parser p = parser_fixture::served(in_main(body));
    parser::Parsed<ast::Program> program = parser_fixture::read_settled(p);
    if (!program) return rendered(in_main(body), program.error());
    std::string out;
    // Parameters are kept as token indices, so their names are looked up in `model.tokens`. The
    // signature is read without a check, so a body passed to this lambda and accepted must declare
    // a `server`.
    for (const checker::Param& param : p.model.signature->params)
      out += base::fmt("{}{} ", param.hidden ? "hidden " : "", p.model.tokens[param.at].tok.name());
    out += "reply";
    for (const checker::NameAt& reply : p.model.signature->replies) out += base::fmt(" {}", p.model.tokens[reply.at].tok.name());
    // A server body sets the reading side, which must be back at `None` once the program is read.
    // If it were left set, ` still reading` would be appended and the comparisons below would
    // fail.
    return out + " " + ast_text::text(program->server) + (p.model.reading.side() == checker::Side::None ? "" : " still reading");
  };
  // A server written without parentheses still gets a signature, with no parameters and no
  // replies.
  EXPECT_EQ(signature("server { set x = 1; }"), "reply {(set x 1)}");
  EXPECT_EQ(signature("server (hidden a, b) { }"), "hidden a b reply {}");
  // Replies keep the order of the signature and statements the order of the body, even where the
  // two differ.
  EXPECT_EQ(signature("server reply (x, y) { set y = 1; set x = 2; }"), "reply x y {(set y 1) (set x 2)}");
  // An empty `reply ()` is accepted and means the same as none, whereas an empty `server ()` is
  // refused below.
  EXPECT_EQ(signature("server (a) reply () { }"), "a reply {}");
  // The server's side decides what its statements may do.
  EXPECT_EQ(signature("server { turn; }"),
            rendered(in_main("server { turn; }"),
                     {"`turn` is the session's: the next turn is the workload's decision, not the server's", 2, 10}));
  // One message serves both orders, whether the server with parameters comes first or second.
  const std::string duplicate =
      "error[E-one-server]: duplicate server\nhelp: a deployment has one `server`, where each request enters: write "
      "one `server { … }` with both bodies, or route each request to one in a gateway (`queue gw : gateway { route "
      "{ … } }`, `gw.route();`)";
  // A repeat is blamed on its second occurrence: column 12 in `server (a, a)`, and 19 in `server
  // (a) reply (a)`, because parameters and replies share their names. A second server is blamed at
  // the word `server`, not at its signature or body.
  expect_cases({
      {"server () { }", 9, "`server ()` takes nothing, as `server { … }` does: write that"},
      {"server (a, a) { }", 12, "duplicate parameter `a`"},
      {"server (a = 1) { }", 11, "`a = …`: a parameter has no default; the workload sends it"},
      {"server (a) reply (a) { }", 19, "`a` is named twice in the server's signature"},
      {"server reply (a, a) { }", 18, "`a` is named twice in the server's signature"},
      {"server (a b) { }", 11, "expected RParen, found `b`"},
      {"server { } server (a) { }", 12, duplicate},
      {"server (a) { } server { }", 16, duplicate},
  });
}

TEST(ParserDeclarations, CopyRelations) {
  const std::string uses = "use \"std/kvt\"; use \"std/share\";\n";
  const auto relation = [&](std::string_view body) {
    const std::string text = uses + in_main(body);
    parser::Parsed<ast::Program> program = syntax::parse_with(text, {}, {});
    return program ? ast_text::text(*program) : rendered(text, program.error());
  };
  const auto at_relation = [&](std::string_view body, std::size_t col, std::string_view message) {
    return diagnostic::Span{3, col, 1}.render(uses + in_main(body), message);
  };
  struct Relation {
    std::string body;
    std::size_t col;
    std::string message;
  };
  // No case declares a queue, so the messages show the order of the checks: the function's name,
  // its settings and a missing `share` are all refused before the queues are looked up.
  // `kvt.nixl_pull (p, d);` therefore asks for a policy, at column 1, and says nothing of `p`.
  const std::vector<Relation> cases = {
      // What reaches the relation's own checks, with or without a latency.
      {"kvt.nixl_pull (p, d, share = share.maxmin);", 16,
       "error[E-copy-no-queue]: `kvt.nixl_pull (p, d)`: no queue `p` is declared above\nhelp: declare `queue p` "
       "above the relation, or name a queue that is"},
      {"kvt.nixl_push (p, d, latency = 2 * x, share = share.bottleneck);", 16,
       "error[E-copy-no-queue]: `kvt.nixl_push (p, d)`: no queue `p` is declared above\nhelp: declare `queue p` "
       "above the relation, or name a queue that is"},
      {"kvt.copy (p, d);", 5,
       "std/kvt has no function `copy`; it has `nixl_pull (SOURCE, READER, …)` and `nixl_push (SOURCE, READER, …)`"},
      {"kvt.nixl_push (p, d, latency = 1, latency = 2, share = share.maxmin);", 35,
       "`kvt.nixl_push` takes `latency` once"},
      {"kvt.nixl_pull (p, d, delay = 1);", 22, "`kvt.nixl_pull` takes `latency = …` and `share = …`, found `delay`"},
      {"kvt.nixl_pull (p, d);", 1,
       "`kvt.nixl_pull (p, d)`: concurrent copies divide the NICs by the policy the relation names; write `share = "
       "share.maxmin` or `share = share.bottleneck` (`use \"std/share\";`)"},
      {"kvt.nixl_pull (p, d, latency = 1);", 1,
       "`kvt.nixl_pull (p, d)`: concurrent copies divide the NICs by the policy the relation names; write `share = "
       "share.maxmin` or `share = share.bottleneck` (`use \"std/share\";`)"},
      {"kvt.nixl_pull (p d, share = share.maxmin);", 18, "expected Comma, found `d`"},
      {"kvt.nixl_pull (p, d, share = share.fair);", 36,
       "std/share has no policy `fair`; it has `share.maxmin` or `share.bottleneck`"},
  };
  for (const Relation& c : cases) EXPECT_EQ(relation(c.body), at_relation(c.body, c.col, c.message)) << c.body;
  // Without the `use`, at `kvt`.
  EXPECT_EQ(parsed("kvt.nixl_pull (p, d, share = share.maxmin);"),
            at("kvt.nixl_pull (p, d, share = share.maxmin);", 1, "`kvt.nixl_pull` needs `use \"std/kvt\";`"));
}

TEST(ParserDeclarations, Pools) {
  // The outline gives pools by name alone, so neither the size of `q[2]` nor its capacity appears.
  EXPECT_EQ(parsed("pool p { }\npool q[2] { cap 4; }"), "pools: p q\nmain");
  // A pool is on an owner declared above it.
  EXPECT_EQ(parsed("pool p on gpu { }"),
            at("pool p on gpu { }", 11,
               "no device or engine `gpu`: a pool is on one declared before it\nhelp: declare the device or the "
               "engine above the pool"));
}

TEST(ParserDeclarations, RefusedForms) {
  // Where a form has been replaced, the message writes the new one with the names it found. Both
  // `decode pull prefill` and `prefill push decode` become `(prefill, decode, …)`, source first,
  // so the names of a pull change places. What is not a name, such as the `3` in `decode pull 3`,
  // is shown as `…`. `share x` names neither known policy and gets the general message.
  expect_cases({
      {"session { }", 1,
       "`session` belongs inside `workload`; put request handling in `server` and describe its turns with `turn;`"},
      {"decode pull prefill;", 1,
       "`decode pull prefill …;` is std/kvt's now: `use \"std/kvt\";`, `use \"std/share\";` and `kvt.nixl_pull "
       "(prefill, decode, latency = …, share = share.maxmin);`"},
      {"prefill push decode;", 1,
       "`prefill push decode …;` is std/kvt's now: `use \"std/kvt\";`, `use \"std/share\";` and `kvt.nixl_push "
       "(prefill, decode, latency = …, share = share.maxmin);`"},
      {"decode pull 3;", 1,
       "`decode pull … …;` is std/kvt's now: `use \"std/kvt\";`, `use \"std/share\";` and `kvt.nixl_pull (…, "
       "decode, latency = …, share = share.maxmin);`"},
      {"share maxmin;", 1,
       "`share maxmin;` is std/share's now, and each relation's: `use \"std/share\";` and `kvt.nixl_pull (P, D, …, "
       "share = share.maxmin);`, or `run A, B (w, share = share.maxmin);`"},
      {"share bottleneck;", 1,
       "`share bottleneck;` is std/share's now, and each relation's: `use \"std/share\";` and `kvt.nixl_pull (P, D, "
       "…, share = share.bottleneck);`, or `run A, B (w, share = share.bottleneck);`"},
      {"share x;", 1, "unexpected `share` at top level"},
      {"run s (1);", 5,
       "execution settings do not belong in a model\nhelp: supply --horizon T (and --warmup, --seed, --arrivals) or "
       "--instance FILE; `run STAGE (work);` belongs in a session or server"},
      {"set x = 1;", 1, "unexpected `set` at top level"},
      {"3;", 1, "unexpected 3 at top level"},
      {"{ }", 1, "unexpected LBrace at top level"},
      // Declarations whose readers come later fail where they stand.
      {"workload { }", 1,
       "error[E-workload-in-deployment]: a workload is a file of its own, given when the program runs: `--workload "
       "W.kl` (pykelv: `workload=`)\nhelp: move `workload { … }`, with the `let`s, `def`s, stages and pools only it "
       "reads, to a file of its own"},
  });
}

}  // namespace
