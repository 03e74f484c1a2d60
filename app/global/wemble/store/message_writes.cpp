#include "app/global/wemble/store/message_writes.h"

#include "app/global/store/global_store.h"
#include "app/global/wemble/store/fetch_again.h"
#include "app/global/wemble/store/kept_log.h"
#include "app/global/wemble/store/noted_channels.h"
#include "app/persistence/box/box_error.h"
#include "app/persistence/box_database.h"
#include "app/persistence/channel_box.h"
#include "app/persistence/channel_member_box.h"
#include "app/persistence/message_box.h"
#include "app/persistence/record_time.h"
#include "app/utils/spawn.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <unordered_set>

namespace message_writes {

namespace {

// How soon what is kept is tried again: writing starts as soon as the disk has room.
constexpr std::chrono::milliseconds kRetryInterval{200};

struct KeptMessage {
    std::string id;
    std::string encoded;
};

struct KeptChannel {
    Wemble::Channel channel;
    std::vector<Wemble::ChannelMember> members;
};

struct Kept {
    // The signed-in user they belong to: another user's database never gets them.
    QString owner;
    std::deque<KeptMessage> messages;
    std::unordered_set<std::string> ids;
    std::size_t bytes = 0;
    std::map<QString, KeptChannel> channels;
    QPointer<QTimer> timer;
    bool writing = false;
    // Counts forget(): a try that finds another number after a wait belongs to an ended session.
    quint64 generation = 0;
};

Kept& kept() {
    static Kept state;
    return state;
}

bool holdsAny(const Kept& state) { return !state.messages.empty() || !state.channels.empty(); }

// Notes on disk that the channel's messages from `sinceMs` on may be missing from the owner's cache.
void note(const QString& owner, const QString& channelId, std::int64_t sinceMs) {
    noted_channels::note(box_database::individualFolder(owner), channelId, sinceMs);
}

QCoro::Task<> writeKept();

void scheduleTry() {
    Kept& state = kept();
    if (state.timer.isNull()) {
        // Goes with the application, so no try is left running after its end.
        state.timer = new QTimer(QCoreApplication::instance());
        state.timer->setSingleShot(true);
        QObject::connect(state.timer, &QTimer::timeout,
                         [] { spawn(writeKept(), QStringLiteral("message writes")); });
    }
    if (!state.timer->isActive()) {
        state.timer->start(kRetryInterval);
    }
}

void startBatch(const QString& reason) { kept_log::startBatch(reason, kKeptCountLimit, kKeptBytesLimit); }

// The message no longer needs the mark its push left: it is in the cache, or noted.
void settle(const QString& owner, const Wemble::Message& message) {
    noted_channels::settled(box_database::individualFolder(owner),
                            QString::fromStdString(message.channelid()), message.id());
}

void keep(const Wemble::Message& message, const QString& owner, const QString& reason) {
    Kept& state = kept();
    const QString channelId = QString::fromStdString(message.channelid());
    note(owner, channelId, record_time::millisecondsOf(message.createdtime()) - 1);
    settle(owner, message);
    if (owner != app::globalStore().signedInUserId()) {
        return; // the owner's session is over: the note brings it back at their next start
    }
    if (state.owner != owner) {
        forget();
        state.owner = owner;
    }
    startBatch(reason);
    if (state.ids.contains(message.id())) {
        return;
    }
    std::string encoded = message.SerializeAsString();
    if (state.bytes + encoded.size() > kKeptBytesLimit || state.messages.size() >= kKeptCountLimit) {
        kept_log::beyondBound();
    } else {
        state.bytes += encoded.size();
        state.ids.insert(message.id());
        state.messages.push_back({message.id(), std::move(encoded)});
    }
    scheduleTry();
}

// Writes what is kept, channels first, then messages oldest first, until one fails; that one
// and the rest wait for the next try.
QCoro::Task<> writeKept() {
    Kept& state = kept();
    if (state.writing || !holdsAny(state)) {
        co_return;
    }
    const QString owner = state.owner;
    if (owner != app::globalStore().signedInUserId()) {
        forget();
        co_return;
    }
    state.writing = true;
    const quint64 generation = state.generation;
    // The note first: it is small and covers what is kept, also what a kill would take from memory.
    // While it has no room, what is kept waits: room that comes back goes to the note first.
    QCoro::Task<noted_channels::WriteOutcome> noting =
        noted_channels::writeNow(box_database::individualFolder(owner));
    const noted_channels::WriteOutcome noted = co_await std::move(noting);
    bool failed = generation != state.generation || noted == noted_channels::WriteOutcome::noRoom;
    while (!state.channels.empty() && generation == state.generation && !failed) {
        const auto first = state.channels.begin();
        const QString channelId = first->first;
        const KeptChannel channel = first->second;
        try {
            if (box_database::individualFolder(owner) !=
                box_database::store().box(ChannelBox::boxName())->folder()) {
                throw box::BoxNotFoundError(QStringLiteral("The chat cache of another user is open."));
            }
            // Members first: an active channel without its members would hide its history.
            QCoro::Task<> storingMembers = ChannelMemberBox::bulkUpsert(channel.members);
            co_await std::move(storingMembers);
            ChannelBox::upsert(channel.channel);
            if (generation == state.generation) {
                state.channels.erase(channelId);
            }
        } catch (...) {
            failed = true;
        }
    }
    std::size_t written = 0;
    while (!failed && !state.messages.empty() && generation == state.generation) {
        const KeptMessage next = state.messages.front();
        Wemble::Message message;
        message.ParseFromString(next.encoded);
        try {
            QCoro::Task<bool> inserting = MessageBox::insert(message, owner);
            co_await std::move(inserting);
        } catch (...) {
            break;
        }
        if (generation == state.generation && !state.messages.empty() &&
            state.messages.front().id == next.id) {
            state.messages.pop_front();
            state.ids.erase(next.id);
            state.bytes -= next.encoded.size();
            ++written;
        }
    }
    state.writing = false;
    if (generation != state.generation) {
        co_return;
    }
    kept_log::stored(written, state.messages.size());
    if (holdsAny(state)) {
        scheduleTry();
        co_return;
    }
    kept_log::endBatch(true);
    spawn(fetch_again::fetchMissing(), QStringLiteral("fetch unstored messages"));
}

} // namespace

QCoro::Task<Outcome> store(Wemble::Message message) {
    const QString owner = app::globalStore().signedInUserId();
    Kept& state = kept();
    if (state.owner == owner && holdsAny(state)) {
        // Behind what waits, so that the history is written in the order it came.
        keep(message, owner, QStringLiteral("earlier messages wait"));
        co_return Outcome::kept;
    }
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> inserting = MessageBox::insert(message, owner);
        const bool inserted = co_await std::move(inserting);
        settle(owner, message);
        co_return inserted ? Outcome::stored : Outcome::known;
    } catch (...) {
        failure = std::current_exception();
    }
    keep(message, owner, errorText(failure));
    co_return Outcome::kept;
}

void keepChannel(const Wemble::Channel& channel, std::vector<Wemble::ChannelMember> members,
                 const QString& reason, std::int64_t sinceMs) {
    const QString owner = app::globalStore().signedInUserId();
    const QString channelId = QString::fromStdString(channel.id());
    // Its messages are noted too; this covers a channel kept without one, from the message that
    // brought it, not from its creation (that would fetch its whole history again).
    note(owner, channelId, sinceMs);
    Kept& state = kept();
    if (state.owner != owner) {
        forget();
        state.owner = owner;
    }
    startBatch(reason);
    state.channels[channelId] = {channel, std::move(members)};
    scheduleTry();
}

QCoro::Task<> noteMissing(QString userId, QString channelId, std::int64_t sinceMs) {
    const QString folder = box_database::individualFolder(userId);
    noted_channels::note(folder, channelId, sinceMs);
    // The damaged box loses them on disk once this is done: the note goes there first.
    QCoro::Task<noted_channels::WriteOutcome> writing = noted_channels::writeNow(folder);
    co_await writing;
}

void startSession(const QString& userId) {
    noted_channels::startSession(box_database::individualFolder(userId));
}

bool keeps(const QString& owner) {
    const Kept& state = kept();
    return state.owner == owner && holdsAny(state);
}

void forget() {
    Kept& state = kept();
    state.messages.clear();
    state.ids.clear();
    state.bytes = 0;
    state.channels.clear();
    ++state.generation;
    if (!state.timer.isNull()) {
        state.timer->stop();
    }
    kept_log::endBatch(false);
}

} // namespace message_writes
