#include "lib/kelv.h"

#include "base/format.h"
#include "lib/files.h"

namespace kelv {

namespace {

constexpr std::string_view kCannotReadTrace = "cannot read trace {}: {}";
constexpr std::string_view kTraceRefused = "trace {}: {}";

}  // namespace

base::Result<trace::Corpus> read_trace(const std::filesystem::path& path) {
  auto text = read_text(path);
  if (!text) return base::fail(base::fmt(kCannotReadTrace, show_path(path), text.error()));
  auto corpus = trace::Corpus::from_csv(*text);
  if (!corpus) return base::fail(base::fmt(kTraceRefused, show_path(path), corpus.error()));
  return corpus;
}

}  // namespace kelv
