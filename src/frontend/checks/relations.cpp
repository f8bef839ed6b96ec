// Copy relations against the engines that perform them, once the whole
// program is read: an engine's `connector P { load (…); }` learns from the
// relation into its queue which lease it loads; a relation that neither an
// entry's `transfer` nor the reader's connector performs is refused, as is a
// connector no relation feeds; and a pull whose source is called in a `fork`
// leg that nothing joins is refused, since the session could end while the
// copy still runs.
#include <algorithm>
#include <string_view>
#include <utility>
#include <variant>

#include "base/format.h"
#include "frontend/checks/checks.h"
#include "frontend/lang/reads.h"
#include "frontend/checker/find_stmt.h"

namespace checks {

namespace {

constexpr std::string_view kEngineConnectorReadsWhat =
    "engine `{}`'s `connector {}` reads what `{}` leases, and no entry of `{}` "
    "leases a pool";
constexpr std::string_view kRelationText = "`kvt.nixl_{} ({}, {})`";
constexpr std::string_view kCoded = "{}\n{}";
constexpr std::string_view kConnectorNoCopy = "engine `{}`'s `connector {}`: queue `{}` reads KV from no `{}`";
constexpr std::string_view kConnectorNoCopyHelp =
    "help: declare the copy, a pull or a push: `kvt.nixl_pull ({}, {}, …);` or "
    "`kvt.nixl_push ({}, {}, …);`";
// The numbered places read the same argument list again: `{0}` is the engine, `{1}` its connector,
// `{2}` the real source and `{3}` the word push or pull. Reordering the arguments at the call
// changes what each number shows.
constexpr std::string_view kConnectorMisnamed =
    "engine `{}`'s `connector {}`: queue `{0}` reads its KV from `{2}` (`kvt.nixl_{3} "
    "({2}, {0}, …)`), not from `{1}`";
constexpr std::string_view kConnectorMisnamedHelp = "help: fix-it: rename `connector {}` to `connector {}`";
constexpr std::string_view kSuggestedConnector = "connector {} { load (…); }";
constexpr std::string_view kReaderNoEngine = "`{}` has no engine";
constexpr std::string_view kReaderNoEngineHelp =
    "give `{}` an engine with `{}`, or an entry that `transfer`s the KV `from {}`";
constexpr std::string_view kReaderNoConnector = "`{}`'s engine has no `connector {}`";
constexpr std::string_view kReaderNoConnectorHelp =
    "in `{}`'s engine, write `{}`, the tokens a request loads from `{}` (`request.input - "
    "request.hit`)";
constexpr std::string_view kReaderOtherConnector = "`{}`'s engine has `connector {}`, not `connector {}`";
constexpr std::string_view kReaderOtherConnectorHelp =
    "an engine has one connector: replace `connector {}` with `{}`, or keep it and give `{}` an "
    "entry that `transfer`s the KV `from {}`";
constexpr std::string_view kCopyNoConnector =
    "{} copies the KV `{}` leases to `{}`, and {}, nor does an entry of `{2}` "
    "`transfer` it: the reader's connector loads each copy, so none would run";
constexpr std::string_view kHelp = "help: {}";
constexpr std::string_view kPullForked =
    "`kvt.nixl_pull ({}, {})`: `{0}` is called in a leg (`fork`), and in a pull "
    "nothing waits for that leg (`join`) as a push's connector does, so the "
    "session could end while it runs";
constexpr std::string_view kPullForkedHelp =
    "help: fix-it: take the call `{}.{} (…);` out of its `fork { … }`\nhelp: or "
    "make the copy a push: `kvt.nixl_push ({}, {}, …)`";

}  // namespace

using namespace checker;

namespace {

using lexer::Tok;

// The first queue of that name wins, and null means there is none. The pointer leads into the
// caller's list, so it holds only while that list keeps its elements in place.
const queue::QueueDecl* first_queue(std::span<const queue::QueueDecl> queues, std::string_view name) {
  for (const queue::QueueDecl& q : queues)
    if (q.name == name) return &q;
  return nullptr;
}

// The engine's step of a stage, or none for any other stage.
ast::StepSpec* step_of(ast::StageDecl& stage) {
  // The pointer is mutable because `relations` fills in the connector through it; the stage keeps
  // the step.
  auto* step = std::get_if<ast::StageKind::Step>(&stage.kind);
  return step ? &*step->spec : nullptr;
}

// Name and kind must both match: a stage of the same name that is no engine is passed over and the
// search goes on.
const ast::StageDecl* first_engine(std::span<const ast::StageDecl> stages, std::string_view name) {
  for (const ast::StageDecl& s : stages)
    if (s.name == name && std::holds_alternative<ast::StageKind::Step>(s.kind)) return &s;
  return nullptr;
}

// The source comes first and the reader second, as in the program text: false, `prefill`, `decode`
// gives `kvt.nixl_pull (prefill, decode)` in backquotes.
std::string relation_text(bool push, std::string_view source, std::string_view reader) {
  return base::fmt(kRelationText, push ? "push" : "pull", source, reader);
}

// `helps` may hold several lines, and each must bring its own "help: ", since only a line break is
// put in front of the whole.
diagnostic::Coded coded(diagnostic::Code code, std::string_view text, std::string_view helps) {
  return diagnostic::Coded{code, base::fmt(kCoded, text, helps)};
}

}  // namespace

// Three passes run in order and the first error ends them all. Only the first writes to the
// program; the second relies on it having already settled or refused the connectors, and the third
// only reads statement lists.
Parsed<void> Checks::relations() {
  // Connectors: each engine's connector fed by a relation takes what it
  // loads from the relation and the source's lease.
  for (ast::StageDecl& stage : program.stages) {
    ast::StepSpec* step = step_of(stage);
    if (!step || !step->connector) continue;
    ast::ConnectorSpec& c = *step->connector;
    auto* kv = std::get_if<ast::ConnectorKind::KvQueue>(&c.kind);
    // A connector of another kind, or one whose source is already set, needs nothing from a
    // relation and stays as it is.
    if (!kv || kv->source) continue;
    const std::string& engine = stage.name;
    const queue::QueueDecl* own = first_queue(queues, engine);
    // An engine and its queue are tied by having the same name. `takes` is non-null only if that
    // queue exists, reads from a source, and that source is the connector's name.
    const queue::Takes* takes = own && own->takes && own->takes->source == c.name ? &*own->takes : nullptr;
    const queue::QueueDecl* source = first_queue(queues, c.name);
    if (takes && source) {
      // The pool's name is built from the source's lease, so this is checked before any field is
      // written. The error points at the source queue, where the lease is absent, not at the
      // connector.
      if (!source->lease)
        return err_at(source->at, base::fmt(kEngineConnectorReadsWhat, engine, c.name, c.name, c.name));
      kv->source = source->name;
      // A source `prefill` that leases `kv` gives the pool `prefill.kv`.
      kv->pool = base::fmt("{}.{}", source->name, *source->lease);
      kv->reader = own->name;
      kv->latency = takes->latency;
      kv->push = takes->push;
      kv->share = takes->share;
      continue;
    }
    // At the connector's name in the engine's declaration.
    const std::optional<checker::EngineId> decl = engine_named(engine);
    // Without a recorded declaration the search starts at token 0. If it then finds no match, `at`
    // keeps this starting point, so the error still has a place.
    const std::size_t from = decl ? engines[*decl].at : 0;
    std::size_t at = from;
    // The match is the word `connector` followed by the name, and `at` is set to the name. The
    // bound is written as `k + 1 < size` because `size - 1` would wrap around on an empty token
    // list.
    for (std::size_t k = from; k + 1 < tokens.size(); ++k) {
      const lexer::Tok& word = tokens[k].tok;
      const lexer::Tok& next = tokens[k + 1].tok;
      if (word.kind == Tok::Ident && word.name() == "connector" && next.kind == Tok::Ident && next.name() == c.name) {
        at = k + 1;
        break;
      }
    }
    // A queue that reads from nobody has no relation to quote, so the help proposes one. This must
    // come before `*own->takes` is read below.
    if (!own || !own->takes)
      return err_at(at, coded(diagnostic::Code::ConnectorNoCopy,
                              base::fmt(kConnectorNoCopy, engine, c.name, engine, c.name),
                              base::fmt(kConnectorNoCopyHelp, c.name, engine, c.name, engine)));
    const queue::Takes& other = *own->takes;
    return err_at(at, coded(diagnostic::Code::ConnectorMisnamed,
                            base::fmt(kConnectorMisnamed, engine, c.name, other.source, other.push ? "push" : "pull"),
                            base::fmt(kConnectorMisnamedHelp, c.name, other.source)));
  }

  // Copies: an entry of the reader transfers each copy, or the reader's
  // engine loads it through its connector.
  for (const queue::QueueDecl& reader : queues) {
    if (!reader.takes) continue;
    const queue::Takes& takes = *reader.takes;
    // One `transfer` in one of the reader's entries is enough, and the reader's engine is then not
    // looked at.
    const bool transferred = std::any_of(reader.entries.begin(), reader.entries.end(), [](const queue::Entry& e) {
      return find_stmt(e.body, transfers) != nullptr;
    });
    if (transferred) continue;
    const std::string& source = takes.source;
    const std::string suggested = base::fmt(kSuggestedConnector, source);
    // `reason` goes into the middle of the message and `help` after it, so a branch that refuses
    // must set both; the branch that accepts leaves by `continue`.
    std::string reason;
    std::string help;
    // With no transferring entry, the engine named like the reader has to load the copy. The cases
    // go from no engine, to no connector, to a connector of the right name, to one of another
    // name; each test relies on the ones before it having failed.
    const ast::StageDecl* engine = first_engine(program.stages, reader.name);
    const ast::StepSpec* step = engine ? &*std::get<ast::StageKind::Step>(engine->kind).spec : nullptr;
    if (!step) {
      reason = base::fmt(kReaderNoEngine, reader.name);
      help = base::fmt(kReaderNoEngineHelp, reader.name, suggested, source);
    } else if (!step->connector) {
      reason = base::fmt(kReaderNoConnector, reader.name, source);
      help = base::fmt(kReaderNoConnectorHelp, reader.name, suggested, source);
    } else if (step->connector->name == source) {
      continue;
    } else {
      // For a reader `decode` fed by `prefill` whose engine has `connector cache`, the help offers
      // to replace `cache` or to keep it and add a transferring entry.
      const std::string& other = step->connector->name;
      reason = base::fmt(kReaderOtherConnector, reader.name, other, source);
      help = base::fmt(kReaderOtherConnectorHelp, other, suggested, reader.name, source);
    }
    return err_at(takes.at, coded(diagnostic::Code::CopyNoConnector,
                                  base::fmt(kCopyNoConnector, relation_text(takes.push, source, reader.name), source,
                                            reader.name, reason),
                                  base::fmt(kHelp, help)));
  }

  // Forked pulls. A push's connector waits for the leg that posts it, and
  // one `join;` anywhere is taken as the program waiting for its legs: then
  // no pull is refused.
  std::vector<std::span<const ast::Stmt>> lists;
  // The list holds views, not copies, so the bodies and the queues' entries must not change until
  // the method ends. An absent body adds nothing.
  if (server_body) lists.emplace_back(server_body->stmts);
  if (session_body) lists.emplace_back(session_body->stmts);
  for (const queue::QueueDecl& q : queues)
    for (const queue::Entry& e : q.entries) lists.emplace_back(e.body);
  const auto pushes = [](const queue::QueueDecl& q) { return q.takes && q.takes->push; };
  // One push in the program ends the check for every reader, not just for its own. Past this point
  // each `takes` is a pull, which is why the message below can say `nixl_pull` outright.
  if (std::any_of(queues.begin(), queues.end(), pushes)) return {};
  for (std::span<const ast::Stmt> list : lists)
    if (find_stmt(list, joins)) return {};
  for (const queue::QueueDecl& reader : queues) {
    if (!reader.takes) continue;
    const queue::Takes& takes = *reader.takes;
    // The test is built once for each source and then tried on every list, since the call may
    // stand in the server, the session or another queue's entry.
    const StmtTest called = forked_call(takes.source);
    for (std::span<const ast::Stmt> list : lists) {
      const ast::Stmt* found = find_stmt(list, called);
      if (!found) continue;
      const auto& call = ast::get<ast::Stmt::Call>(*found);
      // The relation itself is the fallback place. `err_at` takes a token index while the call
      // carries a line and column, so the matching token is looked up; a call without a span, or
      // without a matching token, is reported at the relation.
      std::size_t at = takes.at;
      if (call.queue.span)
        for (std::size_t k = 0; k < tokens.size(); ++k)
          if (tokens[k].line == call.queue.span->line && tokens[k].col == call.queue.span->col) {
            at = k;
            break;
          }
      return err_at(at, coded(diagnostic::Code::PullForked,
                              base::fmt(kPullForked, takes.source, reader.name),
                              base::fmt(kPullForkedHelp, takes.source, call.verb, takes.source, reader.name)));
    }
  }
  return {};
}

}  // namespace checks
