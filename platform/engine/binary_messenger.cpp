/*
 * Carries messages between two linked ends and brings each reply back to its sender through queued
 * calls on the bus. A send gets a call id and parks its callback in outstanding_; deliver() looks
 * up the handler and gives it a BinaryReply holding that id. Answering or dropping that reply
 * reaches answer(), which stores the result in answers_ and queues complete(), where the callback
 * runs.
 */
#include "platform/engine/binary_messenger.h"

#include <map>

namespace engine {

BinaryReply::BinaryReply(MessageBus* bus, quint64 callId) : bus_(bus), callId_(callId), pending_(true) {}

// Clearing the source's pending flag keeps its destructor from abandoning a call that the new
// object now owns.
BinaryReply::BinaryReply(BinaryReply&& other) noexcept
    : bus_(std::move(other.bus_)), callId_(other.callId_), pending_(std::exchange(other.pending_, false)) {}

BinaryReply& BinaryReply::operator=(BinaryReply&& other) noexcept {
    if (this != &other) {
        // The call held until now would lose its reply object, so it is ended before its id is
        // overwritten.
        abandon();
        bus_ = std::move(other.bus_);
        callId_ = other.callId_;
        pending_ = std::exchange(other.pending_, false);
    }
    return *this;
}

BinaryReply::~BinaryReply() { abandon(); }

void BinaryReply::operator()(const QByteArray& reply) {
    if (!pending_) {
        return;
    }
    pending_ = false;
    if (bus_) {
        bus_->answer(callId_, reply);
    }
}

void BinaryReply::abandon() {
    if (!pending_) {
        return;
    }
    pending_ = false;
    if (bus_) {
        bus_->answer(callId_, std::nullopt);
    }
}

void BinaryMessenger::send(const std::string& channel, const QByteArray& message,
                           BinaryReplyCallback onReply) {
    bus_.send(*peer_, channel, message, std::move(onReply));
}

void BinaryMessenger::setMessageHandler(const std::string& channel, BinaryMessageHandler handler) {
    if (handler) {
        handlers_[channel] = std::move(handler);
    } else {
        handlers_.erase(channel);
    }
}

MessageBus::MessageBus(QObject* parent) : QObject(parent), platform_(*this), application_(*this) {
    platform_.peer_ = &application_;
    application_.peer_ = &platform_;
}

MessageBus::~MessageBus() {
    // Set before any callback runs: from here send() abandons at once and answer() does nothing,
    // so the loop below cannot gain new work.
    closing_ = true;
    // In the order sent; a reply already given still reaches its sender.
    std::map<quint64, BinaryReplyCallback> waiting(std::make_move_iterator(outstanding_.begin()),
                                                   std::make_move_iterator(outstanding_.end()));
    auto answers = std::move(answers_);
    outstanding_.clear();
    answers_.clear();
    for (auto& [callId, onReply] : waiting) {
        const auto answer = answers.find(callId);
        onReply(answer != answers.end() ? std::move(answer->second) : std::nullopt);
    }
}

void MessageBus::send(BinaryMessenger& receiver, const std::string& channel, const QByteArray& message,
                      BinaryReplyCallback onReply) {
    if (closing_) {
        if (onReply) {
            onReply(std::nullopt);
        }
        return;
    }
    const quint64 callId = nextCallId_++;
    if (onReply) {
        outstanding_.emplace(callId, std::move(onReply));
    }
    QMetaObject::invokeMethod(
        this, [this, &receiver, channel, message, callId] { deliver(receiver, channel, message, callId); },
        Qt::QueuedConnection);
}

void MessageBus::deliver(BinaryMessenger& receiver, const std::string& channel, const QByteArray& message,
                         quint64 callId) {
    const auto found = receiver.handlers_.find(channel);
    if (found == receiver.handlers_.end()) {
        // Empty bytes rather than none: the sender learns that nobody took the message, not that
        // it was dropped.
        answer(callId, QByteArray());
        return;
    }
    // A copy, so the handler may replace or remove itself while it runs.
    const BinaryMessageHandler handler = found->second;
    try {
        // A handler that returns without moving the reply elsewhere destroys it unanswered, which
        // sends none back.
        handler(message, BinaryReply(this, callId));
    } catch (const std::exception& error) {
        // Nothing may escape into the event loop; the dropped reply tells the sender.
        qCritical("engine: handler of channel %s threw: %s", channel.c_str(), error.what());
    }
}

void MessageBus::answer(quint64 callId, std::optional<QByteArray> reply) {
    // A send without a callback has no entry in outstanding_, so its reply ends here.
    if (closing_ || !outstanding_.contains(callId)) {
        return;
    }
    answers_.insert_or_assign(callId, std::move(reply));
    QMetaObject::invokeMethod(
        this, [this, callId] { complete(callId); }, Qt::QueuedConnection);
}

void MessageBus::complete(quint64 callId) {
    const auto answer = answers_.find(callId);
    const auto found = outstanding_.find(callId);
    if (answer == answers_.end() || found == outstanding_.end()) {
        return;
    }
    std::optional<QByteArray> reply = std::move(answer->second);
    answers_.erase(answer);
    // The callback is moved out and both entries are erased before it runs, so it may send again
    // and change the maps.
    const BinaryReplyCallback onReply = std::move(found->second);
    outstanding_.erase(found);
    onReply(std::move(reply));
}

} // namespace engine
