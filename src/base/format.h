// The message formatter. Message templates are written as data, the way the
// system states them: "{}" takes the next value, "{0}" / "{1}" take a numbered
// value again without moving the count on, "{:.4}" takes the next value with
// four decimals. Any other brace is literal text (templates quote program
// snippets such as "{ ... }"), which is why std::format cannot serve here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace base {

// One value to fill in. Doubles use the standard number display; integers
// print in decimal; text is inserted as it is.
class Arg {
 public:
  Arg(std::string_view s) : v_(s) {}
  Arg(const std::string& s) : v_(std::string_view(s)) {}
  Arg(const char* s) : v_(std::string_view(s)) {}
  Arg(double d) : v_(d) {}
  Arg(float d) : v_(static_cast<double>(d)) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  Arg(I i) {
    if constexpr (std::is_signed_v<I>)
      v_ = static_cast<int64_t>(i);
    else
      v_ = static_cast<uint64_t>(i);
  }

  void append_to(std::string& out) const;
  void append_fixed(std::string& out, int decimals) const;
  // The room the value's text is likely to take: a text's or an integer's
  // own size, a double's usual most.
  std::size_t room() const;

 private:
  std::variant<std::string_view, double, int64_t, uint64_t> v_;
};

std::string format(std::string_view tmpl, std::initializer_list<Arg> args);

// `format`, telling `landed` where each value's text begins in the result
// (the value's index, its offset), in the order the values are filled in.
std::string format_noting(std::string_view tmpl, std::initializer_list<Arg> args,
                          const std::function<void(std::size_t index, std::size_t offset)>& landed);

template <class... A>
std::string fmt(std::string_view tmpl, const A&... args) {
  return format(tmpl, {Arg(args)...});
}

}  // namespace base
