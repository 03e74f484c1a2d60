/*
 * Formats a time as date text after converting it to local time, despite the Utc in the function
 * names.
 */
#include "app/utils/date_utils.h"

namespace date_utils {

namespace {

QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

} // namespace

QString dateTimeToUtcYYYYMMDD(const QDateTime& time) {
    const QDate date = time.toLocalTime().date();
    return QString::number(date.year()) + '-' + twoDigits(date.month()) + '-' + twoDigits(date.day());
}

QString dateTimeToUtcFormat(const QDateTime& time) {
    // Date and hour must come from the same converted value: 23:30 UTC is 00:30 the next day at
    // UTC+1.
    const QDateTime local = time.toLocalTime();
    const QDate date = local.date();
    return twoDigits(date.month()) + '/' + twoDigits(date.day()) + '/' + QString::number(date.year()) + ' ' +
           twoDigits(local.time().hour()) + ':' + twoDigits(local.time().minute());
}

} // namespace date_utils
