#include "app/global/wemble/store/noted_channels.h"

#include "app/global/wemble/store/unstored_note.h"
#include "app/utils/logger.h"
#include "app/utils/spawn.h"
#include "app/utils/wemble_client/one_shot.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QElapsedTimer>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <vector>

namespace noted_channels {

namespace {

// How long a channel without pushes stays marked.
constexpr qint64 kIdleMarkMs = 10000;

using Channels = std::map<QString, std::int64_t>;

struct Mark {
    std::int64_t since = 0;
    // The messages acknowledged and not yet settled, with their times.
    std::map<std::string, std::int64_t> pending;
    std::int64_t newestAcknowledged = std::numeric_limits<std::int64_t>::min();
    qint64 lastPush = 0; // on the monotonic clock
};

struct Waiter {
    quint64 version = 0;
    std::function<void()> release;
};

struct Noted {
    QString folder;
    Channels unstored;
    std::map<QString, Mark> marks;
    std::map<QString, quint64> notings;
    // What the note on disk says, and what the write under way will make it say.
    Channels written;
    std::optional<Channels> inFlight;
    // Counts the changes; the last one written.
    quint64 version = 0;
    quint64 writtenVersion = 0;
    bool writing = false;
    bool reserved = false;
    bool reserveWanted = false;
    bool reserveFailureTold = false;
    bool failureTold = false;
    // Counts folder changes: a write that finds another number belongs to an earlier session.
    quint64 generation = 0;
    std::vector<Waiter> waiters;
    QPointer<QTimer> advanceTimer;
    // How often marks follow the messages stored.
    std::chrono::milliseconds advanceInterval{2000};
    std::function<void()> beforeWrite;
};

Noted& state() {
    static Noted instance;
    return instance;
}

qint64 monotonicMs() {
    static QElapsedTimer clock;
    if (!clock.isValid()) {
        clock.start();
    }
    return clock.elapsed();
}

// One thread: the note's writes (and the reads of a folder another write may be changing) go in
// order.
QThreadPool& writer() {
    static QThreadPool pool;
    static const bool oneThread = [] {
        pool.setMaxThreadCount(1);
        return true;
    }();
    Q_UNUSED(oneThread);
    return pool;
}

Channels readThroughWriter(const QString& folder) {
    return QtConcurrent::run(&writer(), [folder] { return unstored_note::read(folder); }).result();
}

Channels wanted(const Noted& s) {
    Channels channels = s.unstored;
    for (const auto& [channelId, mark] : s.marks) {
        const auto [entry, added] = channels.try_emplace(channelId, mark.since);
        if (!added) {
            entry->second = std::min(entry->second, mark.since);
        }
    }
    return channels;
}

bool covers(const Channels& channels, const QString& channelId, std::int64_t sinceMs) {
    for (const QString& key : {channelId, unstored_note::kEveryChannel}) {
        if (const auto found = channels.find(key); found != channels.end() && found->second <= sinceMs) {
            return true;
        }
    }
    return false;
}

void releaseWaiters(std::optional<quint64> upTo) {
    Noted& s = state();
    std::vector<Waiter> released;
    std::erase_if(s.waiters, [&](Waiter& waiter) {
        if (upTo && waiter.version > *upTo) {
            return false;
        }
        released.push_back(std::move(waiter));
        return true;
    });
    for (const Waiter& waiter : released) {
        waiter.release();
    }
}

struct Written {
    bool reserved = false;
    QString error;
};

QCoro::Task<> writeLoop();

void startWrite() {
    if (!state().writing) {
        state().writing = true;
        spawn(writeLoop(), QStringLiteral("note of unstored messages"));
    }
}

// Writes until the note on disk is what this process holds, or a write fails (then it is tried
// again at the next change, the next try of kept messages or the next round of the marks).
QCoro::Task<> writeLoop() {
    Noted& s = state();
    const quint64 generation = s.generation;
    while (generation == s.generation) {
        const bool current = s.writtenVersion == s.version;
        if (current && !(s.reserveWanted && !s.reserved)) {
            break;
        }
        const Channels snapshot = wanted(s);
        const quint64 version = s.version;
        const bool reserve = !s.reserved;
        s.reserveWanted = false;
        s.inFlight = snapshot;
        QFuture<Written> writing = QtConcurrent::run(
            &writer(), [folder = s.folder, snapshot, reserve, write = !current, hook = s.beforeWrite] {
                Written outcome;
                // Room may have come back since the last try: the note takes it first.
                outcome.reserved = reserve && unstored_note::reserve(folder);
                try {
                    if (write) {
                        if (hook) {
                            hook();
                        }
                        unstored_note::write(folder, snapshot);
                    }
                } catch (const std::exception& error) {
                    outcome.error = QString::fromUtf8(error.what());
                }
                return outcome;
            });
        const Written outcome = co_await std::move(writing);
        if (generation != s.generation) {
            co_return;
        }
        s.inFlight.reset();
        s.reserved = s.reserved || outcome.reserved;
        if (reserve && !outcome.reserved && !s.reserveFailureTold) {
            s.reserveFailureTold = true;
            logger::log(QStringLiteral("Cannot take the room of the note of unstored chat messages"),
                        LogLevel::warning);
        }
        if (!outcome.error.isEmpty()) {
            if (!s.failureTold) {
                s.failureTold = true;
                logger::log("Cannot note the channels whose chat messages may be missing: " + outcome.error,
                            LogLevel::error);
            }
            // Nothing waits for a note that cannot be written now.
            releaseWaiters(std::nullopt);
            break;
        }
        if (!current) {
            s.written = snapshot;
            s.writtenVersion = version;
            s.failureTold = false;
        }
        releaseWaiters(version);
    }
    if (generation == s.generation) {
        s.writing = false;
    }
}

void changed() {
    ++state().version;
    startWrite();
}

// The marks follow the messages stored; a channel without pushes for a while is no longer marked.
void advanceMarks() {
    Noted& s = state();
    const qint64 now = monotonicMs();
    bool moved = false;
    for (auto it = s.marks.begin(); it != s.marks.end();) {
        Mark& mark = it->second;
        if (mark.pending.empty() && now - mark.lastPush >= kIdleMarkMs) {
            it = s.marks.erase(it);
            moved = true;
            continue;
        }
        std::int64_t next = mark.newestAcknowledged - 1;
        for (const auto& [id, createdMs] : mark.pending) {
            next = std::min(next, createdMs - 1);
        }
        if (next > mark.since) {
            mark.since = next;
            moved = true;
        }
        ++it;
    }
    if (moved) {
        changed();
    } else if (s.writtenVersion != s.version) {
        startWrite();
    }
    if (s.marks.empty() && s.writtenVersion == s.version && !s.advanceTimer.isNull()) {
        s.advanceTimer->stop();
    }
}

void keepAdvancing() {
    Noted& s = state();
    if (s.advanceTimer.isNull()) {
        // Goes with the application, so nothing is left running after its end.
        s.advanceTimer = new QTimer(QCoreApplication::instance());
        QObject::connect(s.advanceTimer, &QTimer::timeout, [] { advanceMarks(); });
    }
    if (!s.advanceTimer->isActive()) {
        s.advanceTimer->start(s.advanceInterval);
    }
}

// Makes the folder the one this process keeps the note of, read as it is on disk.
void switchTo(const QString& folder) {
    Noted& s = state();
    ++s.generation;
    releaseWaiters(std::nullopt);
    s.folder = folder;
    s.unstored = readThroughWriter(folder);
    s.written = s.unstored;
    s.inFlight.reset();
    s.marks.clear();
    s.notings.clear();
    s.version = 0;
    s.writtenVersion = 0;
    s.writing = false;
    s.reserved = false;
    s.reserveWanted = false;
    s.reserveFailureTold = false;
    s.failureTold = false;
}

// The note of another folder than the session's (a user whose session has ended) is changed
// on the writer, in order with the writes of the session's note.
void changeElsewhere(const QString& folder, std::function<void(Channels&)> change) {
    writer().start([folder, change = std::move(change)] {
        Channels channels = unstored_note::read(folder);
        change(channels);
        try {
            unstored_note::write(folder, channels);
        } catch (const std::exception& error) {
            logger::log(QStringLiteral("Cannot update the note of unstored messages: ") +
                            QString::fromUtf8(error.what()),
                        LogLevel::warning);
        }
    });
}

bool isSessionFolder(const QString& folder) {
    Noted& s = state();
    if (s.folder.isEmpty()) {
        switchTo(folder);
    }
    return s.folder == folder;
}

} // namespace

void note(const QString& folder, const QString& channelId, std::int64_t sinceMs) {
    if (!isSessionFolder(folder)) {
        changeElsewhere(folder, [channelId, sinceMs](Channels& channels) {
            const auto [entry, added] = channels.try_emplace(channelId, sinceMs);
            entry->second = std::min(entry->second, sinceMs);
        });
        return;
    }
    Noted& s = state();
    ++s.notings[channelId];
    const auto [entry, added] = s.unstored.try_emplace(channelId, sinceMs);
    if (added || entry->second > sinceMs) {
        entry->second = sinceMs;
        changed();
    }
}

bool markBeforeAcknowledging(const QString& folder, const QString& channelId, const std::string& messageId,
                             std::int64_t createdMs, std::function<void()> release) {
    if (!isSessionFolder(folder)) {
        return true;
    }
    Noted& s = state();
    ++s.notings[channelId];
    const std::int64_t since = createdMs - 1;
    const auto [entry, added] = s.marks.try_emplace(channelId);
    Mark& mark = entry->second;
    mark.pending[messageId] = createdMs;
    mark.newestAcknowledged = std::max(mark.newestAcknowledged, createdMs);
    mark.lastPush = monotonicMs();
    if (added || mark.since > since) {
        mark.since = since;
        ++s.version;
    }
    keepAdvancing();
    if (covers(s.written, channelId, since) && (!s.inFlight || covers(*s.inFlight, channelId, since))) {
        if (s.writtenVersion != s.version) {
            startWrite();
        }
        return true;
    }
    // Every push that waits meanwhile goes into the next write with this one.
    s.waiters.push_back({s.version, std::move(release)});
    startWrite();
    return false;
}

void settled(const QString& folder, const QString& channelId, const std::string& messageId) {
    Noted& s = state();
    if (s.folder != folder) {
        return;
    }
    if (const auto found = s.marks.find(channelId); found != s.marks.end()) {
        found->second.pending.erase(messageId);
    }
}

void unnote(const QString& folder, const QString& channelId) {
    if (!isSessionFolder(folder)) {
        changeElsewhere(folder, [channelId](Channels& channels) { channels.erase(channelId); });
        return;
    }
    Noted& s = state();
    const bool erased = s.unstored.erase(channelId) + s.marks.erase(channelId) > 0;
    if (erased) {
        changed();
    }
}

std::map<QString, std::int64_t> noted(const QString& folder) {
    if (!isSessionFolder(folder)) {
        return readThroughWriter(folder);
    }
    return wanted(state());
}

quint64 notings(const QString& channelId) {
    const auto& counts = state().notings;
    const auto found = counts.find(channelId);
    return found == counts.end() ? 0 : found->second;
}

QCoro::Task<bool> writeNow(QString folder) {
    Noted& s = state();
    if (!isSessionFolder(folder)) {
        co_return false;
    }
    if (s.writtenVersion == s.version && s.reserved) {
        co_return true;
    }
    s.reserveWanted = true;
    const quint64 version = s.version;
    const quint64 generation = s.generation;
    wemble_client::OneShot<bool> attempted;
    s.waiters.push_back({version, [attempted]() mutable {
                             attempted.complete(true);
                         }});
    startWrite();
    co_await attempted;
    co_return generation == s.generation&& s.writtenVersion >= version;
}

void setBeforeWrite(std::function<void()> hook) { state().beforeWrite = std::move(hook); }

void setAdvanceInterval(std::chrono::milliseconds interval) {
    Noted& s = state();
    s.advanceInterval = interval;
    if (!s.advanceTimer.isNull() && s.advanceTimer->isActive()) {
        s.advanceTimer->start(interval);
    }
}

void startSession(const QString& folder) {
    switchTo(folder);
    state().reserveWanted = true;
    startWrite();
}

} // namespace noted_channels
