// The compile entry: the IR-file test, reading files, IR files with their
// refusals and scalar overrides, program text alone or joined with a
// workload, and the settings of a program compiled to be drawn.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "lib/files.h"
#include "lib/kelv.h"
#include "lib/scratch.h"

namespace {

namespace fs = std::filesystem;

using LoadFiles = scratch::Files;

const fs::path kIr = fs::path(RAZAVA_TEST_DATA) / "ir";

// Both refusals are expected from `compile` on an IR file and from `refuse_text_overrides` called
// directly, so the two must keep the same wording.
const std::string kArgumentRefusal =
    "a program argument applies to program text, not to IR (an IR's constants are already "
    "folded)\nhelp: override the program text (.kl) this IR was compiled from";
const std::string kDefRefusal =
    "a `def` override applies to program text, not to IR (an IR's definitions are already "
    "expanded)\nhelp: override the program text (.kl) this IR was compiled from";

// On a failed read the error text is returned in place of the IR, so a comparison with it fails
// and shows the reason.
std::string ir_text(const std::string& name) {
  auto text = kelv::read_text(kIr / name);
  return text ? *text : text.error();
}

// Compiles one input with no workload. The path alone decides whether it is taken as IR or as
// program text.
base::Result<ir::Program> load(const fs::path& path, const lang::Overrides& o,
                               kelv::Purpose purpose = kelv::Purpose::Run) {
  return kelv::compile({path, std::nullopt, purpose, o});
}

base::Result<ir::Program> load_paired(const fs::path& deployment, const fs::path& workload, const lang::Overrides& o,
                                      kelv::Purpose purpose = kelv::Purpose::Run) {
  return kelv::compile({deployment, workload, purpose, o});
}

// One program argument, `x` = 1. An IR refuses it whatever its name; program text refuses it only
// because it declares no input `x`.
lang::Overrides with_set() {
  lang::Overrides o;
  o.sets.push_back({"x", ast::Expr{ast::Expr::Num{1}}});
  return o;
}

// One definition override, whose value is given as text, unlike the parsed expression in
// `with_set`.
lang::Overrides with_def() {
  lang::Overrides o;
  o.defs.push_back({"d", "2"});
  return o;
}

TEST(IsIrFile, TheLastExtensionIsExactlyJson) {
  struct Case {
    const char* path;
    bool ir;
  };
  // The odd rows follow the standard library's rule for extensions: a leading dot alone starts
  // none, so `.json` has no extension while `..json` has `.json`. `prog.json.` has the extension
  // `.`, and `dir.json/` has an empty file name. Case counts, so `.JSON` is program text.
  const Case cases[] = {
      {"prog.json", true},  {"a.b.json", true},  {"dir.kl/prog.json", true}, {"..json", true},
      {"prog.JSON", false}, {".json", false},    {"prog.json.", false},       {"prog.kl", false},
      {"json", false},      {"dir.json/", false}, {"prog.jsonl", false},
  };
  for (const Case& c : cases) EXPECT_EQ(kelv::is_ir_file(c.path), c.ir) << c.path;
}

TEST(Load, AnIrFileReadsAsFromJson) {
  auto got = load(kIr / "replay.json", {});
  ASSERT_TRUE(got.ok()) << got.error();
  // The program is written back byte for byte as the file has it, so the golden file must stay in
  // the form `to_json` writes.
  EXPECT_EQ(got->to_json(), ir_text("replay.json"));
}

TEST_F(LoadFiles, TheFileIsReadBeforeAnythingElse) {
  fs::path missing = dir_ / "missing.json";
  // The overrides in the second and third round would be refused for an IR, but the missing file
  // is reported first.
  for (const lang::Overrides& o : {lang::Overrides{}, with_set(), with_def()}) {
    auto got = load(missing, o);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "cannot read " + missing.string() + ": No such file or directory");
  }
  // The UTF-8 check also comes before the refusal of overrides. Together with the next test this
  // fixes the order: read, check the encoding, refuse overrides, parse.
  auto latin1 = load(write("latin1.json", "{\"caf\xE9\": 1}"), with_set());
  ASSERT_FALSE(latin1.ok());
  EXPECT_EQ(latin1.error(), "cannot read " + (dir_ / "latin1.json").string() + ": the file is not UTF-8 text");
  // Program text and IR names get the same refusal. Opening a pipe with no writer would block and
  // `/dev/zero` has no end, so a check made too late would hang the test.
  for (const fs::path& odd : {fs::path(dir_), fifo("pipe.kl"), fifo("pipe.json"), fs::path("/dev/zero")}) {
    auto got = load(odd, {});
    ASSERT_FALSE(got.ok()) << odd;
    EXPECT_EQ(got.error(), "cannot read " + odd.string() + ": not a regular file");
  }
}

TEST_F(LoadFiles, ProgramArgumentsAreRefusedBeforeDefinitionsAndBeforeTheText) {
  lang::Overrides both = with_set();
  both.defs = with_def().defs;
  // The text is not even IR: the refusal comes first.
  fs::path junk = write("junk.json", "not json");
  struct Case {
    lang::Overrides overrides;
    std::string want;
  };
  // With both kinds given, only the argument is reported.
  const Case cases[] = {{with_set(), kArgumentRefusal}, {with_def(), kDefRefusal}, {both, kArgumentRefusal}};
  for (const Case& c : cases) {
    for (const fs::path& path : {kIr / "replay.json", junk}) {
      auto got = load(path, c.overrides);
      ASSERT_FALSE(got.ok()) << path;
      EXPECT_EQ(got.error(), c.want) << path;
    }
  }
}

TEST_F(LoadFiles, TheReadersMessagePassesUnchanged) {
  auto bad = load(write("bad.json", "{\"version\": 13}"), {});
  ASSERT_FALSE(bad.ok());
  // Unlike a trace's message, this one does not name the file.
  EXPECT_EQ(bad.error(), "IR version 13 (this interpreter reads 14)");
}

TEST_F(LoadFiles, ProgramTextIsNotReadAsIr) {
  // The IR's text under a name that is not an IR file's is compiled.
  for (const char* name : {"prog.JSON", ".json", "prog.json."}) {
    // An IR's text starts with `{`, which program text does not allow there. An error from the
    // language at 1:1, instead of a loaded program, shows which way the file went.
    auto got = load(write(name, ir_text("replay.json")), {});
    ASSERT_FALSE(got.ok()) << name;
    EXPECT_EQ(got.error(),
              "1:1: executable declarations belong inside `fn main() { … }`; only `use`, `def` and "
              "constants belong outside it\n1 | {\n  | ^")
        << name;
  }
  lang::Overrides o;
  // A horizon is needed because program text compiled for `Purpose::Run` is refused without one.
  o.horizon = 3;
  auto text = load(write("prog.kl", "fn main() {}\n"), o);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text->horizon, 3);
  // Program text takes program arguments, which an IR refuses.
  auto refused = load(dir_ / "prog.kl", with_set());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "link error: unknown program argument `x`\nhelp: only inputs declared with `args.number` can be "
            "supplied; available arguments: (none)");
}

TEST_F(LoadFiles, AWorkloadIsRefusedForAnIrBeforeEitherFileIsRead) {
  for (const char* workload : {"missing.kl", "w.kl"}) {
    // `w.kl` exists and `missing.kl` does not, yet both rounds expect the same refusal, so the
    // workload was not read. The first deployment is missing as well, so neither was that.
    write("w.kl", "workload {}\n");
    auto got = load_paired(dir_ / "missing.json", dir_ / workload, {});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "--workload pairs a .kl deployment with a workload file; an IR is a whole program already");
    // Here the IR exists and the purpose is `Draw`; the refusal depends on neither.
    auto inspected = load_paired(kIr / "replay.json", dir_ / workload, {}, kelv::Purpose::Draw);
    ASSERT_FALSE(inspected.ok());
    EXPECT_EQ(inspected.error(), got.error());
  }
}

TEST_F(LoadFiles, TheDeploymentIsReadBeforeTheWorkload) {
  fs::path deployment = write("d.kl", "fn main() {}\n");
  // Both files are missing, and the message names the deployment.
  auto no_deployment = load_paired(dir_ / "missing.kl", dir_ / "gone.kl", {});
  ASSERT_FALSE(no_deployment.ok());
  EXPECT_EQ(no_deployment.error(), "cannot read " + (dir_ / "missing.kl").string() + ": No such file or directory");
  auto no_workload = load_paired(deployment, dir_ / "gone.kl", {});
  ASSERT_FALSE(no_workload.ok());
  EXPECT_EQ(no_workload.error(), "cannot read " + (dir_ / "gone.kl").string() + ": No such file or directory");
  auto not_regular = load_paired(deployment, dir_, {});
  ASSERT_FALSE(not_regular.ok());
  EXPECT_EQ(not_regular.error(), "cannot read " + dir_.string() + ": not a regular file");
}

TEST(Load, ScalarOverridesReplaceTheIrsSettingsAndTheResultIsValidated) {
  lang::Overrides seed;
  seed.seed = 99;
  auto seeded = load(kIr / "replay.json", seed);
  ASSERT_TRUE(seeded.ok()) << seeded.error();
  // The expected program is the parsed file with only its seed changed, so the comparison also
  // catches an override that touches some other setting.
  auto want = ir::Program::from_json(ir_text("replay.json"));
  ASSERT_TRUE(want.ok());
  want->seed = 99;
  EXPECT_EQ(*seeded, *want);

  lang::Overrides all;
  all.horizon = 50;
  all.warmup = 5;
  all.seed = 1;
  all.trace = "elsewhere.csv";
  auto got = load(kIr / "replay.json", all);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->horizon, 50);
  EXPECT_EQ(got->warmup, 5);
  EXPECT_EQ(got->seed, 1u);
  EXPECT_EQ(got->trace, "elsewhere.csv");

  lang::Overrides arrivals;
  // An arrivals count is set next to the horizon and does not replace it: the file's 3600 stays.
  arrivals.arrivals = 7;
  auto counted = load(kIr / "deployment.json", arrivals);
  ASSERT_TRUE(counted.ok()) << counted.error();
  EXPECT_EQ(counted->arrivals, 7u);
  EXPECT_EQ(counted->horizon, 3600);

  // Validation judges the settings as written.
  lang::Overrides late;
  // 600 is not below the horizon this IR keeps. The override is not clamped to fit; the result is
  // refused.
  late.warmup = 600;
  auto refused = load(kIr / "replay.json", late);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "run: need 0 <= warmup < horizon");
  lang::Overrides none;
  // A zero counts as given, not as unset, so it reaches validation and is refused there.
  none.arrivals = 0;
  auto zero = load(kIr / "deployment.json", none);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error(), "run: arrivals must be positive");
}

TEST_F(LoadFiles, ADeploymentJoinsItsWorkloadAsFileOrText) {
  const std::string deployment =
      "fn main() {\n  stage cpu : fifo (1);\n  server (n) {\n    run cpu (cost(cpu, n));\n  }\n}\n";
  const std::string workload = "workload { arrive poisson (1); send (n: 4); session { turn; } }\n";
  const fs::path d = write("d.kl", deployment), w = write("w.kl", workload);
  // Each side can be a file or a text held in memory, which makes four pairs. `kelv::Text` carries
  // a name next to its text, and messages show that name where a file would show its path.
  struct Case {
    kelv::Input deployment, workload;
    std::string names;  // as a message without a position shows them
  };
  const Case cases[] = {
      {d, w, d.string() + " + " + w.string()},
      {d, kelv::Text{workload, "workload"}, d.string() + " + workload"},
      {kelv::Text{deployment, "deployment"}, w, "deployment + " + w.string()},
      {kelv::Text{deployment, "deployment"}, kelv::Text{workload, "workload"}, "deployment + workload"},
  };
  for (const Case& c : cases) {
    // The missing horizon has no place in either source, so the message is headed by both names
    // joined with ` + `. That makes it a simple way to see the names.
    auto run = kelv::compile({c.deployment, c.workload, kelv::Purpose::Run, {}});
    ASSERT_FALSE(run.ok()) << c.names;
    EXPECT_EQ(run.error(),
              c.names + ": link error: no horizon: supply --horizon T, --instance FILE, or Overrides.horizon");
    // The same pair without a horizon compiles when it is only to be drawn, and gets the largest
    // finite double instead.
    auto drawn = kelv::compile({c.deployment, c.workload, kelv::Purpose::Draw, {}});
    ASSERT_TRUE(drawn.ok()) << drawn.error();
    EXPECT_EQ(drawn->horizon, std::numeric_limits<double>::max());
    lang::Overrides o;
    o.horizon = 10;
    o.seed = 3;
    o.arrivals = 7;
    auto ran = kelv::compile({c.deployment, c.workload, kelv::Purpose::Run, o});
    ASSERT_TRUE(ran.ok()) << ran.error();
    EXPECT_EQ(ran->horizon, 10);
    EXPECT_EQ(ran->seed, 3u);
    EXPECT_EQ(ran->arrivals, 7u);
    // The purpose and the scalar overrides change settings only; the compiled blocks are the same.
    EXPECT_EQ(ran->blocks, drawn->blocks);
  }
}

TEST_F(LoadFiles, DrawnTextGetsTheLargestFiniteHorizonOnly) {
  lang::Overrides o;
  o.warmup = 3;
  o.seed = 4;
  o.trace = "t.csv";
  const std::string text = "fn main() {}\n";
  // A file and a text in memory must be treated alike.
  for (const kelv::Input& input : {kelv::Input(write("prog.kl", text)), kelv::Input(kelv::Text{text, "d"})}) {
    auto got = kelv::compile({input, std::nullopt, kelv::Purpose::Draw, o});
    ASSERT_TRUE(got.ok()) << got.error();
    // The bits are those of the largest finite double: one more would be 0x7FF0000000000000, which
    // is infinity. The other settings below come through as given.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got->horizon), 0x7FEFFFFFFFFFFFFFu);
    EXPECT_EQ(got->warmup, 3);
    EXPECT_EQ(got->seed, 4u);
    EXPECT_EQ(got->trace, "t.csv");
    lang::Overrides given = o;
    // A horizon that was given is kept; the largest one only fills a gap.
    given.horizon = 10;
    auto drawn = kelv::compile({input, std::nullopt, kelv::Purpose::Draw, given});
    ASSERT_TRUE(drawn.ok()) << drawn.error();
    EXPECT_EQ(drawn->horizon, 10);
  }
}

TEST_F(LoadFiles, DrawnTextCompilesWithoutAHorizon) {
  auto got = load(write("prog.kl", "fn main() {}\n"), {}, kelv::Purpose::Draw);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got->horizon), 0x7FEFFFFFFFFFFFFFu);
  // The same file compiled to run is refused, so it is the purpose that lifts the need for a
  // horizon. With a single input the message has no name in front, unlike the pair's above.
  auto ordinary = load(dir_ / "prog.kl", {});
  ASSERT_FALSE(ordinary.ok());
  EXPECT_EQ(ordinary.error(), "link error: no horizon: supply --horizon T, --instance FILE, or Overrides.horizon");
}

TEST(LoadDrawn, AnIrKeepsItsOwnHorizon) {
  // The output equals the file's text, so `Draw` does not put the largest horizon into an IR.
  auto got = load(kIr / "replay.json", {}, kelv::Purpose::Draw);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->to_json(), ir_text("replay.json"));
  // Drawing an IR does not relax the refusal of text overrides.
  auto refused = load(kIr / "replay.json", with_def(), kelv::Purpose::Draw);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kDefRefusal);
}

TEST(RefuseTextOverrides, ScalarsPassArgumentsThenDefinitionsAreRefused) {
  lang::Overrides scalars;
  // Every scalar override is set, even a warmup of 0, and none is refused: these replace settings
  // an IR still holds. Their values are not judged here; `compile` validates the program that
  // results.
  scalars.horizon = 1;
  scalars.warmup = 0;
  scalars.seed = 2;
  scalars.arrivals = 3;
  scalars.trace = "t.csv";
  EXPECT_TRUE(kelv::refuse_text_overrides(scalars).ok());
  EXPECT_TRUE(kelv::refuse_text_overrides({}).ok());
  lang::Overrides both = with_set();
  both.defs = with_def().defs;
  EXPECT_EQ(kelv::refuse_text_overrides(with_set()).error(), kArgumentRefusal);
  EXPECT_EQ(kelv::refuse_text_overrides(with_def()).error(), kDefRefusal);
  EXPECT_EQ(kelv::refuse_text_overrides(both).error(), kArgumentRefusal);
}

}  // namespace
