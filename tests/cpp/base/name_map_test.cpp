// The name tables against the standard ordered map: random additions and
// lookups over names of every length (the empty name, names that fit a
// string's own buffer and longer ones, names that prefix others), across
// many growths of the index; the order of a walk; entries that stay put.
#include "base/name_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::string> some_names(std::mt19937_64& gen, std::size_t count) {
  std::vector<std::string> names = {"", "a", "ab", "q.gpu", "q.gpu.kv", "a.very.long.qualified.name.of.a.pool"};
  while (names.size() < count) {
    std::string n;
    const std::size_t size = gen() % 40;
    // Four letters and lengths from 0 to 39 make short names likely to repeat or to be prefixes of
    // others. Repeats are kept, so the list can hold fewer distinct names than `count`.
    for (std::size_t k = 0; k < size; ++k) n.push_back(static_cast<char>('a' + gen() % 4));
    names.push_back(n);
  }
  return names;
}

TEST(NameMap, AgreesWithAnOrderedMap) {
  std::mt19937_64 gen(7);
  const std::vector<std::string> names = some_names(gen, 3000);
  base::NameMap<int> table;
  std::map<std::string, int> ref;
  // Names in the order they first entered the table, kept by hand because the reference map walks
  // in sorted order.
  std::vector<std::string> first_order;
  for (int step = 0; step < 40000; ++step) {
    const std::string& name = names[gen() % names.size()];
    switch (gen() % 5) {
      case 0: {
        const auto [it, made] = table.try_emplace(name, step);
        // The same call on the reference tells whether the name was new. An existing entry keeps
        // its old number, so the values are compared with each other and not with `step`.
        const auto [ref_it, ref_made] = ref.try_emplace(name, step);
        ASSERT_EQ(made, ref_made) << name;
        ASSERT_EQ(it->first, name);
        ASSERT_EQ(it->second, ref_it->second);
        if (made) first_order.push_back(name);
        break;
      }
      case 1: {
        // Has to be read before the additions below, since indexing the reference map adds the
        // name there as well.
        const bool fresh = !ref.contains(name);
        // A name not yet there starts from 0 and becomes 1, as in the standard map.
        table[std::string_view(name)] += 1;
        ref[name] += 1;
        if (fresh) first_order.push_back(name);
        break;
      }
      case 2: {
        const bool fresh = !ref.contains(name);
        // Overwriting the value of a known name must not move it in the walk, so `first_order`
        // grows just for fresh ones.
        const auto [it, made] = table.insert_or_assign(name, -step);
        ref.insert_or_assign(name, -step);
        ASSERT_EQ(made, fresh);
        ASSERT_EQ(it->second, -step);
        if (fresh) first_order.push_back(name);
        break;
      }
      // Two of the five draws land here, so lookups of present and absent names are mixed in
      // between the additions.
      default: {
        const auto it = table.find(std::string_view(name));
        const auto ref_it = ref.find(name);
        ASSERT_EQ(it == table.end(), ref_it == ref.end()) << name;
        ASSERT_EQ(table.contains(name), ref_it != ref.end());
        ASSERT_EQ(table.count(name), ref.count(name));
        if (ref_it != ref.end()) {
          ASSERT_EQ(it->second, ref_it->second);
        }
      }
    }
    ASSERT_EQ(table.size(), ref.size());
  }
  // A walk gives the entries in the order they were first added.
  std::vector<std::string> walked;
  for (const auto& [name, value] : table) {
    walked.push_back(name);
    EXPECT_EQ(value, ref.at(name));
  }
  EXPECT_EQ(walked, first_order);
}

TEST(NameMap, EntriesStayWhereTheyAreAsTheTableGrows) {
  base::NameMap<std::vector<int>> table;
  // This reference and the name's address below are held across ten thousand additions; comparing
  // addresses afterwards shows a move that equal contents would hide.
  std::vector<int>& first = table["first"];
  first.push_back(1);
  const std::string* first_name = &table.find("first")->first;
  for (int k = 0; k < 10000; ++k) table.try_emplace("name" + std::to_string(k)).first->second.push_back(k);
  EXPECT_EQ(&table.find("first")->second, &first);
  EXPECT_EQ(&table.find("first")->first, first_name);
  EXPECT_EQ(first, std::vector<int>{1});
  EXPECT_EQ(table.find("name9999")->second, std::vector<int>{9999});
  EXPECT_EQ(table.find("name10000"), table.end());
}

TEST(NameSet, AgreesWithAnOrderedSet) {
  std::mt19937_64 gen(11);
  const std::vector<std::string> names = some_names(gen, 2000);
  base::NameSet set;
  // Far fewer than the names to come, so the set also has to grow past what was reserved.
  set.reserve(100);
  std::set<std::string> ref;
  for (int step = 0; step < 20000; ++step) {
    const std::string& name = names[gen() % names.size()];
    if (gen() % 2) {
      const auto [it, made] = set.insert(name);
      // The insertion into the reference is part of the comparison: both sides have to agree on
      // whether the name was new.
      ASSERT_EQ(made, ref.insert(name).second) << name;
      ASSERT_EQ(*it, name);
    } else {
      ASSERT_EQ(set.contains(std::string_view(name)), ref.contains(name)) << name;
      ASSERT_EQ(set.find(name) == set.end(), !ref.contains(name));
    }
    ASSERT_EQ(set.size(), ref.size());
  }
  // The range repeats "x" within itself. Neither "x" nor "y" can be in the set yet, because the
  // random names use the letters a to d.
  const std::vector<std::string> more = {"x", "y", "x", ""};
  set.insert(more.begin(), more.end());
  ref.insert(more.begin(), more.end());
  EXPECT_EQ(set.size(), ref.size());
  // Copied into an ordered set first, so this compares the contents and not the order of the walk.
  EXPECT_EQ(std::set<std::string>(set.begin(), set.end()), ref);
}

}  // namespace
