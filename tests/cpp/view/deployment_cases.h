// Tables of tiny programs against the whole nets they project to.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/builder.h"
#include "view/deployment_project.h"
#include "view/deployment_text.h"

namespace deployment_cases {

struct Case {
  const char* name;
  std::function<void(build::Builder&)> build;
  std::string want;  // the net as text
};

inline void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    build::Builder b;
    c.build(b);
    ASSERT_TRUE(deployment::drawable(b.program()).ok()) << c.name;
    EXPECT_EQ(net_text::dump(deployment::project(b.program())), c.want) << c.name;
  }
}

// A new server block holding the statements; its index.
inline std::size_t body(build::Builder& b, std::vector<ir::CStmt> stmts) {
  std::size_t block = b.block();
  for (ir::CStmt& s : stmts) b.server(block, std::move(s));
  return block;
}

// Server statements appended to the session block.
inline void session(build::Builder& b, std::vector<ir::CStmt> stmts) {
  for (ir::CStmt& s : stmts) b.in_server(std::move(s));
}

}  // namespace deployment_cases
