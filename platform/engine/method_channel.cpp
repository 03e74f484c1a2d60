/*
 * Turns method calls into binary messages and back on top of a messenger. Outgoing calls are
 * encoded and sent, and their replies pass through toResponse whether the caller gave a callback
 * or awaits a coroutine. Incoming messages go through dispatch, which decodes the call, runs the
 * handler and turns an exception into an error reply. The handler's result object and dispatch
 * share one reply, whose pending state tells whether an error can still be sent.
 */
#include "platform/engine/method_channel.h"

#include "platform/engine/standard_codec.h"

#include <coroutine>

namespace engine {

namespace {

// No reply at all means abandoned, while a present but empty one decodes as not implemented. A
// malformed reply becomes a failure value, so its CodecError does not escape into the messenger's
// callback and an awaiting coroutine is still resumed.
MethodResponse toResponse(const std::optional<QByteArray>& reply) {
    if (!reply) {
        return MethodResponse::abandoned();
    }
    try {
        return method_codec::decodeEnvelope(*reply);
    } catch (const CodecError& error) {
        return MethodResponse::failure({"malformed-reply", error.what(), EncodableValue()});
    }
}

// Suspends the awaiting coroutine until the messenger reports the reply.
class ResponseAwaiter {
public:
    ResponseAwaiter(BinaryMessenger* messenger, std::string channel, QByteArray message)
        : messenger_(messenger), channel_(std::move(channel)), message_(std::move(message)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiting) {
        // The awaiter lives in the frame of the suspended coroutine, which keeps this valid until
        // the resume. The response must be stored first, because resuming reads it and may end the
        // coroutine, and the awaiter with it.
        messenger_->send(channel_, message_, [this, waiting](std::optional<QByteArray> reply) {
            response_ = toResponse(reply);
            waiting.resume();
        });
    }

    MethodResponse await_resume() { return std::move(response_); }

private:
    BinaryMessenger* messenger_;
    std::string channel_;
    QByteArray message_;
    MethodResponse response_;
};

void answerWithError(BinaryReply& reply, const char* text) {
    // The handler may have answered before it threw; that first answer then stands.
    if (reply.isPending()) {
        reply(method_codec::encodeErrorEnvelope({"error", std::string(text), EncodableValue()}));
    }
}

void dispatch(const MethodCallHandler& handler, const QByteArray& message, BinaryReply reply) {
    MethodCall call;
    try {
        call = method_codec::decodeMethodCall(message);
    } catch (const CodecError&) {
        // The empty reply reaches the caller as not implemented, not as an error.
        reply(QByteArray());
        return;
    }
    // Shared with the result so a failing handler's call can still be answered here.
    auto sharedReply = std::make_shared<BinaryReply>(std::move(reply));
    try {
        handler(call, std::make_unique<MethodResult>(sharedReply));
    } catch (const std::exception& error) {
        answerWithError(*sharedReply, error.what());
    } catch (...) {
        answerWithError(*sharedReply, "unknown exception");
    }
}

} // namespace

void MethodResult::success(const EncodableValue& value) {
    if (reply_->isPending()) {
        (*reply_)(method_codec::encodeSuccessEnvelope(value));
    }
}

void MethodResult::error(const std::string& code, const std::optional<std::string>& message,
                         const EncodableValue& details) {
    if (reply_->isPending()) {
        (*reply_)(method_codec::encodeErrorEnvelope({code, message, details}));
    }
}

void MethodResult::notImplemented() { (*reply_)(QByteArray()); }

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name)
    : messenger_(&messenger), name_(std::move(name)) {}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
    // The lambda below is never an empty function, so an empty handler has to be caught here to
    // become a removal.
    if (!handler) {
        messenger_->setMessageHandler(name_, {});
        return;
    }
    messenger_->setMessageHandler(
        name_, [handler = std::move(handler)](const QByteArray& message, BinaryReply reply) {
            dispatch(handler, message, std::move(reply));
        });
}

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments,
                                 MethodResponseCallback onResponse) const {
    // Without a callback this stays empty, which avoids wrapping and later calling an empty
    // function.
    BinaryReplyCallback onReply;
    if (onResponse) {
        onReply = [onResponse = std::move(onResponse)](std::optional<QByteArray> reply) {
            onResponse(toResponse(reply));
        };
    }
    messenger_->send(name_, method_codec::encodeMethodCall({method, arguments}), std::move(onReply));
}

QCoro::Task<MethodResponse> MethodChannel::invoke(std::string method, EncodableValue arguments) const {
    // Copies taken before the first suspension: the channel object may be gone by the reply.
    ResponseAwaiter awaiter(messenger_, name_,
                            method_codec::encodeMethodCall({std::move(method), arguments}));
    co_return co_await awaiter;
}

} // namespace engine
