// Program texts with long names: the layout estimates text widths, and long
// names are where titles, labels and notes run into each other and into the
// lines beside them. Used by the view suites and by the `draw` fuzz target,
// which includes this header by its path.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace long_names {

inline bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// `text` with every whole word `from` replaced by `to`.
inline std::string replace_word(const std::string& text, const std::string& from, const std::string& to) {
  std::string out;
  std::size_t done = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + from.size())) {
    if ((at > 0 && is_word(text[at - 1])) || (at + from.size() < text.size() && is_word(text[at + from.size()])))
      continue;
    out.append(text, done, at - done).append(to);
    done = at + from.size();
  }
  return out.append(text, done);
}

// A program text with the name of every queue it declares followed by
// `suffix` wherever the name stands as a word.
inline std::string longer_queues(const std::string& text, const std::string& suffix) {
  constexpr std::string_view kQueue = "queue ";
  std::string out = text;
  for (std::size_t at = text.find(kQueue); at != std::string::npos; at = text.find(kQueue, at + 1)) {
    std::size_t from = at + kQueue.size(), end = from;
    while (end < text.size() && is_word(text[end])) ++end;
    if (end == from) continue;
    std::string name = text.substr(from, end - from);
    out = replace_word(out, name, name + suffix);
  }
  return out;
}

// An IR file's JSON text with `prefix` before every name it declares (of
// stages, pools, attributes and the rest alike), which keeps them distinct.
inline std::string prefixed_names(const std::string& json, const std::string& prefix) {
  const std::string key = "\"name\": \"";
  std::string out;
  std::size_t done = 0;
  for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + key.size())) {
    out.append(json, done, at + key.size() - done).append(prefix);
    done = at + key.size();
  }
  return out.append(json, done);
}

}  // namespace long_names
