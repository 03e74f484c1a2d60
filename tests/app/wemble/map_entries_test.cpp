/*
 * Checks the helpers that treat a repeated list of key and value entries as a map that keeps its
 * order. Two converters translate between such lists and plain pairs, so the expected results can
 * be written as literals.
 */
#include "app/wemble/map_entries.h"
#include "app/wemble/proto/message.pb.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

using Entries = google::protobuf::RepeatedPtrField<Wemble::MessageMeta::ExtendedPropertiesEntry>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Entries are appended without looking at their keys, which lets a test build lists with
// duplicates.
Entries entriesOf(const Pairs& pairs) {
    Entries entries;
    for (const auto& [key, value] : pairs) {
        auto* entry = entries.Add();
        entry->set_key(key);
        entry->set_value(value);
    }
    return entries;
}

Pairs pairsOf(const Entries& entries) {
    Pairs pairs;
    for (const auto& entry : entries) {
        pairs.emplace_back(entry.key(), entry.value());
    }
    return pairs;
}

} // namespace

TEST(MapEntries, PutReplacesInPlaceAndDropsLaterDuplicates) {
    const struct {
        const char* what;
        Pairs before;
        std::string key;
        Pairs after;
    } cases[] = {
        {"new key goes last", {{"a", "1"}}, "b", {{"a", "1"}, {"b", "new"}}},
        {"present key keeps its place", {{"a", "1"}, {"b", "2"}}, "a", {{"a", "new"}, {"b", "2"}}},
        {"duplicates collapse into the first",
         {{"a", "1"}, {"b", "2"}, {"a", "3"}, {"a", "4"}},
         "a",
         {{"a", "new"}, {"b", "2"}}},
    };
    // In the last row, a=1, b=2, a=3, a=4 becomes a=new, b=2: the first a is overwritten and the
    // later ones are removed.
    for (const auto& c : cases) {
        Entries entries = entriesOf(c.before);
        wemble::putEntry(entries, c.key, std::string("new"));
        EXPECT_EQ(pairsOf(entries), c.after) << c.what;
    }
}

TEST(MapEntries, ReadingTakesTheLastValueAtTheFirstPlace) {
    const Entries entries = entriesOf({{"b", "1"}, {"a", "2"}, {"b", "3"}});
    const auto map = wemble::mapOf(entries);
    // A map sorted by key would put a first. Here b stays first because it was seen first, with
    // the value of its last entry.
    EXPECT_EQ(Pairs(map.begin(), map.end()), (Pairs{{"b", "3"}, {"a", "2"}}));
    EXPECT_EQ(*wemble::findEntry(entries, "b"), "3");
    // A missing key gives a null pointer, so callers must test the result before using it.
    EXPECT_EQ(wemble::findEntry(entries, "c"), nullptr);
}
