// A program given as two files: a deployment (its engines, pools, queues and
// `server`, inside `fn main() { … }`) and a workload (its own constants,
// definitions, stages and pools, and `workload { … }`). Joining them makes
// one token stream the ordinary parser reads: the workload's `use` lines
// first, its other declarations at the end of the deployment's `fn main`.
//
// The two files are the two sources of one compile: the deployment's tokens
// keep their lines, the workload's follow them, moved down by the
// deployment's line count, the boundary; so a line names its file, and
// `sources()` shows each position in its own file.
//
// Each file keeps its own names: the names its `let`s and `def`s declare are
// looked up among the declarations of the source a reference is written in
// (`diagnostic::Source`, told by the reference's line), so one name in both
// files means two things. Every token keeps its name as written.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "diagnostic/diagnostic.h"
#include "frontend/lexer.h"
#include "frontend/checker/error.h"

namespace paired {

// The two files joined, with the names each declares.
struct Joined {
  std::vector<lexer::Token> tokens;  // ends with the deployment's `Eof`
  // The stages and pools the workload file declares at its top level.
  std::vector<std::string> workload_stations;
  // The names after `def`: the deployment's at brace depth 0 or 1 (so also
  // inside `fn main`), the workload's at its top level.
  std::vector<std::string> deployment_defs;
  std::vector<std::string> workload_defs;
  std::size_t boundary = 0;  // the last joined line of the deployment
};

class Paired {
 public:
  // The two texts and the names they are shown by (usually their paths).
  Paired(std::string deployment, std::string workload, std::string deployment_name, std::string workload_name);

  // The joined stream, or the first lexer error of either file or the first
  // fault of the files' shape, at its joined line.
  base::Result<Joined, diagnostic::Diagnostic> tokens() const;

  // The two files as the sources of the compile, by which every failure of
  // it is shown: at its own line in the file that holds it, and a name one
  // file finds unknown and the other declares (with `let` or `def`) told as
  // the other's.
  diagnostic::Sources sources() const;

  const std::string& deployment() const { return deployment_; }
  const std::string& workload() const { return workload_; }
  // The number of lines of the deployment text: its line feeds, and one more
  // when it does not end with one (so an empty text has one line).
  std::size_t deployment_lines() const { return boundary_; }

 private:
  std::string deployment_, workload_;
  std::string deployment_name_, workload_name_;
  std::size_t boundary_;
};

// The (token index, name) of every identifier that follows one of `keywords`
// at a brace depth of at most `depth`.
std::vector<std::pair<std::size_t, std::string>> names(std::span<const lexer::Token> tokens,
                                                       std::span<const std::string_view> keywords,
                                                       std::size_t depth);

}  // namespace paired
