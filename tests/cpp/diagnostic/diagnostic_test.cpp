#include "diagnostic/diagnostic.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(Diagnostic, CodesInOrder) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < diagnostic::kCodeCount; ++i)
    names.emplace_back(diagnostic::name(static_cast<diagnostic::Code>(i)));
  EXPECT_EQ(names, (std::vector<std::string>{
                       "E-pull-forked", "E-copy-no-connector", "E-connector-untaken",
                       "E-nic-unused", "E-reserved-word", "E-device-two-pools",
                       "E-pool-no-capacity", "E-copy-no-entry", "E-copy-swapped",
                       "E-connector-misnamed", "E-copy-no-queue", "E-copy-no-nic",
                       "E-copy-same-queue", "E-copy-latency", "E-call-from", "E-one-server",
                       "E-one-workload", "E-workload-in-deployment", "E-reader-two-sources",
                       "E-connector-no-copy"}));
  EXPECT_EQ(diagnostic::name(diagnostic::Code::ConnectorNoCopy), "E-connector-no-copy");
}

TEST(Diagnostic, ACodedFailureOfAnyStepIsHeadedByItsCode) {
  using diagnostic::Code;
  diagnostic::Diagnostic parse = diagnostic::parse_error("`turn` is a word of the language", 0, 0);
  parse.code = Code::ReservedWord;
  EXPECT_EQ(diagnostic::render(parse), "error[E-reserved-word]: `turn` is a word of the language");
  // In place of a link failure's own heading.
  diagnostic::Diagnostic link = diagnostic::link_error("`x` is taken by no engine");
  EXPECT_EQ(diagnostic::render(link), "link error: `x` is taken by no engine");
  link.code = Code::ConnectorUntaken;
  EXPECT_EQ(diagnostic::render(link), "error[E-connector-untaken]: `x` is taken by no engine");
  // The words are inserted as they stand, braces and line breaks included,
  // and a location argument is written in after the heading.
  diagnostic::Diagnostic valid;
  valid.message = diagnostic::fmt("a { ... } b at {}\nhelp: c", diagnostic::Message::naming(diagnostic::Statement{1, 2}));
  valid.code = Code::NicUnused;
  EXPECT_EQ(diagnostic::render(valid), "error[E-nic-unused]: a { ... } b at block 1, statement 2\nhelp: c");
}

}  // namespace

namespace {

using diagnostic::Span;

TEST(Diagnostic, RenderUnderTheSourceLine) {
  struct Case {
    const char* what;
    Span span;
    std::string text;
    std::string message;
    std::string want;
  };
  const std::string nine = "1\n2\n3\n4\n5\n6\n7\n8\nnine = 9;\nten = 10;\n";
  const std::vector<Case> cases = {
      {"two lines of message", {12, 5, 3}, "\n\n\n\n\n\n\n\n\n\n\n    y = x + 1;\nz", "H\nR",
       "12:5: H\n12 |     y = x + 1;\n   |     ^^^\nR"},
      {"line 9: one-wide gutter", {9, 1, 4}, nine, "m", "9:1: m\n9 | nine = 9;\n  | ^^^^"},
      {"line 10: two-wide gutter", {10, 7, 2}, nine, "m", "10:7: m\n10 | ten = 10;\n   |       ^^"},
      {"one line without a final line feed", {1, 1, 1}, "only", "m", "1:1: m\n1 | only\n  | ^"},
      {"len 0 shows one caret", {1, 3, 0}, "abcd", "m", "1:3: m\n1 | abcd\n  |   ^"},
      {"a tab is kept in the indent", {1, 3, 1}, "\tx = y;", "m", "1:3: m\n1 | \tx = y;\n  | \t ^"},
      {"non-ASCII characters indent by one", {1, 4, 1}, "äöü!", "m", "1:4: m\n1 | äöü!\n  |    ^"},
      {"a line past the end is empty", {3, 1, 2}, "a\nb", "m", "3:1: m\n3 | \n  | ^^"},
      {"an indent stops at the line's end", {3, 5, 1}, "a\nb", "m", "3:5: m\n3 | \n  | ^"},
      {"a carriage return stays in the line", {1, 2, 1}, "ab\r\ncd", "m", "1:2: m\n1 | ab\r\n  |  ^"},
      {"line 0 shows line 1, col 0 no indent", {0, 0, 1}, "first\nsecond", "m",
       "0:0: m\n0 | first\n  | ^"},
      {"later lines of the message follow whole", {1, 1, 1}, "x", "m\nhelp: a\nnote: b",
       "1:1: m\n1 | x\n  | ^\nhelp: a\nnote: b"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.span.render(c.text, c.message), c.want) << c.what;
}

TEST(Diagnostic, Suggestion) {
  struct Case {
    std::string target;
    std::vector<std::string> candidates;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      // Both at distance 2, beyond the limit of 1 for three characters.
      {"cpa", {"cap", "cup"}, std::nullopt},
      {"cpa", {"cpu"}, "cpu"},
      {"prefil", {"prefill", "decode"}, "prefill"},
      // A tie for the best distance proposes nothing.
      {"prefil", {"prefill", "prefix"}, std::nullopt},
      // Repeated candidates count once.
      {"prefil", {"prefill", "prefill"}, "prefill"},
      {"decod", {"decode", "decoder", "decode"}, "decode"},
      // A candidate equal to the target is proposed when it is the only one.
      {"pool", {"pool", "poll"}, "pool"},
      {"kv", {"kv"}, "kv"},
      // Limit 2 beyond three characters; case counts.
      {"abcd", {"abxy"}, "abxy"},
      {"abcd", {"axyz"}, std::nullopt},
      {"Pool", {"pool"}, "pool"},
      {"ab", {"AB"}, std::nullopt},
      // Lengths and distances count characters, not bytes: `a` to `ä` is
      // one substitution (two byte edits); `äöü` has three characters (six
      // bytes), so the limit is 1.
      {"ab", {"äb"}, "äb"},
      {"äöü", {"äöüxy"}, std::nullopt},
      {"äöü", {"äöx"}, "äöx"},
      {"x", {}, std::nullopt},
      {"", {"a"}, "a"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(diagnostic::suggestion(c.target, c.candidates), c.want) << c.target;
  // Long names cost time linear in their length.
  const std::string long_name(1u << 20, 'a');
  const std::vector<std::string> near = {long_name + "b", long_name};
  EXPECT_EQ(diagnostic::suggestion(long_name, near), long_name);
}

TEST(Diagnostic, LocationArgumentsLandWhereTheirTextDoes) {
  using diagnostic::Message;
  using diagnostic::Span;
  const Message used = diagnostic::fmt("in `{}`, used at {}", "f", Message::naming(Span{3, 4, 1}));
  EXPECT_EQ(used.text, "in `f`, used at ");
  EXPECT_EQ(used.mentions, (std::vector<diagnostic::Mention>{{16, Span{3, 4, 1}}}));
  // Numbered holes, a value used twice, and a message inside a message.
  const Message twice = diagnostic::fmt("{}: `{}` {1}, {0}", used, "x");
  EXPECT_EQ(diagnostic::words(twice), "in `f`, used at 3:4: `x` x, in `f`, used at 3:4");
  // A statement of the IR without sources.
  EXPECT_EQ(diagnostic::words(diagnostic::fmt("at {}", Message::naming(diagnostic::Statement{2, 5}))),
            "at block 2, statement 5");
}

TEST(Diagnostic, OneTextRendersEveryKind) {
  const std::string text = "let x = 1;\nlet y = x;\n";
  const diagnostic::Sources sources(text);
  // A parse failure at its token, or bare.
  EXPECT_EQ(sources.render(diagnostic::parse_error("bad", 2, 5)), "2:5: bad\n2 | let y = x;\n  |     ^");
  EXPECT_EQ(sources.render(diagnostic::parse_error("bad", 0, 0)), "bad");
  // A coded one with its code on the line of its position.
  diagnostic::Diagnostic coded = diagnostic::parse_error("bad\nhelp: good", 2, 5);
  coded.code = diagnostic::Code::OneServer;
  EXPECT_EQ(sources.render(coded), "2:5: error[E-one-server]: bad\n2 | let y = x;\n  |     ^\nhelp: good");
  // A link failure headed as one, coded or not, at its span with its length.
  diagnostic::Diagnostic link = diagnostic::link_error(
      diagnostic::fmt("`y` reads `x`\nnote: declared at {}", diagnostic::Message::naming(diagnostic::Span{1, 5, 1})),
      diagnostic::Span{2, 9, 1});
  EXPECT_EQ(sources.render(link), "2:9: link error: `y` reads `x`\n2 | let y = x;\n  |         ^\nnote: declared at 1:5");
  link.code = diagnostic::Code::NicUnused;
  link.span.reset();
  EXPECT_EQ(sources.render(link), "error[E-nic-unused]: `y` reads `x`\nnote: declared at 1:5");
  // A name found unknown is told as the other file's only in a pair.
  diagnostic::Diagnostic unknown = diagnostic::link_error("unknown name `z`", diagnostic::Span{2, 9, 1});
  unknown.unknown = "z";
  EXPECT_EQ(sources.render(unknown), "2:9: link error: unknown name `z`\n2 | let y = x;\n  |         ^");
}

}  // namespace
