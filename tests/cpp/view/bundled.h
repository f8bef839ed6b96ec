// The bundled IR files of tests/data/ir and examples/, read and validated.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "ir/program.h"
#include "lib/files.h"

namespace bundled {

// Problems are recorded with EXPECT because gtest's fatal ASSERT macros need a function returning
// void. The test therefore carries on, and a failed parse yields a default-constructed Program.
inline ir::Program read(const std::filesystem::path& path) {
  auto text = kelv::read_text(path);
  EXPECT_TRUE(text.ok()) << path;
  auto p = ir::Program::from_json(text.ok() ? *text : std::string());
  EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error());
  return p.ok() ? *p : ir::Program{};
}

inline ir::Program program(std::string_view name) {
  return read(std::filesystem::path(RAZAVA_TEST_DATA) / "ir" / name);
}

// The examples directory lies outside the test data, so the path climbs two levels first.
inline ir::Program example(std::string_view name) {
  return read(std::filesystem::path(RAZAVA_TEST_DATA) / ".." / ".." / "examples" / name);
}

}  // namespace bundled
