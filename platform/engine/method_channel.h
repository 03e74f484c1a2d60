#pragma once

#include "platform/engine/binary_messenger.h"
#include "platform/engine/engine_export.h"
#include "platform/engine/method_codec.h"

#include <QCoroTask>
#include <memory>

namespace engine {

// The answer to one incoming method call; at most one of its operations takes effect.
// Dropping it unanswered tells the caller the call was abandoned.
class ZORVAN_ENGINE_EXPORT MethodResult {
public:
    explicit MethodResult(std::shared_ptr<BinaryReply> reply) : reply_(std::move(reply)) {}

    void success(const EncodableValue& value = EncodableValue());
    void error(const std::string& code, const std::optional<std::string>& message = std::nullopt,
               const EncodableValue& details = EncodableValue());
    void notImplemented();
    bool isPending() const { return reply_->isPending(); }

private:
    std::shared_ptr<BinaryReply> reply_;
};

using MethodCallHandler = std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;
using MethodResponseCallback = std::function<void(MethodResponse response)>;

// A named channel on a messenger with the standard method codec. The channel object is a
// light handle: its handler stays registered with the messenger after the object is gone,
// until it is replaced or removed.
class ZORVAN_ENGINE_EXPORT MethodChannel {
public:
    MethodChannel(BinaryMessenger& messenger, std::string name);

    const std::string& name() const { return name_; }

    // Installs the handler of calls arriving on this channel; an empty handler removes it.
    // A handler that throws answers its call (if still unanswered) with the error code
    // "error" and the exception's text.
    void setMethodCallHandler(MethodCallHandler handler);

    // Calls a method on the other end; the callback, if any, runs once from the event loop.
    void invokeMethod(const std::string& method, const EncodableValue& arguments = EncodableValue(),
                      MethodResponseCallback onResponse = {}) const;

    // The awaitable form; it always completes, at the latest when the engine shuts down
    // (as abandoned).
    QCoro::Task<MethodResponse> invoke(std::string method, EncodableValue arguments = EncodableValue()) const;

private:
    BinaryMessenger* messenger_;
    std::string name_;
};

} // namespace engine
