#pragma once

#include "platform/common/log_level.h"

#include <QDateTime>
#include <QString>

namespace logger {

// "INFO", "WARN", "ERRO" or "SEVE".
QString toTag(LogLevel level);

// "LogLevel." followed by the level's name.
QString toString(LogLevel level);

// One log line: "2024-01-04 09:05:03 [WARN] message\n" from a local time.
QByteArray formatLine(const QDateTime& localTime, LogLevel level, const QString& message);

// Queues one line for "log.txt" in the application-support folder and returns without waiting
// for the disk; a writer thread appends the lines in the order they were logged and flushes
// them to disk. The first line of a run moves an existing "log.txt" to "previous-log.txt",
// unless it is empty. Lines still queued are written at a normal exit and on a fatal signal.
// Never throws: when the file cannot be written (a full disk) the line goes to standard error
// and is kept, to be written in its place once the file takes writes again.
void log(const QString& message, LogLevel level = LogLevel::info) noexcept;

// While held, lines that could not be written are not tried again, and later lines join them
// in memory: room the disk gets back goes to what the caller writes first (chat messages).
void holdBacklog(bool held) noexcept;

// Returns once every line logged before the call is on disk (or went to standard error). For a
// process that ends without running its exit handlers (std::_Exit).
void flush() noexcept;

// The most of one outside value a log line keeps, in UTF-8 bytes.
inline constexpr qsizetype kOutsideValueLimit = 4096;

// A value that came from outside the launcher (a peer, a link, a manifest, a server), made safe
// for a log line: line feed, carriage return and tab as "\n", "\r" and "\t", every other
// control character (below 0x20, and 0x7F to 0x9F, among them the terminals' CSI) as "\xHH",
// the line and paragraph separators U+2028 and U+2029 as "\u2028" and "\u2029", so that it
// cannot start a line of its own nor steer a terminal; cut at kOutsideValueLimit bytes,
// followed by "[cut: N bytes in all]".
QString outside(const QString& value);

// Sends the UI toolkit's messages to the log after their usual presentation, each made safe as an
// outside value: warnings as warnings, critical and fatal messages as errors; debug and info
// messages are not logged.
void logToolkitMessages();

// Flushes, then starts a new run: the next line rotates the log again. For tests, which share
// one process.
void restartForTests();

} // namespace logger
