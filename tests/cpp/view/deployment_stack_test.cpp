// Stacks of like instances: which instances stack, how a member's copy is
// named, and the copies the layout makes; traced by hand.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "view/deployment_sheet.h"
#include "view/deployment_stack.h"
#include "view/layout_programs.h"
#include "view/sketch.h"

namespace {

using deployment::Stack;
using figure::Item;
using sketch::lines;
using sketch::Sketch;

// Flattens a stack to one line so that each row of the case table can state its whole expected
// result as text. An instance that does not stack gives "none", which no stack's text can equal
// because that begins with "index=".
std::string shown(const std::optional<Stack>& s) {
  if (!s) return "none";
  std::string names;
  // The names keep the stack's own order, so the rows check the order as well as the set of names.
  for (const std::string& n : s->names) names += (names.empty() ? "" : " ") + n;
  return "index=" + s->index + " names=[" + names + "] drawn=" + std::to_string(s->drawn) +
         " members=" + std::to_string(s->members);
}

// Each row builds one instance on a common set of stages and pools, then compares what Stack::of
// makes of it. The refusals matter as much as the stacks, since a single station that belongs to
// no array is enough to keep the whole instance from stacking.
TEST(DeploymentStack, WhichInstancesStack) {
  struct Case {
    const char* name;
    std::function<void(Sketch&)> build;  // instance 0 is asked
    const char* want;
  };
  // Stages: eng (3 members, from 0), pre (5, from 3), solo (8). Pools: kv (3,
  // from 0), plain (3).
  auto base = [](Sketch& s) {
    // The declaration order fixes the numbers the rows use: station(4) is pre[1] and station(1) is
    // eng[1], so a member other than the first still names its whole array. With sizes 5 and 3
    // that row draws min(5, 3) = 3 members.
    s.b.stage_array("eng", 3, ir::CStageKind::Fifo{1});
    s.b.stage_array("pre", 5, ir::CStageKind::Fifo{1});
    s.b.fifo("solo");
    s.b.pool_array("kv", 3, 1);
    s.b.pool("plain", 1);
  };
  const Case cases[] = {
      {"an engine array", [](Sketch& s) { s.instance("choose v of 3", {s.station(1)}, true); },
       "index=v names=[eng] drawn=3 members=3"},
      {"arrays of different sizes stack by the smallest",
       [](Sketch& s) { s.instance("choose v of 3", {s.station(4), s.station(1)}, true); },
       "index=v names=[pre eng] drawn=3 members=3"},
      {"pool array members once each, the instance's first; single pools never",
       [](Sketch& s) {
         // The station holds plain (3) and kv[1] (1), while the instance itself lists kv[1] and
         // kv[2]. Three references to kv give one name, and plain gives none without stopping the
         // stack.
         std::size_t n = s.station(0, {3, 1});
         s.instance("choose v of 3", {n}, true, {1, 2});
       },
       "index=v names=[eng kv] drawn=3 members=3"},
      {"an index without \" of \"",
       [](Sketch& s) { s.instance("choose replica", {s.station(0)}, true); },
       "index=replica names=[eng] drawn=3 members=3"},
      {"a name not starting \"choose \"",
       [](Sketch& s) { s.instance("pick v of 3", {s.station(0)}, true); }, "none"},
      {"not stackable", [](Sketch& s) { s.instance("choose v of 3", {s.station(0)}, false); },
       "none"},
      {"a station of a single stage",
       [](Sketch& s) { s.instance("choose v of 3", {s.station(0), s.station(8)}, true); }, "none"},
      {"a station without a stage",
       [](Sketch& s) {
         // The node is pushed directly, without the station helper, so that it has no stage; it is
         // the first node and therefore index 0 in the instance below.
         s.net.nodes.push_back(deployment::Node{});
         s.instance("choose v of 3", {0}, true);
       },
       "none"},
      {"at most 8 drawn",
       [](Sketch& s) {
         // The array has twelve members but drawn is capped at 8, while members keeps the full 12
         // that the note under the stack needs.
         std::size_t big = s.b.stage_array("big", 12, ir::CStageKind::Fifo{1});
         s.instance("choose v of 12", {s.station(big)}, true);
       },
       "index=v names=[big] drawn=8 members=12"},
  };
  // Every row gets a fresh sketch, because the instance asked about is always number 0 and the
  // stage numbers must start over.
  for (const Case& c : cases) {
    Sketch s;
    base(s);
    c.build(s);
    EXPECT_EQ(shown(Stack::of(s.b.program(), s.net.nodes, s.net.instances[0])), c.want) << c.name;
  }
}

// One item of each kind is copied as member 2. The copy has to rename frame members, stages, edge
// ends and tags alike, while names outside the stack stay as they are.
TEST(DeploymentStack, MemberCopies) {
  const Stack st{"i", {"eng", "kv"}, 3, 3};
  EXPECT_EQ(st.name("eng", 2), "eng[2]");
  // Only a whole name matches: "engine" begins with "eng" but gets no index.
  EXPECT_EQ(st.name("engine", 2), "engine");
  figure::Figure source, copies;
  auto add = [&](Item item) { source.items.push_back(std::move(item)); };
  add(Item::Rect{{"eng", "a"}, figure::CopyTag{"eng", true}, {1, 2, 3, 4}, 4, figure::RectKind::Rail});
  add(Item::Node{"engine", "eng", "eng", {1, 2, 3, 4}, figure::Shape::Engine});
  add(Item::Node{"FIFO", "a", {}, {1, 2, 3, 4}, figure::Shape::Fifo});
  add(Item::Queue{"kv", {1, 2, 3, 4}, 3});
  add(Item::Drum{"x", {1, 2, 3, 4}});
  add(Item::Edge{figure::EdgeRole::Arrival{"eng"}, {{1, 2}, {3, 4}}, figure::CopyTag{"kv", false}, true,
                 figure::EdgeStyle::Flow});
  add(Item::Edge{figure::EdgeRole::Exit{"eng"}, {{1, 2}}, {}, true, figure::EdgeStyle::Flow});
  add(Item::Edge{figure::EdgeRole::Reply{"a", "eng"}, {}, {}, true, figure::EdgeStyle::Flow});
  add(Item::Edge{{}, {{5, 6}}, {}, false, figure::EdgeStyle::Relation});
  add(Item::Dot{{5, 6}, 3});
  add(Item::Text{"engine[i], kv[i] and [ii] [i]", {5, 6}, true, figure::Anchor::Start, 2});
  // The last argument is the full distance down, not a step per member: y = 2 becomes 12 for
  // member 2, not 22. In texts each "[i]" becomes "[2]" whatever name stands before it, while
  // "[ii]" is left alone.
  for (const Item& item : source.items) copies.items.push_back(st.member(item, 2, 10));
  EXPECT_EQ(figure_text::dump(copies), R"(canvas 0 0
rect rail (1 12 3 4) r4 [eng[2] a] pull:eng[2]
node Engine eng[2] "engine" stage=eng[2] (1 12 3 4)
node Fifo a "FIFO" stage=none (1 12 3 4)
queue kv[2] (1 12 3 4) cells 3
drum x (1 12 3 4)
edge flow arrival ->eng[2] push:kv[2] (1 12) (3 14)
edge flow exit eng[2]-> (1 12)
edge flow reply a->eng[2]
edge relation none no-arrow (5 16)
dot (5 16) r3
note start s2 (5 16) "engine[2], kv[2] and [ii] [2]"
)");
}

// The replication on hand-placed items: what lies inside the frame (and the
// 20 above it, bounds included) becomes member 0 in place and is copied
// below for members 1 and 2, frame copies first; what lies partly or wholly
// outside stays as it is, and so does the instance's name.
TEST(DeploymentStack, Replication) {
  // Builds a sheet with one stackable instance and sets its frame by hand, so the expected
  // coordinates follow from the replication alone and not from the layout.
  auto sheet_with = [](std::uint32_t members, const std::function<void(deployment::Sheet&)>& fill) {
    Sketch s;
    std::size_t eng = s.b.stage_array("eng", members, ir::CStageKind::Fifo{1});
    s.instance("choose v of " + std::to_string(members), {s.station(eng)}, true);
    deployment::Sheet sheet(s.b.program(), s.net);
    sheet.frames = {{100, 100, 100, 100}};
    fill(sheet);
    deployment::replicate_stacks(sheet);
    return figure_text::dump(sheet.figure);
  };
  // The frame spans 100 to 200 both ways, so the region that is copied runs from y = 80 to 200.
  // Copies lie 134 apart, the frame's height of 100 plus 34, which puts the frames at 100, 234 and
  // 368.
  auto items = [](deployment::Sheet& sheet) {
    auto add = [&](Item item) { sheet.figure.items.push_back(std::move(item)); };
    add(Item::Rect{{"eng"}, {}, {100, 100, 100, 100}, 10, figure::RectKind::Instance});
    // Ends exactly on the frame's corner, which still counts as inside.
    add(Item::Edge{figure::EdgeRole::Flow{"eng", "eng"}, {{110, 110}, {200, 200}},
                   figure::CopyTag{"eng", false}, true, figure::EdgeStyle::Flow});
    // Starts inside but ends at x = 300, so it is neither copied nor renamed, and its start stays
    // "eng".
    add(Item::Edge{figure::EdgeRole::Flow{"eng", "x"}, {{110, 110}, {300, 110}}, {}, true,
                   figure::EdgeStyle::Flow});
    // Sits exactly on the upper bound of 80. The text is renamed by its index "[v]", so kv changes
    // too although the stack's only name is eng.
    add(Item::Text{"eng[v] of kv[v]", {150, 80}, false, figure::Anchor::Start, 1});
    add(Item::Text{"choose v of 3", {150, 90}, true, figure::Anchor::Start, 2});
    // A hundredth above the bound, so it keeps its "[v]".
    add(Item::Text{"eng[v] above", {150, 79.99}, false, figure::Anchor::Start, 1});
    add(Item::Node{"FIFO", "eng", "eng", {130, 130, 20, 20}, figure::Shape::Fifo});
  };
  EXPECT_EQ(sheet_with(3, items), R"(canvas 0 0
rect instance (100 234 100 100) r10 [eng[1]]
rect instance (100 368 100 100) r10 [eng[2]]
rect instance (100 100 100 100) r10 [eng[0]]
edge flow flow eng[0]->eng[0] push:eng[0] (110 110) (200 200)
edge flow flow eng->x (110 110) (300 110)
text start s1 (150 80) "eng[0] of kv[0]"
note start s2 (150 90) "choose v of 3"
text start s1 (150 79.99) "eng[v] above"
node Fifo eng[0] "FIFO" stage=eng[0] (130 130 20 20)
edge flow flow eng[1]->eng[1] push:eng[1] (110 244) (200 334)
edge flow flow eng[2]->eng[2] push:eng[2] (110 378) (200 468)
text start s1 (150 214) "eng[1] of kv[1]"
text start s1 (150 348) "eng[2] of kv[2]"
node Fifo eng[1] "FIFO" stage=eng[1] (130 264 20 20)
node Fifo eng[2] "FIFO" stage=eng[2] (130 398 20 20)
)");
  // With no items only the note is added. The eighth frame starts at 100 + 7 * 134 = 1038 and ends
  // at 1138; the note stands 14 below that and 10 in from the left edge.
  EXPECT_EQ(sheet_with(12, [](deployment::Sheet&) {}), R"(canvas 0 0
note start s2 (110 1152) "8 of 12 members drawn"
)");
}

// Twelve engines: eight drawn, and the note under the last says so.
TEST(DeploymentStack, TwelveMembers) {
  base::Result<figure::Figure> f = deployment::figure(layout_programs::stack(12));
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(lines(*f, {"node Engine", "note start s2 (266.4"}),
            "node Engine eng[0] \"engine\" stage=eng[0] (280.4 157 84 52)\n"
            "node Engine eng[1] \"engine\" stage=eng[1] (280.4 367 84 52)\n"
            "node Engine eng[2] \"engine\" stage=eng[2] (280.4 577 84 52)\n"
            "node Engine eng[3] \"engine\" stage=eng[3] (280.4 787 84 52)\n"
            "node Engine eng[4] \"engine\" stage=eng[4] (280.4 997 84 52)\n"
            "node Engine eng[5] \"engine\" stage=eng[5] (280.4 1207 84 52)\n"
            "node Engine eng[6] \"engine\" stage=eng[6] (280.4 1417 84 52)\n"
            "node Engine eng[7] \"engine\" stage=eng[7] (280.4 1627 84 52)\n"
            "note start s2 (266.4 1765) \"8 of 12 members drawn\"\n");
  // The exit's rail at 1775 passes below the note at 1765, so the room taken by the note counts
  // when the rail is placed.
  EXPECT_EQ(lines(*f, {"edge flow exit"}),
            "edge flow exit sink-> (546.4 183) (560.4 183) (560.4 1775) (72.8 1775) (72.8 209)\n");
}

}  // namespace
