#pragma once

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// The note of unstored messages (unstored_note) of the signed-in user's folder as this process
// keeps it: read once per folder, changed here, and written again on a worker thread (each write
// is flushed, which may take long on a slow disk), the changes made meanwhile in one write.
//
// Two kinds of entries go into it. A channel noted with note() stays until a fetch of it drops
// it. A channel marked by a message push stays while messages acknowledged in it may be missing
// from the cache: its time follows the oldest such message as they are stored, and it goes once
// the channel has had no push for a while. A mark moves past stored messages only once their box
// is flushed (one flush per box per move), so it lets go of nothing a lost machine could take.
// So a kill at any moment leaves every acknowledged message either in the cache or in the note
// (as long as the note can be written), without a flush per message.
namespace noted_channels {

// Notes that the channel's accepted messages after `sinceMs` (milliseconds) may be missing from
// the cache in `folder`; an earlier time noted for it stays.
void note(const QString& folder, const QString& channelId, std::int64_t sinceMs);

// A message push is about to be acknowledged. True when the note on disk covers its channel from
// before the message already; otherwise the channel is marked, and `release` runs on the main
// thread once that is written (or the write failed), and false is returned.
bool markBeforeAcknowledging(const QString& folder, const QString& channelId, const std::string& messageId,
                             std::int64_t createdMs, std::function<void()> release);

// A marked message has gone its way: stored, known already, or kept (and then noted).
void settled(const QString& folder, const QString& channelId, const std::string& messageId);

// The channel's messages are all in the cache, in the boxes of the channels `storedIn`: once
// those are flushed to the disk, the channel is no longer noted (unless it was noted again
// meanwhile). Done when that is decided.
QCoro::Task<> unnote(QString folder, QString channelId, std::vector<QString> storedIn);

// The channels noted or marked for the folder.
std::map<QString, std::int64_t> noted(const QString& folder);

// How often the channel was noted or marked since its folder's note was read: a fetch that began
// before leaves it noted when this changed meanwhile.
quint64 notings(const QString& channelId);

// What a write of the note came to.
enum class WriteOutcome {
    current, // the note on disk is what this process holds
    noRoom,  // the disk had no room for it
    failed,  // it failed otherwise
};

// Writes the note now when what is on disk differs from it or its room is not taken yet (room
// may have come back).
QCoro::Task<WriteOutcome> writeNow(QString folder);

// Runs on the writer thread before each write of the note, for tests that hold or count writes.
void setBeforeWrite(std::function<void()> hook);

// How often the marks follow the messages stored: every two seconds unless a test changes it.
void setAdvanceInterval(std::chrono::milliseconds interval);

// The user's session starts with the folder: the note is read afresh and its room taken.
void startSession(const QString& folder);

} // namespace noted_channels
