// A copy relation `kvt.nixl_pull (SOURCE, READER, …)` or `kvt.nixl_push
// (…)`: the reader's entries take their request's KV `from` the source, and
// each copy runs over both queues' NICs. What the parser reads of it is
// refused here piece by piece (std/kvt's function, its keys), then the whole
// relation is checked against the queues declared above and recorded in the
// reader.
#include <algorithm>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/checker/model.h"

namespace checker {

namespace {

constexpr std::string_view kKvtNeedsUseStd = "`kvt.{}` needs `use \"std/kvt\";`";
constexpr std::string_view kStdKvtHasFunction =
    "std/kvt has no function `{}`; it has `nixl_pull (SOURCE, READER, …)` and "
    "`nixl_push (SOURCE, READER, …)`";
constexpr std::string_view kKvtConcurrentCopiesDivide =
    "`kvt.{} ({}, {})`: concurrent copies divide the NICs by the policy the relation names; "
    "write `share = share.maxmin` or `share = share.bottleneck` (`use \"std/share\";`)";
constexpr std::string_view kKvtTakesLatencyShare = "`kvt.{}` takes `latency = …` and `share = …`, found `{}`";
constexpr std::string_view kKvtTakesOnce = "`kvt.{}` takes `{}` once";

constexpr std::string_view kCodedHelp = "{}\nhelp: {}";
// Opens most of the messages below: a pull from P read by D is quoted as `kvt.nixl_pull (P, D)`.
constexpr std::string_view kRelationText = "`kvt.nixl_{} ({}, {})`";
constexpr std::string_view kCopyNoQueue = "{}: no queue `{}` is declared above";
constexpr std::string_view kCopyNoQueueHelp = "declare `queue {}` above the relation, or name a queue that is";
constexpr std::string_view kCopyNoNic =
    "{}: queue `{}` has no `nic`; a copy runs over the source's NIC and the "
    "reader's";
constexpr std::string_view kCopyNoNicHelp = "give `{}` a NIC, `nic ps(…);` above its entries";
constexpr std::string_view kCopySameQueue = "{}: a queue copies the KV to another";
constexpr std::string_view kCopySameQueueHelp = "a relation names the source, then another queue that reads its KV";
constexpr std::string_view kEntryOtherSource = "{}, and `{}.{} (…)` takes the KV `from {}`";
constexpr std::string_view kEntryOtherSourceHelp =
    "a reader takes its KV from one source: the relation from `{}`, or the entry's "
    "`from {}`";
constexpr std::string_view kSecondRelation = "`{}` takes the KV from `{}` already: one relation per reader";
constexpr std::string_view kSecondRelationHelp =
    "a reader takes its KV from one source: remove one of the two relations";
// The arguments are the quoted relation, the reader and the source, counted from 0. `{1}` and
// `{2}` therefore name the reader and the source again, in the reverse roles, without passing them
// twice.
constexpr std::string_view kCopySwapped =
    "{}: `{}` has no entry `… from {}`, and `{2}` has one `… from {1}`: the source comes "
    "first, then the reader";
constexpr std::string_view kCopySwappedHelp =
    "fix-it: swap the two: `kvt.nixl_{} ({}, {}, …)`, the source first, then the reader";
constexpr std::string_view kCopyNoEntry = "{}: `{}` has no entry `… from {}`, so nothing reads what this copies";
constexpr std::string_view kCopyNoEntryHelp =
    "give `{}` an entry for a request whose KV comes from `{}`: `VERB (…) from {1} { … "
    "}`";
constexpr std::string_view kLatencyNotConstant =
    "`latency` is a number or a constant over `let`s: the fixed wait of the side "
    "that posts each copy";
constexpr std::string_view kLatencyTwice =
    "{}: `{}` waits before the copies of another relation already: one "
    "`latency` per poster";

// Whether an entry of `q` takes the KV `from` the queue `source`.
bool reads_from(const queue::QueueDecl& q, std::string_view source) {
  // `from` is optional, and an empty one equals no name, so entries without a `from` do not count.
  return std::any_of(q.entries.begin(), q.entries.end(), [&](const queue::Entry& e) { return e.from == source; });
}

diagnostic::Coded coded(diagnostic::Code code, std::string_view text, std::string_view help) {
  return diagnostic::Coded{code, base::fmt(kCodedHelp, text, help)};
}

}  // namespace

// The missing `use` is reported first, at `at`; a wrong function name is reported at its own token
// once std/kvt is in use.
Parsed<void> Model::kvt_function(std::size_t at, std::size_t function_at, std::string_view function) const {
  if (!use_kvt) return err_at(at, base::fmt(kKvtNeedsUseStd, function));
  if (function != "nixl_pull" && function != "nixl_push")
    return err_at(function_at, base::fmt(kStdKvtHasFunction, function));
  return {};
}

// `keys` holds the keys already read for this relation. An unknown key is refused as unknown even
// when it is repeated, because that test comes first.
Parsed<void> Model::kvt_key(std::size_t at, std::string_view function, std::span<const std::string> keys,
                            std::string_view key) const {
  if (key != "latency" && key != "share") return err_at(at, base::fmt(kKvtTakesLatencyShare, function, key));
  if (std::find(keys.begin(), keys.end(), key) != keys.end()) return err_at(at, base::fmt(kKvtTakesOnce, function, key));
  return {};
}

// Checks run from the names to the queues, then the entries, then the latency, and each assumes
// the ones before it passed. The writes to `posters`, `folded` and the reader's `takes` come after
// the last refusal. The result is the constant that names the latency, or none when the relation
// has no latency.
Parsed<std::optional<ast::NamedExpr>> Model::copy_relation(Relation relation, bool shared) {
  const std::string_view verb = relation.push ? "push" : "pull";
  // `relation.share` starts as `MaxMin`, so its value cannot tell a policy that was written from
  // one left out; `shared` carries that.
  if (!shared)
    return err_at(relation.at, base::fmt(kKvtConcurrentCopiesDivide, base::fmt("nixl_{}", verb),
                                         relation.source.name, relation.reader.name));
  const std::string& source = relation.source.name;
  const std::string& reader = relation.reader.name;
  const std::string written = base::fmt(kRelationText, verb, source, reader);
  // Gives a pointer into `queues`, or null for an unknown name. The pointers and references taken
  // from it hold as long as `queues` does not grow, and nothing in this function adds to it.
  const auto find_queue = [&](std::string_view name) -> queue::QueueDecl* {
    const std::optional<QueueId> k = queue_index(name);
    return k ? &queues[*k] : nullptr;
  };

  // Both queues are declared above and copy over a NIC.
  for (const NameAt* side : {&relation.source, &relation.reader}) {
    // The source is looked at before the reader, so when both are wrong the source is the one
    // reported.
    const queue::QueueDecl* q = find_queue(side->name);
    if (!q)
      return err_at(side->at, coded(diagnostic::Code::CopyNoQueue,
                              base::fmt(kCopyNoQueue, written, side->name),
                              base::fmt(kCopyNoQueueHelp, side->name)));
    if (!q->has_nic)
      return err_at(side->at, coded(diagnostic::Code::CopyNoNic,
                              base::fmt(kCopyNoNic, written, side->name),
                              base::fmt(kCopyNoNicHelp, side->name)));
  }
  // Tested before the entries, where a queue paired with itself would get a misleading message
  // about a missing or swapped `from`.
  if (reader == source)
    return err_at(relation.reader.at,
            coded(diagnostic::Code::CopySameQueue, base::fmt(kCopySameQueue, written), kCopySameQueueHelp));

  // The loop above returned for any name without a queue, so neither lookup can be null here.
  const queue::QueueDecl& from = *find_queue(source);
  const queue::QueueDecl& to = *find_queue(reader);
  // One entry with another source is enough to refuse. With source P and reader D, an entry of D
  // that takes `from Q` is an error even if another entry of D takes `from P`.
  for (const queue::Entry& e : to.entries)
    if (e.from && *e.from != source)
      return err_at(relation.source.at,
              coded(diagnostic::Code::ReaderTwoSources,
                    base::fmt(kEntryOtherSource, written, reader, e.verb, *e.from),
                    base::fmt(kEntryOtherSourceHelp, source, *e.from)));
  // From here on, every `from` in the reader names this source, or there is none. A relation
  // already recorded in `takes` refuses this one even if both name the same source.
  if (reads_from(to, source)) {
    if (to.takes)
      return err_at(relation.at,
              coded(diagnostic::Code::ReaderTwoSources,
                    base::fmt(kSecondRelation, reader, to.takes->source), kSecondRelationHelp));
  } else if (reads_from(from, reader) && !from.takes) {
    // For `kvt.nixl_pull (D, P)` where D has an entry `from P` and P has none `from D`, the help
    // proposes `(P, D)`. The swap is proposed only while D has no relation recorded as a reader,
    // since otherwise the swapped form would itself be refused as a second one.
    return err_at(relation.at,
            coded(diagnostic::Code::CopySwapped,
                  base::fmt(kCopySwapped, written, reader, source),
                  base::fmt(kCopySwappedHelp, verb, reader, source)));
  } else {
    return err_at(relation.at,
            coded(diagnostic::Code::CopyNoEntry,
                  base::fmt(kCopyNoEntry, written, reader, source),
                  base::fmt(kCopyNoEntryHelp, reader, source)));
  }

  std::optional<ast::Expr> latency;
  std::optional<ast::NamedExpr> constant_let;
  if (relation.latency) {
    // The side that posts each copy waits: the reader for a pull, the
    // source for a push.
    const std::string& poster = relation.push ? source : reader;
    // Three outcomes: an error, which is passed on at the latency's token; an empty value, meaning
    // the expression is not constant; or the number.
    base::Result<std::optional<double>, lang::LinkError> value = const_or_clash(folded, *relation.latency);
    if (!value) return err_at(relation.latency_at, value.error());
    if (!*value)
      return err_at(relation.latency_at,
              diagnostic::Coded{diagnostic::Code::CopyLatency, kLatencyNotConstant});
    // Posters are kept by queue name alone, without the verb. If P pushes to D and to E, the
    // second relation may not give a `latency`; a queue that posts one pull and one push is held
    // to the same limit. Relations without a latency are not entered in the list.
    if (std::find(posters.begin(), posters.end(), poster) != posters.end())
      return err_at(relation.latency_at,
              diagnostic::Coded{diagnostic::Code::CopyLatency, base::fmt(kLatencyTwice, written, poster)});
    posters.push_back(poster);
    // For a pull from P by D the name is `D.pull.time`; for a push it is `P.push.time`. One
    // latency per poster keeps these names distinct.
    std::string constant = base::fmt("{}.{}.time", poster, verb);
    folded.add(LetValue{constant, **value});
    // `constant` is copied here and moved on the next line, so the two statements cannot trade
    // places. The caller gets the expression as written, while `folded` has its number.
    constant_let = ast::NamedExpr{constant, std::move(*relation.latency)};
    latency = ast::Expr::Var{std::move(constant)};
  }
  // Recorded last, so a refused relation leaves the reader free. This is what the second-relation
  // and swap tests above read for later relations.
  find_queue(reader)->takes = queue::Takes{source, std::move(latency), relation.at, relation.push, relation.share};
  return constant_let;
}

}  // namespace checker
