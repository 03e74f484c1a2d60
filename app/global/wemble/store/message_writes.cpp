#include "app/global/wemble/store/message_writes.h"

#include "app/global/store/global_store.h"
#include "app/global/wemble/store/unstored_note.h"
#include "app/global/wemble/store/wemble_store.h"
#include "app/global/wemble/wemble_session.h"
#include "app/persistence/box/box_error.h"
#include "app/persistence/box_database.h"
#include "app/persistence/channel_box.h"
#include "app/persistence/channel_member_box.h"
#include "app/persistence/message_box.h"
#include "app/persistence/record_time.h"
#include "app/utils/logger.h"
#include "app/utils/spawn.h"
#include "app/utils/wemble_client/wemble_client.h"
#include "app/wemble/response_result.h"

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
// How soon a fetch of what the cache misses is tried again after it could not store.
constexpr std::chrono::milliseconds kFetchRetryInterval{3000};
// Messages asked for at once when fetching what the cache misses.
constexpr int kFetchPage = 500;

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
    // This batch of unstored messages: told in the log once; how many went beyond the bound.
    bool told = false;
    std::size_t beyondBound = 0;
    QPointer<QTimer> timer;
    QPointer<QTimer> fetchTimer;
    bool writing = false;
    bool fetching = false;
    bool fetchFailureTold = false;
    // Counts forget(): a try that finds another number after a wait belongs to an ended session.
    quint64 generation = 0;
    // The note of the user whose folder was read last, and how often each channel was noted
    // since: a fetch leaves a channel noted when it was noted again meanwhile.
    QString notedFolder;
    std::map<QString, std::int64_t> noted;
    std::map<QString, quint64> notings;
};

Kept& kept() {
    static Kept state;
    return state;
}

QString signedInUser() {
    return observable::untracked(
        [] { return QString::fromStdString(app::globalStore().currentUser.get()->id()); });
}

bool holdsAny(const Kept& state) { return !state.messages.empty() || !state.channels.empty(); }

std::map<QString, std::int64_t>& notedOf(const QString& folder) {
    Kept& state = kept();
    if (state.notedFolder != folder) {
        state.notedFolder = folder;
        state.noted = unstored_note::read(folder);
        state.notings.clear();
    }
    return state.noted;
}

// Notes on disk that the channel's messages from `sinceMs` on may be missing from the owner's cache.
void note(const QString& owner, const QString& channelId, std::int64_t sinceMs) {
    const QString folder = box_database::individualFolder(owner);
    std::map<QString, std::int64_t>& noted = notedOf(folder);
    ++kept().notings[channelId];
    const auto found = noted.find(channelId);
    if (found != noted.end() && found->second <= sinceMs) {
        return;
    }
    std::map<QString, std::int64_t> next = noted;
    next[channelId] = sinceMs;
    try {
        unstored_note::write(folder, next);
    } catch (const std::exception& error) {
        // Still fetched again in this session; told once per channel.
        logger::log("Cannot note the unstored messages of channel " + logger::outside(channelId) + ": " +
                        QString::fromUtf8(error.what()),
                    LogLevel::error);
    }
    noted = std::move(next);
}

void unnote(const QString& owner, const QString& channelId) {
    const QString folder = box_database::individualFolder(owner);
    std::map<QString, std::int64_t> next = notedOf(folder);
    if (next.erase(channelId) == 0) {
        return;
    }
    try {
        unstored_note::write(folder, next);
        kept().noted = std::move(next);
    } catch (const std::exception& error) {
        logger::log(QStringLiteral("Cannot update the note of unstored messages: ") +
                        QString::fromUtf8(error.what()),
                    LogLevel::warning);
    }
}

QCoro::Task<> writeKept();

QTimer* timerOf(QPointer<QTimer>& slot, std::function<void()> onTimeout) {
    if (slot.isNull()) {
        // Goes with the application, so no try is left running after its end.
        slot = new QTimer(QCoreApplication::instance());
        slot->setSingleShot(true);
        QObject::connect(slot, &QTimer::timeout, std::move(onTimeout));
    }
    return slot;
}

void scheduleTry() {
    QTimer* timer = timerOf(kept().timer, [] { spawn(writeKept(), QStringLiteral("message writes")); });
    if (!timer->isActive()) {
        timer->start(kRetryInterval);
    }
}

void scheduleFetch() {
    QTimer* timer =
        timerOf(kept().fetchTimer, [] { spawn(fetchMissing(), QStringLiteral("fetch unstored messages")); });
    if (!timer->isActive()) {
        timer->start(kFetchRetryInterval);
    }
}

// The batch is over: the log may take the disk's room again.
void endBatch() {
    Kept& state = kept();
    state.told = false;
    state.beyondBound = 0;
    logger::holdBacklog(false);
}

// One line for a batch of messages that cannot be stored, not one per message.
void startBatch(const QString& reason) {
    Kept& state = kept();
    if (state.told) {
        return;
    }
    state.told = true;
    // The room that comes back goes to the messages before the lines the log could not write.
    logger::holdBacklog(true);
    logger::log("cannot store chat messages: " + logger::outside(reason) +
                    QStringLiteral("; they are kept (up to %1 of them, %2 KiB, in memory, the rest fetched "
                                   "again from the chat service) and written once they can be")
                        .arg(kKeptCountLimit)
                        .arg(kKeptBytesLimit / 1024),
                LogLevel::error);
}

void keep(const Wemble::Message& message, const QString& owner, const QString& reason) {
    Kept& state = kept();
    const QString channelId = QString::fromStdString(message.channelid());
    note(owner, channelId, record_time::millisecondsOf(message.createdtime()) - 1);
    if (owner != signedInUser()) {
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
        ++state.beyondBound;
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
    if (owner != signedInUser()) {
        forget();
        co_return;
    }
    state.writing = true;
    const quint64 generation = state.generation;
    bool failed = false;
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
    if (written > 0) {
        logger::log(QStringLiteral("%1 chat messages that could not be written before are stored; %2 wait")
                        .arg(written)
                        .arg(state.messages.size()));
    }
    if (holdsAny(state)) {
        scheduleTry();
        co_return;
    }
    if (state.beyondBound > 0) {
        logger::log(QStringLiteral("%1 chat messages that were not kept in memory are fetched again")
                        .arg(state.beyondBound));
    }
    endBatch();
    spawn(fetchMissing(), QStringLiteral("fetch unstored messages"));
}

Wemble::GetChannelMembers membersRequest(const QString& channelId) {
    Wemble::GetChannelMembers getMembers;
    getMembers.set_channelid(channelId.toStdString());
    getMembers.set_includingself(true);
    getMembers.set_includingexit(false);
    return getMembers;
}

// The channel stored active with its members, in the cache and in the store, fetched when the
// cache lacks either. False when the service does not give the channel.
QCoro::Task<bool> cacheChannel(QString channelId, quint64 session) {
    std::optional<Wemble::Channel> channel = ChannelBox::get(channelId);
    auto members = ChannelMemberBox::getMembers(channelId);
    if (!channel || members.empty()) {
        Wemble::Request request;
        request.mutable_getchannel()->set_channelid(channelId.toStdString());
        *request.mutable_getchannel()->mutable_withmembers() = membersRequest(channelId);
        QCoro::Task<Wemble::Response> fetchingChannel = wemble_client::send(request);
        const Wemble::Response channelReply = co_await std::move(fetchingChannel);
        if (!wemble_session::isCurrent(session) || wemble::hasError(channelReply)) {
            co_return false;
        }
        channel = channelReply.channel();
        Wemble::Request getMembers;
        *getMembers.mutable_getchannelmembers() = membersRequest(channelId);
        QCoro::Task<Wemble::Response> fetchingMembers = wemble_client::send(getMembers);
        const Wemble::Response membersReply = co_await std::move(fetchingMembers);
        if (!wemble_session::isCurrent(session)) {
            co_return false;
        }
        std::vector<Wemble::ChannelMember> fetched;
        for (const auto& entry : membersReply.channelmembers().members()) {
            fetched.push_back(entry.value());
            members.insertOrAssign(QString::fromStdString(entry.key()), entry.value());
        }
        QCoro::Task<> storingMembers = ChannelMemberBox::bulkUpsert(std::move(fetched));
        co_await std::move(storingMembers);
    }
    ChannelBox::activeIfAbsentUpsert(*channel);
    WembleStore& store = app::wembleStore();
    const bool knownWithMembers = observable::untracked([&] {
        const auto known = store.members.value(channelId);
        return store.channels.contains(channelId) && known && !known->isEmpty();
    });
    if (wemble_session::isCurrent(session) && !knownWithMembers) {
        WembleStore::MemberMap memberMap;
        for (const auto& [memberId, member] : members) {
            memberMap.insert(memberId, member);
        }
        store.members.insert(channelId, memberMap);
        store.channels.insert(channelId, *channel);
    }
    co_return true;
}

// Stores every message of the channel after `sinceMs` that the service gives; how many were
// new, none when the fetch stopped short.
QCoro::Task<std::optional<std::size_t>> fetchChannel(QString owner, QString channelId, std::int64_t sinceMs,
                                                     quint64 session) {
    QCoro::Task<bool> caching = cacheChannel(channelId, session);
    const bool cached = co_await std::move(caching);
    if (!cached) {
        co_return std::nullopt;
    }
    std::size_t stored = 0;
    google::protobuf::Timestamp since = record_time::timestampOf(sinceMs);
    int amount = kFetchPage;
    for (;;) {
        Wemble::Request request;
        auto* fetch = request.mutable_fetchupdatedmessages();
        *fetch->mutable_lastupdatedtime() = since;
        fetch->set_channelid(channelId.toStdString());
        fetch->set_amount(amount);
        QCoro::Task<Wemble::Response> fetching = wemble_client::send(request);
        const Wemble::Response reply = co_await std::move(fetching);
        if (!wemble_session::isCurrent(session) || wemble::hasError(reply)) {
            co_return std::nullopt;
        }
        const auto& messages = reply.updatedmessages().messages();
        for (const Wemble::Message& message : messages) {
            if (message.type() != Wemble::NOTICE) {
                QCoro::Task<bool> inserting = MessageBox::insert(message, owner);
                stored += co_await std::move(inserting) ? 1 : 0;
                if (!wemble_session::isCurrent(session)) {
                    co_return std::nullopt;
                }
            }
        }
        if (messages.size() < amount) {
            co_return stored;
        }
        // Messages of one instant may straddle two pages: the next starts just before it.
        google::protobuf::Timestamp next = messages.rbegin()->createdtime();
        next = record_time::timestampOf(record_time::millisecondsOf(next) - 1);
        if (record_time::millisecondsOf(next) <= record_time::millisecondsOf(since)) {
            amount *= 2;
        }
        since = next;
    }
}

QCoro::Task<std::vector<QString>> everyChannel(quint64 session) {
    Wemble::Request request;
    request.mutable_getchannels();
    QCoro::Task<Wemble::Response> fetching = wemble_client::send(request);
    const Wemble::Response reply = co_await std::move(fetching);
    std::vector<QString> ids;
    if (wemble_session::isCurrent(session) && !wemble::hasError(reply)) {
        for (const auto& entry : reply.channels().channels()) {
            ids.push_back(QString::fromStdString(entry.key()));
        }
    }
    co_return ids;
}

} // namespace

QCoro::Task<Outcome> store(Wemble::Message message) {
    const QString owner = signedInUser();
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
        co_return inserted ? Outcome::stored : Outcome::known;
    } catch (...) {
        failure = std::current_exception();
    }
    keep(message, owner, errorText(failure));
    co_return Outcome::kept;
}

void keepChannel(const Wemble::Channel& channel, std::vector<Wemble::ChannelMember> members,
                 const QString& reason) {
    const QString owner = signedInUser();
    const QString channelId = QString::fromStdString(channel.id());
    // Its messages are noted too; this covers a channel kept without one.
    note(owner, channelId, record_time::millisecondsOf(channel.createdtime()) - 1);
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
    note(userId, channelId, sinceMs);
    co_return;
}

void startSession(const QString& userId) {
    const QString folder = box_database::individualFolder(userId);
    if (!unstored_note::reserve(folder)) {
        logger::log(QStringLiteral("Cannot take the room of the note of unstored chat messages"),
                    LogLevel::warning);
    }
    kept().notedFolder.clear();
}

QCoro::Task<> fetchMissing() {
    Kept& state = kept();
    const QString owner = signedInUser();
    if (state.fetching || owner.isEmpty() || (state.owner == owner && holdsAny(state))) {
        co_return;
    }
    const std::map<QString, std::int64_t> noted = notedOf(box_database::individualFolder(owner));
    if (noted.empty()) {
        co_return;
    }
    state.fetching = true;
    const quint64 session = wemble_session::currentSession();
    std::map<QString, quint64> notings = state.notings;
    bool complete = true;
    std::size_t stored = 0;
    try {
        for (const auto& [channelId, since] : noted) {
            std::vector<QString> channels{channelId};
            if (channelId == unstored_note::kEveryChannel) {
                QCoro::Task<std::vector<QString>> listing = everyChannel(session);
                channels = co_await std::move(listing);
            }
            bool fetched = channelId != unstored_note::kEveryChannel || !channels.empty();
            for (const QString& channel : channels) {
                QCoro::Task<std::optional<std::size_t>> fetching =
                    fetchChannel(owner, channel, since, session);
                const std::optional<std::size_t> fetchedNow = co_await std::move(fetching);
                fetched = fetched && fetchedNow;
                stored += fetchedNow.value_or(0);
            }
            if (!wemble_session::isCurrent(session) || signedInUser() != owner) {
                complete = false;
                break;
            }
            if (fetched && state.notings[channelId] == notings[channelId]) {
                unnote(owner, channelId);
            }
            complete = complete && fetched;
        }
    } catch (const std::exception& error) {
        complete = false;
        if (!state.fetchFailureTold) {
            state.fetchFailureTold = true;
            logger::log("Cannot store the chat messages fetched again: " +
                            logger::outside(QString::fromUtf8(error.what())),
                        LogLevel::warning);
        }
    }
    state.fetching = false;
    state.fetchFailureTold = state.fetchFailureTold && !complete;
    if (complete) {
        logger::log(QStringLiteral("%1 chat messages that the cache missed are fetched again and stored")
                        .arg(stored));
    }
    if (!complete && wemble_session::isCurrent(session)) {
        scheduleFetch();
    }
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
    endBatch();
}

} // namespace message_writes
