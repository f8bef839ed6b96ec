/*
 * Reports a broken property and derives hostile texts from samples by plain text search, without
 * parsing JSON. The replacing functions return a new string and leave a text that lacks the
 * pattern unchanged, which lets a caller drop variants equal to their sample.
 */
#include "fuzz.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

void broken(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "fuzz: %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes past the inserted text, so replacing "\n" by "\n\n" ends instead of
  // matching its own output.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string replace_first(std::string text, std::string_view from, std::string_view to) {
  if (std::size_t at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

namespace {

// Where the value that follows `key` at `at` ends.
std::size_t value_end(const std::string& text, std::size_t at) {
  // Stops at the first delimiter even inside a string or nested value, so this suits plain
  // numbers.
  std::size_t end = text.find_first_of(",\n}]", at);
  return end == std::string::npos ? text.size() : end;
}

}  // namespace

std::string with_value(const std::string& text, std::string_view key, std::string_view value) {
  std::size_t at = text.find(key);
  if (at == std::string::npos) return text;
  at += key.size();
  std::string out = text;
  out.replace(at, value_end(text, at) - at, value);
  return out;
}

std::string with_every_value(const std::string& text, std::string_view key, std::string_view value) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, from)) {
    at += key.size();
    // Copies from the end of the last old value through this key, then the new value.
    out.append(text, from, at - from).append(value);
    from = value_end(text, at);
  }
  return out.append(text, from);
}

}  // namespace fuzz
