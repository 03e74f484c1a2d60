#pragma once

#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The gateway and chat clients' calls travel over gRPC, which lives in a module of its own
// (data/transport.so beside the application module), so that the application starts without
// loading gRPC and the libraries it brings. The clients see only these interfaces: messages go
// in and out as serialised bytes.
namespace transport {

using Metadata = std::vector<std::pair<std::string, std::string>>;

// How a call ended: a gRPC status code (0 is OK) and the status message.
struct Status {
    int code = 0;
    std::string message;
};

inline constexpr int kCancelled = 1;
inline constexpr int kUnavailable = 14;

struct ChannelSettings {
    std::string target;           // "host:port"
    std::string rootCertificates; // PEM text: the only roots trusted
    int maxReceiveBytes = 0;      // 0: gRPC's default
    int idleTimeoutMs = 0;        // 0: gRPC's default
};

// One unary call in flight; cancelling ends it with status CANCELLED.
class UnaryCall {
public:
    virtual ~UnaryCall() = default;
    virtual void cancel() = 0;
};

// What a bidirectional stream reports to its owner, on transport threads, in this order:
// messages and write completions, then readsEnded, and finished last.
class StreamEvents {
public:
    virtual ~StreamEvents() = default;
    virtual void received(std::string message) = 0;
    virtual void writeDone(bool ok) = 0;
    virtual void readsEnded() = 0;
    virtual void finished(Status status) = 0;
};

// A bidirectional stream. The owner's handle stays valid until it calls release(); the stream
// then finishes and frees itself.
class Stream {
public:
    virtual void write(std::string message) = 0; // one at a time: the next after writeDone
    virtual void cancel() = 0;
    virtual void release() = 0;

protected:
    ~Stream() = default;
};

class Channel {
public:
    virtual ~Channel() = default;
    // `done` runs once, on a transport thread, with the status and the reply's bytes.
    virtual std::shared_ptr<UnaryCall> call(const std::string& method, const Metadata& metadata,
                                            std::string request,
                                            std::function<void(Status, std::string)> done) = 0;
    virtual Stream* openStream(const std::string& method, const Metadata& metadata,
                               std::shared_ptr<StreamEvents> events) = 0;
};

class Transport {
public:
    virtual ~Transport() = default;
    // The channel starts connecting at once.
    virtual std::shared_ptr<Channel> makeChannel(const ChannelSettings& settings) = 0;
    // Waits until every call and stream has ended and been let go of and, when no channel is
    // kept either, a short while more until gRPC no longer counts itself in use
    // (grpc_is_initialized()), or the limit has passed; true when all of it is gone.
    virtual bool awaitIdle(std::chrono::milliseconds limit) = 0;
};

// Where the process's transport comes from: run once, on a worker, by startLoading. It returns
// the transport or throws std::runtime_error.
using Source = std::function<Transport*()>;

// The transport of data/transport.so at `modulePath`.
Source moduleSource(const QString& modulePath);

// Sets the source; only the first call counts.
void setSource(Source source);

// Loads the transport from the source on a worker; later calls do nothing. Until then, and
// while it loads, whenLoaded only queues its work.
void startLoading();

// Returns once the loading worker has ended (at once when loading never started), so that a
// process may go on with its main thread alone.
void awaitLoaded();

// The application's end, once it has let go of its channels, calls and streams: no channel is
// made any more (a load under way finishes first, and what waited for it gets none), and this
// waits up to `limit` as awaitIdle does. No connection is then left for the process's exit to
// tear down while gRPC's threads run beside it; those threads may still be ending as the process
// exits. Returns whether it is all gone. Made to run as the application object goes
// (startLoading arranges that).
bool end(std::chrono::milliseconds limit);

// Runs use(transport) once the transport is loaded: at once on the calling thread if it is,
// otherwise on the loading worker. When loading failed, `use` gets null and the reason.
void whenLoaded(std::function<void(Transport*, const std::exception_ptr&)> use);

// A channel that is being made while its users already queue work for it. Every hand-over
// happens on the main thread (none once the application is going); make it there.
class PendingChannel : public std::enable_shared_from_this<PendingChannel> {
public:
    // A channel of the process's transport, made on the loading worker or at once.
    static std::shared_ptr<PendingChannel> make(ChannelSettings settings);
    // One whose channel is handed in by `fulfil` or `fail`.
    static std::shared_ptr<PendingChannel> unfulfilled();

    // Main thread: use(channel) at once when it is ready, otherwise on the main thread once it
    // is; with a null channel and the reason when it could not be made.
    void whenReady(std::function<void(const std::shared_ptr<Channel>&, const QString& failure)> use);

    // Any thread.
    void fulfil(std::shared_ptr<Channel> channel);
    void fail(const QString& reason);

private:
    PendingChannel() = default;
    void settle(std::shared_ptr<Channel> channel, QString failure);
    void runWaiting();

    std::mutex mutex_;
    bool settled_ = false;
    std::shared_ptr<Channel> channel_;
    QString failure_;
    std::vector<std::function<void(const std::shared_ptr<Channel>&, const QString&)>> waiting_;
};

} // namespace transport
