#pragma once

#include "platform/engine/engine_export.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

namespace engine {

class MessageBus;

// Handed to a message handler with each message; answers it at most once. Answers after the
// first are ignored. Dropping an unanswered reply tells the sender that the message was
// abandoned, so no sender waits for an answer that can no longer come.
class ZORVAN_ENGINE_EXPORT BinaryReply {
public:
    BinaryReply(BinaryReply&& other) noexcept;
    BinaryReply& operator=(BinaryReply&& other) noexcept;
    BinaryReply(const BinaryReply&) = delete;
    BinaryReply& operator=(const BinaryReply&) = delete;
    ~BinaryReply();

    // An empty reply means "not handled".
    void operator()(const QByteArray& reply);
    bool isPending() const { return pending_; }

private:
    friend class MessageBus;
    BinaryReply(MessageBus* bus, quint64 callId);
    void abandon();

    QPointer<MessageBus> bus_;
    quint64 callId_ = 0;
    bool pending_ = false;
};

using BinaryMessageHandler = std::function<void(const QByteArray& message, BinaryReply reply)>;

// What the sender receives exactly once: the reply bytes (empty when no handler took the
// message or the handler did not implement it), or none when the receiver dropped the message
// unanswered or the engine shut down first.
using BinaryReplyCallback = std::function<void(std::optional<QByteArray> reply)>;

// One end of the engine's message connection; the platform end (runner, plug-ins) and the
// application end talk to each other. Main thread only. Messages and replies travel through
// the Qt event loop, never inside the call that sends them, and arrive in the order sent.
class ZORVAN_ENGINE_EXPORT BinaryMessenger {
public:
    BinaryMessenger(const BinaryMessenger&) = delete;
    BinaryMessenger& operator=(const BinaryMessenger&) = delete;

    void send(const std::string& channel, const QByteArray& message, BinaryReplyCallback onReply = {});

    // Replaces the channel's handler; an empty handler removes it. Messages already on their
    // way are given to whichever handler the channel has when they arrive.
    void setMessageHandler(const std::string& channel, BinaryMessageHandler handler);

private:
    friend class MessageBus;
    explicit BinaryMessenger(MessageBus& bus) : bus_(bus) {}

    MessageBus& bus_;
    BinaryMessenger* peer_ = nullptr;
    std::unordered_map<std::string, BinaryMessageHandler> handlers_;
};

// Owns both ends of the connection. Destroying it completes every outstanding send: with its
// reply when the receiver had already answered, otherwise as abandoned. A message sent while
// it is being destroyed is abandoned at once, so a sender must not answer "abandoned" by
// sending again.
class ZORVAN_ENGINE_EXPORT MessageBus : public QObject {
    Q_OBJECT
public:
    explicit MessageBus(QObject* parent = nullptr);
    ~MessageBus() override;

    BinaryMessenger& platform() { return platform_; }
    BinaryMessenger& application() { return application_; }

private:
    friend class BinaryMessenger;
    friend class BinaryReply;

    void send(BinaryMessenger& receiver, const std::string& channel, const QByteArray& message,
              BinaryReplyCallback onReply);
    void deliver(BinaryMessenger& receiver, const std::string& channel, const QByteArray& message,
                 quint64 callId);
    void answer(quint64 callId, std::optional<QByteArray> reply);
    void complete(quint64 callId);

    BinaryMessenger platform_;
    BinaryMessenger application_;
    std::unordered_map<quint64, BinaryReplyCallback> outstanding_;
    // Replies given but not yet handed to their senders.
    std::unordered_map<quint64, std::optional<QByteArray>> answers_;
    quint64 nextCallId_ = 1;
    bool closing_ = false;
};

} // namespace engine
