// A heap-held child that behaves as a plain value: copying copies the pointee,
// equality compares the pointees. Recursive records (an expression's operands)
// hold their children through it so that the whole tree stays a value.
#pragma once

#include <memory>
#include <utility>

namespace ir {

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

}  // namespace ir
