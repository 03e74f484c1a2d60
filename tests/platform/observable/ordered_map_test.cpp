/*
 * Checks that the ordered map and set keep insertion order while lookups by key stay right.
 * Removal is the delicate part, since later entries move up and their recorded positions must
 * follow.
 */
#include "platform/observable/ordered_map.h"

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

using observable::OrderedMap;
using observable::OrderedSet;

QString show(const OrderedMap<QString, int>& map) {
    QStringList parts;
    for (const auto& [key, value] : map) {
        parts << key + '=' + QString::number(value);
    }
    return parts.join(',');
}

QString show(const OrderedSet<QString>& set) { return set.values().join(','); }

} // namespace

TEST(OrderedMap, KeepsInsertionOrderAndLookupsAfterRemovals) {
    OrderedMap<QString, int> map{{"c", 1}, {"a", 2}, {"b", 3}, {"d", 4}};
    map.insert("a", 20); // replacing keeps the place
    EXPECT_EQ(show(map), "c=1,a=20,b=3,d=4");

    EXPECT_TRUE(map.remove("a"));
    // The second removal finds nothing and must say so, leaving the order untouched.
    EXPECT_FALSE(map.remove("a"));
    map.insert("a", 5); // a removed key comes back at the end
    EXPECT_EQ(show(map), "c=1,b=3,d=4,a=5");
    EXPECT_EQ(map.keys(), QStringList({"c", "b", "d", "a"}));

    // Lookups stay right for the entries that moved up after the removal.
    EXPECT_EQ(map.value("b"), 3);
    EXPECT_EQ(map.value("d"), 4);
    EXPECT_EQ(map.value("a"), 5);
    // A missing key is no error: value() gives an empty optional and find() a null pointer.
    EXPECT_EQ(map.value("x"), std::nullopt);
    EXPECT_EQ(map.find("x"), nullptr);
    EXPECT_EQ(map.size(), 4);

    map.clear();
    EXPECT_TRUE(map.isEmpty());
    EXPECT_FALSE(map.contains("c"));
}

TEST(OrderedMap, EnumKeys) {
    enum class Presence { online, away, offline };
    OrderedMap<Presence, QString> map;
    map.insert(Presence::offline, "o");
    map.insert(Presence::online, "n");
    ASSERT_EQ(map.size(), 2);
    // Inserted first, although it is the last enumerator: order comes from insertion, not from
    // comparing keys.
    EXPECT_EQ(map.begin()->first, Presence::offline);
    EXPECT_EQ(map.value(Presence::online), QString("n"));
    EXPECT_FALSE(map.contains(Presence::away));
}

TEST(OrderedSet, KeepsInsertionOrderWithoutDuplicates) {
    // The repeated "b" is dropped and the first one keeps its place in front.
    OrderedSet<QString> set{"b", "a", "b", "c"};
    EXPECT_EQ(show(set), "b,a,c");
    EXPECT_FALSE(set.insert("a"));
    EXPECT_TRUE(set.remove("b"));
    EXPECT_FALSE(set.remove("b"));
    // After its removal "b" counts as new, so it goes to the end: a,c,b.
    EXPECT_TRUE(set.insert("b"));
    EXPECT_EQ(show(set), "a,c,b");
    EXPECT_TRUE(set.contains("c"));
    EXPECT_EQ(set.size(), 3);
    set.clear();
    EXPECT_TRUE(set.isEmpty());
}
