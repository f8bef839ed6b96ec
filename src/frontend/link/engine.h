// The parts of an engine's lowering that stand on their own: its serve order
// and its scheduler statements. The engine step itself, the per-run cap and
// the request clause are the linker's (`Linker::lower_stages`).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "frontend/ast.h"
#include "frontend/link/linker.h"
#include "ir/program.h"

namespace linker {

// The order in which the engine serves its running requests: no keys when
// none is written, `decoding ? 0 : 1` for `decode first`.
Folding<ir::CServe> serve(Linker& linker, const ast::Serve& order);

// The statements of `engine`'s scheduler, in order; a `set` must name one of
// the registers of the engine at stage index `stage`.
Folding<std::vector<ir::CIter>> iteration(Linker& linker, const std::vector<ast::IterStmt>& stmts,
                                          std::string_view engine, std::size_t stage);

}  // namespace linker
