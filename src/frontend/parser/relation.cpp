// A copy relation `kvt.nixl_pull (SOURCE, READER, …)` or `kvt.nixl_push
// (…)`: the reader's entries take their request's KV `from` the source, and
// each copy runs over both queues' NICs. Checked against the queues declared
// above and recorded in the reader.
#include <algorithm>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "frontend/parser.h"

namespace parser {

using checker::LetValue;
using checker::QueueId;
using checker::NameAt;
using checker::Relation;

namespace {

// Layout for the coded failures built by coded(): the message first, then its help on a line of
// its own.
constexpr std::string_view kCodedHelp = "{}\nhelp: {}";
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
// The arguments are the written relation, the reader and the source, and `{1}` and `{2}` use the
// last two again. For `kvt.nixl_pull (A, B)` it says that `B` has no entry `… from A`, and `A` has
// one `… from B`.
constexpr std::string_view kCopySwapped =
    "{}: `{}` has no entry `… from {}`, and `{2}` has one `… from {1}`: the source comes "
    "first, then the reader";
constexpr std::string_view kCopySwappedHelp =
    "fix-it: swap the two: `kvt.nixl_{} ({}, {}, …)`, the source first, then the reader";
constexpr std::string_view kCopyNoEntry = "{}: `{}` has no entry `… from {}`, so nothing reads what this copies";
// Takes the reader and the source; `{1}` names the source a second time, inside the sample entry.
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
  // `from` is optional, and an empty one compares unequal to a name, so an entry without a source
  // does not count.
  return std::any_of(q.entries.begin(), q.entries.end(), [&](const queue::Entry& e) { return e.from == source; });
}

diagnostic::Coded coded(diagnostic::Code code, std::string_view text, std::string_view help) {
  return diagnostic::Coded{code, base::fmt(kCodedHelp, text, help)};
}

}  // namespace

// Checks run from the general to the particular: both queues exist and have a NIC, they differ,
// the reader's entries agree with the source, then the latency. Writes to the model come after the
// last check that can fail, so a refused relation leaves no poster, constant or `takes` behind.
Parsed<void> Parser::copy_relation(Relation relation) {
  const std::string_view verb = relation.push ? "push" : "pull";
  const std::string& source = relation.source.name;
  const std::string& reader = relation.reader.name;
  // Built up front because nearly all the messages below quote the relation as it was written.
  const std::string written = base::fmt(kRelationText, verb, source, reader);
  // Gives a pointer into the model's own queue list, so a write through it changes the declared
  // queue; null when no queue has the name.
  const auto find_queue = [&](std::string_view name) -> queue::QueueDecl* {
    const std::optional<QueueId> k = model.queue_index(name);
    return k ? &model.queues[*k] : nullptr;
  };

  // Both queues are declared above and copy over a NIC.
  for (const NameAt* side : {&relation.source, &relation.reader}) {
    // The source is looked at first, so when both names are undeclared the message points at the
    // source.
    const queue::QueueDecl* q = find_queue(side->name);
    if (!q)
      return model.err_at(side->at, coded(diagnostic::Code::CopyNoQueue,
                                    base::fmt(kCopyNoQueue, written, side->name),
                                    base::fmt(kCopyNoQueueHelp, side->name)));
    if (!q->has_nic)
      return model.err_at(side->at, coded(diagnostic::Code::CopyNoNic,
                                    base::fmt(kCopyNoNic, written, side->name),
                                    base::fmt(kCopyNoNicHelp, side->name)));
  }
  // Compared after the lookups, so `(A, A)` with no queue `A` is reported as an undeclared queue.
  if (reader == source)
    return model.err_at(relation.reader.at,
                  coded(diagnostic::Code::CopySameQueue, base::fmt(kCopySameQueue, written), kCopySameQueueHelp));

  // Neither lookup can be null here: the loop above has returned for a name without a queue.
  const queue::QueueDecl& from = *find_queue(source);
  const queue::QueueDecl& to = *find_queue(reader);
  // Entries without `from` are passed over. With `(A, B)`, an entry of `B` written `… from C` ends
  // the relation here, even if another entry of `B` reads from `A`.
  for (const queue::Entry& e : to.entries)
    if (e.from && *e.from != source)
      return model.err_at(relation.source.at,
                    coded(diagnostic::Code::ReaderTwoSources,
                          base::fmt(kEntryOtherSource, written, reader, e.verb, *e.from),
                          base::fmt(kEntryOtherSourceHelp, source, *e.from)));
  // After the loop above, a `from` in the reader can name nothing but this source. If this test
  // fails, the reader therefore has no entry with a `from` at all.
  if (reads_from(to, source)) {
    // Set by an earlier relation with the same reader. Writing the same pair twice is refused too,
    // since the test does not compare the sources.
    if (to.takes)
      return model.err_at(relation.at,
                    coded(diagnostic::Code::ReaderTwoSources,
                          base::fmt(kSecondRelation, reader, to.takes->source), kSecondRelationHelp));
  } else if (reads_from(from, reader) && !from.takes) {
    // The source has an entry reading from the reader, so the names are probably in the wrong
    // order. The hint needs a source without a relation of its own: otherwise the swapped form
    // would fail as a second relation.
    return model.err_at(relation.at,
                  coded(diagnostic::Code::CopySwapped,
                        base::fmt(kCopySwapped, written, reader, source),
                        base::fmt(kCopySwappedHelp, verb, reader, source)));
  } else {
    // Also reached when the order looks swapped but the source already has its relation.
    return model.err_at(relation.at,
                  coded(diagnostic::Code::CopyNoEntry,
                        base::fmt(kCopyNoEntry, written, reader, source),
                        base::fmt(kCopyNoEntryHelp, reader, source)));
  }

  // Stays empty when the relation has no `latency`, and is recorded that way in the reader.
  std::optional<ast::Expr> latency;
  if (relation.latency) {
    // The side that posts each copy waits: the reader for a pull, the
    // source for a push.
    const std::string& poster = relation.push ? source : reader;
    // The result has two layers: a failure of the lookup itself is reported as it came, and an
    // empty optional inside a success means the expression is not a constant.
    base::Result<std::optional<double>, lang::LinkError> value = model.const_or_clash(model.folded, *relation.latency);
    if (!value) return model.err_at(relation.latency_at, value.error());
    if (!*value)
      return model.err_at(relation.latency_at,
                    diagnostic::Coded{diagnostic::Code::CopyLatency, kLatencyNotConstant});
    // The list holds the posters of relations that wrote a `latency`. With `kvt.nixl_push (A, B)`
    // and `kvt.nixl_push (A, C)`, both posted by `A`, the second `latency` is refused; if just one
    // of them has it, both stand.
    if (std::find(model.posters.begin(), model.posters.end(), poster) != model.posters.end())
      return model.err_at(relation.latency_at,
                    diagnostic::Coded{diagnostic::Code::CopyLatency, base::fmt(kLatencyTwice, written, poster)});
    model.posters.push_back(poster);
    // For a push from `A` this is `A.push.time`. The name cannot be made twice here, because each
    // poster gets past the check above once.
    std::string constant = base::fmt("{}.{}.time", poster, verb);
    // The folded number and the written expression are stored under one name. The name is copied
    // here and on the next line and moved last, so these steps must keep their order.
    model.folded.add(LetValue{constant, **value});
    model.program.lets.push_back(ast::NamedExpr{constant, std::move(*relation.latency)});
    latency = ast::Expr::Var{std::move(constant)};
  }
  // Looked up again because `to` is a const reference. Setting `takes` is what makes a later
  // relation for this reader fail the check above.
  find_queue(reader)->takes = queue::Takes{source, std::move(latency), relation.at, relation.push, relation.share};
  return {};
}

}  // namespace parser
