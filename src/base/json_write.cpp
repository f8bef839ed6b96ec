#include "base/json_write.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/json_text.h"
#include "base/num.h"
#include "base/panic.h"

namespace json {

void Writer::number(double d) {
  if (std::isfinite(d))
    finite(d);
  else
    null();
}

void Writer::real(double d) {
  if (std::isfinite(d))
    finite(d);
  else
    string(d < 0 ? "-inf" : "inf");
}

// ---- TextWriter

namespace {

// Blocks double in size from the first to the last; a longer write gets a
// block of its own size.
constexpr std::size_t kFirstBlock = 256;
constexpr std::size_t kLastBlock = 64 * 1024;

// Indentation is copied a whole run of spaces at a time: a line break asks for
// room for one run beyond its last space.
constexpr std::size_t kRun = 16;
constexpr char kSpaces[kRun + 1] = "                ";

// The longest integer text, "-9223372036854775808" and 2^64 - 1 alike.
constexpr std::size_t kIntegerRoom = 20;

char* put(char* p, std::string_view s) {
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

uint64_t load8(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

uint32_t load4(const char* p) {
  uint32_t x;
  std::memcpy(&x, p, 4);
  return x;
}

// Copies `s` to `d` and returns the end of the copy when every byte of `s`
// stands for itself in a string literal; else returns null, having written
// some part. Whole words are read and written, the last one overlapping
// the one before where `s` does not fill it, never a byte outside `s`.
char* copy_plain(char* d, std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      const uint64_t x = load8(p + i);
      if (!plain_word(x)) return nullptr;
      std::memcpy(d + i, &x, 8);
    }
    const uint64_t x = load8(p + n - 8);
    if (!plain_word(x)) return nullptr;
    std::memcpy(d + n - 8, &x, 8);
    return d + n;
  }
  if (n >= 4) {
    const uint32_t a = load4(p), b = load4(p + n - 4);
    if (!plain_word(a | uint64_t{b} << 32)) return nullptr;
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
    return d + n;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!plain_byte(p[i])) return nullptr;
    d[i] = p[i];
  }
  return d + n;
}

}  // namespace

TextWriter::TextWriter(Form form) : form_(form) {}

void TextWriter::next_block(std::size_t n) {
  std::size_t size = kFirstBlock;
  if (open_) {
    size = std::min(2 * static_cast<std::size_t>(end_ - open_.get()), kLastBlock);
    if (std::size_t used = at_ - open_.get()) full_.push_back({std::move(open_), used});
  }
  size = std::max(size, n);
  open_ = std::make_unique_for_overwrite<char[]>(size);
  at_ = open_.get();
  end_ = at_ + size;
}

// The line break and the indentation of a line at `depth`; the room asked
// for it is 1 + 2 * depth + kRun.
char* TextWriter::line_break(char* p, std::size_t depth) const {
  *p++ = '\n';
  const std::size_t n = 2 * depth;
  for (std::size_t i = 0; i < n; i += kRun) std::memcpy(p + i, kSpaces, kRun);
  return p + n;
}

// Everything a value needs in front of it: nothing at the top or after a key,
// the separator and a fresh line inside an array. At the top, text already
// written is a complete value, since every value writes at least one
// character and the brackets open and close their levels.
char* TextWriter::before_value(std::size_t n) {
  if (levels_.empty()) {
    if (written()) base::unreachable("JSON writer: a second top-level value");
    return room(n);
  }
  Level& top = levels_.back();
  if (top.object) {
    if (!top.keyed) base::unreachable("JSON writer: an object member without a key");
    top.keyed = false;
    return room(n);
  }
  const std::size_t depth = levels_.size();
  char* p = room(2 + 2 * depth + kRun + n);
  if (top.filled) *p++ = ',';
  top.filled = true;
  return form_ == Form::Line ? p : line_break(p, depth);
}

void TextWriter::value_text(std::string_view s) { at_ = put(before_value(s.size()), s); }

void TextWriter::null() { value_text("null"); }

void TextWriter::boolean(bool b) { value_text(b ? "true" : "false"); }

void TextWriter::u64(uint64_t n) {
  char* p = before_value(kIntegerRoom);
  at_ = std::to_chars(p, p + kIntegerRoom, n).ptr;
}

void TextWriter::i64(int64_t n) {
  char* p = before_value(kIntegerRoom);
  at_ = std::to_chars(p, p + kIntegerRoom, n).ptr;
}

void TextWriter::finite(double d) {
  scratch_.clear();
  if (form_ == Form::Line)
    scratch_ = base::show_number(d);
  else
    append_number(scratch_, d);
  value_text(scratch_);
}

// A string literal at `p`, where room was asked for `s` between its quotes
// and two bytes more; returns its end, with room for two bytes after it. A
// string without a byte to escape is copied as it is; any other is written
// by `append_string`.
char* TextWriter::literal(char* p, std::string_view s) {
  *p = '"';
  char* end = copy_plain(p + 1, s);
  if (!end) [[unlikely]]
    return escaped(p, s);
  *end = '"';
  return end + 1;
}

char* TextWriter::escaped(char* p, std::string_view s) {
  at_ = p;
  scratch_.clear();
  append_string(scratch_, s);
  return put(room(scratch_.size() + 2), scratch_);
}

void TextWriter::string(std::string_view s) { at_ = literal(before_value(s.size() + 4), s); }

void TextWriter::open(char bracket, bool object) {
  char* p = before_value(1);
  *p++ = bracket;
  at_ = p;
  levels_.push_back({object, false, false});
}

void TextWriter::close(char bracket, bool object) {
  if (levels_.empty() || levels_.back().object != object)
    base::unreachable("JSON writer: an end without its begin");
  if (levels_.back().keyed) base::unreachable("JSON writer: a key without its value");
  const bool filled = levels_.back().filled;
  levels_.pop_back();
  const std::size_t depth = levels_.size();
  char* p = room(2 + 2 * depth + kRun);
  if (filled && form_ == Form::Pretty) p = line_break(p, depth);
  *p++ = bracket;
  at_ = p;
}

void TextWriter::begin_array() { open('[', false); }
void TextWriter::end_array() { close(']', false); }
void TextWriter::begin_object() { open('{', true); }
void TextWriter::end_object() { close('}', true); }

void TextWriter::key(std::string_view k) {
  if (levels_.empty() || !levels_.back().object) base::unreachable("JSON writer: a key outside an object");
  if (levels_.back().keyed) base::unreachable("JSON writer: a key without its value");
  Level& top = levels_.back();
  const bool comma = top.filled;
  top.filled = true;
  top.keyed = true;
  const std::size_t depth = levels_.size();
  char* p = room(2 + 2 * depth + kRun + k.size() + 4);
  if (comma) *p++ = ',';
  if (form_ == Form::Pretty) p = line_break(p, depth);
  p = literal(p, k);
  *p++ = ':';
  if (form_ == Form::Pretty) *p++ = ' ';
  at_ = p;
}

std::string TextWriter::take() {
  if (!written() || !levels_.empty()) base::unreachable("JSON writer: the value is not complete");
  std::size_t size = at_ - open_.get();
  for (const Block& b : full_) size += b.size;
  std::string text;
  text.reserve(size);
  for (const Block& b : full_) text.append(b.bytes.get(), b.size);
  text.append(open_.get(), at_);
  full_.clear();
  open_.reset();
  at_ = end_ = nullptr;
  return text;
}

// ---- ValueWriter

void ValueWriter::place(Value v) {
  if (frames_.empty()) {
    if (done_) base::unreachable("JSON writer: a second top-level value");
    root_ = std::move(v);
    done_ = true;
    return;
  }
  Frame& top = frames_.back();
  if (!top.object) {
    top.items.push_back(std::move(v));
    return;
  }
  if (!top.keyed) base::unreachable("JSON writer: an object member without a key");
  top.keyed = false;
  top.members.emplace_back(std::move(top.key), std::move(v));
}

void ValueWriter::null() { place(Value()); }
void ValueWriter::boolean(bool b) { place(Value::boolean(b)); }
void ValueWriter::u64(uint64_t n) { place(Value::u64(n)); }
void ValueWriter::i64(int64_t n) { place(Value::i64(n)); }
void ValueWriter::finite(double d) { place(Value::f64(d)); }
void ValueWriter::string(std::string_view s) { place(Value::string(std::string(s))); }

void ValueWriter::open(bool object) {
  if (frames_.empty() && done_) base::unreachable("JSON writer: a second top-level value");
  frames_.push_back({object, {}, {}, {}, false});
}

void ValueWriter::close(bool object) {
  if (frames_.empty() || frames_.back().object != object)
    base::unreachable("JSON writer: an end without its begin");
  if (frames_.back().keyed) base::unreachable("JSON writer: a key without its value");
  Frame top = std::move(frames_.back());
  frames_.pop_back();
  place(object ? Value::object(std::move(top.members)) : Value::array(std::move(top.items)));
}

void ValueWriter::begin_array() { open(false); }
void ValueWriter::end_array() { close(false); }
void ValueWriter::begin_object() { open(true); }
void ValueWriter::end_object() { close(true); }

void ValueWriter::key(std::string_view k) {
  if (frames_.empty() || !frames_.back().object) base::unreachable("JSON writer: a key outside an object");
  if (frames_.back().keyed) base::unreachable("JSON writer: a key without its value");
  frames_.back().key = k;
  frames_.back().keyed = true;
}

Value ValueWriter::take() {
  if (!done_ || !frames_.empty()) base::unreachable("JSON writer: the value is not complete");
  done_ = false;
  return std::move(root_);
}

}  // namespace json
