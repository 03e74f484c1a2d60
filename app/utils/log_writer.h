#pragma once

#include <QByteArray>

// The log file's writer: callers hand it finished lines and go on; one thread of its own appends
// them in the order they came and flushes each batch to disk. What is still queued when the
// process ends is written at a normal exit and, as far as it safely can be, on a fatal signal.
namespace logger::writer {

// Queues one line. Never touches the disk; throws only when memory runs out.
void enqueue(const QByteArray& line);

// Returns once every line queued before the call is on disk (or went to standard error).
void flush() noexcept;

// While held, a backlog of lines that could not be written waits, and new lines join it.
void holdBacklog(bool held) noexcept;

// Flushes, then lets the next line start a new log file, as the first line of a run does.
void restart() noexcept;

} // namespace logger::writer
