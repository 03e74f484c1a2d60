#pragma once

#include "app/utils/wemble_client/wemble_client.h"

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace wemble_client {

// Opens the signed-in user's chat session; call it after the user's box database is open. A
// previous stream is closed first; another user's chat state is cleared first. When the user
// was synced on this machine before, the store is filled from the cache meanwhile. Completes
// at the service's first initialisation push; fails with ConnectionClosedError when the stream
// is closed first, with WaitTimeoutError when the push does not come within the limit, and with
// std::invalid_argument when the endpoint or token cannot be used.
QCoro::Task<> initializeWemble(QString userId, QString token);

// The kick-out: signs the user out of the screens, rebuilds the gateway client without a
// token, closes the stream, tells the game player and shows the kicked-out dialog. Runs at most
// once per session. The remembered session, the box database and the chat store stay.
QCoro::Task<> processKickedOut();

} // namespace wemble_client

namespace wemble_session {

// What the kick-out asks of the screens owned elsewhere: the main page back to My Spaces, and
// the kicked-out dialog. Unset hooks do nothing.
struct KickOutHooks {
    std::function<void()> resetMainPage;
    std::function<void()> showKickedOutAlert;
};
void setKickOutHooks(KickOutHooks hooks);

// Whether the session opened last was kicked out.
bool kickedOut();

// The chat session that is open now. A coroutine that started in it checks after each wait
// that it is still current: a sign-out, a kick-out or another sign-in ends it.
quint64 currentSession();
bool isCurrent(quint64 session);

// How long initializeWemble waits for the first initialisation push; 15 seconds by default.
void setFirstPushWaitLimit(std::chrono::milliseconds limit);

// Why the signed-in user has no chat session (its database could not be opened), as the text
// every chat call then fails with; none once a session starts.
void setUnavailable(const QString& reason);
std::optional<QString> unavailableReason();

// The endpoint initializeWemble connects to; the configured one unless a test or tool sets one.
void setEndpoint(std::optional<wemble_client::Endpoint> endpoint);

} // namespace wemble_session
