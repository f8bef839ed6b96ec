// Fuzzes the trace corpus reader, Corpus::from_csv, on any bytes. A corpus it
// reads has at least one session, every session at least one turn, and every
// token count is a whole number; a refusal is UTF-8 text whatever the bytes.
//
// seeds: tests/data/**/*.csv examples/*.csv
#include <cmath>
#include <string>

#include "base/utf8.h"
#include "ir/trace.h"
#include "support/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto corpus = trace::Corpus::from_csv(fuzz::text(data, size));
  if (!corpus.ok()) {
    if (!base::is_utf8(corpus.error())) fuzz::broken("a refusal that is not UTF-8", corpus.error());
    return 0;
  }
  if (corpus.value().sessions.empty()) fuzz::broken("a corpus read without a session", "");
  for (const trace::TraceSession& session : corpus.value().sessions) {
    if (session.turns.empty()) fuzz::broken("a session read without a turn", "");
    for (const trace::Turn& turn : session.turns)
      for (double tokens : {turn.new_, turn.out})
        if (!std::isfinite(tokens) || tokens != std::trunc(tokens))
          fuzz::broken("a token count read that is not whole", std::to_string(tokens));
  }
  return 0;
}

namespace {

// Numbers at and beyond the ends of the doubles and of the session numbers'
// 64 bits, and spellings at the edge of the number grammar.
constexpr std::string_view kHugeNumbers[] = {
    "1e308", "-1e308", "1e309", "1e-400", "-0", "4.9e-324", "1111e9223372036854775807",
    "1e-9223372036854775808", "18446744073709551615", "18446744073709551616", "-1",
    "123456789012345678901234567890", "inf", "-Infinity", "NaN", "nan(1)", "+5", ".5", "5.",
    "0x10", "1e", "."};

// Byte sequences that are not UTF-8, among them the first bytes of the
// multi-byte white-space characters the reader trims.
constexpr std::string_view kNotUtf8[] = {"\x80", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                          "\xe2\x80", "\xe3\x80", "\xc2", "\xff\xfe"};

}  // namespace

std::vector<std::string> fuzz::hostile_seeds(const std::vector<std::string>& samples) {
  constexpr std::size_t kMegabyte = 1 << 20;
  std::vector<std::string> seeds;
  for (std::string_view huge : kHugeNumbers) {
    std::string n(huge);
    for (std::string row : {n + ",0,1,1,1", "1,0," + n + ",1,1", "1,0,1," + n + ",1",
                            "1,0,1,1," + n, "1,0,1,1,1," + n})
      seeds.push_back(row + "\n");
  }
  for (std::string_view bad : kNotUtf8) {
    std::string b(bad);
    seeds.push_back("1," + b + ",1,1,1\n");
    seeds.push_back("1,0,1,1,1" + b + "\n");
    seeds.push_back(b + "1,0,1,1,1\n" + b);
    seeds.push_back("#" + b + "\n1,0,1,1,1\r\n");
  }
  // Megabyte lines: a field, commas, white space, a number's digits; and
  // 100,000 one-turn sessions.
  seeds.push_back("1," + std::string(kMegabyte, 'x') + ",1,1,1\n");
  seeds.push_back(std::string(kMegabyte, ',') + "\n");
  seeds.push_back("1,0,1,1,1" + std::string(kMegabyte, ' ') + "\n");
  std::string spaces;
  while (spaces.size() < kMegabyte) spaces += "\u3000\u00a0\u2028";
  seeds.push_back(spaces + "1,0,1,1,1" + spaces);
  seeds.push_back("1,0,1" + std::string(kMegabyte, '0') + ",1,1\n");
  seeds.push_back("1,0,1,1,0." + std::string(kMegabyte, '0') + "1\n");
  std::string many;
  for (int i = 0; i < 100000; ++i) many += std::to_string(i) + ",0,1,1,1\n";
  seeds.push_back(many);
  for (const std::string& sample : samples) {
    seeds.push_back(replace_all(sample, "\n", "\r\n"));
    seeds.push_back(replace_all(sample, "\n", "\n\n"));
    // As spreadsheets and older tools export: a byte-order mark, lone CRs.
    seeds.push_back("\xEF\xBB\xBF" + replace_all(sample, "\n", "\r\n"));
    seeds.push_back(replace_all(sample, "\n", "\r"));
  }
  return seeds;
}
