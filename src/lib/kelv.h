// The library's entry points: files to the objects of the pipeline. Each is a
// pure function of its arguments and of what it reads from disk; it writes no
// file, prints nothing and returns its result or one message ready to show.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "ir/trace.h"

namespace kelv {

// The trace corpus in the CSV file at `path` (a relative path is read from
// the current directory). Messages name the file: "cannot read trace {}: {}"
// and "trace {}: {}".
base::Result<trace::Corpus> read_trace(const std::filesystem::path& path);

}  // namespace kelv
