// Pool titles and notes: what a drawing says of a pool's declaration.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/builder.h"
#include "view/deployment_notes.h"

namespace {

using namespace build;
using Lines = std::vector<std::string>;

// Counts copies of s, not bytes, so repeat("é", 41) is 41 characters but 82 bytes in UTF-8, which
// the cutting test relies on. A count of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One declaration and both of its renderings. The notes hold one clause per line for a pool's
// group box, while the panel joins the same clauses with " · " and gives a "queue by" clause a
// line of its own.
struct Case {
  const char* name;
  std::function<void(Builder&, ir::CPool&)> declare;  // the pool is pools[0]
  bool cached;
  Lines notes;
  Lines panel;
};

// Each case gets a fresh builder whose only pool is "kv" with capacity 100, so index 0 stays valid
// and a stage or attribute added by one case cannot reach the next. Unless declare changes the
// capacity, the first note is "cap 100". The checks do not stop the loop, so one run reports every
// failing case by name.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Builder b;
    b.pool("kv", 100);
    c.declare(b, b.program().pools[0]);
    EXPECT_EQ(deployment::pool_notes(b.program(), 0, c.cached), c.notes) << c.name;
    EXPECT_EQ(deployment::panel_lines(b.program(), 0, c.cached), c.panel) << c.name;
  }
}

// An attribute with the given name, as a queue key.
ir::CExpr key(Builder& b, const std::string& name) { return attr(b.attr(name)); }

// The number cases pin the formatting: 0.1 + 0.2 is slightly more than 0.3 as a double but prints
// as "0.3", and 1e-7 prints without an exponent.
TEST(DeploymentPoolNotes, OneNotePerClause) {
  run({
      {"capacity only", [](Builder&, ir::CPool&) {}, false, {"cap 100"}, {"cap 100"}},
      {"capacity as the IR prints numbers",
       [](Builder&, ir::CPool& p) { p.cap = 0.1 + 0.2; }, false, {"cap 0.3"}, {"cap 0.3"}},
      {"block and queue order: two panel lines, the queue on its own",
       [](Builder& b, ir::CPool& p) {
         p.block = 16;
         // A negated key keeps its sign in the text, so the two keys read "(prio, -arrived)".
         p.queue = ir::Exprs{key(b, "prio"), neg(ctx(ir::CtxVar::Arrived))};
       },
       false,
       {"cap 100", "block 16", "queue by (prio, -arrived)"},
       {"cap 100 · block 16", "queue by (prio, -arrived)"}},
      {"queue interval in plain decimal",
       [](Builder&, ir::CPool& p) { p.queue_every = 1e-7; }, false,
       {"cap 100", "queue every (0.0000001)"}, {"cap 100 · queue every (0.0000001)"}},
      {"eviction is not shown without a prefix cache",
       [](Builder&, ir::CPool& p) { p.evict = ir::CEvict::Lru{}; }, false, {"cap 100"}, {"cap 100"}},
      {"eviction by recency with a prefix cache",
       [](Builder&, ir::CPool& p) { p.evict = ir::CEvict::Lru{}; }, true, {"cap 100", "evict lru"},
       {"cap 100 · evict lru"}},
      {"eviction by keys with a prefix cache",
       [](Builder&, ir::CPool& p) { p.evict = ir::CEvict::By{{ctx(ir::CtxVar::Age), num(2)}}; },
       true, {"cap 100", "evict by (age, 2)"}, {"cap 100 · evict by (age, 2)"}},
      {"the canonical last-in-first-out order",
       [](Builder&, ir::CPool& p) { p.preempt = ir::lifo(); }, false, {"cap 100", "preempt lifo"},
       {"cap 100 · preempt lifo"}},
      {"the same key requeued at the tail is not lifo",
       [](Builder&, ir::CPool& p) {
         // The final true is what prints as "requeue tail". The short word "lifo" needs the flag
         // to match as well as the key, otherwise the requeue rule would vanish from the note.
         p.preempt = ir::Preempt::By{{neg(ctx(ir::CtxVar::Admission))}, true};
       },
       false, {"cap 100", "preempt by (-admission) requeue tail"},
       {"cap 100 · preempt by (-admission) requeue tail"}},
      {"preemption by keys",
       [](Builder&, ir::CPool& p) { p.preempt = ir::Preempt::By{{ctx(ir::CtxVar::Size)}, false}; },
       false, {"cap 100", "preempt by (size)"}, {"cap 100 · preempt by (size)"}},
      {"leases alone",
       [](Builder&, ir::CPool& p) { p.preempt = ir::Preempt::Leases{{ctx(ir::CtxVar::Age)}, {}, {}}; },
       false, {"cap 100", "preempt leases by (age)"}, {"cap 100 · preempt leases by (age)"}},
      {"leases with an interval and suspension keys",
       [](Builder&, ir::CPool& p) {
         // The keys come first, then the interval and the suspension keys. The last two are
         // optional: left empty, as in the case before, their words are omitted.
         p.preempt = ir::Preempt::Leases{
             {ctx(ir::CtxVar::Age)}, 0.25, ir::Exprs{ctx(ir::CtxVar::Size), num(1)}};
       },
       false, {"cap 100", "preempt leases by (age) every (0.25) suspend by (size, 1)"},
       {"cap 100 · preempt leases by (age) every (0.25) suspend by (size, 1)"}},
      {"admitted via a stage without being an engine's memory",
       [](Builder& b, ir::CPool& p) { p.admit_via = b.fifo("gate"); }, false, {"cap 100"},
       {"cap 100"}},
      {"an engine's memory without an admitting stage",
       [](Builder& b, ir::CPool&) {
         ir::CStep s = step();
         // Index 0 is "kv", so this makes the pool the engine's memory. That alone adds no note,
         // just as an admitting stage alone adds none.
         s.memory = 0;
         b.engine("eng", s);
       },
       false, {"cap 100"}, {"cap 100"}},
      {"an engine's memory admitted via a stage",
       [](Builder& b, ir::CPool&) {
         ir::CStep s = step();
         s.memory = 0;
         b.engine("eng", s);
         // Only the two together give "admitted by gate". The title of an engine's memory names
         // the engine rather than the stage, so the note is where the stage appears.
         b.program().pools[0].admit_via = b.fifo("gate");
       },
       false, {"cap 100", "admitted by gate"}, {"cap 100 · admitted by gate"}},
      {"held memory reserved",
       [](Builder&, ir::CPool& p) { p.reserve_held = true; }, false, {"cap 100", "reserve held"},
       {"cap 100 · reserve held"}},
  });
}

// The limit is 40 characters of the joined keys, without "queue by" and the parentheses. The last
// case joins to "a, ", 38 spaces and "bc", 43 in all; its first 40 are "a," and 38 spaces, which
// are trimmed before " …" is added.
TEST(DeploymentPoolNotes, LongQueueKeysAreCutAtAWord) {
  auto queue = [](const std::vector<std::string>& names) {
    // The names are copied into the returned function, which runs later, inside run.
    return [names](Builder& b, ir::CPool& p) {
      ir::Exprs keys;
      for (const std::string& n : names) keys.push_back(key(b, n));
      p.queue = keys;
    };
  };
  // With the two characters of ", " this makes 18 + 2 + 20 = 40, which just fits. One more y makes
  // 41, and the cut falls back to the space after the comma, dropping the second key whole.
  const std::string x18 = repeat("x", 18);
  run({
      {"40 characters stay", queue({x18, repeat("y", 20)}), false,
       {"cap 100", "queue by (" + x18 + ", " + repeat("y", 20) + ")"},
       {"cap 100", "queue by (" + x18 + ", " + repeat("y", 20) + ")"}},
      {"41 characters are cut at the last space", queue({x18, repeat("y", 21)}), false,
       {"cap 100", "queue by (" + x18 + ", …)"}, {"cap 100", "queue by (" + x18 + ", …)"}},
      {"without a space, after character 40", queue({repeat("z", 41)}), false,
       {"cap 100", "queue by (" + repeat("z", 40) + " …)"},
       {"cap 100", "queue by (" + repeat("z", 40) + " …)"}},
      {"characters, not bytes", queue({repeat("é", 41)}), false,
       {"cap 100", "queue by (" + repeat("é", 40) + " …)"},
       {"cap 100", "queue by (" + repeat("é", 40) + " …)"}},
      {"whitespace before the cut goes", queue({"a", repeat(" ", 38) + "bc"}), false,
       {"cap 100", "queue by (a, …)"}, {"cap 100", "queue by (a, …)"}},
  });
}

TEST(DeploymentPoolTitle, NamesTheEngineOrTheAdmittingStage) {
  Builder b;
  std::size_t plain = b.pool("scratch", 1), admitted = b.pool("host", 1), memory = b.pool("hbm", 1);
  b.program().pools[admitted].admit_via = b.fifo("gate");
  // This pool also gets an admitting stage, so the expected title shows that the engine takes
  // precedence over it.
  b.program().pools[memory].admit_via = b.fifo("other");
  ir::CStep s = step();
  s.memory = memory;
  b.engine("prefill", s);
  // Both engines share the one memory, and the title names just "prefill", the engine added first.
  b.engine("decode", s);
  EXPECT_EQ(deployment::pool_title(b.program(), plain), "pool scratch");
  EXPECT_EQ(deployment::pool_title(b.program(), admitted), "pool host on gate");
  EXPECT_EQ(deployment::pool_title(b.program(), memory), "pool hbm on prefill's device");
}

// No keys give an empty string, and the list comes without the parentheses seen in the pool notes.
// Queued prints as "waiting", so the text does not always follow the enumerator's name.
TEST(DeploymentShowKeys, JoinsWholeExpressions) {
  Builder b;
  std::size_t x = b.attr("x");
  EXPECT_EQ(deployment::show_keys(b.program(), {}), "");
  EXPECT_EQ(deployment::show_keys(b.program(), {add(attr(x), num(1)), ctx(ir::CtxVar::Queued)}),
            "x + 1, waiting");
}

}  // namespace
