/*
 * Searches a body's statements depth first and returns the first use of an engine that the body
 * may not make, or none. Two uses count: a prefill or decode run of an engine other than the
 * body's own and, in a body with no engine of its own, a hold on a pool that an engine admits.
 * `engine_use` builds a `Search` for one call; `in` walks a list, `at` picks the case for each
 * statement, and nested bodies go back through `in`. What a name stands for is asked of
 * `Questions`, and the search itself changes nothing.
 */
#include "frontend/checker/request.h"

#include <string_view>

#include "base/format.h"

namespace checker::request {

namespace {

constexpr std::string_view kCallQueueEntry = "call one of queue `{}`'s entries (`{0}.VERB (…);`)";
constexpr std::string_view kCallEngine = "call the engine, `{} (input, output);`, which keeps the request's state";
constexpr std::string_view kRunsOtherEngine =
    "{} runs engine `{}`'s {} (`run {1} {2} (…)`): an engine runs only in its own queue's "
    "entries; {}";
constexpr std::string_view kReachHelp = "; {}";
constexpr std::string_view kAdmissionHelp =
    ": write the admission as `taking {} (…)` on `{}`'s `admit waiting`, and call the engine, "
    "`{1} (input, output);`";
constexpr std::string_view kHoldsAdmitted = "{} holds `{}`, which engine `{}` admits{}";

// How a body reaches an engine's work instead.
std::string reach(const Questions& q, std::string_view engine) {
  // The queue test comes first, so a name that is both a queue and an engine gets the advice to
  // call an entry.
  if (q.is_queue(engine)) return base::fmt(kCallQueueEntry, engine);
  return base::fmt(kCallEngine, engine);
}

struct Search {
  const Questions& q;
  std::string_view label;
  std::optional<std::string_view> own;

  std::optional<Misuse> in(std::span<const ast::Stmt> stmts) const {
    for (const ast::Stmt& s : stmts)
      if (std::optional<Misuse> found = at(s)) return found;
    return std::nullopt;
  }

  // Nested bodies are searched in source order, `then` before `otherwise`, so the earliest misuse
  // is reported. Other kinds of statement hold nothing to check and give none.
  std::optional<Misuse> at(const ast::Stmt& s) const {
    if (const auto* run = ast::get_if<ast::Stmt::Run>(&s)) return runs(*run);
    if (const auto* hold = ast::get_if<ast::Stmt::Hold>(&s)) return holds(*hold);
    if (const auto* branch = ast::get_if<ast::Stmt::If>(&s)) {
      if (std::optional<Misuse> found = in(branch->then)) return found;
      return in(branch->otherwise);
    }
    if (const auto* loop = ast::get_if<ast::Stmt::Loop>(&s)) return in(loop->body);
    if (const auto* loop = ast::get_if<ast::Stmt::While>(&s)) return in(loop->body);
    if (const auto* fork = ast::get_if<ast::Stmt::Fork>(&s)) return in(fork->body);
    return std::nullopt;
  }

  std::optional<Misuse> runs(const ast::Stmt::Run& run) const {
    // A plain run passes whatever its stage is named.
    if (run.mode == ir::RunMode::Plain) return std::nullopt;
    const std::string& engine = run.stage.name;
    // An empty `own` equals no name, so a body without an engine may run none in these modes.
    if (!q.is_engine(engine) || engine == own) return std::nullopt;
    return Misuse{run.stage.span,
                  base::fmt(kRunsOtherEngine, label, engine, run.mode == ir::RunMode::Prefill ? "prefill" : "decode", reach(q, engine))};
  }

  std::optional<Misuse> holds(const ast::Stmt::Hold& hold) const {
    // A body with its own engine skips the pool test, but the statements inside the hold are still
    // searched below.
    if (!own)
      for (const ast::Taking& t : hold.pools) {
        const std::optional<std::string> admitter = q.admitter(t.pool.name);
        if (!admitter) continue;
        // The two helps join the sentence differently: `; ` leads into a call of the queue's
        // entry, `: ` into moving the admission to the engine's `admit waiting`.
        const std::string help =
            q.is_queue(*admitter) ? base::fmt(kReachHelp, reach(q, *admitter))
                                  : base::fmt(kAdmissionHelp, t.pool.name, *admitter);
        return Misuse{t.pool.span, base::fmt(kHoldsAdmitted, label, t.pool.name, *admitter, help)};
      }
    return in(hold.body);
  }
};

}  // namespace

std::optional<Misuse> engine_use(std::span<const ast::Stmt> stmts, const Questions& questions, std::string_view label,
                                 std::optional<std::string_view> own) {
  return Search{questions, label, own}.in(stmts);
}

}  // namespace checker::request
