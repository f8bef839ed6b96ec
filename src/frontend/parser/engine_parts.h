// An engine's clauses as its body's reader collects them: the body's routines
// (parser/engine.cpp) and the scheduler's (parser/schedule.cpp) fill one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "frontend/ast.h"
#include "frontend/checker/device.h"
#include "frontend/checker/records.h"

namespace parser {

struct EngineParts {
  std::string name;
  checker::DeviceId device;
  ast::StepSpec spec;
  std::vector<checker::device::Capacity> caps;
  checker::EngineRead read;
};

}  // namespace parser
