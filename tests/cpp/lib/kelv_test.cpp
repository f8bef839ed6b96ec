/*
 * Checks how a trace CSV gets from disk into a run: reading it, finding it against a base
 * directory, and replaying it through `run_ir` or a prepared plan; the last test checks how a
 * path's ill-formed bytes are shown. Programs come from golden IR files, and `replaying` points
 * one of them at a trace the test chose. Tests on the scratch fixture write their files under
 * `dir_`, so the expected messages are built from run-time paths. Errors are compared as whole
 * strings, so rewording a message means changing it here too.
 */
#include "lib/kelv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "ir/program.h"
#include "lib/files.h"
#include "lib/scratch.h"

namespace {

namespace fs = std::filesystem;

const fs::path kTraces = fs::path(RAZAVA_TEST_DATA) / "trace";
const fs::path kIr = fs::path(RAZAVA_TEST_DATA) / "ir";

// A golden IR file, read and validated.
ir::Program golden(const std::string& name) {
  // The failures here are recorded with `ADD_FAILURE` because gtest's `ASSERT_*` macros return
  // nothing and cannot stand in a function with a result. The caller therefore goes on with an
  // empty program.
  auto text = kelv::read_text(kIr / name);
  if (!text) {
    ADD_FAILURE() << text.error();
    return {};
  }
  auto program = ir::Program::from_json(*text);
  if (!program) {
    ADD_FAILURE() << program.error();
    return {};
  }
  // `*program` is not a plain local name, so without the move the program would be copied.
  return std::move(*program);
}

// The replaying program with its trace at `trace`.
ir::Program replaying(const std::string& trace) {
  // The trace is set after `golden` validated the file, so the changed program has not been
  // validated again.
  ir::Program p = golden("replay.json");
  p.trace = trace;
  return p;
}

// On a failed read the error text stands in for the trace, and the test using it then fails on
// that content.
std::string trace_text() {
  auto text = kelv::read_text(kTraces / "sessions.csv");
  return text ? *text : text.error();
}

using TraceFiles = scratch::Files;

TEST(ReadTrace, ReadsTheCorpus) {
  auto got = kelv::read_trace(kTraces / "sessions.csv");
  ASSERT_TRUE(got.ok()) << got.error();
  // The rows are grouped by session: two turns in the first, one in the second.
  trace::Corpus want{{{{{120, 40, 2.5, 0}, {30, 80, 0, 1}}}, {{{64, 16, -1, 0}}}}};
  EXPECT_EQ(*got, want);
}

TEST(ReadTrace, NamesTheFileInFrontOfTheReadersMessage) {
  fs::path path = kTraces / "header_only.csv";
  auto got = kelv::read_trace(path);
  ASSERT_FALSE(got.ok());
  // A trace that was read but refused is headed `trace PATH: `, while one that could not be read
  // gets `cannot read trace PATH: `, as in `ReadErrors`.
  EXPECT_EQ(got.error(), "trace " + path.string() +
                             ": empty trace\nhelp: add a data row using session,turn,new,out,think[,forced]");
}

TEST_F(TraceFiles, ReadErrors) {
  struct Case {
    fs::path path;
    std::string reason;
  };
  // The last path needs the explicit length 5 (the NUL and `.bak`): built from the literal alone,
  // the string would end at the NUL and add nothing.
  const Case cases[] = {
      {dir_ / "missing.csv", "No such file or directory"},
      // Read whole, so only a regular file has an end; each is refused
      // before it is read, so none blocks.
      {dir_, "not a regular file"},
      {fifo("pipe.csv"), "not a regular file"},
      {"/dev/zero", "not a regular file"},
      // Up to the NUL the path names a readable trace, which must not be read.
      {write("fine.csv", "1,0,1,1,1\n").string() + std::string("\0.bak", 5), "embedded null byte"},
  };
  for (const auto& c : cases) {
    auto got = kelv::read_trace(c.path);
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.error(), "cannot read trace " + c.path.string() + ": " + c.reason);
  }
}

// The reader, not the file read, judges the bytes: one that is not UTF-8 is
// shown with its line, in the reader's message.
TEST_F(TraceFiles, AByteThatIsNotUtf8IsShownWithItsLine) {
  fs::path path = write("latin1.csv", "1,0,1,1,1\n# caf\xE9\n");
  auto got = kelv::read_trace(path);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "trace " + path.string() +
                             ": line 2: byte 6 of the line (0xE9) is not UTF-8 text\n"
                             "help: save the trace as UTF-8 text");
}

TEST_F(TraceFiles, ReadsUtf8AndShowsOtherPathBytesReplaced) {
  auto fine = kelv::read_trace(write("caf\xC3\xA9.csv", "# caf\xC3\xA9\n1,0,1,1,1\n"));
  EXPECT_TRUE(fine.ok()) << fine.error();

  // The row has only four fields, so the reader refuses it and its message shows the path. 0xE9
  // would need a continuation byte but meets 0xE2, and 0xE2 0x80 is cut short by the dot: two
  // ill-formed sequences, hence two replacement characters in `shown`.
  fs::path odd = write("bad\xE9\xE2\x80.csv", "1,0,1,1");
  auto got = kelv::read_trace(odd);
  ASSERT_FALSE(got.ok());
  std::string shown = (dir_ / "bad\xEF\xBF\xBD\xEF\xBF\xBD.csv").string();
  EXPECT_EQ(got.error(), "trace " + shown +
                             ": line 1: expected 5 or 6 fields, got 4\n"
                             "help: use session,turn,new,out,think[,forced]");
}

TEST_F(TraceFiles, LoadTraceReadsARelativePathAgainstTheBaseDirectory) {
  fs::create_directories(dir_ / "traces");
  fs::path file = write("traces/chat.csv", trace_text());
  auto want = kelv::read_trace(file);
  ASSERT_TRUE(want.ok()) << want.error();

  // A program that names no trace is a success holding an empty optional, not an error.
  auto none = kelv::load_trace(golden("sessions.json"), dir_);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());

  // Relative: joined to the base; absolute: the base does not apply.
  for (const auto& trace : {std::string("traces/chat.csv"), file.string()}) {
    // The base here ends in a separator, which must not change the file found.
    auto got = kelv::load_trace(replaying(trace), dir_ / "");
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(**got, *want);
    // Against another base only the absolute path still finds the file.
    auto elsewhere = kelv::load_trace(replaying(trace), kIr);
    EXPECT_EQ(elsewhere.ok(), trace == file.string()) << trace;
  }

  // Without a base, or with an empty one, from the current directory.
  fs::path cwd = fs::current_path();
  // The current directory belongs to the whole process. It is put back before the first
  // `ASSERT_TRUE`, since a failed assertion returns at once and would leave later tests running in
  // the scratch directory.
  fs::current_path(dir_);
  auto from_here = kelv::load_trace(replaying("traces/chat.csv"), std::nullopt);
  auto from_empty = kelv::load_trace(replaying("traces/chat.csv"), fs::path());
  fs::current_path(cwd);
  ASSERT_TRUE(from_here.ok()) << from_here.error();
  ASSERT_TRUE(from_empty.ok()) << from_empty.error();
  EXPECT_EQ(**from_here, *want);
  EXPECT_EQ(**from_empty, *want);
}

TEST_F(TraceFiles, LoadTraceNamesTheJoinedPath) {
  auto missing = kelv::load_trace(replaying("traces/chat.csv"), dir_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "cannot read trace " + (dir_ / "traces/chat.csv").string() + ": No such file or directory");
  // A header without rows can be read but is refused by the reader, so this covers the second kind
  // of message with the joined path.
  write("empty.csv", "session,turn,new,out,think\n");
  auto refused = kelv::load_trace(replaying("empty.csv"), dir_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "trace " + (dir_ / "empty.csv").string() +
                                 ": empty trace\nhelp: add a data row using "
                                 "session,turn,new,out,think[,forced]");
}

TEST_F(TraceFiles, RunIrReplaysTheTraceFoundAgainstTheBase) {
  fs::create_directories(dir_ / "traces");
  fs::path file = write("traces/chat.csv", trace_text());
  auto relative = kelv::run_ir(replaying("traces/chat.csv"), dir_);
  ASSERT_TRUE(relative.ok()) << relative.error();
  // Without this, the two reports compared below could be equal because neither run replayed
  // anything.
  EXPECT_GT(relative->client[2].count, 0u);
  auto absolute = kelv::run_ir(replaying(file.string()), std::nullopt);
  ASSERT_TRUE(absolute.ok()) << absolute.error();
  EXPECT_EQ(relative->json(), absolute->json());

  auto missing = kelv::run_ir(replaying("traces/gone.csv"), dir_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "cannot read trace " + (dir_ / "traces/gone.csv").string() + ": No such file or directory");
}

TEST(RunIr, ValidatesBeforeItReadsTheTrace) {
  // The program has two faults, a missing trace file and a negative horizon. Getting the horizon's
  // message shows that validation came first.
  ir::Program p = replaying("nowhere/chat.csv");
  p.horizon = -1;
  auto valid = p.validate();
  ASSERT_FALSE(valid.ok());
  const std::string& want = valid.error();
  auto got = kelv::run_ir(p, std::nullopt);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), want);
  // `prepare` takes no base directory and reports the same validation error.
  auto prepared = kelv::prepare(p);
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error(), want);
}

TEST(RunIr, APreparedPlanRunsAsOftenAsWantedAndGivesTheSameReport) {
  ir::Program p = golden("sessions.json");
  auto once = kelv::run_ir(p, std::nullopt);
  ASSERT_TRUE(once.ok()) << once.error();
  auto plan = kelv::prepare(p);
  ASSERT_TRUE(plan.ok()) << plan.error();
  // The same plan object is used each time, so a run that left changes in it would show up in a
  // later report.
  for (int i = 0; i < 3; ++i) {
    auto again = kelv::run_plan(*plan, std::nullopt);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->json(), once->json());
  }
}

TEST(ShowPath, ReplacesEachIllFormedSequence) {
  struct Case {
    std::string bytes, want;
  };
  const std::string r = "\xEF\xBF\xBD";
  // A sequence cut short becomes one replacement, but a byte that can't continue its lead is
  // replaced on its own. After 0xED the next byte may be at most 0x9F, so in 0xED 0xA0 0x80 each
  // of the three bytes counts; after 0xF4 the limit is 0x8F, so 0xF4 0x90 0x80 0x80 gives four.
  const Case cases[] = {
      {"plain/caf\xC3\xA9 \xF0\x9F\x98\x80", "plain/caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xE2\x80", "a" + r},        // a truncated character is one replacement
      {"a\xE2\x80z", "a" + r + "z"},
      {"\xC0\x80", r + r},           // overlong: no lead byte allows it
      {"\xED\xA0\x80", r + r + r},   // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98", r},
  };
  for (const auto& c : cases) EXPECT_EQ(kelv::show_path(c.bytes), c.want) << c.want;
}

}  // namespace
