/*
 * Builds JSON values through factory functions that set a kind and the storage belonging to it,
 * and then destroys, searches and compares the resulting trees. Arrays and objects both keep their
 * children in items_, and an object adds keys_ in parallel, sorted by byte order. Lookup and
 * equality depend on that order, which is set when the object is built. Destruction and comparison
 * walk the tree with a work list on the heap, so deep nesting does not use up the call stack.
 */
#include "base/json_value.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/panic.h"

namespace json {

Value::~Value() {
  if (items_.empty()) return;
  // Take the children out before they are destroyed, so that each value dies
  // with no children of its own and nothing recurses.
  std::vector<Value> work = std::move(items_);
  while (!work.empty()) {
    Value v = std::move(work.back());
    work.pop_back();
    for (Value& child : v.items_) work.push_back(std::move(child));
    // Drops the moved-from shells, so that v's own destructor takes the early return.
    v.items_.clear();
  }
}

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Boolean;
  v.scalar_.b = b;
  return v;
}

Value Value::u64(uint64_t n) {
  Value v;
  v.kind_ = Kind::Number;
  v.number_ = Number::U64;
  v.scalar_.u = n;
  return v;
}

Value Value::i64(int64_t n) {
  Value v;
  v.kind_ = Kind::Number;
  v.number_ = Number::I64;
  v.scalar_.i = n;
  return v;
}

Value Value::f64(double d) {
  // NaN and the infinities have no JSON number text, and append_number panics on them too.
  if (!std::isfinite(d)) base::unreachable("a JSON value holds a non-finite number");
  Value v;
  v.kind_ = Kind::Number;
  v.number_ = Number::F64;
  v.scalar_.d = d;
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.kind_ = Kind::String;
  v.text_ = std::move(s);
  return v;
}

Value Value::array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::Array;
  v.items_ = std::move(items);
  return v;
}

Value Value::object(std::vector<std::pair<std::string, Value>> members) {
  // Sorts indices rather than the pairs: members "b", "a" give order {1, 0}, and each pair is then
  // moved from once.
  std::vector<size_t> order(members.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return members[a].first < members[b].first; });
  Value v;
  v.kind_ = Kind::Object;
  v.keys_.reserve(members.size());
  v.items_.reserve(members.size());
  for (size_t i : order) {
    // Sorting puts equal keys side by side, so a look at the last key stored finds any duplicate.
    if (!v.keys_.empty() && v.keys_.back() == members[i].first)
      base::unreachable("a JSON object holds a key twice");
    v.keys_.push_back(std::move(members[i].first));
    v.items_.push_back(std::move(members[i].second));
  }
  return v;
}

const Value* Value::find(std::string_view key) const {
  auto it = std::lower_bound(keys_.begin(), keys_.end(), key,
                             [](const std::string& k, std::string_view want) { return k < want; });
  // The search yields the first key not less than the wanted one: looking for "b" among "a", "c"
  // stops at "c", hence the equality test.
  if (it == keys_.end() || *it != key) return nullptr;
  return &items_[static_cast<size_t>(it - keys_.begin())];
}

bool operator==(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> work{{&a, &b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (x->kind_ != y->kind_) return false;
    switch (x->kind_) {
      case Value::Kind::Null: break;
      case Value::Kind::Boolean:
        if (x->scalar_.b != y->scalar_.b) return false;
        break;
      case Value::Kind::Number:
        // The representation counts as well as the amount: u64(1), i64(1) and f64(1.0) all differ.
        if (x->number_ != y->number_) return false;
        switch (x->number_) {
          case Value::Number::U64:
            if (x->scalar_.u != y->scalar_.u) return false;
            break;
          case Value::Number::I64:
            if (x->scalar_.i != y->scalar_.i) return false;
            break;
          case Value::Number::F64:
            // Zeros of either sign compare equal here, though their number texts differ.
            if (x->scalar_.d != y->scalar_.d) return false;
            break;
        }
        break;
      case Value::Kind::String:
        if (x->text_ != y->text_) return false;
        break;
      case Value::Kind::Object:
        // Keys are kept sorted, so equal objects hold them in the same order.
        if (x->keys_ != y->keys_) return false;
        [[fallthrough]];
      case Value::Kind::Array:
        // Must precede the loop, which indexes both vectors by x's size.
        if (x->items_.size() != y->items_.size()) return false;
        for (size_t i = 0; i < x->items_.size(); ++i) work.emplace_back(&x->items_[i], &y->items_[i]);
        break;
    }
  }
  return true;
}

}  // namespace json
