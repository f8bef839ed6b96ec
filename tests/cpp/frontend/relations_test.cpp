// Copy relations against the engines and entries that perform them, read
// whole by the program driver: a connector completed from its relation, the
// connectors and relations refused, and pulls from a source called in a leg
// that nothing joins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/program_fixture.h"

namespace {

using program_fixture::at;

// A source `p` that leases `kv`, a cache `c`, another source `x`, and a
// reader `d` whose engine has `connector` (empty for none) and whose entry
// from `p` runs `body`; then the declarations of `tail`.
std::string program(std::string_view connector, std::string_view body, std::string_view tail) {
  return base::fmt(R"(use "std/kvt";
use "std/share";
fn main() {
  queue p : prefill { pool kv { } serve delay; nic ps (1); prefill (n) { hold kv (n) { } lease kv (1); } }
  queue c : l2 { pool store { } serve ps (100); }
  queue x : prefill { pool kv { } serve delay; nic ps (1); prefill (n) { hold kv (n) { } lease kv (1); } }
  queue d : decode {
    device gpu { kv cap 64; }
    engine on gpu {
      tokens cap 8;
      scheduler { advance running; admit waiting taking kv (request.known); }
      worker { forward (1); }
      {}
    }
    pool kv on gpu { }
    nic ps (1);
    decode (n) from p { {}d (n, 1); }
  }
  {}
})",
                   connector, body, tail);
}

// The outcome of reading a program: its engine `d`'s connector as completed,
// or the error rendered.
std::string connector_of(std::string_view text) {
  program_fixture::Read r = program_fixture::read(text);
  // A refused program has no parser, so the error text is returned before any stage is looked at.
  if (!r.parser) return r.error;
  for (const ast::StageDecl& s : r.parser->program.stages) {
    const auto* step = std::get_if<ast::StageKind::Step>(&s.kind);
    // The first engine that has a connector decides the result; in these programs only `d` has an
    // engine.
    if (!step || !step->spec->connector) continue;
    const ast::ConnectorSpec& c = *step->spec->connector;
    const auto* kv = std::get_if<ast::ConnectorKind::KvQueue>(&c.kind);
    if (!kv) return base::fmt("{}: l2", c.name);
    // A `-` marks an absent value, which keeps a missing share apart from `bottleneck`; the
    // share's presence is tested before it is dereferenced.
    return base::fmt("{}: source {} pool {} reader {} latency {} push {} share {}", c.name, kv->source.value_or("-"),
                     kv->pool, kv->reader, kv->latency ? ast_text::text(*kv->latency) : "-", kv->push ? 1 : 0,
                     !kv->share ? "-" : *kv->share == ir::Share::MaxMin ? "maxmin" : "bottleneck");
  }
  // Reached when the program is accepted but no engine has a connector. A refusal that failed to
  // happen would thus show up as this text, or as a completed connector, in place of the error.
  return "no connector";
}

// Says only what a request loads. The latency, the direction and the share in the outcome come
// from the relation, which is why the same connector gives different results below.
constexpr std::string_view kLoad = "connector p { load (request.known); }";
constexpr std::string_view kPull = "kvt.nixl_pull (p, d, share = share.maxmin);";

// `want` is compared with the single string `connector_of` returns, so it holds either a completed
// connector or a whole rendered error with its position and help.
struct Case {
  std::string name;
  std::string text;
  std::string want;
};

TEST(Relations, Connectors) {
  // The relation's options show in the outcome. `kPull` gives no latency, so `-` is printed, with
  // push 0. The push with `latency = 0.002` prints `p.push.time`: the connector refers to the
  // latency by a name under the source and does not repeat the number.
  std::vector<Case> cases{
      // The connector loads what `p` leases, as the relation copies it.
      {"pull", program(kLoad, "", kPull), "p: source p pool p.kv reader d latency - push 0 share maxmin"},
      {"push with a latency",
       program(kLoad, "", "kvt.nixl_push (p, d, latency = 0.002, share = share.bottleneck);"),
       "p: source p pool p.kv reader d latency p.push.time push 1 share bottleneck"},
      // An entry's transfer performs the copies; the connector still loads.
      {"transfer too", program(kLoad, "transfer (n) from p to kv (n); ", kPull),
       "p: source p pool p.kv reader d latency - push 0 share maxmin"},
  };
  for (const Case& c : cases) EXPECT_EQ(connector_of(c.text), c.want) << c.name;

  // Refusals, at the connector's name in the engine, or at the relation.
  const std::string misnamed = program("connector x { load (request.known); }", "", kPull);
  // Each refused text is kept in a variable because `at` needs the same text that was read to
  // render the error's position.
  const std::string unfed = program(kLoad, "", "");
  const std::string none = program("", "", kPull);
  const std::string cache = program("connector c { per_token (0.001); load (request.known); }", "", kPull);
  const std::string pushed = program("", "", "kvt.nixl_push (p, d, share = share.maxmin);");
  // The place of the error depends on what is wrong. A connector that names another source, `x`,
  // or that no relation feeds is refused at its own name, 13:17. Where the relation has no
  // connector to perform it, the error stands at the relation, 19:3. The cache connector `c`
  // belongs to that second group: it is not taken for a misspelt `p`, and the help offers to keep
  // it and add a transfer.
  cases = {
      {"misnamed", misnamed,
       at(misnamed, 13, 17,
          "error[E-connector-misnamed]: engine `d`'s `connector x`: queue `d` reads its KV from `p` (`kvt.nixl_pull (p, "
          "d, …)`), not from `x`\nhelp: fix-it: rename `connector x` to `connector p`")},
      {"no relation", unfed,
       at(unfed, 13, 17,
          "error[E-connector-no-copy]: engine `d`'s `connector p`: queue `d` reads KV from no `p`\nhelp: declare the "
          "copy, a pull or a push: `kvt.nixl_pull (p, d, …);` or `kvt.nixl_push (p, d, …);`")},
      {"no connector", none,
       at(none, 19, 3,
          "error[E-copy-no-connector]: `kvt.nixl_pull (p, d)` copies the KV `p` leases to `d`, and `d`'s engine has no "
          "`connector p`, nor does an entry of `d` `transfer` it: the reader's connector loads each copy, so none "
          "would run\nhelp: in `d`'s engine, write `connector p { load (…); }`, the tokens a request loads from `p` "
          "(`request.input - request.hit`)")},
      {"another connector", cache,
       at(cache, 19, 3,
          "error[E-copy-no-connector]: `kvt.nixl_pull (p, d)` copies the KV `p` leases to `d`, and `d`'s engine has "
          "`connector c`, not `connector p`, nor does an entry of `d` `transfer` it: the reader's connector loads each "
          "copy, so none would run\nhelp: an engine has one connector: replace `connector c` with `connector p { load "
          "(…); }`, or keep it and give `d` an entry that `transfer`s the KV `from p`")},
      {"a push without a connector", pushed,
       at(pushed, 19, 3,
          "error[E-copy-no-connector]: `kvt.nixl_push (p, d)` copies the KV `p` leases to `d`, and `d`'s engine has no "
          "`connector p`, nor does an entry of `d` `transfer` it: the reader's connector loads each copy, so none "
          "would run\nhelp: in `d`'s engine, write `connector p { load (…); }`, the tokens a request loads from `p` "
          "(`request.input - request.hit`)")},
  };
  for (const Case& c : cases) EXPECT_EQ(connector_of(c.text), c.want) << c.name;
}

TEST(Relations, AReaderWithoutAnEngine) {
  const std::string text = R"(use "std/kvt";
use "std/share";
fn main() {
  queue p : prefill { pool kv { } serve delay; nic ps (1); prefill (n) { hold kv (n) { } lease kv (1); } }
  queue d : decode { serve delay; nic ps (1); decode (n) from p { run (n); } }
  kvt.nixl_pull (p, d, share = share.maxmin);
})";
  EXPECT_EQ(connector_of(text),
            at(
                text, 6, 3,
                "error[E-copy-no-connector]: `kvt.nixl_pull (p, d)` copies the KV `p` leases to `d`, and `d` has no "
                "engine, nor does an entry of `d` `transfer` it: the reader's connector loads each copy, so none would "
                "run\nhelp: give `d` an engine with `connector p { load (…); }`, or an entry that `transfer`s the KV "
                "`from p`"));
}

TEST(Relations, ForkedPulls) {
  // The gateway's route calls the source in a leg; a `join;` anywhere, or a
  // push, lets it.
  const auto gateway = [](std::string_view relation, std::string_view route) {
    return program(kLoad, "", base::fmt("{}\n  queue g : gateway { route { {}} }", relation, route));
  };
  const std::string forked = gateway(kPull, "fork { p.prefill (1); } d.decode (1) from p; ");
  EXPECT_EQ(connector_of(forked),
            at(
                forked, 20, 38,
                "error[E-pull-forked]: `kvt.nixl_pull (p, d)`: `p` is called in a leg (`fork`), and in a pull nothing "
                "waits for that leg (`join`) as a push's connector does, so the session could end while it "
                "runs\nhelp: fix-it: take the call `p.prefill (…);` out of its `fork { … }`\nhelp: or make the copy a "
                "push: `kvt.nixl_push (p, d, …)`"));
  // The `join` comes after the call of `d`, not right after the `fork`, and still lifts the
  // refusal.
  const std::string joined = gateway(kPull, "fork { p.prefill (1); } d.decode (1) from p; join; ");
  const std::string pushed =
      gateway("kvt.nixl_push (p, d, share = share.maxmin);", "fork { p.prefill (1); } d.decode (1) from p; ");
  // Both accepted programs give the same connector but for the push digit: the `join` leaves the
  // copy a pull, and the push is accepted with the call still in its leg.
  EXPECT_EQ(connector_of(joined), "p: source p pool p.kv reader d latency - push 0 share maxmin");
  EXPECT_EQ(connector_of(pushed), "p: source p pool p.kv reader d latency - push 1 share maxmin");
}

}  // namespace
