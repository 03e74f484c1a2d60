/*
 * Checks two parts of the library's C interface: settings come back as texts that take() copies
 * and releases, and packet ids run round a small configured range. The id test sets the library up
 * first, because the range comes from those settings.
 */
#include "tests/platform/uvk/uvk_test_support.h"

#include <gtest/gtest.h>
#include <set>

using uvk_test::take;

TEST(UvkSettings, StoresCopiesAndNeverReturnsNull) {
    EXPECT_EQ(take(uvk_context_get("test.unset")), "");
    EXPECT_EQ(take(uvk_context_get(nullptr)), "");
    std::string value = "first";
    uvk_context_set("test.key", value.c_str());
    value = "changed by the caller";
    EXPECT_EQ(take(uvk_context_get("test.key")), "first");
    uvk_context_set("test.key", "ünïcode ✓");
    EXPECT_EQ(take(uvk_context_get("test.key")), "ünïcode ✓");
    uvk_context_set("test.key", nullptr);
    EXPECT_EQ(take(uvk_context_get("test.key")), "");
}

TEST(UvkPacketIds, AreFreshWithinTheRangeAndWrapAround) {
    uvk_test::initializeLibrary();
    std::vector<int32_t> ids;
    // Draws two full rounds. With the range 1000 to 1002 that is six ids, and the fourth must
    // equal the first.
    for (int i = 0; i < 2 * uvk_test::kIdCount; ++i) {
        ids.push_back(uvk_next_id());
    }
    const std::set<int32_t> firstRound(ids.begin(), ids.begin() + uvk_test::kIdCount);
    EXPECT_EQ(firstRound.size(), static_cast<size_t>(uvk_test::kIdCount));
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_GE(ids[i], uvk_test::kFirstId);
        EXPECT_LT(ids[i], uvk_test::kFirstId + uvk_test::kIdCount);
        if (i >= static_cast<size_t>(uvk_test::kIdCount)) {
            EXPECT_EQ(ids[i], ids[i - uvk_test::kIdCount]);
        }
    }
}
