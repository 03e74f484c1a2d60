/*
 * Carries one chat stream between the transport's threads and the main thread. The constructor
 * waits for the channel, open() starts the stream on it, and Events posts what happens there back
 * to the call. Requests take turns: write() queues, writeNext() sends one, and onWriteDone() lets
 * the next go. The stream pointer is given up when the reads end or the call is destroyed,
 * whichever comes first, and the final status can still arrive after the reads have ended.
 */
#include "app/utils/wemble_client/chat_call.h"

#include "app/utils/spawn.h"

namespace wemble_client::detail {

namespace {

constexpr char kChatMethod[] = "/Wemble.Wemble/Chat";

// The cast relies on the transport numbering its status codes as gRPC does.
grpc::Status statusOf(const transport::Status& status) {
    return grpc::Status(static_cast<grpc::StatusCode>(status.code), status.message);
}

} // namespace

// Hands the stream's events to the call on the main thread; nothing arrives once the call is gone.
class ChatCall::Events final : public transport::StreamEvents {
public:
    explicit Events(MainThreadHandOff<ChatCall> owner) : owner_(std::move(owner)) {}

    // Parses on the transport's thread, so the main thread receives a finished message.
    void received(std::string message) override {
        Wemble::Response response;
        if (!response.ParseFromString(message)) {
            // Unreadable: the call is ended as gRPC ends one whose message cannot be parsed.
            owner_.post([](ChatCall& call) { call.cancel(); });
            return;
        }
        owner_.post(std::move(response), &ChatCall::onReceived);
    }
    void writeDone(bool ok) override {
        owner_.post([ok](ChatCall& call) { call.onWriteDone(ok); });
    }
    void readsEnded() override {
        owner_.post([](ChatCall& call) { call.onReadsEnded(); });
    }
    void finished(transport::Status status) override { owner_.post(statusOf(status), &ChatCall::onFinished); }

private:
    MainThreadHandOff<ChatCall> owner_;
};

ChatCall::ChatCall(const std::shared_ptr<transport::PendingChannel>& channel, transport::Metadata metadata,
                   Handlers handlers)
    : metadata_(std::move(metadata)), handlers_(std::move(handlers)) {
    // Opened from the event loop even when the channel is ready now, so that an outcome never
    // reaches the handlers before the caller has its call.
    channel->whenReady([owner = MainThreadHandOff<ChatCall>(this)](
                           const std::shared_ptr<transport::Channel>& made, const QString& failure) {
        owner.post([made, failure](ChatCall& call) { call.open(made, failure); });
    });
}

ChatCall::~ChatCall() {
    // Comes first because release() clears stream_, after which a cancel could no longer reach the
    // stream.
    cancel();
    release();
}

void ChatCall::open(const std::shared_ptr<transport::Channel>& channel, const QString& failure) {
    opening_ = false;
    // A cancel() made before the stream existed could only set this flag; here it becomes a
    // CANCELLED outcome, so the finished handler still hears of the end.
    if (cancelled_) {
        onFinished(grpc::Status(grpc::StatusCode::CANCELLED, "Cancelled"));
        return;
    }
    if (!channel) {
        onFinished(grpc::Status(grpc::StatusCode::UNAVAILABLE, failure.toStdString()));
        return;
    }
    channel_ = channel;
    stream_ = channel_->openStream(kChatMethod, metadata_,
                                   std::make_shared<Events>(MainThreadHandOff<ChatCall>(this)));
    // Sends the first of the requests queued while the channel was being made.
    writeNext();
}

void ChatCall::write(Wemble::Request request) {
    queue_.push_back(std::move(request));
    writeNext();
}

void ChatCall::cancel() {
    cancelled_ = true;
    if (stream_ != nullptr) {
        stream_->cancel();
    }
}

void ChatCall::writeNext() {
    if (writing_ || queue_.empty() || stream_ == nullptr || readsEnded_) {
        return;
    }
    // Held until onWriteDone(). Of three requests written in a row, the first goes out now and the
    // other two wait in the queue, each for the one before it.
    writing_ = true;
    stream_->write(queue_.front().SerializeAsString());
    queue_.pop_front();
}

void ChatCall::onReceived(const Wemble::Response& response) {
    if (handlers_.received) {
        handlers_.received(*this, response);
    }
}

void ChatCall::onReadsEnded() {
    readsEnded_ = true;
    // Requests not yet sent are dropped without a report, and a later write() only queues.
    queue_.clear();
    release();
}

void ChatCall::onWriteDone(bool ok) {
    writing_ = false;
    if (ok) {
        writeNext();
    } else {
        queue_.clear();
    }
}

void ChatCall::onFinished(const grpc::Status& status) {
    readsEnded_ = true;
    // The handler may drop this very call from inside, so it runs last; wemble_client.cpp uses
    // deleteLater(), which keeps the object alive until the handler has returned.
    if (handlers_.finished) {
        handlers_.finished(*this, status);
    }
}

void ChatCall::release() {
    if (stream_ != nullptr) {
        // The pointer is cleared before the call, so the stream is released only once.
        std::exchange(stream_, nullptr)->release();
    }
}

} // namespace wemble_client::detail
