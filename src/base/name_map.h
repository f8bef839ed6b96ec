// Tables keyed by names that a lookup may give as any text, so that finding
// a name builds no string. They serve lookups only, and a compile makes
// thousands of them: the entries lie in one list in the order they were
// added (so that a walk of one, should it ever matter, is the same on every
// run), and an open-addressed index over their places finds a name, rather
// than a node per name chained from buckets, which costs an allocation to add
// and a pointer to follow at every probe. An entry never moves once added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace base {

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

namespace name_table {

inline constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

// The index over a table's entries, by their places in its list. A slot
// holds an entry's place plus one (zero: empty) beside the high half of its
// name's hash, so that a probe seldom reads an entry it does not want. At
// most half of the slots are filled. Each entry's hash is kept, so that
// growing reads no name.
class Index {
 public:
  // The place of the entry named `name` (whose hash is `hash`), or `kAbsent`;
  // `name_of(k)` is the name of the entry at place k.
  template <class NameOf>
  std::size_t find(std::string_view name, std::size_t hash, const NameOf& name_of) const {
    if (slots_.empty()) return kAbsent;
    const std::size_t mask = slots_.size() - 1;
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot s = slots_[i];
      if (s.place == 0) return kAbsent;
      if (s.tag == tag && name_of(s.place - 1) == name) return s.place - 1;
    }
  }

  // Indexes the entry just added after the others, whose name is none of
  // theirs.
  void add(std::size_t hash) {
    hashes_.push_back(hash);
    if (2 * hashes_.size() > slots_.size())
      rebuild(hashes_.size());
    else
      place(hashes_.size() - 1);
  }

  // Room for `count` entries.
  void reserve(std::size_t count) {
    if (2 * count > slots_.size()) rebuild(count);
    hashes_.reserve(count);
  }

 private:
  struct Slot {
    std::uint32_t place = 0;
    std::uint32_t tag = 0;
  };

  void place(std::size_t k) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hashes_[k] & mask;
    while (slots_[i].place != 0) i = (i + 1) & mask;
    slots_[i] = Slot{static_cast<std::uint32_t>(k + 1), static_cast<std::uint32_t>(hashes_[k] >> 32)};
  }

  void rebuild(std::size_t count) {
    std::size_t size = 16;
    while (size < 2 * count) size *= 2;
    slots_.assign(size, Slot{});
    for (std::size_t k = 0; k < hashes_.size(); ++k) place(k);
  }

  std::vector<Slot> slots_;
  std::vector<std::size_t> hashes_;  // by place
};

}  // namespace name_table

// A map from names to values, with the part of the standard map's interface
// the system uses. Its iterators walk the entries in the order they were
// added; inserting keeps every reference to an entry valid, but not the
// iterators.
template <class T>
class NameMap {
 public:
  using value_type = std::pair<const std::string, T>;
  using iterator = typename std::deque<value_type>::iterator;
  using const_iterator = typename std::deque<value_type>::const_iterator;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  void reserve(std::size_t count) { index_.reserve(count); }

  iterator find(std::string_view name) { return entry(place_of(name)); }
  const_iterator find(std::string_view name) const { return entry(place_of(name)); }
  bool contains(std::string_view name) const { return place_of(name) != name_table::kAbsent; }
  std::size_t count(std::string_view name) const { return contains(name) ? 1 : 0; }

  // The entry of `name`, its value made from `args` when it is absent, and
  // whether it was made.
  template <class K, class... A>
  std::pair<iterator, bool> try_emplace(K&& name, A&&... args) {
    const std::string_view key(name);
    const std::size_t hash = NameHash{}(key);
    if (const std::size_t k = index_.find(key, hash, name_of()); k != name_table::kAbsent) return {entry(k), false};
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(name)),
                          std::forward_as_tuple(std::forward<A>(args)...));
    index_.add(hash);
    return {std::prev(entries_.end()), true};
  }
  template <class K, class V>
  std::pair<iterator, bool> emplace(K&& name, V&& value) {
    return try_emplace(std::forward<K>(name), std::forward<V>(value));
  }
  template <class K, class V>
  std::pair<iterator, bool> insert(std::pair<K, V>&& entry) {
    return try_emplace(std::move(entry.first), std::move(entry.second));
  }
  template <class K, class V>
  std::pair<iterator, bool> insert_or_assign(K&& name, V&& value) {
    auto made = try_emplace(std::forward<K>(name), value);
    if (!made.second) made.first->second = std::forward<V>(value);
    return made;
  }
  template <class K>
  T& operator[](K&& name) {
    return try_emplace(std::forward<K>(name)).first->second;
  }
  // The same names with equal values, in any order.
  friend bool operator==(const NameMap& a, const NameMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [name, value] : a)
      if (const auto it = b.find(name); it == b.end() || !(it->second == value)) return false;
    return true;
  }

  // The value of `name`, which must be there.
  const T& at(std::string_view name) const {
    const std::size_t k = place_of(name);
    if (k == name_table::kAbsent) throw std::out_of_range("no such name");
    return entries_[k].second;
  }

 private:
  struct NameOf {
    const std::deque<value_type>* entries;
    std::string_view operator()(std::size_t k) const { return (*entries)[k].first; }
  };
  NameOf name_of() const { return {&entries_}; }
  std::size_t place_of(std::string_view name) const { return index_.find(name, NameHash{}(name), name_of()); }
  iterator entry(std::size_t k) { return k == name_table::kAbsent ? end() : begin() + static_cast<std::ptrdiff_t>(k); }
  const_iterator entry(std::size_t k) const {
    return k == name_table::kAbsent ? end() : begin() + static_cast<std::ptrdiff_t>(k);
  }

  std::deque<value_type> entries_;
  name_table::Index index_;
};

// A set of names, in the same form.
class NameSet {
 public:
  using value_type = std::string;
  using iterator = std::deque<std::string>::const_iterator;
  using const_iterator = iterator;

  iterator begin() const { return entries_.begin(); }
  iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  void reserve(std::size_t count) { index_.reserve(count); }

  iterator find(std::string_view name) const {
    const std::size_t k = index_.find(name, NameHash{}(name), name_of());
    return k == name_table::kAbsent ? end() : begin() + static_cast<std::ptrdiff_t>(k);
  }
  bool contains(std::string_view name) const { return find(name) != end(); }
  std::size_t count(std::string_view name) const { return contains(name) ? 1 : 0; }

  // The entry of `name`, added when absent, and whether it was added.
  template <class K>
  std::pair<iterator, bool> insert(K&& name) {
    const std::string_view key(name);
    const std::size_t hash = NameHash{}(key);
    if (const std::size_t k = index_.find(key, hash, name_of()); k != name_table::kAbsent)
      return {begin() + static_cast<std::ptrdiff_t>(k), false};
    entries_.emplace_back(std::forward<K>(name));
    index_.add(hash);
    return {std::prev(entries_.cend()), true};
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }
  template <class K>
  std::pair<iterator, bool> emplace(K&& name) {
    return insert(std::forward<K>(name));
  }

 private:
  struct NameOf {
    const std::deque<std::string>* entries;
    std::string_view operator()(std::size_t k) const { return (*entries)[k]; }
  };
  NameOf name_of() const { return {&entries_}; }

  std::deque<std::string> entries_;
  name_table::Index index_;
};

}  // namespace base
