#pragma once

#include <QDateTime>
#include <google/protobuf/timestamp.pb.h>

namespace wemble::timestamp {

// The timestamp of the instant; throws std::invalid_argument for an invalid date-time.
google::protobuf::Timestamp fromDateTime(const QDateTime& dateTime);

// The UTC date-time of the timestamp, to the millisecond (finer digits are cut off);
// invalid for a timestamp outside the years 1 to 9999.
QDateTime toDateTime(const google::protobuf::Timestamp& timestamp);

} // namespace wemble::timestamp
