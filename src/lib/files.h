// Files as the library's entry points read them: whole, as UTF-8 text, never
// written; and paths shown in messages.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace kelv {

// The whole file's bytes, or the read error's text (the platform's
// description, or a note that the path holds a NUL byte or that it names no
// regular file) for the caller to place in its own message. Anything but a
// regular file (a directory, a FIFO, a device) is refused before a byte is
// read.
base::Result<std::string> read_bytes(const std::filesystem::path& path);

// The whole file as UTF-8 text: read_bytes, and a note that the text is not
// UTF-8 when it is not.
base::Result<std::string> read_text(const std::filesystem::path& path);

// The whole file as UTF-8 text, or "cannot read {}: {}" with the path and
// the read error's text: how program, IR, deployment and workload files are
// read.
base::Result<std::string> read_file(const std::filesystem::path& path);

// A path as given, as text for a message: bytes that are not UTF-8 become
// U+FFFD.
std::string show_path(const std::filesystem::path& path);

}  // namespace kelv
