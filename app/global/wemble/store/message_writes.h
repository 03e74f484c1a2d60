#pragma once

#include "app/wemble/proto/channel.pb.h"
#include "app/wemble/proto/message.pb.h"

#include <QCoroTask>
#include <cstddef>
#include <cstdint>
#include <vector>

// Chat messages the service has accepted go into their channel's box. One that cannot be
// written now (a full disk, a database that is not open) is kept and written again, oldest
// first, as soon as it can be; its channel is noted on disk first (unstored_note), so what is
// lost from memory (the process ends, or more is kept than the bound allows) is fetched from
// the chat service again once the cache takes writes, at the latest at the user's next start.
// The history then holds every accepted message once.
namespace message_writes {

enum class Outcome {
    stored, // written now
    known,  // stored before under its id
    kept,   // kept for a later try (or noted, to be fetched again)
};

// The most kept in memory, in encoded bytes and in messages (about 2 MB in all with what each
// costs beside its bytes); what comes beyond is fetched again.
inline constexpr std::size_t kKeptBytesLimit = 1 << 20;
inline constexpr std::size_t kKeptCountLimit = 5000;

QCoro::Task<Outcome> store(Wemble::Message message);

// A channel and its members that could not be stored (for that reason): written before the
// messages kept. It is noted from `sinceMs` on, the time before the message that brought it.
void keepChannel(const Wemble::Channel& channel, std::vector<Wemble::ChannelMember> members,
                 const QString& reason, std::int64_t sinceMs);

// Notes that the channel's messages created after sinceMs are missing from the user's cache (a
// damaged box lost them): fetched again at the next connect. Completes once the note's write
// has ended (on disk, unless the disk refused it).
QCoro::Task<> noteMissing(QString userId, QString channelId, std::int64_t sinceMs);

// The signed-in user's session starts: takes the room of the note of unstored messages.
void startSession(const QString& userId);

// Whether messages or channels of the user wait in memory to be written.
bool keeps(const QString& owner);

// Drops what is kept: it belongs to the user whose session has ended (and stays noted).
void forget();

} // namespace message_writes
