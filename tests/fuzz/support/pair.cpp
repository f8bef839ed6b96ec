/*
 * Builds and splits deployment and workload pairs, and collects program texts from C++ source. The
 * two text predicates decide both which literals are kept and which texts are paired. What pairs
 * joins with a NUL, split takes apart at that same byte, provided the deployment holds none
 * itself.
 */
#include "pair.h"

#include <cstdint>

namespace fuzz {

// The halves are views into the text, which must outlive them.
Pair split(std::string_view text) {
  if (std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    return {text.substr(0, nul), text.substr(nul + 1)};
  std::uint64_t hash = 14695981039346656037u;
  // The cast keeps the hash the same whether char is signed or not.
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  // The extra one lets the cut fall at the very end, and keeps the divisor above zero for an empty
  // text.
  std::size_t at = hash % (text.size() + 1);
  return {text.substr(0, at), text.substr(at)};
}

bool is_deployment(std::string_view text) { return text.find("fn main") != std::string_view::npos; }

bool is_workload(std::string_view text) {
  return !is_deployment(text) && text.find("workload") != std::string_view::npos;
}

std::vector<std::string> pairs(const std::vector<std::string>& texts) {
  std::vector<std::string> joined;
  for (const std::string& workload : texts)
    if (is_workload(workload))
      for (const std::string& deployment : texts)
        if (is_deployment(deployment) && deployment.find("server") != std::string::npos)
          joined.push_back(deployment + '\0' + workload);
  return joined;
}

// Scans once, gathering literals in run until a token other than a blank, comment or literal
// closes it.
std::vector<std::string> program_literals(std::string_view source) {
  std::vector<std::string> texts;
  std::string run;
  bool in_run = false;
  auto close_run = [&] {
    if (in_run && (is_deployment(run) || is_workload(run))) texts.push_back(run);
    run.clear();
    in_run = false;
  };
  std::size_t i = 0;
  while (i < source.size()) {
    char c = source[i];
    if (source.substr(i, 2) == "//") {
      i = source.find('\n', i);
      if (i == std::string_view::npos) break;
    } else if (source.substr(i, 2) == "/*") {
      i = source.find("*/", i);
      if (i == std::string_view::npos) break;
      i += 2;
    } else if (c == '\'') {
      // A character literal, so that '"' opens no string.
      std::size_t end = i + 1;
      while (end < source.size() && source[end] != '\'') end += source[end] == '\\' ? 2 : 1;
      i = end + 1;
    } else if (source.substr(i, 2) == "R\"") {
      std::size_t open = source.find('(', i);
      if (open == std::string_view::npos) break;
      // For R"kl(a)kl" the delimiter is kl, so the literal ends at )kl" and a quote inside does
      // not end it.
      std::string close = ")" + std::string(source.substr(i + 2, open - i - 2)) + "\"";
      std::size_t end = source.find(close, open);
      if (end == std::string_view::npos) break;
      run += source.substr(open + 1, end - open - 1);
      in_run = true;
      i = end + close.size();
    } else if (c == '"') {
      for (++i; i < source.size() && source[i] != '"'; ++i) {
        if (source[i] != '\\' || i + 1 == source.size()) {
          run += source[i];
          continue;
        }
        switch (char e = source[++i]) {
          case 'n': run += '\n'; break;
          case 't': run += '\t'; break;
          case 'r': run += '\r'; break;
          case '0': run += '\0'; break;
          // Covers \" and \\, which stand for the character after the backslash.
          default: run += e;
        }
      }
      in_run = true;
      ++i;
    } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      ++i;
    } else {
      close_run();
      ++i;
    }
  }
  // A run still open when the source ends, or when an unclosed comment or raw literal stops the
  // scan, is judged here.
  close_run();
  return texts;
}

}  // namespace fuzz
