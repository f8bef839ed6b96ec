// What every fuzz target shares. A target is one source file in tests/fuzz
// defining LLVMFuzzerTestOneInput and fuzz::hostile_seeds; libFuzzer drives
// the first, and the target's `_seeds` executable writes the second's texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The input libFuzzer hands a target, as the text every reader takes.
inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Ends the run on a broken property, the way a crash does, so that libFuzzer
// keeps the input: prints what broke and the detail to standard error, then
// aborts.
[[noreturn]] void broken(std::string_view what, std::string_view detail);

// Seeds too hostile or too large to keep in the repository, derived from the
// format's sample files (`samples`, read whole): deep nesting, huge numbers,
// text that is not UTF-8, megabyte lines. Each target defines its own.
std::vector<std::string> hostile_seeds(const std::vector<std::string>& samples);

// `text` with every occurrence of `from` replaced by `to`.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// `text` with the first occurrence of `from`, if any, replaced by `to`.
std::string replace_first(std::string text, std::string_view from, std::string_view to);

// The JSON `text` with the value that follows the first `key` (a key with
// its colon and blank, as the IR JSON form writes it) replaced by `value`.
std::string with_value(const std::string& text, std::string_view key, std::string_view value);

// Likewise for every value that follows `key`.
std::string with_every_value(const std::string& text, std::string_view key, std::string_view value);

}  // namespace fuzz
