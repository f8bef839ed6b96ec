// Writing JSON. A type's JSON form is written once, against `Writer`, and
// lands in either sink: `TextWriter` lays it out as pretty text (two-space
// indentation, one member or element per line), `ValueWriter` builds the
// in-memory `Value`. Writing cannot fail; a call out of place (a value in an
// object without its key, an end that does not match its begin) is a
// programmer error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.h"

namespace json {

class Writer {
 public:
  virtual ~Writer() = default;

  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void u64(uint64_t n) = 0;
  virtual void i64(int64_t n) = 0;
  virtual void string(std::string_view s) = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void begin_object() = 0;
  virtual void key(std::string_view k) = 0;
  virtual void end_object() = 0;

  // A plain number: null when it is not finite.
  void number(double d);
  // A `real`: the number when finite, else the string "inf" (plus infinity,
  // and NaN) or "-inf".
  void real(double d);
  // A variant with a payload: an object of one member whose key is the
  // variant's name; the payload is written between the two calls. A variant
  // without payload is just string(name).
  void begin_variant(std::string_view name) {
    begin_object();
    key(name);
  }
  void end_variant() { end_object(); }

 protected:
  virtual void finite(double d) = 0;
};

// JSON text in one of two forms. `Pretty` (the IR's form): each object
// member and array element on a line of its own, indented two spaces per
// level, ": " after a key, numbers as `append_number` writes them; "{}" and
// "[]" when empty. `Line` (the run summary's form): everything on one line
// without whitespace, numbers in the standard number display (plain decimal,
// never an exponent). Neither ends with a line break.
class TextWriter final : public Writer {
 public:
  enum class Form : uint8_t { Pretty, Line };
  explicit TextWriter(Form form = Form::Pretty);

  void null() override;
  void boolean(bool b) override;
  void u64(uint64_t n) override;
  void i64(int64_t n) override;
  void string(std::string_view s) override;
  void begin_array() override;
  void end_array() override;
  void begin_object() override;
  void key(std::string_view k) override;
  void end_object() override;

  // The text of the one value written.
  std::string take();

 protected:
  void finite(double d) override;

 private:
  struct Level {
    bool object;
    bool filled;  // a member or element has been written
    bool keyed;   // an object's key awaits its value
  };
  // The text goes into blocks that are never moved: a full block stays where
  // it is and the next one is started, so growing copies nothing and the
  // text is copied once, into the string of its exact size `take` returns.
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size;  // the bytes written
  };
  // Room for `n` bytes at `at_`, in the open block or a new one. Every call
  // asks once for all it may write, so the hot path checks once.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - at_) < n) next_block(n);
    return at_;
  }
  [[gnu::noinline, gnu::cold]] void next_block(std::size_t n);
  bool written() const { return at_ != open_.get() || !full_.empty(); }
  // The room after what a value needs in front of it, for its `n` bytes.
  char* before_value(std::size_t n);
  void value_text(std::string_view s);
  char* literal(char* p, std::string_view s);
  [[gnu::noinline, gnu::cold]] char* escaped(char* p, std::string_view s);
  char* line_break(char* p, std::size_t depth) const;
  void open(char bracket, bool object);
  void close(char bracket, bool object);

  Form form_;
  std::vector<Block> full_;
  std::unique_ptr<char[]> open_;  // the block being written
  char* at_ = nullptr;
  char* end_ = nullptr;
  std::string scratch_;  // an escaped string literal or a number, copied in
  std::vector<Level> levels_;
};

// The in-memory value, with exactly the structure of the text form.
class ValueWriter final : public Writer {
 public:
  void null() override;
  void boolean(bool b) override;
  void u64(uint64_t n) override;
  void i64(int64_t n) override;
  void string(std::string_view s) override;
  void begin_array() override;
  void end_array() override;
  void begin_object() override;
  void key(std::string_view k) override;
  void end_object() override;

  // The one value written.
  Value take();

 protected:
  void finite(double d) override;

 private:
  struct Frame {
    bool object;
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;
    std::string key;
    bool keyed = false;
  };
  void open(bool object);
  void close(bool object);
  void place(Value v);

  std::vector<Frame> frames_;
  Value root_;
  bool done_ = false;
};

}  // namespace json
