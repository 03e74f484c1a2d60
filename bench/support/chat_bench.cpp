/*
 * Sets up a chat client inside the benchmark's own process against a development chat server and
 * waits on what that server has seen. A benchmark seeds the server with seedGroups and then calls
 * signIn, which points the client at it and starts it for the same user and token. Waiting is done
 * by running the Qt event loop on the calling thread, so an application object has to exist.
 */
#include "bench/support/chat_bench.h"

#include "app/global/store/global_store.h"
#include "app/global/wemble/wemble_session.h"
#include "app/persistence/box_database.h"
#include "devserver/chat/chat_server.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>

namespace chat_bench {

// Changes the environment of the whole process, so it has to come before any code that works out
// its folders from these variables.
TemporaryHome::TemporaryHome() {
    qputenv("HOME", folder_.path().toUtf8());
    qputenv("XDG_DATA_HOME", (folder_.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (folder_.path() + "/config").toUtf8());
}

void connectTo(const devserver::chat::ChatServer& server) {
    wemble_session::setEndpoint(wemble_client::Endpoint{QStringLiteral("127.0.0.1"), server.port(),
                                                        QByteArray::fromStdString(devserver::tls::caPem())});
    wemble_session::setFirstPushWaitLimit(std::chrono::minutes(1));
}

// Seeding and benchmarks share this, so a channel can be named by its index alone.
std::string groupId(int index) { return "channel-" + std::to_string(index); }

void seedGroups(devserver::chat::ChatServer& server, const std::string& user, const std::string& token,
                int channels) {
    server.withModel([&](devserver::chat::ChatModel& model) {
        model.addUser(user, token);
        model.addUser("sender", "sender-token");
        for (int i = 0; i < channels; ++i) {
            Wemble::Channel channel;
            channel.set_id(groupId(i));
            channel.set_type(Wemble::GROUP);
            // The key and the id of a member are the same text and differ between channels: user
            // "a" in channel 2 is "a-2", beside "sender-2".
            for (const std::string& member : {user, std::string("sender")}) {
                auto* entry = channel.add_members();
                entry->set_key(member + "-" + std::to_string(i));
                entry->mutable_value()->set_id(member + "-" + std::to_string(i));
                entry->mutable_value()->set_userid(member);
                entry->mutable_value()->set_channelid(groupId(i));
            }
            model.addChannel(channel);
        }
    });
}

// The order matters: the endpoint, the current user and the user's database are in place before
// the client starts.
void signIn(const devserver::chat::ChatServer& server, const std::string& user, const std::string& token) {
    connectTo(server);
    auto signedIn = std::make_shared<User>();
    signedIn->set_id(user);
    app::globalStore().currentUser.set(signedIn);
    const QString userId = QString::fromStdString(user);
    runTask(box_database::initializeIndividualDatabase(userId));
    runTask(wemble_client::initializeWemble(userId, QString::fromStdString(token)));
    // The first sync and the start-up chain end with the blocked list.
    runUntil([&] {
        const auto requests = server.requests();
        return std::any_of(requests.begin(), requests.end(),
                           [](const auto& r) { return r.kind == "getBlocked"; });
    });
}

std::size_t acknowledgements(const devserver::chat::ChatServer& server, const std::string& user) {
    const auto requests = server.requests();
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&](const auto& r) {
        return r.userId == user && r.kind == "ack";
    }));
}

// The condition is tested first, so one that already holds handles no events. There is no time
// limit: one that never holds keeps the caller here.
void runUntil(const std::function<bool()>& condition) {
    while (!condition()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}

} // namespace chat_bench
