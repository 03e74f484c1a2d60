#pragma once

#include "app/wemble/proto/message.pb.h"

#include <QString>

// A chat message to send paired with the local copy shown before the service answers (the copy
// has no id and no creation time yet; the nonce matches the service's answer to it).
struct MessageUnion {
    Wemble::PostMessage postMessage;
    Wemble::Message message;
};

class MessageUtil {
public:
    static MessageUnion createPlainMessage(const QString& channelId, const QString& memberId,
                                           const QString& nonce, const QString& text);
    // The nonce is a fresh random UUID (version 4) in its 36-character form.
    static MessageUnion createMediaMessage(const QString& channelId, const QString& memberId,
                                           const Wemble::MessageMeta& meta);
};
