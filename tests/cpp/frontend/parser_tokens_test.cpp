// The token list with its gap: splices anywhere, in any order, leave the list
// a plain vector would hold.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "frontend/checker/tokens.h"

namespace {

// The value `n` serves as the token's identity, so comparing numbers alone shows a lost, repeated
// or misplaced token.
lexer::Token numbered(std::size_t n) {
  return lexer::Token{lexer::Tok{lexer::Tok::Num, "", static_cast<double>(n)}, "n", 1, n};
}

// Reads through `size()` and `operator[]`, so every index is checked across the gap.
std::vector<double> numbers(const checker::Tokens& tokens) {
  std::vector<double> out;
  for (std::size_t k = 0; k < tokens.size(); ++k) out.push_back(tokens[k].tok.number());
  return out;
}

std::vector<double> numbers(const std::vector<lexer::Token>& tokens) {
  std::vector<double> out;
  for (const lexer::Token& t : tokens) out.push_back(t.tok.number());
  return out;
}

TEST(ParserTokens, SplicesAsAVectorWould) {
  std::vector<lexer::Token> model;
  for (std::size_t k = 0; k < 50; ++k) model.push_back(numbered(k));
  checker::Tokens tokens(model);
  // A fixed seed makes a failing step repeatable.
  std::mt19937 random(7);
  // Starts above the initial 0 to 49, so spliced tokens never duplicate a number.
  std::size_t next = 1000;
  for (int step = 0; step < 500; ++step) {
    // `from` may equal the size, which splices at the end.
    const std::size_t from = random() % (model.size() + 1);
    // The remainders apply left to right: with size 50 and `from` 48, `% 3 % 6` gives `to` 48 to
    // 50, and no splice removes more than five.
    const std::size_t to = from + random() % (model.size() - from + 1) % 6;
    std::vector<lexer::Token> with;
    // An empty `with` makes the splice a pure removal.
    for (std::size_t n = random() % 8; n > 0; --n) with.push_back(numbered(next++));
    model.erase(model.begin() + static_cast<std::ptrdiff_t>(from), model.begin() + static_cast<std::ptrdiff_t>(to));
    model.insert(model.begin() + static_cast<std::ptrdiff_t>(from), with.begin(), with.end());
    tokens.splice(from, to, with);
    ASSERT_EQ(numbers(tokens), numbers(model)) << "step " << step;
  }
  // A token is reached in place on either side of the gap.
  tokens[0].tok = lexer::Tok{lexer::Tok::Ident, "first", 0};
  tokens[tokens.size() - 1].tok = lexer::Tok{lexer::Tok::Ident, "last", 0};
  EXPECT_EQ(tokens[0].tok.name(), "first");
  EXPECT_EQ(tokens.back().tok.name(), "last");
}

}  // namespace
