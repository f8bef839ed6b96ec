#include "frontend/checker/tokens.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/panic.h"

namespace checker {

// The list starts without a gap, which stands anywhere for free. The cursor,
// and with it every splice, moves forward from the start, so once an edit
// has made room a token crosses the gap about once.
Tokens::Tokens(std::vector<lexer::Token> list) : slots_(std::move(list)) {}

void Tokens::gap_at(std::size_t at) {
  if (room_ > 0 && at < gap_)
    std::move_backward(slots_.begin() + static_cast<std::ptrdiff_t>(at),
                       slots_.begin() + static_cast<std::ptrdiff_t>(gap_),
                       slots_.begin() + static_cast<std::ptrdiff_t>(gap_ + room_));
  if (room_ > 0 && at > gap_)
    std::move(slots_.begin() + static_cast<std::ptrdiff_t>(gap_ + room_),
              slots_.begin() + static_cast<std::ptrdiff_t>(at + room_),
              slots_.begin() + static_cast<std::ptrdiff_t>(gap_));
  gap_ = at;
}

void Tokens::make_room(std::size_t room) {
  if (room_ >= room) return;
  // A quarter of the list more than asked: a program of many uses that each
  // grow it a little widens the gap a few times. The new slots join the
  // gap's end: only the tokens after the gap move, unless the buffer must
  // grow, and then each token moves once and no slot is written twice.
  const std::size_t wider = room + size() / 4;
  slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(gap_ + room_), wider - room_, lexer::Token{});
  room_ = wider;
}

std::span<const lexer::Token> Tokens::run(std::size_t from, std::size_t to) {
  if (from > to || to > size()) base::unreachable("a run is tokens of the list");
  gap_at(to);
  return std::span<const lexer::Token>(slots_).subspan(from, to - from);
}

void Tokens::splice(std::size_t from, std::size_t to, std::vector<lexer::Token> with) {
  if (from > to || to > size()) base::unreachable("a splice replaces tokens of the list");
  // The tokens replaced are usually the run just read, before the gap; they
  // join the gap.
  if (gap_ >= to) {
    gap_at(to);
    gap_ = from;
  } else {
    gap_at(from);
  }
  room_ += to - from;
  make_room(with.size());
  // The replacement goes before the gap, where it stays unless a splice
  // inside it moves the gap back.
  std::move(with.begin(), with.end(), slots_.begin() + static_cast<std::ptrdiff_t>(gap_));
  gap_ += with.size();
  room_ -= with.size();
}

}  // namespace checker
