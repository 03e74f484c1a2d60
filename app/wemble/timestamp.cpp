/*
 * Converts between Qt date-times and protobuf timestamps by way of milliseconds since the epoch,
 * so both directions agree to the millisecond, before 1970 too.
 */
#include "app/wemble/timestamp.h"

#include <QTimeZone>
#include <cstdint>
#include <stdexcept>

namespace wemble::timestamp {

namespace {

// The range a timestamp may hold: 0001-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
constexpr std::int64_t minSeconds = -62135596800;
constexpr std::int64_t maxSeconds = 253402300799;
constexpr std::int64_t nanosPerMilli = 1000000;

// Rounds towards minus infinity for a positive divisor, where C++ division rounds towards zero: -1
// by 1000 gives -1, not 0.
std::int64_t floorDiv(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

} // namespace

google::protobuf::Timestamp fromDateTime(const QDateTime& dateTime) {
    if (!dateTime.isValid()) {
        throw std::invalid_argument("Timestamp of an invalid date-time");
    }
    const std::int64_t ms = dateTime.toMSecsSinceEpoch();
    const std::int64_t seconds = floorDiv(ms, 1000);
    google::protobuf::Timestamp result;
    result.set_seconds(seconds);
    // Flooring leaves a remainder of 0 to 999, so nanos is not negative: -1 ms becomes -1 s and
    // 999000000 ns.
    result.set_nanos(static_cast<std::int32_t>((ms - seconds * 1000) * nanosPerMilli));
    return result;
}

QDateTime toDateTime(const google::protobuf::Timestamp& timestamp) {
    if (timestamp.seconds() < minSeconds || timestamp.seconds() > maxSeconds) {
        return {};
    }
    const std::int64_t ms = timestamp.seconds() * 1000 + timestamp.nanos() / nanosPerMilli;
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

} // namespace wemble::timestamp
