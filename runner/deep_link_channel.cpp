/*
 * Matches links with listen calls, whichever side comes first. A call is held only when no link
 * waits, and a link is queued only when no call is held, so the two never wait together. Start
 * arguments enter the same queue at the first listen, and the hand-over empties it.
 */
#include "runner/deep_link_channel.h"

#include <QtGlobal>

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
    if (call.method == kHandOverMethod) {
        handedOver_ = true;
        engine::EncodableList links;
        // Taken out and not just copied, so a later listen cannot return a link already given
        // here.
        while (!waitingLinks_.isEmpty()) {
            links.emplace_back(waitingLinks_.dequeue());
        }
        result->success(engine::EncodableValue(std::move(links)));
        return;
    }
    if (call.method != kListenMethod) {
        result->notImplemented();
        return;
    }
    if (!firstListenHandled_) {
        firstListenHandled_ = true;
        // The updater starts the launcher again with every link it was handed.
        QList<std::string> arguments = startArguments_();
        // Runs backwards because each prepend goes to the front: arguments a, b, c with x waiting
        // leave b, c, x, and a answers this call.
        for (qsizetype next = arguments.size() - 1; next > 0; --next) {
            waitingLinks_.prepend(std::move(arguments[next]));
        }
        if (!arguments.isEmpty()) {
            result->success(engine::EncodableValue(arguments.first()));
            return;
        }
    }
    if (!waitingLinks_.isEmpty()) {
        result->success(engine::EncodableValue(waitingLinks_.dequeue()));
        return;
    }
    // Replacing the held call lets it go unanswered; the messenger tells the application it
    // was abandoned, so nothing waits on it.
    pendingListen_ = std::move(result);
}

bool DeepLinkChannel::deliver(const CopyDataRecord& record) {
    // Tested before the tag, so after the hand-over activation-only records are refused too.
    if (handedOver_) {
        return false;
    }
    if (record.dwData != 0) {
        // Dropped but reported as taken, so the sender does not see a refusal.
        return true;
    }
    std::string link = copy_data::linkText(record);
    if (!pendingListen_) {
        if (waitingLinks_.size() >= kMaxWaitingLinks) {
            waitingLinks_.dequeue();
            // The application's message handler writes this to its log.
            qWarning("deep link dropped: %lld newer links wait for the application",
                     static_cast<long long>(kMaxWaitingLinks));
        }
        waitingLinks_.enqueue(std::move(link));
        return true;
    }
    // Moved out before it is answered, so the member is already empty if the answer leads to
    // another listen.
    const std::unique_ptr<engine::MethodResult> listen = std::move(pendingListen_);
    listen->success(engine::EncodableValue(link));
    return true;
}
