#include "app/global/wemble/wemble_session.h"

#include "app/global/store/global_store.h"
#include "app/global/wemble/action/action.h"
#include "app/global/wemble/connect/connect.h"
#include "app/global/wemble/local/local.h"
#include "app/global/wemble/store/fetch_again.h"
#include "app/global/wemble/store/message_writes.h"
#include "app/global/wemble/store/noted_channels.h"
#include "app/global/wemble/store/wemble_store.h"
#include "app/kestrane/backend_client.h"
#include "app/persistence/box_database.h"
#include "app/persistence/record_time.h"
#include "app/platform_dependent/meta.h"
#include "app/platform_dependent/shared_preference.h"
#include "app/utils/logger.h"
#include "app/utils/spawn.h"
#include "app/utils/wemble_client/one_shot.h"
#include "app/wemble/response_result.h"

#include <map>

namespace {

using PushHandler = QCoro::Task<> (*)(Wemble::Response);

// One signed-in chat session, from initializeWemble to the next one.
struct Session {
    QString userId;
    wemble_client::OneShot<bool> firstPush;
    // Completed when the local cache load has ended (or at once when there is none).
    wemble_client::OneShot<bool> localLoaded;
    bool kickedOut = false;
};

struct SessionState {
    std::shared_ptr<Session> current;
    QString previousUserId;
    wemble_session::KickOutHooks hooks;
    // Counts sessions and stream closes: a push handler that finds another number after a wait
    // belongs to a session that is over.
    quint64 generation = 0;
    std::chrono::milliseconds firstPushLimit{15000};
    std::optional<wemble_client::Endpoint> endpoint;
    std::optional<QString> unavailable;
};

SessionState& sessionState() {
    static SessionState instance;
    return instance;
}

const std::map<wemble::Response_Result, PushHandler>& receivedMessageActionMap() {
    static const std::map<wemble::Response_Result, PushHandler> map{
        {wemble::Response_Result::friendRequest, wemble_action::onFriendRequestReceived},
        {wemble::Response_Result::friendRequestsWithdraw, wemble_action::onFriendRequestsWithdrawReceived},
        {wemble::Response_Result::messageCreated, wemble_action::onMessageCreated},
        {wemble::Response_Result::subZoneMessageCreated, wemble_action::onZoneMessageReceived},
        {wemble::Response_Result::userStates, wemble_action::onUserStatesChange},
    };
    return map;
}

// The marker in the preferences says that the first sync filled the user's cache; the cache is
// in the data folder, whose boxes can be lost or set aside as unreadable while the preferences
// stay. Then the first sync runs again, whatever the marker says. Preferences that cannot be
// read leave the database's own note to decide: a folder whose first sync never ended has it.
bool wasSynced(const QString& userId) {
    try {
        return meta::hasUserWembleInitialized(userId) && !box_database::needsFirstSync();
    } catch (const SharedPreference::UnreadableError& error) {
        logger::log(QStringLiteral("Whether the chat cache was synced is not known from the preferences: ") +
                        QString::fromUtf8(error.what()),
                    LogLevel::warning);
        return !box_database::needsFirstSync();
    }
}

QCoro::Task<> loadLocally(std::shared_ptr<Session> session) {
    try {
        co_await wemble_local::onStartUpInLocal(app::wembleStore(), session->userId);
    } catch (...) {
        session->localLoaded.complete(true);
        throw;
    }
    session->localLoaded.complete(true);
}

QCoro::Task<> onServerConnected(std::shared_ptr<Session> session, Wemble::Response response) {
    const quint64 generation = sessionState().generation;
    // The resync compares with the store's contacts, so the cache must be in the store first.
    co_await session->localLoaded;
    if (session != sessionState().current || generation != sessionState().generation) {
        co_return;
    }
    const QString userId = session->userId;
    if (!wasSynced(userId)) {
        QCoro::Task<> syncing = wemble_connect::onEverBeginToServer(app::wembleStore());
        co_await syncing;
        // A sync whose session ended meanwhile may have stopped short.
        if (generation != sessionState().generation) {
            co_return;
        }
        meta::markUserWembleInitialized(userId);
        box_database::firstSyncDone();
    }
    wemble_client::setSessionId(QString::fromStdString(response.version().basesessionid()));
    // What an earlier run or session could not store comes from the service again.
    spawn(fetch_again::fetchMissing(), QStringLiteral("fetch unstored messages"));
    QCoro::Task<> resyncing = wemble_connect::onStartUpToServer(app::wembleStore(), userId);
    co_await resyncing;
}

void onPush(const std::shared_ptr<Session>& session, const Wemble::Response& response) {
    const wemble::Response_Result kind = wemble::whichResult(response);
    const auto& handlers = receivedMessageActionMap();
    if (const auto found = handlers.find(kind); found != handlers.end()) {
        spawn(found->second(response), QStringLiteral("wemble push"));
    }
    if (kind == wemble::Response_Result::version) {
        logger::log(QStringLiteral("init wemble finished"));
        session->firstPush.complete(true);
        spawn(onServerConnected(session, response), QStringLiteral("onServerConnected"));
        wemble_client::setSessionId(QString::fromStdString(response.version().basesessionid()));
    }
}

// A message push is noted on disk (its channel, from before it) before the service is told that
// it arrived, so a kill before it is stored loses nothing: the next connect fetches it again.
bool noteBeforeAcknowledging(const Wemble::Response& push, std::function<void()> release) {
    if (!push.has_messagecreated() || push.messagecreated().message().type() == Wemble::NOTICE) {
        return true;
    }
    const QString owner = app::globalStore().signedInUserId();
    if (owner.isEmpty()) {
        return true;
    }
    const Wemble::Message& message = push.messagecreated().message();
    return noted_channels::markBeforeAcknowledging(
        box_database::individualFolder(owner), QString::fromStdString(message.channelid()), message.id(),
        record_time::millisecondsOf(message.createdtime()), std::move(release));
}

void installClientHandlers() {
    wemble_client::setPushGate(noteBeforeAcknowledging);
    wemble_client::setKickOutHandler(
        [] { spawn(wemble_client::processKickedOut(), QStringLiteral("processKickedOut")); });
    wemble_client::setCloseHandler([] {
        ++sessionState().generation;
        if (const auto& session = sessionState().current) {
            session->firstPush.fail(std::make_exception_ptr(wemble_client::ConnectionClosedError()));
        }
    });
}

} // namespace

namespace wemble_client {

QCoro::Task<> initializeWemble(QString userId, QString token) {
    SessionState& state = sessionState();
    installClientHandlers();
    closeStream();
    if (!state.previousUserId.isEmpty() && state.previousUserId != userId) {
        app::wembleStore().clearWembleStore();
        message_writes::forget();
    }
    state.previousUserId = userId;
    state.unavailable.reset();
    message_writes::startSession(userId);
    auto session = std::make_shared<Session>();
    session->userId = userId;
    state.current = session;
    ++state.generation;
    if (wasSynced(userId)) {
        spawn(loadLocally(session), QStringLiteral("onStartUpInLocal"));
    } else {
        session->localLoaded.complete(true);
    }
    const Subscription subscription =
        listenResponse([session](const Wemble::Response& response) { onPush(session, response); });
    const Endpoint endpoint = state.endpoint ? *state.endpoint : configuredEndpoint();
    try {
        co_await initializeWembleClient(endpoint, token, subscription);
    } catch (...) {
        // No stream came of it, so nothing would ever cancel this listener.
        subscription.cancel();
        throw;
    }
    session->firstPush.failAfter(state.firstPushLimit,
                                 "the chat service sent no initialisation push in time");
    co_await session->firstPush;
}

QCoro::Task<> processKickedOut() {
    const std::shared_ptr<Session> session = sessionState().current;
    if (!session || session->kickedOut) {
        co_return;
    }
    session->kickedOut = true;
    GlobalStore& global = app::globalStore();
    global.accessToken.set(std::nullopt);
    global.currentUser.set(std::make_shared<User>());
    global.switchTo(Current::account);
    const wemble_session::KickOutHooks& hooks = sessionState().hooks;
    if (hooks.resetMainPage) {
        hooks.resetMainPage();
    }
    try {
        backend_client::initializeBackendClient(backend_client::configuredEndpoint());
    } catch (const std::exception& error) {
        logger::log(QStringLiteral("initializeBackendClient ") + QString::fromUtf8(error.what()),
                    LogLevel::error);
    }
    closeStream();
    wemble_action::gamePlayerCalls().accountSingleSignOn();
    if (hooks.showKickedOutAlert) {
        hooks.showKickedOutAlert();
    }
    co_return;
}

} // namespace wemble_client

namespace wemble_session {

void setKickOutHooks(KickOutHooks hooks) { sessionState().hooks = std::move(hooks); }

bool kickedOut() {
    const auto& session = sessionState().current;
    return session && session->kickedOut;
}

quint64 currentSession() { return sessionState().generation; }

bool isCurrent(quint64 session) { return session == sessionState().generation; }

void setFirstPushWaitLimit(std::chrono::milliseconds limit) { sessionState().firstPushLimit = limit; }

void setUnavailable(const QString& reason) { sessionState().unavailable = "chat could not start: " + reason; }

std::optional<QString> unavailableReason() { return sessionState().unavailable; }

void setEndpoint(std::optional<wemble_client::Endpoint> endpoint) {
    sessionState().endpoint = std::move(endpoint);
}

} // namespace wemble_session
