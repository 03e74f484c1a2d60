/*
 * Fetches again from the service the messages that channels are noted to miss, stores them in the
 * cache and takes the notes away. fetchMissing is the entry: it works through the notes one by
 * one, and for each channel the channel and its members are cached before its messages are fetched
 * page by page. A run that stays incomplete starts a timer that calls fetchMissing again, as does
 * a disk without room. One static state keeps runs from overlapping, and the session is checked
 * after replies so that a run stops once the user has changed.
 */
#include "app/global/wemble/store/fetch_again.h"

#include "app/global/store/global_store.h"
#include "app/global/wemble/store/message_writes.h"
#include "app/global/wemble/store/noted_channels.h"
#include "app/global/wemble/store/unstored_note.h"
#include "app/global/wemble/store/wemble_store.h"
#include "app/global/wemble/wemble_session.h"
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
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <optional>
#include <sys/statvfs.h>
#include <vector>

namespace fetch_again {

namespace {

// How soon a fetch of what the cache misses is tried again after it failed.
constexpr std::chrono::milliseconds kFetchRetryInterval{3000};
// How often a disk without room is looked at again, and the room a fetch waits for: a page it
// cannot store is not asked for.
constexpr std::chrono::milliseconds kRoomCheckInterval{500};
// In bytes: 262144.
constexpr std::uint64_t kRoomToStore = 256 * 1024;
// Messages asked for at once when fetching what the cache misses.
constexpr int kFetchPage = 500;

// Kept between runs. failureTold limits the warning to one for a row of failing runs. The timers
// are guarded pointers because the application owns them: they turn null when it deletes them.
struct Fetching {
    bool running = false;
    bool failureTold = false;
    QPointer<QTimer> timer;
    QPointer<QTimer> roomTimer;
};

Fetching& fetching() {
    static Fetching state;
    return state;
}

// The timer is made at first use and then reused. One that is already running is not restarted, so
// repeated calls cannot put the try off: with 3000 ms, calls at 0 and 1000 ms still fire at 3000,
// not at 4000.
void startTimer(QPointer<QTimer>& timer, std::chrono::milliseconds interval) {
    if (timer.isNull()) {
        // Goes with the application, so no try is left running after its end.
        timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout,
                         [] { spawn(fetchMissing(), QStringLiteral("fetch unstored messages")); });
    }
    if (!timer->isActive()) {
        timer->start(interval);
    }
}

void scheduleFetch() { startTimer(fetching().timer, kFetchRetryInterval); }

// Whether the disk of the folder has room to store what a fetch brings; a folder whose disk
// cannot be asked is taken to have it (the write then says).
bool hasRoom(const QString& folder) {
    struct statvfs disk {};
    if (::statvfs(QFile::encodeName(folder).constData(), &disk) != 0) {
        return true;
    }
    // Counts the blocks open to ordinary users: 64 free blocks of 4096 bytes are 262144, which is
    // just enough. The cast comes before the product so that it is computed in 64 bits.
    return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize >= kRoomToStore;
}

// Shared by both requests of cacheChannel, so that they ask for members by the same rule.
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
    // When either the channel or its members are missing, both are fetched.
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
            // The fetched members are also laid over the cached ones, as this map is what may go
            // to the store below.
            members.insertOrAssign(QString::fromStdString(entry.key()), entry.value());
        }
        QCoro::Task<> storingMembers = ChannelMemberBox::bulkUpsert(std::move(fetched));
        co_await std::move(storingMembers);
    }
    ChannelBox::activeIfAbsentUpsert(*channel);
    WembleStore& store = app::wembleStore();
    // A channel that the store has without members counts as not known, so it is filled in as
    // well.
    const bool knownWithMembers = observable::untracked([&] {
        const auto known = store.members.value(channelId);
        return store.channels.contains(channelId) && known && !known->isEmpty();
    });
    if (wemble_session::isCurrent(session) && !knownWithMembers) {
        WembleStore::MemberMap memberMap;
        for (const auto& [memberId, member] : members) {
            memberMap.insert(memberId, member);
        }
        // Members go in before the channel, so whoever reacts to the new channel already finds
        // them.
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
    // No value means that the fetch stopped short and the note must stay; 0 means a full fetch
    // that brought nothing new.
    if (!cached) {
        co_return std::nullopt;
    }
    std::size_t stored = 0;
    google::protobuf::Timestamp since = record_time::timestampOf(sinceMs);
    // Serves both as the size asked for and as the test for the last page, so the two must stay
    // the same variable.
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
            // Notices are not stored, but they still count in the page size tested below.
            if (message.type() != Wemble::NOTICE) {
                QCoro::Task<bool> inserting = MessageBox::insert(message, owner);
                // Only messages that insert reports as new are counted, so those met again on
                // overlapping pages do not raise the number.
                stored += co_await std::move(inserting) ? 1 : 0;
                if (!wemble_session::isCurrent(session)) {
                    co_return std::nullopt;
                }
            }
        }
        // A page that is not full is the last: 499 of 500 ends the fetch, while exactly 500 leads
        // to one more request.
        if (messages.size() < amount) {
            co_return stored;
        }
        // Messages of one instant may straddle two pages: the next starts just before it.
        google::protobuf::Timestamp next = messages.rbegin()->createdtime();
        // With the last message at 5000 ms the next page starts after 4999, so the other messages
        // of that millisecond are not lost; the ones already stored come again.
        next = record_time::timestampOf(record_time::millisecondsOf(next) - 1);
        // A full page within one millisecond would repeat for ever: since 4999 with the last
        // message at 5000 gives 4999 again. Doubling the amount, 500 to 1000, lets the next page
        // reach further; the larger size then stays for this channel.
        if (record_time::millisecondsOf(next) <= record_time::millisecondsOf(since)) {
            amount *= 2;
        }
        since = next;
    }
}

// Empty also when the session has ended or the service replied with an error; fetchMissing takes
// an empty list as not fetched.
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

QCoro::Task<> fetchMissing() {
    Fetching& state = fetching();
    const QString owner = app::globalStore().signedInUserId();
    // Nothing is awaited between this check and the setting of running, so two calls on the same
    // thread cannot both get through. Returning here leaves the notes as they are.
    if (state.running || owner.isEmpty() || message_writes::keeps(owner)) {
        co_return;
    }
    const QString folder = box_database::individualFolder(owner);
    const std::map<QString, std::int64_t> noted = noted_channels::noted(folder);
    if (noted.empty()) {
        co_return;
    }
    if (!hasRoom(folder)) {
        // Uses its own timer with the shorter interval, so a pending retry after a failure does
        // not delay the look at the disk.
        startTimer(state.roomTimer, kRoomCheckInterval);
        co_return;
    }
    state.running = true;
    const quint64 session = wemble_session::currentSession();
    // The counters are taken before the first request. If one has moved by the end, the channel
    // was noted again during the fetch, perhaps for a message that the pages no longer covered,
    // and its note must stay.
    std::map<QString, quint64> notings;
    for (const auto& [channelId, since] : noted) {
        notings[channelId] = noted_channels::notings(channelId);
    }
    bool complete = true;
    std::size_t stored = 0;
    try {
        for (const auto& [channelId, since] : noted) {
            // A note usually names one channel; the key kEveryChannel stands for all of them and
            // is replaced by the service's list.
            std::vector<QString> channels{channelId};
            if (channelId == unstored_note::kEveryChannel) {
                QCoro::Task<std::vector<QString>> listing = everyChannel(session);
                channels = co_await std::move(listing);
            }
            // Without this an empty list would pass as fetched, as the loop below would find
            // nothing to fail, and the note would be lost.
            bool fetched = channelId != unstored_note::kEveryChannel || !channels.empty();
            for (const QString& channel : channels) {
                QCoro::Task<std::optional<std::size_t>> fetching =
                    fetchChannel(owner, channel, since, session);
                const std::optional<std::size_t> fetchedNow = co_await std::move(fetching);
                // Tests whether there is a value, not whether it is above 0: a channel with
                // nothing new is fetched too. One failed channel keeps the whole note, but the
                // others are still tried.
                fetched = fetched && fetchedNow;
                stored += fetchedNow.value_or(0);
            }
            // Stops before the note is taken away, since what was fetched may be incomplete for
            // this owner.
            if (!wemble_session::isCurrent(session) || app::globalStore().signedInUserId() != owner) {
                complete = false;
                break;
            }
            if (fetched && noted_channels::notings(channelId) == notings[channelId]) {
                QCoro::Task<> unnoting = noted_channels::unnote(folder, channelId, channels);
                co_await std::move(unnoting);
            }
            complete = complete && fetched;
        }
    } catch (const std::exception& error) {
        complete = false;
        if (!state.failureTold) {
            state.failureTold = true;
            logger::log("Cannot store the chat messages fetched again: " +
                            logger::outside(QString::fromUtf8(error.what())),
                        LogLevel::warning);
        }
    }
    // Cleared after errors too; left set, it would make every later call return at once.
    state.running = false;
    // Stays set through further failing runs and is cleared by a complete one, after which a new
    // failure is logged again.
    state.failureTold = state.failureTold && !complete;
    if (complete) {
        logger::log(QStringLiteral("%1 chat messages that the cache missed are fetched again and stored")
                        .arg(stored));
    }
    // After a sign-out or another sign-in no retry is planned from here, as the run belonged to
    // the former session.
    if (!complete && wemble_session::isCurrent(session)) {
        scheduleFetch();
    }
}

} // namespace fetch_again
