// Writes a target's hostile seeds: `fuzz_NAME_seeds DIR SAMPLE...` reads the
// sample files and writes each seed fuzz::hostile_seeds derives from them to
// DIR/hostile-N.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR SAMPLE...\n", argv[0]);
    return 2;
  }
  std::vector<std::string> samples;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    samples.push_back(std::move(text).str());
  }
  std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  auto seeds = fuzz::hostile_seeds(samples);
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream out(dir / ("hostile-" + std::to_string(i)), std::ios::binary);
    out << seeds[i];
    if (!out) {
      std::fprintf(stderr, "cannot write to %s\n", dir.c_str());
      return 1;
    }
  }
  return 0;
}
