#pragma once

#include "platform/common/log_level.h"

#include <string>
#include <string_view>

// The one format of a log line, which the launcher's log.txt, the updater's updater.log and the
// launcher's entry (before it loads anything) all write: "2024-01-04 09:05:03 [WARN] message\n",
// in local time. Without Qt: the entry and the updater use it too.
namespace log_line {

struct Stamp {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The local time now; all zero when it cannot be told.
Stamp localNow() noexcept;

// "INFO", "WARN", "ERRO" or "SEVE".
const char* tag(LogLevel level) noexcept;

std::string format(const Stamp& at, LogLevel level, std::string_view message);

} // namespace log_line
