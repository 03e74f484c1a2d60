#pragma once

#include "app/persistence/box/box.h"

#include <QCoroTask>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

// What a damaged message box lost of its channel's messages, told to the per-user database's
// owner before anything is lost on disk, so that it can note them for fetching again.
namespace lost_messages {

// Told that the channel's messages created after sinceMs (all of them for 0) are missing from
// the cache; its task completes once that is on disk.
using Handler = std::function<QCoro::Task<>(QString channelId, std::int64_t sinceMs)>;

// Tells the handler, when there is one, and logs that the messages are fetched again.
QCoro::Task<> tell(Handler handler, QString channelId, std::int64_t sinceMs);

// The message box opened with a damaged end (box::Box::DamagedEnd::keepUntilCut): the messages
// after its last whole record are told as lost, then the end is cut off the file, unless the box
// was closed meanwhile (its next opening finds the damage again).
QCoro::Task<> settleDamagedEnd(std::shared_ptr<box::Box> box, QString channelId, Handler handler);

} // namespace lost_messages
