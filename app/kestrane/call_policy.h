#pragma once

#include "app/kestrane/gateway_call.h"

#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

class QTimer;

namespace kestrane {

// Error texts of a Wrapper that stand for no service code; callers test them through the
// Wrapper's predicates.
inline constexpr const char* kNetworkError = "__network__error__";
inline constexpr const char* kTimeoutError = "__timeout__";

inline constexpr std::chrono::milliseconds kDefaultCallTimeout{10'000};

// Codes the service puts in the status message of a request it refuses.
enum class ServiceCode {
    unknownAccount = 1000,     // sign-in: no such account
    wrongPassword = 1023,      // sign-in: the password does not match the account
    changedTooRecently = 1032, // user name change: the name was changed too recently
};

// The outcome of one call under the call policy: the reply, or the error text.
template <class Reply>
struct Wrapper {
    std::shared_ptr<Reply> value; // set on success
    std::optional<QString> error; // set on failure

    // No reply arrived within the call's time limit.
    bool timedOut() const { return error && *error == QLatin1String(kTimeoutError); }
    // The service could not be reached, or the connection was lost.
    bool offline() const { return error && *error == QLatin1String(kNetworkError); }
    // The service refused the request with exactly this code.
    bool refusedWith(ServiceCode code) const {
        return error && *error == QString::number(static_cast<int>(code));
    }
};

// Raised by withTimeout when the reply did not arrive in time.
class TimeoutError : public std::runtime_error {
public:
    TimeoutError() : std::runtime_error("the gateway call timed out") {}
};

// The time-out the calling convention applies: 10 seconds unless a test shortens it.
std::chrono::milliseconds callTimeout();
void setCallTimeout(std::chrono::milliseconds timeout);

// The Wrapper error for a failed status: UNKNOWN and UNAVAILABLE (no connection, lost
// connection, TLS failure) give kNetworkError; other statuses their message, or the code's
// name when the message is empty.
QString errorTextFor(const CallError& error);

namespace detail {

// Waits for a call's end, but no longer than the limit: resumes with true when the call
// ended in time and with false when the limit passed first.
class TimedCallAwaiter {
public:
    TimedCallAwaiter(std::shared_ptr<CallCore> core, std::chrono::milliseconds limit);
    // Moved only before it suspends (the coroutine machinery may move it into place).
    TimedCallAwaiter(TimedCallAwaiter&& other) noexcept;
    TimedCallAwaiter& operator=(TimedCallAwaiter&&) = delete;
    ~TimedCallAwaiter();

    bool await_ready() const noexcept { return core_->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiter);
    bool await_resume() const noexcept { return !timedOut_; }

private:
    void stopTimer();

    std::shared_ptr<CallCore> core_;
    std::chrono::milliseconds limit_;
    std::coroutine_handle<> waiter_;
    QTimer* timer_ = nullptr;
    bool timedOut_ = false;
};

} // namespace detail

// The reply of a call, or TimeoutError once the limit passes, in which case the call is
// cancelled. The limit is kept on this side only: no deadline travels to the service.
template <class Reply>
QCoro::Task<std::shared_ptr<Reply>> withTimeout(GatewayCall<Reply> call, std::chrono::milliseconds limit) {
    const bool inTime = co_await detail::TimedCallAwaiter(call.core(), limit);
    if (!inTime) {
        call.cancel();
        throw TimeoutError();
    }
    co_return co_await call;
}

// Folds CallError and TimeoutError into a Wrapper; any other exception passes through.
template <class Reply>
QCoro::Task<Wrapper<Reply>> withError(QCoro::Task<std::shared_ptr<Reply>> reply) {
    try {
        std::shared_ptr<Reply> value = co_await std::move(reply);
        co_return Wrapper<Reply>{std::move(value), std::nullopt};
    } catch (const CallError& error) {
        co_return Wrapper<Reply>{nullptr, errorTextFor(error)};
    } catch (const TimeoutError&) {
        co_return Wrapper<Reply>{nullptr, QString::fromLatin1(kTimeoutError)};
    }
}

// The calling convention of every gateway call site: callTimeout(), then withError.
template <class Reply>
QCoro::Task<Wrapper<Reply>> withCallPolicy(GatewayCall<Reply> call) {
    return withError(withTimeout(std::move(call), callTimeout()));
}

} // namespace kestrane
