#pragma once

#include <cstdint>
#include <google/protobuf/timestamp.pb.h>

// Times in records are milliseconds since the Unix epoch.
namespace record_time {

// Seconds × 1000 plus nanoseconds ÷ 1,000,000, rounded toward zero.
inline std::int64_t millisecondsOf(const google::protobuf::Timestamp& timestamp) {
    return timestamp.seconds() * 1000 + timestamp.nanos() / 1000000;
}

// The timestamp of the instant: whole seconds (rounded down) and the remainder as nanoseconds.
inline google::protobuf::Timestamp timestampOf(std::int64_t milliseconds) {
    std::int64_t seconds = milliseconds / 1000;
    std::int64_t remainder = milliseconds % 1000;
    if (remainder < 0) {
        seconds -= 1;
        remainder += 1000;
    }
    google::protobuf::Timestamp timestamp;
    timestamp.set_seconds(seconds);
    timestamp.set_nanos(static_cast<std::int32_t>(remainder * 1000000));
    return timestamp;
}

} // namespace record_time
