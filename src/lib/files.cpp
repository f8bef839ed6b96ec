#include "lib/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "base/format.h"
#include "base/utf8.h"

namespace kelv {

namespace {

constexpr std::string_view kNotRegular = "not a regular file";

base::Error read_error(int error) {
  return base::fail(std::generic_category().message(error != 0 ? error : EIO));
}

// Closes the descriptor however reading ends.
struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

}  // namespace

base::Result<std::string> read_bytes(const std::filesystem::path& path) {
  // The C library would stop at the NUL and open another file.
  if (path.native().find('\0') != std::string::npos) return base::fail("embedded null byte");
  // Files are read whole, so only a regular file has an end to read to:
  // /dev/zero never ends and a FIFO would block, in `open` already without
  // O_NONBLOCK. The kind is judged on the opened file, so that what is read
  // is what was judged.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) return read_error(errno);
  struct stat status;
  if (::fstat(file.fd, &status) != 0) return read_error(errno);
  if (!S_ISREG(status.st_mode)) return base::fail(std::string(kNotRegular));
  std::string text;
  if (status.st_size > 0) text.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_error(errno);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

base::Result<std::string> read_text(const std::filesystem::path& path) {
  auto text = read_bytes(path);
  if (text && !base::is_utf8(*text)) return base::fail("the file is not UTF-8 text");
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
