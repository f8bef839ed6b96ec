#include "pair.h"

#include <cstdint>

namespace fuzz {

Pair split(std::string_view text) {
  if (std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    return {text.substr(0, nul), text.substr(nul + 1)};
  std::uint64_t hash = 14695981039346656037u;
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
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

}  // namespace fuzz
