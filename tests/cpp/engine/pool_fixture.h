// Small expression and statement helpers shared by the KV pool suites
// (holds, preemption, eviction), over the IR test builder.
#pragma once

#include <cstddef>
#include <utility>
#include <variant>

#include "support/builder.h"

namespace pool_fixture {

inline ir::CExpr now() { return build::ctx(ir::CtxVar::Now); }
inline ir::CExpr units(std::size_t pool, ir::CExpr e) { return build::cost(build::pool_target(pool), std::move(e)); }
inline ir::CExpr units(std::size_t pool, double v) { return units(pool, build::num(v)); }
inline ir::CExpr seconds(std::size_t stage, double v) { return build::cost(build::stage_target(stage), build::num(v)); }
inline ir::CExpr eq(ir::CExpr a, ir::CExpr b) { return build::binary(ir::BinOp::Eq, std::move(a), std::move(b)); }

// The clauses of a hold statement, to set after it is built.
inline ir::CStmt::Hold& clauses(ir::CStmt& s) { return std::get<ir::CStmt::Hold>(s); }

}  // namespace pool_fixture
