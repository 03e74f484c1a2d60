#pragma once

#include "app/persistence/box/box.h"

#include <QString>
#include <cstdint>
#include <functional>

// What a damaged message box lost of its channel's messages, told to the per-user database's
// owner before anything is lost on disk, so that it can note them for fetching again.
namespace lost_messages {

// Told that the channel's messages created after sinceMs (all of them for 0) are missing from
// the cache: to be written to disk before it returns.
using Handler = std::function<void(const QString& channelId, std::int64_t sinceMs)>;

// Tells the handler, when there is one, and logs that the messages are fetched again.
void tell(const Handler& handler, const QString& channelId, std::int64_t sinceMs);

// The message box opened with a damaged end (box::Box::DamagedEnd::keepUntilCut): the messages
// after its last whole record are told as lost, then the end is cut off the file.
void settleDamagedEnd(box::Box& box, const QString& channelId, const Handler& handler);

} // namespace lost_messages
