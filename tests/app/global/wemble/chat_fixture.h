#pragma once

#include "app/global/wemble/action/action.h"
#include "devserver/chat/chat_server.h"
#include "tests/support/await_task.h"
#include "tests/support/wait_until.h"
#include "tests/support/wemble_store_reset.h"

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace chat_test {

// Runs the event loop until the task ends; its result, or its exception rethrown. A task that
// has not ended in time throws await_task::TimeLimitExceeded.
template <class T>
T await(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(10));
void await(QCoro::Task<> task, std::chrono::milliseconds limit = std::chrono::seconds(10));

// A plain text message of `memberId` in the channel, created at `seconds`; its text and nonce
// follow from its id.
Wemble::Message plainMessage(const std::string& channelId, const std::string& id, const std::string& memberId,
                             std::int64_t seconds);

// A group of the user and friend-a, made at that time (seconds).
Wemble::Channel groupWithFriend(const std::string& id, const QString& userId, std::int64_t createdSeconds);

// The writes of the note of unstored messages, counted, and held on the note's writer thread
// while the test says so; from its making to its end.
class NoteWrites {
public:
    NoteWrites();
    ~NoteWrites();
    NoteWrites(const NoteWrites&) = delete;
    NoteWrites& operator=(const NoteWrites&) = delete;

    // The next writes wait before they touch the disk until letGo().
    void hold();
    void letGo();
    // The writes begun so far, held ones included.
    int begun() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// What the push handlers told the game player, one line per call.
struct GamePlayerLog {
    std::vector<std::string> calls;
};

// A development chat service per test with the signed-in user (a user id of its own per test,
// with the token "token-<id>", and nothing of it kept from an earlier run) and two contacts, the user's box
// database open, the client pointed at the service, short waits and the game player's calls recorded.
class ChatTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the chat session of the test's user and waits for it.
    void signIn();
    // The requests of one kind the service received so far.
    std::vector<Wemble::Request> requestsOf(const std::string& kind) const;
    // The kinds of every request received so far, acknowledgements left out.
    std::vector<std::string> requestKinds() const;
    // Waits until the service has received at least `count` requests of the kind.
    bool waitForRequests(const std::string& kind, std::size_t count = 1) const;

    QString userId;
    std::string token;
    std::unique_ptr<devserver::chat::ChatServer> server;
    std::shared_ptr<GamePlayerLog> gamePlayer = std::make_shared<GamePlayerLog>();
    int kickOutAlerts = 0;
    int mainPageResets = 0;
};

template <class T>
T await(QCoro::Task<T> task, std::chrono::milliseconds limit) {
    return await_task::result(std::move(task), {.total = limit});
}

} // namespace chat_test
