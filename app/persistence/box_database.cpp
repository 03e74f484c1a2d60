#include "app/persistence/box_database.h"

#include "app/persistence/box/box_error.h"
#include "app/persistence/cached_image_box.h"
#include "app/persistence/channel_box.h"
#include "app/persistence/channel_member_box.h"
#include "app/persistence/contact_box.h"
#include "app/persistence/first_sync_note.h"
#include "app/persistence/friend_request_box.h"
#include "app/persistence/last_update_box.h"
#include "app/persistence/message_box.h"
#include "app/persistence/moved_out_note.h"
#include "app/persistence/record_access.h"
#include "app/persistence/user_persistence.h"
#include "app/platform_dependent/loop_turn.h"
#include "app/platform_dependent/serial_jobs.h"
#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "app/utils/spawn.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <optional>
#include <qcorofuture.h>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace box_database {

namespace {

constexpr int kMaxIdLength = 128;

// Message boxes open at once, two descriptors each (data file and lock): a user may have used
// thousands of channels, and the process shares its descriptors with the web engine and the
// program pipes. Beyond this the least recently used box closes; it opens again on demand.
constexpr std::size_t kMaxOpenMessageBoxes = 64;
// Messages moved out of a shared box (moveMessagesOfEarlierName) between two turns of the loop.
constexpr std::size_t kMoveSlice = 500;
// Message boxes being opened at once: each holds its descriptors from the worker that opens it
// until the main thread has taken it in.
constexpr int kMaxMessageBoxOpenings = 8;

// The open per-user database: its folder, its five boxes and the message boxes open now.
struct IndividualDatabase {
    QString folder;
    // A box was missing or set aside when the database opened, now or at an earlier opening
    // whose first sync did not end (the note file in the folder says so).
    bool firstSyncPending = false;
    std::shared_ptr<box::Box> contact;
    std::shared_ptr<box::Box> channel;
    std::shared_ptr<box::Box> channelMemberBox;
    std::shared_ptr<box::Box> friendRequestBox;
    std::shared_ptr<box::Box> lastUpdateBox;
    std::map<QString, std::shared_ptr<box::Box>> messageBoxes;
    // When each open message box was last asked for (a count that grows with every use).
    std::map<QString, std::uint64_t> lastUse;
    std::uint64_t uses = 0;
    // Channels whose boxes may stay open after use: written into, or read as channels in use.
    std::set<QString> keptOpen;
    // Reads under way per channel; the last of them closes a box that is not kept open.
    std::map<QString, int> reads;
    // Channels whose messages no longer lie in the box they shared before (see
    // moveMessagesOfEarlierName), as found since the database opened.
    std::set<QString> moveChecked;
    // Earlier boxes that held no other channel's messages any more, as noted in the folder.
    moved_out_note::Noted movedOut;
    LostMessages lostMessages;
};

std::optional<IndividualDatabase>& individual() {
    static std::optional<IndividualDatabase> database;
    return database;
}

template <typename T>
void registerOnce() {
    if (!store().isAdapterRegistered(T::kTypeId)) {
        store().registerAdapter(record_access::adapterFor<T>());
    }
}

bool isSafeId(const QString& id) {
    return !id.isEmpty() && id.size() <= kMaxIdLength && !id.startsWith(u'.') &&
           std::all_of(id.cbegin(), id.cend(), [](QChar c) {
               return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                      c == u'.' || c == u'-' || c == u'_';
           });
}

void requireSafeId(const QString& id, const char* what) {
    if (!isSafeId(id)) {
        throw std::invalid_argument(std::string(what) + " cannot be used in a file name: \"" +
                                    id.toStdString() + "\"");
    }
}

// What a worker's open hands back: the box, or the error that stopped it.
struct Opened {
    std::shared_ptr<box::Box> box;
    std::exception_ptr error;
};

// Opens in progress by box name, so that a second request awaits the first instead of
// colliding with its lock.
struct PendingOpen {
    QFuture<Opened> future;
    std::uint64_t id = 0;
};

std::map<QString, PendingOpen>& pendingOpens() {
    static std::map<QString, PendingOpen> pending;
    return pending;
}

// Reading and replaying a data file can take long; it runs on a worker, with a snapshot of the
// record types, and the box is handed back to the main thread.
// whenOpened reads a box this call opens on the worker that opened it.
QCoro::Task<std::shared_ptr<box::Box>> openBox(QString name, QString folder,
                                               std::function<void(const box::Box&)> whenOpened = {},
                                               box::Box::DamagedEnd damagedEnd = box::Box::DamagedEnd::cut) {
    if (std::shared_ptr<box::Box> open = store().openBoxIn(name, folder)) {
        co_return open;
    }
    const QString key = box::Box::normalizedName(name);
    auto pending = pendingOpens().find(key);
    if (pending == pendingOpens().end()) {
        QFuture<Opened> future =
            QtConcurrent::run([folder, key, registry = store().registrySnapshot(),
                               whenOpened = std::move(whenOpened), damagedEnd]() -> Opened {
                try {
                    std::shared_ptr<box::Box> box = box::Box::open(folder, key, registry, damagedEnd);
                    if (whenOpened) {
                        whenOpened(*box);
                    }
                    return {std::move(box), nullptr};
                } catch (...) {
                    return {nullptr, std::current_exception()};
                }
            });
        static std::uint64_t lastId = 0;
        pending = pendingOpens().emplace(key, PendingOpen{future, ++lastId}).first;
    }
    const PendingOpen awaited = pending->second;
    const Opened opened = co_await QFuture<Opened>(awaited.future);
    // The first of several waiters retires the entry.
    if (const auto entry = pendingOpens().find(key);
        entry != pendingOpens().end() && entry->second.id == awaited.id) {
        pendingOpens().erase(entry);
    }
    if (opened.error) {
        std::rethrow_exception(opened.error);
    }
    if (!store().openBoxIn(key, folder)) {
        store().adopt(opened.box);
    }
    co_return opened.box;
}

SerialJobs& setAsides() {
    static SerialJobs jobs;
    return jobs;
}

// A box whose file cannot be decoded would fail every start (or sign-in) the same way: its file
// is moved aside (kept for inspection) and the box starts empty; the chat sync fills the user's
// boxes again. Other failures are passed on.
// beforeSetAside, when given, is awaited before the box's file is set aside (and the box
// re-created).
QCoro::Task<std::shared_ptr<box::Box>>
openOrSetAside(QString name, QString folder, std::function<void(const box::Box&)> whenOpened = {},
               std::function<QCoro::Task<>()> beforeSetAside = {},
               box::Box::DamagedEnd damagedEnd = box::Box::DamagedEnd::cut) {
    std::exception_ptr unreadable;
    QString reason;
    try {
        QCoro::Task<std::shared_ptr<box::Box>> opening = openBox(name, folder, whenOpened, damagedEnd);
        co_return co_await opening;
    } catch (const box::BoxUnreadableError& error) {
        unreadable = std::current_exception();
        reason = QString::fromUtf8(error.what());
    }
    std::optional<QCoro::Task<std::shared_ptr<box::Box>>> reopening;
    {
        // One set-aside at a time, each left with its box's reopening under way: another caller
        // that waited for the same opening then waits for that instead of setting aside the
        // new file.
        SerialJobs::Awaiter waiting = setAsides().turn();
        const SerialJobs::Turn turn = co_await waiting;
        const QString key = box::Box::normalizedName(name);
        const bool alreadyAside = pendingOpens().count(key) != 0 || store().openBoxIn(key, folder) != nullptr;
        if (beforeSetAside) {
            QCoro::Task<> preparing = beforeSetAside();
            co_await preparing;
        }
        if (!alreadyAside) {
            const QString file = folder + "/" + key + ".box";
            const QString aside = file + ".unreadable";
            QFile::remove(aside);
            if (!QFile::rename(file, aside)) {
                std::rethrow_exception(unreadable);
            }
            logger::log(
                QStringLiteral("The box \"%1\" cannot be read and starts empty; its file is kept as %2: %3")
                    .arg(name, aside, reason),
                LogLevel::error);
        }
        reopening.emplace(openBox(name, folder, std::move(whenOpened), damagedEnd));
    }
    co_return co_await *reopening;
}

QCoro::Task<> nothingMore() { co_return; }

QCoro::Task<> openSharedBox(QString name, QString folder) {
    QCoro::Task<std::shared_ptr<box::Box>> opening = openOrSetAside(std::move(name), std::move(folder));
    co_await opening;
}

// Whether the shared boxes have been tried, and who waits for that.
struct SharedOpening {
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;
};

SharedOpening& sharedOpening() {
    static SharedOpening opening;
    return opening;
}

QCoro::Task<> openSharedBoxes(QString home) {
    for (const QString& name : {QStringLiteral("user"), CachedImageBox::boxName()}) {
        // A box that fails to open goes to the detached-work error handler; the other still opens.
        co_await spawn_detail::guard(openSharedBox(name, home), QStringLiteral("initSharedDatabase"));
    }
    SharedOpening& opening = sharedOpening();
    opening.done = true;
    for (const std::coroutine_handle<> waiter : std::exchange(opening.waiters, {})) {
        waiter.resume();
    }
}

// Waiters still there when the application object goes away are resumed (and fail): the opening
// cannot end any more, and a waiter kept suspended would keep every task above it for ever.
void endWaitersWithTheApplication() {
    static QPointer<QCoreApplication> hooked;
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || hooked == app) {
        return;
    }
    hooked = app;
    QObject::connect(app, &QObject::destroyed, [] {
        for (const std::coroutine_handle<> waiter : std::exchange(sharedOpening().waiters, {})) {
            waiter.resume();
        }
    });
}

// The cause of a failure to open the per-user database, as the user is told it.
QString causeOf(const box::BoxError& failure) {
    if (dynamic_cast<const box::BoxLockedError*>(&failure) != nullptr) {
        return QStringLiteral("the chat data is in use by another program");
    }
    switch (failure.systemCode()) {
    case ENOSPC:
    case EDQUOT: return QStringLiteral("the disk is full");
    case EMFILE:
    case ENFILE: return QStringLiteral("too many files are open");
    case EACCES:
    case EPERM:
    case EROFS: return QStringLiteral("the data folder cannot be written");
    case 0: return QStringLiteral("the chat data cannot be read");
    default: return QStringLiteral("the chat data cannot be opened");
    }
}

void closeIfOpen(const std::shared_ptr<box::Box>& box) {
    if (box) {
        box->close();
    }
}

box::BoxNotFoundError messageBoxNotOpen(const QString& channelId) {
    return box::BoxNotFoundError(QStringLiteral("Box not found: \"message-%1\" is not open.").arg(channelId));
}

// Whether the per-user database in folder is (still) the open one: the user may sign out or
// change while a box opens.
bool isOpenDatabase(const QString& folder) { return individual() && individual()->folder == folder; }

IndividualDatabase& openDatabaseFor(const QString& channelId) {
    requireSafeId(channelId, "The channel id");
    if (!individual()) {
        throw messageBoxNotOpen(channelId);
    }
    return *individual();
}

// The channel's message box when it is open already, noted as used now.
std::shared_ptr<box::Box> openMessageBox(IndividualDatabase& database, const QString& channelId) {
    const auto found = database.messageBoxes.find(channelId);
    if (found == database.messageBoxes.end() || !found->second->isOpen()) {
        return nullptr;
    }
    database.lastUse[channelId] = ++database.uses;
    return found->second;
}

void forgetMessageBox(IndividualDatabase& database,
                      std::map<QString, std::shared_ptr<box::Box>>::iterator box) {
    box->second->close();
    database.lastUse.erase(box->first);
    database.messageBoxes.erase(box);
}

// Closes the least recently used message boxes beyond the bound. A box with a read under way
// stays; it is closed once the bound is passed again after its read.
void closeLeastRecentlyUsed(IndividualDatabase& database) {
    while (database.messageBoxes.size() > kMaxOpenMessageBoxes) {
        auto oldest = database.messageBoxes.end();
        for (auto entry = database.messageBoxes.begin(); entry != database.messageBoxes.end(); ++entry) {
            if (!database.reads.contains(entry->first) &&
                (oldest == database.messageBoxes.end() ||
                 database.lastUse[entry->first] < database.lastUse[oldest->first])) {
                oldest = entry;
            }
        }
        if (oldest == database.messageBoxes.end()) {
            return;
        }
        forgetMessageBox(database, oldest);
    }
}

SerialJobs& messageBoxOpenings() {
    static SerialJobs openings(kMaxMessageBoxOpenings);
    return openings;
}

// Whether the box has a data file, or a compaction file that opening it would take as one.
bool hasFiles(const QString& folder, const QString& name) {
    const QString data = folder + "/" + box::Box::normalizedName(name) + ".box";
    return QFile::exists(data) || QFile::exists(data + "c");
}

QCoro::Task<std::shared_ptr<box::Box>>
openMessageBoxOf(QString channelId, QString folder, std::function<void(const box::Box&)> whenOpened = {}) {
    // Once the application object is gone (a move ended by a quit), nothing takes a box in.
    if (QCoreApplication::instance() == nullptr) {
        throw messageBoxNotOpen(channelId);
    }
    SerialJobs::Awaiter waiting = messageBoxOpenings().turn();
    const SerialJobs::Turn turn = co_await waiting;
    if (!isOpenDatabase(folder)) {
        throw messageBoxNotOpen(channelId);
    }
    // Nothing of a damaged box is lost on disk before its owner has noted it: a box whose
    // database closed meanwhile is left as it is, found damaged again at its next opening.
    const auto beforeSetAside = [channelId, folder] {
        if (!isOpenDatabase(folder)) {
            throw messageBoxNotOpen(channelId);
        }
        return lost_messages::tell(individual()->lostMessages, channelId, 0);
    };
    QCoro::Task<std::shared_ptr<box::Box>> opening =
        openOrSetAside(messageBoxName(channelId), folder, std::move(whenOpened), beforeSetAside,
                       box::Box::DamagedEnd::keepUntilCut);
    auto box = co_await opening;
    if (!isOpenDatabase(folder)) {
        box->close();
        throw messageBoxNotOpen(channelId);
    }
    if (box->damagedEnd()) {
        QCoro::Task<> settling = lost_messages::settleDamagedEnd(box, channelId, individual()->lostMessages);
        co_await settling;
        if (!isOpenDatabase(folder)) {
            box->close();
            throw messageBoxNotOpen(channelId);
        }
    }
    IndividualDatabase& database = *individual();
    database.messageBoxes[channelId] = box;
    database.lastUse[channelId] = ++database.uses;
    closeLeastRecentlyUsed(database);
    co_return box;
}

// A read of a message box from its start to its end. The last read of a box that nobody keeps
// open closes it: a read (of the game player, say, for any channel it names) leaves no files
// and no descriptors behind.
class ReadUnderWay {
public:
    explicit ReadUnderWay(QString channelId)
        : channelId_(std::move(channelId)), folder_(individual()->folder) {
        ++individual()->reads[channelId_];
    }
    ~ReadUnderWay() {
        if (!isOpenDatabase(folder_)) {
            return;
        }
        IndividualDatabase& database = *individual();
        if (--database.reads[channelId_] > 0) {
            return;
        }
        database.reads.erase(channelId_);
        if (database.keptOpen.contains(channelId_)) {
            closeLeastRecentlyUsed(database);
        } else if (const auto found = database.messageBoxes.find(channelId_);
                   found != database.messageBoxes.end()) {
            forgetMessageBox(database, found);
        }
    }
    ReadUnderWay(const ReadUnderWay&) = delete;
    ReadUnderWay& operator=(const ReadUnderWay&) = delete;

private:
    QString channelId_;
    QString folder_;
};

SerialJobs& messageMoves() {
    static SerialJobs moves;
    return moves;
}

// The messages of an earlier box that belong to channels whose ids differ from its own only in
// case, by channel.
using Strays = std::map<QString, std::vector<std::pair<QString, box::Value>>>;

Strays straysIn(const box::Box& earlier, const QString& lower) {
    Strays strays;
    for (const box::Value& value : earlier.valueCopies()) {
        const auto record = record_access::as<MessageBox>(value, earlier);
        if (record->channelId != lower && record->channelId.toLower() == lower) {
            strays[record->channelId].emplace_back(record->id, value);
        }
    }
    return strays;
}

// Before box names told capitals apart, the box of a channel id with capitals was "message-" and
// the id in lower case, which it shares with every id that differs from it only in case. The
// first time a box of such an id is asked for, the messages of every channel other than the
// earlier box's own still in it are copied to their channels' own boxes and then deleted there;
// a move cut short (a kill) leaves them in the earlier box, so the next one copies them again.
// Once the earlier box holds only its own channel's messages, a note in the folder says so, with
// the identity of its file: the box is not opened for this again while its file stays as noted.
// One move at a time. A move that fails is logged and leaves the messages where they were.
QCoro::Task<> moveMessagesOfEarlierName(QString channelId, QString folder) {
    const QString lower = channelId.toLower();
    if (lower == channelId || !isOpenDatabase(folder) || individual()->moveChecked.contains(channelId)) {
        co_return;
    }
    SerialJobs::Awaiter waiting = messageMoves().turn();
    const SerialJobs::Turn turn = co_await waiting;
    if (!isOpenDatabase(folder) || individual()->moveChecked.contains(channelId)) {
        co_return;
    }
    const QString earlierName = messageBoxName(lower);
    try {
        if (!moved_out_note::holds(folder, individual()->movedOut, earlierName) &&
            hasFiles(folder, earlierName)) {
            // Every box of the move stays open for it, however many other boxes open meanwhile.
            const ReadUnderWay readingEarlier(lower);
            // Read on the worker that opens the box, unless it is open already.
            auto strays = std::make_shared<std::optional<Strays>>();
            QCoro::Task<std::shared_ptr<box::Box>> openingEarlier =
                openMessageBoxOf(lower, folder, [strays, lower](const box::Box& opened) {
                    *strays = straysIn(opened, lower);
                });
            const std::shared_ptr<box::Box> earlier = co_await openingEarlier;
            if (!*strays) {
                *strays = straysIn(*earlier, lower);
            }
            QStringList written;
            for (const auto& [strayChannel, moving] : **strays) {
                if (!isOpenDatabase(folder)) {
                    co_return;
                }
                const ReadUnderWay readingOwn(strayChannel);
                QCoro::Task<std::shared_ptr<box::Box>> openingOwn = openMessageBoxOf(strayChannel, folder);
                const std::shared_ptr<box::Box> own = co_await openingOwn;
                // In slices, the event loop running between them: a quit or a sign-out does not
                // wait for a large move, which the next start finishes as after a kill.
                for (std::size_t from = 0; from < moving.size(); from += kMoveSlice) {
                    if (from > 0) {
                        LoopTurn pause;
                        const bool running = co_await pause;
                        if (!running || !isOpenDatabase(folder) || !own->isOpen() || !earlier->isOpen()) {
                            co_return;
                        }
                    }
                    std::vector<box::BoxKey> moved;
                    for (std::size_t i = from; i < std::min(from + kMoveSlice, moving.size()); ++i) {
                        own->putCopy(moving[i].first, moving[i].second);
                        moved.emplace_back(moving[i].first);
                    }
                    earlier->deleteAll(moved);
                }
                written << messageBoxName(strayChannel);
                logger::log(
                    QStringLiteral("Moved %1 messages of the channel %2 from the box %3 to %4")
                        .arg(moving.size())
                        .arg(logger::outside(strayChannel), earlierName, messageBoxName(strayChannel)));
                if (isOpenDatabase(folder)) {
                    individual()->moveChecked.insert(strayChannel);
                }
            }
            if (isOpenDatabase(folder)) {
                moved_out_note::add(folder, individual()->movedOut, earlierName, written << earlierName);
            }
        }
        if (isOpenDatabase(folder)) {
            individual()->moveChecked.insert(channelId);
        }
    } catch (const std::exception& error) {
        logger::log(QStringLiteral("Cannot move the messages of the channel %1 from the box %2: %3")
                        .arg(logger::outside(channelId), earlierName, QString::fromUtf8(error.what())),
                    LogLevel::warning);
    }
}

} // namespace

box::BoxStore& store() {
    static box::BoxStore instance;
    return instance;
}

QCoro::Task<> initSharedDatabase() {
    const QString home = path::applicationSupportDirectory();
    registerOnce<UserPersistence>();
    registerOnce<CachedImageBox>();
    // Started, not awaited; waiters from now on wait for this opening.
    sharedOpening().done = false;
    spawn(openSharedBoxes(home), QStringLiteral("initSharedDatabase"));
    co_return;
}

QCoro::Task<> sharedDatabaseOpened() {
    struct Awaiter {
        bool await_ready() const noexcept { return sharedOpening().done; }
        void await_suspend(std::coroutine_handle<> waiter) {
            endWaitersWithTheApplication();
            sharedOpening().waiters.push_back(waiter);
        }
        void await_resume() const {
            if (!sharedOpening().done) {
                throw box::BoxError(
                    QStringLiteral("The application ended before the shared database opened"));
            }
        }
    };
    co_await Awaiter{};
}

OpenError::OpenError(const QString& cause, const QString& failure)
    : box::BoxError(cause + ": " + failure), cause_(cause) {}

QString individualFolder(const QString& userId) {
    return path::applicationSupportDirectory() + "/vesprin_" + userId;
}

QCoro::Task<> initializeIndividualDatabase(QString userId, LostMessages lostMessages) {
    requireSafeId(userId, "The user id");
    const QString folder = individualFolder(userId);
    if (individual() && individual()->folder != folder) {
        closeIndividualDatabase();
    }
    const bool existed = QFileInfo::exists(folder);
    try {
        path::ensurePrivateDirectory(folder);
    } catch (const std::exception& error) {
        throw OpenError(existed ? QStringLiteral("the user's data folder is not the user's own")
                                : QStringLiteral("the data folder cannot be written"),
                        QString::fromUtf8(error.what()));
    }
    registerOnce<ContactBox>();
    registerOnce<ChannelBox>();
    registerOnce<FriendRequestBox>();
    registerOnce<ChannelMemberBox>();
    registerOnce<MessageBox>();
    registerOnce<LastUpdateBox>();
    // All five open at once; every one is awaited before a failure is passed on.
    const std::array<QString, 5> names{ContactBox::boxName(), ChannelBox::boxName(),
                                       ChannelMemberBox::boxName(), FriendRequestBox::boxName(),
                                       LastUpdateBox::boxName()};
    bool pending = first_sync_note::exists(folder);
    if (!pending && std::any_of(names.begin(), names.end(),
                                [&folder](const QString& name) { return !hasFiles(folder, name); })) {
        first_sync_note::write(folder);
        pending = true;
    }
    std::vector<QCoro::Task<std::shared_ptr<box::Box>>> opening;
    for (const QString& name : names) {
        opening.push_back(openOrSetAside(name, folder, {}, [&folder, &pending] {
            first_sync_note::write(folder);
            pending = true;
            return nothingMore();
        }));
    }
    std::vector<std::shared_ptr<box::Box>> boxes;
    std::exception_ptr failure;
    for (auto& task : opening) {
        try {
            boxes.push_back(co_await task);
        } catch (...) {
            failure = failure ? failure : std::current_exception();
            boxes.push_back(nullptr);
        }
    }
    if (failure) {
        for (const auto& opened : boxes) {
            closeIfOpen(opened);
        }
        try {
            std::rethrow_exception(failure);
        } catch (const box::BoxError& error) {
            throw OpenError(causeOf(error), QString::fromUtf8(error.what()));
        }
    }
    IndividualDatabase& database = individual() ? *individual() : individual().emplace();
    database.folder = folder;
    database.firstSyncPending = pending;
    database.movedOut = moved_out_note::read(folder);
    database.lostMessages = std::move(lostMessages);
    database.contact = boxes[0];
    database.channel = boxes[1];
    database.channelMemberBox = boxes[2];
    database.friendRequestBox = boxes[3];
    database.lastUpdateBox = boxes[4];
}

QString messageBoxName(const QString& channelId) {
    QString places;
    bool capitals = false;
    for (qsizetype start = 0; start < channelId.size(); start += 4) {
        int digit = 0;
        for (qsizetype i = start; i < std::min(start + 4, channelId.size()); ++i) {
            if (channelId[i].isUpper()) {
                digit |= 1 << (i - start);
                capitals = true;
            }
        }
        places += QString::number(digit, 16);
    }
    return capitals ? "message_" + channelId.toLower() + "." + places : "message-" + channelId;
}

QCoro::Task<std::shared_ptr<box::Box>> getMessageBox(QString channelId) {
    IndividualDatabase& database = openDatabaseFor(channelId);
    database.keptOpen.insert(channelId);
    if (std::shared_ptr<box::Box> open = openMessageBox(database, channelId)) {
        co_return open;
    }
    const QString folder = database.folder;
    QCoro::Task<> moving = moveMessagesOfEarlierName(channelId, folder);
    co_await moving;
    QCoro::Task<std::shared_ptr<box::Box>> opening = openMessageBoxOf(channelId, folder);
    auto box = co_await opening;
    co_return box;
}

QCoro::Task<bool> readMessageBox(QString channelId, std::function<void(const box::Box&)> read,
                                 bool keepOpen) {
    IndividualDatabase& database = openDatabaseFor(channelId);
    if (keepOpen) {
        database.keptOpen.insert(channelId);
    }
    if (std::shared_ptr<box::Box> open = openMessageBox(database, channelId)) {
        read(*open);
        co_return true;
    }
    const QString folder = database.folder;
    QCoro::Task<> moving = moveMessagesOfEarlierName(channelId, folder);
    co_await moving;
    if (!isOpenDatabase(folder)) {
        throw messageBoxNotOpen(channelId);
    }
    if (!hasFiles(folder, messageBoxName(channelId))) {
        co_return false;
    }
    // Read by the worker that opens the box, unless another call is opening it already.
    auto readOnWorker = std::make_shared<bool>(false);
    std::function<void(const box::Box&)> readOpened = [read, readOnWorker](const box::Box& opened) {
        read(opened);
        *readOnWorker = true;
    };
    const ReadUnderWay underWay(channelId);
    QCoro::Task<std::shared_ptr<box::Box>> opening =
        openMessageBoxOf(channelId, folder, std::move(readOpened));
    const auto box = co_await opening;
    if (!*readOnWorker) {
        read(*box);
    }
    co_return true;
}

bool needsFirstSync() { return !individual() || individual()->firstSyncPending; }

void firstSyncDone() {
    if (!individual() || !individual()->firstSyncPending) {
        return;
    }
    individual()->firstSyncPending = false;
    first_sync_note::remove(individual()->folder);
}

void closeIndividualDatabase() {
    if (!individual()) {
        return;
    }
    IndividualDatabase& database = *individual();
    for (const auto& box : {database.contact, database.channel, database.channelMemberBox,
                            database.friendRequestBox, database.lastUpdateBox}) {
        closeIfOpen(box);
    }
    for (const auto& [channelId, box] : database.messageBoxes) {
        closeIfOpen(box);
    }
    individual().reset();
#ifdef __GLIBC__
    // A user's boxes can free a lot at once, much of it in the arenas of the threads that opened
    // them, which the next user's boxes do not reuse: give it back to the system.
    malloc_trim(0);
#endif
}

} // namespace box_database
