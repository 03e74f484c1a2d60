/*
 * Checks that a map and a set iterate in the order their keys first went in, and that lookups stay
 * in step with that order. A test changes a container, copies it into a plain vector through its
 * iterators and compares that with a literal list, so a wrong order fails just as a wrong value
 * does. Lookups by key are checked beside the lists, because a stale index would not show in
 * iteration alone.
 */
#include "app/utils/ordered_map.h"
#include "app/utils/ordered_set.h"

#include <QString>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

template <typename Map>
std::vector<std::pair<std::string, int>> entriesOf(const Map& map) {
    return {map.begin(), map.end()};
}

template <typename Set>
std::vector<typename Set::value_type> elementsOf(const Set& set) {
    return {set.begin(), set.end()};
}

using Entries = std::vector<std::pair<std::string, int>>;

} // namespace

TEST(OrderedMap, KeepsInsertionOrderThroughUpdatesAndRemovals) {
    OrderedMap<std::string, int> map;
    map.insertOrAssign("c", 1);
    map.insertOrAssign("a", 2);
    map["b"] = 3;
    map.insertOrAssign("c", 4); // stays first
    EXPECT_EQ(entriesOf(map), (Entries{{"c", 4}, {"a", 2}, {"b", 3}}));

    EXPECT_TRUE(map.remove("c"));
    EXPECT_FALSE(map.remove("c"));
    map.insertOrAssign("c", 5); // back at the end
    EXPECT_EQ(entriesOf(map), (Entries{{"a", 2}, {"b", 3}, {"c", 5}}));

    // A refused tryEmplace leaves the old value alone: a stays 2, not 9.
    EXPECT_FALSE(map.tryEmplace("a", 9).second);
    EXPECT_EQ(map.at("a"), 2);
    EXPECT_THROW(map.at("z"), std::out_of_range);
    EXPECT_TRUE(map.find("z") == map.end());
}

TEST(OrderedMap, RemoveIfAndClear) {
    OrderedMap<std::string, int> map{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
    // The even values 2 and 4 go, so the count is 2, and c moves up from third place to second.
    EXPECT_EQ(map.removeIf([](const std::string&, int value) { return value % 2 == 0; }), 2u);
    EXPECT_EQ(entriesOf(map), (Entries{{"a", 1}, {"c", 3}}));
    EXPECT_FALSE(map.contains("b"));
    // c stood behind the removed b, so finding it shows that lookups follow entries that have
    // moved.
    EXPECT_TRUE(map.contains("c"));
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_FALSE(map.contains("a"));
}

// A copy has an index of its own: changing either leaves the other as it was.
TEST(OrderedMap, CopiesAndMovesAreIndependent) {
    OrderedMap<std::string, int> original{{"a", 1}, {"b", 2}};
    OrderedMap<std::string, int> copy = original;
    copy.remove("a");
    copy["b"] = 20;
    original.insertOrAssign("c", 3);
    EXPECT_EQ(entriesOf(original), (Entries{{"a", 1}, {"b", 2}, {"c", 3}}));
    EXPECT_EQ(entriesOf(copy), (Entries{{"b", 20}}));

    // Assignment goes over a map that already holds b=20, and none of that may remain.
    copy = original;
    copy.remove("b");
    EXPECT_EQ(original.at("b"), 2);
    EXPECT_FALSE(copy.contains("b"));

    OrderedMap<std::string, int> moved = std::move(copy);
    moved.insertOrAssign("a", 10);
    EXPECT_EQ(entriesOf(moved), (Entries{{"a", 10}, {"c", 3}}));
    EXPECT_TRUE(moved == (OrderedMap<std::string, int>{{"a", 10}, {"c", 3}}));
    // Equality takes order into account: the same two pairs the other way round are a different
    // map.
    EXPECT_FALSE(moved == (OrderedMap<std::string, int>{{"c", 3}, {"a", 10}}));
}

TEST(OrderedSet, KeepsInsertionOrder) {
    OrderedSet<QString> set;
    EXPECT_TRUE(set.insert("b"));
    EXPECT_TRUE(set.insert("a"));
    // The refused duplicate must not move b, which stays in front of a.
    EXPECT_FALSE(set.insert("b"));
    EXPECT_EQ(elementsOf(set), (std::vector<QString>{"b", "a"}));

    EXPECT_TRUE(set.remove("b"));
    EXPECT_FALSE(set.remove("b"));
    set.insert("b");
    EXPECT_EQ(elementsOf(set), (std::vector<QString>{"a", "b"}));

    OrderedSet<QString> copy = set;
    copy.remove("a");
    EXPECT_TRUE(set.contains("a"));
    EXPECT_EQ(copy.size(), 1u);
    set.clear();
    EXPECT_TRUE(set.empty());
    EXPECT_TRUE(copy.contains("b"));
}
