#include "app/transport/grpc_transport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <grpc/grpc.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/channel_arguments.h>
#include <grpcpp/support/client_callback.h>
#include <mutex>
#include <thread>

namespace transport {

namespace {

grpc::ByteBuffer toBuffer(const std::string& bytes) {
    grpc::Slice slice(bytes);
    return grpc::ByteBuffer(&slice, 1);
}

std::string fromBuffer(const grpc::ByteBuffer& buffer) {
    std::vector<grpc::Slice> slices;
    std::string bytes;
    if (buffer.Dump(&slices).ok()) {
        bytes.reserve(buffer.Length());
        for (const grpc::Slice& slice : slices) {
            bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
        }
    }
    return bytes;
}

// gRPC runs the callbacks of every channel (and in-process server) on threads it ends with the
// last of them. Letting go of that last channel on one of those threads ends its own queue under
// it, and the process aborts. What a finished call or stream held, which may include a channel
// (a call's context keeps its channel), is therefore let go on a thread of its own.
class Disposal {
public:
    static Disposal& instance() {
        // Never destroyed: calls may still end while the process exits.
        static Disposal* const disposal = new Disposal;
        return *disposal;
    }

    static void later(std::function<void()> held) { instance().push(std::move(held)); }

    // Whether everything handed over has been let go of.
    bool idle() {
        const std::lock_guard lock(mutex_);
        return held_.empty() && !releasing_;
    }

private:
    Disposal() {
        std::thread([this] { run(); }).detach();
    }

    void push(std::function<void()> held) {
        const std::lock_guard lock(mutex_);
        held_.push_back(std::move(held));
        wake_.notify_one();
    }

    [[noreturn]] void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !held_.empty(); });
            std::vector<std::function<void()>> batch = std::exchange(held_, {});
            releasing_ = true;
            lock.unlock();
            batch.clear();
            lock.lock();
            releasing_ = false;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::function<void()>> held_;
    bool releasing_ = false;
};

// The longest gRPC's own clean-up is waited for once the transport has let go of everything.
constexpr std::chrono::milliseconds kCleanUpLimit{300};

// Channels, and calls and streams from their start until they are let go of (by the disposal).
std::atomic<int> channelsKept{0};
std::atomic<int> callsUnderWay{0};

// Counts one channel, call or stream for as long as it exists.
class Counted {
public:
    explicit Counted(std::atomic<int>& count) : count_(count) { ++count_; }
    ~Counted() { --count_; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

private:
    std::atomic<int>& count_;
};

Status statusOf(const grpc::Status& status) {
    return {static_cast<int>(status.error_code()), status.error_message()};
}

void addMetadata(grpc::ClientContext& context, const Metadata& metadata) {
    for (const auto& [key, value] : metadata) {
        context.AddMetadata(key, value);
    }
}

class GrpcUnaryCall final : public UnaryCall {
public:
    GrpcUnaryCall(std::string method, std::string request)
        : method_(std::move(method)), request_(toBuffer(request)) {}

    void cancel() override { context_.TryCancel(); }

    Counted underWay_{callsUnderWay};
    grpc::ClientContext context_;
    std::string method_;
    grpc::ByteBuffer request_;
    grpc::ByteBuffer reply_;
};

// Lives from the start of the stream until gRPC's last callback (OnDone). The hold taken at the
// start keeps OnDone away until the owner releases its handle, so every write from the owner
// reaches a live call.
class GrpcStream final : public grpc::ClientBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer>, public Stream {
public:
    GrpcStream(grpc::GenericStub& stub, const std::string& method, const Metadata& metadata,
               std::shared_ptr<StreamEvents> events)
        : events_(std::move(events)) {
        addMetadata(context_, metadata);
        stub.PrepareBidiStreamingCall(&context_, method, grpc::StubOptions(), this);
        StartRead(&incoming_);
        AddHold();
        StartCall();
    }

    void write(std::string message) override {
        outgoing_ = toBuffer(message);
        StartWrite(&outgoing_);
    }
    void cancel() override { context_.TryCancel(); }
    void release() override { RemoveHold(); }

    void OnReadDone(bool ok) override {
        if (!ok) {
            events_->readsEnded();
            return;
        }
        events_->received(fromBuffer(incoming_));
        StartRead(&incoming_);
    }

    void OnWriteDone(bool ok) override { events_->writeDone(ok); }

    // gRPC touches the stream no more after this, and its context may keep the channel.
    void OnDone(const grpc::Status& status) override {
        events_->finished(statusOf(status));
        Disposal::later([self = std::shared_ptr<GrpcStream>(this)] {});
    }

private:
    Counted underWay_{callsUnderWay};
    grpc::ClientContext context_;
    std::shared_ptr<StreamEvents> events_;
    grpc::ByteBuffer incoming_;
    grpc::ByteBuffer outgoing_;
};

class GrpcChannel final : public Channel {
public:
    explicit GrpcChannel(std::shared_ptr<grpc::Channel> channel)
        : channel_(channel), stub_(std::move(channel)) {}

    std::shared_ptr<UnaryCall> call(const std::string& method, const Metadata& metadata, std::string request,
                                    std::function<void(Status, std::string)> done) override {
        auto call = std::make_shared<GrpcUnaryCall>(method, std::move(request));
        addMetadata(call->context_, metadata);
        stub_.UnaryCall(&call->context_, call->method_, grpc::StubOptions(), &call->request_, &call->reply_,
                        [call, done = std::move(done)](const grpc::Status& status) mutable {
                            done(statusOf(status), status.ok() ? fromBuffer(call->reply_) : std::string());
                            Disposal::later([call = std::move(call), done = std::move(done)] {});
                        });
        return call;
    }

    Stream* openStream(const std::string& method, const Metadata& metadata,
                       std::shared_ptr<StreamEvents> events) override {
        return new GrpcStream(stub_, method, metadata, std::move(events));
    }

private:
    Counted kept_{channelsKept};
    std::shared_ptr<grpc::Channel> channel_;
    grpc::GenericStub stub_;
};

class GrpcTransport final : public Transport {
public:
    std::shared_ptr<Channel> makeChannel(const ChannelSettings& settings) override {
        grpc::SslCredentialsOptions options;
        options.pem_root_certs = settings.rootCertificates;
        grpc::ChannelArguments arguments;
        if (settings.maxReceiveBytes > 0) {
            arguments.SetMaxReceiveMessageSize(settings.maxReceiveBytes);
        }
        if (settings.idleTimeoutMs > 0) {
            arguments.SetInt(GRPC_ARG_CLIENT_IDLE_TIMEOUT_MS, settings.idleTimeoutMs);
        }
        std::shared_ptr<grpc::Channel> channel =
            grpc::CreateCustomChannel(settings.target, grpc::SslCredentials(options), arguments);
        channel->GetState(true);
        return std::make_shared<GrpcChannel>(std::move(channel));
    }

    bool awaitIdle(std::chrono::milliseconds limit) override {
        using Clock = std::chrono::steady_clock;
        const auto waitFor = [](Clock::time_point deadline, const auto& done) {
            while (!done()) {
                if (Clock::now() >= deadline) {
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return true;
        };
        const auto deadline = Clock::now() + limit;
        const bool letGo =
            waitFor(deadline, [] { return callsUnderWay == 0 && Disposal::instance().idle(); }) &&
            channelsKept == 0;
        // A channel its owner still keeps is not waited for: nothing would let it go now. gRPC
        // counts itself initialised while anything of it is left, and until the clean-up after
        // the last of it has ended (a few milliseconds); what is not the transport's, such as a
        // server in the same process, keeps it so for longer, and is not waited for long.
        return letGo && waitFor(std::min(deadline, Clock::now() + kCleanUpLimit),
                                [] { return grpc_is_initialized() == 0; });
    }
};

} // namespace

Transport& grpcTransport() {
    static GrpcTransport instance;
    return instance;
}

void useInProcess() {
    setSource([] { return &grpcTransport(); });
    startLoading();
}

} // namespace transport
