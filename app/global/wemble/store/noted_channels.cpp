#include "app/global/wemble/store/noted_channels.h"

#include "app/global/wemble/store/unstored_note.h"
#include "app/persistence/box_database.h"
#include "app/utils/logger.h"
#include "app/utils/spawn.h"
#include "app/utils/wemble_client/one_shot.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace noted_channels {

namespace {

// How long a channel without pushes stays marked.
constexpr qint64 kIdleMarkMs = 10000;
constexpr std::int64_t kNoPush = std::numeric_limits<std::int64_t>::max();

using Channels = std::map<QString, std::int64_t>;

struct Mark {
    std::int64_t since = 0;
    // The messages acknowledged and not yet settled, with their times.
    std::map<std::string, std::int64_t> pending;
    std::int64_t newestAcknowledged = std::numeric_limits<std::int64_t>::min();
    qint64 lastPush = 0; // on the monotonic clock
    // The lowest time the pushes since the boxes' flush of a move began were marked from: the
    // move goes no further than that.
    std::int64_t pushedSinceFlush = kNoPush;
};

// Where a mark goes once its channel's box is on disk: up to `since`, or away (none).
struct Move {
    QString channelId;
    std::optional<std::int64_t> since;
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
    // The last write failed for want of room.
    bool noRoom = false;
    bool flushFailureTold = false;
    // The boxes of a move of the marks are being flushed.
    bool flushing = false;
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

QThreadPool& oneThreadPool(QThreadPool& pool) {
    pool.setMaxThreadCount(1);
    return pool;
}

// One thread: the note's writes (and the reads of a folder another write may be changing) go in
// order.
QThreadPool& writer() {
    static QThreadPool pool;
    static QThreadPool& oneThread = oneThreadPool(pool);
    return oneThread;
}

// The boxes' flushes go their own way, one after another: a write of the note, which pushes may
// wait for, never waits behind a round of them (one flush per marked box, long on a busy disk).
QThreadPool& flusher() {
    static QThreadPool pool;
    static QThreadPool& oneThread = oneThreadPool(pool);
    return oneThread;
}

// Set when the application quits: flushes not yet begun are left out, so the exit, which waits
// for the flusher's thread, waits for one flush at most. A mark whose flush was left out stays
// where it was.
std::atomic<bool> quitting = false;

void leaveFlushesOutOnQuit() {
    static QPointer<QCoreApplication> hooked;
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || hooked == application) {
        return;
    }
    hooked = application;
    quitting = false;
    QObject::connect(application, &QCoreApplication::aboutToQuit, [] { quitting = true; });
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
    bool noRoom = false;
};

// Whether the write failed because the disk (or the user's quota) had no room for it.
bool lacksRoom(const std::exception& error) {
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    return system != nullptr && (system->code() == std::errc::no_space_on_device ||
                                 system->code() == std::error_code(EDQUOT, std::generic_category()));
}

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
                    outcome.noRoom = lacksRoom(error);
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
        s.noRoom = outcome.noRoom;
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

// What a flush of boxes came to.
struct Flushed {
    // For each channel, whether its messages are on disk now.
    std::vector<bool> boxes;
    // Whether the folder was flushed after them.
    bool folder = false;
    QString failure;
};

// Flushes the message boxes of the channels and then their folder, on the flusher's thread. A box
// that has no file holds nothing to flush. A quit leaves the flushes not yet begun out, and then
// no channel's messages count as on disk.
Flushed flushBoxes(const QString& folder, const std::vector<QString>& channelIds) {
    Flushed outcome;
    const auto flush = [&outcome](const QString& path, bool missingIsFine) {
        if (quitting) {
            return false;
        }
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (missingIsFine && errno == ENOENT) {
                return true;
            }
            outcome.failure = path + ": " + QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        const bool done = ::fdatasync(fd) == 0;
        if (!done) {
            outcome.failure = path + ": " + QString::fromLocal8Bit(std::strerror(errno));
        }
        ::close(fd);
        return done;
    };
    for (const QString& channelId : channelIds) {
        outcome.boxes.push_back(flush(folder + "/" + box_database::messageBoxName(channelId) + ".box", true));
    }
    // A box made since the last move is found after a lost machine only once its name is on disk.
    outcome.folder = flush(folder, false);
    if (!outcome.folder) {
        outcome.boxes.assign(outcome.boxes.size(), false);
    }
    return outcome;
}

QFuture<Flushed> flushOnItsThread(const QString& folder, std::vector<QString> channelIds) {
    leaveFlushesOutOnQuit();
    return QtConcurrent::run(
        &flusher(), [folder, channelIds = std::move(channelIds)] { return flushBoxes(folder, channelIds); });
}

// Logs a failed flush once per run of failures.
void tellFlushFailure(const QString& failure) {
    Noted& s = state();
    if (failure.isEmpty()) {
        s.flushFailureTold = false;
    } else if (!s.flushFailureTold) {
        s.flushFailureTold = true;
        logger::log("Cannot flush the chat messages stored, so their channel stays noted: " + failure,
                    LogLevel::error);
    }
}

// Moves the marks once the boxes that hold the messages they let go of are on disk; a mark whose
// box could not be flushed stays where it was until the next round.
QCoro::Task<> moveMarks(std::vector<Move> moves) {
    Noted& s = state();
    const quint64 generation = s.generation;
    std::vector<QString> channelIds;
    for (const Move& move : moves) {
        channelIds.push_back(move.channelId);
    }
    QFuture<Flushed> flushing = flushOnItsThread(s.folder, std::move(channelIds));
    const Flushed outcome = co_await std::move(flushing);
    const std::vector<bool>& flushed = outcome.boxes;
    if (generation != s.generation) {
        co_return;
    }
    s.flushing = false;
    tellFlushFailure(outcome.failure);
    bool moved = false;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const auto found = s.marks.find(moves[i].channelId);
        if (!flushed[i] || found == s.marks.end()) {
            continue;
        }
        Mark& mark = found->second;
        const std::int64_t pushed = std::exchange(mark.pushedSinceFlush, kNoPush);
        if (!moves[i].since) {
            // A push since then keeps the channel marked.
            if (pushed == kNoPush && mark.pending.empty()) {
                s.marks.erase(found);
                moved = true;
            }
            continue;
        }
        const std::int64_t next = std::min(*moves[i].since, pushed);
        if (next > mark.since) {
            mark.since = next;
            moved = true;
        }
    }
    if (moved) {
        changed();
    }
}

// The marks follow the messages stored; a channel without pushes for a while is no longer marked.
void advanceMarks() {
    Noted& s = state();
    if (s.flushing) {
        return;
    }
    const qint64 now = monotonicMs();
    std::vector<Move> moves;
    for (auto& [channelId, mark] : s.marks) {
        if (mark.pending.empty() && now - mark.lastPush >= kIdleMarkMs) {
            mark.pushedSinceFlush = kNoPush;
            moves.push_back({channelId, std::nullopt});
            continue;
        }
        std::int64_t next = mark.newestAcknowledged - 1;
        for (const auto& [id, createdMs] : mark.pending) {
            next = std::min(next, createdMs - 1);
        }
        if (next > mark.since) {
            mark.pushedSinceFlush = kNoPush;
            moves.push_back({channelId, next});
        }
    }
    if (!moves.empty()) {
        s.flushing = true;
        spawn(moveMarks(std::move(moves)), QStringLiteral("move of the marks of the note"));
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
    s.noRoom = false;
    s.flushFailureTold = false;
    s.flushing = false;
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
    mark.pushedSinceFlush = std::min(mark.pushedSinceFlush, since);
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

QCoro::Task<> unnote(QString folder, QString channelId, std::vector<QString> storedIn) {
    if (!isSessionFolder(folder)) {
        changeElsewhere(folder, [channelId](Channels& channels) { channels.erase(channelId); });
        co_return;
    }
    Noted& s = state();
    const quint64 generation = s.generation;
    const quint64 notedBefore = notings(channelId);
    QFuture<Flushed> flushing = flushOnItsThread(folder, std::move(storedIn));
    const Flushed outcome = co_await std::move(flushing);
    if (generation != s.generation) {
        co_return;
    }
    tellFlushFailure(outcome.failure);
    // What is not flushed stays noted, and so does a channel noted again meanwhile.
    const bool onDisk = outcome.folder && std::all_of(outcome.boxes.begin(), outcome.boxes.end(),
                                                      [](bool flushed) { return flushed; });
    if (!onDisk || notings(channelId) != notedBefore) {
        co_return;
    }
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

QCoro::Task<WriteOutcome> writeNow(QString folder) {
    Noted& s = state();
    if (!isSessionFolder(folder)) {
        co_return WriteOutcome::failed;
    }
    if (s.writtenVersion == s.version && s.reserved) {
        co_return WriteOutcome::current;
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
    if (generation != s.generation) {
        co_return WriteOutcome::failed;
    }
    if (s.writtenVersion >= version) {
        co_return WriteOutcome::current;
    }
    co_return s.noRoom ? WriteOutcome::noRoom : WriteOutcome::failed;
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
