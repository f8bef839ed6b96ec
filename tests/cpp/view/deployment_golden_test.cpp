// The SVG and TikZ texts of whole drawings, asserted against the golden
// files in tests/data/view/; every drawing also passes the checks that hold
// of any drawing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/builder.h"
#include "view/bundled.h"
#include "view/deployment_layout.h"
#include "view/drawing_checks.h"
#include "view/figures.h"
#include "view/layout_programs.h"
#include "view/svg.h"
#include "view/tikz.h"

namespace {

struct Drawing {
  const char* name;  // of the golden files, NAME.svg and NAME.tikz
  std::function<ir::Program()> program;
};

const Drawing kDrawings[] = {
    // Worked out by hand from the program before the layout ran.
    {"replay", [] { return bundled::program("replay.json"); }},
    {"sessions", [] { return bundled::program("sessions.json"); }},
    // Rendered from the code and looked at as a picture.
    {"chat", [] { return bundled::example("chat.json"); }},
    // Rendered from figures traced by hand (deployment_layout_test.cpp).
    {"flow", layout_programs::flow},
    {"group", layout_programs::group},
    {"panel", layout_programs::panel},
    {"nested", layout_programs::nested},
    {"decision", layout_programs::decision},
    {"gateway", layout_programs::gateway},
    {"cached", layout_programs::cached},
    {"stack3", [] { return layout_programs::stack(3); }},
    {"stack12", [] { return layout_programs::stack(12); }},
    // Every kind of node, pool and edge at once; looked at as a picture.
    {"deployment", [] { return bundled::program("deployment.json"); }},
};

TEST(DeploymentGolden, SvgAndTikz) {
  for (const Drawing& d : kDrawings) {
    base::Result<figure::Figure> f = deployment::figure(d.program());
    ASSERT_TRUE(f.ok()) << d.name << ": " << f.error();
    EXPECT_EQ(svg::render(*f), figures::golden(std::string(d.name) + ".svg")) << d.name;
    EXPECT_EQ(tikz::render(*f), figures::golden(std::string(d.name) + ".tikz")) << d.name;
    EXPECT_EQ(drawing_checks::problems(*f), "") << d.name;
  }
}

// Every bundled IR file draws in both formats, whatever it holds.
TEST(DeploymentFigure, EveryBundledProgram) {
  for (const auto& file : std::filesystem::directory_iterator(std::string(RAZAVA_TEST_DATA) + "/ir")) {
    std::string name = file.path().filename().string();
    base::Result<figure::Figure> f = deployment::figure(bundled::program(name));
    ASSERT_TRUE(f.ok()) << name << ": " << f.error();
    EXPECT_FALSE(svg::render(*f).empty()) << name;
    EXPECT_FALSE(tikz::render(*f).empty()) << name;
    EXPECT_EQ(drawing_checks::problems(*f), "") << name;
  }
}

// A program the walk cannot follow gives the reason, and no figure.
TEST(DeploymentFigure, RefusesWhatTheWalkCannotFollow) {
  build::Builder b;
  std::size_t block = b.program().session;
  for (int i = 0; i < 13; ++i) {
    std::size_t body = b.block();
    b.server(block, build::stmts::loop(body));
    block = body;
  }
  base::Result<figure::Figure> f = deployment::figure(b.program());
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error(),
            "the deployment view follows loops nested at most 12 deep, and this program nests them "
            "13 deep");
}

}  // namespace
