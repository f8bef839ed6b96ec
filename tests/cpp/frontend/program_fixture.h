// Whole programs read by the program driver, with the parser kept for what
// it holds beside the tree, for the suites of queues and their entries. A
// program with a server is read with a workload that sends to it
// (`parser_fixture::served`), so its session and server are assembled.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "frontend/ast_text.h"
#include "frontend/parser.h"
#include "frontend/parser_fixture.h"

namespace program_fixture {

// A program read whole: the parser after reading, or the error rendered as
// the compile driver shows it.
struct Read {
  std::unique_ptr<parser::Parser> parser;
  std::string error;
};

inline Read read(std::string_view text) {
  if (!lexer::lex(text)) return Read{nullptr, diagnostic::render(lexer::lex(text).error())};
  auto p = std::make_unique<parser::Parser>(parser_fixture::served(text));
  parser::Parsed<ast::Program> program = parser_fixture::read_settled(*p);
  if (!program) return Read{nullptr, parser_fixture::rendered(text, program.error())};
  p->program = std::move(*program);
  return Read{std::move(p), ""};
}

// The server's body with its entry calls expanded, as text, or the failure
// rendered.
inline std::string server(std::string_view text) {
  Read r = read(text);
  if (!r.parser) return r.error;
  return ast_text::text(r.parser->program.server);
}

// The message rendered at `line`:`col` of the text, as a parse error shows.
inline std::string at(std::string_view text, std::size_t line, std::size_t col, std::string_view message) {
  return diagnostic::Span{line, col, 1}.render(text, message);
}

// The names joined by `separator`.
inline std::string joined(const std::vector<std::string>& names, std::string_view separator) {
  std::string out;
  for (const std::string& n : names) out += base::fmt("{}{}", out.empty() ? "" : separator, n);
  return out;
}

// Positions `@line:col` in a tree's text as positions in one piece of that
// line that begins after `offset` characters, written `@1:col'`: a table
// states trees as the piece alone was written.
inline std::string relative(const std::string& text, std::size_t line, std::size_t offset) {
  const std::string mark = base::fmt("@{}:", line);
  std::string out;
  std::size_t k = 0;
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, k)) {
    std::size_t end = at + mark.size();
    std::size_t col = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') col = col * 10 + (text[end++] - '0');
    out += text.substr(k, at - k) + base::fmt("@1:{}", col - offset);
    k = end;
  }
  return out + text.substr(k);
}

}  // namespace program_fixture
