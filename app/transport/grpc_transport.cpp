#include "app/transport/grpc_transport.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/channel_arguments.h>
#include <grpcpp/support/client_callback.h>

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

    // The context may hold the last reference to the channel, which must not be released on one
    // of the channel's own callback threads (gRPC then frees its callback queue twice): the
    // owner frees the stream, after the outcome is handed over.
    void OnDone(const grpc::Status& status) override {
        const std::shared_ptr<StreamEvents> events = events_;
        events->finished(statusOf(status));
        events->dispose([self = std::shared_ptr<GrpcStream>(this)] {});
    }

private:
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
                        [call, done = std::move(done)](const grpc::Status& status) {
                            done(statusOf(status), status.ok() ? fromBuffer(call->reply_) : std::string());
                        });
        return call;
    }

    Stream* openStream(const std::string& method, const Metadata& metadata,
                       std::shared_ptr<StreamEvents> events) override {
        return new GrpcStream(stub_, method, metadata, std::move(events));
    }

private:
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
