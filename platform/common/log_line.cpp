#include "platform/common/log_line.h"

#include <cstdio>
#include <ctime>

namespace log_line {

Stamp localNow() noexcept {
    const time_t now = ::time(nullptr);
    tm local{};
    if (::localtime_r(&now, &local) == nullptr) {
        return {};
    }
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

const char* tag(LogLevel level) noexcept {
    switch (level) {
    case LogLevel::info: return "INFO";
    case LogLevel::warning: return "WARN";
    case LogLevel::error: return "ERRO";
    case LogLevel::severe: return "SEVE";
    }
    return "INFO";
}

std::string format(const Stamp& at, LogLevel level, std::string_view message) {
    char head[64];
    const int length = std::snprintf(head, sizeof head, "%d-%02d-%02d %02d:%02d:%02d [%s] ", at.year,
                                     at.month, at.day, at.hour, at.minute, at.second, tag(level));
    std::string line(head, length > 0 ? static_cast<size_t>(length) : 0);
    line.append(message);
    line += '\n';
    return line;
}

} // namespace log_line
