// The model's places: each fault at its token, with the notes of the `def`
// uses spliced around it, and the frames of those splices.
#include <algorithm>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "base/panic.h"
#include "base/utf8.h"
#include "frontend/checker/model.h"

namespace checker {

namespace {

constexpr std::string_view kUsedInDefinition = "{}\nnote: in `{}`, used at {}";

std::vector<lexer::Token> ending_in_eof(std::vector<lexer::Token> list) {
  if (list.empty() || list.back().tok.kind != lexer::Tok::Eof) base::unreachable("a token list ends with its Eof");
  return list;
}

}  // namespace

Model::Model(std::vector<lexer::Token> list) : tokens(ending_in_eof(std::move(list))) {}

void Model::frame_splice(std::size_t at, DefId def, std::size_t length, std::ptrdiff_t grown) {
  const auto from = static_cast<std::ptrdiff_t>(at);
  if (at < open_frames.frontier || open_frames.seen != expanded.size()) {
    // The cursor went back: every frame is looked at.
    open_frames.open.clear();
    for (std::size_t i = 0; i < expanded.size(); ++i) {
      Expanded& frame = expanded[i];
      if (frame.start <= from && from < frame.end) frame.end += grown;
      if (frame.end > from) open_frames.open.push_back(i);
    }
  } else {
    // Every frame begins at or before the furthest splice, so those that
    // hold this one are those that end after it.
    std::erase_if(open_frames.open, [&](std::size_t i) { return expanded[i].end <= from; });
    for (std::size_t i : open_frames.open) expanded[i].end += grown;
  }
  const lexer::Token& name = tokens[at];
  expanded.push_back(Expanded{defs[def].name, from, from + static_cast<std::ptrdiff_t>(length), name.line, name.col});
  open_frames.open.push_back(expanded.size() - 1);
  open_frames.frontier = std::max(open_frames.frontier, at);
  open_frames.seen = expanded.size();
}

ParseError Model::err_at(std::size_t index, diagnostic::Message message) const {
  if (index >= tokens.size()) base::unreachable("an error is made at a token of the list");
  // Uses spliced inside another use were recorded after it: walking back
  // names the innermost first.
  const auto at = static_cast<std::ptrdiff_t>(index);
  for (auto frame = expanded.rbegin(); frame != expanded.rend(); ++frame)
    if (frame->start <= at && at < frame->end)
      message = diagnostic::fmt(kUsedInDefinition, message, frame->name,
                                diagnostic::Message::naming(diagnostic::Span{frame->line, frame->col, 1}));
  return diagnostic::parse_error(std::move(message), tokens[index].line, tokens[index].col);
}

ParseError Model::err_at(std::size_t index, diagnostic::Coded coded) const {
  ParseError e = err_at(index, std::move(coded.message));
  e.code = coded.code;
  return e;
}

ParseError Model::unknown_at(std::size_t index, diagnostic::Message message, std::string_view name) const {
  ParseError e = err_at(index, std::move(message));
  e.unknown = name;
  return e;
}

ParseError Model::err_at(std::size_t index, const diagnostic::Diagnostic& cause) const {
  ParseError e = unknown_at(index, cause.message, cause.unknown);
  e.code = cause.code;
  return e;
}

diagnostic::Span Model::span_at(std::size_t index) const {
  const lexer::Token& t = tokens[index];
  return diagnostic::Span{t.line, t.col, std::max<std::size_t>(1, base::characters(t.text))};
}

ParseError Model::too_deep(std::size_t at) const {
  return err_at(at, too_deep_message());
}

}  // namespace checker
