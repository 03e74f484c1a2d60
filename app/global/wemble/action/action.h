#pragma once

#include "app/wemble/proto/wemble.pb.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The handlers of the chat service's pushes: they keep the cache and the chat store current,
// act on system notices and tell a running game player.
namespace wemble_action {

// The notifications sent to the game player; by default the development-kit bridge's.
struct GamePlayerCalls {
    std::function<void(int mode, std::optional<QString> from, std::optional<QString> to,
                       std::optional<QString> requestId)>
        relationFriendRequestChanged;
    std::function<void(QString channelId, QStringList memberUserIds, std::optional<QString> senderUserId,
                       int messageType, QString content, QString createdSeconds, QString messageId,
                       QString nonce)>
        textChatMessageCreated;
    std::function<void(QString subZoneId, QString subZoneMemberId, QString content, QString pushSeconds,
                       QString nonce, QString typeName)>
        textChatSubZoneMessageCreated;
    std::function<void(int mode, std::optional<QString> userId, int presence,
                       std::optional<QString> channelId)>
        relationOnFriendChanged;
    std::function<void()> accountSingleSignOn;
};

// The bridge's notifications; one that cannot be delivered is logged, never raised.
GamePlayerCalls bridgeCalls();
void setGamePlayerCalls(GamePlayerCalls calls);
const GamePlayerCalls& gamePlayerCalls();

QCoro::Task<> onFriendRequestReceived(Wemble::Response push);
QCoro::Task<> onFriendRequestsWithdrawReceived(Wemble::Response push);
QCoro::Task<> onMessageCreated(Wemble::Response push);
QCoro::Task<> onZoneMessageReceived(Wemble::Response push);
QCoro::Task<> onUserStatesChange(Wemble::Response push);

} // namespace wemble_action
