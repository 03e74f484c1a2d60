#include "app/utils/date_utils.h"

#include <QByteArray>
#include <ctime>
#include <gtest/gtest.h>

namespace {

// Sets the process's local time zone for one test (POSIX TZ rules, no zone database needed).
class LocalZone {
public:
    explicit LocalZone(const char* rule)
        : previous_(qgetenv("TZ")), hadPrevious_(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", rule);
        tzset();
    }
    ~LocalZone() {
        if (hadPrevious_) {
            qputenv("TZ", previous_);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    QByteArray previous_;
    bool hadPrevious_;
};

QDateTime utc(int year, int month, int day, int hour, int minute) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
}

QDateTime local(int year, int month, int day, int hour, int minute) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime);
}

} // namespace

TEST(DateUtils, FormatsInLocalTimeWithPlainYearAndTwoDigitFields) {
    // The cases are built inside each zone, so local times mean that zone's local time.
    const struct {
        const char* zone;
        QDateTime (*make)();
        const char* date;
        const char* dateTime;
    } cases[] = {
        {"UTC0", [] { return local(2024, 3, 7, 9, 5); }, "2024-03-07", "03/07/2024 09:05"},
        {"UTC0", [] { return local(2024, 12, 25, 23, 59); }, "2024-12-25", "12/25/2024 23:59"},
        {"UTC0", [] { return local(999, 1, 1, 0, 0); }, "999-01-01", "01/01/999 00:00"},
        // East of UTC a UTC time just before midnight is already the next day.
        {"JST-9", [] { return utc(2024, 3, 6, 23, 30); }, "2024-03-07", "03/07/2024 08:30"},
        // West of UTC an early UTC time is still the day before.
        {"EST5", [] { return utc(2024, 3, 7, 2, 0); }, "2024-03-06", "03/06/2024 21:00"},
        {"JST-9", [] { return local(2024, 1, 2, 3, 4); }, "2024-01-02", "01/02/2024 03:04"},
    };
    for (const auto& c : cases) {
        const LocalZone zone(c.zone);
        const QDateTime time = c.make();
        EXPECT_EQ(date_utils::dateTimeToUtcYYYYMMDD(time).toStdString(), c.date) << c.zone << ' ' << c.date;
        EXPECT_EQ(date_utils::dateTimeToUtcFormat(time).toStdString(), c.dateTime)
            << c.zone << ' ' << c.dateTime;
    }
}
