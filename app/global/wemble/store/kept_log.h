#pragma once

#include <QString>
#include <cstddef>

// The log lines of a batch of chat messages that cannot be written now: one line when the batch
// starts, one per try that writes some of them, and one at its end, not one per message.
namespace kept_log {

// The first message of a batch could not be written, for that reason; later calls of the same
// batch log nothing. Holds the log's backlog, so the room that comes back goes to the messages.
void startBatch(const QString& reason, std::size_t keptCount, std::size_t keptBytes);

// A message of the batch went beyond what is kept in memory; it is fetched again later.
void beyondBound();
std::size_t beyondBoundCount();

// A try wrote `written` of them; `waiting` are left.
void stored(std::size_t written, std::size_t waiting);

// The batch is over (all written, or dropped with a session): what went beyond the bound is told
// when `tellBeyondBound`, and the log may take the disk's room again.
void endBatch(bool tellBeyondBound);

} // namespace kept_log
