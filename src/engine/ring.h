// A double-ended queue in one growing array (a circular buffer), for the
// run's queues: the ready sessions, a stage's waiting jobs, a pool's waiting
// holds. Once the array has grown to the longest queue of the run, pushing
// and popping never allocate, which std::deque, freeing and allocating its
// blocks as the queue moves on, does not give.
#pragma once

#include <cstddef>
#include <vector>

#include "base/panic.h"

namespace interp {

template <class T>
class Ring {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }

  T& operator[](std::size_t i) { return buf_[(head_ + i) & mask()]; }
  const T& operator[](std::size_t i) const { return buf_[(head_ + i) & mask()]; }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }

  void push_back(const T& v) {
    if (size_ == buf_.size()) grow();
    buf_[(head_ + size_) & mask()] = v;
    ++size_;
  }
  void push_front(const T& v) {
    if (size_ == buf_.size()) grow();
    head_ = (head_ + buf_.size() - 1) & mask();
    buf_[head_] = v;
    ++size_;
  }
  T pop_front() {
    if (size_ == 0) base::unreachable("a pop from an empty queue");
    T v = buf_[head_];
    head_ = (head_ + 1) & mask();
    --size_;
    return v;
  }
  // Removes the element at position i, keeping the order of the others.
  void erase(std::size_t i) {
    for (std::size_t k = i; k + 1 < size_; ++k) (*this)[k] = (*this)[k + 1];
    --size_;
  }
  void clear() {
    head_ = 0;
    size_ = 0;
  }

 private:
  std::size_t mask() const { return buf_.size() - 1; }
  // Doubles the array (a power of two), the elements in order from 0.
  void grow() {
    std::vector<T> bigger(buf_.empty() ? 8 : 2 * buf_.size());
    for (std::size_t i = 0; i < size_; ++i) bigger[i] = (*this)[i];
    buf_.swap(bigger);
    head_ = 0;
  }

  std::vector<T> buf_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace interp
