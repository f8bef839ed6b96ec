// A heap-held child that behaves as a plain value: copying copies the pointee,
// equality compares the pointees. Recursive records (an expression's operands)
// hold their children through it so that the whole tree stays a value, and a
// result keeps a large failure record in one (`base::Result`).
#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace base {

template <class T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  // Deliberately not a converting template: a box converts from T only, so
  // that asking whether T converts from something never asks it of T's boxes.
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : p_(std::make_unique<T>(*other.p_)) {}
  // A moved-from box may only be destroyed or assigned to.
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    // Copy first: `other` may live inside the value being replaced.
    p_ = std::make_unique<T>(*other.p_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }

  friend bool operator==(const Box& a, const Box& b) { return *a.p_ == *b.p_; }

 private:
  std::unique_ptr<T> p_;
};

// An optional value held on the heap: absent, it takes a pointer's room.
// Statements sit side by side in their block's table and every walk of the
// program reads them all, so a part that few statements have (a run's
// latency, a hold's lease, a reference's member index) lives out of line,
// and the statements that lack it stay small. It reads as `std::optional`
// does; copying copies the value, equality compares values (two absent ones
// are equal).
template <class T>
class OptionalBox {
 public:
  OptionalBox() = default;
  OptionalBox(std::nullopt_t) {}
  OptionalBox(T value) : p_(std::make_unique<T>(std::move(value))) {}
  OptionalBox(std::optional<T> value) {
    if (value) p_ = std::make_unique<T>(std::move(*value));
  }
  OptionalBox(const OptionalBox& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  OptionalBox(OptionalBox&&) noexcept = default;
  OptionalBox& operator=(const OptionalBox& other) {
    // Copy first: `other` may live inside the value being replaced.
    p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  OptionalBox& operator=(OptionalBox&&) noexcept = default;
  ~OptionalBox() = default;

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  void reset() { p_.reset(); }
  template <class... Args>
  T& emplace(Args&&... args) {
    p_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *p_;
  }

  friend bool operator==(const OptionalBox& a, const OptionalBox& b) {
    return a.p_ && b.p_ ? *a.p_ == *b.p_ : a.p_ == b.p_;
  }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace base
