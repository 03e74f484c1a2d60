/*
 * Checks the conversions between QDateTime and the protobuf Timestamp in both directions: round
 * trips, precision, the UTC result and values outside the range. The two sides fail differently: a
 * timestamp out of range becomes an invalid QDateTime, while an invalid QDateTime makes the
 * conversion throw.
 */
#include "app/wemble/timestamp.h"

#include <QTimeZone>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

QDateTime utcMs(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()); }

} // namespace

TEST(ChatTimestamp, FromDateTimeSplitsSecondsAndNanos) {
    const struct {
        qint64 ms;
        qint64 seconds;
        int nanos;
    } cases[] = {
        {0, 0, 0},           {1500, 1, 500000000},
        {-1, -1, 999000000}, // nanos are never negative
        {-1000, -1, 0},      {1700000000123, 1700000000, 123000000},
    };
    // Seconds round down, so -1 ms is second -1 plus 999 ms, not second 0 minus 1 ms.
    for (const auto& c : cases) {
        const auto timestamp = wemble::timestamp::fromDateTime(utcMs(c.ms));
        EXPECT_EQ(timestamp.seconds(), c.seconds) << c.ms;
        EXPECT_EQ(timestamp.nanos(), c.nanos) << c.ms;
        EXPECT_EQ(wemble::timestamp::toDateTime(timestamp), utcMs(c.ms)) << c.ms;
    }
    // Noon at an offset of 3600 seconds is 11:00 UTC: the seconds count the instant, not the wall
    // clock.
    const QDateTime local(QDate(2024, 5, 1), QTime(12, 0), QTimeZone(3600));
    EXPECT_EQ(wemble::timestamp::fromDateTime(local).seconds(), local.toSecsSinceEpoch());
}

TEST(ChatTimestamp, ToDateTimeCutsBelowMillisecondsAndIsUtc) {
    google::protobuf::Timestamp timestamp;
    timestamp.set_seconds(2);
    // One nanosecond short of a millisecond, so rounding instead of cutting would give 2001.
    timestamp.set_nanos(999999);
    const QDateTime dateTime = wemble::timestamp::toDateTime(timestamp);
    EXPECT_EQ(dateTime.toMSecsSinceEpoch(), 2000);
    EXPECT_EQ(dateTime.timeZone(), QTimeZone::utc());
}

TEST(ChatTimestamp, OutOfRangeAndInvalidValues) {
    google::protobuf::Timestamp farFuture;
    farFuture.set_seconds(253402300800); // 10000-01-01
    EXPECT_FALSE(wemble::timestamp::toDateTime(farFuture).isValid());
    google::protobuf::Timestamp farPast;
    // One second before the start of year 1, the lowest value a Timestamp may hold.
    farPast.set_seconds(-62135596801);
    EXPECT_FALSE(wemble::timestamp::toDateTime(farPast).isValid());
    EXPECT_THROW(wemble::timestamp::fromDateTime(QDateTime()), std::invalid_argument);
}
