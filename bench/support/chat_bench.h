// What the chat benchmarks share: a home folder of their own, the session pointed at the
// development chat service, and waiting on the event loop.
#pragma once

#include <QCoroTask>
#include <QTemporaryDir>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace devserver::chat {
class ChatServer;
}

namespace chat_bench {

// A temporary home folder, with the data and configuration folders below it; made before the
// application object so that it takes these paths.
class TemporaryHome {
public:
    TemporaryHome();

private:
    QTemporaryDir folder_;
};

// Points the chat session at the server on loopback.
void connectTo(const devserver::chat::ChatServer& server);

// The user (with the token) and "sender" (token "sender-token") in `channels` groups of the two,
// named "channel-<n>" from 0 on.
void seedGroups(devserver::chat::ChatServer& server, const std::string& user, const std::string& token,
                int channels);
std::string groupId(int index);

// Signs the user in to the chat session with the token (the server must know both) and runs the
// event loop until the first sync and the start-up chain have ended.
void signIn(const devserver::chat::ChatServer& server, const std::string& user, const std::string& token);

// How many pushes the user has acknowledged so far.
std::size_t acknowledgements(const devserver::chat::ChatServer& server, const std::string& user);

// Runs the event loop until the condition holds. Each wait is bounded, so that a condition another
// thread makes true is seen without an event to wake the loop.
void runUntil(const std::function<bool()>& condition);

// Runs the event loop until the task has finished; rethrows what it threw.
template <typename T>
void runTask(QCoro::Task<T> task) {
    bool done = false;
    std::exception_ptr error;
    [](QCoro::Task<T> inner, bool& finished, std::exception_ptr& failure) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
    }(std::move(task), done, error);
    runUntil([&] { return done; });
    if (error) {
        std::rethrow_exception(error);
    }
}

} // namespace chat_bench
