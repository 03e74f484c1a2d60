// What the chat benchmarks share: a home folder of their own, the session pointed at the
// development chat service, and waiting on the event loop.
#pragma once

#include <QCoroTask>
#include <QTemporaryDir>
#include <exception>
#include <functional>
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
