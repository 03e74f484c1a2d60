#pragma once

#include <QDateTime>
#include <QString>

// Date texts shown on screens. Both take the time in local time (whatever zone the value is in),
// write the year as a plain number and every other field with two digits.
namespace date_utils {

// "2024-03-07"
QString dateTimeToUtcYYYYMMDD(const QDateTime& time);

// "03/07/2024 09:05" (hours 0 to 23)
QString dateTimeToUtcFormat(const QDateTime& time);

} // namespace date_utils
