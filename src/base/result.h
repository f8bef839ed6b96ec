// The one result type: a step returns its value or one rendered message.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/box.h"

namespace base {

// A failure: one message, already rendered for its reader.
struct Error {
  std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

// A value or a failure. The failure is one message (`Error`) unless a step
// needs to say more about where it failed (E = a richer record).
// A failure record larger than a few words waits on the heap, so that a
// result that succeeded, which every step of a parse returns many times
// over, stays the size of its value: the one failure value of a compile is
// some two hundred bytes, and results of that size slowed every parse.
template <class E>
inline constexpr bool kBoxed = sizeof(E) > 64;

// How a result keeps its failure: in place, or boxed when it is large.
template <class E>
using Kept = std::conditional_t<kBoxed<E>, Box<E>, E>;

template <class E>
const E& kept(const Kept<E>& k) {
  if constexpr (kBoxed<E>)
    return *k;
  else
    return k;
}
template <class E>
E&& kept(Kept<E>&& k) {
  if constexpr (kBoxed<E>)
    return std::move(*k);
  else
    return std::move(k);
}

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The message, or the failure record when E is not Error.
  decltype(auto) error() const {
    if constexpr (std::is_same_v<E, Error>)
      return (std::get<1>(v_).message);
    else
      return (kept<E>(std::get<1>(v_)));
  }
  // Passes the failure on to a caller with another result type.
  E take_error() && { return kept<E>(std::get<1>(std::move(v_))); }

 private:
  std::variant<T, Kept<E>> v_;
};

// A step that yields nothing but may fail.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}
  // A failure of another type that converts to this one's (a plain message
  // to a richer record, or back) passes up as this one's.
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, E> && std::is_convertible_v<F&&, E>)
  Result(F&& error) : error_(E(std::forward<F>(error))) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // As for a value, asking a success for its failure throws (value(), like
  // std::get above) rather than reading what is not there.
  decltype(auto) error() const {
    if constexpr (std::is_same_v<E, Error>)
      return (error_.value().message);
    else
      return (kept<E>(error_.value()));
  }
  E take_error() && { return kept<E>(std::move(error_).value()); }

 private:
  std::optional<Kept<E>> error_;
};

using Status = Result<void>;

}  // namespace base

// Propagation where a failure passes up unchanged: the enclosing function
// returns it (converted to its own result type); a success goes on.
//
// TRY(expr): a step whose value, if any, is not wanted.
#define TRY(...)                                                               \
  do {                                                                         \
    auto&& razava_try_ = (__VA_ARGS__);                                        \
    if (!razava_try_) return std::move(razava_try_).take_error();              \
  } while (false)

// ASSIGN_OR_RETURN(decl, expr): `decl` (a declaration such as `Expr e`, or
// a variable) takes the value of a step that succeeded.
#define ASSIGN_OR_RETURN(decl, ...) \
  RAZAVA_ASSIGN_OR_RETURN_(RAZAVA_CONCAT_(razava_result_, __LINE__), decl, __VA_ARGS__)
#define RAZAVA_ASSIGN_OR_RETURN_(result, decl, ...)                            \
  auto result = (__VA_ARGS__);                                                 \
  if (!result) return std::move(result).take_error();                          \
  decl = std::move(result).value()
#define RAZAVA_CONCAT_(a, b) RAZAVA_CONCAT_INNER_(a, b)
#define RAZAVA_CONCAT_INNER_(a, b) a##b
