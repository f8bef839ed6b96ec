// A list with room for its first `N` elements in place, on the heap only
// past them. A program's tables hold many short lists (the sides of a
// block's statements, a block of one statement): in place, reading one
// takes no block from the allocator and freeing it gives none back. It
// reads as `std::vector` does, in the subset the IR's users need; copying
// copies the elements, equality compares them in order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace base {

template <class T, std::size_t N>
class SmallVec {
  static_assert(N > 0);
  // Moving a list whose elements are in place moves them one by one, and a
  // move must not fail halfway.
  static_assert(std::is_nothrow_move_constructible_v<T>);

 public:
  using value_type = T;
  using size_type = std::size_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = T*;
  using const_iterator = const T*;

  SmallVec() noexcept : data_(room()) {}
  SmallVec(std::size_t n, const T& value) : SmallVec() {
    reserve(n);
    for (std::size_t i = 0; i < n; ++i) push_back(value);
  }
  template <std::forward_iterator It>
  SmallVec(It first, It last) : SmallVec() {
    reserve(static_cast<std::size_t>(std::distance(first, last)));
    for (; first != last; ++first) emplace_back(*first);
  }
  SmallVec(std::initializer_list<T> items) : SmallVec() {
    reserve(items.size());
    for (const T& item : items) push_back(item);
  }
  SmallVec(const SmallVec& other) : SmallVec() {
    reserve(other.size_);
    for (const T& item : other) push_back(item);
  }
  SmallVec(SmallVec&& other) noexcept : SmallVec() { take(other); }
  SmallVec& operator=(const SmallVec& other) {
    // Copy first: `other` may live inside an element being replaced.
    if (this != &other) *this = SmallVec(other);
    return *this;
  }
  SmallVec& operator=(SmallVec&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~SmallVec() { release(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return cap_; }

  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  std::reverse_iterator<T*> rbegin() { return std::reverse_iterator<T*>(end()); }
  std::reverse_iterator<T*> rend() { return std::reverse_iterator<T*>(begin()); }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T& front() { return data_[0]; }
  const T& front() const { return data_[0]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }

  void reserve(std::size_t n) {
    if (n > cap_) move_to(n);
  }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    // Made before any move: an argument may be one of the elements.
    if (size_ == cap_) return grow_with(T(std::forward<Args>(args)...));
    T* item = std::construct_at(data_ + size_, std::forward<Args>(args)...);
    ++size_;
    return *item;
  }
  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }

  void pop_back() { std::destroy_at(data_ + --size_); }
  void resize(std::size_t n) {
    reserve(n);
    while (size_ > n) pop_back();
    while (size_ < n) emplace_back();
  }
  void clear() {
    std::destroy(begin(), end());
    size_ = 0;
  }

  friend bool operator==(const SmallVec& a, const SmallVec& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  T* room() { return std::launder(reinterpret_cast<T*>(room_)); }
  bool on_heap() const { return data_ != reinterpret_cast<const T*>(room_); }

  // Moves the elements to a heap block of room for `n`.
  void move_to(std::size_t n) {
    T* block = std::allocator<T>().allocate(n);
    std::uninitialized_move(begin(), end(), block);
    std::destroy(begin(), end());
    if (on_heap()) std::allocator<T>().deallocate(data_, cap_);
    data_ = block;
    cap_ = static_cast<std::uint32_t>(n);
  }

  T& grow_with(T item) {
    move_to(std::size_t{cap_} * 2);
    T* placed = std::construct_at(data_ + size_, std::move(item));
    ++size_;
    return *placed;
  }

  // Takes `other`'s elements, this list being empty and in place; `other` is
  // left so.
  void take(SmallVec& other) noexcept {
    if (other.on_heap()) {
      data_ = other.data_;
      cap_ = other.cap_;
      other.data_ = other.room();
      other.cap_ = N;
    } else {
      std::uninitialized_move(other.begin(), other.end(), data_);
      std::destroy(other.begin(), other.end());
    }
    size_ = other.size_;
    other.size_ = 0;
  }

  // Destroys the elements and gives back the heap block, leaving the list
  // empty and in place.
  void release() noexcept {
    clear();
    if (on_heap()) std::allocator<T>().deallocate(data_, cap_);
    data_ = room();
    cap_ = N;
  }

  T* data_;
  std::uint32_t size_ = 0;
  std::uint32_t cap_ = N;
  alignas(T) unsigned char room_[N * sizeof(T)];
};

}  // namespace base
