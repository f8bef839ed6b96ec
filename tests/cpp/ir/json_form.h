// Helpers for the tests of the IR's JSON form: a value's pretty text, and
// the outcome of reading a whole text as one value.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/json_read.h"
#include "base/json_write.h"
#include "ir/json_expr.h"
#include "ir/json_stmt.h"

namespace json_form {

template <class T>
std::string text(const T& value) {
  json::TextWriter w;
  ir::write(w, value);
  return w.take();
}

// "ok", or the reader's message.
template <class T>
std::string outcome(std::string_view text, T& out) {
  json::Reader r(text);
  json::Step st = ir::read(r, out);
  if (st.ok()) st = r.end();
  return st.ok() ? "ok" : r.error();
}

template <class T>
std::string outcome(std::string_view text) {
  T out{};
  return outcome(text, out);
}

// The value read from `text`, which must read.
template <class T>
T parse(std::string_view text) {
  T out{};
  std::string result = outcome(text, out);
  EXPECT_EQ(result, "ok") << text;
  return out;
}

// Writes `value`, reads the text back and expects the same value.
template <class T>
void expect_round_trip(const T& value) {
  std::string written = text(value);
  T back{};
  ASSERT_EQ(outcome(written, back), "ok") << written;
  EXPECT_TRUE(back == value) << written;
}

// "line {} column {}" of the bracket that opens the given level of nesting in
// pretty text (which has no brackets inside strings).
inline std::string opening_of_level(std::string_view text, int level) {
  int open = 0;
  std::size_t line = 1, column = 0;
  for (char c : text) {
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
    } else if ((c == '{' || c == '[') && ++open == level) {
      break;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace json_form
