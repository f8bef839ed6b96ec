#include "lib/kelv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/files.h"

namespace {

namespace fs = std::filesystem;

const fs::path kTraces = fs::path(RAZAVA_TEST_DATA) / "trace";

// A scratch directory of this test, removed afterwards.
class TraceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("razava-kelv-") + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  fs::path dir_;
};

TEST(ReadTrace, ReadsTheCorpus) {
  auto got = kelv::read_trace(kTraces / "sessions.csv");
  ASSERT_TRUE(got.ok()) << got.error();
  trace::Corpus want{{{{{120, 40, 2.5, 0}, {30, 80, 0, 1}}}, {{{64, 16, -1, 0}}}}};
  EXPECT_EQ(*got, want);
}

TEST(ReadTrace, NamesTheFileInFrontOfTheReadersMessage) {
  fs::path path = kTraces / "header_only.csv";
  auto got = kelv::read_trace(path);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "trace " + path.string() +
                             ": empty trace\nhelp: add a data row using session,turn,new,out,think[,forced]");
}

TEST_F(TraceFiles, ReadErrors) {
  struct Case {
    fs::path path;
    std::string reason;
  };
  const Case cases[] = {
      {dir_ / "missing.csv", "No such file or directory"},
      {dir_, "Is a directory"},
      {write("latin1.csv", "1,0,1,1,1\n# caf\xE9\n"), "the file is not UTF-8 text"},
      // Up to the NUL the path names a readable trace, which must not be read.
      {write("fine.csv", "1,0,1,1,1\n").string() + std::string("\0.bak", 5), "embedded null byte"},
  };
  for (const auto& c : cases) {
    auto got = kelv::read_trace(c.path);
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.error(), "cannot read trace " + c.path.string() + ": " + c.reason);
  }
}

TEST_F(TraceFiles, ReadsUtf8AndShowsOtherPathBytesReplaced) {
  auto fine = kelv::read_trace(write("caf\xC3\xA9.csv", "# caf\xC3\xA9\n1,0,1,1,1\n"));
  EXPECT_TRUE(fine.ok()) << fine.error();

  fs::path odd = write("bad\xE9\xE2\x80.csv", "1,0,1,1");
  auto got = kelv::read_trace(odd);
  ASSERT_FALSE(got.ok());
  std::string shown = (dir_ / "bad\xEF\xBF\xBD\xEF\xBF\xBD.csv").string();
  EXPECT_EQ(got.error(), "trace " + shown +
                             ": line 1: expected 5 or 6 fields, got 4\n"
                             "help: use session,turn,new,out,think[,forced]");
}

TEST(ShowPath, ReplacesEachIllFormedSequence) {
  struct Case {
    std::string bytes, want;
  };
  const std::string r = "\xEF\xBF\xBD";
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
