// Fuzzes the IR JSON reader: Program::from_json on any text. A text that reads
// and validates is written again, and that text must read back and write
// again byte for byte. The one text allowed not to read back holds a plain
// number that is not finite, which the form writes as null on purpose.
//
// seeds: tests/data/**/*.json examples/*.json
#include <string>

#include "ir/program.h"
#include "support/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto program = ir::Program::from_json(fuzz::text(data, size));
  if (!program.ok()) return 0;
  std::string written = program.value().to_json();
  auto again = ir::Program::from_json(written);
  if (!again.ok()) {
    if (again.error().starts_with("IR: invalid type: null, expected f64 at ")) return 0;
    fuzz::broken("a program written does not read back: " + again.error(), written);
  }
  if (std::string rewritten = again.value().to_json(); rewritten != written)
    fuzz::broken("a program read back writes another text", written + "\n----\n" + rewritten);
  if (!(again.value() == program.value()))
    fuzz::broken("a program read back differs from the one written", written);
  return 0;
}

namespace {

// Numbers at and beyond what the reader's integer and double kinds hold.
constexpr std::string_view kHugeNumbers[] = {
    "1e308", "-1e308", "1e309", "1e-400", "-0.0", "4.9e-324", "1111e9223372036854775807",
    "1e-9223372036854775808", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
    "-9223372036854775809", "4294967296", "123456789012345678901234567890"};

// Byte sequences that are not UTF-8: a stray continuation byte, an overlong
// NUL, a surrogate, a code point above U+10FFFF, a sequence cut short.
constexpr std::string_view kNotUtf8[] = {"\x80", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                          "\xe2\x82", "\xff\xfe"};

// Keys of the program whose values are numbers of every kind: u32, index,
// plain number, u64.
constexpr std::string_view kNumberKeys[] = {"\"version\": ", "\"init\": ", "\"horizon\": ",
                                            "\"seed\": ", "\"Num\": ", "\"cap\": "};

// The first number expression of `text` nested `depth` times in a negation.
std::string nested(const std::string& text, std::size_t depth) {
  std::size_t num = text.find("\"Num\": ");
  if (num == std::string::npos) return text;
  std::size_t open = text.rfind('{', num), close = text.find('}', num);
  std::string out = text.substr(0, open);
  for (std::size_t i = 0; i < depth; ++i) out += "{\"Unary\": [\"Neg\", ";
  out += text.substr(open, close + 1 - open);
  for (std::size_t i = 0; i < depth; ++i) out += "]}";
  return out + text.substr(close + 1);
}

}  // namespace

std::vector<std::string> fuzz::hostile_seeds(const std::vector<std::string>& samples) {
  constexpr std::size_t kMegabyte = 1 << 20;
  std::vector<std::string> seeds = {std::string(100000, '['), std::string(100000, '{'),
                                    "{\"version\": 14, \"attrs\": " + std::string(200, '[')};
  for (const std::string& sample : samples) {
    for (std::string_view key : kNumberKeys)
      for (std::string_view huge : kHugeNumbers) seeds.push_back(with_value(sample, key, huge));
    for (std::string_view bad : kNotUtf8) {
      seeds.push_back(replace_first(sample, "\"cached\"", "\"cach" + std::string(bad) + "ed\""));
      seeds.push_back(replace_first(sample, "\"version\"", std::string(bad)));
    }
    for (std::size_t depth : {126, 127, 128, 100000}) seeds.push_back(nested(sample, depth));
    // Megabyte lines: a name, a number's digits, white space, the whole text on one line.
    seeds.push_back(replace_first(sample, "\"cached\"", "\"" + std::string(kMegabyte, 'c') + "\""));
    seeds.push_back(with_value(sample, "\"horizon\": ", "1" + std::string(kMegabyte, '0') + ".5"));
    seeds.push_back(with_value(sample, "\"horizon\": ", "0." + std::string(kMegabyte, '0') + "1"));
    seeds.push_back(replace_first(sample, "\n", std::string(kMegabyte, ' ') + "\n"));
    seeds.push_back(replace_all(sample, "\n", ""));
  }
  return seeds;
}
