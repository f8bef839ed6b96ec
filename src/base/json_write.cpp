#include "base/json_write.h"

#include <charconv>
#include <cmath>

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

template <class I>
void append_integer(std::string& out, I n) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, res.ptr);
}

}  // namespace

TextWriter::TextWriter(Form form) : form_(form) { out_.reserve(128); }

void TextWriter::line_break() {
  if (form_ == Form::Line) return;
  out_.push_back('\n');
  out_.append(2 * levels_.size(), ' ');
}

// Everything a value needs in front of it: nothing at the top or after a key,
// the separator and a fresh line inside an array. At the top, text already
// written is a complete value, since every value writes at least one
// character and the brackets open and close their levels.
void TextWriter::before_value() {
  if (levels_.empty()) {
    if (!out_.empty()) base::unreachable("JSON writer: a second top-level value");
    return;
  }
  Level& top = levels_.back();
  if (top.object) {
    if (!top.keyed) base::unreachable("JSON writer: an object member without a key");
    top.keyed = false;
    return;
  }
  if (top.filled) out_.push_back(',');
  top.filled = true;
  line_break();
}

void TextWriter::null() {
  before_value();
  out_ += "null";
}

void TextWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void TextWriter::u64(uint64_t n) {
  before_value();
  append_integer(out_, n);
}

void TextWriter::i64(int64_t n) {
  before_value();
  append_integer(out_, n);
}

void TextWriter::finite(double d) {
  before_value();
  if (form_ == Form::Line)
    out_ += base::show_number(d);
  else
    append_number(out_, d);
}

void TextWriter::string(std::string_view s) {
  before_value();
  append_string(out_, s);
}

void TextWriter::open(char bracket, bool object) {
  before_value();
  out_.push_back(bracket);
  levels_.push_back({object, false, false});
}

void TextWriter::close(char bracket, bool object) {
  if (levels_.empty() || levels_.back().object != object)
    base::unreachable("JSON writer: an end without its begin");
  if (levels_.back().keyed) base::unreachable("JSON writer: a key without its value");
  bool filled = levels_.back().filled;
  levels_.pop_back();
  if (filled) line_break();
  out_.push_back(bracket);
}

void TextWriter::begin_array() { open('[', false); }
void TextWriter::end_array() { close(']', false); }
void TextWriter::begin_object() { open('{', true); }
void TextWriter::end_object() { close('}', true); }

void TextWriter::key(std::string_view k) {
  if (levels_.empty() || !levels_.back().object) base::unreachable("JSON writer: a key outside an object");
  if (levels_.back().keyed) base::unreachable("JSON writer: a key without its value");
  Level& top = levels_.back();
  if (top.filled) out_.push_back(',');
  top.filled = true;
  top.keyed = true;
  line_break();
  append_string(out_, k);
  out_ += form_ == Form::Line ? ":" : ": ";
}

std::string TextWriter::take() {
  if (out_.empty() || !levels_.empty()) base::unreachable("JSON writer: the value is not complete");
  std::string text = std::move(out_);
  out_.clear();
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
