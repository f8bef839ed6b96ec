#include "lib/files.h"

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace kelv {

namespace {

// How far the bytes at s[i] follow the well-formed UTF-8 byte ranges, and
// whether they make a whole character. An ill-formed sequence is replaced as
// one unit over the bytes that matched (at least one), the way Python's
// "replace" handler does.
struct Match {
  size_t length;
  bool whole;
};

Match match_utf8(std::string_view s, size_t i) {
  unsigned c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {1, true};
  size_t continuations;
  unsigned low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    continuations = 1;
  } else if (c == 0xE0) {
    continuations = 2, low = 0xA0;  // no overlong forms
  } else if (c == 0xED) {
    continuations = 2, high = 0x9F;  // no surrogates
  } else if (c >= 0xE1 && c <= 0xEF) {
    continuations = 2;
  } else if (c == 0xF0) {
    continuations = 3, low = 0x90;  // no overlong forms
  } else if (c >= 0xF1 && c <= 0xF3) {
    continuations = 3;
  } else if (c == 0xF4) {
    continuations = 3, high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  for (size_t n = 1; n <= continuations; ++n) {
    if (i + n >= s.size()) return {n, false};
    unsigned d = static_cast<unsigned char>(s[i + n]);
    if (d < low || d > high) return {n, false};
    low = 0x80, high = 0xBF;
  }
  return {continuations + 1, true};
}

bool is_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Match m = match_utf8(s, i);
    if (!m.whole) return false;
    i += m.length;
  }
  return true;
}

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
  if (!is_utf8(text)) return base::fail("the file is not UTF-8 text");
  return text;
}

std::string show_path(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    Match m = match_utf8(bytes, i);
    if (m.whole)
      out.append(bytes, i, m.length);
    else
      out += "\xEF\xBF\xBD";  // U+FFFD
    i += m.length;
  }
  return out;
}

}  // namespace kelv
