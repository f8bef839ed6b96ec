// The in-memory JSON value. Statements are compared through it: two values
// are equal when they have the same structure, whatever the order in which an
// object's keys were written, and numbers only equal numbers of their own kind
// (an unsigned integer never equals a double, whatever their values).
//
// Values nest as deep as the data they are made from, so destruction and
// comparison walk them with explicit work lists, never by recursion. A value
// is moved, never copied.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace json {

class Value {
 public:
  enum class Kind : uint8_t { Null, Boolean, Number, String, Array, Object };
  enum class Number : uint8_t { U64, I64, F64 };

  Value() = default;  // null
  Value(Value&&) noexcept = default;
  Value& operator=(Value&&) noexcept = default;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value();

  static Value boolean(bool b);
  static Value u64(uint64_t n);
  static Value i64(int64_t n);
  // A finite double; anything else is a programmer error.
  static Value f64(double d);
  static Value string(std::string s);
  static Value array(std::vector<Value> items);
  // Keys must be distinct (a programmer error otherwise); the object keeps
  // them sorted, since their order carries no meaning.
  static Value object(std::vector<std::pair<std::string, Value>> members);

  Kind kind() const { return kind_; }
  Number number_kind() const { return number_; }
  bool as_boolean() const { return scalar_.b; }
  uint64_t as_u64() const { return scalar_.u; }
  int64_t as_i64() const { return scalar_.i; }
  double as_f64() const { return scalar_.d; }
  const std::string& as_string() const { return text_; }
  // The elements of an array, or the values of an object in key order.
  std::span<const Value> items() const { return items_; }
  // The keys of an object, sorted, parallel to items().
  std::span<const std::string> keys() const { return keys_; }
  // The value under `key` in an object; none when absent.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  Kind kind_ = Kind::Null;
  Number number_ = Number::U64;
  union {
    bool b;
    uint64_t u;
    int64_t i;
    double d;
  } scalar_{.u = 0};
  std::string text_;
  std::vector<Value> items_;
  std::vector<std::string> keys_;
};

}  // namespace json
