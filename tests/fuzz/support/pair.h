// Program text in pairs, as `kelv::compile_paired` takes it: a deployment and
// a workload. The targets that compile text split their inputs, and join
// their seeds, the same way, and take program texts from the C++ suites
// alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

struct Pair {
  std::string_view deployment;
  std::string_view workload;
};

// `text` split in two at its first NUL byte (dropped), which no program text
// holds, so that a seed can name the point (a deployment, NUL, a workload);
// without one, at a point in [0, size] picked by an FNV-1a hash of its bytes,
// so that every text is tried as a pair too.
Pair split(std::string_view text);

// A deployment text declares `fn main`; a workload text holds a `workload`
// block and no `fn main`.
bool is_deployment(std::string_view text);
bool is_workload(std::string_view text);

// Every workload among `texts` after every deployment with a server among
// them, joined by a NUL: the pairs texts of one source compile together.
std::vector<std::string> pairs(const std::vector<std::string>& texts);

// The program texts a C++ source holds: each run of adjacent string literals
// (raw or with escapes) that reads as a deployment or a workload, unescaped.
std::vector<std::string> program_literals(std::string_view source);

}  // namespace fuzz
