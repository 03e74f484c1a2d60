/*
 * Supplies the chat tests with sample messages and groups, and with a fixture that runs the client
 * against a local chat service. SetUp removes leftovers, starts the service, points the client at
 * it and opens the user's database; the test then calls signIn to connect. TearDown closes the
 * stream first and stops the service last. NoteWrites can stall the writes of the unstored note,
 * and the request helpers read what the service recorded.
 */
#include "tests/app/global/wemble/chat_fixture.h"

#include "app/global/store/global_store.h"
#include "app/global/wemble/store/noted_channels.h"
#include "app/global/wemble/store/wemble_store.h"
#include "app/global/wemble/wemble_session.h"
#include "app/persistence/box_database.h"
#include "app/platform_dependent/file_shared_preference.h"
#include "app/utils/configuration.h"
#include "app/utils/path.h"
#include "tests/support/await_task.h"

#include <QDir>
#include <QFile>
#include <condition_variable>
#include <mutex>

namespace chat_test {

Wemble::Message plainMessage(const std::string& channelId, const std::string& id, const std::string& memberId,
                             std::int64_t seconds) {
    Wemble::Message message;
    message.set_id(id);
    message.set_type(Wemble::PLAIN);
    message.set_channelid(channelId);
    message.set_memberid(memberId);
    message.set_nonce("nonce-" + id);
    message.set_content("text " + id);
    message.mutable_createdtime()->set_seconds(seconds);
    return message;
}

Wemble::Channel groupWithFriend(const std::string& id, const QString& userId, std::int64_t createdSeconds) {
    Wemble::Channel channel;
    channel.set_id(id);
    channel.set_type(Wemble::GROUP);
    channel.mutable_createdtime()->set_seconds(createdSeconds);
    for (const std::string& user : {userId.toStdString(), std::string("friend-a")}) {
        auto* member = channel.add_members();
        // The map key and the member's own id are the same text, such as member-friend-a, which is
        // also what a message gives as its sender.
        member->set_key("member-" + user);
        member->mutable_value()->set_id("member-" + user);
        member->mutable_value()->set_userid(user);
        member->mutable_value()->set_channelid(id);
    }
    return channel;
}

// Owned jointly by the guard and the write hook, so a write that is still in the hook when the
// guard ends does not touch freed memory.
struct NoteWrites::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    int begun = 0;
};

NoteWrites::NoteWrites() : shared_(std::make_shared<Shared>()) {
    noted_channels::setBeforeWrite([shared = shared_] {
        std::unique_lock lock(shared->mutex);
        // Counted before the wait, so a test can see from begun() that a write has reached the
        // hook while it is held there.
        ++shared->begun;
        // Waiting releases the mutex, so letGo() and begun() can still take it while a write is
        // held. With holding false the wait returns at once.
        shared->changed.wait(lock, [&] { return !shared->holding; });
    });
}

NoteWrites::~NoteWrites() {
    // Lets a held write go before the hook is removed; otherwise the writer thread would stay
    // blocked with nobody left to wake it.
    letGo();
    noted_channels::setBeforeWrite({});
}

void NoteWrites::hold() {
    const std::lock_guard lock(shared_->mutex);
    shared_->holding = true;
}

void NoteWrites::letGo() {
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->holding = false;
    }
    // Notified after the lock is released, so the woken writer can take the mutex straight away.
    shared_->changed.notify_all();
}

int NoteWrites::begun() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->begun;
}

namespace {

// A missing value is written without quotation marks, so the log tells it apart from a string that
// reads null.
QString quoted(const std::optional<QString>& text) {
    return text ? "\"" + *text + "\"" : QStringLiteral("null");
}

wemble_action::GamePlayerCalls recorderOf(std::shared_ptr<GamePlayerLog> log) {
    // The callbacks hold copies of this lambda and with it a share of the log, so the log stays
    // alive as long as they do.
    const auto add = [log](QString line) {
        log->calls.push_back(line.toStdString());
    };
    wemble_action::GamePlayerCalls calls;
    calls.relationFriendRequestChanged = [add](int mode, auto from, auto to, auto id) {
        // The mode fills the first marker, then the three strings fill the rest in one pass, so a
        // percent sign inside one of them is not taken for a marker of the next.
        add(QStringLiteral("friendRequest %1 %2 %3 %4").arg(mode).arg(quoted(from), quoted(to), quoted(id)));
    };
    calls.textChatMessageCreated = [add](QString channel, QStringList members, auto sender, int type, QString,
                                         QString seconds, QString id, QString nonce) {
        // The unnamed parameter is left out of the line. Channel c, members a and b, sender x,
        // type 0, seconds 5, id m and nonce n give: message c [a,b] "x" 0 5 m n.
        add(QStringLiteral("message %1 [%2] %3 %4 %5 %6 %7")
                .arg(channel, members.join(','), quoted(sender))
                .arg(type)
                .arg(seconds, id, nonce));
    };
    calls.textChatSubZoneMessageCreated = [add](QString zone, QString member, QString, QString, QString nonce,
                                                QString type) {
        add(QStringLiteral("subZone %1 %2 %3 %4").arg(zone, member, nonce, type));
    };
    calls.relationOnFriendChanged = [add](int mode, auto id, int presence, auto channel) {
        add(QStringLiteral("friend %1 %2 %3 %4")
                .arg(mode)
                .arg(quoted(id))
                .arg(presence)
                .arg(quoted(channel)));
    };
    calls.accountSingleSignOn = [add] {
        add(QStringLiteral("singleSignOn"));
    };
    return calls;
}

} // namespace

void await(QCoro::Task<> task, std::chrono::milliseconds limit) {
    await_task::finish(std::move(task), {.total = limit});
}

void ChatTest::SetUp() {
    ASSERT_TRUE(path::initialize());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The id becomes part of a folder name, so the slashes in the name of a parameterised test are
    // replaced, and the length is capped at 100 characters.
    userId = QStringLiteral("u-%1").arg(QString::fromLatin1(info->name()).replace(u'/', u'-').left(100));
    token = "token-" + userId.toStdString();
    // The user is named after the test: a run before this one (a repeat) left its chat cache
    // and its markers in the preferences.
    QDir(path::applicationSupportDirectory() + "/vesprin_" + userId).removeRecursively();
    QFile::remove(FileSharedPreference::defaultFile());
    server = std::make_unique<devserver::chat::ChatServer>();
    server->withModel([&](devserver::chat::ChatModel& model) {
        model.addUser(userId.toStdString(), token);
        // One friend is online and the other offline, so both presence states occur in a test.
        model.addUser("friend-a", "token-a", Wemble::UserStateTypeOnline);
        model.addUser("friend-b", "token-b", Wemble::UserStateTypeOffLine);
        model.addContacts(userId.toStdString(), "friend-a", "direct-a");
        model.addContacts(userId.toStdString(), "friend-b", "direct-b");
    });
    const QByteArray caPem = QByteArray::fromStdString(devserver::tls::caPem());
    // The loader ignores which file it is asked for and returns the certificate of the local
    // service, so that the client can verify its TLS connection.
    configuration::loadPem([caPem](const QString&) { return std::optional<QByteArray>(caPem); });
    Configuration::load(QStringLiteral("integration"), QStringLiteral("eu"), QStringLiteral("localhost"), 1,
                        QStringLiteral("localhost"), server->port());
    wemble_session::setEndpoint(wemble_client::Endpoint{QStringLiteral("127.0.0.1"), server->port(), caPem});
    wemble_session::setFirstPushWaitLimit(std::chrono::seconds(5));
    wemble_session::setKickOutHooks({[this] { ++mainPageResets; },
                                     [this] {
                                         ++kickOutAlerts;
                                     }});
    // A short delay keeps tests that drop the connection from waiting long for the next attempt.
    wemble_client::setReconnectDelay(std::chrono::milliseconds(30));
    wemble_action::setGamePlayerCalls(recorderOf(gamePlayer));
    auto user = std::make_shared<User>();
    user->set_id(userId.toStdString());
    app::globalStore().currentUser.set(user);
    app::globalStore().switchTo(Current::main);
    app::globalStore().accessToken.set(QString::fromStdString(token));
    // Opened after the old folder was removed, so the test starts with an empty message cache.
    await_task::finish(box_database::initializeIndividualDatabase(userId));
}

// GoogleTest runs this even when an assertion stopped SetUp early, so the server may still be null
// here.
void ChatTest::TearDown() {
    // The stream is closed before the store and the database that its messages go into.
    wemble_client::closeStream();
    app::wembleStore().clearWembleStore();
    box_database::closeIndividualDatabase();
    // The closed call ends at the service before the service goes.
    EXPECT_TRUE(test_wait::until([this] { return server == nullptr || server->openCalls() == 0; }));
    server.reset();
}

// Not part of SetUp, so a test can put channels and messages on the service before the client
// connects.
void ChatTest::signIn() { await(wemble_client::initializeWemble(userId, QString::fromStdString(token))); }

std::vector<Wemble::Request> ChatTest::requestsOf(const std::string& kind) const {
    std::vector<Wemble::Request> found;
    for (const auto& recorded : server->requests()) {
        if (recorded.kind == kind) {
            // Copied, so the result stays usable while the service goes on recording.
            found.push_back(recorded.request);
        }
    }
    return found;
}

std::vector<std::string> ChatTest::requestKinds() const {
    std::vector<std::string> kinds;
    for (const auto& recorded : server->requests()) {
        // Acknowledgements go out in answer to pushes and would otherwise mix with the requests a
        // test wants to compare.
        if (recorded.kind != "ack") {
            kinds.push_back(recorded.kind);
        }
    }
    return kinds;
}

// The count is a minimum, because more requests can arrive between two looks at the record; a test
// that needs an exact number has to compare it separately.
bool ChatTest::waitForRequests(const std::string& kind, std::size_t count) const {
    return test_wait::until([&] { return requestsOf(kind).size() >= count; });
}

} // namespace chat_test
