// The overlap check (overlaps.h) on hand-built figures, then on every
// drawing there is: the examples, the bundled IR files, the drawing fixtures
// of tests/data/draw, the layout's traced programs, and probes where a line,
// a mark or a title used to run over text: long queue names, long names of
// stacked stations, a long label over an admission arrow. None has a
// finding.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/kelv.h"
#include "view/bundled.h"
#include "view/deployment_layout.h"
#include "view/layout_programs.h"
#include "view/long_names.h"
#include "view/overlaps.h"
#include "view/sketch.h"

namespace {

namespace fs = std::filesystem;
using figure::Anchor;
using figure::EdgeRole;
using figure::EdgeStyle;
using figure::Item;

const fs::path kRoot = fs::path(RAZAVA_TEST_DATA) / ".." / "..";

Item edge(std::vector<figure::Point> points, EdgeStyle style = EdgeStyle::Flow, bool arrow = false) {
  return Item::Edge{EdgeRole::Flow{"a", "b"}, std::move(points), std::nullopt, arrow, style};
}

Item text(std::string t, double x, double y, std::uint8_t size = 1, Anchor anchor = Anchor::Start) {
  return Item::Text{std::move(t), {x, y}, size == 2, anchor, size};
}

std::string found(std::vector<Item> items) {
  figure::Figure f;
  f.items = std::move(items);
  return overlaps::find(f);
}

// Over the text "label" (size 1, from x 100 to 130, y 40 to 50): a line
// through it and a line along its baseline; an arrow ending 2 under it and
// one ending 8 under it; a dot on it and one 5 under it; a text over it, one
// beside it and an empty one inside it.
TEST(Overlaps, LinesAndMarksOverText) {
  EXPECT_EQ(found({text("label", 100, 50), edge({{90, 45}, {140, 45}}), edge({{90, 50}, {140, 50}})}),
            "edge flow flow a->b crosses text \"label\" (100 50)\n");
  EXPECT_EQ(found({text("label", 100, 50), edge({{60, 60}, {110, 52}}, EdgeStyle::Relation, true),
                   edge({{110, 70}, {110, 58}}, EdgeStyle::Flow, true)}),
            "arrow head of edge relation flow a->b covers text \"label\" (100 50)\n");
  EXPECT_EQ(found({text("label", 100, 50), Item::Dot{{115, 47}, 3}, Item::Dot{{115, 55}, 3}}),
            "dot (115 47) covers text \"label\" (100 50)\n");
  EXPECT_EQ(found({text("label", 115, 50, 1, Anchor::Middle), text("note", 105, 48, 2),
                   text("next", 130, 50, 1), text("", 110, 45)}),
            "texts overlap: \"label\" (115 50) and \"note\" (105 48)\n");
  // The box stands on the baseline and is placed by the anchor.
  EXPECT_EQ(found({text("label", 130, 50, 1, Anchor::End), edge({{99, 45}, {99, 60}}),
                   edge({{101, 45}, {101, 60}})}),
            "edge flow flow a->b crosses text \"label\" (130 50)\n");
}

// Two edges along one stretch of line: found unless they fan out of one
// point, or into one point, in one style.
TEST(Overlaps, EdgesAlongOneStretch) {
  const std::string both_flow = "edge flow flow a->b and edge flow flow a->b share a stretch\n";
  const std::string flow_back = "edge flow flow a->b and edge back flow a->b share a stretch\n";
  struct Case {
    const char* name;
    Item a, b;
    std::string want;
  };
  const Case cases[] = {
      {"fan out of one point", edge({{0, 0}, {10, 0}, {10, 10}}), edge({{0, 0}, {20, 0}, {20, 10}}), ""},
      {"fan into one point", edge({{10, 10}, {10, 0}, {0, 0}}), edge({{20, 10}, {20, 0}, {0, 0}}), ""},
      {"fan into one point, solid over dashed", edge({{10, 10}, {10, 0}, {0, 0}}),
       edge({{20, 10}, {20, 0}, {0, 0}}, EdgeStyle::Back), flow_back},
      {"fan out, then run along each other to different ends",
       edge({{0, 0}, {0, 10}, {20, 10}, {20, 20}}), edge({{0, 0}, {0, 5}, {5, 5}, {5, 10}, {15, 10}, {15, 30}}),
       both_flow},
      {"one line, different ends", edge({{0, 0}, {10, 0}}), edge({{5, 0}, {15, 0}}), both_flow},
      {"in at a point and out again along the same column", edge({{0, 10}, {0, 0}}),
       edge({{0, 0}, {0, 20}}, EdgeStyle::Back), flow_back},
      {"one inside the other, on a slant", edge({{0, 0}, {10, 10}}), edge({{2, 2}, {4, 4}}), both_flow},
      {"end to end", edge({{0, 0}, {10, 0}}), edge({{10, 0}, {20, 0}}), ""},
      {"side by side", edge({{0, 0}, {10, 0}}), edge({{0, 3}, {10, 3}}), ""},
      {"across", edge({{0, 5}, {10, 5}}), edge({{5, 0}, {5, 10}}), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(found({c.a, c.b}), c.want) << c.name;
}

// Each file's drawing: an IR file, or a deployment drawn with a workload
// (its text changed by `change` first).
struct Drawing {
  std::string name;
  base::Result<figure::Figure> figure;
};

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Drawing paired(const fs::path& deployment, const fs::path& workload,
               const std::function<std::string(const std::string&)>& change) {
  auto program = kelv::compile({kelv::Text{change(read(deployment)), "deployment.kl"},
                                 kelv::Text{read(workload), "workload.kl"}, kelv::Purpose::Draw, {}});
  EXPECT_TRUE(program.ok()) << deployment << ": " << (program.ok() ? "" : program.error());
  if (!program.ok()) return {deployment.string(), base::fail(program.error())};
  return {deployment.filename().string(), deployment::figure(*program)};
}

// The examples' deployments with the workloads written for them, and the
// fixtures of tests/data/draw with theirs.
std::vector<std::pair<fs::path, fs::path>> deployments() {
  const fs::path chat = kRoot / "examples" / "chat-workload.kl";
  std::vector<std::pair<fs::path, fs::path>> out = {
      {kRoot / "examples" / "aggregated.kl", chat},
      {kRoot / "examples" / "disaggregated.kl", chat},
      {kRoot / "examples" / "replicas.kl", chat},
      {kRoot / "examples" / "service.kl", kRoot / "examples" / "service-workload.kl"}};
  for (const auto& file : fs::directory_iterator(kRoot / "tests" / "data" / "draw"))
    if (file.path().extension() == ".kl" && file.path().stem() != "workload")
      out.emplace_back(file.path(), kRoot / "tests" / "data" / "draw" / "workload.kl");
  return out;
}

TEST(Overlaps, NoneInAnyDrawing) {
  std::vector<Drawing> drawings;
  auto same = [](const std::string& text) { return text; };
  auto longer = [](const std::string& text) {
    return long_names::longer_queues(text, "_of_a_much_longer_name");
  };
  for (const auto& [deployment, workload] : deployments()) {
    drawings.push_back(paired(deployment, workload, same));
    drawings.push_back(paired(deployment, workload, longer));
    drawings.back().name += " with long queue names";
  }
  // An IR file as it is, and with every name long: stacked stations whose
  // labels are wider than their nodes, beside the frame where links turn
  // and routes leave.
  auto add_ir = [&](const fs::path& path) {
    drawings.push_back({path.filename().string(), deployment::figure(bundled::read(path))});
    auto longer = ir::Program::from_json(long_names::prefixed_names(read(path), "a_much_longer_name_"));
    ASSERT_TRUE(longer.ok()) << longer.error();
    drawings.push_back({path.filename().string() + " with long names", deployment::figure(*longer)});
  };
  for (const auto& file : fs::directory_iterator(kRoot / "examples"))
    if (file.path().extension() == ".json") add_ir(file.path());
  for (const auto& file : fs::directory_iterator(fs::path(RAZAVA_TEST_DATA) / "ir")) add_ir(file.path());
  const std::pair<const char*, ir::Program> programs[] = {
      {"flow", layout_programs::flow()},       {"group", layout_programs::group()},
      {"panel", layout_programs::panel()},     {"nested", layout_programs::nested()},
      {"decision", layout_programs::decision()}, {"gateway", layout_programs::gateway()},
      {"cached", layout_programs::cached()},   {"stack3", layout_programs::stack(3)},
      {"stack12", layout_programs::stack(12)}};
  for (const auto& [name, program] : programs) drawings.push_back({name, deployment::figure(program)});
  EXPECT_GE(drawings.size(), 37u);
  for (const Drawing& d : drawings) {
    ASSERT_TRUE(d.figure.ok()) << d.name << ": " << d.figure.error();
    EXPECT_EQ(overlaps::find(*d.figure), "") << d.name;
  }
}

// Two pools over runs that overlap without one holding the other, with
// long queue names: the later group lies one level deeper, its title on a
// line of its own below the first one's, which reaches past its start.
TEST(Overlaps, OverlappingPoolsWithLongNames) {
  auto rename = [](const std::string& text) {
    return long_names::replace_word(long_names::replace_word(text, "p", "decode_node_alpha"), "d",
                                    "decode_node_beta");
  };
  const fs::path draw = kRoot / "tests" / "data" / "draw";
  Drawing d = paired(draw / "kv.kl", draw / "workload.kl", rename);
  ASSERT_TRUE(d.figure.ok()) << d.figure.error();
  EXPECT_EQ(sketch::lines(*d.figure, {"rect enclosure", "text start s1"}),
            "rect enclosure (232.4 73 766 122) r8\n"
            "text start s1 (267.4 68) \"pool decode_node_alpha.kv on decode_node_alpha's device\"\n"
            "rect enclosure (529.4 88 667 92) r8\n"
            "text start s1 (549.4 83) \"pool decode_node_beta.kv on decode_node_beta's device\"\n"
            "text start s1 (226.4 37) \"server\"\n");
  EXPECT_EQ(overlaps::find(*d.figure), "");
}

// The arrow from a pool to the stage that admits into it ends on the
// stage's top, where its head stays clear of a label wider than the head.
TEST(Overlaps, AdmissionArrowUnderALongLabel) {
  ir::Program p = layout_programs::cached();
  p.stages[1].name = "admission";
  base::Result<figure::Figure> f = deployment::figure(p);
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ(sketch::lines(*f, {"edge relation", "text middle s1 (554.4"}),
            "edge relation none (291.4 106) (554.4 93)\n"
            "text middle s1 (554.4 85) \"admission\"\n");
  EXPECT_EQ(overlaps::find(*f), "");
}

}  // namespace
