#pragma once

#include "platform/common/log_level.h"

#include <string>

// The updater's own log, "updater.log" in the application-support folder. It is kept apart
// from the launcher's "log.txt" because both programs may write while the other starts or ends.
// It needs the C and C++ libraries alone: the launcher's entry writes it too, before it loads
// anything of the install.
namespace updater_log {

// Points the log at "updater.log" in the given folder. Until then, and whenever the file
// cannot be written, lines go to standard error.
void openIn(const std::string& folder);

// A text of the script or the command line (a path, a link's target) made safe for a log line
// as logger::outside makes the launcher's.
std::string outside(const std::string& value);

// Appends one line in the launcher's log format. Never throws.
void write(const std::string& message, LogLevel level = LogLevel::info) noexcept;

} // namespace updater_log
