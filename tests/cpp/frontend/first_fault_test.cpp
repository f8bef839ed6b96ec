// Which of two faults a program reports: the front end checks each
// construct as it completes it and stops at the first fault, so a fault of
// meaning written before a fault of syntax is the one reported, and the
// reverse; what only the whole program shows is checked once the last token
// is read, after every fault of syntax. Each case holds two faults and the
// whole message of the first, as the compile shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frontend/paired.h"
#include "frontend/syntax.h"

namespace {

// A program holding two faults and the whole text expected for the one reported. The rows below
// are built with plain braces in the order name, deployment, workload, first; since these are
// strings throughout, reordering the fields would still compile and quietly swap the texts.
struct Case {
  // The table loops stream it after a failing comparison, since two long messages alone do not say
  // which row they belong to. It names the two faults in the order they are written and has no
  // effect on parsing.
  std::string name;
  // The whole deployment text. Its line breaks and indentation are part of the test, because the
  // expected message counts rows and columns from 1 in it: in a second line `  stage b : ;` the
  // `;` stands at 2:13.
  std::string deployment;
  // Emptiness alone decides the route in `first_fault`, so a workload file with no text cannot be
  // written as a case: it would be taken for no workload.
  std::string workload;  // none: the deployment is compiled alone
  // Compared as one string, so it holds the quoted source line, the caret line and whatever
  // follows, such as `help:` or `note:`, with no line break at the end. With a workload it begins
  // with the name of the file at fault, `dep.kl: ` or `work.kl: `.
  std::string first;
};

// Parses the case's text or pair and renders the error the parse stopped at, or answers `no
// fault`. A parse result holds either a program or one error, so the second fault of a row has no
// place to show; which one comes back is the order under test.
std::string first_fault(const Case& c) {
  // A deployment alone and a paired one can get different wording for one fault: a `workload`
  // inside a deployment is told to move to a file of its own when read alone, and told that the
  // pair already has one when paired. The branch taken therefore decides which text a row must
  // expect.
  if (c.workload.empty()) {
    // The two empty lists are the `def` overrides and the names of supplied program arguments. A
    // case that needs either cannot go through this function and calls `syntax::parse_with`
    // itself, as two tests below do.
    checker::Parsed<ast::Program> program = syntax::parse_with(c.deployment, {}, {});
    // A program that parses yields a text no row expects, so a row whose faults both go unnoticed
    // fails its comparison instead of reading the error of a successful parse. The deployment text
    // is handed to the renderer again because the message quotes the faulty line from it.
    return program ? "no fault" : diagnostic::Sources(c.deployment).render(program.error());
  }
  // One object serves both the parse and the rendering, so it has to live until the message is
  // built. The two names given here are the ones the expected messages begin with, and also those
  // inside them, as in `a stage at dep.kl:2:9`.
  const paired::Paired pair(c.deployment, c.workload, "dep.kl", "work.kl");
  // No overrides and no supplied arguments here either. Both files go in through one call, so
  // which of them is read first is the parser's own choice, and that choice is what the `Pair`
  // test observes.
  checker::Parsed<ast::Program> program = syntax::parse_paired(pair, {}, {});
  // Rendering from the sources of both texts puts the file's name in front of the row and column.
  // The branch above has a single unnamed text, so its messages start with the row, such as `3:8:
  // `.
  return program ? "no fault" : pair.sources().render(program.error());
}

// The fault of a `;` left out just before `line`, the `row`-th line of the
// text, whose first word stands after `indent` spaces.
std::string semi_left_out(std::size_t row, const std::string& line, std::size_t indent) {
  // The message quotes the word the parser met where it wanted the `;`. A space or a `[` ends the
  // word, so `    kv[2] cap 8;` with an indent of 4 gives `kv`, not `kv[2]`. When neither follows,
  // the count wraps to a huge value and `substr` takes the rest of the line. A first word directly
  // followed by `(` or `;` would be cut too late, so lines passed here must not start that way.
  const std::string word = line.substr(indent, line.find_first_of(" [", indent) - indent);
  // The row is kept as text because it is used three times: in the position, in the gutter before
  // the quoted line, and for its width, which the caret line pads with spaces. Row 10 needs two
  // spaces there where row 9 needs one.
  const std::string at = std::to_string(row);
  // The column is the indent plus one, as columns count from 1, while the caret line takes the
  // indent itself as spaces before the `^`. With row 3, line `  pool kv on d { }` and indent 2
  // this gives `3:3: expected Semi, found `pool``, then `3 |   pool kv on d { }`, then `  |   ^`.
  // The fault belongs to the line above, but it is shown at the next token, where the parser
  // notices it.
  return at + ":" + std::to_string(indent + 1) + ": expected Semi, found `" + word + "`\n" + at + " | " + line +
         "\n" + std::string(at.size(), ' ') + " | " + std::string(indent, ' ') + "^";
}

// Both orders of a fault of meaning `fault` (whole lines) and a `let` left
// without its `;`, each after `above`, which ends inside `fn main`: the
// fault's own message `first` when it comes first, the missing `;` at the
// fault's first word when that does.
void expect_both_orders(const std::string& name, const std::string& above, const std::string& fault,
                        const std::string& first) {
  // The `let` is complete but for its `;`, so the parser notices it at the token after it: the
  // closing `}` in the first order, the first word of `fault` in the second. The name `z` must not
  // be one that a fault passed here declares or reads, or the helper would add a third fault.
  const std::string missing = "  let z = 1\n";
  // `first` is written for this order, so its rows count the lines of `above` and then those of
  // `fault`. The `}` closes `fn main`, which `above` leaves open; without it the text would hold
  // one more fault of syntax at its end.
  EXPECT_EQ(first_fault({name, above + fault + missing + "}\n", "", ""}), first) << name << ", then a missing `;`";
  // A message quotes one source line, so a fault that spans several lines is cut at its first line
  // break. The parser stops at the first word of that line and does not reach the others.
  const std::string line = fault.substr(0, fault.find('\n'));
  // Each line break in `above` ends one line before the `let`; the `let` takes the next row and
  // the fault the one after, hence 2. With `fn main() {` alone above there is one break, so the
  // fault stands on row 3. This holds only while `above` ends with a line break.
  const std::size_t row = std::count(above.begin(), above.end(), '\n') + 2;
  // The 2 is the indent of `fault`'s first line, so a fault given to this helper has to start with
  // exactly two spaces and a word. The expected text is computed here rather than given, which
  // leaves the callers one message to write instead of two.
  EXPECT_EQ(first_fault({name, above + missing + fault + "}\n", "", ""}), semi_left_out(row, line, 2))
      << "a missing `;`, then " << name;
}

// A deployment whose server the workloads below send to.
const std::string kServer = "fn main() {\n  stage cpu : delay;\n  server (n) { run cpu (n); }\n}\n";

// The head of a deployment whose engine `e`, on device `d`, is being read.
const std::string kEngine = "fn main() {\n  device d { kv cap 10; }\n  engine e on d {\n";

// The rest of a whole engine's body, after its `{`.
const std::string kEngineBody =
    "    tokens cap 8;\n    scheduler { advance running; }\n    worker { forward (1); }\n  }\n";

// The head of a deployment with a queue `q` whose engine bears its name.
const std::string kQueueEngine =
    "fn main() {\n  queue q : agg {\n    device gpu { kv cap 16; }\n    engine on gpu {\n      tokens cap 8;\n"
    "      scheduler { advance running; }\n      worker { forward (1); }\n    }\n    decode (n) { q (n, 1); }\n  }\n";

// Most constructs appear twice, once with the fault of meaning first and once with the fault of
// syntax first, so a check that moves earlier or later breaks one of the two. The pair on `self`
// shows how fine the order is: in `let x = self + ;` the word is refused at 2:11 before the
// operand is found lacking, and in `( + self` the `+` at 2:13 wins.
TEST(FirstFault, DeploymentAlone) {
  // A check made at the close of a construct loses to a fault of syntax inside it, even when its
  // message would stand earlier in the text. An engine without a worker is known only at its `}`,
  // so `tokens cap ;` is reported at 4:16. A pool's owner is looked up before its body, so an
  // unknown `d` at 2:14 beats the unclosed `block 2`; a pool placed twice is noticed after the
  // body, so there the `block 2` at 4:26 wins.
  const std::vector<Case> cases = {
      {"a name declared twice, then a stage kind left out",
       "fn main() {\n  stage a : delay;\n  pool a { cap 1; }\n  stage b : ;\n}\n", "",
       "3:8: `a` is a stage at 2:9; a pool named `a` would make the one word mean two things\n"
       "3 |   pool a { cap 1; }\n"
       "  |        ^\n"
       "help: rename one of the two declarations: a pool and a stage share one name space, as `cost(a, …)` reads either"},
      {"a stage kind left out, then a name declared twice",
       "fn main() {\n  stage b : ;\n  stage a : delay;\n  pool a { cap 1; }\n}\n", "",
       "2:13: unknown stage kind Semi\n"
       "2 |   stage b : ;\n"
       "  |             ^"},
      {"a server without a workload, which only the whole program shows, then a stage kind left out",
       "fn main() {\n  server { end; }\n  stage b : ;\n}\n", "",
       "3:13: unknown stage kind Semi\n"
       "3 |   stage b : ;\n"
       "  |             ^"},
      {"`self` outside a queue's entry, then a missing operand in the same statement",
       "fn main() {\n  let x = self + ;\n}\n", "",
       "2:11: `self` is read in a queue's entry, as its member's index\n"
       "2 |   let x = self + ;\n"
       "  |           ^"},
      {"a missing operand, then `self` outside a queue's entry in the same statement",
       "fn main() {\n  let x = ( + self;\n}\n", "",
       "2:13: expected an expression, found Plus\n"
       "2 |   let x = ( + self;\n"
       "  |             ^"},
      {"a definition defined twice, then a `let` without a value",
       "def f() { 1 }\ndef f() { 2 }\nlet x = ;\nfn main() { }\n", "",
       "2:5: `f` is defined twice\n"
       "2 | def f() { 2 }\n"
       "  |     ^"},
      {"a fault of meaning inside a spliced definition, then a `let` without a value",
       "def f() { self }\nfn main() {\n  let x = f();\n  let y = ;\n}\n", "",
       "1:11: `self` is read in a queue's entry, as its member's index\n"
       "1 | def f() { self }\n"
       "  |           ^\n"
       "note: in `f`, used at 3:11"},
      {"an unknown role, then an unclosed queue",
       "fn main() {\n  queue q : nope { pool kv { cap 1; }\n}\n", "",
       "2:13: unknown role `nope`: a queue plays gateway, prefill, agg, decode, link or l2\n"
       "2 |   queue q : nope { pool kv { cap 1; }\n"
       "  |             ^"},
      {"a queue that lacks its role's entry, then a stage kind left out",
       "fn main() {\n  queue q : prefill { }\n  stage b : ;\n}\n", "",
       "2:3: queue `q` plays `prefill` and has no `prefill (…)` entry\n"
       "2 |   queue q : prefill { }\n"
       "  |   ^"},
      {"a word no queue body reads, before the queue's close would find its role's entry missing",
       "fn main() {\n  queue q : prefill { serve fifo (1); oops }\n}\n", "",
       "2:44: expected LBrace, found RBrace\n"
       "2 |   queue q : prefill { serve fifo (1); oops }\n"
       "  |                                            ^"},
      {"an engine's `tokens cap` twice, then a clause without its expression",
       "fn main() {\n  device d { kv cap 10; }\n  engine e on d {\n    tokens cap 8;\n    tokens cap 9;\n"
       "    worker { forward (); }\n  }\n}\n",
       "",
       "5:5: `tokens cap` twice: an iteration has one budget\n"
       "5 |     tokens cap 9;\n"
       "  |     ^"},
      {"an engine's missing worker, which its close finds, after a fault of syntax in its body",
       "fn main() {\n  device d { kv cap 10; }\n  engine e on d {\n    tokens cap ;\n  }\n}\n", "",
       "4:16: expected an expression, found Semi\n"
       "4 |     tokens cap ;\n"
       "  |                ^"},
      {"a hold binding read before it is bound, then a missing `;`",
       "fn main() {\n  pool p { cap 1; }\n  server {\n    hold p (1) at admission (a = b, b = 1) { }\n"
       "    set x = 1\n  }\n}\n",
       "",
       "4:30: `a` reads `b`, which is bound after it: a binding sees the ones before it\n"
       "4 |     hold p (1) at admission (a = b, b = 1) { }\n"
       "  |                              ^"},
      {"`end` inside a server's `hold`, then a missing `;`",
       "fn main() {\n  pool p { cap 1; }\n  server {\n    hold p (1) { end; }\n    set x = 1\n  }\n}\n", "",
       "4:18: `end` inside a `hold` in a server: the request would end while it holds what it was admitted with, before the hold releases it and caches; refuse it before the hold\n"
       "4 |     hold p (1) { end; }\n"
       "  |                  ^"},
      {"a missing `;`, then `end` inside a server's `hold`",
       "fn main() {\n  pool p { cap 1; }\n  server {\n    set x = 1\n    hold p (1) { end; }\n  }\n}\n", "",
       "5:5: expected Semi, found `hold`\n"
       "5 |     hold p (1) { end; }\n"
       "  |     ^"},
      {"`end` inside a server's `fork`, then a missing `;`",
       "fn main() {\n  server {\n    fork { end; }\n    set x = 1\n  }\n}\n", "",
       "3:12: `end` inside a `fork` in a server: a leg runs beside the request and cannot end the session it is a leg of\n"
       "3 |     fork { end; }\n"
       "  |            ^"},
      {"`end` in a queue's entry, then a missing `;`",
       "fn main() {\n  queue q : gateway {\n    route () { end; set x = 1 }\n  }\n}\n", "",
       "3:16: `end` in a queue's entry: an entry is what a station does with a request; the `server` refuses a request, with `end;` there\n"
       "3 |     route () { end; set x = 1 }\n"
       "  |                ^"},
      {"`turn` in the server, then a missing `;`",
       "fn main() {\n  server {\n    turn;\n    set x = 1\n  }\n}\n", "",
       "3:5: `turn` is the session's: the next turn is the workload's decision, not the server's\n"
       "3 |     turn;\n"
       "  |     ^"},
      {"a batch value read in `tokens cap`, then a missing `;`",
       "fn main() {\n  device d { kv cap 10; }\n  engine e on d {\n    tokens cap batch.tokens;\n"
       "    worker { forward (1) }\n  }\n}\n",
       "",
       "4:16: `tokens cap` is read before the batch is formed, so it reads no `batch.…`: `batch.tokens` is read in `worker`, and as the batch so far in a schedule's `if`, `while` and `set`\n"
       "4 |     tokens cap batch.tokens;\n"
       "  |                ^"},
      {"a missing `;`, then a batch value read in `tokens cap`",
       "fn main() {\n  device d { kv cap 10; }\n  engine e on d {\n    worker { forward (1) }\n"
       "    tokens cap batch.tokens;\n  }\n}\n",
       "",
       "4:26: expected Semi, found RBrace\n"
       "4 |     worker { forward (1) }\n"
       "  |                          ^"},
      {"an engine value read outside an engine, then a missing `;`",
       "fn main() {\n  let x = running.count;\n  let y = 1\n}\n", "",
       "2:11: `running.…` is a value of an engine, read in its `tokens cap`, `worker` and `scheduler`\n"
       "2 |   let x = running.count;\n"
       "  |           ^"},
      {"a missing `;`, then an engine value read outside an engine",
       "fn main() {\n  let y = 1\n  let x = running.count;\n}\n", "",
       "3:3: expected Semi, found `let`\n"
       "3 |   let x = running.count;\n"
       "  |   ^"},
      {"a member no engine list has, then a missing `;`",
       kEngine + "    tokens cap waiting.foo;\n    worker { forward (1); }\n  }\n  let y = 1\n}\n", "",
       "4:24: `waiting.foo`: `waiting` has `count`, `admitted`\n"
       "4 |     tokens cap waiting.foo;\n"
       "  |                        ^"},
      {"a missing `;`, then a member no engine list has",
       kEngine + "    tokens cap 8\n    worker { forward (waiting.foo); }\n  }\n}\n", "",
       "5:5: expected Semi, found `worker`\n"
       "5 |     worker { forward (waiting.foo); }\n"
       "  |     ^"},
      {"an engine value's older name in the worker, then a missing `;`",
       kEngine + "    tokens cap 8;\n    worker { forward (decoders); }\n  }\n  let y = 1\n}\n", "",
       "5:23: in an engine, `decoders` is `batch.decoding` here: one value, one name\n"
       "5 |     worker { forward (decoders); }\n"
       "  |                       ^"},
      {"a missing `;`, then an engine value's older name in the worker",
       kEngine + "    tokens cap 8\n    worker { forward (decoders); }\n  }\n}\n", "",
       "5:5: expected Semi, found `worker`\n"
       "5 |     worker { forward (decoders); }\n"
       "  |     ^"},
      {"an engine value's older name in a clause that reads no such value, then a missing `;`",
       kEngine + "    tokens cap ntok;\n    worker { forward (1); }\n  }\n  let y = 1\n}\n", "",
       "4:16: `ntok` is `batch.tokens`, and `tokens cap` is read before the batch is formed, so it reads no `batch.…`: `batch.tokens` is read in `worker`, and as the batch so far in a schedule's `if`, `while` and `set`\n"
       "4 |     tokens cap ntok;\n"
       "  |                ^"},
      {"a missing `;`, then an engine value's older name in a clause that reads no such value",
       kEngine + "    tokens cap 8\n    worker { forward (1); }\n    scheduler { admit waiting taking kv (ntok); }\n  }\n}\n", "",
       "5:5: expected Semi, found `worker`\n"
       "5 |     worker { forward (1); }\n"
       "  |     ^"},
      {"a request to an engine in a queue's entry, then a missing `;`",
       kEngine + "    tokens cap 8;\n    scheduler { advance running; }\n    worker { forward (1); }\n  }\n"
       "  queue q : gateway {\n"
       "    route () { e (1, 2); set x = 1 }\n  }\n}\n", "",
       "9:16: `e (…)` is a request to engine `e`, which a `server` makes\n"
       "9 |     route () { e (1, 2); set x = 1 }\n"
       "  |                ^"},
      {"a missing `;`, then a request to an engine in a queue's entry",
       kEngine + "    tokens cap 8;\n    scheduler { advance running; }\n    worker { forward (1); }\n  }\n"
       "  queue q : gateway {\n"
       "    route () { set x = 1 e (1, 2); }\n  }\n}\n", "",
       "9:26: expected Semi, found `e`\n"
       "9 |     route () { set x = 1 e (1, 2); }\n"
       "  |                          ^"},
      {"a request to a queue's engine outside its entries, then a missing `;`",
       kQueueEngine + "  server (n) {\n    q (n, 1);\n    set x = 1\n  }\n}\n", "",
       "12:5: `q (…)` is a request to queue `q`'s engine, which its entries make: call one of them (`q.VERB (…);`)\n"
       "12 |     q (n, 1);\n"
       "   |     ^"},
      {"a missing `;`, then a request to a queue's engine outside its entries",
       kQueueEngine + "  server (n) {\n    set x = 1\n    q (n, 1);\n  }\n}\n", "",
       "13:5: expected Semi, found `q`\n"
       "13 |     q (n, 1);\n"
       "   |     ^"},
      {"an engine declared twice, then a missing `;`",
       kEngine + kEngineBody + "  engine e on d {\n    tokens cap 8\n  }\n}\n", "",
       "8:10: `e` is declared twice\n"
       "8 |   engine e on d {\n"
       "  |          ^"},
      {"a missing `;`, then an engine declared twice",
       kEngine + "    tokens cap 8\n  }\n  engine e on d {\n" + kEngineBody + "}\n", "",
       "5:3: expected Semi, found RBrace\n"
       "5 |   }\n"
       "  |   ^"},
      {"an engine on a device not declared, then a missing `;`",
       "fn main() {\n  engine e on d {\n" + kEngineBody + "  let z = 1\n}\n", "",
       "2:15: no device `d`: declare `device d { … }` before the engine\n"
       "2 |   engine e on d {\n"
       "  |               ^"},
      {"a missing `;`, then an engine on a device not declared",
       "fn main() {\n  let z = 1\n  engine e on d {\n" + kEngineBody + "}\n", "",
       "3:3: expected Semi, found `engine`\n"
       "3 |   engine e on d {\n"
       "  |   ^"},
      {"an engine on a family of devices, then a missing `;`",
       "fn main() {\n  device d[2] { kv cap 10; }\n  engine e on d {\n" + kEngineBody + "  let z = 1\n}\n", "",
       "3:10: an engine is one per device, and `d` is a family of 2: engines on a family of devices are a queue family, `queue e[2] : ROLE { device …; engine on DEVICE { … } … }` (#539)\n"
       "3 |   engine e on d {\n"
       "  |          ^"},
      {"a missing `;`, then an engine on a family of devices",
       "fn main() {\n  device d[2] { kv cap 10 }\n  engine e on d {\n" + kEngineBody + "}\n", "",
       "2:27: expected Semi, found RBrace\n"
       "2 |   device d[2] { kv cap 10 }\n"
       "  |                           ^"},
      {"a family of engines, then a missing `;`",
       "fn main() {\n  device d { kv cap 10; }\n  engine e[2] on d {\n" + kEngineBody + "  let z = 1\n}\n", "",
       "3:10: engine family `e[2]`: a family of engines is a queue family, `queue e[2] : ROLE { device …; engine on DEVICE { … } … }`, whose entries the server calls as `e[j].VERB (…);` (#539)\n"
       "3 |   engine e[2] on d {\n"
       "  |          ^"},
      {"a missing `;`, then a family of engines",
       "fn main() {\n  device d { kv cap 10 }\n  engine e[2] on d {\n" + kEngineBody + "}\n", "",
       "2:24: expected Semi, found RBrace\n"
       "2 |   device d { kv cap 10 }\n"
       "  |                        ^"},
      {"a device declared twice, then a missing `;`",
       "fn main() {\n  device d { kv cap 10; }\n  device d { kv cap 10 }\n}\n", "",
       "3:10: `d` is declared twice\n"
       "3 |   device d { kv cap 10 }\n"
       "  |          ^"},
      {"a missing `;`, then a device declared twice",
       "fn main() {\n  device d { kv cap 10 }\n  device d { kv cap 10; }\n}\n", "",
       "2:24: expected Semi, found RBrace\n"
       "2 |   device d { kv cap 10 }\n"
       "  |                        ^"},
      {"a device's resource named twice, then a missing `;`",
       "fn main() {\n  device d { kv cap 10; kv cap 2 }\n}\n", "",
       "2:25: `kv` is a resource of `d` twice\n"
       "2 |   device d { kv cap 10; kv cap 2 }\n"
       "  |                         ^"},
      {"a missing `;`, then a device's resource named twice",
       "fn main() {\n  device d { kv cap 10 kv cap 2; }\n}\n", "",
       "2:24: expected Semi, found `kv`\n"
       "2 |   device d { kv cap 10 kv cap 2; }\n"
       "  |                        ^"},
      {"a missing `;` in a pool's body, then the pool placed a second time on its device, which is placed once its body is read",
       "fn main() {\n  device d { kv cap 10; }\n  pool kv on d { }\n  pool kv on d { block 2 }\n}\n", "",
       "4:26: expected Semi, found RBrace\n"
       "4 |   pool kv on d { block 2 }\n"
       "  |                          ^"},
      {"a pool placed twice on one device, then a missing `;`",
       "fn main() {\n  device d { kv cap 10; }\n  pool kv on d { block 2; }\n  pool kv on d { }\n  let z = 1\n}\n", "",
       "4:14: `kv` of `d` is declared as a pool twice\n"
       "4 |   pool kv on d { }\n"
       "  |              ^"},
      {"a missing `;`, then a pool placed twice on one device",
       "fn main() {\n  device d { kv cap 10; }\n  pool kv on d { block 2 }\n  pool kv on d { }\n}\n", "",
       "3:26: expected Semi, found RBrace\n"
       "3 |   pool kv on d { block 2 }\n"
       "  |                          ^"},
      {"a pool on an owner not declared, then a missing `;`",
       "fn main() {\n  pool kv on d { block 2 }\n}\n", "",
       "2:14: no device or engine `d`: a pool is on one declared before it\n"
       "2 |   pool kv on d { block 2 }\n"
       "  |              ^\n"
       "help: declare the device or the engine above the pool"},
      {"a missing `;`, then a pool on an owner not declared",
       "fn main() {\n  let z = 1\n  pool kv on d { }\n}\n", "",
       "3:3: expected Semi, found `pool`\n"
       "3 |   pool kv on d { }\n"
       "  |   ^"},
      {"a pool admitted by an engine on another device, then a missing `;`",
       kEngine + kEngineBody + "  device t { kv cap 10; }\n  pool kv on e.t { block 2 }\n}\n", "",
       "9:14: `e` runs on `d`, not `t`: `on ENGINE.DEVICE` is the device the engine runs on\n"
       "9 |   pool kv on e.t { block 2 }\n"
       "  |              ^"},
      {"a missing `;`, then a pool admitted by an engine on another device",
       kEngine + kEngineBody + "  device t { kv cap 10 }\n  pool kv on e.t { }\n}\n", "",
       "8:24: expected Semi, found RBrace\n"
       "8 |   device t { kv cap 10 }\n"
       "  |                        ^"},
      {"a pool on a device's time resource, then a missing `;`",
       "fn main() {\n  device d { t (x) = x; }\n  pool t on d { block 2 }\n}\n", "",
       "3:8: `t` is a time resource of `d`, not a capacity: no pool holds it\n"
       "3 |   pool t on d { block 2 }\n"
       "  |        ^"},
      {"a time resource its `;` does not close, then a pool on it",
       "fn main() {\n  device d { t (x) = x }\n  pool t on d { }\n}\n", "",
       "2:24: unmatched RBrace\n"
       "2 |   device d { t (x) = x }\n"
       "  |                        ^"},
      {"a server parameter named twice, then a missing `;`",
       "fn main() {\n  stage cpu : delay;\n  server (n, n) { run cpu (n); }\n  let z = 1\n}\n", "",
       "3:14: duplicate parameter `n`\n"
       "3 |   server (n, n) { run cpu (n); }\n"
       "  |              ^"},
      {"a missing `;`, then a server parameter named twice",
       "fn main() {\n  stage cpu : delay\n  server (n, n) { run cpu (n); }\n}\n", "",
       "3:3: expected Semi, found `server`\n"
       "3 |   server (n, n) { run cpu (n); }\n"
       "  |   ^"},
      {"a reply named like a server parameter, then a missing `;`",
       "fn main() {\n  stage cpu : delay;\n  server (n) reply (n) { run cpu (n); }\n  let z = 1\n}\n", "",
       "3:21: `n` is named twice in the server's signature\n"
       "3 |   server (n) reply (n) { run cpu (n); }\n"
       "  |                     ^"},
      {"a missing `;`, then a reply named like a server parameter",
       "fn main() {\n  stage cpu : delay\n  server (n) reply (n) { run cpu (n); }\n}\n", "",
       "3:3: expected Semi, found `server`\n"
       "3 |   server (n) reply (n) { run cpu (n); }\n"
       "  |   ^"},
      {"a copy relation without `use \"std/kvt\";`, then a missing `;`",
       "fn main() {\n  kvt.nixl_pull (a, b, latency = 1)\n}\n", "",
       "2:3: `kvt.nixl_pull` needs `use \"std/kvt\";`\n"
       "2 |   kvt.nixl_pull (a, b, latency = 1)\n"
       "  |   ^"},
      {"a missing `;`, then a copy relation without `use \"std/kvt\";`",
       "fn main() {\n  let z = 1\n  kvt.nixl_pull (a, b, latency = 1);\n}\n", "",
       "3:3: expected Semi, found `kvt`\n"
       "3 |   kvt.nixl_pull (a, b, latency = 1);\n"
       "  |   ^"},
      {"a copy relation's key given twice, then a missing `;`",
       "use \"std/kvt\";\nfn main() {\n  kvt.nixl_pull (a, b, latency = 1, latency = 2)\n}\n", "",
       "3:37: `kvt.nixl_pull` takes `latency` once\n"
       "3 |   kvt.nixl_pull (a, b, latency = 1, latency = 2)\n"
       "  |                                     ^"},
      {"a missing `;`, then a copy relation's key given twice",
       "use \"std/kvt\";\nfn main() {\n  let z = 1\n  kvt.nixl_pull (a, b, latency = 1, latency = 2);\n}\n", "",
       "4:3: expected Semi, found `kvt`\n"
       "4 |   kvt.nixl_pull (a, b, latency = 1, latency = 2);\n"
       "  |   ^"},
      {"a missing `;` after a copy relation with no `share`, which is refused once the relation is read",
       "use \"std/kvt\";\nfn main() {\n  kvt.nixl_pull (a, b, latency = 1)\n}\n", "",
       "4:1: expected Semi, found RBrace\n"
       "4 | }\n"
       "  | ^"},
      {"a copy relation with no `share`, then a missing `;`",
       "use \"std/kvt\";\nfn main() {\n  kvt.nixl_pull (a, b, latency = 1);\n  let z = 1\n}\n", "",
       "3:3: `kvt.nixl_pull (a, b)`: concurrent copies divide the NICs by the policy the relation names; write `share = share.maxmin` or `share = share.bottleneck` (`use \"std/share\";`)\n"
       "3 |   kvt.nixl_pull (a, b, latency = 1);\n"
       "  |   ^"},
      {"a device's time resource read outside a worker, then a missing `;`",
       "fn main() {\n  device d { kv cap 10; t (x) = x * 2; }\n  let y = t(1);\n  let z = 1\n}\n", "",
       "3:11: `t` is a device's time resource, read in an engine's `worker`\n"
       "3 |   let y = t(1);\n"
       "  |           ^"},
      {"a missing `;`, then a device's time resource read outside a worker",
       "fn main() {\n  device d { kv cap 10; t (x) = x * 2; }\n  let z = 1\n  let y = t(1);\n}\n", "",
       "4:3: expected Semi, found `let`\n"
       "4 |   let y = t(1);\n"
       "  |   ^"},
      {"a cost that draws its resource's member, then a missing `;`",
       "fn main() {\n  let y = cost(p[~uniform(0, 3)], 1);\n  let z = 1\n}\n", "",
       "2:11: a cost names a resource family; its type annotation cannot draw a member index\n"
       "2 |   let y = cost(p[~uniform(0, 3)], 1);\n"
       "  |           ^"},
      {"a missing `;`, then a cost that draws its resource's member",
       "fn main() {\n  let z = 1\n  let y = cost(p[~uniform(0, 3)], 1);\n}\n", "",
       "3:3: expected Semi, found `let`\n"
       "3 |   let y = cost(p[~uniform(0, 3)], 1);\n"
       "  |   ^"},
      {"a device's time resource given too many arguments in a worker, then a missing `;`",
       "fn main() {\n  device d { kv cap 10; t (x) = x * 2; }\n  engine e on d {\n    tokens cap 8;\n"
       "    worker { forward (t(1, 2)); }\n  }\n  let y = 1\n}\n", "",
       "5:23: `t` takes 1 argument(s), got 2\n"
       "5 |     worker { forward (t(1, 2)); }\n"
       "  |                       ^"},
      {"a missing `;`, then a device's time resource given too many arguments in a worker",
       "fn main() {\n  device d { kv cap 10; t (x) = x * 2; }\n  engine e on d {\n    tokens cap 8\n"
       "    worker { forward (t(1, 2)); }\n  }\n}\n", "",
       "5:5: expected Semi, found `worker`\n"
       "5 |     worker { forward (t(1, 2)); }\n"
       "  |     ^"},
      {"a device's time resource read after the worker that spliced it, then a missing `;`",
       "fn main() {\n  device d { kv cap 10; t (x) = x * 2; }\n  engine e on d {\n    tokens cap 8;\n"
       "    scheduler { advance running; }\n    worker { forward (t(1)); }\n  }\n  let y = t(1);\n  let z = 1\n}\n", "",
       "8:11: `t` is a device's time resource, read in an engine's `worker`\n"
       "8 |   let y = t(1);\n"
       "  |           ^"},
      {"a second `fn main`, then a missing `;`",
       "fn main() {\n}\nfn main() {\n  let y = 1\n}\n", "",
       "3:4: a program has exactly one `fn main()`; nested or duplicate entry points are not allowed\n"
       "3 | fn main() {\n"
       "  |    ^"},
      {"a missing `;`, then a second `fn main`",
       "fn main() {\n  let y = 1\n}\nfn main() {\n}\n", "",
       "3:1: expected Semi, found RBrace\n"
       "3 | }\n"
       "  | ^"},
      {"a `let` after `fn main`, then a `let` without a value",
       "fn main() {\n}\nlet x = 1;\nlet y = ;\n", "",
       "3:1: declarations belong before `fn main()`; its local names are not visible after it\n"
       "3 | let x = 1;\n"
       "  | ^"},
      {"a `let` without a value, then a `let` after `fn main`",
       "fn main() {\n  let y = ;\n}\nlet x = 1;\n", "",
       "2:11: expected an expression, found Semi\n"
       "2 |   let y = ;\n"
       "  |           ^"},
      {"a program argument read twice, then a missing `;`",
       "use \"std/args\";\nfn main() {\n  let a = args.number(\"n\", 1);\n  let b = args.number(\"n\", 2);\n"
       "  let c = 1\n}\n", "",
       "4:26: argument `n` is declared twice; read it once and reuse its binding\n"
       "4 |   let b = args.number(\"n\", 2);\n"
       "  |                          ^"},
      {"a missing `;`, then a program argument read twice",
       "use \"std/args\";\nfn main() {\n  let a = args.number(\"n\", 1);\n  let c = 1\n"
       "  let b = args.number(\"n\", 2);\n}\n", "",
       "5:3: expected Semi, found `let`\n"
       "5 |   let b = args.number(\"n\", 2);\n"
       "  |   ^"},
      {"a workload in a deployment read alone, then a missing `;`",
       "fn main() {\n  workload { send (n: 1); }\n  let y = 1\n}\n", "",
       "2:3: error[E-workload-in-deployment]: a workload is a file of its own, given when the program runs: "
       "`--workload W.kl` (pykelv: `workload=`)\n"
       "2 |   workload { send (n: 1); }\n"
       "  |   ^\n"
       "help: move `workload { … }`, with the `let`s, `def`s, stages and pools only it reads, to a file of its own"},
      {"a missing `;`, then a workload in a deployment read alone",
       "fn main() {\n  let y = ;\n  workload { send (n: 1); }\n}\n", "",
       "2:11: expected an expression, found Semi\n"
       "2 |   let y = ;\n"
       "  |           ^"},
  };
  // The expectation does not stop the loop, so one reworded message leaves the later rows checked.
  // The workload of these rows is empty, so they go down the branch of `first_fault` that compiles
  // the deployment alone, and no message has a file name in front.
  for (const Case& c : cases) EXPECT_EQ(first_fault(c), c.first) << c.name;
}

// Here the deployment is sound, so the faults lie in the workload file and rows are counted from
// that file's own first line. The server of `kServer` takes one parameter `n`; that is what makes
// `send (n: 1)` fit it and `send (m: 1)` a fault of meaning.
TEST(FirstFault, Workload) {
  // What the workload shows by itself is refused as it is read: `send (n: 1, n: 2)` stops at the
  // second `n`, 2:15. What needs the server is held back: `send (m: 1)` on row 2 would not fit its
  // parameters, yet the `;` left out on row 3 is reported, at the `}` that opens row 4. The two
  // rows about a pool on a device bring a deployment of their own, so that the device `d` they
  // name does exist.
  const std::vector<Case> cases = {
      {"a pool named like the file's stage, then an arrival without its rate", kServer,
       "stage s : delay;\npool s { cap 1; }\nworkload { arrive poisson; send (n: 1); }\n", 
       "work.kl: 2:6: `s` is a stage at 1:7; a pool named `s` would make the one word mean two things\n"
       "2 | pool s { cap 1; }\n"
       "  |      ^\n"
       "help: rename one of the two declarations: a pool and a stage share one name space, as `cost(s, …)` reads either"},
      {"an arrival without its rate, then a pool named like the file's stage", kServer,
       "workload { arrive poisson; send (n: 1); }\nstage s : delay;\npool s { cap 1; }\n", 
       "work.kl: 1:26: expected LParen, found Semi\n"
       "1 | workload { arrive poisson; send (n: 1); }\n"
       "  |                          ^"},
      {"a second session, then a `send` without its parentheses", kServer,
       "workload {\n  session { turn; }\n  session { turn; }\n  send n;\n}\n", 
       "work.kl: 3:3: duplicate session in workload\n"
       "3 |   session { turn; }\n"
       "  |   ^"},
      {"a `send` of a parameter the server does not take, which the whole program shows, then a missing `;`",
       kServer, "workload {\n  send (m: 1);\n  arrive poisson (1)\n}\n", 
       "work.kl: 4:1: expected Semi, found RBrace\n"
       "4 | }\n"
       "  | ^"},
      {"a reply read before the session's `turn`, which the whole program shows, then a missing `;`", kServer,
       "workload {\n  session { set a = reply.x; turn; set b = 1 }\n  send (n: 1);\n}\n",
       "work.kl: 2:46: expected Semi, found RBrace\n"
       "2 |   session { set a = reply.x; turn; set b = 1 }\n"
       "  |                                              ^"},
      {"`mark` in the session, then a missing `;`", kServer,
       "workload {\n  session { mark m; turn; set b = 1 }\n  send (n: 1);\n}\n",
       "work.kl: 2:13: `mark` is a queue entry's statement: it names a moment the caller reads\n"
       "2 |   session { mark m; turn; set b = 1 }\n"
       "  |             ^"},
      {"a missing `;`, then `mark` in the session", kServer,
       "workload {\n  session { set b = 1 turn; mark m; }\n  send (n: 1);\n}\n",
       "work.kl: 2:23: expected Semi, found `turn`\n"
       "2 |   session { set b = 1 turn; mark m; }\n"
       "  |                       ^"},
      {"`self` in the session, then a missing `;`", kServer,
       "workload {\n  session { set a = self; set b = 1 }\n  send (n: 1);\n}\n",
       "work.kl: 2:21: `self` is read in a queue's entry, as its member's index\n"
       "2 |   session { set a = self; set b = 1 }\n"
       "  |                     ^"},
      {"a queue's entry called in the session, then a missing `;`", kServer,
       "workload {\n  session { q.route (1); set b = 1 }\n  send (n: 1);\n}\n",
       "work.kl: 2:13: queue entries belong in `server`; a session describes turns with `turn;`\n"
       "2 |   session { q.route (1); set b = 1 }\n"
       "  |             ^"},
      {"a workload pool on a device, then a missing `;`",
       "fn main() {\n  device d { kv cap 10; }\n  stage cpu : delay;\n  server (n) { run cpu (n); }\n}\n",
       "pool kv on d { block 2 }\nworkload { send (n: 1); }\n",
       "work.kl: 1:6: a workload file's pool is its own: `pool NAME { cap …; }`, on no device or engine, which are the deployment file's\n"
       "1 | pool kv on d { block 2 }\n"
       "  |      ^"},
      {"a missing `;`, then a workload pool on a device",
       "fn main() {\n  device d { kv cap 10; }\n  stage cpu : delay;\n  server (n) { run cpu (n); }\n}\n",
       "pool q { block 2 }\npool kv on d { }\nworkload { send (n: 1); }\n",
       "work.kl: 1:18: expected Semi, found RBrace\n"
       "1 | pool q { block 2 }\n"
       "  |                  ^"},
      {"a second workload, then a `send` without its value", kServer,
       "workload { send (n: 1); }\nworkload { send (n: ); }\n",
       "work.kl: 2:1: error[E-one-workload]: duplicate workload\n"
       "2 | workload { send (n: ); }\n"
       "  | ^\n"
       "help: a workload file has one `workload { … }`: its arrivals and sessions, one client"},
      {"a `send` without its value, then a second workload", kServer,
       "workload { send (n: ); }\nworkload { send (n: 1); }\n",
       "work.kl: 1:21: expected an expression, found RParen\n"
       "1 | workload { send (n: ); }\n"
       "  |                     ^"},
      {"a `send` that names a parameter twice, then a missing `;`", kServer,
       "workload {\n  send (n: 1, n: 2);\n  arrive poisson (1)\n}\n",
       "work.kl: 2:15: `send` names `n` twice\n"
       "2 |   send (n: 1, n: 2);\n"
       "  |               ^"},
      {"a missing `;`, then a `send` that names a parameter twice", kServer,
       "workload {\n  arrive poisson (1)\n  send (n: 1, n: 2);\n}\n",
       "work.kl: 3:3: expected Semi, found `send`\n"
       "3 |   send (n: 1, n: 2);\n"
       "  |   ^"},
  };
  // A row whose workload were emptied by mistake would compile the deployment alone and come back
  // as some other text, so it could not pass unnoticed. The prefix `work.kl: ` in the expected
  // text is part of the check: it shows that the fault was placed in the right file.
  for (const Case& c : cases) EXPECT_EQ(first_fault(c), c.first) << c.name;
}

// Covers what a queue's entry declares, the statements that name a stage or pools, and the `def`
// lines of either file. The rows mix deployments compiled alone with pairs, so look at the third
// string of a row before reading its positions.
TEST(FirstFault, EntriesRolesAndDefinitions) {
  // An entry's head is checked before its body. A second `decode` is refused at 5:5, and two
  // parameters where the role takes one at 4:5, though the body after each holds `= ;`. That an
  // entry sets its own parameter is known only at the entry's end: `set n = 1;` followed by `set b
  // = ;` reports 4:37, and without the second `set` the message stands at the entry's name, 4:5.
  const std::vector<Case> cases = {
      {"an entry's parameter twice, then a missing `;`",
       "fn main() {\n  queue q : decode {\n    serve delay;\n    decode (n, n) { }\n  }\n  let y = 1\n}\n", "",
       "4:17: parameter `n` twice\n"
       "4 |     decode (n, n) { }\n"
       "  |                 ^"},
      {"a missing `;`, then an entry's parameter twice",
       "fn main() {\n  let y = 1\n  queue q : decode {\n    serve delay;\n    decode (n, n) { }\n  }\n}\n", "",
       "3:3: expected Semi, found `queue`\n"
       "3 |   queue q : decode {\n"
       "  |   ^"},
      {"a queue's entry twice, then a fault of syntax in the second's body",
       "fn main() {\n  queue q : decode {\n    serve delay;\n    decode (n) { }\n    decode (m) { set a = ; }\n  }\n}\n",
       "",
       "5:5: queue `q` has `decode` twice\n"
       "5 |     decode (m) { set a = ; }\n"
       "  |     ^"},
      {"a fault of syntax in an entry's body, then the queue's entry twice",
       "fn main() {\n  queue q : decode {\n    serve delay;\n    decode (n) { set a = ; }\n    decode (m) { }\n  }\n}\n",
       "",
       "4:26: expected an expression, found Semi\n"
       "4 |     decode (n) { set a = ; }\n"
       "  |                          ^"},
      {"an entry with more parameters than its role's, then a fault of syntax in its body",
       "fn main() {\n  queue q : decode {\n    serve delay;\n    decode (a, b) { set x = ; }\n  }\n}\n", "",
       "4:5: `q.decode` takes 1 parameter(s), as the role says (`decode (…)`); it declares 2\n"
       "4 |     decode (a, b) { set x = ; }\n"
       "  |     ^"},
      {"a missing `;`, then an entry with more parameters than its role's",
       "fn main() {\n  let y = 1\n  queue q : decode {\n    serve delay;\n    decode (a, b) { }\n  }\n}\n", "",
       "3:3: expected Semi, found `queue`\n"
       "3 |   queue q : decode {\n"
       "  |   ^"},
      {"an entry that sets its parameter, then a missing `;`",
       "fn main() {\n  queue q : decode {\n    serve delay;\n    decode (n) { set n = 1; }\n  }\n  let y = 1\n}\n",
       "",
       "4:5: `q.decode` sets its parameter `n`\n"
       "4 |     decode (n) { set n = 1; }\n"
       "  |     ^"},
      {"an entry that sets its parameter, which its end finds, after a fault of syntax in its body",
       "fn main() {\n  queue q : decode {\n    serve delay;\n    decode (n) { set n = 1; set b = ; }\n  }\n}\n",
       "",
       "4:37: expected an expression, found Semi\n"
       "4 |     decode (n) { set n = 1; set b = ; }\n"
       "  |                                     ^"},
      {"an entry `from` a queue not declared, then a fault of syntax in its body",
       "fn main() {\n  queue q : decode {\n    serve delay;\n    decode (n) from r { set a = ; }\n  }\n}\n", "",
       "4:21: error[E-copy-no-queue]: `q.decode (…) from r`: no queue `r` is declared above; `from` names the queue whose entry leased the KV\n"
       "4 |     decode (n) from r { set a = ; }\n"
       "  |                     ^"},
      {"a `transfer` on a stage not declared above, then a missing `;`",
       "fn main() {\n  stage link : delay;\n  server (n) {\n    transfer on lnk (4) from A to B (1);\n"
       "    set b = 1\n  }\n}\n",
       "",
       "4:17: `transfer on lnk`: no stage `lnk` is declared above\n"
       "4 |     transfer on lnk (4) from A to B (1);\n"
       "  |                 ^\n"
       "help: did you mean stage `link`?"},
      {"a missing `;`, then a `transfer` on a stage not declared above",
       "fn main() {\n  stage link : delay;\n  server (n) {\n    set b = 1\n"
       "    transfer on lnk (4) from A to B (1);\n  }\n}\n",
       "",
       "5:5: expected Semi, found `transfer`\n"
       "5 |     transfer on lnk (4) from A to B (1);\n"
       "  |     ^"},
      {"a `tool` that no stage plays, then a missing `;`",
       "fn main() {\n  stage cpu : delay;\n  server (n) {\n    tool (1);\n    set b = 1\n  }\n}\n", "",
       "4:5: no stage declared above plays `tool`: name a stage `tool`, or write `tool on STAGE (...)`\n"
       "4 |     tool (1);\n"
       "  |     ^"},
      {"a `transfer` without its pools, then a missing `;`",
       "fn main() {\n  stage link : delay;\n  server (n) {\n    transfer (4);\n    set b = 1\n  }\n}\n", "",
       "4:5: `transfer` without `from P to Q (n)`: a KV transfer leaves the lease (or hold) on P and enters the hold on Q\n"
       "4 |     transfer (4);\n"
       "  |     ^\n"
       "help: write `transfer (w) from P to Q (n);`, or `run link (cost(link, w));` for a link that only takes time"},
      {"a `let` without a value, then a definition defined twice",
       "let x = ;\ndef f() { 1 }\ndef f() { 2 }\nfn main() { }\n", "",
       "1:9: expected an expression, found Semi\n"
       "1 | let x = ;\n"
       "  |         ^"},
      {"a definition's parameter twice, then a `let` without a value",
       "def f(a, a) { a }\nlet x = ;\nfn main() { }\n", "",
       "1:10: `a` is a parameter twice\n"
       "1 | def f(a, a) { a }\n"
       "  |          ^"},
      {"a `let` without a value, then a definition's parameter twice",
       "let x = ;\ndef f(a, a) { a }\nfn main() { }\n", "",
       "1:9: expected an expression, found Semi\n"
       "1 | let x = ;\n"
       "  |         ^"},
      {"a definition used with too many arguments, then a missing `;`",
       "def f(a) { a }\nfn main() {\n  let x = f(1, 2);\n  let y = 1\n}\n", "",
       "3:11: `f` takes 1 argument(s), got 2\n"
       "3 |   let x = f(1, 2);\n"
       "  |           ^"},
      {"a missing `;`, then a definition used with too many arguments",
       "def f(a) { a }\nfn main() {\n  let y = 1\n  let x = f(1, 2);\n}\n", "",
       "4:3: expected Semi, found `let`\n"
       "4 |   let x = f(1, 2);\n"
       "  |   ^"},
      {"a workload's definition defined twice, then a `send` without its value", kServer,
       "def f() { 1 }\ndef f() { 2 }\nworkload { send (n: ); }\n",
       "work.kl: 2:5: `f` is defined twice\n"
       "2 | def f() { 2 }\n"
       "  |     ^"},
      {"a workload's definition with a parameter twice, then a `send` without its value", kServer,
       "def f(a, a) { a }\nworkload { send (n: ); }\n",
       "work.kl: 1:10: `a` is a parameter twice\n"
       "1 | def f(a, a) { a }\n"
       "  |          ^"},
      {"a `send` without its value, then a definition used with too many arguments", kServer,
       "def f(a) { a }\nworkload { send (n: ); turn { set x = f(1, 2); } }\n",
       "work.kl: 2:21: expected an expression, found RParen\n"
       "2 | workload { send (n: ); turn { set x = f(1, 2); } }\n"
       "  |                     ^"},
      {"a `tool` in the session before any stage plays it, which the whole program shows, then a missing `;`",
       kServer, "workload {\n  session { tool (1); set b = 1 }\n  send (n: 1);\n}\n",
       "work.kl: 2:33: expected Semi, found RBrace\n"
       "2 |   session { tool (1); set b = 1 }\n"
       "  |                                 ^"},
  };
  // The same statement can be checked at different times in the two files. `tool (1);` in a server
  // is compared with the stages above it at once and refused at 4:5, while in a session it waits
  // for the whole program, so the `;` left out after it is reported first, at 2:33 of the
  // workload.
  for (const Case& c : cases) EXPECT_EQ(first_fault(c), c.first) << c.name;
}

// A definition, read whole when its `}` is read, and a use of one, checked
// before its tokens are spliced: each fault of meaning against a fault of
// syntax, in either order; a fault of syntax inside a body is read only where
// the body is used, after the definition's own faults.
TEST(FirstFault, DefinitionsAndTheirUses) {
  // The body of a definition is examined as a run of words at its `}`, without being parsed as an
  // expression. So `def f(a) { f(a) + }` is refused for using itself, at the name 1:5, and the
  // lacking operand goes unreported. A use of a later definition shows only when that one arrives,
  // hence 2:5 at `g`. The checks of a statement's use come before its `;`: `s(x + 1)` without one
  // still reports the argument, at 5:5.
  const std::vector<Case> cases = {
      {"a definition that uses one defined after it, then a `let` without a value",
       "def f() { g() }\ndef g() { 1 }\nlet x = ;\nfn main() { }\n", "",
       "2:5: `f` uses `g`, which is defined after it: a definition uses the ones before it\n"
       "2 | def g() { 1 }\n"
       "  |     ^"},
      {"a `let` without a value, then a definition that uses one defined after it",
       "let x = ;\ndef f() { g() }\ndef g() { 1 }\nfn main() { }\n", "",
       "1:9: expected an expression, found Semi\n"
       "1 | let x = ;\n"
       "  |         ^"},
      {"a definition that uses itself, with a fault of syntax in its body",
       "def f(a) { f(a) + }\nfn main() { let x = f(1); }\n", "",
       "1:5: `f` uses itself\n"
       "1 | def f(a) { f(a) + }\n"
       "  |     ^"},
      {"a `let` without a value, then a definition that uses itself",
       "let x = ;\ndef f(a) { f(a) + 1 }\nfn main() { }\n", "",
       "1:9: expected an expression, found Semi\n"
       "1 | let x = ;\n"
       "  |         ^"},
      {"a definition whose body sets its parameter, with a fault of syntax in the `set`",
       "def f(a) { set a = ; }\nfn main() { }\n", "",
       "1:5: `a` is a parameter, and the body names with it what it assigns or binds\n"
       "1 | def f(a) { set a = ; }\n"
       "  |     ^"},
      {"a definition whose body binds its parameter in an aggregate, then a `let` without a value",
       "def f(i) { sum i in 3 (i) }\nlet x = ;\nfn main() { }\n", "",
       "1:5: `i` is a parameter, and the body names with it what it assigns or binds\n"
       "1 | def f(i) { sum i in 3 (i) }\n"
       "  |     ^"},
      {"a `let` without a value, then a definition whose body sets its parameter",
       "let x = ;\ndef f(a) { set a = 1; }\nfn main() { }\n", "",
       "1:9: expected an expression, found Semi\n"
       "1 | let x = ;\n"
       "  |         ^"},
      {"an expression definition written with `=`, then a `let` without a value",
       "def f() = 1;\nlet x = ;\nfn main() { }\n", "",
       "1:9: expression definitions use `def name(…) { expression }` without a semicolon\n"
       "1 | def f() = 1;\n"
       "  |         ^"},
      {"a definition of statements that ends with an expression, then a `let` without a value",
       "def f() { set a = 1; a }\nlet x = ;\nfn main() { }\n", "",
       "1:5: a definition contains either one expression without a semicolon or statements; a statement body cannot end with a result expression\n"
       "1 | def f() { set a = 1; a }\n"
       "  |     ^"},
      {"a `let` without a value, then a definition of statements that ends with an expression",
       "let x = ;\ndef f() { set a = 1; a }\nfn main() { }\n", "",
       "1:9: expected an expression, found Semi\n"
       "1 | let x = ;\n"
       "  |         ^"},
      {"a definition without an expression, then a `let` without a value",
       "def f() { }\nlet x = ;\nfn main() { }\n", "",
       "1:5: `def f` has no expression\n"
       "1 | def f() { }\n"
       "  |     ^"},
      {"a definition named by a reserved word, then a `let` without a value",
       "def sum() { 1 }\nlet x = ;\nfn main() { }\n", "",
       "1:5: error[E-reserved-word]: `sum` is a word of the language\n"
       "1 | def sum() { 1 }\n"
       "  |     ^"},
      {"a workload's definition named like a device's time resource, then a `send` without its value",
       "fn main() {\n  device d { t(x) = x; }\n  stage cpu : delay;\n  server (n) { run cpu (n); }\n}\n",
       "def t(x) { x }\nworkload { send (n: ); }\n",
       "work.kl: 1:5: `t` is a device's time resource: name the definition otherwise\n"
       "1 | def t(x) { x }\n"
       "  |     ^"},
      {"a use with an empty argument, then a missing `;`",
       "def f(a, b) { a + b }\nfn main() {\n  let x = f(1, );\n  let y = 1\n}\n", "",
       "3:11: `f`: the argument for `b` is empty\n"
       "3 |   let x = f(1, );\n"
       "  |           ^"},
      {"a use whose drawing argument the body reads twice, then a missing `;`",
       "def f(a) { a + a }\nfn main() {\n  let x = f(~uniform(0, 1));\n  let y = 1\n}\n", "",
       "3:11: the argument for `a` draws, and `f` reads `a` 2 times: it would draw 2 times\n"
       "3 |   let x = f(~uniform(0, 1));\n"
       "  |           ^\n"
       "help: `set` the draw first and pass the name"},
      {"a missing `;`, then a use whose drawing argument the body reads twice",
       "def f(a) { a + a }\nfn main() {\n  let y = 1\n  let x = f(~uniform(0, 1));\n}\n", "",
       "4:3: expected Semi, found `let`\n"
       "4 |   let x = f(~uniform(0, 1));\n"
       "  |   ^"},
      {"a statement use whose argument reads what the body assigns, then a missing `;`",
       "def s(p) { set x = p; }\nfn main() {\n  stage cpu : delay;\n  server (n) {\n    s(x + 1);\n"
       "    set b = 1\n  }\n}\n",
       "",
       "5:5: the argument for `p` reads `x`, which `s` assigns: it would read the body's `x`, not this one\n"
       "5 |     s(x + 1);\n"
       "  |     ^\n"
       "help: `set` the value under another name first and pass that; a key over a `choose` of the body is written where the `choose` is"},
      {"a statement use whose argument reads state, then a missing `;`",
       "def s(p) { set x = p; }\nfn main() {\n  stage cpu : delay;\n  server (n) {\n    s(queue(cpu));\n"
       "    set b = 1\n  }\n}\n",
       "",
       "5:5: the argument for `p` of `s` reads `queue(…)`, which changes while statements run: the body would read it where it reads the parameter, not here\n"
       "5 |     s(queue(cpu));\n"
       "  |     ^\n"
       "help: `set` the value first (`set t = queue(…);`) and pass the name"},
      {"a statement use whose argument reads what the body assigns, without its `;`",
       "def s(p) { set x = p; }\nfn main() {\n  stage cpu : delay;\n  server (n) {\n    s(x + 1)\n"
       "  }\n}\n",
       "",
       "5:5: the argument for `p` reads `x`, which `s` assigns: it would read the body's `x`, not this one\n"
       "5 |     s(x + 1)\n"
       "  |     ^\n"
       "help: `set` the value under another name first and pass that; a key over a `choose` of the body is written where the `choose` is"},
  };
  // For a drawing argument the message counts the reads in the body: `a + a` reads `a` twice, so
  // one `~uniform(0, 1)` would be drawn 2 times. Changing a definition in such a row changes the
  // number in the expected text too.
  for (const Case& c : cases) EXPECT_EQ(first_fault(c), c.first) << c.name;
  // The caller's override replaces an expression definition's body only.
  const std::string statements = "def f() { set a = 1; }\nlet x = ;\nfn main() { }\n";
  // The override names `f` and gives `2` as its new body. Since `f` holds a statement, there is no
  // expression to replace, and the override itself becomes the fault of meaning, with no fault in
  // the text of `f`.
  const std::vector<lang::DefOverride> overrides = {{"f", "2"}};
  // Called directly because `first_fault` passes an empty list of overrides. The empty list after
  // it is that of supplied program arguments.
  checker::Parsed<ast::Program> program = syntax::parse_with(statements, overrides, {});
  // A fatal check: the rendering below reads the error, which a parse that succeeded does not
  // hold, so the test has to end here in that case.
  ASSERT_FALSE(program);
  // The refusal stands at the definition's name, 1:5, and comes before the `let x = ;` on row 2.
  // An override is thus checked when its definition is read, not after the whole text.
  EXPECT_EQ(diagnostic::Sources(statements).render(program.error()),
            "1:5: the `def` override `f`: `def f` is statements; an override replaces the body of an expression definition\n"
            "1 | def f() { set a = 1; }\n"
            "  |     ^");
}

// Puts one fault in each file, or both in the workload with one of them depending on the
// deployment, to fix how the reading of the two files interleaves.
TEST(FirstFault, Pair) {
  // The deployment is read before the body of the workload, so its fault wins whether it is of
  // meaning or of syntax. The `use` lines of the workload come even earlier: a bad one is reported
  // though the deployment has `stage cpu : ;`. The library's name `lib at 3:1` looks like a
  // position and must come through unchanged, while a true position in the other file gets that
  // file's name, as in `dep.kl:2:9`.
  const std::vector<Case> cases = {
      {"a fault of meaning in the deployment, then a fault of syntax in the workload",
       "fn main() {\n  stage cpu : delay;\n  pool cpu { cap 1; }\n  server (n) { run cpu (n); }\n}\n",
       "workload { send (n: ); }\n", 
       "dep.kl: 3:8: `cpu` is a stage at 2:9; a pool named `cpu` would make the one word mean two things\n"
       "3 |   pool cpu { cap 1; }\n"
       "  |        ^\n"
       "help: rename one of the two declarations: a pool and a stage share one name space, as `cost(cpu, …)` reads either"},
      {"a fault of syntax in the deployment, then a fault of meaning in the workload",
       "fn main() {\n  stage cpu : ;\n  server (n) { run cpu (n); }\n}\n",
       "workload {\n  session { turn; }\n  session { turn; }\n  send (n: 1);\n}\n", 
       "dep.kl: 2:15: unknown stage kind Semi\n"
       "2 |   stage cpu : ;\n"
       "  |               ^"},
      {"the workload's `use` line, read before the deployment, against a fault of syntax in the deployment",
       "fn main() {\n  stage cpu : ;\n}\n", "use \"lib at 3:1\";\nworkload { send (n: 1); }\n", 
       "work.kl: 1:1: `use \"lib at 3:1\"`: `use` reads only `std/args`, `std/kvt` and `std/share`; a file imports no other, so write its definitions in it\n"
       "1 | use \"lib at 3:1\";\n"
       "  | ^"},
      {"a workload pool named like a deployment stage, then a fault of syntax in the workload", kServer,
       "pool cpu { cap 1; }\nworkload { send (n: ); }\n", 
       "work.kl: 1:6: `cpu` is a stage at dep.kl:2:9; a pool named `cpu` would make the one word mean two things\n"
       "1 | pool cpu { cap 1; }\n"
       "  |      ^\n"
       "help: rename one of the two declarations: a pool and a stage share one name space, as `cost(cpu, …)` reads either"},
  };
  // The rows differ in the file their message starts with, `dep.kl: ` for the first two and
  // `work.kl: ` for the others. That prefix is the quickest sign of which file was read first when
  // a row fails.
  for (const Case& c : cases) EXPECT_EQ(first_fault(c), c.first) << c.name;
}


// A queue, its members and a pool's clauses: each fault of meaning against a
// missing `;` written before or after it.
TEST(FirstFault, QueuesAndPools) {
  // A fault of meaning `fault` in the body of `fn main`, with a `let` left
  // without its `;` after it, and the same two the other way round.
  struct Pair {
    // Describes the fault of meaning alone, because `expect_both_orders` adds the missing `;`
    // before or after it in the label it prints.
    std::string name;
    // Whole lines, each with its line break, pasted between other lines as they are. The first
    // starts with two spaces and a word followed by a space or a `[`, as `semi_left_out` needs.
    // Further lines may be indented as they like, since only the first is quoted in the second
    // order.
    std::string fault;
    // Its rows assume that `fn main() {` is the one line above, so the fault starts on row 2. A
    // fault of two lines noticed in its second stands on row 3, as the queue declared twice does
    // at 3:9.
    std::string first;  // the message when the fault of meaning comes first
  };
  // The column tells when a check runs. A pool without a device that is declared twice is refused
  // at its name, 2:36. The same with `on gpu` is refused at 2:83, the queue's closing `}`, because
  // a placed pool is entered only once its body has been read. Checks of the queue as a whole,
  // such as a link with neither a `serve` nor a `transfer`, run at its close and point back to the
  // word `queue`, 2:3.
  const std::vector<Pair> pairs = {
      {"a role twice in a queue", "  queue q : prefill, prefill { }\n",
       "2:22: role `prefill` twice\n"
       "2 |   queue q : prefill, prefill { }\n"
       "  |                      ^"},
      {"a serving word naming a queue", "  queue tool : agg { serve delay; decode (n) { run (n); } }\n",
       "2:9: `tool` is a serving word; a queue needs another name\n"
       "2 |   queue tool : agg { serve delay; decode (n) { run (n); } }\n"
       "  |         ^"},
      {"a queue declared twice",
       "  queue q : agg { serve delay; decode (n) { run (n); } }\n  queue q : agg { serve delay; decode (n) { run (n); } }\n",
       "3:9: duplicate queue `q`\n"
       "3 |   queue q : agg { serve delay; decode (n) { run (n); } }\n"
       "  |         ^"},
      {"a gateway family", "  queue g[2] : gateway { serve delay; }\n",
       "2:3: a gateway is one queue, not a family: the requests enter it\n"
       "2 |   queue g[2] : gateway { serve delay; }\n"
       "  |   ^"},
      {"a device declared twice in a queue", "  queue q : agg { device gpu { } device gpu { } }\n",
       "2:41: `gpu` is declared twice in queue `q`\n"
       "2 |   queue q : agg { device gpu { } device gpu { } }\n"
       "  |                                         ^"},
      {"a queue's device named like its engine", "  queue q : agg { device q { } }\n",
       "2:26: `q` names queue `q`'s engine, so `on q` would mean two things: a queue's device needs another name\n"
       "2 |   queue q : agg { device q { } }\n"
       "  |                          ^"},
      {"a queue's device with a member count", "  queue q : agg { device gpu[2] { } }\n",
       "2:29: a queue's device is the member's, one per member of `q`: write `device gpu`\n"
       "2 |   queue q : agg { device gpu[2] { } }\n"
       "  |                             ^"},
      {"a queue's engine on a device not declared", "  queue q : agg { engine on gpu { } }\n",
       "2:29: no device `gpu` in queue `q`: declare `device gpu { … }` above the engine\n"
       "2 |   queue q : agg { engine on gpu { } }\n"
       "  |                             ^"},
      {"a queue's engine named after a word of the language",
       "  queue fifo : agg { device gpu { kv cap 16; } engine on gpu { } }\n",
       "2:9: error[E-reserved-word]: `fifo` is a word of the language, and a queue's engine is named after the queue: name the queue for what it models\n"
       "2 |   queue fifo : agg { device gpu { kv cap 16; } engine on gpu { } }\n"
       "  |         ^"},
      {"a queue's pool with a member count", "  queue q : agg { pool kv[2] { } }\n",
       "2:24: `pool kv[…]` in queue `q`: a queue's pool is the member's, one per member of `q`; write `pool kv`\n"
       "2 |   queue q : agg { pool kv[2] { } }\n"
       "  |                        ^"},
      {"a pool declared twice in a queue", "  queue q : agg { pool kv { } pool kv { } }\n",
       "2:36: duplicate pool `kv` in queue `q`\n"
       "2 |   queue q : agg { pool kv { } pool kv { } }\n"
       "  |                                    ^"},
      {"a placed pool declared twice in a queue",
       "  queue q : agg { device gpu { kv cap 16; } pool kv on gpu { } pool kv on gpu { } }\n",
       "2:83: duplicate pool `kv` in queue `q`\n"
       "2 |   queue q : agg { device gpu { kv cap 16; } pool kv on gpu { } pool kv on gpu { } }\n"
       "  |                                                                                   ^"},
      {"a pool after a queue's stage", "  queue q : agg { serve delay; pool kv { } }\n",
       "2:32: queue `q` declares its pools first, above its stage and entries\n"
       "2 |   queue q : agg { serve delay; pool kv { } }\n"
       "  |                                ^"},
      {"`serve` twice in a queue", "  queue q : agg { serve delay; serve delay; }\n",
       "2:32: `serve` twice: queue `q` is one stage\n"
       "2 |   queue q : agg { serve delay; serve delay; }\n"
       "  |                                ^"},
      {"`serve` after a queue's entry", "  queue q : agg { serve delay; decode (n) { run (n); } serve delay; }\n",
       "2:56: queue `q` declares its `serve` above its entries\n"
       "2 |   queue q : agg { serve delay; decode (n) { run (n); } serve delay; }\n"
       "  |                                                        ^"},
      {"a device after a queue's stage", "  queue q : agg { serve delay; device gpu { } }\n",
       "2:32: queue `q` declares its device above its engine and entries\n"
       "2 |   queue q : agg { serve delay; device gpu { } }\n"
       "  |                                ^"},
      {"a queue's engine after its `serve`",
       "  queue q : agg { device gpu { kv cap 16; } serve delay; engine on gpu { } }\n",
       "2:58: queue `q` has one stage: its engine or its `serve`\n"
       "2 |   queue q : agg { device gpu { kv cap 16; } serve delay; engine on gpu { } }\n"
       "  |                                                          ^"},
      {"`nic` twice in a queue", "  queue q : agg { serve delay; nic ps (1); nic ps (1); }\n",
       "2:44: `nic` twice: queue `q` has one NIC\n"
       "2 |   queue q : agg { serve delay; nic ps (1); nic ps (1); }\n"
       "  |                                            ^"},
      {"`nic` after a queue's entry", "  queue q : agg { serve delay; decode (n) { run (n); } nic ps (1); }\n",
       "2:56: queue `q` declares its `nic` above its entries\n"
       "2 |   queue q : agg { serve delay; decode (n) { run (n); } nic ps (1); }\n"
       "  |                                                        ^"},
      {"a link's latency that is not a constant", "  queue l : link { serve ps (10) latency now; }\n",
       "2:42: `latency` is a number or a constant over `let`s: a link's fixed wait, the same for every transfer\n"
       "2 |   queue l : link { serve ps (10) latency now; }\n"
       "  |                                          ^"},
      {"a link with a latency and a `transfer` entry",
       "  queue l : link { serve ps (10) latency 5; transfer (n) { run (n); } }\n",
       "2:3: queue `l` has a `transfer` entry and a `latency`: a called link's time is its entry's; write the latency in the entry body\n"
       "2 |   queue l : link { serve ps (10) latency 5; transfer (n) { run (n); } }\n"
       "  |   ^"},
      {"an entry of no role", "  queue d : agg { serve delay; store { } decode (n) { run (n); } }\n",
       "2:32: `store` is not an entry of any role\n"
       "2 |   queue d : agg { serve delay; store { } decode (n) { run (n); } }\n"
       "  |                                ^"},
      {"an entry of a role the queue does not play",
       "  queue d : agg { serve delay; prefill (n) { run (n); } decode (n) { run (n); } }\n",
       "2:32: `prefill (…)` is the `prefill` role's entry; declare `queue d : prefill`\n"
       "2 |   queue d : agg { serve delay; prefill (n) { run (n); } decode (n) { run (n); } }\n"
       "  |                                ^"},
      {"an L2 with an entry", "  queue c : l2 { pool kv { } nic ps (1); serve ps (1); }\n",
       "2:3: queue `c` plays `l2`: it is one pool and a `serve`, the KV it holds and the bandwidth it copies at, with no engine, `nic`, entry or other role\n"
       "2 |   queue c : l2 { pool kv { } nic ps (1); serve ps (1); }\n"
       "  |   ^"},
      {"an L2 family", "  queue c[2] : l2 { pool kv { } serve ps (1); }\n",
       "2:3: queue `c` plays `l2` and is a family: an L2 is one queue; write its capacity and bandwidth as the pool's and the `serve`'s\n"
       "2 |   queue c[2] : l2 { pool kv { } serve ps (1); }\n"
       "  |   ^"},
      {"a link with neither a `serve` nor a `transfer` entry", "  queue l : link { }\n",
       "2:3: queue `l` plays `link` and has neither a `serve` nor a `transfer` entry: nothing says what a transfer over it costs\n"
       "2 |   queue l : link { }\n"
       "  |   ^"},
      {"`cap` on a pool placed on a device", "  device d { kv cap 10; }\n  pool kv on d { cap 5; }\n",
       "3:18: a pool on a device or an engine takes its capacity from it: write `NAME cap c;` there\n"
       "3 |   pool kv on d { cap 5; }\n"
       "  |                  ^"},
      {"`cap` on a queue's pool placed on its device",
       "  queue q : agg { device gpu { kv cap 16; } pool kv on gpu { cap 5; } }\n",
       "2:62: a pool on a device or an engine takes its capacity from it: write `NAME cap c;` there\n"
       "2 |   queue q : agg { device gpu { kv cap 16; } pool kv on gpu { cap 5; } }\n"
       "  |                                                              ^"},
      {"a queue device's time resource given too many arguments in the queue's worker",
       "  queue q : agg {\n    device gpu { kv cap 16; t (x) = x * 2; }\n    engine on gpu { tokens cap 8; "
       "scheduler { advance running; } worker { forward (t(1, 2)); } }\n    decode (n) { q (n, 1); }\n  }\n",
       "4:84: `t` takes 1 argument(s), got 2\n"
       "4 |     engine on gpu { tokens cap 8; scheduler { advance running; } worker { forward (t(1, 2)); } }\n"
       "  |                                                                                    ^"},
      {"a queue device's time resource read after the queue",
       "  queue q : agg {\n    device gpu { kv cap 16; t (x) = x * 2; }\n    engine on gpu { tokens cap 8; "
       "scheduler { advance running; } worker { forward (t(1)); } }\n    decode (n) { q (n, 1); }\n  }\n"
       "  let y = t(1);\n",
       "7:11: `t` is a device's time resource, read in an engine's `worker`\n"
       "7 |   let y = t(1);\n"
       "  |           ^"},
  };
  // The missing `;` is found at the fault's first word, before anything of
  // the fault is read.
  for (const Pair& p : pairs) expect_both_orders(p.name, "fn main() {\n", p.fault, p.first);
  // A fault of syntax inside the construct, before the fault of meaning.
  const std::vector<Case> inside = {
      {"a `serve` without its `;`, then a second `serve`",
       "fn main() {\n  queue q : agg { serve delay serve delay; }\n}\n", "",
       "2:31: expected Semi, found `serve`\n"
       "2 |   queue q : agg { serve delay serve delay; }\n"
       "  |                               ^"},
      {"a pool's clause without its `;`, then the pool again in its queue",
       "fn main() {\n  queue q : agg { pool kv { block 2 } pool kv { } }\n}\n", "",
       "2:37: expected Semi, found RBrace\n"
       "2 |   queue q : agg { pool kv { block 2 } pool kv { } }\n"
       "  |                                     ^"},
      {"a placement without its owner, then `cap` on the pool",
       "fn main() {\n  device d { kv cap 10; }\n  pool kv on { cap 5; }\n}\n", "",
       "3:14: expected identifier, found LBrace\n"
       "3 |   pool kv on { cap 5; }\n"
       "  |              ^"},
  };
  // These faults of syntax sit inside the construct, where `expect_both_orders` cannot put them,
  // as it writes its open `let` on a line of its own. Each is found before the rest of the
  // construct is read: `serve delay serve delay;` stops at 2:31, the second `serve`, for want of a
  // `;` and not because `serve` came twice.
  for (const Case& c : inside) EXPECT_EQ(first_fault(c), c.first) << c.name;
}

// The program's own lines, its statements and what an expression reads:
// each fault of meaning against a missing `;` before or after it, and the
// faults of the file's outline against a fault of syntax.
TEST(FirstFault, ProgramStatementsAndReads) {
  // A fault of meaning `fault` in the body of `fn main`, after `head` (the
  // lines above `fn main`), with a `let` left without its `;` after it, and
  // the same two the other way round.
  struct Pair {
    // A short phrase for the fault alone; the order of the two faults is added to it where the
    // label is printed.
    std::string name;
    // Either empty or whole lines with their line breaks, since `fn main() {` is joined directly
    // to it. Each line here moves the fault down by one: with a `use` line or a `def` above, a
    // fault that starts on row 2 otherwise starts on row 3.
    std::string head;
    // It follows the same form as in the test above: lines indented by two spaces, the first with
    // a word and then a space. Where a fault needs a sound line before it, such as the stage whose
    // name is taken, that line is part of the fault and is the one at which the missing `;` is
    // noticed in the second order.
    std::string fault;
    // Written for the order where the fault comes first, with `head` and `fn main() {` counted in
    // its rows. A pair with an empty head and a one-line fault therefore expects row 2.
    std::string first;  // the message when the fault of meaning comes first
  };
  // Rows that call `args.number` correctly but for one detail need this line, or they would all be
  // refused for lacking it. The row that tests that very refusal leaves its head empty.
  const std::string args = "use \"std/args\";\n";
  // The caret often stands one token past the piece that was judged, because the check runs once
  // the piece has been read. A resource repeated in a Cost record is refused at the `:` after it,
  // 2:34. A record that differs from an earlier one of its name is refused at 2:54, the server's
  // `}`, after its own `;` was accepted. Shifting such a check by one token changes the column
  // even where the order of the two faults stays the same.
  const std::vector<Pair> pairs = {
      {"a `let` named like a stage", "", "  stage a : delay;\n  let a = 1;\n",
       "3:7: `a` is a stage at 2:9; a `let` constant named `a` would make the one word mean two things\n"
       "3 |   let a = 1;\n"
       "  |       ^\n"
       "help: rename one of the two declarations"},
      {"a program argument without `use \"std/args\";`", "", "  let a = args.number(\"n\", 1);\n",
       "2:11: `args.number` needs `use \"std/args\";` and a `let` inside `fn main()`\n"
       "2 |   let a = args.number(\"n\", 1);\n"
       "  |           ^"},
      {"a function std/args lacks", args, "  let a = args.count(\"n\", 1);\n",
       "3:21: std/args has no function `count`; use `args.number(\"name\", default)`\n"
       "3 |   let a = args.count(\"n\", 1);\n"
       "  |                     ^"},
      {"a program argument named like an option", args, "  let a = args.number(\"seed\", 1);\n",
       "3:29: argument name `seed` is the interpreter's option `--seed`\n"
       "3 |   let a = args.number(\"seed\", 1);\n"
       "  |                             ^\n"
       "help: name the input otherwise, for example `seed_`"},
      {"a program argument whose name is no name", args, "  let a = args.number(\"1x\", 1);\n",
       "3:27: invalid argument name `1x`; expected an identifier\n"
       "3 |   let a = args.number(\"1x\", 1);\n"
       "  |                           ^"},
      {"an engine's connector written as a kvt statement", "", "  server { kvt.l2_store (1); }\n",
       "2:12: `kvt.l2_store` is an engine's connector now: `connector C { per_token (r); load (n); save (n); }` in the engine, which loads at a request's admission and saves at its end (docs/design/scheduler-worker.md)\n"
       "2 |   server { kvt.l2_store (1); }\n"
       "  |            ^"},
      {"a kvt statement std/kvt lacks", "", "  server { kvt.copy (1); }\n",
       "2:12: std/kvt has no statement `copy`; it declares `kvt.nixl_pull (…);` and `kvt.nixl_push (…);`\n"
       "2 |   server { kvt.copy (1); }\n"
       "  |            ^"},
      {"a Cost field that draws a member", "", "  server { Cost c = { cpu[1]: 1 }; }\n",
       "2:29: a Cost field names a resource family without a member index\n"
       "2 |   server { Cost c = { cpu[1]: 1 }; }\n"
       "  |                             ^"},
      {"a Cost field twice", "", "  server { Cost c = { cpu: 1, cpu: 2 }; }\n",
       "2:34: Cost `c` repeats resource `cpu`\n"
       "2 |   server { Cost c = { cpu: 1, cpu: 2 }; }\n"
       "  |                                  ^"},
      {"a Cost record without a field", "", "  server { Cost c = { }; }\n",
       "2:26: a Cost record must name at least one resource\n"
       "2 |   server { Cost c = { }; }\n"
       "  |                          ^"},
      {"a Cost record redeclared with other fields", "",
       "  server { Cost c = { cpu: 1 }; Cost c = { gpu: 1 }; }\n",
       "2:54: Cost `c` is redeclared with different resource fields or order\n"
       "2 |   server { Cost c = { cpu: 1 }; Cost c = { gpu: 1 }; }\n"
       "  |                                                      ^"},
      {"an observation named like a stage", "", "  stage a : delay;\n  server { observe a = 1; }\n",
       "3:20: `a` is a stage at 2:9; an observation named `a` would make the one word mean two things\n"
       "3 |   server { observe a = 1; }\n"
       "  |                    ^\n"
       "help: rename one of the two declarations"},
      {"a queue's member as a statement", "", "  server { q[1]; }\n",
       "2:12: `q[…]` as a statement: a queue's entry is `q[i].verb (…)`\n"
       "2 |   server { q[1]; }\n"
       "  |            ^"},
      {"a call `from` a pool", "", "  server { q.decode (1) from r.kv; }\n",
       "2:30: `from r.kv`: a call takes from a queue, `from r[…]`\n"
       "2 |   server { q.decode (1) from r.kv; }\n"
       "  |                              ^"},
      {"an unknown statement", "", "  server { frob; }\n",
       "2:12: unknown statement `frob`\n"
       "2 |   server { frob; }\n"
       "  |            ^"},
      {"a definition of statements read as an expression", "def s() { set a = 1; }\n",
       "  let y = s();\n",
       "3:11: `s` is statements (`def s(…) { … }`), not an expression\n"
       "3 |   let y = s();\n"
       "  |           ^"},
      {"a definition of an expression read as statements", "def e() { 1 }\n", "  server { e(); }\n",
       "3:12: `e` is an expression (`def e(…) { … }`), not statements\n"
       "3 |   server { e(); }\n"
       "  |            ^"},
      {"a member's attribute read in an expression", "", "  let y = q[1].x + 1;\n",
       "2:11: `Q[…].x` reads the request's attribute, which is no member's: write `Q.x`\n"
       "2 |   let y = q[1].x + 1;\n"
       "  |           ^"},
      {"`run (…)` in a queue without `serve`", "", "  queue q : decode { decode (n) { run (n); } }\n",
       "2:39: `run (…)` in queue `q`, which has no `serve`\n"
       "2 |   queue q : decode { decode (n) { run (n); } }\n"
       "  |                                       ^"},
  };
  // The head and `fn main() {` together form the `above` that the helper counts rows from, so the
  // second order needs no number of its own here: a head of one line puts the fault on row 4,
  // below the head, `fn main() {` and the open `let`.
  for (const Pair& p : pairs) expect_both_orders(p.name, p.head + "fn main() {\n", p.fault, p.first);
  // The file's outline: where `fn main`, `use` and the lines of a paired
  // program's two files may stand.
  const std::vector<Case> outline = {
      {"an entry point named other than `main`, then a missing `;`", "fn start() {\n  let y = 1\n}\n", "",
       "1:9: the entry point is `fn main()`; reusable definitions use `def`\n"
       "1 | fn start() {\n"
       "  |         ^"},
      {"a library `use` cannot read, then a missing `;`", "use \"std/net\";\nfn main() {\n  let y = 1\n}\n", "",
       "1:1: `use \"std/net\"`: `use` reads only `std/args`, `std/kvt` and `std/share`; a file imports no other, so write its definitions in it\n"
       "1 | use \"std/net\";\n"
       "  | ^"},
      {"a `use` without its `;`, then a library it cannot read", "use \"std/net\"\nfn main() {\n}\n", "",
       "2:1: expected Semi, found `fn`\n"
       "2 | fn main() {\n"
       "  | ^"},
      {"a declaration outside `fn main`, then a missing `;`", "stage a : delay;\nfn main() {\n  let y = 1\n}\n", "",
       "1:1: executable declarations belong inside `fn main() { … }`; only `use`, `def` and constants belong outside it\n"
       "1 | stage a : delay;\n"
       "  | ^"},
      {"a missing `;`, then a declaration outside `fn main`", "let y = 1\nstage a : delay;\nfn main() {\n}\n", "",
       "2:1: expected Semi, found `stage`\n"
       "2 | stage a : delay;\n"
       "  | ^"},
      {"a workload in a paired deployment, then a fault of syntax in the workload",
       "fn main() {\n  stage cpu : delay;\n  server (n) { run cpu (n); }\n  workload { }\n}\n",
       "workload { send (n: ); }\n",
       "dep.kl: 4:3: error[E-workload-in-deployment]: the workload is the workload file's: this deployment is paired with one, so it declares none\n"
       "4 |   workload { }\n"
       "  |   ^"},
      {"a session outside the workload, then a fault of syntax in it", kServer,
       "session { turn; }\nworkload { send (n: ); }\n",
       "work.kl: 1:1: `session` belongs inside `workload { … }`: the sequence of a session's turns\n"
       "1 | session { turn; }\n"
       "  | ^"},
      {"a deployment's word in the workload file, then a fault of syntax in it", kServer,
       "server { }\nworkload { send (n: ); }\n",
       "work.kl: 1:1: `server` is the deployment file's: a workload file declares its constants and inputs (`let`), definitions (`def`), its own stages and pools and `workload { … }`\n"
       "1 | server { }\n"
       "  | ^"},
      {"a fault of syntax in the workload file, then a deployment's word in it", kServer,
       "let y = 1\nserver { }\nworkload { send (n: 1); }\n",
       "work.kl: 2:1: expected Semi, found `server`\n"
       "2 | server { }\n"
       "  | ^"},
  };
  // The outline is judged at the first word of a line, before what follows is read. `stage a :
  // delay;` outside `fn main` is refused at 1:1, and `server { }` in a workload file likewise. An
  // open `let y = 1` above either of them still wins, because its missing `;` is noticed at that
  // same first word before the word is taken as a new declaration.
  for (const Case& c : outline) EXPECT_EQ(first_fault(c), c.first) << c.name;
}


// Builds engines from a shared head, lines without a fault and one line that brings the fault out,
// then tries each with a missing `;` after the engine and with one just above the faulty line.
TEST(FirstFault, EngineClauses) {
  // The head of a deployment with a cache queue `c`, a queue `s` that is no
  // cache, and an engine `e` on device `d` whose body is being read.
  const std::string head =
      "fn main() {\n  queue c : l2 { pool store { } serve ps (100); }\n  queue s : gateway { route () { } }\n"
      "  device d { kv cap 10; }\n  engine e on d {\n";
  // The head has five lines, so the engine's name stands at 5:10 and its first clause on row 6.
  // The count is taken from the text so that a line added to the head moves the computed rows; the
  // positions written out in the rows below would still have to be changed by hand.
  const std::size_t head_rows = std::count(head.begin(), head.end(), '\n');
  // Each fault is written after `before`, which holds no fault: a fault of
  // a clause stands at its clause, what an engine needs at its name.
  struct Row {
    // Used in the labels of both comparisons, each of which adds where the missing `;` stands.
    std::string name;
    // The clauses that come first, whole and sound. Their number places the fault: after three
    // clauses it stands on row 9, which is the five lines of the head, three more and one. The
    // lines end in line breaks, since the next piece is joined directly.
    std::string before;
    // One line with an indent of four spaces, as the second comparison passes 4 to
    // `semi_left_out`. In the rows about what an engine needs, this line is sound by itself, and
    // the fault is the clause that neither it nor `before` supplies.
    std::string fault;
    // Holds the position for the text without the extra open line. For a clause that is absent
    // there is no place of its own, so the message points to the engine's name on row 5, though
    // the check runs at the engine's `}`.
    std::string first;
  };
  // The three clauses an engine cannot do without. A row that starts from them has a sound engine
  // but for its own line, so that no complaint about an absent clause can stand in for the fault
  // meant.
  const std::string whole = "    tokens cap 8;\n    scheduler { advance running; }\n    worker { forward (1); }\n";
  // Faults of a scheduler's statements stand at the scheduler's `{`, 8:15, whichever statement is
  // at fault, since they are found once the whole body is read; the name of a `let` is refused on
  // the spot, at 8:21 or 8:32. The cap in `tokens cap 2 - 4;` comes to -2 and is refused at its
  // expression, 8:16, so constant arithmetic is worked out before the check. Rows with four
  // clauses before the fault reach row 10, whose gutter is one character wider.
  const std::vector<Row> rows = {
      {"an engine without `tokens cap`", "    scheduler { advance running; }\n", "    worker { forward (1); }\n",
       "5:10: engine `e` needs `tokens cap B;`: the tokens one iteration computes (`tokens cap inf;` for none)\n"
       "5 |   engine e on d {\n"
       "  |          ^"},
      {"an engine without a scheduler", "    tokens cap 8;\n", "    worker { forward (1); }\n",
       "5:10: engine `e` needs `scheduler { … }`: what each iteration does\n"
       "5 |   engine e on d {\n"
       "  |          ^"},
      {"an engine without a worker", "    tokens cap 8;\n", "    scheduler { advance running; }\n",
       "5:10: engine `e` needs `worker { forward (T); }`: how long a batch takes\n"
       "5 |   engine e on d {\n"
       "  |          ^"},
      {"`scheduler` twice", whole, "    scheduler { advance running; }\n",
       "9:5: `scheduler` twice: an engine has one scheduler\n"
       "9 |     scheduler { advance running; }\n"
       "  |     ^"},
      {"`tokens cap` twice", whole, "    tokens cap 9;\n",
       "9:5: `tokens cap` twice: an iteration has one budget\n"
       "9 |     tokens cap 9;\n"
       "  |     ^"},
      {"`tokens cap` at or below 0", "    scheduler { advance running; }\n    worker { forward (1); }\n",
       "    tokens cap 2 - 4;\n",
       "8:16: `tokens cap` at or below 0: no iteration could compute a token\n"
       "8 |     tokens cap 2 - 4;\n"
       "  |                ^"},
      {"`worker` twice", whole, "    worker { forward (2); }\n",
       "9:5: `worker` twice: an engine has one worker\n"
       "9 |     worker { forward (2); }\n"
       "  |     ^"},
      {"`forward` twice", "    tokens cap 8;\n    scheduler { advance running; }\n",
       "    worker { forward (1); forward (2); }\n",
       "8:27: `forward` twice: a batch takes one forward\n"
       "8 |     worker { forward (1); forward (2); }\n"
       "  |                           ^"},
      {"a worker without `forward`", "    tokens cap 8;\n    scheduler { advance running; }\n", "    worker { }\n",
       "8:14: a worker needs `forward (T);`: how long a batch takes\n"
       "8 |     worker { }\n"
       "  |              ^"},
      {"a capacity twice", whole + "    kv cap 1;\n", "    kv cap 2;\n",
       "10:5: `kv` is a capacity of `e` twice\n"
       "10 |     kv cap 2;\n"
       "   |     ^"},
      {"a capacity named by a word of the language", whole, "    min cap 1;\n",
       "9:5: error[E-reserved-word]: `min` is a word of the language\n"
       "9 |     min cap 1;\n"
       "  |     ^"},
      {"a capacity with a member count", whole, "    kv[2] cap 8;\n",
       "9:5: `kv[2]` in engine `e`: an engine admits through its request's `taking`, which names one `kv`; write "
       "`kv cap c;`, or a queue family `queue Q[2]` for 2 engines\n"
       "9 |     kv[2] cap 8;\n"
       "  |     ^"},
      {"`connector` twice", whole + "    connector c { per_token (1); load (1); }\n",
       "    connector c { per_token (1); save (1); }\n",
       "10:5: `connector` twice: an engine has one KV connector\n"
       "10 |     connector c { per_token (1); save (1); }\n"
       "   |     ^"},
      {"a connector of no cache and no queue", whole, "    connector d { load (1); }\n",
       "9:15: `connector d`: `d` is not a queue that plays `l2` declared above, nor a queue a queue's engine reads KV "
       "from\n"
       "9 |     connector d { load (1); }\n"
       "  |               ^"},
      {"a connector of a queue's KV with `per_token`", whole, "    connector s { per_token (1); load (1); }\n",
       "9:15: `connector s` reads the KV queue `s` leased, over the NICs `kvt.nixl_pull` or `kvt.nixl_push` declares: "
       "it takes `load (n);` alone\n"
       "9 |     connector s { per_token (1); load (1); }\n"
       "  |               ^"},
      {"a cache's connector without `per_token`", whole, "    connector c { load (1); }\n",
       "9:15: a connector needs `per_token (r);`: the time a token's copy takes\n"
       "9 |     connector c { load (1); }\n"
       "  |               ^"},
      {"a cache's connector that neither loads nor saves", whole, "    connector c { per_token (1); }\n",
       "9:15: a connector needs `load (n);`, `save (n);` or both\n"
       "9 |     connector c { per_token (1); }\n"
       "  |               ^"},
      {"a connector's clause twice", whole, "    connector c { per_token (1); load (1); load (2); }\n",
       "9:44: a connector's clause twice\n"
       "9 |     connector c { per_token (1); load (1); load (2); }\n"
       "  |                                            ^"},
      {"`per_token` that reads the L2 entry's count", whole, "    connector c { per_token (cached); load (1); }\n",
       "9:30: `per_token` is read as a copy starts, where `cached` would be the L2 entry's, not the request's\n"
       "9 |     connector c { per_token (cached); load (1); }\n"
       "  |                              ^"},
      {"a schedule's `let` named by a word of the language", "    tokens cap 8;\n    worker { forward (1); }\n",
       "    scheduler { let min = 1; advance running each at most (min); }\n",
       "8:21: `min` cannot name a `let` here\n"
       "8 |     scheduler { let min = 1; advance running each at most (min); }\n"
       "  |                     ^"},
      {"a schedule's `let` twice", "    tokens cap 8;\n    worker { forward (1); }\n",
       "    scheduler { let a = 1; let a = 2; advance running each at most (a); }\n",
       "8:32: `a` cannot name a `let` here\n"
       "8 |     scheduler { let a = 1; let a = 2; advance running each at most (a); }\n"
       "  |                                ^"},
      {"a scheduler without a statement", "    tokens cap 8;\n    worker { forward (1); }\n", "    scheduler { }\n",
       "8:15: a scheduler needs a statement: what the iteration does\n"
       "8 |     scheduler { }\n"
       "  |               ^"},
      {"a schedule's `let` read outside `each at most`", "    tokens cap 8;\n    worker { forward (1); }\n",
       "    scheduler { let a = 1; advance running only (a); }\n",
       "8:15: `a` is a `let` of the schedule, read as the iteration starts: it is read only in `each at most`; name an "
       "expression read where it stands, as `only (p)` is, with `def a() { … }`, read as `a()`\n"
       "8 |     scheduler { let a = 1; advance running only (a); }\n"
       "  |               ^"},
      {"a schedule whose `each at most` differ", "    tokens cap 8;\n    worker { forward (1); }\n",
       "    scheduler { advance running each at most (4); admit waiting; }\n",
       "8:15: the schedule's `each at most` differ, or some statements have one and others not: an iteration has one "
       "cap per run\n"
       "8 |     scheduler { advance running each at most (4); admit waiting; }\n"
       "  |               ^"},
      {"`exclusive prefill` in a body", "    tokens cap 8;\n    worker { forward (1); }\n",
       "    scheduler { exclusive prefill; advance running; }\n",
       "8:15: `exclusive prefill` takes back decodes already chosen, which a body cannot write: its schedule is "
       "`exclusive prefill; admit waiting while (running.preempted == 0);`\n"
       "8 |     scheduler { exclusive prefill; advance running; }\n"
       "  |               ^"},
      {"`inf` inside an `each at most`", "    tokens cap 8;\n    worker { forward (1); }\n",
       "    scheduler { advance running each at most (inf + 1); }\n",
       "8:15: `inf` inside an `each at most`'s arithmetic: no cap is an outcome of `inf` as a whole\n"
       "8 |     scheduler { advance running each at most (inf + 1); }\n"
       "  |               ^"},
  };
  // The engine is closed before the open `let`, which matters for the rows whose fault is an
  // absent clause: that check runs at the engine's `}`, and a missing `;` inside the engine would
  // be reported ahead of it. The `}` after the `let` is where the missing `;` would be noticed.
  for (const Row& r : rows) {
    // A missing `;` after the engine comes after the fault.
    EXPECT_EQ(first_fault({r.name, head + r.before + r.fault + "  }\n  let y = 1\n}\n", "", ""}), r.first)
        << r.name << ", then a missing `;`";
    // A missing `;` just before the clause that holds the fault comes first.
    const std::string line = r.fault.substr(0, r.fault.find('\n'));
    // The head and `before` take their lines, the open `granule` line the next, and the fault the
    // one after, hence 2. After the three clauses of `whole` that is 5 + 3 + 2 = 10, one below the
    // row the fault has in the first comparison.
    const std::size_t row = head_rows + std::count(r.before.begin(), r.before.end(), '\n') + 2;
    // The open line is a clause of the engine, because a `let` cannot stand for one here as it
    // does in `fn main`. The parser then wants a `;` and meets the first word of the fault's line
    // at column 5. For `kv[2] cap 8;` that word is `kv`, which is why `semi_left_out` also stops
    // at a `[`.
    EXPECT_EQ(first_fault({r.name, head + r.before + "    granule 1\n" + r.fault + "  }\n}\n", "", ""}),
              semi_left_out(row, line, 4))
        << "a missing `;`, then " << r.name;
  }
  // One device runs one engine: the second engine's name is refused before
  // a fault of syntax in its body, and after one above it.
  const std::string second = "  engine f on d {\n" + whole + "  }\n";
  // The head, three clauses and a `}` make nine lines, so the second engine starts on row 10 and
  // its name is at 10:10. In the other order the open `granule 1` takes row 9, and the first
  // engine's `}` on row 10 is where the `;` is missed. Both rows therefore have a gutter two
  // characters wide.
  const std::vector<Case> device = {
      {"a second engine on one device, then a missing `;`", head + whole + "  }\n" + second + "  let y = 1\n}\n", "",
       "10:10: `e` already runs on `d`: one device runs one engine, which admits its pools\n"
       "10 |   engine f on d {\n"
       "   |          ^"},
      {"a missing `;`, then a second engine on one device", head + whole + "    granule 1\n  }\n" + second + "}\n", "",
       "10:3: expected Semi, found RBrace\n"
       "10 |   }\n"
       "   |   ^"},
  };
  // The expected text names the engine already there, `e`, while the position is that of the
  // newcomer, `f`. This refusal does not wait for the second engine's body, which is sound in both
  // rows.
  for (const Case& c : device) EXPECT_EQ(first_fault(c), c.first) << c.name;
}

// Covers declarations that are refused by their place or their count: a second server, a session
// outside a workload, `latency` on a stage that is no link, and member counts, which have to be
// known while the text is being read.
TEST(FirstFault, DeclarationsAndStages) {
  // Each fault of a declaration of `fn main` is written after `before`,
  // which holds no fault, and stands at the token shown.
  struct Row {
    // Labels both orders through `expect_both_orders`, which adds the position of the missing `;`.
    std::string name;
    // Sound lines of `fn main` that the fault depends on, or nothing. They go above the open `let`
    // in the second order as well, so they are read whole in both and cannot be what the parser
    // stops at.
    std::string before;
    // A single declaration with an indent of two spaces. The lines it depends on are kept apart in
    // `before`, so the word at which the missing `;` is noticed is the faulty declaration's own.
    std::string fault;
    // Its row is 2 plus the number of lines in `before`: a stage alone is refused on row 2, the
    // device sized by `half` on row 3, the second server on row 4.
    std::string first;
  };
  // A sound server with the stage it runs on, as two lines to be put inside an open `fn main`.
  // `kServer` cannot be used for this, since it holds `fn main` whole and is already closed.
  const std::string server = "  stage cpu : delay;\n  server (n) { run cpu (n); }\n";
  // A count is computed from constants as it is read: `half * 3` with a `half` of 0.5 gives 1.5,
  // which is no whole number and is refused at 3:12. The largest family has 10000 members, so
  // 10001 is the first value past it. Names are checked in a branch that is not taken as well: `1
  // ? 4 : x` would come to 4, but `x` is no `let` and the count is refused.
  const std::vector<Row> rows = {
      {"a second `server`", server, "  server { end; }\n",
       "4:3: error[E-one-server]: duplicate server\n"
       "4 |   server { end; }\n"
       "  |   ^\n"
       "help: a deployment has one `server`, where each request enters: write one `server { … }` with both bodies, "
       "or route each request to one in a gateway (`queue gw : gateway { route { … } }`, `gw.route();`)"},
      {"`session` inside `fn main`", "", "  session { turn; }\n",
       "2:3: `session` belongs inside `workload`; put request handling in `server` and describe its turns with "
       "`turn;`\n"
       "2 |   session { turn; }\n"
       "  |   ^"},
      {"`latency` after a stage's kind", "", "  stage s : fifo latency (1);\n",
       "2:18: `latency` belongs to the `serve` of a queue that plays `link`: a link's fixed wait\n"
       "2 |   stage s : fifo latency (1);\n"
       "  |                  ^"},
      {"`latency` in the `serve` of a queue that is no link", "",
       "  queue q : agg { serve ps (10) latency 5; decode (n) { run (n); } }\n",
       "2:33: `latency` belongs to the `serve` of a queue that plays `link`: a link's fixed wait\n"
       "2 |   queue q : agg { serve ps (10) latency 5; decode (n) { run (n); } }\n"
       "  |                                 ^"},
      {"a stage's member count of 0", "", "  stage s[0] : delay;\n",
       "2:11: array size must be a positive integer, found 0\n"
       "2 |   stage s[0] : delay;\n"
       "  |           ^"},
      {"a device's member count that is no whole number", "  let half = 0.5;\n", "  device d[half * 3] { }\n",
       "3:12: array size must be a positive integer, found 1.5\n"
       "3 |   device d[half * 3] { }\n"
       "  |            ^"},
      {"a pool's member count past what a family holds", "", "  pool p[10001] { cap 1; }\n",
       "2:10: array size 10001 is more than a family holds (10000): every member is a pool or stage of its own\n"
       "2 |   pool p[10001] { cap 1; }\n"
       "  |          ^"},
      {"a member count that names no `let`", "", "  stage s[x] : delay;\n",
       "2:11: array size must be a positive integer or a `let` constant that is one\n"
       "2 |   stage s[x] : delay;\n"
       "  |           ^"},
      {"a member count whose branch not taken names no `let`", "", "  stage s[1 ? 4 : x] : delay;\n",
       "2:11: array size: `x` is not a `let` constant, and an array size is resolved during parsing, where no "
       "other name is known\n"
       "2 |   stage s[1 ? 4 : x] : delay;\n"
       "  |           ^"},
      {"a queue's member count of 0", "", "  queue q[0] : agg { serve delay; decode (n) { run (n); } }\n",
       "2:11: array size must be a positive integer, found 0\n"
       "2 |   queue q[0] : agg { serve delay; decode (n) { run (n); } }\n"
       "  |           ^"},
  };
  // `before` joins `fn main() {` in what counts as above, so with its two lines the second server
  // moves from row 4 to row 5 when the open `let` is put between them. The helper works that out
  // from the line breaks.
  for (const Row& r : rows) expect_both_orders(r.name, "fn main() {\n" + r.before, r.fault, r.first);
  // Within one declaration, the fault of meaning is found at its piece,
  // before a fault of syntax after it.
  const std::vector<Case> within = {
      {"a member count of 0, then its `]` left out", "fn main() {\n  stage s[0 : delay;\n}\n", "",
       "2:11: array size must be a positive integer, found 0\n"
       "2 |   stage s[0 : delay;\n"
       "  |           ^"},
      {"a member count's `]` left out after a whole number", "fn main() {\n  stage s[2 : delay;\n}\n", "",
       "2:13: expected RBracket, found Colon\n"
       "2 |   stage s[2 : delay;\n"
       "  |             ^"},
      {"`latency` after a stage's kind, then its `;` left out", "fn main() {\n  stage s : delay latency 1\n}\n", "",
       "2:19: `latency` belongs to the `serve` of a queue that plays `link`: a link's fixed wait\n"
       "2 |   stage s : delay latency 1\n"
       "  |                   ^"},
      {"a second `server`, then a `;` left out in its body",
       "fn main() {\n" + server + "  server { end }\n}\n", "",
       "4:3: error[E-one-server]: duplicate server\n"
       "4 |   server { end }\n"
       "  |   ^\n"
       "help: a deployment has one `server`, where each request enters: write one `server { … }` with both bodies, "
       "or route each request to one in a gateway (`queue gw : gateway { route { … } }`, `gw.route();`)"},
      {"`session` inside `fn main`, then a `;` left out in its body", "fn main() {\n  session { turn }\n}\n", "",
       "2:3: `session` belongs inside `workload`; put request handling in `server` and describe its turns with "
       "`turn;`\n"
       "2 |   session { turn }\n"
       "  |   ^"},
  };
  // The count is judged as soon as its expression ends. `s[0 : delay` is refused for the 0 at 2:11
  // although the `]` is left out, while `s[2 : delay`, whose count is sound, gets as far as the
  // `:` at 2:13. A second `server` and a `session` in `fn main` are refused at their first word,
  // so the `;` left out in their bodies goes unread.
  for (const Case& c : within) EXPECT_EQ(first_fault(c), c.first) << c.name;
  // A member count may not read a `let` that a supplied program argument
  // replaces: the count is fixed while parsing, before the argument is known.
  const std::string head = "use \"std/args\";\nfn main() {\n  let n = args.number(\"n\", 2);\n";
  // Names of the arguments the caller supplies, without their values: the parser has to know only
  // that `n` will be replaced. With an empty list `n` would keep its default of 2 and `stage s[n]`
  // would be a family of two.
  const std::vector<std::string> supplied = {"n"};
  // Does the work of `first_fault` for a deployment alone, but passes the supplied names, which
  // that function fixes as an empty list. It answers the same kind of text, so both can be
  // compared in the same way.
  const auto overridden = [&](const std::string& text) {
    // The supplied names are the third argument; the second, the `def` overrides, is left empty.
    // The list is captured by reference, so it must outlive the calls, which are made in the same
    // scope.
    checker::Parsed<ast::Program> program = syntax::parse_with(text, {}, supplied);
    // As in `first_fault`, a parse that succeeds gives a text that neither comparison expects, and
    // the error is rendered from the very text that was parsed.
    return program ? "no fault" : diagnostic::Sources(text).render(program.error());
  };
  // The head takes three lines, so the stage is on row 4 and its count at 4:11. The reading of `n`
  // itself is no fault; the refusal comes where a count would fix its value, ahead of the open
  // `let` on the next row.
  EXPECT_EQ(overridden(head + "  stage s[n] : delay;\n  let y = 1\n}\n"),
            "4:11: the `let` override `n` affects an array size resolved during parsing\n"
            "4 |   stage s[n] : delay;\n"
            "  |           ^");
  // With the open `let` on row 4 the stage moves to row 5 and is stopped at its first word, 5:3.
  // The count is not looked at, so nothing is said about the override.
  EXPECT_EQ(overridden(head + "  let y = 1\n  stage s[n] : delay;\n}\n"),
            "5:3: expected Semi, found `stage`\n"
            "5 |   stage s[n] : delay;\n"
            "  |   ^");
}

// Looks inside single statements: bindings of `at admission`, the clauses of a flow on one or
// several stages, and last a pool placed on an engine whose capacities are already recorded.
TEST(FirstFault, HoldsSharesAndEngineRecords) {
  // A server over stages `a` and `b` and pool `p`; the first line reads
  // std/share, or is blank where the program reads it not.
  const auto program = [](bool shared, const std::string& lines) {
    // The blank line takes the place of the `use` line, so the server's first statement is on row
    // 7 in both forms and one row number serves the whole table. The caller's lines must be
    // indented by four spaces and end with a line break, as the closing braces follow them
    // directly.
    return std::string(shared ? "use \"std/share\";\n" : "\n") +
           "fn main() {\n  stage a : delay;\n  stage b : delay;\n  pool p { cap 1; }\n  server {\n" + lines +
           "  }\n}\n";
  };
  // One line for `use` or the blank, one for `fn main() {`, two stages, a pool and the opening of
  // the server make six, so the first statement stands on row 7. A line added to the text above
  // has to be counted here and in the expected messages.
  constexpr std::size_t kFaultRow = 7;
  // Each fault is a statement of the server's, and each row's program fails
  // only with it: the fault of a binding at the binding or at the list's
  // end, the fault of a flow's clause at the clause or at its `(`.
  struct Row {
    // Labels the two comparisons of its row, each of which adds where the missing `;` stands.
    std::string name;
    // Whether the program reads std/share. It is false only where the lack of that line is the
    // fault itself; elsewhere it is true, even for rows about bindings, so that no complaint about
    // `share.…` can come in between.
    bool shared;
    // One statement on one line, with an indent of four spaces and its first word followed by a
    // space. It is the server's first statement in one order and its second, after an open `set`,
    // in the other.
    std::string fault;
    // Written for row 7. In the other order the statement stands one row lower, and the text
    // expected there is put together in the loop.
    std::string first;
  };
  // Columns show how much was read before the check. A name bound twice is refused at the `=`
  // after it, 7:39, with its value still unread. A binding that draws is refused at 7:41, the
  // token after its expression. Several stages without a `share` are refused at the `(`, 7:14, and
  // one stage with a `share` at the stage's name, 7:11, though both can be judged only when the
  // list in parentheses has been read to its end.
  const std::vector<Row> rows = {
      {"a binding that reads one bound after it", true, "    hold p (1) at admission (a = b, b = 1) { }\n",
       "7:30: `a` reads `b`, which is bound after it: a binding sees the ones before it\n"
       "7 |     hold p (1) at admission (a = b, b = 1) { }\n"
       "  |                              ^"},
      {"a name bound twice", true, "    hold p (1) at admission (a = 1, a = 2) { }\n",
       "7:39: `a` is bound twice in one `at admission`\n"
       "7 |     hold p (1) at admission (a = 1, a = 2) { }\n"
       "  |                                       ^"},
      {"a binding that draws", true, "    hold p (1) at admission (a = ~exp(1)) { }\n",
       "7:41: `a` draws a sample: a `at admission` binding is substituted, so a name used twice would draw "
       "twice\n"
       "7 |     hold p (1) at admission (a = ~exp(1)) { }\n"
       "  |                                         ^"},
      {"a policy not written `share.…`", true, "    run a, b (1, share = maxmin);\n",
       "7:26: a sharing policy is std/share's: `share.maxmin` or `share.bottleneck`, found `maxmin`\n"
       "7 |     run a, b (1, share = maxmin);\n"
       "  |                          ^"},
      {"`share.…` without std/share", false, "    run a, b (1, share = share.maxmin);\n",
       "7:26: `share.…` needs `use \"std/share\";`\n"
       "7 |     run a, b (1, share = share.maxmin);\n"
       "  |                          ^"},
      {"a policy std/share lacks", true, "    run a, b (1, share = share.fair);\n",
       "7:32: std/share has no policy `fair`; it has `share.maxmin` or `share.bottleneck`\n"
       "7 |     run a, b (1, share = share.fair);\n"
       "  |                                ^"},
      {"a flow's `share` twice", true, "    run a, b (1, share = share.maxmin, share = share.bottleneck);\n",
       "7:40: `run a, b (w, …)`: `share` twice\n"
       "7 |     run a, b (1, share = share.maxmin, share = share.bottleneck);\n"
       "  |                                        ^"},
      {"a flow's `latency` twice", true, "    run a (1, latency = 1, latency = 2);\n",
       "7:28: `run a (w, …)`: `latency` twice\n"
       "7 |     run a (1, latency = 1, latency = 2);\n"
       "  |                            ^"},
      {"several stages without a `share`", true, "    run a, b (1);\n",
       "7:14: `run a, b` holds several stages at once: name how their flows divide them, `(w, share = "
       "share.maxmin)` or `(w, share = share.bottleneck)` (`use \"std/share\";`)\n"
       "7 |     run a, b (1);\n"
       "  |              ^"},
      {"one stage with a `share`", true, "    run a (1, share = share.maxmin);\n",
       "7:11: `run a` holds one stage: a `share` divides the stages a job holds at once, and a job on a shared "
       "stage takes its fabric's\n"
       "7 |     run a (1, share = share.maxmin);\n"
       "  |           ^"},
  };
  // The open `set x = 1` stands after the statement here, so its missing `;` would be noticed at
  // the server's closing brace. The statement has been checked whole by then, which is what lets
  // its own fault win.
  for (const Row& r : rows) {
    // A missing `;` after the statement comes after the fault.
    EXPECT_EQ(first_fault({r.name, program(r.shared, r.fault + "    set x = 1\n"), "", ""}), r.first)
        << r.name << ", then a missing `;`";
    // A missing `;` just before the statement comes first.
    const std::string line = r.fault.substr(0, r.fault.find('\n'));
    // The text between the indent of 4 and the next space, which is `hold` or `run` in these rows.
    // `    run a, b (1);` has its next space at index 7, so three characters are taken.
    const std::string word = line.substr(4, line.find(' ', 4) - 4);
    // The open `set` takes row 7 in this order and pushes the statement down to row 8.
    const std::string row = std::to_string(kFaultRow + 1);
    // The gutter before the caret is written as one space, which fits while the row has a single
    // digit, and the column 5 and the four spaces before the caret both come from the indent of 4.
    // The fault of the statement must not appear, since the parser stops at its first word.
    EXPECT_EQ(first_fault({r.name, program(r.shared, "    set x = 1\n" + r.fault), "", ""}),
              row + ":5: expected Semi, found `" + word + "`\n" + row + " | " + line + "\n  |     ^")
        << "a missing `;`, then " << r.name;
  }
  // Within one statement: a fault of meaning is found where its piece is
  // read whole, before a fault of syntax after that piece and after one
  // before it.
  const std::vector<Case> within = {
      {"a binding that reads one bound after it, then a missing `)`",
       program(true, "    hold p (1) at admission (a = b, b = 1 { }\n"), "",
       "7:30: `a` reads `b`, which is bound after it: a binding sees the ones before it\n"
       "7 |     hold p (1) at admission (a = b, b = 1 { }\n"
       "  |                              ^"},
      {"a missing expression in a later binding, then one that reads it",
       program(true, "    hold p (1) at admission (a = b, b = ) { }\n"), "",
       "7:41: expected an expression, found RParen\n"
       "7 |     hold p (1) at admission (a = b, b = ) { }\n"
       "  |                                         ^"},
      {"a name bound twice, then a missing expression",
       program(true, "    hold p (1) at admission (a = 1, a = ) { }\n"),
       "",
       "7:39: `a` is bound twice in one `at admission`\n"
       "7 |     hold p (1) at admission (a = 1, a = ) { }\n"
       "  |                                       ^"},
      {"a missing expression, then a name bound twice",
       program(true, "    hold p (1) at admission (a = , a = 2) { }\n"),
       "",
       "7:34: expected an expression, found Comma\n"
       "7 |     hold p (1) at admission (a = , a = 2) { }\n"
       "  |                                  ^"},
      {"a binding that draws, then a missing expression",
       program(true, "    hold p (1) at admission (a = ~exp(1), b = ) { }\n"), "",
       "7:41: `a` draws a sample: a `at admission` binding is substituted, so a name used twice would draw "
       "twice\n"
       "7 |     hold p (1) at admission (a = ~exp(1), b = ) { }\n"
       "  |                                         ^"},
      {"a missing expression, then a binding that draws",
       program(true, "    hold p (1) at admission (b = , a = ~exp(1)) { }\n"), "",
       "7:34: expected an expression, found Comma\n"
       "7 |     hold p (1) at admission (b = , a = ~exp(1)) { }\n"
       "  |                                  ^"},
      {"a policy not written `share.…`, then a missing `)`", program(true, "    run a, b (1, share = maxmin;\n"), "",
       "7:26: a sharing policy is std/share's: `share.maxmin` or `share.bottleneck`, found `maxmin`\n"
       "7 |     run a, b (1, share = maxmin;\n"
       "  |                          ^"},
      {"a missing expression, then a policy not written `share.…`",
       program(true, "    run a, b (1, latency = , share = maxmin);\n"), "",
       "7:28: expected an expression, found Comma\n"
       "7 |     run a, b (1, latency = , share = maxmin);\n"
       "  |                            ^"},
      {"`share.…` without std/share, then a missing `)`", program(false, "    run a, b (1, share = share.maxmin;\n"),
       "",
       "7:26: `share.…` needs `use \"std/share\";`\n"
       "7 |     run a, b (1, share = share.maxmin;\n"
       "  |                          ^"},
      {"a policy std/share lacks, then a missing `)`", program(true, "    run a, b (1, share = share.fair;\n"), "",
       "7:32: std/share has no policy `fair`; it has `share.maxmin` or `share.bottleneck`\n"
       "7 |     run a, b (1, share = share.fair;\n"
       "  |                                ^"},
      {"a flow's clause twice, then a missing expression",
       program(true, "    run a, b (1, share = share.maxmin, share = , latency = );\n"), "",
       "7:40: `run a, b (w, …)`: `share` twice\n"
       "7 |     run a, b (1, share = share.maxmin, share = , latency = );\n"
       "  |                                        ^"},
      {"a missing expression, then a flow's clause twice",
       program(true, "    run a, b (1, latency = , latency = 2);\n"), "",
       "7:28: expected an expression, found Comma\n"
       "7 |     run a, b (1, latency = , latency = 2);\n"
       "  |                            ^"},
      {"several stages without a `share`, then a word after the work", program(true, "    run a, b (1) x;\n"), "",
       "7:14: `run a, b` holds several stages at once: name how their flows divide them, `(w, share = "
       "share.maxmin)` or `(w, share = share.bottleneck)` (`use \"std/share\";`)\n"
       "7 |     run a, b (1) x;\n"
       "  |              ^"},
      {"one stage with a `share`, then a word after the work",
       program(true, "    run a (1, share = share.maxmin) x;\n"), "",
       "7:11: `run a` holds one stage: a `share` divides the stages a job holds at once, and a job on a shared "
       "stage takes its fabric's\n"
       "7 |     run a (1, share = share.maxmin) x;\n"
       "  |           ^"},
      {"a missing expression in the work, then several stages without a `share`",
       program(true, "    run a, b ( );\n"), "",
       "7:16: expected an expression, found RParen\n"
       "7 |     run a, b ( );\n"
       "  |                ^"},
  };
  // The pieces of a list are judged one at a time. `(a = 1, a = )` is refused for the repeated
  // name, since the `=` is reached before the empty value; `(a = , a = 2)` fails on the empty
  // value at 7:34. A binding that reads a later one is refused at its own name, but only once the
  // later one has been read: with `b = ` left empty, the lacking expression at 7:41 wins over the
  // `a` at 7:30.
  for (const Case& c : within) EXPECT_EQ(first_fault(c), c.first) << c.name;
  // An engine read whole is recorded with its capacities: a pool placed on
  // it is refused a capacity it lacks before a fault of syntax after it.
  const std::string engine = kEngine + kEngineBody;
  // The opening and the body of the engine take seven lines, so the pool stands on row 8 in the
  // first case. The pool is named `m`, and a pool placed on an engine has to bear the name of one
  // of its capacities; `e` declares none of that name, so the refusal is at the pool's name, 8:8.
  // The pool's body is empty so that it brings no fault of its own.
  const std::vector<Case> engines = {
      {"a pool on an engine without its capacity, then a missing `;`",
       engine + "  pool m on e { }\n  let y = 1\n}\n", "",
       "8:8: error[E-pool-no-capacity]: `e` has no capacity `m`\n"
       "8 |   pool m on e { }\n"
       "  |        ^\n"
       "help: a pool on `e` is one of its capacities: declare `m cap …;` in it"},
      {"a missing `;`, then a pool on an engine without its capacity",
       engine + "  let y = 1\n  pool m on e { }\n}\n", "",
       "9:3: expected Semi, found `pool`\n"
       "9 |   pool m on e { }\n"
       "  |   ^"},
  };
  // The first row also shows that the engine was recorded by the time the pool was read: were `e`
  // unknown, the message would be that no device or engine of that name exists, not that it has no
  // capacity `m`.
  for (const Case& c : engines) EXPECT_EQ(first_fault(c), c.first) << c.name;
}

// Gathers single faults that fit no table above: roundings, a pool grown from outside its queue, a
// name taken twice in an admission, and a repeated `send`. The ones that can stand directly in `fn
// main` go through `expect_both_orders`.
TEST(FirstFault, RequestsRoundingsPoolsAndWorkloadLines) {
  // Each fault of meaning against a `let` left without its `;`, in both
  // orders, inside `fn main`.
  const std::string stage = "fn main() {\n  stage cpu : delay;\n";
  // The position is that of the word `floor`, 2:11, although the argument at fault is the second.
  // The refusal concerns the call as a whole, which is judged once its arguments have been read.
  // No `p` is declared here and none is needed: the form `p[1]` is enough to make it a resource.
  expect_both_orders("`floor` over a resource", "fn main() {\n", "  let a = floor(3, p[1]);\n",
                     "2:11: `floor(x, step)` takes two numbers, not a resource\n"
                     "2 |   let a = floor(3, p[1]);\n"
                     "  |           ^");
  // The rounding is written out as `floor(x / step) * step`, where the step occurs twice, so a
  // step that draws would divide by one sample and multiply by another. With samples of 2 and 3
  // and an x of 7, that would give 3 * 3 = 9, a value above the one being rounded down.
  expect_both_orders("`floor` by a step that draws", "fn main() {\n", "  let a = floor(3, ~exp(1));\n",
                     "2:11: the step of `floor(x, step)` may not draw: the rounding `floor(x / step) * step` reads "
                     "it twice\n"
                     "2 |   let a = floor(3, ~exp(1));\n"
                     "  |           ^");
  // The stage is put above because the server runs on it; without it the run itself could be
  // refused. No queue `q` is declared in this text, so the refusal rests on the dotted form `q.kv`
  // alone, and it stands at the `q`, 3:36. With two lines above, the fault is on row 3 in the
  // first order and on row 4 in the second.
  expect_both_orders("a queue's pool grown outside its entries", stage,
                     "  server (n) { run cpu (n) growing q.kv; }\n",
                     "3:36: `growing q.kv`: `kv` is a pool of queue `q`, and only `q`'s entries hold it; call one "
                     "(`q.verb (…)`)\n"
                     "3 |   server (n) { run cpu (n) growing q.kv; }\n"
                     "  |                                    ^");

  // The request an engine's admissions take is settled once its body is
  // read whole: after a fault of syntax inside the body, before one after
  // it.
  const std::string twice =
      "    tokens cap 8;\n    scheduler { advance running; admit waiting taking kv (1), kv (2); }\n"
      "    worker { forward (1); }\n  }\n";
  // The opening of the engine takes three rows and the budget the fourth, so the scheduler is on
  // row 5. The caret is at the word `taking`, column 48, and not at the second `kv`, since the
  // clause is judged as one list after the body has been read.
  const std::string twice_first =
      "5:48: `taking` names `kv` twice\n"
      "5 |     scheduler { advance running; admit waiting taking kv (1), kv (2); }\n"
      "  |                                                ^";
  // The engine is complete and closed here, so the request is settled before the open `let` is
  // noticed at the last `}`. The case has no name, as there is no table and the comparison prints
  // no label.
  EXPECT_EQ(first_fault({"", kEngine + twice + "  let z = 1\n}\n", "", ""}), twice_first);
  // The sound budget line is cut off the front of `twice` and replaced by one without its `;`, so
  // that the scheduler stays on row 5 and the two texts differ in that one character. The parser
  // stops at the word `scheduler`, column 5, before it has seen either `kv`.
  EXPECT_EQ(first_fault({"", kEngine + "    tokens cap 8\n" + twice.substr(twice.find("    scheduler")) + "}\n", "",
                         ""}),
            semi_left_out(5, "    scheduler { advance running; admit waiting taking kv (1), kv (2); }", 4));

  // The second `send` is refused at its first word, 3:3, before its parameters are read, so it
  // makes no difference that it gives `n` another value. In the other order the open `arrive` line
  // is followed by the first `send`, which is also at 3:3 but is reported only as the word met in
  // place of the `;`.
  const std::vector<Case> workload = {
      {"a second `send` line, then a missing `;`", kServer,
       "workload {\n  send (n: 1);\n  send (n: 2);\n  arrive poisson (1)\n}\n",
       "work.kl: 3:3: duplicate `send` in workload\n"
       "3 |   send (n: 2);\n"
       "  |   ^"},
      {"a missing `;`, then a second `send` line", kServer,
       "workload {\n  arrive poisson (1)\n  send (n: 1);\n  send (n: 2);\n}\n",
       "work.kl: 3:3: expected Semi, found `send`\n"
       "3 |   send (n: 1);\n"
       "  |   ^"},
  };
  // Both rows expect the position 3:3, so the wording after it is what tells the two outcomes
  // apart; a comparison of positions alone would accept either order of the checks.
  for (const Case& c : workload) EXPECT_EQ(first_fault(c), c.first) << c.name;
}

}  // namespace
