#pragma once

#include "app/transport/transport.h"
#include "app/utils/spawn.h"

#include <QCoreApplication>
#include <QString>
#include <QtGlobal>
#include <coroutine>
// Status and its codes are gRPC's, from its headers alone: the calls go through the transport
// module, and this code does not link gRPC.
#include <grpcpp/support/status.h>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kestrane {

// A gateway call that ended with a status other than OK; what() is the status's text form.
class CallError : public std::runtime_error {
public:
    explicit CallError(const grpc::Status& status);

    grpc::StatusCode code() const { return status_.error_code(); }
    std::string statusMessage() const { return status_.error_message(); }

private:
    grpc::Status status_;
};

namespace detail {
class CallCore;
}

// The status with which calls end when the application ends, and calls started after it fail.
grpc::Status applicationEndedStatus();

// The calls still running, of one client or of several, so that the application's end also
// reaches the calls that replaced clients still have running. Main thread only.
class CallHub {
public:
    // Ends every running call at once with applicationEndedStatus() (its waiter resumes with that
    // failure) and cancels it towards the service; gRPC's outcome for it is ignored. Calls
    // started later fail the same way without reaching the service.
    void shutDown();
    bool isShutDown() const { return shutDown_; }

    // A call that has just started.
    void add(const std::shared_ptr<detail::CallCore>& core);

private:
    bool shutDown_ = false;
    std::vector<std::weak_ptr<detail::CallCore>> running_;
};

namespace detail {

// What an in-flight call shares between its caller and the transport's completion callback.
// The outcome arrives on a transport thread and is applied on the main thread, where
// everything else about the call happens.
class CallCore {
public:
    // The hand-off must have been made on the main thread.
    CallCore(QString methodPath, MainThreadHandOff<QCoreApplication> mainThread);
    CallCore(const CallCore&) = delete;
    CallCore& operator=(const CallCore&) = delete;

    bool isFinished() const { return finished_; }
    bool isCancelled() const { return cancelled_; }
    const grpc::Status& status() const { return status_; }

    void markStarted();
    // The transport's call, once the request went out.
    void attach(std::shared_ptr<transport::UnaryCall> call);
    // Asks the transport to cancel the call; it then ends with status CANCELLED. A call whose
    // request has not gone out yet never sends it.
    void cancel();
    // Main thread: ends the call now with `status`, without waiting for the transport, whose
    // outcome is then ignored; a sent call is cancelled towards the service, one not sent yet
    // never goes out. Nothing is reported.
    void abandon(const grpc::Status& status);

    // One coroutine at a time may wait; it is resumed when the call ends.
    void setWaiter(std::coroutine_handle<> waiter);
    void clearWaiter(std::coroutine_handle<> waiter);

    // The call's completion, from any thread: reports the latency and resumes the waiter on
    // the main thread, unless the call has ended otherwise by then.
    static void completeFromAnyThread(std::shared_ptr<CallCore> core, grpc::Status status);

private:
    void complete(const grpc::Status& status, qint64 endedUs);

    void finish(const grpc::Status& status);

    std::shared_ptr<transport::UnaryCall> call_;
    bool cancelled_ = false;
    QString methodPath_;
    MainThreadHandOff<QCoreApplication> mainThread_;
    qint64 startedUs_ = 0;
    bool finished_ = false;
    grpc::Status status_;
    std::coroutine_handle<> waiter_;
};

// Waits for a call's end; forgets its coroutine if that goes away first.
class CallAwaiter {
public:
    explicit CallAwaiter(std::shared_ptr<CallCore> core) : core_(std::move(core)) {}
    CallAwaiter(const CallAwaiter&) = delete;
    CallAwaiter& operator=(const CallAwaiter&) = delete;
    ~CallAwaiter();

    bool await_ready() const noexcept { return core_->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiter);
    // Throws CallError when the call failed.
    void throwIfFailed() const;

protected:
    std::shared_ptr<CallCore> core_;

private:
    std::coroutine_handle<> waiter_;
};

} // namespace detail

// One started unary call: awaiting it yields the reply or throws CallError; cancel() ends it
// early. Copies share the same call.
template <class Reply>
class GatewayCall {
public:
    GatewayCall(std::shared_ptr<detail::CallCore> core, std::shared_ptr<Reply> reply)
        : core_(std::move(core)), reply_(std::move(reply)) {}

    void cancel() const { core_->cancel(); }
    const std::shared_ptr<detail::CallCore>& core() const { return core_; }

    auto operator co_await() const {
        class Awaiter : public detail::CallAwaiter {
        public:
            Awaiter(std::shared_ptr<detail::CallCore> core, std::shared_ptr<Reply> reply)
                : CallAwaiter(std::move(core)), reply_(std::move(reply)) {}
            std::shared_ptr<Reply> await_resume() const {
                throwIfFailed();
                return reply_;
            }

        private:
            std::shared_ptr<Reply> reply_;
        };
        return Awaiter(core_, reply_);
    }

private:
    std::shared_ptr<detail::CallCore> core_;
    std::shared_ptr<Reply> reply_;
};

} // namespace kestrane
