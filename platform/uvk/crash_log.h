#pragma once

#include <string>

namespace uvk {

// On a fatal signal, appends one line naming the signal and a backtrace to the file, then lets
// the signal end the process as it would have. Only async-signal-safe calls run in the handler.
void installCrashLog(const std::string& file);

} // namespace uvk
