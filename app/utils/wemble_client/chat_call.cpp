#include "app/utils/wemble_client/chat_call.h"

#include "app/utils/spawn.h"

#include <QCoreApplication>
#include <memory>

namespace wemble_client::detail {

// Lives from the start of the call until gRPC's last callback (OnDone). The hold taken at the start keeps
// OnDone away until the main thread releases it, so every StartWrite from the main thread reaches a live
// call.
class ChatReactor final : public grpc::ClientBidiReactor<Wemble::Request, Wemble::Response> {
public:
    ChatReactor(Wemble::Wemble::Stub& stub, const std::vector<std::pair<std::string, std::string>>& metadata,
                MainThreadHandOff<ChatCall> owner)
        : owner_(std::move(owner)) {
        for (const auto& [key, value] : metadata) {
            context_.AddMetadata(key, value);
        }
        stub.async()->Chat(&context_, this);
        StartRead(&incoming_);
        AddHold();
        StartCall();
    }

    // Main thread, while the hold is held.
    void write(const Wemble::Request& request) {
        outgoing_ = request;
        StartWrite(&outgoing_);
    }
    void cancel() { context_.TryCancel(); }
    void release() { RemoveHold(); }

    void OnReadDone(bool ok) override {
        if (!ok) {
            owner_.post([](ChatCall& call) { call.onReadsEnded(); });
            return;
        }
        owner_.post(incoming_, &ChatCall::onReceived);
        StartRead(&incoming_);
    }

    void OnWriteDone(bool ok) override {
        owner_.post([ok](ChatCall& call) { call.onWriteDone(ok); });
    }

    // The context may hold the last reference to the channel, which must not be released on one
    // of the channel's own callback threads (gRPC then frees its callback queue twice): the
    // reactor is deleted on the main thread, with the hand-over queued after the outcome (also
    // when the application drops it unprocessed), or here once the application is going.
    void OnDone(const grpc::Status& status) override {
        owner_.post(status, &ChatCall::onFinished);
        spawn_detail::postToApplication([self = std::shared_ptr<ChatReactor>(this)] {});
    }

private:
    grpc::ClientContext context_;
    MainThreadHandOff<ChatCall> owner_;
    Wemble::Response incoming_;
    Wemble::Request outgoing_;
};

ChatCall::ChatCall(std::shared_ptr<grpc::Channel> channel,
                   const std::vector<std::pair<std::string, std::string>>& metadata, Handlers handlers)
    : channel_(std::move(channel)), stub_(Wemble::Wemble::NewStub(channel_)), handlers_(std::move(handlers)) {
    reactor_ = new ChatReactor(*stub_, metadata, MainThreadHandOff<ChatCall>(this));
}

ChatCall::~ChatCall() {
    cancel();
    release();
}

void ChatCall::write(Wemble::Request request) {
    queue_.push_back(std::move(request));
    writeNext();
}

void ChatCall::cancel() {
    if (reactor_ != nullptr) {
        reactor_->cancel();
    }
}

void ChatCall::writeNext() {
    if (writing_ || queue_.empty() || !isOpen()) {
        return;
    }
    writing_ = true;
    reactor_->write(queue_.front());
    queue_.pop_front();
}

void ChatCall::onReceived(Wemble::Response response) {
    if (handlers_.received) {
        handlers_.received(*this, response);
    }
}

void ChatCall::onReadsEnded() {
    readsEnded_ = true;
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

void ChatCall::onFinished(grpc::Status status) {
    readsEnded_ = true;
    if (handlers_.finished) {
        handlers_.finished(*this, status);
    }
}

void ChatCall::release() {
    if (reactor_ != nullptr) {
        std::exchange(reactor_, nullptr)->release();
    }
}

} // namespace wemble_client::detail
