#include "app/persistence/box_database.h"

#include "app/persistence/cached_image_box.h"
#include "app/persistence/channel_box.h"
#include "app/persistence/channel_member_box.h"
#include "app/persistence/contact_box.h"
#include "app/persistence/friend_request_box.h"
#include "app/persistence/last_update_box.h"
#include "app/persistence/message_box.h"
#include "app/persistence/record_access.h"
#include "app/persistence/user_persistence.h"
#include "app/utils/path.h"
#include "app/utils/spawn.h"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace box_database {

namespace {

constexpr int kMaxIdLength = 128;

// The open per-user database: its folder, its five boxes and the message boxes opened so far.
struct IndividualDatabase {
    QString folder;
    std::shared_ptr<box::Box> contact;
    std::shared_ptr<box::Box> channel;
    std::shared_ptr<box::Box> channelMemberBox;
    std::shared_ptr<box::Box> friendRequestBox;
    std::shared_ptr<box::Box> lastUpdateBox;
    std::map<QString, std::shared_ptr<box::Box>> messageBoxes;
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

QCoro::Task<> openSharedBox(QString name, QString folder) {
    store().openBox(name, folder);
    co_return;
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

void closeIfOpen(const std::shared_ptr<box::Box>& box) {
    if (box) {
        box->close();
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
    // Started, not awaited.
    spawn(openSharedBoxes(home), QStringLiteral("initSharedDatabase"));
    co_return;
}

QCoro::Task<> sharedDatabaseOpened() {
    struct Awaiter {
        bool await_ready() const noexcept { return sharedOpening().done; }
        void await_suspend(std::coroutine_handle<> waiter) { sharedOpening().waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };
    co_await Awaiter{};
}

QCoro::Task<> initializeIndividualDatabase(QString userId) {
    requireSafeId(userId, "The user id");
    const QString folder = path::applicationSupportDirectory() + "/vesprin_" + userId;
    if (individual() && individual()->folder != folder) {
        closeIndividualDatabase();
    }
    path::ensurePrivateDirectory(folder);
    registerOnce<ContactBox>();
    registerOnce<ChannelBox>();
    registerOnce<FriendRequestBox>();
    registerOnce<ChannelMemberBox>();
    registerOnce<MessageBox>();
    registerOnce<LastUpdateBox>();
    IndividualDatabase& database = individual() ? *individual() : individual().emplace();
    database.folder = folder;
    database.contact = store().openBox(ContactBox::boxName(), folder);
    database.channel = store().openBox(ChannelBox::boxName(), folder);
    database.channelMemberBox = store().openBox(ChannelMemberBox::boxName(), folder);
    database.friendRequestBox = store().openBox(FriendRequestBox::boxName(), folder);
    database.lastUpdateBox = store().openBox(LastUpdateBox::boxName(), folder);
    co_return;
}

QCoro::Task<std::shared_ptr<box::Box>> getMessageBox(QString channelId) {
    requireSafeId(channelId, "The channel id");
    if (!individual()) {
        throw box::BoxNotFoundError(
            QStringLiteral("Box not found: \"message-%1\" is not open.").arg(channelId));
    }
    IndividualDatabase& database = *individual();
    const auto found = database.messageBoxes.find(channelId);
    if (found != database.messageBoxes.end() && found->second->isOpen()) {
        // A copy, so that QCoro moves from the local and not from the map's entry.
        std::shared_ptr<box::Box> open = found->second;
        co_return open;
    }
    auto box = store().openBox("message-" + channelId, database.folder);
    database.messageBoxes[channelId] = box;
    co_return box;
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
}

} // namespace box_database
