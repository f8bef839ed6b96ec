#include "lib/files.h"

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "base/format.h"
#include "base/utf8.h"

namespace kelv {

namespace {

base::Error read_error(int error) {
  return base::fail(std::generic_category().message(error != 0 ? error : EIO));
}

}  // namespace

base::Result<std::string> read_text(const std::filesystem::path& path) {
  // The C library would stop at the NUL and open another file.
  if (path.native().find('\0') != std::string::npos) return base::fail("embedded null byte");
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return read_error(errno);
  std::string text;
  char buffer[1 << 16];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
  // A directory opens but fails on reading; errno says why.
  bool failed = std::ferror(file) != 0;
  int error = errno;
  std::fclose(file);
  if (failed) return read_error(error);
  if (!base::is_utf8(text)) return base::fail("the file is not UTF-8 text");
  return text;
}

base::Result<std::string> read_file(const std::filesystem::path& path) {
  auto text = read_text(path);
  if (!text) return base::fail(base::fmt("cannot read {}: {}", show_path(path), text.error()));
  return text;
}

std::string show_path(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    base::Utf8Match m = base::match_utf8(bytes, i);
    if (m.whole)
      out.append(bytes, i, m.length);
    else
      out += "\xEF\xBF\xBD";  // U+FFFD
    i += m.length;
  }
  return out;
}

}  // namespace kelv
