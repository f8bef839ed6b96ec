// The bundled IR files of tests/data/ir, read and validated.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "ir/program.h"
#include "lib/files.h"

namespace bundled {

inline ir::Program program(std::string_view name) {
  auto text = kelv::read_text(std::filesystem::path(RAZAVA_TEST_DATA) / "ir" / name);
  EXPECT_TRUE(text.ok()) << name;
  auto p = ir::Program::from_json(text.ok() ? *text : std::string());
  EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error());
  return p.ok() ? *p : ir::Program{};
}

}  // namespace bundled
