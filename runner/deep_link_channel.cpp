#include "runner/deep_link_channel.h"

DeepLinkChannel::DeepLinkChannel(engine::BinaryMessenger& messenger, StartArguments startArguments)
    : channel_(messenger, kName), startArguments_(std::move(startArguments)) {
    channel_.setMethodCallHandler(
        [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
            handleMethodCall(call, std::move(result));
        });
}

DeepLinkChannel::~DeepLinkChannel() {
    if (pendingListen_) {
        pendingListen_->success();
    }
    channel_.setMethodCallHandler({});
}

void DeepLinkChannel::handleMethodCall(const engine::MethodCall& call,
                                       std::unique_ptr<engine::MethodResult> result) {
    if (call.method != kListenMethod) {
        result->notImplemented();
        return;
    }
    if (!firstListenHandled_) {
        firstListenHandled_ = true;
        const QList<std::string> arguments = startArguments_();
        if (!arguments.isEmpty()) {
            result->success(engine::EncodableValue(arguments.first()));
            return;
        }
    }
    // Replacing the held call lets it go unanswered; the messenger tells the application it
    // was abandoned, so nothing waits on it.
    pendingListen_ = std::move(result);
}

void DeepLinkChannel::deliver(const CopyDataRecord& record) {
    if (record.dwData != 0 || !pendingListen_) {
        return;
    }
    const std::unique_ptr<engine::MethodResult> listen = std::move(pendingListen_);
    listen->success(engine::EncodableValue(copy_data::linkText(record)));
}
