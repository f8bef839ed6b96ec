// The titles and note lines of the pools a deployment drawing shows: a
// shared pool's group box and the panels of pools held inside a node
// restate the pool's declaration (capacity, block size, queue order,
// eviction, preemption, admission).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ir/program.h"

namespace deployment {

// The expressions in the language's syntax, plain spellings, joined with
// ", ".
std::string show_keys(const ir::Program& program, const ir::Exprs& keys);

// "pool {}", "pool {} on {}" with the stage that admits into it, or
// "pool {} on {}'s device" with the first engine whose memory it is.
std::string pool_title(const ir::Program& program, std::size_t pool);

// One note per clause the pool declares, in a fixed order, starting with its
// capacity. `cached` says whether the drawing gives the pool a prefix cache:
// only then is its eviction order worth a note.
std::vector<std::string> pool_notes(const ir::Program& program, std::size_t pool, bool cached);

// The notes regrouped for a panel inside a node, which is narrow: the notes
// other than the queue order on one line, joined with " · ", then each queue
// order on a line of its own.
std::vector<std::string> panel_lines(const ir::Program& program, std::size_t pool, bool cached);

}  // namespace deployment
